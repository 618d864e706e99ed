// Writers that keep the log open in append mode put their lines wherever
// the log ends at that moment: among the pass's writes. The run moves them
// after its own lines before it ends, each once, whole, in the order they
// were written. The run is stopped by the fault injector after its Nth
// write of the log, the writers append while it stands, and it goes on.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostileutil.h"
#include "injectorlib.h"

namespace {

using hostile::Background;
using hostile::StopAt;
using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// A log whose cleaned lines take several of the pass's 128 KiB writes, and
// the directories of one run.
struct Site {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Temp = Dir.File("temp");
  std::string Log = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  std::string Before, Clean;
  Site() {
    mkdir(Mail.c_str(), 0755);
    mkdir(Temp.c_str(), 0755);
    Before = safety::Lines(2000, 40, "\r\n", "aged") + safety::Lines(12000, 1, "\r\n", "kept");
    WriteFile(Log, Before);
    Clean = safety::Cleaned(Before, {"-d14"});
  }
  std::vector<std::string> Env(std::vector<std::string> more) const {
    more.push_back("TEMP=" + Temp);
    return more;
  }
};

std::string WriterLine(int writer, int n) {
  return "+ " + testutil::DateText(0) + " 23:00:0" + std::to_string(n) + " MAIL writer " +
         std::to_string(writer) + " line " + std::to_string(n) + "\r\n";
}

// The injector's own writer appends a line after the pass's first write of
// the log; the run's later writes land after it, and the move puts it last.
TEST(WritersMoved, ALineAfterThePassFirstWriteEndsAfterAllKeptLines) {
  Site site;
  ASSERT_GT(site.Clean.size(), 3u * (128u << 10)) << "the pass must write the log several times";
  const std::string line = WriterLine(0, 0);
  std::vector<std::string> env = StopAt("write", 1, "/mailer.log");
  env.push_back("LOGSIEVE_FI_APPEND=" + line);
  Background run;
  run.Start({safety::Bin(), "-f" + site.Log, "-d14"}, site.Env(env), site.Dir.File("out"));
  ASSERT_TRUE(run.Stopped()) << ReadFile(site.Dir.File("out"));
  std::string out;
  EXPECT_EQ(run.Finish(out), 0) << out;
  EXPECT_TRUE(ReadFile(site.Log) == site.Clean + line) << "the writer's line is not after the kept lines";
  EXPECT_TRUE(Has(out, "Kept 12000 of 14000 lines (")) << out;
  EXPECT_FALSE(Has(out, "stay among")) << out;
  EXPECT_FALSE(Exists(site.Journal));
  EXPECT_TRUE(safety::ListDir(site.Temp).empty());
}

// Several writers, each holding the log open in append mode, take turns
// while the run stands after its Nth write: all their lines come after the
// kept ones, in the order they were written, each writer's in its own order.
TEST(WritersMoved, SeveralWritersLinesFollowInTheirOrder) {
  struct Case {
    int writers;
    int stop_at;  // the pass's write of the log after which they write
  };
  for (Case c : {Case{2, 1}, Case{3, 1}, Case{3, 2}}) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers after write " + std::to_string(c.stop_at));
    Site site;
    // Open before the run and all through it, as a mailer keeps its log.
    std::vector<int> fds;
    for (int w = 0; w < c.writers; ++w) {
      fds.push_back(open(site.Log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_GE(fds.back(), 0);
    }
    Background run;
    run.Start({safety::Bin(), "-f" + site.Log, "-d14"},
              site.Env(StopAt("write", c.stop_at, "/mailer.log")), site.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(site.Dir.File("out"));
    // Turns taken unevenly: writer 0 twice, then each of the others.
    std::string written;
    for (int n = 0; n < 3; ++n)
      for (int w = 0; w < c.writers; ++w)
        for (int k = 0; k < (w == 0 ? 2 : 1); ++k) {
          std::string line = WriterLine(w, n * 2 + k);
          ASSERT_EQ(write(fds[static_cast<size_t>(w)], line.data(), line.size()),
                    static_cast<ssize_t>(line.size()));
          written += line;
        }
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    for (int fd : fds) close(fd);
    std::string log = ReadFile(site.Log);
    EXPECT_TRUE(log == site.Clean + written)
        << "kept lines first, then the writers' in their order; the log ends:\n"
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_FALSE(Exists(site.Journal));
    EXPECT_TRUE(safety::ListDir(site.Temp).empty());
  }
}

// A writer that appends only after the pass's last write needs no move: its
// line stays where it landed, and the log is not written again (the pass's
// writes, and no pwrite, are all the log gets).
TEST(WritersMoved, LinesAfterThePassStayWithoutARewrite) {
  Site site;
  std::string counts = site.Dir.File("counts");
  // How many writes the pass makes, counted on an undisturbed run.
  long writes = 0;
  {
    Site plain;
    testutil::RunResult r =
        testutil::Run({safety::Bin(), "-f" + plain.Log, "-d14"},
                      plain.Env({testutil::InjectorPreload(), "LOGSIEVE_FI_PATH=/mailer.log",
                                 "LOGSIEVE_FI_COUNT=" + counts}));
    ASSERT_EQ(r.Exit, 0) << r.Out;
    std::string text = ReadFile(counts);
    size_t at = text.find("\nwrite ");
    ASSERT_NE(at, std::string::npos) << text;
    writes = std::stol(text.substr(at + 7));
    ASSERT_GT(writes, 3) << text;
    unlink(counts.c_str());
  }
  const std::string line = WriterLine(0, 0);
  std::vector<std::string> env = StopAt("write", static_cast<int>(writes), "/mailer.log");
  env.push_back("LOGSIEVE_FI_APPEND=" + line);
  env.push_back("LOGSIEVE_FI_COUNT=" + counts);
  Background run;
  run.Start({safety::Bin(), "-f" + site.Log, "-d14"}, site.Env(env), site.Dir.File("out"));
  ASSERT_TRUE(run.Stopped()) << ReadFile(site.Dir.File("out"));
  std::string out;
  EXPECT_EQ(run.Finish(out), 0) << out;
  EXPECT_TRUE(ReadFile(site.Log) == site.Clean + line);
  EXPECT_TRUE(Has(ReadFile(counts), "\nwrite " + std::to_string(writes) + "\n")) << ReadFile(counts);
  EXPECT_TRUE(Has(ReadFile(counts), "\npwrite 0\n")) << ReadFile(counts);
}

}  // namespace
