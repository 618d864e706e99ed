#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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
      {true, nullptr, nullptr, true, false},  // no TERM: no bell
      {true, "", "xterm", true, true},      // empty NO_COLOR counts as unset
      {true, "1", "xterm", false, false},
      {true, "0", "xterm", false, false},   // any value switches colour and bell off
      {true, nullptr, "dumb", false, false},
      {true, "", "dumb", false, false},
      {true, nullptr, "dumb-ish", true, true},
      {true, nullptr, "", true, false},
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

// A hundred warnings ring once: the first.
TEST(Console, BellRingsOncePerConsole) {
  std::string out, err;
  Console con(&out, &err, {false, true});
  for (int i = 0; i < 3; ++i) {
    con.ToError();
    con.Bell();
    con.Line("w");
    con.ToOutput();
    con.Bell();
  }
  EXPECT_EQ(err, "\aw\nw\nw\n");
  EXPECT_EQ(out, "");
}

// The heading comes once, before the first warning, and only on standard
// error; a console without one warns as before.
TEST(Console, WarningHeadingOnce) {
  std::string out, err;
  Console con(&out, &err);
  con.SetWarningHeading("/var/log/a.log:");
  con.Line("banner");
  con.ToWarning();
  con.Line("w1");
  con.ToOutput();
  con.Line("summary");
  con.ToWarning();
  con.Line("w2");
  EXPECT_EQ(out, "banner\nsummary\n");
  EXPECT_EQ(err, "/var/log/a.log:\nw1\nw2\n");
  std::string plain;
  Console none(&plain);
  none.ToWarning();
  none.Line("w");
  EXPECT_EQ(plain, "w\n");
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

// Each stream's text in its own sink, in order; a switch to the stream
// already chosen changes nothing.
TEST(Console, StreamsApart) {
  std::string out, err;
  Console con(&out, &err);
  con.Line("banner");
  con.ToOutput();
  con.ToError();
  con.Line("Unrecognised entry: a");
  con.ToError();
  con.Write("Unrecognised ");
  con.ToOutput();
  con.Line("Kept 1 of 2 lines.");
  con.ToError();
  con.Line("entry: b");
  EXPECT_EQ(out, "banner\nKept 1 of 2 lines.\n");
  EXPECT_EQ(err, "Unrecognised entry: a\nUnrecognised entry: b\n");
}

// High intensity ends on the stream left and starts again on the next, so
// neither terminal is left bold; the bell goes where the warning goes.
TEST(Console, HighAcrossAStreamSwitch) {
  std::string out, err;
  Console con(&out, &err, {true, true});
  con.High();
  con.Write("name");
  con.ToError();
  con.Write("headline");
  con.Normal();
  con.Bell();
  con.ToOutput();
  con.Write("plain");
  EXPECT_EQ(out, "\x1b[1mname\x1b[0mplain");
  EXPECT_EQ(err, "\x1b[1mheadline\x1b[0m\a");
}

// Standard output and standard error on one file, as on a terminal: the
// text arrives in the order written, whatever each stream had buffered.
// On two files each gets only its own.
TEST(Console, StreamsOnDescriptors) {
  testutil::TempDir dir;
  std::string both = dir.File("both.txt"), out = dir.File("out.txt"), err = dir.File("err.txt");
  std::string big(9000, 'b');  // more than the buffer
  auto script = [&] {
    Console con;
    con.Line("banner");
    con.ToError();
    con.Line("usage");
    con.ToOutput();
    con.Line("announce");
    con.ToError();
    con.Line(big);
    con.ToOutput();
    con.ToError();
    con.Line("closing");
  };
  struct Case { std::string out_path, err_path; } cases[] = {{both, both}, {out, err}};
  for (const Case& c : cases) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    ASSERT_GE(saved_out, 0);
    ASSERT_GE(saved_err, 0);
    int fo = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int fe = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fo, 0);
    ASSERT_GE(fe, 0);
    dup2(fo, STDOUT_FILENO);
    dup2(fe, STDERR_FILENO);
    close(fo);
    close(fe);
    script();
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
  }
  EXPECT_EQ(testutil::ReadFile(both), "banner\nusage\nannounce\n" + big + "\nclosing\n");
  EXPECT_EQ(testutil::ReadFile(out), "banner\nannounce\n");
  EXPECT_EQ(testutil::ReadFile(err), "usage\n" + big + "\nclosing\n");
}

