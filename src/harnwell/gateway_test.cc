/*
 * Runs createGatewayConn and createGatewayConfig against a scripted local server and checks both
 * the result and the requests sent. serve() sets up a server with canned replies and an Appliance
 * pointing at it, so the order of the replies is the order of the requests a test expects. A
 * creation that goes well is POST, list, fetch; one that meets a conflict is POST, list, fetch,
 * DELETE and then the same three again. The configuration takes a GET, followed by a PATCH unless
 * it already names the connection.
 */
#include "harnwell/gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "testing/replies.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::jsonReply;
using testing::RecordedRequest;
using testing::scripted;
using testing::TestServer;

constexpr char kConnections[] = "/api/v1/connectionmgmt/services/quorvane/connections";
constexpr char kConfig[] = "/api/v1/configs/quorvane";
// Compared with the sent body as text, so member order and the absence of spaces count, not just
// the values.
constexpr char kConnectionBody[] =
    R"({"access_key":"key-1","access_key_id":"gw-id","meta":{"color":"blue"},)"
    R"("name":"quorvane-connection","products":["osmo"]})";

// Both values are pasted in unescaped, so neither may hold a quote or a backslash. The total of 1
// matches the single entry; lists that contradict themselves are written out by hand in the cases
// below.
std::string listing(std::string_view id, std::string_view accessId) {
  return R"({"skip":0,"limit":10,"total":1,"resources":[{"id":")" + std::string(id) +
         R"(","access_key_id":")" + std::string(accessId) + R"("}]})";
}

// "METHOD target" of each request, for comparing whole sequences.
std::vector<std::string> lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  out.reserve(requests.size());
  for (const auto& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

class GatewayTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test; requests() then starts from an empty record. The server
  // must be replaced before the appliance is built, because the appliance takes its URL from
  // server_.
  void serve(std::vector<CannedReply> replies) {
    server_ = std::make_unique<TestServer>(scripted(std::move(replies)));
    appliance_ = std::make_unique<Appliance>(
        Appliance{client_,
                  server_->baseUrl(),
                  "admin",
                  "pw",
                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}});
  }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  HttpClient client_{testing::testHttpSettings()};
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Appliance> appliance_;
};

const std::string kOne = std::string(kConnections) + "/c1";

// The id comes from the listing read after the POST, not from the reply to the POST: "c1" appears
// in the second canned reply alone.
TEST_F(GatewayTest, CreatedConnectionIsReadBackAndFetched) {
  serve({jsonReply(201), jsonReply(200, listing("c1", "gw-id")), jsonReply(200)});

  auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

  ASSERT_TRUE(id.ok()) << id.error().text;
  EXPECT_EQ(*id, "c1");
  const auto sent = requests();
  EXPECT_EQ(lines(sent),
            (std::vector<std::string>{"POST " + std::string(kConnections),
                                      "GET " + std::string(kConnections), "GET " + kOne}));
  EXPECT_EQ(sent[0].body, kConnectionBody);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer tok");
}

// Seven replies for seven requests: the 409, the list and the fetch that find c1, its deletion,
// then a second POST with its own list and fetch. The result must be c2, since c1 is gone by then.
TEST_F(GatewayTest, RefusedCreationReplacesConnectionOfSameAccessId) {
  serve({jsonReply(409, "exists"), jsonReply(200, listing("c1", "gw-id")), jsonReply(200),
         jsonReply(204), jsonReply(201), jsonReply(200, listing("c2", "gw-id")), jsonReply(200)});

  auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

  ASSERT_TRUE(id.ok()) << id.error().text;
  EXPECT_EQ(*id, "c2");
  const std::string all = kConnections;
  const auto sent = requests();
  EXPECT_EQ(lines(sent),
            (std::vector<std::string>{"POST " + all, "GET " + all, "GET " + kOne, "DELETE " + kOne,
                                      "POST " + all, "GET " + all, "GET " + all + "/c2"}));
  EXPECT_EQ(sent[0].body, kConnectionBody);
  // Index 4 is the second POST, which must repeat the first body in full.
  EXPECT_EQ(sent[4].body, kConnectionBody);
}

