#include "driver/console_view.h"

namespace hn {
namespace {

// A spinner frame's columns: the frame character and the space after it, from the line's start.
constexpr std::size_t kFrameWidth = 3;

std::string lastRunText(const PriorRun& last) {
  std::string text;
  switch (last.outcome) {
    case PriorRun::Outcome::kNone:
      return "none recorded on this machine";
    case PriorRun::Outcome::kUnreadable:
      return "unknown, the record cannot be read: " + last.problem;
    case PriorRun::Outcome::kComplete:
      text = "complete";
      break;
    case PriorRun::Outcome::kFailed:
      text = "failed at " + last.step;
      break;
    case PriorRun::Outcome::kInterrupted:
      text = "interrupted during " + last.step;
      break;
  }
  text += ", " + last.at;
  if (!last.sameOptions) text += ", with other option values";
  return text;
}

std::string nextText(const NextStep& next) {
  switch (next.action) {
    case NextStep::Action::kNone:
      return "nothing to do";
    case NextStep::Action::kFix:
      return "fix what stops a run, then run again";
    case NextStep::Action::kRun:
      break;
  }
  if (next.args.empty()) return "run again with the same options";
  std::string text = "run again with";
  for (const std::string& arg : next.args) text += " " + arg;
  return text;
}

}  // namespace

void ConsoleView::step(const StepReport& report) {
  if (report.line) console_.println(*report.line);
}

void ConsoleView::note(const ConsoleLine& line) {
  console_.println(line);
}

void ConsoleView::checked(const CheckReport& report) {
  ConsoleLine line{"check", {own(report.subject + ":"), report.detail}};
  if (!report.error.empty()) {
    line.operands.back() += ":";
    line.operands.push_back(report.error);
  }
  console_.println(line);
}

void ConsoleView::finished(const RunSummary& summary) {
  if (!summary.check) return;  // a run's lines end with its last step
  if (summary.lastRun) console_.println({"check last run:", {own(lastRunText(*summary.lastRun))}});
  if (summary.exitStatus != 0) {
    std::string steps;
    for (const std::string_view step : summary.failedSteps) {
      steps += (steps.empty() ? "" : ", ") + std::string(step);
    }
    console_.println({"check: a run would stop; see", {own(steps)}});
  } else if (summary.inPlace.value_or(false)) {
    console_.println(
        {"check: nothing found would stop a run; all that the check can read is in place", {}});
  } else {
    console_.println({"check: nothing found would stop a run", {}});
  }
  if (summary.next) console_.println({"check: next:", {nextText(*summary.next)}});
}

// Frames are drawn only on a terminal, where they turn in place; in a pipe or a file they
// would only pile up. What the wait waits for is said once on standard error: beside the
// spinner when both streams are the terminal, else as a line.
void ConsoleView::waitStarted(std::chrono::seconds longest) {
  const std::string words =
      "waiting for the services to come back (at most " + std::to_string(longest.count()) + " s)";
  if (console_.output().isTerminal()) {
    spinning_ = true;
    spinner_.emplace(console_.output(), term_, pacer_, noColour_);
    spinner_->start();
    if (err_ != nullptr && err_->isTerminal()) {
      // Each frame redraws its own three columns only: the words after it stay.
      waitWordsBeside_ = words;
      besideWidth_ = kFrameWidth + words.size();
      err_->write(words);
      return;
    }
  }
  if (err_ != nullptr) err_->write(words + "\n");
}

void ConsoleView::eraseWaitWords() {
  if (waitWordsBeside_.empty()) return;
  err_->write("\r" + std::string(besideWidth_, ' ') + "\r");
  waitWordsBeside_.clear();
  besideWidth_ = 0;
}

void ConsoleView::healthChecked(int, const Status<>& health, std::chrono::milliseconds) {
  if (!health) return;
  eraseWaitWords();  // the services are back: the line takes their place
  console_.println({"successfully restart ", {"\xF0\x9F\x91\x8D"}});
}

void ConsoleView::waitEnded() {
  if (spinner_) spinner_->stop();
  spinner_.reset();
  eraseWaitWords();
  spinning_ = false;
}

std::string ConsoleView::spinnerErasure() const {
  if (!spinning_) return {};
  if (const std::size_t width = besideWidth_; width > 0) {
    return "\r" + std::string(width, ' ') + "\r";
  }
  return Spinner::erasure();
}

}  // namespace hn
