#include "driver/run_settings.h"

namespace hn {
namespace {

std::string withoutTrailingSlash(const std::string& url) {
  if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
  return url;
}

}  // namespace

RunSettings settingsFor(const Options& options) {
  RunSettings settings;
  settings.rotateKey = options.hmRotateKey == "true";
  settings.applianceUrl = withoutTrailingSlash(options.hmUrl);
  // The vault client is given -hm-url as typed: its own path joining deals with the slash.
  settings.vaultApiUrl = options.hmUrl + "/quorvane-api/v2";
  settings.gatewayUrl = settings.applianceUrl + "/quorvane";
  settings.sso = !options.qvnAmName.empty();
  settings.protectionKey = !options.qvnKeyName.empty();
  settings.adminGroup = !options.hmGroup.empty();
  return settings;
}

}  // namespace hn
