// A scripted appliance with its hosted vault services for run tests: every exchange of a
// complete provisioning has a default reply, and a test replaces the ones it is about.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "testing/replies.h"
#include "testing/test_server.h"

namespace hn::testing {

class FakePeers {
 public:
  using Route = std::function<CannedReply(const RecordedRequest&, int call)>;

  FakePeers();

  /// Replaces the reply to "METHOD /path" (query ignored); `call` counts from 1 per route.
  void on(const std::string& route, Route reply);
  void on(const std::string& route, CannedReply reply);

  std::string url() const { return server_->baseUrl(); }
  /// Ends every kept connection that idles for `after`, as a short keep-alive server does.
  void endIdleConnections(std::chrono::milliseconds after) { server_->endIdleConnections(after); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  int connectionsAccepted() const { return server_->connectionsAccepted(); }
  /// The requests to "METHOD /path" (query ignored), in order.
  std::vector<RecordedRequest> requestsTo(const std::string& route) const;

 private:
  CannedReply answer(const RecordedRequest& request);

  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> calls_;
  std::unique_ptr<TestServer> server_;
};

/// `text` without the restart spinner's frames and erasures, which run on their own clock.
std::string withoutSpinner(const std::string& text);

/// What a run says on standard error, where that is not the terminal, when the restart wait
/// begins.
inline constexpr std::string_view kWaitLine =
    "waiting for the services to come back (at most 10020 s)\n";

/// "METHOD /path" of a request, without its query.
std::string routeOf(const RecordedRequest& request);

}  // namespace hn::testing
