/*
 * Creates and reads the appliance's gateway connection, and writes the configuration that ties a
 * connection to an SSO access id. Every request goes through exchange, which takes its headers
 * from the Appliance, so these must already carry the token. createGatewayConn posts a connection,
 * replaces an existing one on a conflict, and uses getAndTestGwConn to look at the result. That
 * lookup takes the first listed connection only. createGatewayConfig reads the configuration first
 * and writes it only when it has to, and both ways end in the customer fragment id.
 */
#include "harnwell/gateway.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "http/exchange.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hn {
namespace {

constexpr std::string_view kConnectionsPath =
    "/api/v1/connectionmgmt/services/quorvane/connections";
constexpr std::string_view kConfigPath = "/api/v1/configs/quorvane";

std::string connectionsUrl(const Appliance& appliance) {
  return appliance.HNCTL_URL + std::string(kConnectionsPath);
}

std::string configUrl(const Appliance& appliance) {
  return appliance.HNCTL_URL + std::string(kConfigPath);
}

// The id comes from the appliance's reply, so it must stay one path segment.
std::string connectionUrl(const Appliance& appliance, std::string_view id) {
  return connectionsUrl(appliance) + "/" + pathEscape(id);
}

// Accepts exactly one status; any other comes back as an error. Requests without a body pass
// nullopt.
Result<std::string> exchange(const Appliance& appliance, std::string_view method,
                             const std::string& url, const std::optional<std::string>& body,
                             int expStatusCode) {
  return DoRequestWithRetry(appliance.httpClient, method, url, body, &appliance.harnwellHeaders,
                            expStatusCode);
}

Result<ListGwConnOutput> readConnections(std::string_view body) {
  return json::readRecord<ListGwConnOutput>(
      body, [](json::ObjectReader& reader, ListGwConnOutput& out) {
        reader.integer("skip", out.Skip);
        reader.integer("limit", out.Limit);
        reader.integer("total", out.Total);
        reader.objects(
            "resources", out.Resources,
            [](json::ObjectReader& element, GwResources& connection) {
              element.text("id", connection.Id);
              element.text("access_key_id", connection.AccessKeyId);
            },
            kListedKept);
      });
}

// Both parts can matter at once: after a type error in one member, status holds that error while
// config still holds the members that could be read.
struct ConfigReading {
  GwConfOutput config;
  Status<> status = Ok;
};

// A wrong type in one member does not keep the others from being read: the fragment ids of an
// update reply count even when another member is malformed.
ConfigReading readConfig(std::string_view body) {
  auto read =
      json::readRecord<ConfigReading>(body, [](json::ObjectReader& reader, ConfigReading& out) {
        const auto readMember = [&](auto&& read) {
          json::ObjectReader member = reader;  // a copy fails on its own
          read(member);
          // Only the first error is kept. With a number for "sso_access_id" and ["f1"] for
          // "customer_fragment_ids", status reports the first member and the config still has
          // "f1". The shared reader stays unfailed, so readRecord does not reject the body.
          if (auto status = member.status(); !status && out.status.ok()) {
            out.status = std::move(status);
          }
        };
        readMember([&](json::ObjectReader& r) {
          r.text("gateway_connection_id", out.config.GatewayConnectionId);
        });
        readMember([&](json::ObjectReader& r) { r.text("sso_access_id", out.config.SsoAccessId); });
        readMember([&](json::ObjectReader& r) {
          r.texts("customer_fragment_ids", out.config.CustomerFragmentIds);
        });
      });
  // A body that cannot be read as a record at all gives an empty config along with the error, so
  // callers find no fragment ids in it.
  if (!read) return ConfigReading{{}, std::move(read).error()};
  return std::move(*read);
}

// Gives an id only when there is no choice to make: ["a"] gives "a", while an empty list and
// ["a","b"] both give "".
std::string singleFragmentId(const GwConfOutput& config) {
  return config.CustomerFragmentIds.size() == 1 ? config.CustomerFragmentIds.front() : "";
}

// Only a conflict says that the connection exists already: a 409, or another refusal of the
// request whose body says so. Any other failure leaves the existing connection alone.
bool connectionExists(const Error& creation) {
  constexpr int kConflict = 409;
  if (creation.status == kConflict) return true;
  // Outside 400 to 499 the body is not looked at, so a 500 that says "already exists" is not a
  // conflict.
  if (creation.status < 400 || creation.status >= 500) return false;
  // Lowering the case lets both spellings below match: a 400 with "AlreadyExists" is found by the
  // second search.
  const std::string body = asciiLower(creation.body);
  return body.find("already exists") != std::string::npos ||
         body.find("alreadyexists") != std::string::npos;
}

Error accessIdMismatch(std::string_view listed, std::string_view wanted) {
  return Error{"gateway connection uses access id " + json::quote(listed) + ", not " +
               json::quote(wanted)};
}

}  // namespace

Result<ListGwConnOutput> listGwConns(const Appliance& appliance) {
  auto reply = exchange(appliance, "GET", connectionsUrl(appliance), std::nullopt, 200);
  if (!reply) return std::move(reply).error();
  return readConnections(*reply);
}