// Each stream is styled by its own descriptor: standard output to a file
// (the cron idiom's /dev/null) leaves standard error on a terminal bold.
TEST(Console, StyleByDescriptor) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  testutil::TempDir dir;
  std::string path = dir.File("out.txt");
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  dup2(file, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  close(file);
  close(slave);
  const char* no_color = std::getenv("NO_COLOR");
  std::string saved_no_color = no_color ? no_color : "";
  const char* term = std::getenv("TERM");
  std::string saved_term = term ? term : "";
  unsetenv("NO_COLOR");
  setenv("TERM", "xterm", 1);
  {
    Console con;
    for (int i = 0; i < 2; ++i) {
      con.High();
      con.Write("logsieve");
      con.Normal();
      con.Bell();
      con.Line(" x");
      con.ToError();
    }
  }
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  if (no_color) setenv("NO_COLOR", saved_no_color.c_str(), 1);
  if (term) setenv("TERM", saved_term.c_str(), 1);
  else unsetenv("TERM");
  std::string tty;
  char buf[256];
  struct pollfd p = {master, POLLIN, 0};
  while (tty.find(" x") == std::string::npos && poll(&p, 1, 5000) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    tty.append(buf, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_EQ(testutil::ReadFile(path), "logsieve x\n");
  EXPECT_EQ(tty.substr(0, 19), "\x1b[1mlogsieve\x1b[0m\a x") << tty;
}

}  // namespace

namespace {

// While held, nothing reaches either stream; released, each part goes to
// its own stream in the order written.
TEST(Console, HoldKeepsEachStreamsTextInOrder) {
  std::string out, err;
  platform::Console con(&out, &err);
  con.Line("before");
  con.Hold();
  con.Line("held out 1");
  con.ToError();
  con.Line("held err");
  con.ToOutput();
  con.Line("held out 2");
  EXPECT_EQ(out, "before\n");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(con.Holding());
  con.Release();
  EXPECT_FALSE(con.Holding());
  EXPECT_EQ(out, "before\nheld out 1\nheld out 2\n");
  EXPECT_EQ(err, "held err\n");
  con.Line("after");
  EXPECT_EQ(out, "before\nheld out 1\nheld out 2\nafter\n");
}

// On descriptors: a held console writes nothing until released, and the
// last words of a run come after what was held.
TEST(Console, HeldTextWaitsForRelease) {
  testutil::TempDir dir;
  std::string path = dir.File("out");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  {
    platform::Console con;
    con.Hold();
    con.Line("warning held");
    EXPECT_EQ(testutil::ReadFile(path), "");
    con.WriteNow("last words\n");
  }
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fd);
  EXPECT_EQ(testutil::ReadFile(path), "warning held\nlast words\n");
}

}  // namespace

namespace {

// Standard error on `fd` and TERM as given, for the console made in `body`.
template <typename F>
void WithStandardError(int fd, const char* term, F body) {
  const char* was = std::getenv("TERM");
  std::string saved_term = was ? was : "";
  std::fflush(stderr);
  int saved_err = dup(STDERR_FILENO);
  ASSERT_GE(saved_err, 0);
  dup2(fd, STDERR_FILENO);
  if (term) setenv("TERM", term, 1);
  else unsetenv("TERM");
  body();
  dup2(saved_err, STDERR_FILENO);
  close(saved_err);
  if (was) setenv("TERM", saved_term.c_str(), 1);
  else unsetenv("TERM");
}

// What the terminal's other end has received, until `want` is there (or
// five seconds without a byte).
std::string ReadTerminal(int master, const std::string& want) {
  std::string tty;
  char buf[256];
  struct pollfd p = {master, POLLIN, 0};
  while (tty.find(want) == std::string::npos && poll(&p, 1, 5000) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    tty.append(buf, static_cast<size_t>(n));
  }
  return tty;
}

// On a terminal the progress line is written at once, even while the
// console holds, each time over the last, and erased by the next text.
TEST(Console, ProgressLineOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << "no pseudo-terminal here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // the bytes as written, no LF to CR LF
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  WithStandardError(slave, "xterm", [] {
    Console con;
    EXPECT_TRUE(con.TakesProgress());
    con.Hold();
    con.ToError();
    con.Line("held");
    con.Progress("copy 10%");
    con.Progress("copy 20%");
    con.Release();
    con.Line("done");
    con.Flush();
    con.Progress("pass 50%");
    con.EndProgress();
    con.EndProgress();  // nothing shown: nothing to erase
    con.Line("end");
  });
  close(slave);
  const std::string want =
      "\r\x1b[Kcopy 10%\r\x1b[Kcopy 20%\r\x1b[Kheld\ndone\n\r\x1b[Kpass 50%\r\x1b[Kend\n";
  EXPECT_EQ(ReadTerminal(master, "end\n"), want);
  close(master);
}

// Never on a pipe, nor on a terminal without TERM or with TERM=dumb.
TEST(Console, NoProgressLineElsewhere) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  WithStandardError(fds[1], "xterm", [] {
    Console con;
    EXPECT_FALSE(con.TakesProgress());
    con.Progress("copy 10%");
    con.ToError();
    con.Line("end");
  });
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "end\n");
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"}) {
    WithStandardError(slave, term, [&] {
      EXPECT_FALSE(Console().TakesProgress()) << (term ? term : "(unset)");
    });
  }
  close(slave);
  close(master);
}

}  // namespace
