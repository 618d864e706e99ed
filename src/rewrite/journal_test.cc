#include "rewrite/journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/crc32c.h"
#include "testutil.h"

using namespace rewrite;

using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

JournalRecord Sample() {
  JournalRecord r;
  r.WorkName = "/var/spool/fido/logsieveAb12Cd";
  r.WorkDev = 2050;
  r.WorkIno = 7654321;
  r.WorkFsid = 0x1234abcd5678ef01ULL;
  r.WorkHasBirth = true;
  r.WorkBirthSec = 1766400100;
  r.WorkBirthNsec = 5;
  r.WorkUid = 1000;
  r.Log.Dev = 2049;
  r.Log.Ino = 1234567;
  r.Log.Fsid = 0x1234abcd5678ef01ULL;
  r.Log.HasBirth = true;
  r.Log.BirthSec = 1766400000;
  r.Log.BirthNsec = 123456789;
  r.Copied = 104857600;
  r.CopiedCrc = 0xE3069283;
  r.MaxDays = 14;
  r.Level = 3;
  r.RemoveEmpty = true;
  r.Year = 2026;
  r.Month = 12;
  r.Day = 22;
  r.State = JournalState::Emptied;
  return r;
}

void ExpectSame(const JournalRecord& a, const JournalRecord& b) {
  EXPECT_EQ(a.WorkName, b.WorkName);
  EXPECT_EQ(a.WorkDev, b.WorkDev);
  EXPECT_EQ(a.WorkIno, b.WorkIno);
  EXPECT_EQ(a.WorkFsid, b.WorkFsid);
  EXPECT_EQ(a.WorkHasBirth, b.WorkHasBirth);
  EXPECT_EQ(a.WorkBirthSec, b.WorkBirthSec);
  EXPECT_EQ(a.WorkBirthNsec, b.WorkBirthNsec);
  EXPECT_EQ(a.WorkUid, b.WorkUid);
  EXPECT_EQ(a.Log.Dev, b.Log.Dev);
  EXPECT_EQ(a.Log.Ino, b.Log.Ino);
  EXPECT_EQ(a.Log.Fsid, b.Log.Fsid);
  EXPECT_EQ(a.Log.HasBirth, b.Log.HasBirth);
  EXPECT_EQ(a.Log.BirthSec, b.Log.BirthSec);
  EXPECT_EQ(a.Log.BirthNsec, b.Log.BirthNsec);
  EXPECT_EQ(a.Copied, b.Copied);
  EXPECT_EQ(a.CopiedCrc, b.CopiedCrc);
  EXPECT_EQ(a.MaxDays, b.MaxDays);
  EXPECT_EQ(a.Level, b.Level);
  EXPECT_EQ(a.RemoveEmpty, b.RemoveEmpty);
  EXPECT_EQ(a.Year, b.Year);
  EXPECT_EQ(a.Month, b.Month);
  EXPECT_EQ(a.Day, b.Day);
  EXPECT_EQ(a.State, b.State);
  EXPECT_EQ(a.Saved, b.Saved);
  EXPECT_EQ(a.SavedCrc, b.SavedCrc);
  EXPECT_EQ(a.LogKept, b.LogKept);
  EXPECT_EQ(a.LogKeptCrc, b.LogKeptCrc);
}

// The body with a check line that fits it: the field checks, not the
// checksum, must refuse what follows.
std::string Signed(const std::string& body) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", platform::Crc32c(0, body.data(), body.size()));
  return body + "check " + buf + "\n";
}

std::string BodyOf(const std::string& text) { return text.substr(0, text.rfind("check ")); }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The identity a journal for `fd` records.
JournalRecord For(int fd, const std::string& work) {
  JournalRecord r = Sample();
  platform::IdentityOf(fd, r.Log);
  r.WorkName = work;
  return r;
}

}  // namespace

