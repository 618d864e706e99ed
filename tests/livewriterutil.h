// Real writer processes at the log during a run: the live_writer program
// driven batch by batch, a run in the background that the fault injector
// stops at a chosen step, and the check of what the writers' lines became.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "injectorlib.h"
#include "safetyutil.h"
#include "testutil.h"

namespace live {

// One live_writer process: MODE as the program takes it, lines tagged `id`.
class Writer {
 public:
  Writer(const std::string& mode, const std::string& log, const std::string& id,
         const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      execl(LIVE_WRITER, LIVE_WRITER, mode.c_str(), log.c_str(), id.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { End(); }

  pid_t Pid() const { return pid_; }
  long Written() const { return written_; }

  // Asks for the next `n` lines; Done() waits until they are written.
  void Send(long n) {
    if (!to_) return;
    std::fprintf(to_, "%ld\n", n);
    std::fflush(to_);
    written_ += n;
  }
  bool Done() {
    char reply[16];
    return from_ && std::fgets(reply, sizeof reply, from_) && std::string(reply) == "ok\n";
  }
  // Ends the writer; its exit code.
  int End() {
    if (pid_ <= 0) return exit_;
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  long written_ = 0;
  int exit_ = -1;
};

// A run in the background with standard output and standard error in files
// of their own, stopped by the injector where `env` says.
class Run {
 public:
  Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
      const std::string& dir)
      : out_(dir + "/run.out"), err_(dir + "/run.err") {
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      for (const std::string& v : env) putenv(const_cast<char*>(v.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True once the run stopped itself at the injector's call.
  bool Stopped() {
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    Reap(status);
    return false;
  }
  void Continue() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // Continues the run if stopped and waits for its end: its exit code.
  int Finish() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      int status = 0;
      waitpid(pid_, &status, 0);
      Reap(status);
    }
    return exit_;
  }
  std::string Out() const { return testutil::ReadFile(out_); }
  std::string Err() const { return testutil::ReadFile(err_); }

 private:
  void Reap(int status) {
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  std::string out_, err_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// The injector's settings that stop a run after the Nth `call` on `path`.
inline std::vector<std::string> StopAt(const std::string& call, int nth,
                                       const std::string& path) {
  return {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=" + call,
          "LOGSIEVE_FI_NTH=" + std::to_string(nth), "LOGSIEVE_FI_ACTION=stop",
          "LOGSIEVE_FI_PATH=" + path};
}

// What a log holds after runs with writers at it: the writers' lines by tag,
// in the order they stand, and the rest.
struct Parsed {
  std::map<std::string, std::vector<long>> Seqs;  // tag -> seq numbers in order
  std::string Rest;                                // every other byte, in order
  size_t FirstWriterLine = std::string::npos;      // offset of the first one
  size_t LastRestLine = 0;                         // offset past the last other line
  std::vector<std::string> Torn;                   // lines naming a writer, not whole
};

// A writer line: "+ DD Mon HH:MM:SS LIVE <tag> <seq> end\r\n". `skip_nuls`:
// NUL bytes (a hole another writer made) are left out first.
inline Parsed Parse(std::string log, bool skip_nuls = false) {
  if (skip_nuls) std::erase(log, '\0');
  Parsed p;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    size_t mark = line.find(" LIVE ");
    if (mark != std::string::npos) {
      char tag[32] = {0};
      long seq = -1;
      int used = 0;
      int dd = 0, hh = 0, mm = 0, ss = 0;
      char mon[4] = {0};
      bool whole =
          std::sscanf(line.c_str(), "+ %2d %3s %2d:%2d:%2d LIVE %31s %7ld end\r\n%n", &dd, mon,
                      &hh, &mm, &ss, tag, &seq, &used) == 7 &&
          used == static_cast<int>(line.size());
      char again[160];
      std::snprintf(again, sizeof again, "+ %02d %s %02d:%02d:%02d LIVE %s %07ld end\r\n", dd,
                    mon, hh, mm, ss, tag, seq);
      if (whole && line == again) {
        p.Seqs[tag].push_back(seq);
        if (p.FirstWriterLine == std::string::npos) p.FirstWriterLine = start;
      } else {
        p.Torn.push_back(line);
      }
    } else if (!line.empty()) {
      p.Rest += line;
      p.LastRestLine = end;
    }
    start = end;
  }
  return p;
}

// The promise to every writer: each of its `written` lines is in the log
// exactly once, whole, in the order it wrote them, after all the lines the
// run keeps; the kept lines are `kept` byte for byte.
inline void ExpectWritersKept(const std::string& log, const std::string& kept,
                              const std::map<std::string, long>& written,
                              bool after_kept = true, bool skip_nuls = false) {
  Parsed p = Parse(log, skip_nuls);
  EXPECT_TRUE(p.Torn.empty()) << p.Torn.size() << " torn lines, the first: " << p.Torn[0];
  EXPECT_TRUE(p.Rest == kept) << "the kept lines changed: " << p.Rest.size() << " bytes, "
                              << kept.size() << " expected";
  for (const auto& [tag, n] : written) {
    const std::vector<long>& seqs = p.Seqs[tag];
    long lost = 0, twice = 0, behind = 0;
    std::vector<int> seen(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < seqs.size(); ++i) {
      if (seqs[i] >= 0 && seqs[i] < n) ++seen[static_cast<size_t>(seqs[i])];
      if (i > 0 && seqs[i] < seqs[i - 1]) ++behind;
    }
    for (int s : seen) {
      if (s == 0) ++lost;
      if (s > 1) twice += s - 1;
    }
    EXPECT_EQ(lost, 0) << "writer " << tag << ": lines lost of " << n;
    EXPECT_EQ(twice, 0) << "writer " << tag << ": lines there more than once";
    EXPECT_EQ(behind, 0) << "writer " << tag << ": lines out of order";
    EXPECT_EQ(static_cast<long>(seqs.size()), n) << "writer " << tag;
  }
  if (after_kept && p.FirstWriterLine != std::string::npos) {
    EXPECT_GE(p.FirstWriterLine, p.LastRestLine)
        << "a writer's line stands among the kept lines, at byte " << p.FirstWriterLine
        << " of " << p.LastRestLine;
  }
}

// About 3 MB: a megabyte of old entries the age cut (-d14) drops, then two
// of recent ones with empty lines, so the copy reads several blocks and the
// pass writes many.
inline std::string BusyLog() {
  std::string log = safety::Lines(30000, 40, "\r\n", "old");
  for (int i = 0; i < 8; ++i)
    log += safety::Lines(8000, 5, "\r\n", "kept" + std::to_string(i)) + "\r\n";
  return log;
}

// Lines a writer writes in one go while the run is stopped.
constexpr long kBatch = 40;

// Where a run is stopped for a writer's batch: after the Nth `Call` on the log.
struct Moment {
  const char* Name;
  const char* Call;
  int Nth;
};

// A writer's mode (as live_writer takes it) at a moment.
struct Case {
  const char* Mode;
  Moment At;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.Mode << " " << c.At.Name; }

// Each mode that appends (per line, held) at each of `moments`.
template <size_t N>
std::vector<Case> CasesAt(const Moment (&moments)[N]) {
  std::vector<Case> all;
  for (const char* mode : {"per-line", "held"})
    for (const Moment& m : moments) all.push_back({mode, m});
  return all;
}

inline std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string mode = std::string(info.param.Mode) == "per-line" ? "PerLine" : "Held";
  return mode + info.param.At.Name;
}

}  // namespace live
