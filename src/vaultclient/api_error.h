// What a vault API operation gives back: its reply model and response, or an error that says
// whether it concerns a reply (GenericOpenAPIError) or not (a plain error), with the response
// when one came.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "http/http_client.h"
#include "json/reader.h"

namespace hn::vault {

/// The reply model of every failure status.
struct JSONError {
  std::optional<std::string> Error;  // "error"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

/// A failure that concerns a reply or the base URL, carrying the raw reply body.
struct GenericOpenAPIError {
  std::string body;                // the raw reply body; empty when there was no reply
  std::string error;               // the message
  std::optional<JSONError> model;  // the decoded failure reply, when it could be decoded

  const std::string& Error() const { return error; }
  const std::string& Body() const { return body; }
};

/// A failed vault API call.
struct CallError {
  std::variant<hn::Error, GenericOpenAPIError> error;
  std::optional<HttpResponse> response;  // absent when nothing was received

  /// The error's own text (a GenericOpenAPIError's `error`).
  const std::string& text() const;
  /// The GenericOpenAPIError, or nullptr for a plain error.
  const GenericOpenAPIError* genericError() const {
    return std::get_if<GenericOpenAPIError>(&error);
  }
  /// The reply's status code, or 0 when no reply came.
  int status() const { return response ? response->status : 0; }
};

/// A successful vault API call: the decoded reply model and the response (its body moved out).
template <class Model>
struct Reply {
  Model model;
  HttpResponse response;
};

template <class Model>
using CallResult = Result<Reply<Model>, CallError>;

}  // namespace hn::vault
