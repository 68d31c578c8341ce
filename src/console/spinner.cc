#include "console/spinner.h"

#include <array>
#include <condition_variable>
#include <new>
#include <system_error>
#include <utility>

namespace hn {
namespace {

constexpr std::array<std::string_view, 4> kFrames = {"|", "/", "-", "\\"};
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void TimedSpinnerPacer::run(std::stop_token stop, const std::function<bool()>& drawNext) {
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mutex);
  while (true) {
    wakeUp.wait_for(lock, stop, delay_, [] { return false; });
    if (stop.stop_requested() || !drawNext()) return;
  }
}

bool spinnerColours(const Output& output, std::string_view term, bool noColour) {
  return !noColour && term != "dumb" && output.isTerminal();
}

Spinner::Spinner(Output& output, std::string_view term, SpinnerPacer* pacer, bool noColour)
    : output_(output),
      colours_(spinnerColours(output, term, noColour)),
      pacer_(pacer != nullptr ? *pacer : timedPacer_) {}

Spinner::~Spinner() {
  stop();
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

void Spinner::start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
  }
  if (task_.joinable()) task_.join();  // the earlier run's task, already asked to stop
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    nextFrame_ = 0;
    lastFrameWidth_ = 0;
  }
  drawNextFrame();
  try {
    task_ = std::jthread([this](std::stop_token stop) {
      try {
        pacer_.run(std::move(stop), [this] { return drawNextFrame(); });
      } catch (const std::bad_alloc&) {
        // Out of memory on the spinner's own task: the frames stop, the wait goes on.
      }
    });
  } catch (const std::system_error&) {
    // Without a thread the first frame simply stays until stop; the wait itself goes on.
  }
}

void Spinner::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    output_.write(eraseText());
    lastFrameWidth_ = 0;
  }
  task_.request_stop();
}

bool Spinner::drawNextFrame() {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  const std::string_view frame = kFrames[nextFrame_];
  nextFrame_ = (nextFrame_ + 1) % kFrames.size();
  // Erasing and drawing go out in one write so that a line of the main thread never lands
  // between them.
  output_.write(eraseText() + frameText(frame));
  lastFrameWidth_ = frame.size() + 2;  // the carriage return and the trailing space count too
  return true;
}

std::string Spinner::frameText(std::string_view frame) const {
  std::string text = "\r";
  if (colours_) {
    text.append(kWhite).append(frame).append(kReset);
  } else {
    text.append(frame);
  }
  text += ' ';
  return text;
}

std::string Spinner::erasure() {
  constexpr std::size_t kWidestFrame = 3;  // the carriage return, the frame and a space
  return "\r" + std::string(kWidestFrame, ' ') + "\r";
}

std::string Spinner::eraseText() const {
  if (lastFrameWidth_ == 0) return {};
  return "\r" + std::string(lastFrameWidth_, ' ') + "\r";
}

}  // namespace hn