TEST(Journal, PathBesideTheLog) {
  std::string j;
  ASSERT_TRUE(JournalPath("/var/log/fido/bink.log", j));
  EXPECT_EQ(j, "/var/log/fido/.bink.log.logsieve");
  ASSERT_TRUE(JournalPath("/bink.log", j));
  EXPECT_EQ(j, "/.bink.log.logsieve");
  EXPECT_FALSE(JournalPath("/var/log/" + std::string(242, 'x'), j));  // no room in an entry
  EXPECT_TRUE(JournalPath("/var/log/" + std::string(241, 'x'), j));
  EXPECT_FALSE(JournalPath("/var/log/", j));
}

// What the log's mark may name: only a journal's name, never just any file.
TEST(Journal, MarkNamesOnlyAJournal) {
  std::string j;
  ASSERT_TRUE(JournalPath("/var/log/fido/bink.log", j));
  EXPECT_TRUE(IsJournalPath(j));
  for (const char* p : {"", ".bink.log.logsieve", "/var/log/fido/bink.log", "/etc/passwd",
                        "/var/log/.logsieve", "/var/log/..logsieve", "/var/log/x.logsieve",
                        "/var/log/.x.logsieve.new", "/var/../etc/.x.logsieve",
                        "/var/log/.x.logsieve/", "/var//log/.x.logsieve"})
    EXPECT_FALSE(IsJournalPath(p)) << p;
}

TEST(Journal, FormatsAndParsesBack) {
  std::vector<JournalRecord> rs;
  rs.push_back(Sample());
  JournalRecord r = Sample();
  r.Log.HasBirth = false;
  r.Log.BirthSec = 0;
  r.Log.BirthNsec = 0;
  r.Level = -1;
  r.MaxDays = 0;
  r.RemoveEmpty = false;
  r.State = JournalState::Copied;
  r.Month = 2;
  r.Day = 29;
  r.Year = 2028;
  rs.push_back(r);
  r = Sample();
  r.WorkName = "/home/fido/my logs/work file";  // blanks are a path's own
  rs.push_back(r);
  r = Sample();
  r.State = JournalState::Restoring;
  r.Saved = r.Copied + 4321;
  r.SavedCrc = 0xdeadbeef;
  r.LogKept = 99;
  r.LogKeptCrc = 0x01020304;
  rs.push_back(r);
  for (const JournalRecord& want : rs) {
    std::string text = FormatJournal(want);
    EXPECT_EQ(text.rfind("logsieve-journal 1\n", 0), 0u) << text;
    EXPECT_LE(text.size(), kJournalMax);
    JournalRecord got;
    std::string why;
    ASSERT_TRUE(ParseJournal(text, got, why)) << why << "\n" << text;
    ExpectSame(got, want);
  }
}

TEST(Journal, ATornJournalIsRefusedAtEveryLength) {
  std::string text = FormatJournal(Sample());
  for (size_t n = 0; n < text.size(); ++n) {
    JournalRecord r;
    std::string why;
    EXPECT_FALSE(ParseJournal(text.substr(0, n), r, why)) << n;
  }
}

TEST(Journal, AnEditedByteIsRefused) {
  std::string text = FormatJournal(Sample());
  for (size_t i = 0; i < text.size(); ++i) {
    std::string t = text;
    t[i] = static_cast<char>(t[i] ^ 0x01);
    JournalRecord r;
    std::string why;
    EXPECT_FALSE(ParseJournal(t, r, why)) << i << " " << t;
  }
}

