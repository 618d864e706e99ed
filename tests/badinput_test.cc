// Bad input through the built binary: odd logs, things that are not logs,
// and broken command lines. Each case checks the exit code, the console and
// the log's bytes afterwards, and that no work file is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "safetyutil.h"
#include "testutil.h"

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// What stands at the log's path before the run. The same value later picks which check is made on
// that path, so a new kind needs a branch in both switches of EachCase and a look at the expected
// file count there.
enum class Kind { File, Symlink, Directory, DevZero, Fifo, NoLog };

// Filled by position in Cases(), so the order of the fields matters.
struct BadCase {
  std::string Name;
  Kind What;
  std::string Log;                   // content of the log (or the link's target)
  std::vector<std::string> Args;     // "{log}" stands for the log's path
  int Exit;
  std::vector<std::string> Console;  // each must appear; "{log}" as above
  // Compared for File and Symlink only; the other kinds leave it empty and are checked by file
  // type or not at all.
  std::string After;                 // the log's bytes afterwards
};

// Each search starts again at the front, so a log path that itself held "{log}" would keep the
// loop going forever. The 5 is the length of "{log}".
std::string Sub(std::string s, const std::string& log) {
  for (size_t p; (p = s.find("{log}")) != std::string::npos;) s.replace(p, 5, log);
  return s;
}

// Dated today, so -d14 keeps it, and without a line end, so each case can add the one it is about.
std::string Entry(const std::string& text) {
  return "+ " + testutil::DateText(0) + " 12:00:00 BINK " + text;
}

// Built on each call because the entries carry dates counted from today: `old` is 40 days back,
// beyond the cut of -d14.
std::vector<BadCase> Cases() {
  const std::string ok = "finished without errors.";
  const std::string refused = "Correct call: ";
  const std::string old = "+ " + testutil::DateText(40) + " 12:00:00 BINK old";
  std::string big(1 << 20, 'x');
  std::string long_name(10000, 'n');
  std::string long_number(10000, '9');
  std::string denied = "Error 5 - FILE ACCESS DENIED.\nFile name: {log}\n";
  // Strings with NULs are given an explicit length, since a plain literal would end at the first
  // one. Bytes below 32 are expected back as "@", while 0x7f stays. In cr_only_line_ends the four
  // lines are the old entry, a, an empty one and b; -d14 drops the first and -0 the empty one,
  // hence "Kept 2 of 4". In the two mixed cases the first line's ending is expected on every line,
  // and a last line without one gains it.
  return {
      {"empty_log", Kind::File, "", {"-f{log}", "-d14", "-0"}, 0,
       {"Kept 0 of 0 lines (", ok}, ""},
      {"nuls_and_controls", Kind::File,
       std::string("\0\0\0\r\n", 5) + Entry("a\tb\x01\x1a\x7f") + "\r\n\x02\x1b\r\n",
       {"-f{log}"}, 0,
       {"Unrecognised entry: @@@\n", "Unrecognised entry: @@\n", ok},
       "@@@\r\n" + Entry("a@b@@\x7f") + "\r\n@@\r\n"},
      {"nuls_at_line_end", Kind::File, Entry("tail") + std::string("\0\0  \r\n", 6), {"-f{log}"},
       0, {ok}, Entry("tail@@") + "\r\n"},
      {"no_final_line_end", Kind::File, old + "\r\n" + Entry("last"), {"-f{log}", "-d14"}, 0,
       {"Kept 1 of 2 lines (", ok}, Entry("last") + "\r\n"},
      {"lines_of_one_mebibyte", Kind::File,
       Entry(big) + "\r\n" + Entry(big + "y") + "\r\n", {"-f{log}", "-0"}, 0,
       {"Kept 2 of 2 lines (", ok}, Entry(big) + "\r\n" + Entry(big + "y") + "\r\n"},
      {"cr_only_line_ends", Kind::File, old + "\r" + Entry("a") + "\r\r" + Entry("b") + "\r",
       {"-f{log}", "-d14", "-0"}, 0, {"Kept 2 of 4 lines (", ok},
       Entry("a") + "\r\n" + Entry("b") + "\r\n"},
      {"crlf_first_then_lf", Kind::File, Entry("a") + "\r\n" + Entry("b") + "\n" + Entry("c") +
       "\r\n", {"-f{log}"}, 0, {ok},
       Entry("a") + "\r\n" + Entry("b") + "\r\n" + Entry("c") + "\r\n"},
      {"lf_first_then_crlf", Kind::File, Entry("a") + "\n" + Entry("b") + "\r\n" + Entry("c") +
       "\n", {"-f{log}"}, 0, {ok},
       Entry("a") + "\n" + Entry("b") + "\n" + Entry("c") + "\n"},
      {"symlink_to_log", Kind::Symlink, old + "\r\n" + Entry("new") + "\r\n",
       {"-f{log}", "-d14"}, 0, {"Kept 1 of 2 lines (", ok}, Entry("new") + "\r\n"},
      {"directory", Kind::Directory, "", {"-f{log}"}, 10, {denied}, ""},
      {"dev_zero", Kind::DevZero, "", {"-f{log}"}, 10, {denied}, ""},
      {"fifo", Kind::Fifo, "", {"-f{log}", "-d14"}, 10, {denied}, ""},
      {"missing_f_value", Kind::NoLog, "", {"-f"}, 1, {refused, "finished with errors."}, ""},
      {"missing_f_value_among_others", Kind::File, Entry("a") + "\r\n", {"-d14", "-f", "-0"},
       1, {refused}, Entry("a") + "\r\n"},
      {"long_log_name", Kind::NoLog, "", {"-f/tmp/" + long_name}, 10,
       {"Error 3 - PATH NOT FOUND.\nFile name: /tmp/" + long_name + "\n"}, ""},
      {"long_number", Kind::File, Entry("a") + "\r\n", {"-f{log}", "-d" + long_number}, 1,
       {refused}, Entry("a") + "\r\n"},
      {"long_unknown_option", Kind::File, Entry("a") + "\r\n", {"-f{log}", "-x" + long_name},
       1, {refused}, Entry("a") + "\r\n"},
      {"long_work_name", Kind::File, old + "\r\n" + Entry("a") + "\r\n",
       {"-f{log}", "-d14", "-t/tmp/" + long_name}, 0,
       {"Unable to open /tmp/" + long_name + "\nAttempting to use default work file.\n", ok},
       Entry("a") + "\r\n"},
  };
}

