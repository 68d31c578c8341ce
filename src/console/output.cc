#include "console/output.h"

namespace hn {

void StringOutput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  text_.append(bytes);
}

std::string StringOutput::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace hn
