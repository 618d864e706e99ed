/*
 * Checks where a work file is made, what name and mode it gets, and which bytes ReplaceControls
 * masks. The name tests point TEMP at a scratch directory through TempVar, then look on disk for
 * what MakeNamed made. TEMP, the umask and the current directory belong to the whole process, so a
 * test that changes one puts it back.
 */
#include "rewrite/workfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

using namespace rewrite;

using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;

namespace {

// Sets or clears TEMP for one test and puts the old value back.
class TempVar {
 public:
  explicit TempVar(const char* value) {
    const char* old = std::getenv("TEMP");
    had_ = old != nullptr;
    // Copied, since setenv may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    if (value) setenv("TEMP", value, 1);
    else unsetenv("TEMP");
  }
  ~TempVar() {
    if (had_) setenv("TEMP", old_.c_str(), 1);
    else unsetenv("TEMP");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Permission bits without the file type; 0 when stat fails, which cannot pass for 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The work file made as a run makes it, and given its name at once.
platform::Outcome MakeNamed(std::string& name) {
  platform::File f;
  bool unnamed = false;
  platform::Outcome o = MakeUniqueName({}, name, f, unnamed);
  // A file made without a name is not in the directory yet, so the checks by path need this step.
  if (o.Ok() && unnamed) o = platform::GiveName(f, name);
  return o;
}

}  // namespace

TEST(MakeUniqueName, MakesAnEmptyPrivateFileInTemp) {
  for (bool trailing : {false, true}) {
    TempDir dir;
    TempVar temp((dir.Path() + (trailing ? "/" : "")).c_str());
    mode_t old_mask = umask(0);  // the mode must not depend on the umask
    std::string name = "left over";
    platform::Outcome o = MakeNamed(name);
    umask(old_mask);
    ASSERT_EQ(o.Code, 0) << trailing;
    ASSERT_EQ(name.rfind(dir.Path() + "/", 0), 0u) << name;
    // Skips the directory and one separator; a doubled one would leave base starting with a slash.
    std::string base = name.substr(dir.Path().size() + 1);
    EXPECT_FALSE(base.empty());
    EXPECT_EQ(base.find('/'), std::string::npos) << name;  // one separator only
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(ReadFile(name), "");
    EXPECT_EQ(ModeOf(name), 0600u) << name;
  }
}

TEST(MakeUniqueName, TwoCallsMakeTwoFiles) {
  TempDir dir;
  TempVar temp(dir.Path().c_str());
  std::string a, b;
  ASSERT_EQ(MakeNamed(a).Code, 0);
  ASSERT_EQ(MakeNamed(b).Code, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(dir.List().size(), 2u);
}

TEST(MakeUniqueName, WithoutTempUsesTheCurrentDirectory) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    TempDir dir;
    TempVar temp(value);
    char real[4096];
    // getcwd gives a path without symbolic links, so the expected prefix must be resolved too.
    ASSERT_NE(realpath(dir.Path().c_str(), real), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    std::string name;
    platform::Outcome o = MakeNamed(name);
    // Goes back before o is checked, so a failed assertion does not strand later tests in a
    // removed directory.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(o.Code, 0);
    EXPECT_EQ(name.rfind(std::string(real) + "/", 0), 0u) << name;
    EXPECT_EQ(dir.List().size(), 1u);
  }
}

TEST(MakeUniqueName, MissingDirectoryIsCode3AndLeavesTheDirectory) {
  TempDir dir;
  for (bool trailing : {false, true}) {
    std::string missing = dir.File("nowhere");
    TempVar temp((missing + (trailing ? "/" : "")).c_str());
    std::string name;
    platform::Outcome o = MakeNamed(name);
    EXPECT_EQ(o.Code, 3);
    EXPECT_EQ(name, missing + "/");
  }
  EXPECT_TRUE(dir.List().empty());
}

TEST(ReplaceControls, EveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string got = all;
  ReplaceControls(got.data(), got.size());
  for (int i = 0; i < 256; ++i) {
    bool control = i < 32 && i != '\r' && i != '\n';
    // Unsigned, or byte 200 would compare as -56 where char is signed. Tab (9) becomes '@', while
    // 127 and above stay.
    EXPECT_EQ(static_cast<unsigned char>(got[i]), control ? '@' : i) << i;
  }
  std::string again = got;
  ReplaceControls(again.data(), again.size());
  EXPECT_EQ(again, got);
}
