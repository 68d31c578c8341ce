// The cost of the run record: a whole run's worth of writes (open, 18 steps, finish), each one a
// temporary file flushed to the disk and renamed, timed on the clock and on the CPU.
//
//   record_bench FOLDER [CYCLES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "record/record.h"

namespace {

double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One run: open, 18 steps, finish; `started` also records each step as it starts.
bool cycle(const std::filesystem::path& folder, bool started) {
  auto record = hn::record::HeldRecord::open(
      folder, "https://appliance.example",
      {{"hm-url", "https://appliance.example"}, {"hm-user-name", "admin"}, {"qvn-key-name", "k1"}},
      "1.1.0");
  if (!record) return false;
  for (int step = 0; step < 18; ++step) {
    const std::string name = "step-" + std::to_string(step);
    if (started && !record->stepStarted(name)) return false;
    if (!record->stepCompleted(name)) return false;
  }
  return record->finish(hn::record::Outcome::kComplete).ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path folder = argv[1];
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 20;
  for (const bool started : {false, true}) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpuMilliseconds();
    for (int i = 0; i < cycles; ++i) {
      if (!cycle(folder, started)) {
        std::fprintf(stderr, "record_bench: a write failed\n");
        return 1;
      }
    }
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%-34s %2d writes: %7.2f ms wall, %6.2f ms CPU per run (%d runs)\n",
                started ? "open + 18 x (started, completed)" : "open + 18 x completed + finish",
                started ? 38 : 20, wallMs / cycles, (cpuMilliseconds() - cpu) / cycles, cycles);
  }
  return 0;
}
