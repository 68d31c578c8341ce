// A one-character console spinner that turns on its own task while the main thread waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "console/output.h"

namespace hn {

/// How long each spinner frame stays before the next one is drawn.
inline constexpr std::chrono::milliseconds kSpinnerDelay{100};

/// Paces the spinner's frames; it runs on the spinner's task.
class SpinnerPacer {
 public:
  virtual ~SpinnerPacer() = default;
  /// Calls `drawNext` once per frame delay until it returns false, and returns promptly once
  /// `stop` is requested.
  virtual void run(std::stop_token stop, const std::function<bool()>& drawNext) = 0;
};

/// Paces frames by the clock, `delay` apart; a stop request ends the pause at once.
class TimedSpinnerPacer final : public SpinnerPacer {
 public:
  explicit TimedSpinnerPacer(std::chrono::milliseconds delay = kSpinnerDelay) : delay_(delay) {}
  void run(std::stop_token stop, const std::function<bool()>& drawNext) override;

 private:
  std::chrono::milliseconds delay_;
};

/// Whether spinner frames get colour: never when TERM is "dumb", `output` is no terminal, or the
/// user asked for no colour (`noColour`: NO_COLOR set and not empty, as no-color.org defines).
bool spinnerColours(const Output& output, std::string_view term, bool noColour = false);

/// Draws "|", "/", "-", "\" in turn on `output`, each frame erasing the one before it. start
/// and stop are called from one thread; neither fails, and no frame is written once stop has
/// returned.
class Spinner {
 public:
  /// `term` is the TERM value (empty when unset); `pacer` null means real 100 ms pacing;
  /// `noColour` turns colour off (see spinnerColours).
  Spinner(Output& output, std::string_view term, SpinnerPacer* pacer = nullptr,
          bool noColour = false);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  /// Draws the first frame and starts the task; does nothing when already running.
  void start();
  /// Erases the last frame and asks the task to end without waiting for it; does nothing when
  /// stopped.
  void stop();

  /// What erases any frame a spinner draws, whatever its width, from the start of its line.
  static std::string erasure();

 private:
  bool drawNextFrame();
  std::string frameText(std::string_view frame) const;
  std::string eraseText() const;

  Output& output_;
  const bool colours_;
  TimedSpinnerPacer timedPacer_;
  SpinnerPacer& pacer_;

  std::mutex mutex_;  // guards running_, nextFrame_ and lastFrameWidth_
  bool running_ = false;
  std::size_t nextFrame_ = 0;
  std::size_t lastFrameWidth_ = 0;  // visible characters of the frame on screen

  std::jthread task_;  // last member: ended before the state it uses goes away
};

}  // namespace hn
