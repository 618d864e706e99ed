/*
 * Runs the journal's write, read and remove functions against real files in a temporary directory,
 * since ownership, links, modes, ACLs and rename only mean something there. A record is tied to an
 * open log by its file identity, written by ReplaceJournal, and read back through the same open
 * log, where the verdict is one of the JournalFound values. Fixture bundles that setup, and its
 * Read also compares a trusted record with the one the test holds. Cases about giving files to
 * another user are skipped unless run as root.
 */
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

#include "rewrite/journal_testutil.h"
#include "testutil.h"

using namespace rewrite;

using journaltest::ExpectSame;
using journaltest::Sample;
using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The identity a journal for `fd` records.
JournalRecord For(int fd, const std::string& work) {
  // The sample's other fields stay. Only the identity must be real, because ReadJournal compares
  // it with the open log's and calls a mismatch untrusted.
  JournalRecord r = Sample();
  platform::IdentityOf(fd, r.Log);
  r.WorkName = work;
  return r;
}

}  // namespace

TEST(Journal, WrittenPrivateAndWhole) {
  TempDir dir;
  WriteFile(dir.File("bink.log"), "x\r\n");
  platform::File log;
  ASSERT_TRUE(log.Open(dir.File("bink.log"), O_RDWR).Ok());
  std::string jp;
  ASSERT_TRUE(JournalPath(dir.File("bink.log"), jp));
  JournalRecord r = For(log.Fd(), dir.File("work"));
  // With no umask to strip bits, the 0600 found below must come from ReplaceJournal itself. The
  // old mask is put back before the first assertion, as a failed ASSERT returns at once.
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
  // The first name would add a state line of its own to the line-based text. ReplaceJournal
  // formats the record and parses it back before creating a file, so a name the parser refuses
  // leaves nothing on disk.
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
  // The refusal comes before the temporary file is made and renamed, which is why the journal
  // already there is untouched.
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
  // A clean path may hold a space, but no control character, empty part, `.` or `..` part, or
  // trailing slash.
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
    // The second turn starts with the journal and the victim left by the first. The victim must
    // go, or the link would not dangle.
    unlink(jp.c_str());
    unlink(dir.File("victim").c_str());
    ASSERT_EQ(symlink(dir.File("victim").c_str(), at.c_str()), 0);
    // The outcome is not looked at: what counts is that the link's target is neither created nor
    // written. At the journal's name the rename replaces the link itself; at the `.new` name the
    // link is removed before the exclusive create.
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
  // Each replacement is a new file renamed over the old, so owner and mode do not carry over and
  // have to be set again.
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
    // A refused journal is still a successful read: the verdict comes back in `found`, and a
    // failed outcome means the file could not be examined.
    EXPECT_TRUE(o.Ok()) << o.Code;
    if (why_out) *why_out = why;
    // A test that changes what is on disk and expects Trusted must therefore change `r` in step.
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
    // A different inode number stands for the new file, and no birth time is recorded beside it.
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
    // ReadJournal opens without blocking, so a FIFO with no writer does not hang it and reaches
    // the regular-file check.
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
    // Damaged is decided only after the type, link, owner and write checks, so these files must
    // pass those first.
    WriteFile(g.jp, text.substr(0, text.size() / 2));
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
    // Flipping the lowest bit turns one digit into another, 4 into 5 for example, so the line can
    // still look well formed while the check over the bytes no longer matches.
    text[text.find("copied ") + 7] ^= 1;
    WriteFile(g.jp, text);
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
    // The padding alone is kJournalMax bytes, so the size check refuses the file before its text
    // is read.
    WriteFile(g.jp, FormatJournal(g.r) + std::string(kJournalMax, '\n'));
    EXPECT_EQ(g.Read(), JournalFound::Damaged);
  }
}

// An access ACL in its binary form: {tag, perm, id} entries after version 2.
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string b;
  // Appends the low `bytes` bytes of v, lowest first. The entry {2, 6, 65534} becomes 02 00 06 00
  // fe ff 00 00, and five entries after the 4-byte version make 44 bytes.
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
  // The id given to entries that name no particular user or group.
  constexpr uint32_t kAny = 0xffffffff;
  // A named entry's rights count only as far as the mask allows: 6 under mask 6 keeps the write, 6
  // under mask 4 leaves 4, read only.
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
    // The mode is set before the ACL because a chmod on a file with an ACL rewrites its mask, and
    // 0600 would take the named entries' write away.
    ASSERT_EQ(chmod(f.jp.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(setxattr(f.jp.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0),
                0)
          << "the test directory must take ACLs: " << strerror(errno);
    }
    std::string why;
    EXPECT_EQ(f.Read(&why), c.found) << why;
    if (c.found == JournalFound::Untrusted) {
      // Checking the reason shows that the write check refused it, not an earlier one such as the
      // owner check.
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
  // The log changes hands after its identity was recorded. That is fine, because the owner is not
  // stored in the journal: ReadJournal takes it from the open log.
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
  // Restoring counts saved lines after the copy, so Saved may not lie before Copied; a smaller
  // value would be refused as unrecordable.
  f.r.Saved = f.r.Copied + 10;
  // The leftover is removed first; otherwise the exclusive create would fail on the existing name.
  ASSERT_TRUE(ReplaceJournal(f.jp, f.r, getuid(), getgid()).Ok());
  EXPECT_EQ(f.Read(), JournalFound::Trusted);
  EXPECT_FALSE(Exists(f.jp + ".new"));
  WriteFile(f.dir.File("victim"), "keep");
  ASSERT_EQ(symlink(f.dir.File("victim").c_str(), (f.jp + ".new").c_str()), 0);
  // A changed field lets the comparison in Read tell this replacement from the one before it.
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
  // The child is the writer and leaves through _exit, so it neither runs the remaining tests nor
  // destroys the fixture, which would delete the directory under the reader.
  if (child == 0) {
    JournalRecord r = f.r;
    for (int i = 0; i < 300; ++i) {
      r.State = i % 2 ? JournalState::Emptied : JournalState::Restoring;
      // The record alternates between two valid forms: i = 0 gives Restoring with Saved = Copied,
      // i = 1 Emptied with 0, i = 2 Restoring with Copied + 2.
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
    // The outcome can be ignored: `found` is set to None before anything is opened, so a failed
    // read counts as bad too. A journal replaced while open has zero links, which the link check
    // lets pass.
    ReadJournal(f.jp, f.log.Fd(), got, found, why);
    ++reads;
    // Every bad read is counted, but only the first is reported in detail.
    if (found != JournalFound::Trusted && ++bad == 1) ADD_FAILURE() << int(found) << " " << why;
    // Polls without waiting, so reading goes on for as long as the child writes, and happens at
    // least once.
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0) << "of " << reads;
}

