/*
 * Builds JSON replies, and a handler that deals out a fixed list of replies by a running index.
 */
#include "testing/replies.h"

#include <atomic>
#include <memory>

namespace hn::testing {
namespace {

const char* reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

CannedReply jsonReply(int status, std::string body, std::string reason) {
  CannedReply reply;
  reply.status = status;
  reply.reason = reason.empty() ? reasonFor(status) : std::move(reason);
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Handler scripted(std::vector<CannedReply> replies) {
  // Shared, so that copies of the handler go on with one count; atomic, because connection threads
  // may call it at the same time.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [replies = std::move(replies), next](const RecordedRequest&) {
    const std::size_t i = (*next)++;
    // With two replies, the third request gets index 2, which is past the end, and so the 599.
    if (i < replies.size()) return replies[i];
    CannedReply unscripted;
    unscripted.status = 599;
    return unscripted;
  };
}

}  // namespace hn::testing
