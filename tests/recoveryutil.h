// The scene of the recovery tests: a log in mail/, its work place in
// spool/, and a run killed by the fault injector at a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "injectorlib.h"
#include "testutil.h"

namespace recovery {

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;


inline std::string D(int days_ago) { return testutil::DateText(days_ago); }

// Old, low-level, recent and undated lines: -d14 -l3 -0 removes some of
// each kind. About 1.4 MB, so that the pass writes the log many times.
inline std::string MakeLog(int lines = 30000) {
  std::string log;
  const char sev[] = "!+*-#:";
  const int old = lines / 4;
  for (int i = 0; i < lines; ++i) {
    // In time order, as a mailer writes: 10 days ago down to 2.
    int age = i < old ? 30 : 10 - (i - old) * 9 / (lines - old);
    log += std::string(1, sev[i % 6]) + " " + D(age) + " 12:00:00 BINK  line " +
           std::to_string(i) + (i % 11 == 0 ? "   " : "") + "\r\n";
    if (i % 17 == 0) log += "\r\n";
    if (i % 23 == 0) log += "   detail of " + std::to_string(i) + "\r\n";
  }
  return log;
}

struct Scene {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string Log = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  std::vector<std::string> Opts = {"-d14", "-l3", "-0"};
  std::string Clean;  // what one undisturbed run leaves

  explicit Scene(const std::string& content = MakeLog()) {
    mkdir(Mail.c_str(), 0755);
    mkdir(Spool.c_str(), 0755);
    // The reference: one undisturbed run on a copy.
    std::string ref = Dir.File("ref.log");
    WriteFile(ref, content);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + ref};
    argv.insert(argv.end(), Opts.begin(), Opts.end());
    RunResult r = testutil::Run(argv, {"TEMP=" + Spool});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    Clean = ReadFile(ref);
    unlink(ref.c_str());
    WriteFile(Log, content);
  }
  RunResult Go(const std::vector<std::string>& env = {}, const std::string& work = {}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + Log};
    argv.insert(argv.end(), Opts.begin(), Opts.end());
    if (!work.empty()) argv.push_back("-t" + work);
    std::vector<std::string> e = {"TEMP=" + Spool, "TMPDIR="};
    e.insert(e.end(), env.begin(), env.end());
    return testutil::Run(argv, e, Dir.Path());
  }
  // Killed before the nth call of `call` on the log.
  RunResult Kill(const std::string& call, int nth, const std::string& work = {}) {
    return Go({testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=" + call,
               "LOGSIEVE_FI_NTH=" + std::to_string(nth), "LOGSIEVE_FI_PATH=/mailer.log",
               "LOGSIEVE_FI_ACTION=sigkill"},
              work);
  }
  std::vector<std::string> Files(const std::string& dir) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string WorkFile() const {
    std::vector<std::string> f = Files(Spool);
    return f.size() == 1 ? Spool + "/" + f[0] : std::string();
  }
  void Append(const std::string& text) {
    int fd = open(Log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
};

// Only the log beside the log, nothing in the work place.
inline void ExpectNothingLeft(const Scene& sc) {
  EXPECT_EQ(sc.Files(sc.Mail), std::vector<std::string>{"mailer.log"});
  EXPECT_EQ(sc.Files(sc.Spool), std::vector<std::string>{});
}

// Killed after the emptying, in the pass, before the log's sync: the next
// run finishes the job and then cleans; the lines the mailer wrote in

}  // namespace recovery