// Only a conflict replaces the existing connection; after any other failure it keeps working
// and the step ends with the creation's own error.
TEST_F(GatewayTest, OnlyAConflictReplacesTheConnection) {
  struct Case {
    CannedReply creation;
    bool replaced;
  };
  // A 409 counts as a conflict whatever its body; a 400 or 422 counts through its body, "already
  // exists" or "AlreadyExists". The same text under 500 does not count, and a 200 is a failure
  // too, since creation has to answer 201.
  const Case cases[] = {
      {jsonReply(409), true},
      {jsonReply(400, R"({"error":"connection already exists"})"), true},
      {jsonReply(422, R"({"code":"AlreadyExists"})"), true},
      {jsonReply(500, R"({"error":"connection already exists"})"), false},
      {jsonReply(503, "busy"), false},
      {jsonReply(400, R"({"error":"bad access key"})"), false},
      {jsonReply(200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.creation.status) + " " + c.creation.body);
    // The full replacement script is served even where one request is expected, so code that
    // wrongly went on would find replies ready and be caught by the request count below.
    serve({c.creation, jsonReply(200, listing("c1", "gw-id")), jsonReply(200), jsonReply(204),
           jsonReply(201), jsonReply(200, listing("c2", "gw-id")), jsonReply(200)});

    auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

    const auto sent = requests();
    if (c.replaced) {
      ASSERT_TRUE(id.ok()) << id.error().text;
      EXPECT_EQ(*id, "c2");
      EXPECT_EQ(sent.at(3).method, "DELETE");
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().text, "Unexpected StatusCode " + std::to_string(c.creation.status) +
                                     ", " + c.creation.body);
      EXPECT_EQ(id.error().status, c.creation.status);
      EXPECT_EQ(sent.size(), 1U);
    }
  }
}

// An exchange that brings no reply deletes nothing either.
TEST_F(GatewayTest, CreationWithoutReplyDeletesNothing) {
  serve({jsonReply(201)});
  // Set after serve(), which builds a new appliance with the server's URL and would undo this.
  appliance_->HNCTL_URL = "https://127.0.0.1:1";  // nothing listens there

  auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

  ASSERT_FALSE(id.ok());
  // Status 0 stands for no HTTP reply; a refused creation carries the reply's status instead.
  EXPECT_EQ(id.error().status, 0);
  EXPECT_TRUE(requests().empty());
}

// Each case starts with a 409, so a replacement is due, but the connection to replace can't be
// established. Deletion needs a positive total, a first entry with an id and a successful fetch;
// if one of these is lacking, the step must end with an error and leave the connection alone.
TEST_F(GatewayTest, RefusedCreationWithoutUsableListingDeletesNothing) {
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;  // after the refused creation
    std::string error;                 // exact; empty when any error will do
  };
  // The total decides before the entries do: with total 0 or missing, the listed c1 is ignored.
  // The reported total goes into the message, so total 3 with an empty array gives "reports 3 but
  // holds none".
  const std::vector<Case> cases = {
      {"total 0",
       {jsonReply(200, R"({"total":0,"resources":[{"id":"c1","access_key_id":"gw-id"}]})")},
       "0 conn to gw"},
      {"total missing",
       {jsonReply(200, R"({"resources":[{"id":"c1","access_key_id":"gw-id"}]})")},
       "0 conn to gw"},
      {"first entry without id",
       {jsonReply(200, R"({"total":1,"resources":[{"access_key_id":"gw-id"}]})")},
       "fail to get Quorvane connection id"},
      {"total without resources",
       {jsonReply(200, R"({"total":1})")},
       "gateway connection list reports 1 but holds none"},
      {"total with empty resources",
       {jsonReply(200, R"({"total":3,"resources":[]})")},
       "gateway connection list reports 3 but holds none"},
      {"listing refused", {jsonReply(500, "down")}, "Unexpected StatusCode 500, down"},
      {"listing malformed", {jsonReply(200, R"({"total":"one"})")}, ""},
      {"fetch answers 404",
       {jsonReply(200, listing("c1", "gw-id")), jsonReply(404, "gone")},
       "Unexpected StatusCode 404, gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CannedReply> replies = {jsonReply(409)};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    serve(replies);

    auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

    ASSERT_FALSE(id.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(id.error().text, c.error);
    }
    // The whole script was used and nothing beyond it: two requests where the listing fails, three
    // where the fetch does.
    EXPECT_EQ(requests().size(), replies.size());
    for (const auto& r : requests()) EXPECT_NE(r.method, "DELETE");
  }
}

