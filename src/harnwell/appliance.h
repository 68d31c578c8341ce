// The process-wide appliance settings, written once by the run driver before the first
// appliance call and read by every appliance and vault console operation.
#pragma once

#include <string>

#include "http/exchange.h"
#include "http/http_client.h"

namespace hn {

struct Appliance {
  HttpClient& httpClient;
  std::string HNCTL_URL;       // the appliance base URL, one trailing "/" removed
  std::string HNCTL_USERNAME;
  std::string HNCTL_PASSWORD;
  HeaderMap harnwellHeaders;   // "Content-Type", "accept" and "Authorization: Bearer <token>"
};

}  // namespace hn
