/*
 * Fills the sign-in reply: AuthOutput hands "creds" to the nested struct's own read, while the
 * outer and the inner token stay two separate fields.
 */
#include "vaultclient/model_auth_output.h"

namespace hn::vault {

void SystemAccessCredentialsReplyObj::read(json::ObjectReader& reader) {
  reader.text("auth_creds", AuthCreds);
  reader.integer("expiry", Expiry);
  reader.text("kfm_creds", KfmCreds);
  reader.text("required_mfa", RequiredMfa);
  reader.text("token", Token);
  reader.text("uam_creds", UamCreds);
}

void AuthOutput::read(json::ObjectReader& reader) {
  reader.object("creds", [this](json::ObjectReader& nested) { Creds.emplace().read(nested); });
  reader.text("token", Token);
}

}  // namespace hn::vault
