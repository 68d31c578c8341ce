// The option values as a run uses them, typed once: the rules that read an option's text (the
// rotation only on "true", the URLs built from -hm-url) are written here and nowhere else.
#pragma once

#include <string>

#include "options/options.h"

namespace hn {

struct RunSettings {
  bool rotateKey = false;      // -hm-rotate-key is exactly "true"
  std::string applianceUrl;    // -hm-url without its one trailing "/"
  std::string vaultApiUrl;     // the hosted vault API, as its client is given it
  std::string gatewayUrl;      // the gateway URL a run sets in the vault console
  bool sso = false;            // -qvn-am-name is set: a run sets up single sign-on
  bool protectionKey = false;  // -qvn-key-name is set
  bool adminGroup = false;     // -hm-group is set
};

RunSettings settingsFor(const Options& options);

}  // namespace hn
