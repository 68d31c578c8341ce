// Settings of the vault API client and the resolution of an operation's base URL.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/exchange.h"
#include "http/http_client.h"

namespace hn::vault {

/// The per-call context. Calls carry no deadline, cancellation or per-call values, so it is empty.
struct Context {};

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;             // used when the caller supplies no value
  std::vector<std::string> EnumValues;  // when not empty, the only values a caller may supply
};

struct ServerConfiguration {
  std::string URL;  // may hold placeholders: a variable name in curly braces
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

/// A list of base URLs.
class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;

  /// The URL of entry `index` with its placeholders filled from `variables` (or the defaults).
  /// Fails with "Index %v out of range %v" or, for a value not among a variable's EnumValues,
  /// "The variable %s in the server URL has invalid value %v. Must be %v".
  Result<std::string> URL(int index, const std::map<std::string, std::string>* variables) const;
};

struct Configuration {
  std::string Host;         // when not empty, replaces the host (and port) of every request URL
  std::string Scheme;       // when not empty, replaces the scheme of every request URL
  HeaderMap DefaultHeader;  // added to every request after the operation's own headers
  std::string UserAgent;    // empty: no User-Agent header is sent
  bool Debug = false;       // accepted for completeness; the client never writes a log
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;  // by operation key
  HttpClient* HTTPClient = nullptr;

  /// The base URL for the operation `operationKey` ("V2ApiService.<name>"): entry 0 of its
  /// OperationServers list, else of Servers, without variables. Fails as ServerConfigurations::URL.
  Result<std::string> ServerURLWithContext(const Context& ctx, std::string_view operationKey) const;
};

}  // namespace hn::vault
