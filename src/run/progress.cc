#include "run/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/system.h"

namespace run {
namespace {

constexpr double kFirstShow = 1.0;   // seconds into the run: a short run shows nothing
constexpr double kEvery = 0.5;       // seconds between updates
constexpr double kSoonest = 0.05;    // a phase that starts late shows soon
constexpr double kBytesPerMB = 1e6;
constexpr uint64_t kPercent = 100;

// The stop check is a plain function, asked between lines and blocks:
// what it shows is found here, set only while a ProgressLine lives.
struct Shown {
  RunState* Run = nullptr;
  Phase Of = Phase::Copy;
  uint64_t Total = 0;
  double Since = 0;
};
Shown g_shown;

// The copy reads the log on its descriptor; the pass reads the work file.
uint64_t Done(RunState& s, Phase phase) {
  if (phase == Phase::Pass) return s.InFile.BytesRead();
  uint64_t at = 0;
  return s.Log.Offset(at).Ok() ? at : 0;
}

void Show() {
  RunState& s = *g_shown.Run;
  uint64_t done = std::min(Done(s, g_shown.Of), g_shown.Total);
  double secs = platform::Seconds() - g_shown.Since;
  uint64_t pct = g_shown.Total > 0 ? done * kPercent / g_shown.Total : kPercent;
  double rate = secs > 0 ? static_cast<double>(done) / kBytesPerMB / secs : 0;
  char line[64];
  std::snprintf(line, sizeof line, "%s: %3u%%, %.1f MB/s",
                g_shown.Of == Phase::Copy ? "copy" : "pass", static_cast<unsigned>(pct), rate);
  s.Con.Progress(line);
}

}  // namespace

ProgressLine::ProgressLine(RunState& s, Phase phase, uint64_t total) : s_(s) {
  if (!s.Con.TakesProgress()) return;
  on_ = true;
  g_shown = {&s, phase, total, platform::Seconds()};
  platform::StartTicks(std::max(kFirstShow - (g_shown.Since - s.StartTime), kSoonest), kEvery);
}

ProgressLine::~ProgressLine() {
  if (!on_) return;
  platform::StopTicks();
  g_shown.Run = nullptr;
  s_.Con.EndProgress();
}

bool StopOrShow() {
  if (platform::BreakRequested()) return true;
  if (platform::TickDue() && g_shown.Run != nullptr) Show();
  return false;
}

}  // namespace run
