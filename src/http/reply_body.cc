#include "http/reply_body.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace hn {
namespace {

// "64 MiB", "512 KiB" or "1000 bytes".
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  }
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool ReplyBody::append(std::string_view bytes) {
  if (!error_.empty()) return false;
  if (bytes.size() > limit_ - text_.size()) {
    return refuse("the reply body is larger than " + sizeText(limit_));
  }
  try {
    const std::size_t needed = text_.size() + bytes.size();
    if (needed > text_.capacity()) {
      // Past a quarter of the limit, room for all of it at once: a last doubling would hold the
      // old and the new copy side by side. Pages never written cost no memory.
      std::size_t room = std::max(needed, text_.capacity() * 2);
      if (room > limit_ / 4) room = limit_;
      text_.reserve(room);
    }
    text_.append(bytes);
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return false;
  } catch (const std::length_error&) {  // more than a string can ever hold
    outOfMemory();
    return false;
  }
  return true;
}

bool ReplyBody::expect(std::size_t size) {
  if (!error_.empty()) return false;
  if (size > limit_) return refuse("the reply body is larger than " + sizeText(limit_));
  try {
    text_.reserve(size);
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return false;
  } catch (const std::length_error&) {
    outOfMemory();
    return false;
  }
  return true;
}

void ReplyBody::outOfMemory() {
  refuse("out of memory while reading the reply");
}

bool ReplyBody::refuse(std::string_view why) {
  std::string().swap(text_);  // gives the memory back at once, before anything else is made
  error_ = why;
  return false;
}

}  // namespace hn
