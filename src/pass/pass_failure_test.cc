/*
 * Brings about the three early ends of a pass that a log and its writer can cause: a refused
 * write, a stop request and a failed read. The tests use real files and descriptors where the
 * failure has to come from the system, then compare the end, the failure's errno and the line
 * counts with how far the pass got.
 */
#include "pass/pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "pass/pass_testutil.h"
#include "rules/dater.h"
#include "rules/shape.h"
#include "testutil.h"

using passtest::FiltersOf;
using passtest::kToday;
using testutil::FileSizeLimit;

namespace {

std::string DatedLines(size_t bytes) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i)
    log += "+ 14 Mar 10:00:00 BINK line " + std::to_string(i) + "\n";
  return log;
}

TEST(FilterPass, FailedWriteEndsThePass) {
  testutil::TempDir dir;
  // Eight buffers of text, so that the writer must go to the file while most lines are still
  // unread; a short log could hide the failure until the close.
  const std::string log = DatedLines(8 * platform::TextWriter::kBufferSize);
  std::string console;
  platform::Console con(&console);
  platform::TextReader in;
  platform::TextWriter out;
  in.OpenMemory(log);
  ASSERT_TRUE(out.Open(dir.File("mailer.log")).Ok());
  pass::PassResult r;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday), in, out, con,
                   nullptr);
  }
  EXPECT_EQ(r.End, pass::PassEnd::WriteFailed);
  EXPECT_EQ(r.Failure.Code, 101);
  EXPECT_EQ(r.Failure.Sys, EFBIG);
  const auto lines = static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_LT(r.LinesRead, lines);  // stopped at the failure, not at the end
  EXPECT_EQ(console, "");
  out.Discard();
}

// Asked before each line and each part of a long one.
TEST(FilterPass, StopCheckEndsThePass) {
  const std::string log = DatedLines(1000);
  for (bool long_line : {false, true}) {
    SCOPED_TRACE(long_line ? "a long line" : "short lines");
    testutil::TempDir dir;
    const std::string input =
        long_line ? "+ 14 Mar " + std::string(2 * platform::TextReader::kBufferSize, 'x') + "\n"
                  : log;
    testutil::WriteFile(dir.File("work"), input);
    std::string console, written;
    platform::Console con(&console);
    platform::TextReader in;
    platform::TextWriter out;
    ASSERT_TRUE(in.Open(dir.File("work")).Ok());
    out.OpenMemory(&written);
    // The stop check is a plain function pointer, so its lambda cannot capture; the counter is
    // static and has to be reset for each round.
    static int asked;
    asked = 0;
    // The first line's first part is read; the stop comes at the next ask.
    pass::PassResult r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday),
                                    in, out, con, [] { return ++asked > 1; });
    EXPECT_EQ(r.End, pass::PassEnd::Stopped);
    EXPECT_EQ(r.LinesRead, 1u);
    // The short line is read and written before the second ask. The long line's first part is
    // written too, but the second ask comes before its next part, and a line counts as kept only
    // once its line end is written.
    EXPECT_EQ(r.LinesKept, long_line ? 0u : 1u);
    out.Discard();
  }
}

TEST(FilterPass, FailedReadEndsThePass) {
  testutil::TempDir dir;
  char* real = realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = real;
  free(real);
  const std::string work = base + "/work";
  std::string written, console;
  platform::Console con(&console);
  platform::TextReader in;
  platform::TextWriter out;
  testutil::WriteFile(work, DatedLines(1000));
  ASSERT_TRUE(in.Open(work).Ok());
  out.OpenMemory(&written);
  // Put a descriptor open only for writing in the reader's place.
  int fd = testutil::DescriptorOf(work);
  ASSERT_GE(fd, 0);
  int wfd = open((base + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(wfd, 0);
  // The reader goes on using the same descriptor number, which now refers to a file that cannot be
  // read, so its first read gets EBADF.
  ASSERT_EQ(dup2(wfd, fd), fd);
  close(wfd);
  pass::PassResult r = pass::Pass(FiltersOf({}), rules::LineDater(rules::Shape{}, kToday),
                                  in, out, con, nullptr);
  EXPECT_EQ(r.End, pass::PassEnd::ReadFailed);
  EXPECT_EQ(r.Failure.Code, 6);
  EXPECT_EQ(r.Failure.Sys, EBADF);
  EXPECT_EQ(r.LinesRead, 0u);
  out.Discard();
  EXPECT_EQ(written, "");
}

}  // namespace
