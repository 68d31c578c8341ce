#include "driver/json_view.h"

#include "base/printable.h"
#include "base/text.h"
#include "base/version.h"
#include "harnwell/restart.h"
#include "json/writer.h"

namespace hn {
namespace {

void writeIds(json::Writer& out, const StepIds& ids, const Redactor& redactor) {
  if (ids.empty()) return;
  out.key("ids").beginObject();
  for (const auto& [name, id] : ids) out.key(name).string(redactor.redact(id));
  out.endObject();
}

void writePlan(json::Writer& out, std::string_view changes, bool afterRestart) {
  out.key("changes").string(changes).key("after_restart").boolean(afterRestart);
}

void writeLastRun(json::Writer& out, const PriorRun& last) {
  out.key("last_run").beginObject().key("outcome").string(outcomeName(last.outcome));
  if (last.outcome == PriorRun::Outcome::kUnreadable) {
    out.key("error").string(last.problem);
  } else if (last.outcome != PriorRun::Outcome::kNone) {
    out.key("step").string(last.step).key("at").string(last.at);
  }
  out.key("same_options").boolean(last.sameOptions).endObject();
}

void writeEnd(json::Writer& out, const ComposedText& error, std::chrono::milliseconds elapsed,
              const Redactor& redactor) {
  if (!error.empty()) out.key("error").string(redactedOutside(error, &redactor));
  out.key("elapsed_ms").number(elapsed.count());
}

// The end of every event: its time and the format's version, then one line. The writer escapes
// control characters already; DEL and the C1 controls that it may leave in a string are escaped
// too (the same \u00XX a JSON string allows), so that events shown on a terminal cannot drive it.
std::string rendered(json::Writer& event, const std::string& time) {
  event.key("time").string(time).key("schema").number(kEventSchema).endObject();
  return terminalSafe(event.text()) + "\n";
}

}  // namespace

std::string usageErrorEvent(const UsageErrorReport& report, const Redactor& redactor,
                            const std::function<std::string()>& now) {
  json::Writer event;
  event.beginObject().key("type").string("usage_error").key("kind").string(report.kind);
  event.key("message").string(redactedOutside(report.message, &redactor));
  if (!report.hints.empty()) {
    std::string hint;
    for (const ComposedText& line : report.hints) {
      if (!hint.empty()) hint += '\n';
      hint += redactedOutside(line, &redactor);
    }
    event.key("hint").string(hint);
  }
  return rendered(event, now());
}

json::Writer JsonView::begin(std::string_view type, std::string* pending) {
  if (!started_.exchange(true)) {
    json::Writer start = begin("start");
    start.key("mode").string(context_.mode);
    if (!context_.target.empty()) start.key("target").string(context_.target);
    start.key("version").string(projectVersion());
    if (pending != nullptr) {
      *pending += render(start);
    } else {
      write(start);
    }
  }
  json::Writer event;
  event.beginObject().key("type").string(type);
  return event;
}

std::string JsonView::render(json::Writer& event) {
  return rendered(event, context_.now());
}

void JsonView::write(json::Writer& event) {
  out_.write(render(event));
}

void JsonView::step(const StepReport& report) {
  json::Writer out = begin("step");
  out.key("step").string(report.step);
  out.key("ok").boolean(report.ok);
  writeIds(out, report.ids, redactor_);
  writePlan(out, report.changes, report.afterRestart);
  writeEnd(out, report.error, report.elapsed, redactor_);
  write(out);
}

void JsonView::checked(const CheckReport& report) {
  json::Writer out = begin("check");
  out.key("step").string(report.step);
  out.key("ok").boolean(report.ok).key("state").string(report.state);
  out.key("detail").string(
      redactedOutside(own(report.subject + ": ") + ComposedText(report.detail), &redactor_));
  writeIds(out, report.ids, redactor_);
  writePlan(out, report.changes, report.afterRestart);
  writeEnd(out, report.error, report.elapsed, redactor_);
  write(out);
}

void JsonView::waitStarted(std::chrono::seconds) {
  json::Writer out = begin("restart_wait");
  out.key("poll_interval_s")
      .number(kHealthPollInterval.count())
      .key("max_polls")
      .number(kMaxHealthPolls);
  write(out);
}

void JsonView::healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) {
  json::Writer out = begin("health_check");
  out.key("poll").number(poll);
  out.key("ok").boolean(health.ok());
  writeEnd(out, health ? ComposedText() : health.error().text, elapsed, redactor_);
  write(out);
}

json::Writer JsonView::summaryEvent(const RunSummary& summary, std::string* pending) {
  json::Writer out = begin("summary", pending);
  out.key("mode").string(summary.check ? "check" : "run");
  out.key("exit_status").number(summary.exitStatus);
  if (summary.inPlace) out.key("in_place").boolean(*summary.inPlace);
  if (summary.interrupted) out.key("interrupted").boolean(true);
  out.key("failed_steps").beginArray();
  for (const std::string_view step : summary.failedSteps) out.string(step);
  out.endArray();
  if (summary.lastRun) writeLastRun(out, *summary.lastRun);
  if (summary.next) {
    out.key("next").beginObject().key("action").string(actionName(summary.next->action));
    out.key("args").beginArray();
    for (const std::string& arg : summary.next->args) out.string(arg);
    out.endArray().endObject();
  }
  out.key("elapsed_ms").number(summary.elapsed.count());
  return out;
}

void JsonView::finished(const RunSummary& summary) {
  json::Writer out = summaryEvent(summary, nullptr);
  write(out);
}

std::string JsonView::interruptedText(const RunSummary& summary) {
  std::string text;
  json::Writer out = summaryEvent(summary, &text);
  return text + render(out);
}

}  // namespace hn
