// The vault API sign-in request model. Unlike every other request, three of its keys
// ("ldap_password", "ldap_username", "uid_token") take underscores.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hn::vault {

/// The audience that NewAuthWithDefaults puts into GcpAudience.
inline constexpr std::string_view kDefaultGcpAudience = "audience.invalid";

/// Required members are always written, optional ones only when present.
struct Auth {
  std::optional<std::string> AccessId;                // "access-id"
  std::optional<std::string> AccessKey;               // "access-key"
  std::optional<std::string> AccessType;              // "access-type"
  std::optional<std::string> AccountId;               // "account-id"
  std::optional<std::string> AdminEmail;              // "admin-email"
  std::optional<std::string> AdminPassword;           // "admin-password"
  std::optional<std::string> CertData;                // "cert-data"
  std::optional<std::string> CloudId;                 // "cloud-id"
  std::optional<bool> Debug;                          // "debug"
  std::optional<std::string> GatewayUrl;              // "gateway-url"
  std::optional<std::string> GcpAudience;             // "gcp-audience"
  std::optional<bool> Json;                           // "json"
  std::optional<std::string> Jwt;                     // "jwt"
  std::optional<std::string> K8sAuthConfigName;       // "k8s-auth-config-name"
  std::optional<std::string> K8sServiceAccountToken;  // "k8s-service-account-token"
  std::optional<std::string> KeyData;                 // "key-data"
  std::optional<std::string> LdapPassword;            // "ldap_password"
  std::optional<std::string> LdapUsername;            // "ldap_username"
  std::optional<std::string> UidToken;                // "uid_token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

/// An Auth with AccessType "access_key", GcpAudience kDefaultGcpAudience and Json false.
Auth NewAuthWithDefaults();

}  // namespace hn::vault
