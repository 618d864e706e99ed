// The work file under faults: a name refused, no unnamed files, one that
// cannot be deleted, and the copy's blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "injectorlib.h"
#include "testutil.h"
#include "rewrite/workfile.h"
#include "rewritefaultutil.h"

using namespace rewrite;

using namespace rewritefault;

TEST(RewriteFault, FailureBeforeTheEmptyingLeavesTheLogAlone) {
  struct Case {
    const char* call;
    bool on_work;  // the call on the work file's directory, else on the log
    const char* action;
    std::string headline;
    bool work_named;  // "File name: " shows the work file, else the log
  } cases[] = {
      {"copy_file_range", true, "ENOSPC", "Error 101 - DISC WRITE ERROR.", true},
      {"fsync", true, "EIO", "Error 160 - DEVICE WRITE FAULT.", true},
      {"read", false, "EIO", "Error 161 - DEVICE READ FAULT.", false},
      {"ftruncate", false, "EIO", "Error 160 - DEVICE WRITE FAULT.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Scene sc(500);
    RunResult r = sc.Go(c.call, "1", c.on_work ? sc.Temp.Path() : "/mailer.log", c.action);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Before);
    EXPECT_TRUE(sc.Temp.List().empty());
    EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
    std::string named = c.work_named ? sc.Temp.Path() + "/" : sc.Log + "\n";
    EXPECT_TRUE(Has(r.Out, c.headline + "\nFile name: " + named)) << r.Out;
  }
}

TEST(RewriteFault, UniqueNameRefused) {
  // The work file is made without a name (O_TMPFILE) on this file system:
  // its open is refused as mkstemp would be.
  Scene sc(20);
  RunResult r = sc.Go("open", "1", sc.Temp.Path(), "EACCES");
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: DOS unique name: " +
                             sc.Temp.Path() + "/\n"))
      << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), sc.Before);
  EXPECT_TRUE(sc.Temp.List().empty());
}

// Where the file system has no O_TMPFILE, the work file is made with its
// name at once, and the run goes on as before.
TEST(RewriteFault, NoUnnamedFilesFallsBackToANamedOne) {
  Scene sc;
  std::string cleaned = sc.Cleaned();
  std::string counts = sc.Dir.File("counts");
  RunResult r = sc.Go("open", "1", sc.Temp.Path(), "EOPNOTSUPP", {},
                      {"LOGSIEVE_FI_COUNT=" + counts});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), cleaned);
  EXPECT_TRUE(sc.Temp.List().empty());
  EXPECT_TRUE(Has(ReadFile(counts), "\nmkstemp 1\nfcntl ")) << ReadFile(counts);
  EXPECT_TRUE(Has(ReadFile(counts), "\nlinkat 0\n")) << ReadFile(counts);
}

// The log is clean and on disk; only the work file could not go. It stays,
// and the report names it.
TEST(RewriteFault, WorkFileThatCannotBeDeletedIsNamed) {
  Scene sc;
  std::string cleaned = sc.Cleaned();
  RunResult r = sc.Go("unlink", "1", sc.Temp.Path(), "EACCES");
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), cleaned);
  std::vector<std::string> left = sc.Temp.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Temp.File(left[0]) +
                             "\n"))
      << r.Out;
}

// The log is copied in blocks of kCopyBlock bytes up to the size it had: a
// read per block, none past it; then, for a log that is not empty, one
// byte is read to see that its last line is finished, at each of the two
// catch-ups (before the journal says "emptied" and after).
TEST(RewriteFault, CopyReadsTheLogInBlocks) {
  const std::string line(62, 'x');  // 64 bytes with its line end
  const int b = static_cast<int>(kCopyBlock / 64);  // lines per block
  struct Case { int lines; long reads; } cases[] = {
      {0, 0}, {1, 3}, {b - 1, 3}, {b, 3}, {b + 1, 4}, {2 * b, 4}, {2 * b + 1, 5},
  };
  for (const Case& c : cases) {
    Scene sc(0);
    std::string log;
    for (int i = 0; i < c.lines; ++i) log += line + "\r\n";
    WriteFile(sc.Log, log);
    std::string counts = sc.Dir.File("counts");
    RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + sc.Log},
                                {"TEMP=" + sc.Temp.Path(), testutil::InjectorPreload(),
                                 "LOGSIEVE_FI_PATH=mailer.log", "LOGSIEVE_FI_COUNT=" + counts});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    std::string text = ReadFile(counts);
    EXPECT_TRUE(Has(text, "read " + std::to_string(c.reads) + "\n"))
        << c.lines << " lines:\n" << text;
  }
}

