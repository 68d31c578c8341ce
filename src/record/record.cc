/*
 * Keeps a JSON record of the last run against an appliance, and the lock that lets one run at a
 * time write it. The appliance's URL is reduced to a normal form whose host, port and hash name
 * the record; the lock file sits beside it. HeldRecord::open makes the folder, takes the lock and
 * writes a first record; each later step changes the LastRun in memory and rewrites the whole
 * record. readLastRun holds no lock: it parses strictly and asks whether the lock is held to tell
 * a live run from a dead one.
 */
#include "record/record.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/secret_name.h"
#include "base/url.h"
#include "record/files.h"

namespace hn::record {
namespace {

// In the order of the Outcome enumerators: outcomeName indexes by value and parseRecord turns a
// position back into an enumerator, so both lists must change together.
constexpr std::array<std::string_view, 4> kOutcomeNames = {"running", "complete", "failed",
                                                           "interrupted"};

std::string lowered(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, so the locale has no influence on a record's file name.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string_view defaultPort(std::string_view scheme) {
  return scheme == "http" ? "80" : "443";
}

// The appliance as one text for every spelling of its URL: no user part, scheme and host in
// lower case, the port spelled out, no trailing "/".
struct ApplianceKey {
  std::string text;
  std::string slug;
};

ApplianceKey applianceKey(std::string_view applianceUrl) {
  const Result<Url> parsed = parseUrl(applianceUrl);
  if (!parsed || parsed->host.empty()) {
    // Not a URL a run could reach; the record still needs a name.
    return {lowered(strippedUrl(applianceUrl)), "appliance"};
  }
  const std::string scheme = parsed->scheme.empty() ? "https" : lowered(parsed->scheme);
  const std::string host = lowered(parsed->hostname());
  const std::string port(parsed->port().empty() ? defaultPort(scheme) : parsed->port());
  std::string path = parsed->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string text = scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + port + path;
  std::string readable = host;
  readable += '-';
  readable += port;
  std::string slug;
  for (const char c : readable) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    slug.push_back(plain ? c : '_');
  }
  // Cutting may make two long hosts alike, and the path is not in the slug at all; the hash of the
  // full text tells such appliances apart.
  if (slug.size() > 80) slug.resize(80);
  return {std::move(text), std::move(slug)};
}

// FNV-1a; the multiplication wraps modulo 2^32. Another hash would give records and locks new file
// names, so that existing ones would no longer be found.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string timeText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day from going negative for a clock before
  // 1970. A time 65.9 seconds after the epoch gives "1970-01-01T00:01:05Z".
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(when - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// The lock needs a file of its own: replaceFile puts a new file in the record's place at every
// write, and a lock on the old one would not move along. Only the last extension changes, so
// "a.example-443-1a2b3c4d.json" becomes "a.example-443-1a2b3c4d.lock".
std::filesystem::path lockPathOf(const std::filesystem::path& record) {
  std::filesystem::path lock = record;
  lock.replace_extension(".lock");
  return lock;
}

// Written after every step: members are set one by one, since building the document from
// nested initializer lists copies each value several times.
std::string recordText(const LastRun& run) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["appliance"] = run.appliance;
  record["version"] = run.version;
  // ordered_json keeps its members in a vector, so this reference lasts only until the next member
  // is added to record; options must be filled before that. The same goes for steps below.
  nlohmann::ordered_json& options = record["options"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : run.options) options[name] = value;
  record["pid"] = run.pid;
  record["started"] = run.started;
  record["outcome"] = outcomeName(run.outcome);
  record["step"] = run.step;
  record["signal"] = run.signal;
  nlohmann::ordered_json& steps = record["steps"] = nlohmann::ordered_json::array();
  for (const CompletedStep& step : run.steps) {
    nlohmann::ordered_json& entry = steps.emplace_back(nlohmann::ordered_json::object());
    entry["name"] = step.name;
    entry["at"] = step.at;
  }
  record["finished"] = run.finished;
  return record.dump(2) + "\n";
}

// Copies a member only if it is there and has the right type: text for a std::string, otherwise an
// integer, with 1.5 or true refused. On false the field keeps its value, which held relies on for
// its defaults.
template <typename T>
bool take(const nlohmann::json& object, const char* key, T& field) {
  const auto member = object.find(key);
  if (member == object.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!member->is_string()) return false;
  } else {
    if (!member->is_number_integer()) return false;
  }
  field = member->get<T>();
  return true;
}