// A refused DELETE stops after four requests, so no second creation is tried while the old
// connection stands. A second 409 after the deletion is reported as it is, at five requests: the
// replacement runs at most once and can't loop.
TEST_F(GatewayTest, FailedReplacementStepIsReported) {
  serve({jsonReply(409), jsonReply(200, listing("c1", "gw-id")), jsonReply(200),
         jsonReply(403, "no")});
  auto deleteRefused = createGatewayConn(*appliance_, "gw-id", "key-1");
  ASSERT_FALSE(deleteRefused.ok());
  EXPECT_EQ(deleteRefused.error().text, "Unexpected StatusCode 403, no");
  EXPECT_EQ(requests().size(), 4u);

  serve({jsonReply(409), jsonReply(200, listing("c1", "gw-id")), jsonReply(200), jsonReply(204),
         jsonReply(409, "x")});
  auto recreateRefused = createGatewayConn(*appliance_, "gw-id", "key-1");
  ASSERT_FALSE(recreateRefused.ok());
  EXPECT_EQ(recreateRefused.error().text, "Unexpected StatusCode 409, x");
  EXPECT_EQ(requests().size(), 5u);
}

// The listed access id is compared with the requested one both before a deletion and after a
// creation. Deleting c1 here would remove a connection registered under other credentials.
TEST_F(GatewayTest, ConnectionOfAnotherAccessIdIsAnError) {
  // After a refused creation: nothing is deleted or created.
  serve({jsonReply(409, "taken"), jsonReply(200, listing("c1", "someone-else")), jsonReply(200)});
  auto refused = createGatewayConn(*appliance_, "gw-id", "key-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("\"someone-else\""), std::string::npos);
  EXPECT_NE(refused.error().text.find("\"gw-id\""), std::string::npos);
  // The refusal that led to the listing stays in the text beside the mismatch.
  EXPECT_NE(refused.error().text.find("Unexpected StatusCode 409, taken"), std::string::npos);
  EXPECT_EQ(requests().size(), 3u);

  // In the read-back after a successful creation.
  serve({jsonReply(201), jsonReply(200, listing("c1", "someone-else")), jsonReply(200)});
  auto readBack = createGatewayConn(*appliance_, "gw-id", "key-1");
  ASSERT_FALSE(readBack.ok());
  EXPECT_NE(readBack.error().text.find("\"someone-else\""), std::string::npos);
  EXPECT_NE(readBack.error().text.find("\"gw-id\""), std::string::npos);
}

// An id goes into the path percent-encoded, "/" as %2F, "?" as %3F and "#" as %23, while the id
// handed back stays raw. Unencoded, the slashes would address another resource, and the text from
// "?" or "#" on would not belong to the path.
TEST_F(GatewayTest, ConnectionIdFromApplianceStaysOnePathSegment) {
  serve({jsonReply(409), jsonReply(200, listing("../../system/services/restart", "gw-id")),
         jsonReply(200), jsonReply(204), jsonReply(201), jsonReply(200, listing("a?b#c", "gw-id")),
         jsonReply(200)});

  auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

  ASSERT_TRUE(id.ok()) << id.error().text;
  EXPECT_EQ(*id, "a?b#c");
  const std::string escaped = std::string(kConnections) + "/..%2F..%2Fsystem%2Fservices%2Frestart";
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[2].target, escaped);
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].target, escaped);
  EXPECT_EQ(sent[6].target, std::string(kConnections) + "/a%3Fb%23c");
}

