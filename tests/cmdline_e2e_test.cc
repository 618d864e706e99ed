// The built binary refusing bad command lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testutil.h"

namespace {

// The banner, the usage text and the empty line that ends it.
const std::string kHead = std::string(testutil::kBanner) + testutil::kUsage + "\n";

struct FileMark {
  std::string bytes;
  ino_t ino = 0;
  struct timespec mtime = {};
};

// Sets a fixed old modification time, so any rewrite shows.
FileMark Mark(const std::string& path) {
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  FileMark m;
  m.bytes = testutil::ReadFile(path);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  m.ino = st.st_ino;
  m.mtime = st.st_mtim;
  return m;
}

void ExpectUntouched(const std::string& path, const FileMark& m) {
  EXPECT_EQ(testutil::ReadFile(path), m.bytes) << path;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_ino, m.ino) << path;
  EXPECT_EQ(st.st_mtim.tv_sec, m.mtime.tv_sec) << path;
  EXPECT_EQ(st.st_mtim.tv_nsec, m.mtime.tv_nsec) << path;
}

}  // namespace

TEST(CommandLineE2E, RefusedLinesTouchNothing) {
  testutil::TempDir dir;
  const std::string log = dir.File("Bink.Log");
  const std::string work = dir.File("mine.txt");
  const std::string fresh = dir.File("fresh.tmp");
  const std::string old = "+ " + testutil::DateText(40) + " 10:00:00 BINK  old\r\n";
  testutil::WriteFile(log, old + "\r\n\r\n\x01\x1a ctl\r\n! " + testutil::DateText(0) +
                               " 11:00:00 BINK  new\r\n");
  testutil::WriteFile(work, "the user's own file\n");

  const std::vector<std::vector<std::string>> refused = {
      {},
      {"-f" + log, "/d7"},
      {"/f" + log, "-d7"},
      {"-f" + log, "-d366"},
      {"-f" + log, "-d0"},
      {"-f" + log, "-dx"},
      {"-f" + log, "-l7"},
      {"-f" + log, "-0x"},
      {"-f" + log, "-0", "-0"},
      {"-f" + log, "-q"},
      {"-f" + log, "-"},
      {"-f" + log, "-t"},
      {"-f"},
      {"-d7"},
      {"-d7", "-t" + work},
      {"f" + log},
      // a file named by -t before the refused argument stays as it was
      {"-t" + work, "-f" + log, "-d999"},
      {"-t" + log, "-f" + work, "/0"},
      {"-f" + log, "-t" + fresh, "-l9"},
      {"-tmine.txt", "-fBink.Log", "-dx"},
  };
  const std::regex tail(
      "logsieve finished with errors\\.  Execution time: [0-9]+\\.[0-9] sec\\.\n");
  for (const auto& args : refused) {
    std::string trace;
    for (const std::string& a : args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    FileMark log_mark = Mark(log);
    FileMark work_mark = Mark(work);
    std::vector<std::string> argv = {LOGSIEVE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());

    testutil::RunResult r = testutil::Run(argv, {"TEMP=" + dir.Path()}, dir.Path());

    EXPECT_EQ(r.Exit, 1);
    ASSERT_GE(r.Out.size(), kHead.size());
    EXPECT_EQ(r.Out.substr(0, kHead.size()), kHead);
    EXPECT_TRUE(std::regex_match(r.Out.substr(kHead.size()), tail))
        << r.Out.substr(kHead.size());
    EXPECT_EQ(r.Out.find('\x1b'), std::string::npos);
    ExpectUntouched(log, log_mark);
    ExpectUntouched(work, work_mark);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Bink.Log", "mine.txt"}));
  }
}

// The same line accepted runs to the end: the refusals above are the
// arguments' fault, not the files'.
TEST(CommandLineE2E, SlashSwitchesAccepted) {
  testutil::TempDir dir;
  const std::string log = dir.File("Bink.Log");
  const std::string keep = "! " + testutil::DateText(2) + " 11:00:00 BINK  new\r\n";
  testutil::WriteFile(log, "+ " + testutil::DateText(40) + " 10:00:00 BINK  old\r\n" + keep);

  testutil::RunResult r = testutil::Run({LOGSIEVE_BIN, "/fBink.Log", "/D7", "/L0"},
                                        {"TEMP=" + dir.Path()}, dir.Path());

  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(testutil::ReadFile(log), keep);
  EXPECT_EQ(r.Out.find("This program can:"), std::string::npos);
  EXPECT_NE(r.Out.find("logsieve finished without errors."), std::string::npos);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"Bink.Log"}));
}

// A log name with a separator at its end names a directory: the system
// refuses it for a file ("Not a directory"), and so does the run, instead
// of cleaning the file without the separator.
TEST(CommandLineE2E, LogNameEndingInASeparatorIsRefusedAsTheSystemRefusesIt) {
  testutil::TempDir dir;
  const std::string log = dir.File("mailer.log");
  testutil::WriteFile(log, "+ " + testutil::DateText(40) + " 10:00:00 BINK  old\r\n\r\n\r\n");
  for (const std::string& name : {std::string("mailer.log/"), log + "/", log + "//"}) {
    SCOPED_TRACE(name);
    FileMark mark = Mark(log);
    testutil::RunResult r =
        testutil::Run({LOGSIEVE_BIN, "-f" + name, "-d14"}, {"TEMP=" + dir.Path()}, dir.Path());
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(testutil::Has(r.Out, "Error 3 - PATH NOT FOUND.\nFile name: " + log + "/\n"))
        << r.Out;
    EXPECT_TRUE(testutil::Has(r.Out, "\nSystem message: Not a directory\n")) << r.Out;
    EXPECT_FALSE(testutil::Has(r.Out, "Cleaning up file")) << r.Out;
    ExpectUntouched(log, mark);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"mailer.log"}));
  }
}
