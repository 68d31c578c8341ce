// Base-URL resolution of the vault API client: server lists with variables, defaults, allowed
// values and caller-supplied values, at any index.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "check.h"
#include "vaultclient/configuration.h"

namespace {

using hn::vault::ServerConfiguration;
using hn::vault::ServerConfigurations;
using hn::vault::ServerVariable;

constexpr std::size_t kMaxText = 64;

bool hasBrace(const std::string& text) {
  return text.find_first_of("{}") != std::string::npos;
}

// Whether a "{" comes before the "}" that closes an earlier "{".
bool hasNestedBrace(const std::string& text) {
  // A single flag is enough because the first "}" closes whatever is open: "{a{b}" returns true at
  // the second "{", while "{a}{b}" and "}{a}" return false.
  bool open = false;
  for (const char c : text) {
    if (c == '{' && open) return true;
    if (c == '{') open = true;
    if (c == '}') open = false;
  }
  return false;
}

// The URL with every declared placeholder replaced in one pass. Replacing one placeholder after
// another gives the same only when no name or value holds a brace and the URL nests none: else a
// value can complete a new placeholder, and the order of replacement decides.
std::string substituted(const ServerConfiguration& server,
                        const std::map<std::string, std::string>& values) {
  std::string out;
  const std::string& url = server.URL;
  for (std::size_t at = 0; at < url.size();) {
    // An opening brace with no later "}" leaves close at npos and is copied as plain text. An
    // undeclared name also falls through and advances by one character only: in "{a{b}" with just
    // b declared, the lookup of "a{b" fails, "{a" is copied and then "{b}" is replaced.
    const std::size_t close = url[at] == '{' ? url.find('}', at) : std::string::npos;
    if (close != std::string::npos) {
      const auto value = values.find(url.substr(at + 1, close - at - 1));
      if (value != values.end()) {
        out += value->second;
        at = close + 1;
        continue;
      }
    }
    out += url[at++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ServerConfigurations servers;
  const std::size_t entries = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < entries; ++i) {
    ServerConfiguration& server = servers.emplace_back();
    server.URL = input.ConsumeRandomLengthString(kMaxText);
    const std::size_t variables = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t v = 0; v < variables; ++v) {
      // A repeated name returns the existing entry: its default is overwritten, while new allowed
      // values are added to the old ones.
      ServerVariable& variable = server.Variables[input.ConsumeRandomLengthString(kMaxText)];
      variable.DefaultValue = input.ConsumeRandomLengthString(kMaxText);
      const std::size_t allowed = input.ConsumeIntegralInRange<std::size_t>(0, 2);
      for (std::size_t e = 0; e < allowed; ++e) {
        variable.EnumValues.push_back(input.ConsumeRandomLengthString(kMaxText));
      }
    }
  }
  // Reaches two places past either end of the list; with no entries the range is -2 to 1, all of
  // it out of range.
  const int index = input.ConsumeIntegralInRange<int>(-2, static_cast<int>(entries) + 1);
  std::optional<std::map<std::string, std::string>> supplied;
  if (input.ConsumeBool()) {
    supplied.emplace();
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < count; ++i) {
      // Taken in its own statement so that the name is drawn before the value; an assignment
      // evaluates its right side first.
      std::string name = input.ConsumeRandomLengthString(kMaxText);
      (*supplied)[std::move(name)] = input.ConsumeRandomLengthString(kMaxText);
    }
  }

  const auto url = servers.URL(index, supplied ? &*supplied : nullptr);
  if (index < 0 || static_cast<std::size_t>(index) >= entries) {
    HN_FUZZ_CHECK(!url.ok());
    // The count is cast to int before subtracting, so an empty list gives -1 in the expected
    // message instead of a wrapped unsigned value.
    HN_FUZZ_CHECK(url.error().text == "Index " + std::to_string(index) + " out of range " +
                                          std::to_string(static_cast<int>(entries) - 1));
    return 0;
  }

  const ServerConfiguration& server = servers[static_cast<std::size_t>(index)];
  std::map<std::string, std::string> values;
  bool anyRejected = false;
  bool orderMayMatter = false;
  for (const auto& [name, variable] : server.Variables) {
    const std::string* given = nullptr;
    if (supplied && supplied->contains(name)) given = &supplied->at(name);
    const bool isGiven = given != nullptr;
    const std::string& value = isGiven ? *given : variable.DefaultValue;
    // Only a supplied value is held to the allowed list, and an empty list allows everything; a
    // default outside the list rejects nothing. Supplied names that the server does not declare
    // are not visited by this loop.
    if (isGiven && !variable.EnumValues.empty()) {
      bool allowed = false;
      for (const std::string& option : variable.EnumValues) allowed = allowed || option == value;
      anyRejected = anyRejected || !allowed;
    }
    orderMayMatter =
        orderMayMatter || hasBrace(name) || hasBrace(value) || hasNestedBrace(server.URL);
    values[name] = value;
  }
  // Rejection does not depend on the URL using the variable: one disallowed value supplied for a
  // declared name must fail the whole call.
  HN_FUZZ_CHECK(url.ok() == !anyRejected);
  if (!url) {
    HN_FUZZ_CHECK(url.error().text.starts_with("The variable ") &&
                  url.error().text.find(" in the server URL has invalid value ") !=
                      std::string::npos);
    return 0;
  }
  if (server.Variables.empty()) HN_FUZZ_CHECK(*url == server.URL);
  if (!orderMayMatter) HN_FUZZ_CHECK(*url == substituted(server, values));
  return 0;
}
