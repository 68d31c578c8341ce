// Running out of memory while a reply is read, made real with an address-space limit in a child
// process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "json/reader.h"

namespace hn::json {
namespace {

#if defined(HN_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's current address-space size, from /proc/self/statm (in pages).
std::size_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * 4096;
}

struct Connection {
  std::string id;
};

struct Listing {
  std::vector<Connection> resources;
};

// Reads `body` with the address space limited to what the process uses now and 64 MiB more;
// prints the outcome on standard error and exits 0 when the reading failed.
[[noreturn]] void readWithLittleMemory(const std::string& body) {
  const rlimit limit{addressSpaceBytes() + (std::size_t{64} << 20), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  const auto read = readRecord<Listing>(body, [](ObjectReader& reader, Listing& listing) {
    reader.objects(
        "resources", listing.resources,
        [](ObjectReader& element, Connection& connection) { element.text("id", connection.id); });
  });
  std::fputs(read ? "read" : read.error().text.str().c_str(), stderr);
  std::exit(read ? 1 : 0);
}

TEST(ReaderOutOfMemoryTest, AllocationFailureIsAnErrorValue) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
  }
  // Two million records whose ids need heap memory: far more than the limit leaves.
  std::string body = R"({"resources":[)";
  for (int i = 0; i < 2'000'000; ++i) body += R"({"id":"connection-id-0123456789"},)";
  body.back() = ']';
  body += '}';
  EXPECT_EXIT(readWithLittleMemory(body), ::testing::ExitedWithCode(0),
              "out of memory while reading the reply");
}

}  // namespace
}  // namespace hn::json
