// The vault API client's reply decoding: every reply model, the failure model JSONError, the
// generic object and the text target, under content types of each kind, header values up to the
// size a transport accepts included.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http_client.h"
#include "json/reader.h"
#include "vaultclient/api_error.h"
#include "vaultclient/api_v2.h"
#include "vaultclient/client.h"
#include "vaultclient/configuration.h"
#include "vaultclient/content_type.h"

namespace {

using hn::json::Value;
using hn::vault::APIClient;

enum class Kind { kJson, kXml, kOther };

struct ContentType {
  std::string_view text;
  Kind kind;
};

constexpr std::array<ContentType, 10> kContentTypes{{
    {"application/json", Kind::kJson},
    {"Application/JSON; charset=utf-8", Kind::kJson},
    {"text/json", Kind::kJson},
    {"application/vnd.quorvane.v2+json", Kind::kJson},
    {"application/problem+json", Kind::kOther},
    {"application/vnd.a;b+json", Kind::kOther},
    {"text/plain", Kind::kOther},
    {"", Kind::kOther},
    {"text/XML", Kind::kXml},
    {"application/xml;charset=utf-8", Kind::kXml},
}};

// A reply header line may be as long as the transport accepts (64 KiB on Linux).
constexpr std::size_t kMaxHeaderRepeats = 100;
constexpr std::size_t kMaxHeaderFragment = 1024;

APIClient& client() {
  static hn::HttpClient httpClient;
  static hn::vault::Configuration configuration = [] {
    hn::vault::Configuration cfg;
    cfg.HTTPClient = &httpClient;
    return cfg;
  }();
  static const std::unique_ptr<APIClient> apiClient = hn::vault::NewAPIClient(configuration);
  return *apiClient;
}

// The content-type patterns as regular expressions: the reference the linear scan must agree with
// on values short enough for a backtracking matcher.
constexpr std::size_t kMaxRegexLength = 2048;

const std::regex& jsonPattern() {
  static const std::regex pattern("(?:application|text)/(?:vnd\\.[^;]+\\+)?json",
                                  std::regex::icase);
  return pattern;
}

const std::regex& xmlPattern() {
  static const std::regex pattern("(?:application|text)/xml", std::regex::icase);
  return pattern;
}

// Decodes `body` into a fresh `Model`; a success implies the generic object decoded too.
template <class Model>
Model decodeModel(std::string_view body, std::string_view type, bool genericOk) {
  Model model;
  const auto status = client().decode(model, body, type);
  if (status.ok()) HN_FUZZ_CHECK(genericOk);
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto choice = input.ConsumeIntegral<std::uint8_t>();
  const ContentType& known = kContentTypes[choice % kContentTypes.size()];
  std::string type(known.text);
  // Mostly the known types; a quarter of the inputs extend one with generated text.
  const bool generated = choice >= 192;
  if (generated) {
    const std::size_t repeats = input.ConsumeIntegralInRange<std::size_t>(0, kMaxHeaderRepeats);
    const std::string fragment = input.ConsumeRandomLengthString(kMaxHeaderFragment);
    for (std::size_t i = 0; i < repeats; ++i) type += fragment;
  }
  const std::string body = input.ConsumeRemainingBytesAsString();

  if (type.size() <= kMaxRegexLength) {
    const bool json = std::regex_search(type, jsonPattern());
    const bool xml = std::regex_search(type, xmlPattern());
    HN_FUZZ_CHECK(hn::vault::jsonCheck().matches(type) == json);
    HN_FUZZ_CHECK(hn::vault::xmlCheck().matches(type) == xml);
    Value probe;
    const auto status = client().decode(probe, "{}", type);
    HN_FUZZ_CHECK(status.ok() == (json && !xml));
  }

  Value generic = "unset";
  const auto genericStatus = client().decode(generic, body, type);
  std::string text = "unset";
  HN_FUZZ_CHECK(client().decode(text, body, type).ok());
  HN_FUZZ_CHECK(text == (body.empty() ? "unset" : body));

  if (body.empty()) {
    HN_FUZZ_CHECK(genericStatus.ok() && generic == "unset");
  } else if (!generated) {
    const auto object = hn::json::parseObject(body);
    switch (known.kind) {
      case Kind::kJson:
        HN_FUZZ_CHECK(genericStatus.ok() == object.ok());
        // Nothing reads the generic object's members: none are kept.
        if (object) HN_FUZZ_CHECK(generic == Value::object());
        break;
      case Kind::kXml:
        HN_FUZZ_CHECK(!genericStatus.ok());
        break;
      case Kind::kOther:
        HN_FUZZ_CHECK(!genericStatus.ok() &&
                      genericStatus.error().text == "undefined response type");
        break;
    }
  }

  // A generated type is long and slow to match: the generic object stands for every model.
  if (generated) return 0;
  const bool genericOk = genericStatus.ok();
  const auto failure = decodeModel<hn::vault::JSONError>(body, type, genericOk);
  const auto auth = decodeModel<hn::vault::AuthOutput>(body, type, genericOk);
  decodeModel<hn::vault::AuthMethod>(body, type, genericOk);
  decodeModel<hn::vault::CreateAuthMethodOAuth2Output>(body, type, genericOk);
  decodeModel<hn::vault::CreateRoleAuthMethodAssocOutput>(body, type, genericOk);
  const auto item = decodeModel<hn::vault::Item>(body, type, genericOk);

  // Members the models name come through as sent.
  if (genericOk && generic.is_object()) {
    const auto exact = [&](const char* key) -> const Value* {
      const auto found = generic.find(key);
      return found == generic.end() ? nullptr : &*found;
    };
    if (const Value* error = exact("error"); error != nullptr && error->is_string()) {
      HN_FUZZ_CHECK(failure.Error == error->get<std::string>());
    }
    if (auth.Token) HN_FUZZ_CHECK(auth.GetToken() == auth.Token.value());
    if (const Value* id = exact("item_id"); id != nullptr && item.ItemId) {
      HN_FUZZ_CHECK(id->is_number_integer() && id->get<std::int64_t>() == *item.ItemId);
    }
  }
  return 0;
}
