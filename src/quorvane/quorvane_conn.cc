/*
 * Sets up a vault API client with one server and the appliance's HTTP client, and ties its
 * lifetime to the QuorvaneConn.
 */
#include "quorvane/quorvane_conn.h"

#include <utility>

#include "vaultclient/api_v2.h"
#include "vaultclient/client.h"
#include "vaultclient/configuration.h"

namespace hn {

QuorvaneConn::QuorvaneConn(std::string apiGwUrl, const Appliance& appliance)
    : appliance_(appliance), configuration_(std::make_unique<vault::Configuration>()) {
  configuration_->HTTPClient = &appliance.httpClient;
  vault::ServerConfiguration server;
  server.URL = std::move(apiGwUrl);
  configuration_->Servers.push_back(std::move(server));
  client_ = vault::NewAPIClient(*configuration_);
  // Points into *client_, so it must not be used after this object is gone.
  RestApi = &client_->V2Api;
}

// Defined here because the header only forward-declares the types that the unique_ptr members
// delete.
QuorvaneConn::~QuorvaneConn() = default;

std::unique_ptr<QuorvaneConn> NewQuorvaneConn(std::string apiGwUrl, const Appliance& appliance) {
  return std::make_unique<QuorvaneConn>(std::move(apiGwUrl), appliance);
}

}  // namespace hn
