// Adds the test CA to the current user's trusted roots of the Wine prefix that runs the Windows
// tests: WinHTTP trusts only the Windows store, and Wine fills it from the host's system store.
// Usage: windows-trust-test-ca.exe CA_PEM_FILE
#include <windows.h>  // with wincrypt.h

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CA_PEM_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem(std::istreambuf_iterator<char>(in), {});
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                           &size, nullptr, nullptr)) {
    std::fprintf(stderr, "cannot read a PEM certificate from %s\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                       nullptr);
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  const bool added =
      root && CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) std::fprintf(stderr, "cannot add the CA: error %lu\n", GetLastError());
  if (root) CertCloseStore(root, 0);
  return added ? 0 : 1;
}
