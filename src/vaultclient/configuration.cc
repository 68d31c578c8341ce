#include "vaultclient/configuration.h"

namespace hn::vault {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The list notation of the error messages: [a b c].
std::string listText(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  return out + "]";
}

bool isAllowed(const ServerVariable& variable, const std::string& value) {
  if (variable.EnumValues.empty()) return true;
  for (const std::string& allowed : variable.EnumValues) {
    if (allowed == value) return true;
  }
  return false;
}

}  // namespace

Result<std::string> ServerConfigurations::URL(
    int index, const std::map<std::string, std::string>* variables) const {
  if (index < 0 || static_cast<std::size_t>(index) >= size()) {
    return Error{"Index " + std::to_string(index) + " out of range " +
                 std::to_string(static_cast<long long>(size()) - 1)};
  }
  const ServerConfiguration& server = (*this)[static_cast<std::size_t>(index)];
  std::string url = server.URL;
  for (const auto& [name, variable] : server.Variables) {
    const std::string placeholder = "{" + name + "}";
    const std::string* supplied = nullptr;
    if (variables != nullptr) {
      const auto found = variables->find(name);
      if (found != variables->end()) supplied = &found->second;
    }
    if (supplied == nullptr) {
      replaceAll(url, placeholder, variable.DefaultValue);
      continue;
    }
    if (!isAllowed(variable, *supplied)) {
      return Error{"The variable " + name + " in the server URL has invalid value " + *supplied +
                   ". Must be " + listText(variable.EnumValues)};
    }
    replaceAll(url, placeholder, *supplied);
  }
  return url;
}

Result<std::string> Configuration::ServerURLWithContext(const Context& /*ctx*/,
                                                        std::string_view operationKey) const {
  // The context carries no server index and no variables: always entry 0, defaults only.
  const auto perOperation = OperationServers.find(std::string(operationKey));
  const ServerConfigurations& servers =
      perOperation != OperationServers.end() ? perOperation->second : Servers;
  return servers.URL(0, nullptr);
}

}  // namespace hn::vault
