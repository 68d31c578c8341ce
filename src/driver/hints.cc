#include "driver/hints.h"

#include "base/text.h"

namespace hn {

std::vector<std::string> urlHints(std::string_view hmUrl) {
  const std::size_t schemeEnd = hmUrl.find("://");
  if (schemeEnd == std::string_view::npos) {
    return {"hint: -hm-url " + quoted(hmUrl) + " has no scheme; write it as " +
            quoted("https://" + std::string(hmUrl)) + "\n"};
  }
  if (asciiLower(hmUrl.substr(0, schemeEnd)) == "http") {
    return {
        "warning: -hm-url uses http://, so the password, the access key and every token "
        "travel unencrypted; use https://\n"};
  }
  return {};
}

}  // namespace hn
