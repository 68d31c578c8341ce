/*
 * Builds advice for the user from the options of the run: on the form of the appliance URL, and on
 * a sign-in that was refused. The functions only compose text and leave showing it to the caller.
 * In the sign-in hint, values taken from the options are quoted and wrapped in outside(), while
 * the program's own wording stays apart from them.
 */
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

namespace {

constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;

// Where a secret came from, as "the password " + this continues.
ComposedText sourceOf(SecretSource source, const SecretOption& secret, const Options& options) {
  switch (source) {
    case SecretSource::kCommandLine:
      return own("from -" + std::string(secret.name));
    case SecretSource::kFile:
      return own("read from ") + outside(quoted(options.*(secret.file))) +
             own(" (-" + std::string(secret.fileName) + ")");
    case SecretSource::kStandardInput:
      return own("read from standard input (-" + std::string(secret.fileName) + " -)");
    case SecretSource::kPrompt:
      // Leaves the switch for the return below, which also gives the function a result after the
      // last case.
      break;
  }
  return "entered at the prompt";
}

// The path of -hm-url, which goes before the path of every call; empty for a base URL.
std::string urlPath(std::string_view hmUrl) {
  // A URL that does not parse is treated like one without a path, so the hint falls back to its
  // general wording.
  auto url = parseUrl(hmUrl);
  if (!url) return {};
  // Trailing slashes do not count as a path: "/" becomes empty and "/hm/" becomes "/hm".
  std::string_view path = url->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

// Answers only for the two sign-in steps and the statuses 401, 403 and 404; everything else gives
// an empty text. `sources` must follow the order of kSecretOptions.
ComposedText refusedSignInHint(std::string_view step, int status, const Options& options,
                               const std::array<SecretSource, kSecretOptions.size()>& sources) {
  const bool appliance = step == "appliance-sign-in";
  if (!appliance && step != "vault-sign-in") return {};
  const ComposedText who = appliance ? "the appliance" : "the vault";
  // Handled before the credentials, since a 404 points to a wrong address and not to a wrong
  // password.
  if (status == kNotFound) {
    const std::string path = urlPath(options.hmUrl);
    ComposedText hint = who + " answered 404 to its sign-in: ";
    if (!path.empty()) {
      return hint + "-hm-url should be the appliance's base URL, and its path " +
             outside(quoted(path)) + " goes before every call's; check it";
    }
    return hint + (appliance ? "check that -hm-url names the appliance"
                             : "check that the appliance hosts the vault's services");
  }
  if (status != kUnauthorized && status != kForbidden) return {};
  const ComposedText user =
      appliance
          ? own("the user name ") + outside(quoted(options.hmUserName)) + " from -hm-user-name"
          : own("the access id ") + outside(quoted(options.qvnAdminAccessId)) +
                " from -qvn-admin-access-id";
  // The same index picks the option and its source, so entry 0 must remain the appliance password
  // and entry 1 the vault access key.
  const std::size_t index = appliance ? 0 : 1;
  const ComposedText secret = (appliance ? "the password " : "the access key ") +
                              sourceOf(sources[index], kSecretOptions[index], options);
  ComposedText hint = who + " refused the credentials (" + own(std::to_string(status)) +
                      "): " + user + " and " + secret + "; check both";
  // A 403 can also mean that valid credentials lack permission, so the hint names that as a
  // further thing to check.
  if (status == kForbidden) {
    hint +=
        appliance ? ", and that this user may sign in" : ", and that this access id may sign in";
  }
  return hint;
}

}  // namespace hn
