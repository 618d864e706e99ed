/*
 * Checks the choice of state directory and the escaping of log paths with plain strings, so no
 * directory is made and no real environment is read. The table runs through the order of
 * precedence, with relative and empty values among its cases.
 */
#include "rewrite/journalplace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rewrite::ChooseStateDir;
using rewrite::StateDirChoice;
using rewrite::StateJournalName;

TEST(StateDir, ChosenFromTheEnvironment) {
  struct Case {
    const char* State;
    bool Root;
    const char* Xdg;
    const char* Home;
    const char* Path;
    bool Parents;
  };
  for (const Case& c : {
           Case{"/var/lib/logsieve/binkd", true, "", "/root", "/var/lib/logsieve/binkd", false},
           Case{"/var/lib/a:/var/lib/b", false, "/x", "/home/f", "/var/lib/a", false},
           Case{"", true, "/x", "/root", "/var/lib/logsieve", false},
           Case{"", false, "/home/f/st/", "/home/f", "/home/f/st/logsieve", true},
           Case{"", false, "relative", "/home/f", "/home/f/.local/state/logsieve", true},
           Case{"", false, "", "/home/f/", "/home/f/.local/state/logsieve", true},
           Case{"", false, "", "", "", true},
           Case{"", false, "", "home", "", true},
       }) {
    StateDirChoice got = ChooseStateDir(c.State, c.Root, c.Xdg, c.Home);
    EXPECT_EQ(got.Path, c.Path) << c.State << "|" << c.Xdg << "|" << c.Home;
    // With no directory chosen, Parents means nothing, so the value in the table is not compared.
    if (!got.Path.empty()) {
      EXPECT_EQ(got.Parents, c.Parents) << c.Path;
    }
  }
}

TEST(StateDir, JournalNameIsTheEscapedPath) {
  std::string n;
  ASSERT_TRUE(StateJournalName("/var/log/binkd/binkd", n));
  EXPECT_EQ(n, "var-log-binkd-binkd.logsieve");
  ASSERT_TRUE(StateJournalName("/var/log/my-bink/.log \\x", n));
  // The "-" becomes \x2d, the blank \x20 and the backslash \x5c; the dot of ".log" stays, since
  // only one at the start of the name is escaped.
  EXPECT_EQ(n, "var-log-my\\x2dbink-.log\\x20\\x5cx.logsieve");
  ASSERT_TRUE(StateJournalName("/.hidden", n));
  EXPECT_EQ(n, "\\x2ehidden.logsieve");
  // Two paths that a plain "/" to "-" would confuse.
  std::string a, b;
  ASSERT_TRUE(StateJournalName("/a/b", a));
  ASSERT_TRUE(StateJournalName("/a-b", b));
  // They become "a-b.logsieve" and "a\x2db.logsieve".
  EXPECT_NE(a, b);
  EXPECT_FALSE(StateJournalName("relative/log", n));
  EXPECT_TRUE(StateJournalName("/" + std::string(242, 'x'), n));
  EXPECT_FALSE(StateJournalName("/" + std::string(243, 'x'), n));
}

}  // namespace
