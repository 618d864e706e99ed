// In-memory benchmarks of the filtering pass and the sanitising copy's
// replacement, on a generated log; both report bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/alignedbuffer.h"
#include "platform/crc32c.h"
#include "platform/linescan.h"

#include "pass/pass.h"
#include "loggen.h"
#include "rules/filters.h"
#include "rules/shape.h"
#include "rewrite/workfile.h"

using namespace rewrite;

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
  std::string out;
  out.reserve(log.size());
  size_t kept = 0;
  const rules::Filters filters = options ? rules::Filters::Make(14, 3, true) : rules::Filters{};
  std::string console;
  platform::Console con(&console);
  for (auto _ : state) {
    out.clear();
    console.clear();
    platform::TextReader in;
    platform::TextWriter writer;
    in.OpenMemory(log);
    writer.OpenMemory(&out);
    pass::Pass(filters, rules::LineDater(LogShapeOf(), TodayDate()), in, writer, con, nullptr);
    writer.Flush();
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

// The work file's checksum over one copy block, as the copy carries it on.
void BM_Crc32c(benchmark::State& state) {
  const std::string& log = Log();
  std::string block(log.substr(0, kCopyBlock));
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = platform::Crc32c(crc, block.data(), block.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_Crc32c);

// The sanitising copy over the whole log in memory: each block is copied
// into the buffer, as a read would, then replaced. Arg 1: the log's text
// with every 16th byte a TAB, so that replacements are frequent. Arg 2: the
// log's text, and the shape learned from each block as the copy does.
// Arg 3: the same with the lines followed for the pass's start, as under
// `-d14 -l3 -0`.
void BM_SanitisingCopy(benchmark::State& state) {
  std::string src = Log();
  if (state.range(0) == 1)
    for (size_t i = 0; i < src.size(); i += 16) src[i] = '\t';
  bool learn = state.range(0) >= 2;
  rules::LogShape shape;
  std::string block(kCopyBlock, '\0');
  for (auto _ : state) {
    if (state.range(0) == 3) {
      shape = rules::LogShape();
      shape.FindPrefix(rules::Filters::Make(14, 3, true), TodayDate());
    }
    for (size_t at = 0, n; at < src.size(); at += n) {
      n = std::min(kCopyBlock, src.size() - at);
      std::memcpy(block.data(), src.data() + at, n);
      ReplaceControls(block.data(), n);
      // The copy writes up to the block's last line end, the rest with the
      // next block.
      const void* lf = n == kCopyBlock ? memrchr(block.data(), '\n', n) : nullptr;
      if (lf) n = static_cast<size_t>(static_cast<const char*>(lf) - block.data()) + 1;
      if (learn) shape.Feed(block.data(), n);
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(shape.Learned());
  if (state.range(0) == 3)
    state.counters["prefix_bytes"] = static_cast<double>(shape.Prefix().Offset);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_SanitisingCopy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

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

// Every line end of the log found one after another, as the reader and the
// copy split it, by LineEnds keeping each 64 bytes' mask. Arg 0: SSE2,
// 1: AVX2, 2: the path chosen at run time.
void BM_LineScan(benchmark::State& state) {
  const std::string& log = Log();
  const auto path = state.range(0) == 0   ? platform::ScanPath::Sse2
                    : state.range(0) == 1 ? platform::ScanPath::Avx2
                                          : platform::ScanPath::Chosen;
  if (state.range(0) == 1 && !platform::HasAvx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const char* end = log.data() + log.size();
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    platform::LineEnds ends(end, path);
    for (const char* p = log.data(); p < end; ++p) {
      p = ends.Next(p);
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_LineScan)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// read(2) of a cached 256 MiB file in blocks into a page-aligned buffer
// (first Arg 0) or one 16 bytes past a page boundary, as new char[] places
// it here (first Arg 16); second Arg: the block size. The file lives in
// TMPDIR, else /var/tmp, and is unlinked at once.
int CachedFile() {
  static const int fd = [] {
    std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/var/tmp";
    std::string name = dir + "/pass_bench.XXXXXX";
    int f = mkstemp(name.data());
    if (f < 0) return -1;
    unlink(name.c_str());
    const std::string& log = Log();
    for (size_t done = 0; done < (size_t{256} << 20);) {
      size_t n = std::min(log.size(), (size_t{256} << 20) - done);
      ssize_t w = write(f, log.data(), n);
      if (w <= 0) return -1;
      done += static_cast<size_t>(w);
    }
    return f;
  }();
  return fd;
}

void BM_ReadIntoBuffer(benchmark::State& state) {
  int fd = CachedFile();
  size_t offset = static_cast<size_t>(state.range(0));
  size_t block = static_cast<size_t>(state.range(1));
  platform::AlignedBuffer buf(block + platform::AlignedBuffer::kAlignment);
  if (fd < 0 || buf.Empty()) {
    state.SkipWithError("no temporary file or buffer");
    return;
  }
  char* at = buf.Data() + offset;
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (;;) {
      ssize_t n = pread(fd, at, block, static_cast<off_t>(total));
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(at[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ReadIntoBuffer)
    ->Args({0, 128 << 10})
    ->Args({16, 128 << 10})
    ->Args({0, 1 << 20})
    ->Args({16, 1 << 20})
    ->Unit(benchmark::kMillisecond);

// The other way: write(2) from such a buffer over the same cached file, so
// that no page is allocated. Args as above.
void BM_WriteFromBuffer(benchmark::State& state) {
  int fd = CachedFile();
  size_t offset = static_cast<size_t>(state.range(0));
  size_t block = static_cast<size_t>(state.range(1));
  platform::AlignedBuffer buf(block + platform::AlignedBuffer::kAlignment);
  if (fd < 0 || buf.Empty()) {
    state.SkipWithError("no temporary file or buffer");
    return;
  }
  char* at = buf.Data() + offset;
  std::memset(at, 'x', block);
  const size_t size = size_t{256} << 20;
  for (auto _ : state) {
    for (size_t done = 0; done < size; done += block)
      if (pwrite(fd, at, block, static_cast<off_t>(done)) != static_cast<ssize_t>(block)) {
        state.SkipWithError("write failed");
        return;
      }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteFromBuffer)
    ->Args({0, 128 << 10})
    ->Args({16, 128 << 10})
    ->Args({0, 1 << 20})
    ->Args({16, 1 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
