// Results and errors as values: every operation gives either its value or an error whose text
// the run driver prints. Nothing in the tool throws across a module boundary.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/composed_text.h"

namespace hn {

/// A failure, carrying the human-readable text that the run driver prints and, when a reply
/// with an unexpected status caused it, that status and the reply's body, so that callers can
/// tell a refusal from a fault without reading the text back.
struct Error {
  Error() = default;
  Error(ComposedText text) : text(std::move(text)) {}  // NOLINT: implicit by design
  Error(const char* text) : text(text) {}              // NOLINT: implicit by design
  Error(std::string text) : text(std::move(text)) {}   // NOLINT: implicit by design
  Error(ComposedText text, int status, std::string body)
      : text(std::move(text)), status(status), body(std::move(body)) {}

  /// The tool's words with the peer's (see ComposedText): shown only through the run's redactor.
  ComposedText text;
  int status = 0;    // the reply's status; 0 when no reply came or the status was expected
  std::string body;  // the reply's body, when `status` is set
  friend bool operator==(const Error&, const Error&) = default;
};

/// Either a value of T or an error of E.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error)
      : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

/// Success without a value, or an error.
template <class E = Error>
using Status = Result<std::monostate, E>;

/// The success value of a Status.
inline constexpr std::monostate Ok{};

}  // namespace hn
