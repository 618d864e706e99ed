/*
 * Exercises where a journal is placed, how a record becomes text and is read back, which texts are
 * refused, and whether a work file still matches its record. The format cases start from Sample()
 * and change some fields before FormatJournal, or change the text after it, then hand the result
 * to ParseJournal. Edits of fields in the text go through BodyOf, Replace and Signed in that
 * order, so that the checksum fits again and the edited field is what gets judged. The PrefixCrc
 * and CheckWorkFile cases work on real files in a TempDir.
 */
#include "rewrite/journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/crc32c.h"
#include "rewrite/journal_testutil.h"
#include "testutil.h"

using namespace rewrite;

using journaltest::ExpectSame;
using journaltest::Sample;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The body with a check line that fits it: the field checks, not the
// checksum, must refuse what follows.
std::string Signed(const std::string& body) {
  // Eight digits and the closing NUL take 9 of these 16 bytes. The padding keeps leading zeros, so
  // 0x1a2b becomes 00001a2b. The body must already end in a newline, or the check line would run
  // on from its last field.
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", platform::Crc32c(0, body.data(), body.size()));
  return body + "check " + buf + "\n";
}

// Cuts at the last "check ", where the closing line starts, so the body keeps its final newline
// and Signed can append a new line to it. Text without a check line comes back whole, since rfind
// then gives npos.
std::string BodyOf(const std::string& text) { return text.substr(0, text.rfind("check ")); }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first match is replaced. A missing piece is recorded as a failure, so an edit that no
  // longer matches Sample()'s text shows up by name instead of leaving the body quietly unchanged.
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(Journal, PathBesideTheLog) {
  std::string j;
  ASSERT_TRUE(JournalPath("/var/log/fido/bink.log", j));
  EXPECT_EQ(j, "/var/log/fido/.bink.log.logsieve");
  ASSERT_TRUE(JournalPath("/bink.log", j));
  EXPECT_EQ(j, "/.bink.log.logsieve");
  // The limit leaves room for the longer name used while the journal is written: a dot, 241 bytes,
  // ".logsieve" (9) and ".new" (4) make 255, while 242 bytes would make 256.
  EXPECT_FALSE(JournalPath("/var/log/" + std::string(242, 'x'), j));  // no room in an entry
  EXPECT_TRUE(JournalPath("/var/log/" + std::string(241, 'x'), j));
  EXPECT_FALSE(JournalPath("/var/log/", j));
}

