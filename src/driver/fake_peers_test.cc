#include "driver/fake_peers_test.h"

#include <regex>

namespace hn::testing {

std::string withoutSpinner(const std::string& text) {
  static const std::regex frames(R"(\r(\x1b\[37m)?[|/\\-](\x1b\[0m)? |\r   \r)");
  return std::regex_replace(text, frames, "");
}

std::string routeOf(const RecordedRequest& request) {
  return request.method + " " + request.target.substr(0, request.target.find('?'));
}

FakePeers::FakePeers() {
  const std::string api = "POST /quorvane-api/v2";
  const std::string connections = "/api/v1/connectionmgmt/services/quorvane/connections";
  const std::map<std::string, CannedReply> defaults = {
      {"POST /api/v1/auth/tokens/", jsonReply(200, R"({"jwt":"hm-jwt-secret"})")},
      {"POST /api/v1/auth/rotate-auth-key", jsonReply(204, "")},
      {"GET /api/v1/auth/auth-key",
       jsonReply(200, R"({"total":1,"resources":[{"public_key_jwk":)"
                      R"({"crv":"P-256","kty":"EC","x":"AAAA","y":"BBBB"}}]})")},
      {api + "/auth", jsonReply(200, R"({"token":"t-vault-secret"})")},
      {api + "/create-auth-method-oauth2", jsonReply(200, R"({"access_id":"p-sso"})")},
      {api + "/create-role", jsonReply(200, "{}")},
      {api + "/set-role-rule", jsonReply(200, "{}")},
      {api + "/assoc-role-am", jsonReply(200, R"({"assoc_id":"as-1"})")},
      {api + "/get-auth-method", jsonReply(200, R"({"auth_method_access_id":"p-gw"})")},
      {api + "/describe-item", jsonReply(200, R"({"item_id":7})")},
      {"PUT /quorvane-console/api/auth-method",
       jsonReply(202, R"({"access_id":"p-gw","api_key":"gw-key-secret"})")},
      {"POST " + connections, jsonReply(201, R"({"id":"c1"})")},
      {"GET " + connections,
       jsonReply(200, R"({"total":1,"resources":[{"id":"c1","access_key_id":"p-gw"}]})")},
      {"GET " + connections + "/c1", jsonReply(200, "{}")},
      {"GET /api/v1/configs/quorvane",
       jsonReply(200, R"({"gateway_connection_id":"","customer_fragment_ids":["cf1"]})")},
      {"PATCH /api/v1/configs/quorvane",
       jsonReply(200, R"({"gateway_connection_id":"c1","customer_fragment_ids":["cf1"]})")},
      {"POST /api/v1/system/services/restart", jsonReply(202, "")},
      {"GET /quorvane/health", jsonReply(200, "{}")},
      {"GET /quorvane-console/health", jsonReply(200, "{}")},
      {"GET /quorvane-api/v2/health", jsonReply(200, "{}")},
      {"POST /quorvane-console/api/item/key", jsonReply(201, "{}")},
      {"PUT /quorvane-console/config/default", jsonReply(202, "{}")},
      {"GET /quorvane-console/config/general", jsonReply(200, R"({"gw_cluster_url":""})")},
      {"PUT /quorvane-console/config/general", jsonReply(202, "{}")},
      {"POST /quorvane-console/config/allowed_access", jsonReply(200, "{}")},
  };
  for (const auto& [route, reply] : defaults) on(route, reply);
  server_ = std::make_unique<TestServer>([this](const RecordedRequest& r) { return answer(r); });
}

void FakePeers::on(const std::string& route, Route reply) {
  std::lock_guard lock(mutex_);
  routes_[route] = std::move(reply);
}

void FakePeers::on(const std::string& route, CannedReply reply) {
  on(route, [reply](const RecordedRequest&, int) { return reply; });
}

CannedReply FakePeers::answer(const RecordedRequest& request) {
  std::string route = routeOf(request);
  // A vault API path may follow a doubled slash when the appliance URL ends in "/".
  if (route.find("//") != std::string::npos) route.replace(route.find("//"), 2, "/");
  Route reply;
  int call = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find(route);
    if (found == routes_.end()) return jsonReply(404, R"({"error":"no such route"})");
    reply = found->second;
    call = ++calls_[route];
  }
  return reply(request, call);
}

std::vector<RecordedRequest> FakePeers::requestsTo(const std::string& route) const {
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : server_->requests()) {
    if (routeOf(request) == route) matching.push_back(request);
  }
  return matching;
}

}  // namespace hn::testing
