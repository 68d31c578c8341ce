#!/usr/bin/env python3
"""Puts TLS in front of the Windows build's loopback test servers.

The mingw build has no TLS server library, and Wine's Schannel cannot accept TLS connections, so
an https test server of the Windows tests listens in the clear and asks this relay for a TLS
port in front of it. Protocol, one control connection per test server:
    -> "OPEN <plain port> <certificate name>[ rsa-key-exchange-only]\n"
                                     (certificate: <name>.pem, <name>-key.pem)
    <- "<tls port>\n"                               or "ERROR <why>\n"
Each TLS connection accepted there is relayed to one new plain connection, so connection counts
stay what the test server sees; the plain connection starts with the line "TLS 1\n" when the
handshake resumed a session, else "TLS 0\n". Closing the control connection closes the TLS port.
"rsa-key-exchange-only" limits the port to TLS 1.2 with AES128-GCM-SHA256, a peer without
forward secrecy.

Usage: windows-tls-relay.py CERTIFICATE_FOLDER; prints the control port on its first line.
"""
import os
import select
import socket
import ssl
import sys
import threading


def close_tls(tls):
    """Sends close_notify without waiting for the peer's, then ends the TCP stream."""
    try:
        tls.settimeout(0.2)
        tls.unwrap()
    except (OSError, ValueError):
        pass
    try:
        tls.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def relay_connection(raw, context, plain_port):
    """Relays one connection in one thread: an SSL object must not be used by two at once."""
    with raw:
        try:
            tls = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            return  # the client refused the certificate, or spoke no TLS
        try:
            plain = socket.create_connection(("127.0.0.1", plain_port))
        except OSError:
            tls.close()
            return
        with plain, tls:
            plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                plain.sendall(b"TLS 1\n" if tls.session_reused else b"TLS 0\n")
            except OSError:
                return
            client_open = True
            while True:
                watched = [plain] + ([tls] if client_open else [])
                ready = [tls] if client_open and tls.pending() else \
                    select.select(watched, [], [], 1.0)[0]
                if tls in ready:
                    tls.settimeout(0.05)  # select saw bytes, perhaps not a whole TLS record
                    try:
                        data = tls.recv(65536)
                    except (socket.timeout, ssl.SSLWantReadError):
                        continue
                    except OSError:
                        data = b""
                    if data:
                        plain.sendall(data)
                    else:
                        client_open = False
                        try:
                            plain.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass
                if plain in ready:
                    try:
                        data = plain.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        close_tls(tls)
                        return
                    tls.settimeout(10)
                    try:
                        tls.sendall(data)
                    except OSError:
                        return


def serve_tls_port(listener, context, plain_port):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=relay_connection, args=(raw, context, plain_port),
                         daemon=True).start()


def handle_control(control, folder):
    with control:
        request = control.makefile("r").readline().split()
        options = request[3:]
        if len(request) < 3 or request[0] != "OPEN" or not request[1].isdigit() or \
                any(option != "rsa-key-exchange-only" for option in options):
            control.sendall(b"ERROR expected OPEN <port> <certificate> [rsa-key-exchange-only]\n")
            return
        name = os.path.basename(request[2])
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        if options:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers("AES128-GCM-SHA256")
        try:
            context.load_cert_chain(os.path.join(folder, name + ".pem"),
                                    os.path.join(folder, name + "-key.pem"))
        except (OSError, ssl.SSLError) as error:
            control.sendall(f"ERROR {error}\n".encode())
            return
        listener = socket.create_server(("127.0.0.1", 0))
        threading.Thread(target=serve_tls_port, args=(listener, context, int(request[1])),
                         daemon=True).start()
        control.sendall(f"{listener.getsockname()[1]}\n".encode())
        try:
            while control.recv(1024):
                pass
        except OSError:
            pass
        listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        listener.close()


def main():
    folder = sys.argv[1]
    server = socket.create_server(("127.0.0.1", 0))
    print(server.getsockname()[1], flush=True)
    while True:
        control, _ = server.accept()
        threading.Thread(target=handle_control, args=(control, folder), daemon=True).start()


if __name__ == "__main__":
    main()
