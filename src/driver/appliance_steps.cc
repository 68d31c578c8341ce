// The appliance sign-in stage: the sign-in, the optional rotation of the appliance's auth key,
// and the listing that must show exactly one key.
#include "base/text.h"
#include "driver/plan_steps.h"
#include "harnwell/auth_keys.h"

namespace hn {
namespace {

// Signs in to the appliance, rotates its auth key when the settings ask for it, and requires the
// listing to report one key. Each step pairs a function for a real run with a probe for the
// read-only check, and applianceSteps() ties them together. Results pass through PlanState: the
// sign-in fills the appliance headers, and the listing fills keys in a run but applianceKey in a
// check. The sign-in probe also sets applianceSignedIn, without which the two later probes report
// nothing.
constexpr std::string_view kSignIn = "appliance-sign-in";
constexpr std::string_view kRotation = "auth-key-rotation";
constexpr std::string_view kListing = "auth-key-listing";

// The SSO auth method trusts the one key the appliance signs with; with more, which one it
// signs with is unknown.
bool exactlyOneKey(const ListAuthKeysOutput& keys) {
  // Compares the total the appliance reports, not the size of Resources: 0 fails just as 2 does,
  // and a total of 1 can still come with no entry.
  return keys.Total == 1;
}

Applied signIn(PlanState& s) {
  auto token = getHarnwellToken(s.appliance);
  if (!token) return Applied::failed("fail to authenticate hm error:", token.error());
  // The token is recorded as a secret before it is put to use; if that fails, the step fails and
  // the headers stay unset.
  if (auto kept = keepSecret(s.secrets, "sign-in token", *token); !kept) {
    return Applied::failed("fail to authenticate hm error:", kept.error());
  }
  s.appliance.harnwellHeaders = harnwellHeadersFor(*token);
  return Applied::done(ConsoleLine{"got harnwell token, ", {}});
}

// Signs in for real even in a check, because the listing probe needs the headers this sets.
std::vector<CheckReport> probeSignIn(PlanState& s) {
  CheckReport report = finding(kSignIn, "ok", "appliance sign-in");
  auto token = getHarnwellToken(s.appliance);
  if (!token) {
    signInWouldStop(report, token.error());
    return {report};
  }
  if (auto kept = keepSecret(s.secrets, "sign-in token", *token); !kept) {
    wouldStop(report, "failed", "a run would stop here", kept.error().text);
    return {report};
  }
  s.appliance.harnwellHeaders = harnwellHeadersFor(*token);
  s.applianceSignedIn = true;
  report.detail = "signed in as " + hn::quoted(s.options.hmUserName);
  return {report};
}

bool rotates(const RunSettings& settings) {
  return settings.rotateKey;
}

Applied rotate(PlanState& s) {
  if (auto rotated = rotateAuthKey(s.appliance); !rotated) {
    return Applied::failed("fail to rotate key: hm error:", rotated.error());
  }
  return Applied::done(ConsoleLine{"rotate Auth Key ", {}});
}

std::vector<CheckReport> probeRotation(PlanState& s) {
  // The probe only announces the rotation; calling rotateAuthKey() here would make the check
  // change the appliance.
  if (!s.applianceSignedIn) return {};
  return {finding(kRotation, "rotates", "auth key rotation",
                  "a run rotates the appliance's auth key (-hm-rotate-key is true)")};
}

Applied list(PlanState& s) {
  auto keys = listAuthKeys(s.appliance);
  if (!keys) return Applied::failed("fail to list keys: hm error:", keys.error());
  if (!exactlyOneKey(*keys)) {
    return Applied::failed(ConsoleLine{"Got more then one key from hm", {}},
                           own("the appliance listed " + std::to_string(keys->Total) +
                               " auth keys; exactly one is needed"));
  }
  s.keys = std::move(*keys);
  return Applied::done(ConsoleLine{"successfully list Auth Key ", {}});
}

std::vector<CheckReport> probeListing(PlanState& s) {
  if (!s.applianceSignedIn) return {};
  CheckReport report = finding(kListing, "one-key", "auth key");
  auto keys = listAuthKeys(s.appliance);
  if (!keys) {
    wouldStop(report, "failed", "cannot be listed; a run would stop here", keys.error().text);
  } else if (!exactlyOneKey(*keys)) {
    wouldStop(report, "not-one-key",
              std::to_string(keys->Total) +
                  " listed; a run needs exactly one and would stop at the listing");
  } else if (keys->Resources.empty()) {
    // An empty Resources matters only with SSO on: sso true gives ok false and kDiffers, sso false
    // leaves the finding ok.
    report.ok = !s.settings.sso;
    report.state = "not-sent";
    report.detail = "1 listed but none sent";
    if (!report.ok) {
      report.standing = Standing::kDiffers;
      report.detail += "; a run would stop at the SSO auth method";
    }
  } else {
    // front() needs an entry, which the branch above has made sure of.
    s.applianceKey = keys->Resources.front().PublicKeyJwk;
    report.detail = s.settings.rotateKey
                        ? "1 listed; a run rotates it first (-hm-rotate-key is true)"
                        : "1 listed; a run keeps it (-hm-rotate-key is not true)";
  }
  return {report};
}

}  // namespace

// The order matters: the sign-in supplies the headers for the other two, and the rotation precedes
// the listing so that a run lists the key left after it.
std::vector<Step> applianceSteps() {
  return {
      {kSignIn, "", false, always, signIn, probeSignIn},
      {kRotation, "rotates the appliance's auth key", false, rotates, rotate, probeRotation},
      {kListing, "", false, always, list, probeListing},
  };
}

}  // namespace hn
