// Connecting to a host of several addresses, on loopback: an address that never answers (a
// listener whose backlog is full drops the handshake's first packet) costs a quarter second,
// not the exchange's time limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "http/connection.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::TestServer;

SocketAddress loopback(int port) {
  SocketAddress address;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.size = sizeof v4;
  return address;
}

// A listener that accepts nothing and whose backlog is full, so that a new connection to it
// gets no answer at all; what filled it is closed with it.
class Unanswering {
 public:
  Unanswering() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    SocketAddress address = loopback(0);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0 ||
        ::listen(listener_, 0) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    socklen_t size = sizeof address.storage;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address.storage), &size);
    port_ = ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
    // Connect until one gets no answer: the queue is full from then on.
    for (int i = 0; i < 16; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(client);
      // In progress: the poll below waits for its answer.
      [[maybe_unused]] const int started =
          ::connect(client, reinterpret_cast<const sockaddr*>(&address.storage), address.size);
      pollfd watched{client, POLLOUT, 0};
      if (::poll(&watched, 1, 300) == 0) return;
    }
  }
  ~Unanswering() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  Unanswering(const Unanswering&) = delete;
  Unanswering& operator=(const Unanswering&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

int closedPort() {
  const TestServer gone([](const RecordedRequest&) { return testing::CannedReply{}; });
  return gone.port();
}

TEST(ConnectionTest,
     MovesOnFromAnAddressThatNeverAnswersOrRefusesAndKeepsTheFirstThatCompletesTls) {
  const Unanswering silent;
  const int refusing = closedPort();
  TestServer server([](const RecordedRequest&) { return testing::CannedReply{}; });
  auto tls = TlsContext::Create(testing::testHttpSettings());
  ASSERT_TRUE(tls) << tls.error();
  const std::string silentText = "127.0.0.1:" + std::to_string(silent.port());
  const std::string serverText = "127.0.0.1:" + std::to_string(server.port());
  const std::string refusingText = "127.0.0.1:" + std::to_string(refusing);
  const struct {
    const char* name;
    std::vector<SocketAddress> addresses;
    std::vector<AddressTried> tried;
  } cases[] = {
      {"silent first",
       {loopback(silent.port()), loopback(server.port())},
       {{silentText, "given up: another address answered"}, {serverText, "connected"}}},
      {"refused first",
       {loopback(refusing), loopback(server.port())},
       {{refusingText, "connection refused"}, {serverText, "connected"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AddressTried> tried;
    // Far from the limit: without moving on, the silent address would use all of it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto opened =
        Connection::openFirst(c.addresses, "localhost", tls->get(), "key", deadline, tried);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(addressText((*opened)->peer()), serverText);
    EXPECT_EQ(tried, c.tried);
  }
}

TEST(ConnectionTest, WhenEveryAddressFailsReportsTheOneThatGotFurthest) {
  const int refusing = closedPort();
  TestServer untrusted([](const RecordedRequest&) { return testing::CannedReply{}; },
                       TestServer::Scheme::kHttps, TestServer::Certificate::kOtherHost);
  const Unanswering silent;
  auto tls = TlsContext::Create(testing::testHttpSettings());
  ASSERT_TRUE(tls) << tls.error();

  std::vector<AddressTried> tried;
  auto opened =
      Connection::openFirst({loopback(untrusted.port()), loopback(refusing)}, "localhost",
                            tls->get(), "key", std::chrono::steady_clock::now() + 20s, tried);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().cause, FailureCause::kCertificateMismatch);
  EXPECT_EQ(opened.error().detail, "it names other-host.invalid");
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[1].outcome, "connection refused");

  // The time limit ends a wait on addresses that never answer, with their state as it was.
  tried.clear();
  auto silenced = Connection::openFirst({loopback(silent.port())}, "localhost", tls->get(), "key",
                                        std::chrono::steady_clock::now() + 300ms, tried);
  ASSERT_FALSE(silenced);
  EXPECT_EQ(silenced.error().cause, FailureCause::kTimedOut);
  EXPECT_EQ(
      tried,
      (std::vector<AddressTried>{{"127.0.0.1:" + std::to_string(silent.port()), "no answer"}}));
}

}  // namespace
}  // namespace hn