// An id of "." or ".." would address the collection or its parent; it goes out as one segment.
TEST_F(GatewayTest, DotSegmentIdsStayOneSegmentOnTheWire) {
  serve({jsonReply(409), jsonReply(200, listing("..", "gw-id")), jsonReply(200), jsonReply(204),
         jsonReply(201), jsonReply(200, listing(".", "gw-id")), jsonReply(200)});

  auto id = createGatewayConn(*appliance_, "gw-id", "key-1");

  ASSERT_TRUE(id.ok()) << id.error().text;
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 7u);
  // Here the dots themselves are encoded, while "..%2F..%2Fsystem" in the test above keeps them:
  // dots are special just when they make up the whole segment.
  EXPECT_EQ(sent[2].target, std::string(kConnections) + "/%2E%2E");
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].target, std::string(kConnections) + "/%2E%2E");
  EXPECT_EQ(sent[6].target, std::string(kConnections) + "/%2E");
}

// A matching gateway_connection_id is enough to skip the PATCH, even though sso_access_id differs
// ("other-sso" against "sso-1"). None or several fragment ids give empty text and still count as
// success.
TEST_F(GatewayTest, ConfigurationNamingConnectionIsLeftUnchanged) {
  struct Case {
    const char* fragmentIds;
    std::string expected;
  };
  for (const Case& c : {Case{R"(["f1"])", "f1"}, Case{R"(["f1","f2"])", ""}, Case{"[]", ""}}) {
    SCOPED_TRACE(c.fragmentIds);
    serve({jsonReply(200, R"({"gateway_connection_id":"c1","sso_access_id":"other-sso",)"
                          R"("customer_fragment_ids":)" +
                              std::string(c.fragmentIds) + "}")});

    auto id = createGatewayConfig(*appliance_, "c1", "sso-1");

    ASSERT_TRUE(id.ok()) << id.error().text;
    EXPECT_EQ(*id, c.expected);
    EXPECT_EQ(lines(requests()), (std::vector<std::string>{"GET " + std::string(kConfig)}));
  }
}

// The update is sent whenever the read doesn't establish that c1 is named: a refused read, another
// connection, or a reply with a malformed member, even one that does hold "c1". The result is then
// taken from the PATCH reply. A lone fragment id wins over a malformed member beside it; with no
// ids and a malformed member, the call fails.
TEST_F(GatewayTest, ConfigurationIsUpdatedOtherwise) {
  struct Case {
    const char* name;
    CannedReply read;
    CannedReply update;
    bool ok;
    std::string expected;  // the fragment id, or the exact error text ("" to skip)
  };
  const std::vector<Case> cases = {
      {"read answers 404", jsonReply(404), jsonReply(200, R"({"customer_fragment_ids":["f9"]})"),
       true, "f9"},
      {"other connection named", jsonReply(200, R"({"gateway_connection_id":"c0"})"),
       jsonReply(200, R"({"customer_fragment_ids":["f9"]})"), true, "f9"},
      {"read unreadable", jsonReply(200, R"({"gateway_connection_id":"c1","sso_access_id":5})"),
       jsonReply(200, R"({"customer_fragment_ids":["f9"]})"), true, "f9"},
      {"one id beside a malformed member", jsonReply(404),
       jsonReply(200, R"({"gateway_connection_id":5,"customer_fragment_ids":["f9"]})"), true, "f9"},
      {"two ids", jsonReply(404), jsonReply(200, R"({"customer_fragment_ids":["f1","f2"]})"), true,
       ""},
      {"no ids and a malformed member", jsonReply(404),
       jsonReply(200, R"({"sso_access_id":false})"), false, ""},
      {"update not JSON", jsonReply(404), jsonReply(200, "<html>"), false, ""},
      {"update refused", jsonReply(404), jsonReply(400, "bad"), false,
       "Unexpected StatusCode 400, bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve({c.read, c.update});

    auto id = createGatewayConfig(*appliance_, "c1", "");

    ASSERT_EQ(id.ok(), c.ok) << (id.ok() ? *id : id.error().text.str());
    if (c.ok) {
      EXPECT_EQ(*id, c.expected);
    } else if (!c.expected.empty()) {
      EXPECT_EQ(id.error().text, c.expected);
    }
    const auto sent = requests();
    ASSERT_EQ(lines(sent), (std::vector<std::string>{"GET " + std::string(kConfig),
                                                     "PATCH " + std::string(kConfig)}));
    // The empty SSO id is sent as an empty string, not left out.
    EXPECT_EQ(sent[1].body, R"({"gateway_connection_id":"c1","sso_access_id":""})");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
  }
}

}  // namespace
}  // namespace hn