// An ASSERT that fails in the loop ends the whole test, so the cases after it do not run; an
// EXPECT lets them go on.
TEST(BadInput, EachCase) {
  for (const BadCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    // TEMP gets a directory of its own, so a work file left there is told apart from the log and
    // anything beside it.
    std::string temp = dir.File("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::string log = dir.File("mailer.log"), target = dir.File("target.log");
    switch (c.What) {
      case Kind::File: WriteFile(log, c.Log); break;
      case Kind::Symlink:
        WriteFile(target, c.Log);
        // The link's text is relative and resolves from the log's own directory; the readlink
        // check below expects exactly this text.
        ASSERT_EQ(symlink("target.log", log.c_str()), 0);
        break;
      case Kind::Directory: ASSERT_EQ(mkdir(log.c_str(), 0755), 0); break;
      // Replacing the path here makes "{log}" in the arguments and the expected messages name the
      // device, and leaves `temp` alone in the directory.
      case Kind::DevZero: log = "/dev/zero"; break;
      case Kind::Fifo: ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); break;
      case Kind::NoLog: break;
    }
    // A guard against a run that blocks: it would end with 124, not hang.
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", safety::Bin()};
    // Sub runs after the switch above, so it sees the final path. Without a timeout, the exit
    // status checked below is the tested program's own, handed on by timeout.
    for (const std::string& a : c.Args) argv.push_back(Sub(a, log));
    testutil::RunResult r = testutil::Run(argv, {"TEMP=" + temp}, dir.Path());

    EXPECT_EQ(r.Exit, c.Exit) << r.Out.substr(0, 4000);
    // Each text may stand anywhere in the output; their order is not checked.
    for (const std::string& m : c.Console)
      EXPECT_NE(r.Out.find(Sub(m, log)), std::string::npos)
          << "missing: " << Sub(m, log).substr(0, 200) << "\n" << r.Out.substr(0, 4000);
    EXPECT_TRUE(safety::ListDir(temp).empty()) << "work file left behind";
    struct stat st;
    switch (c.What) {
      // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing logs of a mebibyte
      // and more.
      case Kind::File: EXPECT_TRUE(ReadFile(log) == c.After); break;
      case Kind::Symlink: {
        // lstat looks at the link itself; stat would follow it and report the target.
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        // readlink adds no terminating NUL, so the buffer is zeroed and its last byte held back.
        // It returns 10, the length of "target.log".
        char to[64] = {};
        EXPECT_EQ(readlink(log.c_str(), to, sizeof to - 1), 10);
        EXPECT_STREQ(to, "target.log");
        EXPECT_EQ(ReadFile(target), c.After);
        break;
      }
      case Kind::Directory:
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(safety::ListDir(log).empty());
        break;
      case Kind::Fifo:
        // The FIFO is only looked at: opening it to read would block with no writer.
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        break;
      case Kind::DevZero:
      case Kind::NoLog: break;
    }
    // A symlink case holds temp, the link and its target, 3 in all; with no log or with the device
    // only temp is there; otherwise temp and the log make 2.
    EXPECT_EQ(safety::ListDir(dir.Path()).size(),
              c.What == Kind::Symlink ? 3u : c.What == Kind::NoLog || c.What == Kind::DevZero
                                                 ? 1u : 2u)
        << "a stray file in the log's directory";
  }
}