TEST(Journal, HostileFieldsAreRefusedEvenWithAFittingCheck) {
  const std::string body = BodyOf(FormatJournal(Sample()));
  struct Edit {
    const char* from;
    std::string to;
  };
  const std::vector<Edit> edits = {
      {"work /var/spool/fido/logsieveAb12Cd", "work var/spool/fido/x"},          // relative
      {"work /var/spool/fido/logsieveAb12Cd", "work /var/spool/../../etc/shadow"},  // climbs
      {"work /var/spool/fido/logsieveAb12Cd", "work /var/spool/./fido/x"},
      {"work /var/spool/fido/logsieveAb12Cd", "work /var//spool/x"},
      {"work /var/spool/fido/logsieveAb12Cd", "work /var/spool/fido/"},
      {"work /var/spool/fido/logsieveAb12Cd", "work /var/spool/fido/a\tb"},
      {"work /var/spool/fido/logsieveAb12Cd", "work /var/spool/fido/a\rb"},
      {"work /var/spool/fido/logsieveAb12Cd", "work "},
      {"work /var/spool/fido/logsieveAb12Cd", "work /" + std::string(256, 'n')},
      {"work /var/spool/fido/logsieveAb12Cd", "work " + [] {
         std::string p;
         while (p.size() < kJournalPathMax) p += "/abcdefgh";
         return p;
       }()},
      {"workdev 2050\n", ""},
      {"workino 7654321", "workino -7654321"},
      {"workino 7654321", "workino 07654321"},
      {"workuid 1000", "workuid 4294967296"},  // wider than a uid
      {"workbirth 1766400100.5\nworkuid 1000", "workuid 1000\nworkbirth 1766400100.5"},  // out of order
      {"workfsid 1311862289879068417\n", ""},
      {"workbirth 1766400100.5", "workbirth 1766400100"},
      {"workuid 1000\n", ""},
      {"copied 104857600", "copied -1"},
      {"copied 104857600", "copied +5"},
      {"copied 104857600", "copied 0104857600"},
      {"copied 104857600", "copied 99999999999999999999"},
      {"copied 104857600", "copied 10485760O"},
      {"copied 104857600", "copied  104857600"},
      {"copied 104857600", "copied 104857600 "},
      {"crc e3069283", "crc E3069283"},
      {"crc e3069283", "crc e306928"},
      {"days 14", "days 366"},
      {"level 3", "level 7"},
      {"level 3", "level -1"},
      {"empty 1", "empty 2"},
      {"date 2026-12-22", "date 2026-02-30"},
      {"date 2026-12-22", "date 2027-02-29"},
      {"date 2026-12-22", "date 2026-13-01"},
      {"date 2026-12-22", "date 26-12-22"},
      {"birth 1766400000.123456789", "birth 1766400000.1234567890"},
      {"birth 1766400000.123456789", "birth 1766400000"},
      {"state emptied", "state done"},
      {"state emptied", "state emptied\nstate copied"},
      {"ino 1234567\n", ""},
      {"ino 1234567", "inode 1234567"},
      {"fsid ", "fsid  "},
      {"logsieve-journal 1", "logsieve-journal 2"},
      {"dev 2049\n", "dev 2049\r\n"},
      {"state emptied", "state restoring"},  // saved 0 is shorter than the copy
  };
  for (const Edit& e : edits) {
    std::string t = Signed(Replace(body, e.from, e.to));
    JournalRecord r;
    std::string why;
    EXPECT_FALSE(ParseJournal(t, r, why)) << e.to;
  }
  JournalRecord r;
  std::string why;
  EXPECT_TRUE(ParseJournal(Signed(body), r, why)) << why;  // the edits alone refuse
  // A journal of the format before the work file's identity was recorded
  // reads as damaged.
  std::string older = body;
  for (const char* key : {"workdev 2050\n", "workino 7654321\n", "workfsid 1311862289879068417\n",
                          "workbirth 1766400100.5\n", "workuid 1000\n"})
    older = Replace(older, key, "");
  EXPECT_FALSE(ParseJournal(Signed(older), r, why));
  EXPECT_EQ(why, "bad workdev");
  EXPECT_FALSE(ParseJournal(Signed(body) + "x\n", r, why));
  EXPECT_FALSE(ParseJournal(Signed(body + std::string(kJournalMax, '#') + "\n"), r, why));
}

