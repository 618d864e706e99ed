// The filtering pass through the built binary, on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using testutil::DateText;

namespace {

// Leaves the line end off, so each case chooses LF, CR LF or none. The date counts back from
// today, which keeps an entry on the same side of a -d limit on whatever day the test runs.
std::string Entry(char severity, int days_ago, const std::string& text) {
  return std::string(1, severity) + " " + DateText(days_ago) + " 10:00:00 BINK " + text;
}

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

struct Case {
  const char* what;
  std::vector<std::string> options;
  std::string log, want;
  std::vector<std::string> warned;  // lines warned about, in order
};

std::vector<Case> Cases() {
  const std::string old1 = Entry('+', 40, "old");
  const std::string old2 = Entry('!', 30, "old");
  // Two days old, so under -d7 it ends the cut even though -l2 drops the entry itself. That is why
  // the second old1 in the CR LF case stays, while old1 and old2 ahead of it go.
  const std::string recent_hash = Entry('#', 2, "recent, refused by -l2");
  const std::string recent = Entry('+', 1, "recent");
  const std::string today = Entry('*', 0, "today");
  const std::string big(1 << 20, 'x');
  // In the first case the three empty lines after the recent entry shrink to one, trailing blanks
  // go, and old1 stays because no -d is given.
  return {
      {"no options, LF log", {},
       recent + "   \n\n\n\nundated  \n" + old1 + "\n",
       recent + "\n\nundated\n" + old1 + "\n", {"undated"}},
      {"CR LF log through the cut", {"-d7", "-l2"},
       old1 + "\r\nbefore the cut\r\n\r\n\r\n" + old2 + "\r\n" + recent_hash + "\r\n" + old1 +
           "\r\nafter the cut\r\n" + today + "\r\n",
       "before the cut\r\n\r\n" + old1 + "\r\nafter the cut\r\n" + today + "\r\n",
       {"after the cut"}},
      {"-0 drops every empty line", {"-0"},
       "\n" + recent + "\n\n  \n" + today + "\n\n", recent + "\n" + today + "\n", {}},
      {"last line without an end", {"-d7"}, old1 + "\n" + today, today + "\n", {}},
      {"no line end at all", {}, today, today + "\r\n", {}},
      {"a megabyte line", {}, recent + big + "\n" + today + "\n",
       recent + big + "\n" + today + "\n", {}},
      {"end-of-file mark", {}, today + "\r\n\x1a", today + "\r\n@\r\n", {"@"}},
      {"end-of-file mark in the cut", {"-d7"}, old1 + "\r\n\x1a", "@\r\n", {}},
      {"empty log", {"-d7", "-l0", "-0"}, "", "", {}},
  };
}

TEST(PassE2E, LogBytesConsoleAndExit) {
  for (const Case& c : Cases()) {
    testutil::TempDir dir;
    const std::string log = dir.File("mailer.log");
    testutil::WriteFile(log, c.log);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + log};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // TEMP is the log's own directory, so the listing below would show a work file left behind.
    testutil::RunResult r = testutil::Run(argv, {"TEMP=" + dir.Path(), "TERM=xterm", "NO_COLOR="},
                                          dir.Path());
    EXPECT_EQ(r.Exit, 0) << c.what << "\n" << r.Out;
    // Compared inside EXPECT_TRUE so that a failure does not print the megabyte line.
    EXPECT_TRUE(testutil::ReadFile(log) == c.want) << c.what;
    // The work file is gone; only the log is left.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"}) << c.what;
    // The total catches surplus warnings, which the search below would pass over.
    EXPECT_EQ(Count(r.Out, "Unrecognised entry: "), static_cast<int>(c.warned.size()))
        << c.what << "\n" << r.Out;
    size_t at = 0;
    for (const std::string& w : c.warned) {
      // Searching from just past the previous hit checks the order, and the closing line end
      // rejects a warning with trailing blanks or extra text.
      size_t p = r.Out.find("Unrecognised entry: " + w + "\n", at);
      EXPECT_NE(p, std::string::npos) << c.what << ": " << w;
      if (p != std::string::npos) at = p + 1;
    }
    // Standard output is a pipe: no escape sequence and no bell.
    EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << c.what;
    EXPECT_EQ(r.Out.find('\a'), std::string::npos) << c.what;
  }
}

}  // namespace
