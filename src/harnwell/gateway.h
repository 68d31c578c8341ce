// The appliance's connection to the vault gateway and its vault configuration: the gateway
// administrator's credentials are registered as a connection, and the configuration is pointed
// at that connection and at the SSO auth method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "harnwell/appliance.h"

namespace hn {

/// One listed gateway connection.
struct GwResources {
  std::string Id;           // "id"
  std::string AccessKeyId;  // "access_key_id"
};

/// The appliance's list of vault gateway connections; `Resources` keeps the first kListedKept
/// entries.
struct ListGwConnOutput {
  std::int64_t Skip = 0;               // "skip"
  std::int64_t Limit = 0;              // "limit"
  std::int64_t Total = 0;              // "total"
  std::vector<GwResources> Resources;  // "resources"
};

/// The appliance's vault configuration.
struct GwConfOutput {
  std::string GatewayConnectionId;               // "gateway_connection_id"
  std::string SsoAccessId;                       // "sso_access_id"
  std::vector<std::string> CustomerFragmentIds;  // "customer_fragment_ids"
};

/// The first listed connection, after it was fetched by its id.
struct GwConnection {
  std::string AccessKeyId;
  std::string Id;
};

/// The appliance's list of connections as it reports it; fails with the exchange's or the JSON
/// reader's error.
Result<ListGwConnOutput> listGwConns(const Appliance& appliance);

/// The appliance's vault configuration; fails with the exchange's or the JSON reader's error.
Result<GwConfOutput> readGwConfig(const Appliance& appliance);

/// Lists the connections and fetches the first one; fails with "0 conn to gw", "fail to get
/// Quorvane connection id", a list that claims connections but holds none, or the exchange's
/// or the JSON reader's error.
Result<GwConnection> getAndTestGwConn(const Appliance& appliance);

/// Registers `gwAccessId`/`gwAccessKey` as the gateway connection, replacing one listed first
/// with the same access id; gives the connection's id. Fails when a step fails or when the first
/// listed connection uses another access id.
Result<std::string> createGatewayConn(const Appliance& appliance, std::string_view gwAccessId,
                                      std::string_view gwAccessKey);

/// Points the vault configuration at `connId` and `ssoAccessId` unless it names `connId`
/// already; gives the customer fragment id when there is exactly one, else empty text. Fails
/// with the update's exchange error, or the reader's error when no single id could be read.
Result<std::string> createGatewayConfig(const Appliance& appliance, std::string_view connId,
                                        std::string_view ssoAccessId);

}  // namespace hn