TEST(Journal, WrittenPrivateAndWhole) {
  TempDir dir;
  WriteFile(dir.File("bink.log"), "x\r\n");
  platform::File log;
  ASSERT_TRUE(log.Open(dir.File("bink.log"), O_RDWR).Ok());
  std::string jp;
  ASSERT_TRUE(JournalPath(dir.File("bink.log"), jp));
  JournalRecord r = For(log.Fd(), dir.File("work"));
  mode_t old = umask(0);
  platform::Outcome o = ReplaceJournal(jp, r, getuid(), getgid());
  umask(old);
  ASSERT_TRUE(o.Ok()) << o.Code;
  struct stat st;
  ASSERT_EQ(lstat(jp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(jp), FormatJournal(r));
  EXPECT_FALSE(Exists(jp + ".new"));
}

TEST(Journal, ARecordTheNextRunWouldRefuseIsNotWritten) {
  TempDir dir;
  std::string jp = dir.File(".bink.log.logsieve");
  for (const char* bad : {"/tmp/a\nstate copied", "relative/work", "/tmp/../etc/x", ""}) {
    JournalRecord r = Sample();
    r.WorkName = bad;
    platform::Outcome o = ReplaceJournal(jp, r, getuid(), getgid());
    EXPECT_FALSE(o.Ok()) << bad;
    EXPECT_FALSE(Exists(jp)) << bad;
  }
  JournalRecord r = Sample();
  ASSERT_TRUE(ReplaceJournal(jp, r, getuid(), getgid()).Ok());
  JournalRecord bad = r;
  bad.Month = 13;
  EXPECT_FALSE(ReplaceJournal(jp, bad, getuid(), getgid()).Ok());
  EXPECT_EQ(ReadFile(jp), FormatJournal(r));  // the old one stays
  EXPECT_FALSE(Exists(jp + ".new"));
}

TEST(Journal, NamesOnlyACleanAbsoluteWorkFile) {
  struct Case {
    const char* work;
    bool ok;
  } cases[] = {
      {"/var/tmp/logsieveAb12Cd", true}, {"/var/tmp dir/logsieveAb12Cd", true},
      {"tmp/logsieveAb12Cd", false},     {"/var//tmp/logsieveAb12Cd", false},
      {"/var/./tmp/logsieve", false},    {"/var/x/../tmp/logsieve", false},
      {"/var/t\tb/logsieve", false},     {"/var/tmp/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(JournalCanName(c.work), c.ok) << c.work;
}

TEST(Journal, NotWrittenThroughASymlink) {
  TempDir dir;
  WriteFile(dir.File("bink.log"), "x\r\n");
  platform::File log;
  ASSERT_TRUE(log.Open(dir.File("bink.log"), O_RDWR).Ok());
  std::string jp;
  ASSERT_TRUE(JournalPath(dir.File("bink.log"), jp));
  JournalRecord r = For(log.Fd(), dir.File("work"));
  // At the journal's name and at the name its text is written under;
  // dangling: the target would be created; and to a file: it would be written.
  for (const std::string& at : {jp, jp + ".new"}) {
    SCOPED_TRACE(at);
    unlink(jp.c_str());
    unlink(dir.File("victim").c_str());
    ASSERT_EQ(symlink(dir.File("victim").c_str(), at.c_str()), 0);
    ReplaceJournal(jp, r, getuid(), getgid());
    EXPECT_FALSE(Exists(dir.File("victim")));
    unlink(jp.c_str());
    ASSERT_EQ(symlink(dir.File("victim").c_str(), at.c_str()), 0);
    WriteFile(dir.File("victim"), "keep");
    ReplaceJournal(jp, r, getuid(), getgid());
    EXPECT_EQ(ReadFile(dir.File("victim")), "keep");
    unlink((jp + ".new").c_str());
  }
}

TEST(Journal, GivenToTheLogsOwnerWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  WriteFile(dir.File("bink.log"), "x\r\n");
  ASSERT_EQ(chown(dir.File("bink.log").c_str(), 65534, 65534), 0);
  platform::File log;
  ASSERT_TRUE(log.Open(dir.File("bink.log"), O_RDWR).Ok());
  std::string jp;
  ASSERT_TRUE(JournalPath(dir.File("bink.log"), jp));
  JournalRecord r = For(log.Fd(), dir.File("work"));
  ASSERT_TRUE(ReplaceJournal(jp, r, 65534, 65534).Ok());
  struct stat st;
  ASSERT_EQ(stat(jp.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  r.State = JournalState::Copied;
  ASSERT_TRUE(ReplaceJournal(jp, r, 65534, 65534).Ok());
  ASSERT_EQ(stat(jp.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The owner's journal for the owner's log is trusted.
  JournalRecord got;
  JournalFound found;
  std::string why;
  ASSERT_TRUE(ReadJournal(jp, log.Fd(), got, found, why).Ok());
  EXPECT_EQ(found, JournalFound::Trusted) << why;
}

namespace {

struct Fixture {
  TempDir dir;
  platform::File log;
  std::string jp;
  JournalRecord r;
  Fixture() {
    WriteFile(dir.File("bink.log"), "x\r\n");
    EXPECT_TRUE(log.Open(dir.File("bink.log"), O_RDWR).Ok());
    EXPECT_TRUE(JournalPath(dir.File("bink.log"), jp));
    r = For(log.Fd(), dir.File("work"));
  }
  JournalFound Read(std::string* why_out = nullptr) {
    JournalRecord got;
    JournalFound found = JournalFound::None;
    std::string why;
    platform::Outcome o = ReadJournal(jp, log.Fd(), got, found, why);
    EXPECT_TRUE(o.Ok()) << o.Code;
    if (why_out) *why_out = why;
    if (found == JournalFound::Trusted) ExpectSame(got, r);
    return found;
  }
};

}  // namespace

TEST(Journal, ReadOnlyWhenTrusted) {
  Fixture f;
  EXPECT_EQ(f.Read(), JournalFound::None);
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  EXPECT_EQ(f.Read(), JournalFound::Trusted);

  // Written for another file: a log rotated away and a new one put there.
  {
    Fixture g;
    JournalRecord stranger = g.r;
    stranger.Log.Ino += 1;
    stranger.Log.HasBirth = false;
    WriteFile(g.jp, FormatJournal(stranger));
    EXPECT_EQ(g.Read(), JournalFound::Untrusted);
  }
  // A symlink to a well-formed journal.
  {
    Fixture g;
    WriteFile(g.dir.File("elsewhere"), FormatJournal(g.r));
    ASSERT_EQ(symlink(g.dir.File("elsewhere").c_str(), g.jp.c_str()), 0);
    EXPECT_EQ(g.Read(), JournalFound::Untrusted);
  }
  // A second name for it.
  {
    Fixture g;
    WriteFile(g.jp, FormatJournal(g.r));
    ASSERT_EQ(link(g.jp.c_str(), g.dir.File("second").c_str()), 0);
    EXPECT_EQ(g.Read(), JournalFound::Untrusted);
  }
  // Not a regular file.
  {
    Fixture g;
    ASSERT_EQ(mkfifo(g.jp.c_str(), 0600), 0);
    EXPECT_EQ(g.Read(), JournalFound::Untrusted);
  }
  {
    Fixture g;
    ASSERT_EQ(mkdir(g.jp.c_str(), 0700), 0);
    EXPECT_EQ(g.Read(), JournalFound::Untrusted);
  }
  // Torn and edited.
  {
    Fixture g;
    std::string text = FormatJournal(g.r);
    WriteFile(g.jp, text.substr(0, text.size() / 2));
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
    text[text.find("copied ") + 7] ^= 1;
    WriteFile(g.jp, text);
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
    WriteFile(g.jp, FormatJournal(g.r) + std::string(kJournalMax, '\n'));
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
  }
}

// An access ACL in its binary form: {tag, perm, id} entries after version 2.
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i) & 0xff);
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return b;
}

// A journal that another account can write, by its mode bits or its ACL,
// may say anything; an ACL whose mask takes the write away is harmless.
TEST(Journal, AJournalOthersCanWriteIsNotTrusted) {
  constexpr uint32_t kAny = 0xffffffff;
  struct Case {
    const char* what;
    unsigned mode;
    std::string acl;
    JournalFound found;
  } cases[] = {
      {"0600", 0600, "", JournalFound::Trusted},
      {"all may write", 0602, "", JournalFound::Untrusted},
      {"a named user may write",
       0600,
       Acl({{1, 6, kAny}, {2, 6, 65534}, {4, 0, kAny}, {0x10, 6, kAny}, {0x20, 0, kAny}}),
       JournalFound::Untrusted},
      {"a named group may write",
       0600,
       Acl({{1, 6, kAny}, {4, 0, kAny}, {8, 2, 65534}, {0x10, 7, kAny}, {0x20, 0, kAny}}),
       JournalFound::Untrusted},
      {"the mask takes the named user's write",
       0600,
       Acl({{1, 6, kAny}, {2, 6, 65534}, {4, 0, kAny}, {0x10, 4, kAny}, {0x20, 0, kAny}}),
       JournalFound::Trusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
    ASSERT_EQ(chmod(f.jp.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(setxattr(f.jp.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0),
                0)
          << "the test directory must take ACLs: " << strerror(errno);
    }
    std::string why;
    EXPECT_EQ(f.Read(&why), c.found) << why;
    if (c.found == JournalFound::Untrusted) {
      EXPECT_EQ(why, "writable by another user");
    }
  }
}

TEST(Journal, AStrangersJournalIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  Fixture f;
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, 65534, 65534).Ok());  // the log is root's
  std::string why;
  EXPECT_EQ(f.Read(&why), JournalFound::Untrusted);
  EXPECT_EQ(why, "owned by another user");
  // Root's journal for another user's log is trusted.
  Fixture g;
  ASSERT_EQ(fchown(g.log.Fd(), 65534, 65534), 0);
  ASSERT_TRUE(ReplaceJournal(g.jp, g.r, 0, 0).Ok());
  EXPECT_EQ(g.Read(), JournalFound::Trusted);
}

TEST(Journal, StateChangeReplacesItWhole) {
  Fixture f;
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  // A crash before an earlier rename left a torn `.new`, even a symlink.
  WriteFile(f.jp + ".new", "logsieve-journal 1\nwork /tm");
  f.r.State = JournalState::Restoring;
  f.r.Saved = f.r.Copied + 10;
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  EXPECT_EQ(f.Read(), JournalFound::Trusted);
  EXPECT_FALSE(Exists(f.jp + ".new"));
  WriteFile(f.dir.File("victim"), "keep");
  ASSERT_EQ(symlink(f.dir.File("victim").c_str(), (f.jp + ".new").c_str()), 0);
  f.r.LogKept = 3;
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  EXPECT_EQ(f.Read(), JournalFound::Trusted);
  EXPECT_EQ(ReadFile(f.dir.File("victim")), "keep");

  ASSERT_TRUE(RemoveJournal(f.jp).Ok());
  EXPECT_EQ(f.Read(), JournalFound::None);
  EXPECT_TRUE(RemoveJournal(f.jp).Ok());  // already gone
  EXPECT_EQ(f.dir.List(), (std::vector<std::string>{"bink.log", "victim"}));
}

// Whatever moment a reader looks at, it finds the old journal or the new
// one, whole: never a torn one, never none.
TEST(Journal, AReaderNeverSeesAStateChangeHalfDone) {
  Fixture f;
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    JournalRecord r = f.r;
    for (int i = 0; i < 300; ++i) {
      r.State = i % 2 ? JournalState::Emptied : JournalState::Restoring;
      r.Saved = i % 2 ? 0 : r.Copied + static_cast<uint64_t>(i);
      if (!ReplaceJournal(f.jp, r, getuid(), getgid()).Ok()) _exit(1);
    }
    _exit(0);
  }
  int reads = 0, bad = 0;
  int status = 0;
  for (;;) {
    JournalRecord got;
    JournalFound found;
    std::string why;
    ReadJournal(f.jp, f.log.Fd(), got, found, why);
    ++reads;
    if (found != JournalFound::Trusted && ++bad == 1) ADD_FAILURE() << int(found) << " " << why;
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0) << "of " << reads;
}

TEST(Journal, PrefixCrcOfAnOpenFile) {
  TempDir dir;
  std::string data(200000, 'q');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  WriteFile(dir.File("f"), data);
  platform::File f;
  ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, uint64_t{65537}, uint64_t{200000}}) {
    uint32_t crc = 1;
    bool whole = false;
    ASSERT_TRUE(PrefixCrc(f.Fd(), n, crc, whole).Ok());
    EXPECT_TRUE(whole) << n;
    EXPECT_EQ(crc, platform::Crc32c(0, data.data(), n)) << n;
  }
  uint32_t crc;
  bool whole = true;
  ASSERT_TRUE(PrefixCrc(f.Fd(), 200001, crc, whole).Ok());
  EXPECT_FALSE(whole);
  // As the copy makes them: a log never emptied gives the copy's checksum.
  std::string copy = testutil::Replaced(data);
  ASSERT_NE(copy, data);
  ASSERT_TRUE(PrefixCrc(f.Fd(), 100000, crc, whole, true).Ok());
  EXPECT_TRUE(whole);
  EXPECT_EQ(crc, platform::Crc32c(0, copy.data(), 100000));
  uint64_t off = 5;
  ASSERT_TRUE(f.Offset(off).Ok());
  EXPECT_EQ(off, 0u);  // the file offset stays
}

TEST(Journal, WorkFileMustBeTheRecordedCopy) {
  TempDir dir;
  const std::string copy = "+ 22 Dec 10:00:00 BINK one\r\n+ 22 Dec 10:00:01 BINK two\r\n";
  const std::string saved = "+ 22 Dec 11:00:00 MAIL writer\r\n";
  JournalRecord r = Sample();
  r.Copied = copy.size();
  r.CopiedCrc = platform::Crc32c(0, copy.data(), copy.size());
  JournalRecord rr = r;
  rr.State = JournalState::Restoring;
  rr.Saved = copy.size() + saved.size();
  rr.SavedCrc = platform::Crc32c(r.CopiedCrc, saved.data(), saved.size());
  struct Case {
    const char* name;
    std::string content;
    const JournalRecord* rec;
    WorkFit fit;
  };
  std::string changed = copy;
  changed[3] = 'X';
  const Case cases[] = {
      {"the copy", copy, &r, WorkFit::Fits},
      {"the copy and more", copy + "tail", &r, WorkFit::Fits},
      {"cut short", copy.substr(0, copy.size() - 1), &r, WorkFit::Short},
      {"a byte changed", changed, &r, WorkFit::Changed},
      {"restoring: copy and saved lines", copy + saved, &rr, WorkFit::Fits},
      {"restoring: saved lines missing", copy, &rr, WorkFit::Short},
      {"restoring: saved lines changed", copy + "+ 22 Dec 11:00:00 MAIL wrItEr\r\n", &rr,
       WorkFit::Changed},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("work"), c.content);
    platform::File w;
    ASSERT_TRUE(w.Open(dir.File("work"), O_RDONLY).Ok());
    WorkFit fit;
    ASSERT_TRUE(CheckWorkFile(w.Fd(), *c.rec, geteuid(), fit).Ok());
    EXPECT_EQ(fit, c.fit) << c.name;
  }
  WriteFile(dir.File("work"), copy);
  platform::File w;
  ASSERT_TRUE(w.Open(dir.File("work"), O_RDONLY).Ok());
  WorkFit fit;
  ASSERT_TRUE(CheckWorkFile(w.Fd(), r, geteuid() + 1, fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);  // another user's file
  ASSERT_EQ(link(dir.File("work").c_str(), dir.File("work2").c_str()), 0);
  ASSERT_TRUE(CheckWorkFile(w.Fd(), r, geteuid(), fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);  // a second name
  platform::File d;
  ASSERT_TRUE(d.Open(dir.Path(), O_RDONLY | O_DIRECTORY).Ok());
  ASSERT_TRUE(CheckWorkFile(d.Fd(), r, geteuid(), fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);
}
