// The scene of the rewrite-fault tests: a log far bigger than one write
// of the pass, run with the fault injector acting on a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "platform/text.h"
#include "rewrite/workfile.h"
#include "testutil.h"

namespace rewritefault {

using testutil::Has;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;


const std::regex kWithout("\nlogsieve finished without errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");
const std::regex kWith("\nlogsieve finished with errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");

// A log far bigger than one write of the pass, with control characters, old
// entries for -d14 to drop and empty lines for -0.
inline std::string BigLog(int lines) {
  std::string old = testutil::DateText(40), recent = testutil::DateText(3);
  std::string d;
  for (int i = 0; i < lines; ++i) {
    const std::string& date = i < lines / 4 ? old : recent;
    d += "+ " + date + " 10:00:00 BINK entry " + std::to_string(i) + "\twith a tab\r\n";
    if (i % 10 == 0) d += "\r\n";
  }
  return d + "\x1a";
}

struct Scene {
  TempDir Dir, Temp;
  std::string Log = Dir.File("mailer.log");
  std::string Before;

  explicit Scene(int lines = Lines()) : Before(BigLog(lines)) { WriteFile(Log, Before); }
  // Enough lines for ten writes of the pass and ten blocks of the copy.
  static int Lines() {
    size_t bytes = 10 * std::max(platform::TextWriter::kBufferSize, rewrite::kCopyBlock);
    return std::max(4000, static_cast<int>(bytes / 40));
  }
  // A run with the fault injector acting on the Nth `call` on `path`.
  RunResult Go(const std::string& call, const std::string& nth, const std::string& path,
               const std::string& action, std::vector<std::string> extra = {},
               std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + Log, "-d14", "-0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    env.insert(env.end(), {"TEMP=" + Temp.Path(), testutil::InjectorPreload(),
                           "LOGSIEVE_FI_CALL=" + call, "LOGSIEVE_FI_NTH=" + nth,
                           "LOGSIEVE_FI_PATH=" + path, "LOGSIEVE_FI_ACTION=" + action});
    return testutil::Run(argv, env, Dir.Path());
  }
  // What an undisturbed run leaves.
  std::string Cleaned() {
    TempDir ref;
    WriteFile(ref.File("ref.log"), Before);
    RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + ref.File("ref.log"), "-d14", "-0"},
                                {"TEMP=" + ref.Path()});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    return ReadFile(ref.File("ref.log"));
  }
};

}  // namespace rewritefault
