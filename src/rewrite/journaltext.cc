/*
 * Turns a JournalRecord into lines of "key value" text and back, and decides which paths such a
 * text may hold. FormatJournal writes the magic line, the fields in one fixed order and a closing
 * CRC over all the text before it. ParseJournal checks that CRC first, then passes one shrinking
 * view of the body through four part parsers, which expect the same keys in the same order. A
 * field added, dropped or moved on one side must therefore change on the other too. CleanPath is
 * the one path rule behind the reader, IsJournalPath and JournalCanName.
 */
#include "rewrite/journal.h"

#include <charconv>
#include <cstdio>

#include "platform/crc32c.h"
#include "rules/dates.h"

// The journal's text, written and read back, and the names it may hold.
namespace rewrite {

namespace {

constexpr std::string_view kMagic = "logsieve-journal 1";
// The archive line of a run without one: no absolute path.
constexpr std::string_view kNoArchive = "-";
constexpr size_t kNameMax = 255;  // one directory entry

// The words are part of the format: ParseStatePart compares against the same ones. The "?" for an
// unlisted value would be refused there as a bad state.
const char* StateName(JournalState s) {
  switch (s) {
    case JournalState::Copied: return "copied";
    case JournalState::Emptied: return "emptied";
    case JournalState::Restoring: return "restoring";
    case JournalState::Moving: return "moving";
    case JournalState::Compacting: return "compacting";
    case JournalState::Cutting: return "cutting";
    case JournalState::Cut: return "cut";
  }
  return "?";
}

std::string Hex(uint32_t v) {
  char buf[9];
  // Padded to the eight digits ParseHex32 insists on, so 255 becomes "000000ff"; the ninth byte of
  // the buffer is the NUL.
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Decimal without sign or leading zeros (a lone "0" is fine).
bool ParseU64(std::string_view s, uint64_t& v) {
  // UINT64_MAX has 20 digits, so longer text cannot fit. A 20-digit number above it passes here
  // and is refused by from_chars as out of range.
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseHex32(std::string_view s, uint32_t& v) {
  if (s.size() != 8) return false;
  // from_chars would take capital digits too; refusing them leaves each value a single spelling,
  // the one Hex writes.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseInRange(std::string_view s, int lo, int hi, int& v) {
  uint64_t u;
  // The casts need lo and hi to be non-negative. On failure v keeps its old value.
  if (!ParseU64(s, u) || u > static_cast<uint64_t>(hi) || u < static_cast<uint64_t>(lo))
    return false;
  v = static_cast<int>(u);
  return true;
}

// An absolute path without empty, "." or ".." components, control bytes
// or a trailing slash: what the run itself records.
bool CleanPath(std::string_view p) {
  if (p.size() < 2 || p.size() > kJournalPathMax || p[0] != '/' || p.back() == '/')
    return false;
  // Unsigned, because where char is signed the bytes of UTF-8 text above 127 would be negative and
  // fail the test against 32.
  for (unsigned char c : p)
    if (c < 32 || c == 127) return false;
  size_t pos = 1;
  // Ends once pos has passed the end: for "/a/b" it goes 1, 3, 5, checking "a" and "b". In "/a//b"
  // the second slash gives an empty component, which is refused.
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view comp = p.substr(pos, slash - pos);
    if (comp.empty() || comp == "." || comp == ".." || comp.size() > kNameMax) return false;
    pos = slash + 1;
  }
  return true;
}

// Splits off the next line, which must end with LF.
bool NextLine(std::string_view& rest, std::string_view& line) {
  size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return false;
  line = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  return true;
}

// "key value" with exactly one blank between; only a path may hold blanks.
bool Field(std::string_view& rest, std::string_view key, std::string_view& value,
           bool blanks = false) {
  std::string_view line;
  if (!NextLine(rest, line)) return false;
  // The length test comes first so that line[key.size()] exists. Testing for the blank keeps one
  // key from matching a longer one: with key "work", the line "workdev 5" has a "d" there and
  // fails.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return !value.empty() && (blanks || value.find(' ') == std::string_view::npos);
}

}  // namespace

// Puts the journal in the log's own directory as a dot file: "/var/log/app.log" gives
// "/var/log/.app.log.logsieve". A name without a slash gives a journal name without one; a name
// ending in a slash has no base and is refused.
bool JournalPath(const std::string& log_name, std::string& journal) {
  size_t slash = log_name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : log_name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? log_name : log_name.substr(slash + 1);
  // ".new" is the longest suffix the journal's name ever takes.
  if (base.empty() || 1 + base.size() + 9 + 4 > kNameMax) return false;
  journal = dir + "." + base + ".logsieve";
  return true;
}

bool IsJournalPath(std::string_view path) {
  constexpr std::string_view kSuffix = ".logsieve";
  if (!CleanPath(path)) return false;
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  // Beside the log `.<name>.logsieve`; in a state directory the escaped
  // path, which never starts with a dot.
  if (!base.ends_with(kSuffix)) return false;
  std::string_view stem = base.substr(0, base.size() - kSuffix.size());
  // Refuses the names that have no log name in them, ".logsieve" and "..logsieve".
  return !stem.empty() && stem != ".";
}

// The same test ParseWorkPart applies to the work line, so a path refused here would make a
// journal that cannot be read back.
bool JournalCanName(std::string_view work) { return CleanPath(work); }

namespace {

// "none", or seconds and nanoseconds: "1767225600.123456789".
bool ParseBirth(std::string_view v, platform::FileIdentity& id) {
  id.HasBirth = false;
  if (v == "none") return true;
  size_t dot = v.find('.');
  uint64_t sec, nsec;
  // The part after the dot is a count of nanoseconds, not a decimal fraction: "12.5" is 12 s and 5
  // ns. ParseU64 refuses leading zeros, so the padded form "12.000000005" does not read; BirthText
  // writes it unpadded to match.
  if (dot == std::string_view::npos || !ParseU64(v.substr(0, dot), sec) ||
      !ParseU64(v.substr(dot + 1), nsec) || sec > INT64_MAX || nsec > 999999999)
    return false;
  id.HasBirth = true;
  id.BirthSec = static_cast<int64_t>(sec);
  id.BirthNsec = static_cast<uint32_t>(nsec);
  return true;
}

// "none", or seconds and nanoseconds, as ParseBirth reads them.
std::string BirthText(const platform::FileIdentity& id) {
  return id.HasBirth ? std::to_string(id.BirthSec) + "." + std::to_string(id.BirthNsec) : "none";
}

}  // namespace

std::string FormatJournal(const JournalRecord& r) {
  std::string t;
  // Ends each value with LF and escapes nothing, so a value holding an LF would split into two
  // lines and not read back.
  auto put = [&t](const char* key, const std::string& value) {
    t += key;
    t += ' ';
    t += value;
    t += '\n';
  };
  t += kMagic;
  t += '\n';
  put("work", r.WorkName);
  put("workdev", std::to_string(r.Work.Dev));
  put("workino", std::to_string(r.Work.Ino));
  put("workfsid", std::to_string(r.Work.Fsid));
  put("workbirth", BirthText(r.Work));
  put("workuid", std::to_string(r.Work.Uid));
  put("dev", std::to_string(r.Log.Dev));
  put("ino", std::to_string(r.Log.Ino));
  put("fsid", std::to_string(r.Log.Fsid));
  put("birth", BirthText(r.Log));
  put("copied", std::to_string(r.Copied));
  put("crc", Hex(r.CopiedCrc));
  put("days", std::to_string(r.MaxDays));
  // Any negative level is written as "off"; the reader takes only that word or 0 to 6.
  put("level", r.Level < 0 ? "off" : std::to_string(r.Level));
  put("empty", r.RemoveEmpty ? "1" : "0");
  char date[32];
  // Zero-padded to 4, 2 and 2 digits, the fixed positions at which ParseDate cuts.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.Year, r.Month, r.Day);
  put("date", date);
  put("state", StateName(r.State));
  put("saved", std::to_string(r.Saved));
  put("savedcrc", Hex(r.SavedCrc));
  put("logkept", std::to_string(r.LogKept));
  put("logkeptcrc", Hex(r.LogKeptCrc));
  put("movefrom", std::to_string(r.MoveFrom));
  put("archive", r.ArchiveName.empty() ? std::string(kNoArchive) : r.ArchiveName);
  put("archivesize", std::to_string(r.ArchiveSize));
  // Must stay last: the CRC is taken while t still ends with the LF of the archivesize line, which
  // is just the body CheckedBody cuts out.
  put("check", Hex(platform::Crc32c(0, t.data(), t.size())));
  return t;
}

namespace {

// The parts of a journal's body, each read in its order from `rest`: null
// when the part reads, else what is wrong with it.

// The check line ends the text and is the CRC of all before it; `body` is that.
const char* CheckedBody(std::string_view text, std::string_view& body) {
  // Tested before the search and the CRC, so oversized text costs no work.
  if (text.size() > kJournalMax) return "too large";
  // The last match is taken, and the LF found with it stays in the body, since the writer's CRC
  // covered it.
  size_t check_at = text.rfind("\ncheck ");
  if (check_at == std::string_view::npos) return "no check line";
  body = text.substr(0, check_at + 1);
  std::string_view rest = text.substr(check_at + 1);
  std::string_view v;
  uint32_t check;
  // What is left after the check line must be nothing, or bytes past it would go in without being
  // covered by the CRC.
  if (!Field(rest, "check", v) || !ParseHex32(v, check) || !rest.empty()) return "bad check line";
  if (platform::Crc32c(0, body.data(), body.size()) != check)
    return "check does not match: torn or edited";
  return nullptr;
}

const char* ParseWorkPart(std::string_view& rest, JournalRecord& r) {
  std::string_view line, v;
  if (!NextLine(rest, line) || line != kMagic) return "not a journal of this version";
  if (!Field(rest, "work", v, true) || !CleanPath(v)) return "bad work path";
  r.WorkName = std::string(v);
  if (!Field(rest, "workdev", v) || !ParseU64(v, r.Work.Dev)) return "bad workdev";
  if (!Field(rest, "workino", v) || !ParseU64(v, r.Work.Ino)) return "bad workino";
  if (!Field(rest, "workfsid", v) || !ParseU64(v, r.Work.Fsid)) return "bad workfsid";
  if (!Field(rest, "workbirth", v) || !ParseBirth(v, r.Work)) return "bad workbirth";
  uint64_t uid;
  // Read at 64 bits and bounded before the cast, so that 4294967296 is refused rather than
  // becoming uid 0.
  if (!Field(rest, "workuid", v) || !ParseU64(v, uid) || uid > UINT32_MAX) return "bad workuid";
  r.Work.Uid = static_cast<uint32_t>(uid);
  return nullptr;
}

const char* ParseLogPart(std::string_view& rest, JournalRecord& r) {
  std::string_view v;
  if (!Field(rest, "dev", v) || !ParseU64(v, r.Log.Dev)) return "bad dev";
  if (!Field(rest, "ino", v) || !ParseU64(v, r.Log.Ino)) return "bad ino";
  if (!Field(rest, "fsid", v) || !ParseU64(v, r.Log.Fsid)) return "bad fsid";
  if (!Field(rest, "birth", v) || !ParseBirth(v, r.Log))
    return "bad birth";
  // Sizes and offsets in the journal are held to INT64_MAX, so they still fit a signed 64-bit
  // offset.
  if (!Field(rest, "copied", v) || !ParseU64(v, r.Copied) || r.Copied > INT64_MAX)
    return "bad copied";
  if (!Field(rest, "crc", v) || !ParseHex32(v, r.CopiedCrc)) return "bad crc";
  return nullptr;
}

// Fixed width with leading zeros, so not through ParseU64.
bool FixedDigits(std::string_view s, int& n) {
  // Empty text would give 0 and pass, and nothing guards against overflow: the caller must fix the
  // width, which is at most 4 digits here.
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

// "2027-01-02": the date the run judged by.
bool ParseDate(std::string_view v, JournalRecord& r) {
  // Length and dashes come first, so that the indexing and the three cuts stay inside the text.
  return v.size() == 10 && v[4] == '-' && v[7] == '-' && FixedDigits(v.substr(0, 4), r.Year) &&
         FixedDigits(v.substr(5, 2), r.Month) && FixedDigits(v.substr(8, 2), r.Day) &&
         r.Year >= 1970 && r.Month >= 1 && r.Month <= 12 && r.Day >= 1 &&
         rules::IsValidDate({r.Year, r.Month, r.Day});
}

// The run's filters and its date.
const char* ParseChoicesPart(std::string_view& rest, JournalRecord& r) {
  std::string_view v;
  if (!Field(rest, "days", v) || !ParseInRange(v, 0, 365, r.MaxDays)) return "bad days";
  if (!Field(rest, "level", v)) return "bad level";
  // With "off" nothing is assigned, and r.Level keeps the value the fresh record started with.
  if (v != "off" && !ParseInRange(v, 0, 6, r.Level)) return "bad level";
  if (!Field(rest, "empty", v) || (v != "0" && v != "1")) return "bad empty";
  r.RemoveEmpty = v == "1";
  if (!Field(rest, "date", v) || !ParseDate(v, r)) return "bad date";
  return nullptr;
}

const char* ParseStatePart(std::string_view& rest, JournalRecord& r) {
  std::string_view v;
  if (!Field(rest, "state", v)) return "bad state";
  if (v == "copied") r.State = JournalState::Copied;
  else if (v == "emptied") r.State = JournalState::Emptied;
  else if (v == "restoring") r.State = JournalState::Restoring;
  else if (v == "moving") r.State = JournalState::Moving;
  else if (v == "compacting") r.State = JournalState::Compacting;
  else if (v == "cutting") r.State = JournalState::Cutting;
  else if (v == "cut") r.State = JournalState::Cut;
  else return "bad state";
  if (!Field(rest, "saved", v) || !ParseU64(v, r.Saved) || r.Saved > INT64_MAX)
    return "bad saved";
  if (!Field(rest, "savedcrc", v) || !ParseHex32(v, r.SavedCrc)) return "bad savedcrc";
  if (!Field(rest, "logkept", v) || !ParseU64(v, r.LogKept) || r.LogKept > INT64_MAX)
    return "bad logkept";
  if (!Field(rest, "logkeptcrc", v) || !ParseHex32(v, r.LogKeptCrc)) return "bad logkeptcrc";
  if (!Field(rest, "movefrom", v) || !ParseU64(v, r.MoveFrom) || r.MoveFrom > INT64_MAX)
    return "bad movefrom";
  if (!Field(rest, "archive", v, true) || (v != kNoArchive && !CleanPath(v))) return "bad archive";
  if (v != kNoArchive) r.ArchiveName = std::string(v);
  if (!Field(rest, "archivesize", v) || !ParseU64(v, r.ArchiveSize) || r.ArchiveSize > INT64_MAX)
    return "bad archivesize";
  // The check line is already cut off, so anything left is a line after archivesize that this
  // format does not have.
  if (!rest.empty()) return "unexpected lines";
  bool moving = r.State == JournalState::Moving;
  bool cutting = r.State == JournalState::Cutting || r.State == JournalState::Cut;
  // The saved copy begins with the copy; a journal saying otherwise lies.
  if (HoldsSaved(r.State) && r.Saved < r.Copied)
    return "saved shorter than the copy";
  // A pass never writes more than it reads in place.
  if (cutting && r.LogKept > r.Copied) return "result longer than the copy";
  // The moved stretch lies after the copy, and is something.
  if (moving && (r.MoveFrom < r.Copied || r.MoveFrom >= r.Saved))
    return "moved stretch outside the saved bytes";
  return nullptr;
}

}  // namespace

bool ParseJournal(std::string_view text, JournalRecord& out, std::string& why) {
  // Filled apart from `out`, so a journal that fails halfway leaves the caller's record as it was.
  // The first part to fail stops the rest and gives the reason.
  JournalRecord r;
  std::string_view rest;
  const char* wrong = CheckedBody(text, rest);
  if (!wrong) wrong = ParseWorkPart(rest, r);
  if (!wrong) wrong = ParseLogPart(rest, r);
  if (!wrong) wrong = ParseChoicesPart(rest, r);
  if (!wrong) wrong = ParseStatePart(rest, r);
  if (wrong) {
    why = wrong;
    return false;
  }
  out = std::move(r);
  return true;
}

}  // namespace rewrite
