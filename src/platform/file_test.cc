/*
 * Checks that a failed open returns both the DOS-style code and the raw errno, with 2 for a
 * missing file and 3 for a path that cannot be followed, and leaves the File closed.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>

#include "testutil.h"

using namespace platform;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

TEST(File, OpenOutcomes) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  struct Case { std::string path; int16_t code; int sys; } cases[] = {
      {dir.File("missing"), 2, ENOENT},
      {dir.File("nodir/missing"), 3, ENOENT},
      {dir.File("plain/below"), 3, ENOTDIR},
      {dir.File(std::string(PATH_MAX + 10, 'n')), 3, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    File f;
    Outcome o = f.Open(c.path, O_RDONLY);
    // Cut to 80 characters because one case has a name longer than PATH_MAX.
    EXPECT_EQ(o.Code, c.code) << c.path.substr(0, 80);
    EXPECT_EQ(o.Sys, c.sys) << c.path.substr(0, 80);
    EXPECT_FALSE(f.IsOpen());
  }
}

}  // namespace
