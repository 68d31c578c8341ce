// Every appliance, console and vault operation against fuzzed replies from a loopback HTTP peer:
// the decoders of the appliance records (token, auth keys, gateway connections and
// configuration), of the console records (gateway administrator, general configuration) and the
// vault operation procedure, as the tool really reaches them. Errors must never carry a secret
// that the replies did not hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "check.h"
#include "harnwell/auth_keys.h"
#include "harnwell/gateway.h"
#include "harnwell/restart.h"
#include "http/http_client.h"
#include "quorvane/quorvane_conn.h"
#include "redact/secrets.h"
#include "testing/loopback_socket.h"

namespace {

using hn::testing::Socket;

// Other code picks these by position: 0 is the appliance password, 1 the access key, 2 the bearer
// token and 3 the value given to createGatewayConn. Reordering them changes what each operation is
// fed. No entry contains another, so a hit in an error names one secret.
constexpr std::array<std::string_view, 4> kSecrets = {"pw-SECRET-1", "ak-SECRET-2", "tk-SECRET-3",
                                                      "gk-SECRET-4"};
constexpr std::size_t kMaxReplies = 3;
// Bounds each body but the last, which takes whatever input is left.
constexpr std::size_t kMaxBody = 2048;

// Reads one request: its header block and as many body bytes as its Content-Length says.
void readRequest(const Socket& connection) {
  std::string received;
  std::array<char, 4096> buffer{};
  std::size_t expected = std::string::npos;
  // `expected` stays npos until the blank line arrives, then holds the size of the whole request.
  // A head of 50 bytes with Content-Length 10 gives 50 + 4 + 10 = 64.
  while (expected == std::string::npos || received.size() < expected) {
    const long count = connection.receive(buffer.data(), buffer.size());
    if (count <= 0) return;
    received.append(buffer.data(), static_cast<std::size_t>(count));
    const std::size_t end = received.find("\r\n\r\n");
    if (expected != std::string::npos || end == std::string::npos) continue;
    const std::string head = hn::asciiLower(received.substr(0, end));
    const std::size_t length = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text, its leading line break included; stoul skips the
    // space before the number. No such header means no body.
    expected = end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 17)));
  }
}

// A loopback HTTP peer that answers each connection with the next queued reply, then closes it.
class ReplyServer {
 public:
  ReplyServer() {
    auto listener = hn::testing::listenOnLoopback();
    HN_FUZZ_CHECK(listener.ok());
    listener_ = std::move(*listener);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplyServer() {
    // Shutting the listener down makes the pending accept fail, which is the only way serve()
    // returns; without it join() would wait forever.
    listener_.socket.shutdownBoth();
    thread_.join();
  }
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }

  // Replaces the queue rather than adding to it, so replies that one input left unread never
  // answer the next input's requests.
  void queue(std::vector<std::string> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }

 private:
  void serve() {
    hn::testing::blockBrokenPipeSignalOnThisThread();
    while (true) {
      Socket connection = hn::testing::acceptConnection(listener_.socket);
      if (!connection.valid()) return;
      readRequest(connection);
      connection.sendAll(next());
    }
  }

