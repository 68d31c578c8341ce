/*
 * Stands in for runs that read no secrets: one shared object reports no terminal, and both reads
 * return an error rather than an empty secret.
 */
#include "driver/secret_input.h"

namespace hn {
namespace {

class NoSecretInput final : public SecretInput {
 public:
  bool standardInputIsTerminal() override { return false; }
  Result<std::string> readFirstLine(const std::string&) override {
    return Error{"no input to read secrets from"};
  }
  Result<std::string> promptHidden(std::string_view) override {
    return Error{"no terminal to ask on"};
  }
};

}  // namespace

SecretInput& SecretInput::none() {
  static NoSecretInput input;  // stateless
  return input;
}

}  // namespace hn
