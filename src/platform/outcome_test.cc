/*
 * Runs the errno mapping through a table of expected codes, then checks that errnos without a
 * mapping get the title of an unknown error. The first test calls DosCode and Fail with the same
 * arguments, so the two cannot drift apart.
 */
#include "platform/outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "report/report.h"
#include "testutil.h"

using namespace report;

using namespace platform;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

TEST(DosCode, Table) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  // "nodir" is never made, so its missing parent gives 3, while missing.log lies in the existing
  // temporary directory and gives 2. An empty path skips the look at the parent and gives 2. EIO
  // appears twice because its code depends on the operation.
  struct Case { int err; Op op; std::string path; int16_t code; } cases[] = {
      {0, Op::Other, "", 0},
      {ENOENT, Op::Other, dir.File("missing.log"), 2},
      {ENOENT, Op::Other, dir.File("nodir/missing.log"), 3},
      {ENOENT, Op::Other, "", 2},
      {ENOTDIR, Op::Other, "", 3},
      {ENAMETOOLONG, Op::Other, "", 3},
      {ELOOP, Op::Other, "", 3},
      {EMFILE, Op::Other, "", 4},
      {ENFILE, Op::Other, "", 4},
      {EACCES, Op::Other, "", 5},
      {EPERM, Op::Other, "", 5},
      {EISDIR, Op::Other, "", 5},
      {ETXTBSY, Op::Other, "", 5},
      {ENXIO, Op::Other, "", 5},
      {EBADF, Op::Read, "", 6},
      {ENOMEM, Op::Other, "", 8},
      {ENOSPC, Op::Write, "", 101},
      {EDQUOT, Op::Write, "", 101},
      {EFBIG, Op::Write, "", 101},
      {EROFS, Op::Other, "", 150},
      {EIO, Op::Read, "", 161},
      {EIO, Op::Write, "", 160},
      {EWOULDBLOCK, Op::Other, "", 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosCode(c.err, c.op, c.path), c.code) << "errno " << c.err << " " << c.path;
    Outcome o = Fail(c.err, c.op, c.path);
    EXPECT_EQ(o.Code, c.code);
    EXPECT_EQ(o.Sys, c.err);
  }
}

TEST(DosCode, UnmappedErrnoIsOutsideTheErrorTable) {
  // The title found for INT_MAX serves as the one for codes outside the table.
  const std::string unknown(LookUpError(INT_MAX).Title);
  // None of these has a case in the switch. Titles are compared instead of the number, so the
  // fallback code may change as long as it stays without a title of its own.
  for (int err : {EXDEV, ECONNRESET, ENOTSOCK, ESPIPE}) {
    int16_t code = DosCode(err, Op::Other);
    EXPECT_NE(code, 0) << err;
    EXPECT_EQ(std::string(LookUpError(code).Title), unknown) << err << " -> " << code;
  }
}

// The outcomes of real failing system calls.
}  // namespace
