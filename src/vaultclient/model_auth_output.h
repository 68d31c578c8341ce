// The vault API sign-in reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.h"

namespace hn::vault {

struct SystemAccessCredentialsReplyObj {
  std::optional<std::string> AuthCreds;    // "auth_creds"
  std::optional<std::int64_t> Expiry;      // "expiry"
  std::optional<std::string> KfmCreds;     // "kfm_creds"
  std::optional<std::string> RequiredMfa;  // "required_mfa"
  std::optional<std::string> Token;        // "token"
  std::optional<std::string> UamCreds;     // "uam_creds"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

struct AuthOutput {
  std::optional<SystemAccessCredentialsReplyObj> Creds;  // "creds"
  std::optional<std::string> Token;                      // "token": the vault token

  /// The token, or empty text when the reply held none.
  std::string GetToken() const { return Token.value_or(""); }
  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

}  // namespace hn::vault
