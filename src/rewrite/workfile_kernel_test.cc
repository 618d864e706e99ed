// The work file made by the kernel: a clone, or its own copy.
#include "rewrite/workfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/crc32c.h"
#include "rules/shape.h"
#include "testutil.h"

using namespace rewrite;

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// KernelCopyLog of the whole file `src` into a new work file `dst`, in
// append mode as the run makes it.
platform::Outcome MakeByKernel(const std::string& src, const std::string& dst,
                               rules::LogShape& shape, CopyCount& count, MadeBy& made) {
  CopyBuffer block = NewCopyBuffer();
  platform::File in, out;
  platform::Outcome o = in.Open(src, O_RDONLY);
  if (o.Ok()) o = out.Open(dst, O_RDWR | O_APPEND | O_CREAT | O_TRUNC);
  if (!o.Ok()) return o;
  const CopyMeans with{block.Data(), nullptr, &shape};
  return KernelCopyLog(in, out, ReadFile(src).size(), with, count, made);
}

// Clone or kernel copy, whichever the test directory's file system gives,
// the work file is the log and the count and shape are the copy's, over
// the bytes as read: a control character counts as "@".
TEST(KernelCopyLog, MakesTheWorkFileTheLogWithTheCopysCount) {
  TempDir dir;
  const std::string src = dir.File("log"), dst = dir.File("work");
  const std::string log = "+ 01 Jan 00:00:00 BINK  one\a\n+ 02 Jan 00:00:00 BINK  two\n";
  std::string as_read = log;
  ReplaceControls(as_read.data(), as_read.size());
  WriteFile(src, log);
  rules::LogShape shape;
  CopyCount count;
  MadeBy made = MadeBy::Nothing;
  platform::Outcome o = MakeByKernel(src, dst, shape, count, made);
  ASSERT_TRUE(o.Ok()) << o.Code << " errno " << o.Sys;
  ASSERT_NE(made, MadeBy::Nothing) << "neither a clone nor the kernel's copy on this file system";
  EXPECT_EQ(ReadFile(dst), log);
  EXPECT_EQ(count.From, log.size());
  EXPECT_EQ(count.Stored, log.size());
  EXPECT_EQ(count.Crc, platform::Crc32c(0, as_read.data(), as_read.size()));
  EXPECT_TRUE(shape.Learned().AnyProper);
  EXPECT_EQ(shape.FirstLineEnd(), platform::Eol::Lf);
}

// A log with a hole is left to CopyLog, which leaves the hole out: the
// work file stays empty and nothing is counted or learned.
TEST(KernelCopyLog, LeavesALogWithAHoleToTheCopy) {
  TempDir dir;
  const std::string src = dir.File("log"), dst = dir.File("work");
  const std::string line = "+ 01 Jan 00:00:00 BINK  one\n";
  WriteFile(src, line);
  ASSERT_EQ(truncate(src.c_str(), 1 << 20), 0);
  rules::LogShape shape;
  CopyCount count;
  MadeBy made = MadeBy::Clone;
  platform::Outcome o = MakeByKernel(src, dst, shape, count, made);
  ASSERT_TRUE(o.Ok()) << o.Code << " errno " << o.Sys;
  EXPECT_EQ(made, MadeBy::Nothing);
  EXPECT_EQ(ReadFile(dst), "");
  EXPECT_EQ(count.From, 0u);
  EXPECT_EQ(count.Stored, 0u);
  EXPECT_FALSE(shape.Learned().AnyProper);
}

}  // namespace