std::optional<LastRun> parseRecord(std::string_view text) {
  // Parsing without exceptions: broken text gives a discarded value, which is not an object.
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  LastRun run;
  std::string outcome;
  long long signal = 0;
  // Every member that recordText writes must be present, here or below. Requiring a new one makes
  // records written without it read as damaged.
  if (!take(record, "appliance", run.appliance) || !take(record, "version", run.version) ||
      !take(record, "pid", run.pid) || !take(record, "started", run.started) ||
      !take(record, "outcome", outcome) || !take(record, "step", run.step) ||
      !take(record, "signal", signal) || !take(record, "finished", run.finished)) {
    return std::nullopt;
  }
  run.signal = static_cast<int>(signal);
  const auto named = std::find(kOutcomeNames.begin(), kOutcomeNames.end(), outcome);
  if (named == kOutcomeNames.end()) return std::nullopt;
  run.outcome = static_cast<Outcome>(named - kOutcomeNames.begin());
  // Derived, not stored. readLastRun may later turn running into interrupted and leaves this
  // false, which marks a run that died.
  run.ended = run.outcome != Outcome::kRunning;
  const auto options = record.find("options");
  const auto steps = record.find("steps");
  if (options == record.end() || !options->is_object() || steps == record.end() ||
      !steps->is_array()) {
    return std::nullopt;
  }
  for (const auto& [name, value] : options->items()) {
    if (!value.is_string()) return std::nullopt;
    run.options.emplace(name, value.get<std::string>());
  }
  for (const auto& step : *steps) {
    CompletedStep completed;
    if (!step.is_object() || !take(step, "name", completed.name) ||
        !take(step, "at", completed.at)) {
      return std::nullopt;
    }
    run.steps.push_back(std::move(completed));
  }
  return run;
}

// Whether an option called `name` holds a secret: a secret name as peers use them, or one with a
// prefix such as "hm-pass" and "qvn-admin-access-key". The files they are read from are no secret.
bool holdsSecret(std::string_view name) {
  std::string folded;
  for (const char c : lowered(name)) {
    if (!isSecretNameSeparator(c)) folded += c;
  }
  const std::string_view f = folded;
  // Tested before the secret names: "hm-pass-file" holds a path and is kept, while "hm-pass" is
  // dropped.
  if (f.ends_with("file")) return false;
  return isSecretName(name) || f.ends_with("pass") || f.ends_with("password") ||
         f.ends_with("accesskey") || f.ends_with("token") || f.ends_with("secret");
}

std::string holderLine(long long pid, const std::string& started) {
  return nlohmann::json({{"pid", pid}, {"started", started}}).dump() + "\n";
}

OpenError unavailable(const std::filesystem::path& folder, const std::string& why) {
#ifdef _WIN32
  const char* variable = "LOCALAPPDATA";
#else
  const char* variable = "XDG_STATE_HOME";
#endif
  return OpenError{OpenError::Kind::kUnavailable,
                   "cannot keep the run record in " + pathText(folder) + " (" + why +
                       "): make it writable, or set " + variable + " to a folder that is",
                   0, "", folder};
}

OpenError held(const std::filesystem::path& lockPath, std::string_view appliance) {
  long long pid = 0;
  std::string started;
  // The holder may have taken the lock without having written its line yet; pid then stays 0 and
  // the message leaves out the details.
  if (const auto line = readSmallFile(lockPath)) {
    const nlohmann::json holder = nlohmann::json::parse(*line, nullptr, false);
    if (holder.is_object()) {
      take(holder, "pid", pid);
      take(holder, "started", started);
    }
  }
  const std::string who =
      pid > 0 ? "another hnctl run (pid " + std::to_string(pid) + ", started " + started + ")"
              : "another hnctl run";
  return OpenError{OpenError::Kind::kHeld,
                   who + " holds " + std::string(appliance) + ": wait for it to end", pid, started,
                   lockPath.parent_path()};
}

}  // namespace