// Random bytes: whatever they hold, the run ends normally and leaves a log
// of the same visible bytes in the same order, with no control character
// but CR and LF, and a second run changes nothing.
TEST(BadInput, BinaryGarbage) {
  // Fixed seeds give the same bytes on every run, so a failure can be repeated from the seed in
  // the trace.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string junk(200000, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng() & 0xff);
    TempDir dir;
    std::string log = dir.File("junk.log");
    WriteFile(log, junk);
    testutil::RunResult r = testutil::Run({safety::Bin(), "-f" + log}, {"TEMP=" + dir.Path()});
    ASSERT_EQ(r.Exit, 0) << r.Out.substr(0, 2000);
    std::string after = ReadFile(log);
    // Line ends are skipped because the run may rewrite them. With `replace`, control bytes turn
    // into "@" as the run is expected to do: "a\tb\r\n" gives "a@b". The unsigned copy matters
    // where char is signed, as bytes from 0x80 up would otherwise count as below 32.
    auto visible = [](const std::string& s, bool replace) {
      std::string v;
      for (char ch : s) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '\r' || ch == '\n') continue;
        v += replace && u < 32 ? '@' : ch;
      }
      return v;
    };
    size_t controls = 0;
    for (char ch : after)
      if (static_cast<unsigned char>(ch) < 32 && ch != '\r' && ch != '\n') ++controls;
    EXPECT_EQ(controls, 0u);
    // Only blanks at line ends may go; everything else stays.
    std::string want = visible(junk, true), got = visible(after, false);
    // The line ends are already gone from both strings, so blanks that stood before them can't be
    // told from others; spaces are therefore taken out everywhere on both sides.
    auto no_blanks = [](std::string s) {
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    };
    EXPECT_TRUE(no_blanks(want) == no_blanks(got)) << "visible bytes changed";
    r = testutil::Run({safety::Bin(), "-f" + log}, {"TEMP=" + dir.Path()});
    ASSERT_EQ(r.Exit, 0);
    EXPECT_TRUE(ReadFile(log) == after) << "a second run changed the log";
    // TEMP is the log's own directory here, so this one listing covers a work file left in either
    // place.
    EXPECT_EQ(safety::ListDir(dir.Path()), std::vector<std::string>{"junk.log"});
  }
}

}  // namespace