Result<GwConfOutput> readGwConfig(const Appliance& appliance) {
  auto reply = exchange(appliance, "GET", configUrl(appliance), std::nullopt, 200);
  if (!reply) return std::move(reply).error();
  ConfigReading reading = readConfig(*reply);
  if (!reading.status) return std::move(reading.status).error();
  return std::move(reading.config);
}

Result<GwConnection> getAndTestGwConn(const Appliance& appliance) {
  auto list = listGwConns(appliance);
  if (!list) return std::move(list).error();
  // The count and the entries are tested apart because a reply can disagree with itself: a total
  // of 0 gives the first error, a total of 2 with an empty list the second.
  if (list->Total < 1) return Error{"0 conn to gw"};
  if (list->Resources.empty()) {
    return Error{"gateway connection list reports " + std::to_string(list->Total) +
                 " but holds none"};
  }
  const GwResources& first = list->Resources.front();
  if (first.Id.empty()) return Error{"fail to get Quorvane connection id"};
  // Fetching the connection by its id is the test: anything but a 200 fails the lookup. The body
  // is not read; both returned values come from the listing.
  auto fetched = exchange(appliance, "GET", connectionUrl(appliance, first.Id), std::nullopt, 200);
  if (!fetched) return std::move(fetched).error();
  return GwConnection{first.AccessKeyId, first.Id};
}

Result<std::string> createGatewayConn(const Appliance& appliance, std::string_view gwAccessId,
                                      std::string_view gwAccessKey) {
  json::Writer writer;
  writer.beginObject();
  writer.key("access_key").string(gwAccessKey);
  writer.key("access_key_id").string(gwAccessId);
  writer.key("meta").stringMap({{"color", "blue"}});
  writer.key("name").string("quorvane-connection");
  writer.key("products").strings({"osmo"});
  writer.endObject();
  // Kept in a variable because a replacement sends the same body a second time.
  const std::string body = writer.take();

  auto created = exchange(appliance, "POST", connectionsUrl(appliance), body, 201);
  if (!created) {
    if (!connectionExists(created.error())) return std::move(created).error();
    // A connection for this access id exists already: replace it so that it carries the new
    // access key.
    auto existing = getAndTestGwConn(appliance);
    if (!existing) return std::move(existing).error();
    // Must stand before the DELETE: a connection that uses another access id is not this call's to
    // replace. The error then gives both ids and the reason why the first POST was refused.
    if (existing->AccessKeyId != gwAccessId) {
      Error mismatch = accessIdMismatch(existing->AccessKeyId, gwAccessId);
      mismatch.text += "; creating the connection failed: " + created.error().text;
      return mismatch;
    }
    auto deleted =
        exchange(appliance, "DELETE", connectionUrl(appliance, existing->Id), std::nullopt, 204);
    if (!deleted) return std::move(deleted).error();
    // Has to follow the DELETE, since the old connection is what the first POST ran into. A second
    // refusal is returned as it is, without another round.
    auto recreated = exchange(appliance, "POST", connectionsUrl(appliance), body, 201);
    if (!recreated) return std::move(recreated).error();
  }

  // Both paths meet here. The id is taken from this lookup, not from the POST reply, so the result
  // is a connection that the appliance lists and can deliver.
  auto readBack = getAndTestGwConn(appliance);
  if (!readBack) return std::move(readBack).error();
  // The lookup sees only the first entry, so a different connection listed ahead of the new one
  // ends in this error even after a 201.
  if (readBack->AccessKeyId != gwAccessId)
    return accessIdMismatch(readBack->AccessKeyId, gwAccessId);
  return std::move(readBack->Id);
}

Result<std::string> createGatewayConfig(const Appliance& appliance, std::string_view connId,
                                        std::string_view ssoAccessId) {
  const std::string url = configUrl(appliance);
  // Any failure to read the current configuration just means it has to be written.
  if (auto current = exchange(appliance, "GET", url, std::nullopt, 200)) {
    // The shortcut needs a reading without errors: one malformed member among the three is enough
    // to go on to the PATCH. A matching connection id returns at once, with "" if the
    // configuration does not hold exactly one fragment id.
    const ConfigReading reading = readConfig(*current);
    if (reading.status.ok() && reading.config.GatewayConnectionId == connId) {
      return singleFragmentId(reading.config);
    }
  }

  json::Writer writer;
  writer.beginObject();
  writer.key("gateway_connection_id").string(connId);
  writer.key("sso_access_id").string(ssoAccessId);
  writer.endObject();
  auto updated = exchange(appliance, "PATCH", url, writer.take(), 200);
  if (!updated) return std::move(updated).error();

  ConfigReading reading = readConfig(*updated);
  // The id is tested before the status on purpose: a single fragment id is a success even if
  // another member is malformed. Without one, the type error is returned, and a well-formed reply
  // with no id or several gives an empty string.
  if (reading.config.CustomerFragmentIds.size() == 1) return singleFragmentId(reading.config);
  if (!reading.status) return std::move(reading.status).error();
  return std::string();
}

}  // namespace hn
