// What the transport tells of an exchange beside its reply: the addresses it tried and whether
// the request went out, for the trace.
#pragma once

#include <string>
#include <vector>

namespace hn {

/// One address of a host that a new connection was tried to, and how that went.
struct AddressTried {
  std::string address;  // "127.0.0.1:443", "[::1]:443"
  std::string outcome;  // "connected", or why not
  friend bool operator==(const AddressTried&, const AddressTried&) = default;
};

/// Filled in by the transport as an exchange goes.
struct WireEvents {
  std::vector<AddressTried> addressesTried;  // empty when a kept connection carried it
  std::string peer;          // the address of the connection that carried it, once known
  bool requestSent = false;  // the request's bytes went out whole
};

}  // namespace hn
