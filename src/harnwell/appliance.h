// The process-wide appliance settings, written once by the run driver before the first
// appliance call and read by every appliance and vault console operation.
#pragma once

#include <cstddef>
#include <string>

#include "http/exchange.h"
#include "http/http_client.h"

namespace hn {

/// How many entries of a listing are kept. An appliance lists a handful and only the first is
/// ever used; the entries past this many are read and checked without holding memory for each,
/// however many a reply lists.
inline constexpr std::size_t kListedKept = 1000;

struct Appliance {
  HttpClient& httpClient;
  std::string HNCTL_URL;  // the appliance base URL, one trailing "/" removed
  std::string HNCTL_USERNAME;
  std::string HNCTL_PASSWORD;
  HeaderMap harnwellHeaders;  // "Content-Type", "accept" and "Authorization: Bearer <token>"
};

}  // namespace hn