  std::string next() {
    std::lock_guard lock(mutex_);
    // An operation may make more requests than there are replies; an answer at once spares it the
    // wait for the client's five-second timeout.
    if (replies_.empty()) return "HTTP/1.1 503 No Reply Queued\r\nContent-Length: 0\r\n\r\n";
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  hn::testing::Listener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::string> replies_;
};

// Member order matters: the server must be listening before its URL is taken, and the client must
// exist before the appliance. Destruction runs in reverse, so the server goes last.
struct Peers {
  ReplyServer server;
  hn::HttpClient httpClient{hn::HttpSettings{.timeout = std::chrono::seconds(5)}};
  hn::Appliance appliance{httpClient,
                          server.url(),
                          "admin",
                          std::string(kSecrets[0]),
                          {{"Authorization", "Bearer " + std::string(kSecrets[2])}}};
  hn::QuorvaneConn conn{server.url() + "/quorvane-api/v2", appliance};
  hn::redact::Secrets secrets;  // what the gateway URL step keeps of the configuration
};

// Built on first use and shared by all inputs, so the port, the thread and whatever the clients
// keep last for the whole process.
Peers& peers() {
  static Peers instance;
  return instance;
}

// `last` must be true only for the final reply, since it uses up the input and would leave later
// replies nothing to draw from.
std::string reply(FuzzedDataProvider& input, bool last) {
  constexpr std::array<int, 10> kStatuses = {200, 201, 202, 204, 400, 401, 404, 409, 500, 502};
  constexpr std::array<std::string_view, 4> kTypes = {
      "Content-Type: application/json\r\n", "Content-Type: text/plain\r\n", "",
      "Content-Type: application/vnd.q+json; charset=utf-8\r\n"};
  // Starts at 200 because a 1xx status is interim and would leave the client waiting for another
  // reply.
  const int status = input.ConsumeBool() ? input.PickValueInArray(kStatuses)
                                         : input.ConsumeIntegralInRange(200, 599);
  const std::string_view type = input.PickValueInArray(kTypes);
  const std::string reason = input.ConsumeRandomLengthString(16);
  const std::string body =
      last ? input.ConsumeRemainingBytesAsString() : input.ConsumeRandomLengthString(kMaxBody);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  // A line break here would end the status line early and turn the rest of the reason into
  // headers: "a\r\nb" becomes "a", two spaces, "b".
  for (const char c : reason) text += c == '\r' || c == '\n' ? ' ' : c;
  text += "\r\n";
  text.append(type);
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return text + body;
}

// Success gives an empty text, so the secret check can only fail on an operation that failed.
template <class R>
std::string errorText(const R& result) {
  return result.ok() ? std::string() : result.error().text.str();
}

// The numbers must match the range drawn in LLVMFuzzerTestOneInput, where 16 reaches the default.
// A new case needs a wider range, and renumbering changes what saved inputs run.
std::string run(int operation) {
  Peers& p = peers();
  const std::string_view token = kSecrets[2];
  switch (operation) {
    case 0:
      return errorText(hn::getHarnwellToken(p.appliance));
    case 1:
      return errorText(hn::rotateAuthKey(p.appliance));
    case 2:
      return errorText(hn::listAuthKeys(p.appliance));
    case 3:
      return errorText(hn::getAndTestGwConn(p.appliance));
    case 4:
      return errorText(hn::createGatewayConn(p.appliance, "gw-id", kSecrets[3]));
    case 5:
      return errorText(hn::createGatewayConfig(p.appliance, "conn-1", "sso-1"));
    case 6:
      return errorText(p.conn.ResetGatewayAdminKey(token, "gw-id", "Gateway-Admin"));
    case 7:
      return errorText(p.conn.SetDefGwUrl(token, p.server.url() + "/quorvane", p.secrets));
    case 8:
      return errorText(p.conn.LimitAdminGwTOGroup(token, "admin", "sso-1"));
    case 9:
      return errorText(p.conn.CreateKey(token, "key", "cf-1"));
    case 10:
      return errorText(p.conn.SetDefKey(token, "key"));
    case 11:
      return errorText(p.conn.GetTokenAccKeyV2("p-admin", kSecrets[1]));
    case 12:
      return errorText(p.conn.GetAccessId(token, "Gateway-Admin"));
    case 13:
      return errorText(p.conn.CreateNewAuthJwtAuth(token, "SSO", {"P-256", "EC", "x", "y"}));
    case 14:
      return errorText(p.conn.CreateNewRole(token, "SSO"));
    case 15:
      return errorText(p.conn.AssocAmRole(token, "SSO", "admin", nullptr));
    default:
      return errorText(hn::Health(p.appliance));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int operation = input.ConsumeIntegralInRange(0, 16);
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, kMaxReplies);
  std::vector<std::string> replies;
  for (std::size_t i = 0; i < count; ++i) replies.push_back(reply(input, i + 1 == count));
  // Must come before run(), whose first request would otherwise get the 503. The queue takes a
  // copy, so `replies` is still whole for the search below.
  peers().server.queue(replies);

  const std::string error = run(operation);
  for (const std::string_view secret : kSecrets) {
    bool sent = false;
    // An error may quote a reply, so a secret found in any queued reply, even one never fetched,
    // is excused. A body holding "pw-SECRET-1" excuses that one alone; the other three are still
    // checked.
    for (const std::string& r : replies) sent = sent || r.find(secret) != std::string::npos;
    if (!sent) HN_FUZZ_CHECK(error.find(secret) == std::string::npos);
  }
  return 0;
}