// What the log's mark may name: only a journal's name, never just any file.
TEST(Journal, MarkNamesOnlyAJournal) {
  std::string j;
  ASSERT_TRUE(JournalPath("/var/log/fido/bink.log", j));
  EXPECT_TRUE(IsJournalPath(j));
  EXPECT_TRUE(IsJournalPath("/var/lib/logsieve/var-log-fido-bink.log.logsieve"));
  // Refused in turn: empty, relative, no suffix (twice), nothing between the dot and the suffix
  // (twice), something after the suffix (twice), a ".." step, a trailing separator and a doubled
  // one.
  for (const char* p : {"", ".bink.log.logsieve", "/var/log/fido/bink.log", "/etc/passwd",
                        "/var/log/.logsieve", "/var/log/..logsieve", "/var/log/x.logsieve.",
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
  // Level -1 must survive the round trip here, although the edit below that puts "level -1" into
  // Sample()'s text is refused. A change to how levels are written or read has to keep both.
  r.Level = -1;
  r.MaxDays = 0;
  r.RemoveEmpty = false;
  r.State = JournalState::Copied;
  r.Month = 2;
  // 29 February is valid because 2028 is a leap year; the edits below show the same day refused
  // for 2027.
  r.Day = 29;
  r.Year = 2028;
  rs.push_back(r);
  r = Sample();
  r.WorkName = "/home/fido/my logs/work file";  // blanks are a path's own
  rs.push_back(r);
  r = Sample();
  r.State = JournalState::Restoring;
  // A restoring record needs Saved to reach at least to Copied, because the saved bytes follow the
  // copy in the work file: here 104857600 + 4321 = 104861921.
  r.Saved = r.Copied + 4321;
  r.SavedCrc = 0xdeadbeef;
  r.LogKept = 99;
  r.LogKeptCrc = 0x01020304;
  rs.push_back(r);
  r = Sample();
  r.State = JournalState::Moving;
  // The stretch runs from MoveFrom up to Saved, so this one starts right behind the copy and is
  // 512 bytes long.
  r.MoveFrom = r.Copied;
  r.Saved = r.Copied + 512;
  r.SavedCrc = 0x0badf00d;
  r.LogKept = 40960;
  r.LogKeptCrc = 0x11223344;
  r.ArchiveName = "/var/log/fido/old entries.log";
  r.ArchiveSize = 123456789;
  rs.push_back(r);
  for (const JournalRecord& want : rs) {
    std::string text = FormatJournal(want);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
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
  // The last length tried lacks just the final newline, so even a complete check line is refused
  // until its line is ended.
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
    // Flipping the lowest bit changes every byte in turn, those of the check line included: there
    // "0" becomes "1" and the newline becomes 0x0b, so either the checksum disagrees or the line
    // is malformed.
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
  // Each edit changes one thing in a valid body, and each must be refused alone. They cover path
  // shape, missing and reordered lines, number spelling (sign, leading zero, overflow, stray
  // blank, the letter O for a zero), ranges, dates and bounds between fields. "fsid " also occurs
  // inside "workfsid ", so that edit hits whichever line comes first; the doubled blank is wrong
  // in both.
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
         // Grows the path by nine bytes at a time until it reaches kJournalPathMax. Its entries
         // stay at eight letters, so the total length is what refuses it, unlike the single
         // 256-byte entry above.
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
      {"state emptied", "state moving"},     // so is the moved stretch's end
      {"movefrom 0", "movefrom -1"},
      {"movefrom 0\n", ""},
      {"logkeptcrc 00000000\nmovefrom 0", "movefrom 0\nlogkeptcrc 00000000"},
      {"archive -", "archive var/log/old"},
      {"archive -", "archive /var/log/../etc/passwd"},
      {"archive -", "archive "},
      {"archive -\n", ""},
      {"archivesize 0", "archivesize -1"},
      {"archivesize 0", "archivesize 99999999999999999999"},
      {"archivesize 0\n", ""},
  };
  for (const Edit& e : edits) {
    // The check line is computed after the edit; with the old one, the checksum would refuse the
    // text before the field was tested.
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
  // The reason names the first missing field, which pins down that the absent identity is what
  // refused the text.
  EXPECT_EQ(why, "bad workdev");
  // Nothing may follow the check line, even when the text before it is valid. In the next case the
  // extra bytes stand before a fitting check line, but the text is longer than kJournalMax.
  EXPECT_FALSE(ParseJournal(Signed(body) + "x\n", r, why));
  EXPECT_FALSE(ParseJournal(Signed(body + std::string(kJournalMax, '#') + "\n"), r, why));
}

TEST(Journal, PrefixCrcOfAnOpenFile) {
  TempDir dir;
  std::string data(200000, 'q');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  WriteFile(dir.File("f"), data);
  platform::File f;
  ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, uint64_t{65537}, uint64_t{200000}}) {
    // Both results start out wrong, so the call has to write them. The expected checksum is seeded
    // with 0, so the 1 passed in must not be used as a seed.
    uint32_t crc = 1;
    bool whole = false;
    ASSERT_TRUE(PrefixCrc(f.Fd(), n, crc, whole).Ok());
    EXPECT_TRUE(whole) << n;
    EXPECT_EQ(crc, platform::Crc32c(0, data.data(), n)) << n;
  }
  uint32_t crc;
  bool whole = true;
  // One byte more than the file holds is no error: the call still returns Ok, and only `whole`
  // tells that the prefix was incomplete. Callers have to check both.
  ASSERT_TRUE(PrefixCrc(f.Fd(), 200001, crc, whole).Ok());
  EXPECT_FALSE(whole);
  // As the copy makes them: a log never emptied gives the copy's checksum.
  std::string copy = testutil::Replaced(data);
  // If the replacement changed nothing, both checksums would be equal and the flag would go
  // untested.
  ASSERT_NE(copy, data);
  ASSERT_TRUE(PrefixCrc(f.Fd(), 100000, crc, whole, true).Ok());
  EXPECT_TRUE(whole);
  EXPECT_EQ(crc, platform::Crc32c(0, copy.data(), 100000));
  uint64_t off = 5;
  ASSERT_TRUE(f.Offset(off).Ok());
  EXPECT_EQ(off, 0u);  // the file offset stays
}

// A moving journal's stretch lies after the copy, within the saved bytes,
// and is not empty: the next run writes exactly those bytes over the log.
TEST(Journal, AMovedStretchMustLieInTheSavedBytes) {
  JournalRecord base = Sample();
  base.State = JournalState::Moving;
  base.Saved = base.Copied + 100;
  struct Case {
    uint64_t from, saved;
    bool ok;
  };
  const uint64_t c = base.Copied;
  // With Copied as c, the second case is the shortest stretch allowed, one byte. The refused ones
  // start inside the copy, are empty, start past the end, or are empty because nothing was saved
  // beyond the copy.
  const Case cases[] = {
      {c, c + 100, true},       {c + 99, c + 100, true}, {c - 1, c + 100, false},
      {c + 100, c + 100, false}, {c + 101, c + 100, false}, {c, c, false},
  };
  for (const Case& k : cases) {
    JournalRecord r = base;
    r.MoveFrom = k.from;
    r.Saved = k.saved;
    JournalRecord got;
    std::string why;
    EXPECT_EQ(ParseJournal(FormatJournal(r), got, why), k.ok)
        << "from " << k.from - c << " saved " << k.saved - c << ": " << why;
  }
}

// The in-place states round trip; their saved bytes begin with the copy,
// and the pass's result, read over the copy, is never longer than it.
TEST(Journal, InPlaceStatesKeepTheirBounds) {
  const JournalRecord base = Sample();
  const uint64_t c = base.Copied;
  struct Case {
    JournalState state;
    uint64_t kept, saved;
    bool ok;
  } cases[] = {
      {JournalState::Compacting, 0, 0, true},    {JournalState::Cutting, c, c, true},
      {JournalState::Cutting, c / 2, c + 40, true}, {JournalState::Cut, 0, c + 40, true},
      {JournalState::Cutting, c + 1, c + 40, false}, {JournalState::Cut, c / 2, c - 1, false},
  };
  for (const Case& k : cases) {
    JournalRecord r = base;
    r.State = k.state;
    r.LogKept = k.kept;
    r.Saved = k.saved;
    JournalRecord got;
    std::string why;
    ASSERT_EQ(ParseJournal(FormatJournal(r), got, why), k.ok)
        << static_cast<int>(k.state) << " kept " << k.kept << " saved " << k.saved << ": " << why;
    if (k.ok) {
      EXPECT_EQ(got.State, k.state);
      // Comparing the two texts covers each field the format writes, without a list of fields
      // here.
      EXPECT_EQ(FormatJournal(got), FormatJournal(r));
    }
  }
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
  // The checksum goes on from the copy's, so SavedCrc covers the copy and the saved lines
  // together, as Saved counts both.
  rr.SavedCrc = platform::Crc32c(r.CopiedCrc, saved.data(), saved.size());
  struct Case {
    const char* name;
    std::string content;
    const JournalRecord* rec;
    WorkFit fit;
  };
  std::string changed = copy;
  // The length stays the same, so the result must be Changed and not Short.
  changed[3] = 'X';
  JournalRecord rm = rr;
  rm.State = JournalState::Moving;
  rm.MoveFrom = copy.size();
  // Bytes beyond the recorded length do no harm. When the stretch loses its first byte, length and
  // content are both wrong, and Short is expected, so length decides first. The "wrItEr" lines
  // keep the length and differ only in content.
  const Case cases[] = {
      {"moving: copy and stretch", copy + saved, &rm, WorkFit::Fits},
      {"moving: stretch cut short", copy + saved.substr(1), &rm, WorkFit::Short},
      {"moving: stretch changed", copy + "+ 22 Dec 11:00:00 MAIL wrItEr\r\n", &rm,
       WorkFit::Changed},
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
    // Fits is expected although the record still carries Sample()'s invented Work identity, so
    // this call does not compare those fields with the file.
    ASSERT_TRUE(CheckWorkFile(w.Fd(), *c.rec, geteuid(), fit).Ok());
    EXPECT_EQ(fit, c.fit) << c.name;
  }
  WriteFile(dir.File("work"), copy);
  platform::File w;
  ASSERT_TRUE(w.Open(dir.File("work"), O_RDONLY).Ok());
  WorkFit fit;
  // The content still fits the record, so the owner alone makes the file a stranger.
  ASSERT_TRUE(CheckWorkFile(w.Fd(), r, geteuid() + 1, fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);  // another user's file
  // The link adds a second name to the same inode, which the descriptor already open sees as well.
  // It comes after the owner case, which needs a file with one name.
  ASSERT_EQ(link(dir.File("work").c_str(), dir.File("work2").c_str()), 0);
  ASSERT_TRUE(CheckWorkFile(w.Fd(), r, geteuid(), fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);  // a second name
  platform::File d;
  // The directory belongs to the same user, so it is refused for not being a regular file.
  ASSERT_TRUE(d.Open(dir.Path(), O_RDONLY | O_DIRECTORY).Ok());
  ASSERT_TRUE(CheckWorkFile(d.Fd(), r, geteuid(), fit).Ok());
  EXPECT_EQ(fit, WorkFit::Stranger);
}