std::string_view outcomeName(Outcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

Environment processEnvironment() {
  return [](const char* name) { return environmentVariable(name); };
}

Result<std::filesystem::path> stateDirectory(const Environment& env) {
#ifdef _WIN32
  if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
    return pathFromText(*local) / "hnctl";
  }
  return Error{"cannot find the folder for the run record: LOCALAPPDATA is not set"};
#else
  if (auto state = env("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
    return pathFromText(*state) / "hnctl";
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return pathFromText(*home) / ".local" / "state" / "hnctl";
  }
  return Error{"cannot find the folder for the run record: neither XDG_STATE_HOME nor HOME is set"};
#endif
}

std::string recordFileName(std::string_view applianceUrl) {
  const ApplianceKey key = applianceKey(applianceUrl);
  // Eight digits, padded with zeros, and the terminating null: a hash of 0x2a prints as
  // "0000002a".
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(fnv1a(key.text)));
  return key.slug + "-" + hash + ".json";
}

Result<std::optional<LastRun>> readLastRun(const std::filesystem::path& directory,
                                           std::string_view applianceUrl) {
  const std::filesystem::path path = directory / recordFileName(applianceUrl);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::optional<LastRun>();
  const auto text = readSmallFile(path);
  if (!text) return Error{"cannot read the run record " + pathText(path)};
  std::optional<LastRun> run = parseRecord(*text);
  if (!run) return Error{"the run record " + pathText(path) + " is damaged"};
  // Only the returned copy changes; the file goes on saying "running" until another run overwrites
  // it.
  if (run->outcome == Outcome::kRunning && !isLocked(lockPathOf(path))) {
    run->outcome = Outcome::kInterrupted;  // its process is gone: nothing holds the lock
  }
  return run;
}

Result<HeldRecord, OpenError> HeldRecord::open(const std::filesystem::path& directory,
                                               std::string_view applianceUrl,
                                               std::map<std::string, std::string> options,
                                               std::string_view version, Clock clock) {
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  if (Status<> made = makePrivateDirectory(directory); !made) {
    return unavailable(directory, made.error().text);
  }
  const std::filesystem::path path = directory / recordFileName(applianceUrl);
  const ApplianceKey key = applianceKey(applianceUrl);
  LastRun run;
  run.appliance = key.text;
  run.version = std::string(version);
  // Dropped before the options enter run, so neither the file nor contents() shows them.
  std::erase_if(options, [](const auto& option) { return holdsSecret(option.first); });
  run.options = std::move(options);
  run.pid = currentProcessId();
  run.started = timeText(clock());

  // Taken before the first write, so that a refused run leaves the holder's record as it is.
  LockAttempt attempt = tryLock(lockPathOf(path), holderLine(run.pid, run.started));
  // The lock pointer is null in both kinds of failure, so held must be looked at first to tell
  // another run from an unusable folder.
  if (attempt.held) return held(lockPathOf(path), key.text);
  if (!attempt.lock) return unavailable(directory, attempt.error);
  HeldRecord record(path, std::move(attempt.lock), std::move(run), std::move(clock));
  if (Status<> written = record.write(); !written) {
    return unavailable(directory, written.error().text);
  }
  return record;
}

HeldRecord::HeldRecord(std::filesystem::path path, std::unique_ptr<Lock> lock, LastRun run,
                       Clock clock)
    : path_(std::move(path)),
      lock_(std::move(lock)),
      run_(std::move(run)),
      clock_(std::move(clock)) {}
// Defaulted here because record.h only declares Lock, and unique_ptr needs the full type to
// destroy one. A moved-from record has no lock left, so its destruction releases nothing.
HeldRecord::HeldRecord(HeldRecord&&) noexcept = default;
HeldRecord& HeldRecord::operator=(HeldRecord&&) noexcept = default;
HeldRecord::~HeldRecord() = default;

Status<> HeldRecord::stepStarted(std::string_view name) {
  run_.step = std::string(name);
  return write();
}

Status<> HeldRecord::stepCompleted(std::string_view name) {
  run_.steps.push_back({std::string(name), timeText(clock_())});
  // Completing some other step leaves the one under way in place.
  if (run_.step == name) run_.step.clear();
  return write();
}

Status<> HeldRecord::finish(Outcome outcome, std::string_view step, int signal) {
  run_.outcome = outcome;
  run_.step = std::string(step);
  run_.signal = signal;
  run_.ended = outcome != Outcome::kRunning;
  run_.finished = timeText(clock_());
  return write();
}

// A change stays in run_ even when the write fails, so the next write that succeeds carries it
// too.
Status<> HeldRecord::write() {
  return replaceFile(path_, recordText(run_));
}

}  // namespace hn::record
