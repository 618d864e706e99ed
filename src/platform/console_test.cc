#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "testutil.h"

using namespace platform;

namespace {

TEST(DecideStyle, Table) {
  struct Case {
    bool terminal;
    const char* no_color;
    const char* term;
    bool bold, bell;
  } cases[] = {
      {true, nullptr, "xterm", true, true},
      {true, nullptr, nullptr, true, true},
      {true, "", "xterm", true, true},      // empty NO_COLOR counts as unset
      {true, "1", "xterm", false, true},
      {true, "0", "xterm", false, true},    // any value switches colour off
      {true, nullptr, "dumb", false, true},
      {true, "", "dumb", false, true},
      {true, nullptr, "dumb-ish", true, true},
      {true, nullptr, "", true, true},
      {false, nullptr, "xterm", false, false},
      {false, "", "xterm", false, false},
      {false, "1", "dumb", false, false},
      {false, nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    ConsoleStyle s = DecideStyle(c.terminal, c.no_color, c.term);
    std::string what = std::string(c.terminal ? "tty" : "pipe") + " NO_COLOR=" +
                       (c.no_color ? c.no_color : "(unset)") +
                       " TERM=" + (c.term ? c.term : "(unset)");
    EXPECT_EQ(s.Bold, c.bold) << what;
    EXPECT_EQ(s.Bell, c.bell) << what;
  }
}

// The same calls on consoles of each style.
void Script(Console& con) {
  con.High();
  con.High();  // already high: nothing more
  con.Write("logsieve");
  con.Normal();
  con.Normal();  // already normal: nothing more
  con.Line(" finished");
  con.Bell();
  con.Line("Unrecognised entry: x");
  con.Line();
}

TEST(Console, CaptureByStyle) {
  struct Case { ConsoleStyle style; std::string want; } cases[] = {
      {{true, true}, "\x1b[1mlogsieve\x1b[0m finished\n\aUnrecognised entry: x\n\n"},
      {{false, true}, "logsieve finished\n\aUnrecognised entry: x\n\n"},
      {{true, false}, "\x1b[1mlogsieve\x1b[0m finished\nUnrecognised entry: x\n\n"},
      {{false, false}, "logsieve finished\nUnrecognised entry: x\n\n"},
  };
  for (const Case& c : cases) {
    std::string sink;
    Console con(&sink, c.style);
    Script(con);
    EXPECT_EQ(sink, c.want) << "bold " << c.style.Bold << " bell " << c.style.Bell;
  }
}

TEST(Console, NormalWithoutHighWritesNothing) {
  std::string sink;
  Console con(&sink, {true, true});
  con.Normal();
  con.Write("a");
  EXPECT_EQ(sink, "a");
}

TEST(Console, MovedConsoleKeepsSinkAndStyle) {
  std::string sink;
  Console con;
  con = Console(&sink, {true, true});
  con.High();
  con.Bell();
  EXPECT_EQ(sink, "\x1b[1m\a");
}

// Standard output that is a file: no terminal, so no escape and no bell,
// and the text arrives whole and in order.
TEST(Console, StandardOutputToAFile) {
  testutil::TempDir dir;
  std::string path = dir.File("out.txt");
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  close(file);
  std::string big(20000, 'b');  // more than any buffer at once
  {
    Console con;
    con.High();
    con.Write("name");
    con.Normal();
    con.Bell();
    con.Line(" one");
    con.Line(big);
    con.Line("two");
    con.Flush();
    con.Line("three");
  }  // the rest goes out when the console does
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(testutil::ReadFile(path), "name one\n" + big + "\ntwo\nthree\n");
}

}  // namespace
