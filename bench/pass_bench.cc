// In-memory benchmarks of the filtering pass and the sanitising copy's
// replacement, on a generated log; both report bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "driver/pass.h"
#include "loggen.h"
#include "rules/rules.h"
#include "workfile/workfile.h"

namespace {

const std::string& Log() {
  static const std::string log = [] {
    std::string s;
    loggen::Generate(64000000, 7, [&](const char* p, size_t n) { s.append(p, n); });
    return s;
  }();
  return log;
}

rules::Ymd TodayDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int16_t TodayNumber() {
  rules::Ymd t = TodayDate();
  return rules::DayOfYear(t.Month, t.Day);
}

// The log's shape, as the copy learns it before the pass.
const rules::Shape& LogShapeOf() {
  static const rules::Shape shape = [] {
    rules::LogShape l;
    l.Feed(Log());
    return l.Learned();
  }();
  return shape;
}

// The pass as `-d14 -l3 -0` runs it (Arg 1), or with no option (Arg 0).
void BM_FilterPass(benchmark::State& state) {
  const std::string& log = Log();
  bool options = state.range(0) != 0;
  std::string out, console;
  out.reserve(log.size());
  size_t kept = 0;
  for (auto _ : state) {
    RunState s;
    s.Con = platform::Console(&console);
    s.AgeFilter = options;
    s.MaxDays = 14;
    s.LevelFilter = options;
    s.LevelSet = rules::BuildLevelSet(3);
    s.RemoveEmpty = options;
    s.Today = TodayNumber();
    out.clear();
    console.clear();
    s.InFile.OpenMemory(log);
    s.OutFile.OpenMemory(&out);
    PassState p;
    p.Dater = rules::LineDater(LogShapeOf(), TodayDate());
    FilterPass(s, p);
    s.OutFile.Flush();
    kept = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["kept_bytes"] = static_cast<double>(kept);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_FilterPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The replacement over one copy block at a time, as CopyFile does it.
void BM_ReplaceControls(benchmark::State& state) {
  const std::string& log = Log();
  std::string block(log.substr(0, kCopyBlock));
  for (auto _ : state) {
    ReplaceControls(block.data(), block.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ReplaceControls);

// The sanitising copy over the whole log in memory: each block is copied
// into the buffer, as a read would, then replaced. Arg 1: the log's text
// with every 16th byte a TAB, so that replacements are frequent. Arg 2: the
// log's text, and the shape learned from each block as the copy does.
void BM_SanitisingCopy(benchmark::State& state) {
  std::string src = Log();
  if (state.range(0) == 1)
    for (size_t i = 0; i < src.size(); i += 16) src[i] = '\t';
  bool learn = state.range(0) == 2;
  rules::LogShape shape;
  std::string block(kCopyBlock, '\0');
  for (auto _ : state) {
    for (size_t at = 0; at < src.size(); at += kCopyBlock) {
      size_t n = std::min(kCopyBlock, src.size() - at);
      std::memcpy(block.data(), src.data() + at, n);
      ReplaceControls(block.data(), n);
      if (learn) shape.Feed(block.data(), n);
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(shape.Learned());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_SanitisingCopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Learning the shape alone, one copy block at a time.
void BM_LearnShape(benchmark::State& state) {
  const std::string& log = Log();
  for (auto _ : state) {
    rules::LogShape shape;
    for (size_t at = 0; at < log.size(); at += kCopyBlock)
      shape.Feed(log.data() + at, std::min(kCopyBlock, log.size() - at));
    benchmark::DoNotOptimize(shape.Learned());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_LearnShape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
