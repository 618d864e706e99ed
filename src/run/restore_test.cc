// What another program appends to the log while the pass rewrites it must
// survive an early end, when the log is put back from the work file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "run/halt.h"
#include "run/finish.h"
#include "run/setup.h"
#include "testutil.h"

using namespace run;

namespace {

void Append(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

struct Interleaving {
  const char* name;
  bool before_first;  // a line appended before the pass wrote anything
  int flushes;        // pass writes between the appends
};

TEST(RestoreLog, KeepsLinesAppendedDuringThePass) {
  const Interleaving cases[] = {{"after writes", false, 2}, {"before writes", true, 1},
                                {"between every write", false, 3}};
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string log = dir.File("mail.log");
    const std::string before = "+ 01 Jan 10:00 BINK one\n\t+ 02 Jan 10:00 BINK two\n";
    testutil::WriteFile(log, before);
    std::string console;
    RunState s;
    s.Args = {"logsieve", "-f" + log};
    s.Con = platform::Console(&console);
    setenv("TEMP", dir.Path().c_str(), 1);
    ::Setup(s);
    // The test opens the log by name from the run's own process: under the
    // run's lease those opens would wait for the kernel to break it.
    s.Lease.Release();
    ASSERT_EQ(s.At, run::Stage::Emptied);

    std::string expected = "+ 01 Jan 10:00 BINK one\n@+ 02 Jan 10:00 BINK two\n";
    int n = 0;
    if (c.before_first) {
      Append(log, "F0 first\n");
      expected += "F0 first\n";
    }
    for (int i = 0; i < c.flushes; ++i) {
      ASSERT_TRUE(s.OutFile.WriteLine("+ 01 Jan written " + std::to_string(i), "\n").Ok());
      ASSERT_TRUE(s.OutFile.Flush().Ok());
      std::string line = "F" + std::to_string(++n) + " appended\n";
      Append(log, line);
      expected += line;
    }
    // Buffered but never written: must not reach the log.
    ASSERT_TRUE(s.OutFile.WriteLine("+ 01 Jan unwritten", "\n").Ok());

    EXPECT_THROW(Halt(s, 255), Halted);
    EXPECT_EQ(ExitHandler(s), 255);
    EXPECT_EQ(testutil::ReadFile(log), expected);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mail.log"});
    unsetenv("TEMP");
  }
}

}  // namespace
