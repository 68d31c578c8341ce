#include "driver/hints.h"

#include "base/text.h"
#include "base/url.h"

namespace hn {

std::vector<std::string> urlHints(std::string_view hmUrl) {
  const std::size_t schemeEnd = hmUrl.find("://");
  if (schemeEnd == std::string_view::npos) {
    // The user's own option, its password masked by redactedUrl: nothing else of it is hidden.
    const std::string shown = terminalSafe(redactedUrl(hmUrl));
    return {"hint: -hm-url " + quoted(shown) + " has no scheme; write it as " +
            quoted("https://" + shown) + "\n"};
  }
  if (asciiLower(hmUrl.substr(0, schemeEnd)) == "http") {
    return {
        "warning: -hm-url uses http://, so the password, the access key and every token "
        "travel unencrypted; use https://\n"};
  }
  return {};
}

}  // namespace hn
