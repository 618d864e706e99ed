#include "rewrite/journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/acl.h"
#include "platform/crc32c.h"
#include "rewrite/workfile.h"
#include "rules/dates.h"

namespace rewrite {
using platform::Outcome;

namespace {

constexpr std::string_view kMagic = "logsieve-journal 1";
constexpr size_t kNameMax = 255;  // one directory entry

const char* StateName(JournalState s) {
  switch (s) {
    case JournalState::Copied: return "copied";
    case JournalState::Emptied: return "emptied";
    case JournalState::Restoring: return "restoring";
  }
  return "?";
}

std::string Hex(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Decimal without sign or leading zeros (a lone "0" is fine).
bool ParseU64(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseHex32(std::string_view s, uint32_t& v) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseInRange(std::string_view s, int lo, int hi, int& v) {
  uint64_t u;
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
  for (unsigned char c : p)
    if (c < 32 || c == 127) return false;
  size_t pos = 1;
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
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return !value.empty() && (blanks || value.find(' ') == std::string_view::npos);
}

}  // namespace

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
  return base.size() > 1 + kSuffix.size() && base.front() == '.' && base.ends_with(kSuffix);
}

bool JournalCanName(std::string_view work) { return CleanPath(work); }

namespace {

// "none", or seconds and nanoseconds: "1767225600.123456789".
bool ParseBirth(std::string_view v, bool& has, int64_t& sec_out, uint32_t& nsec_out) {
  has = false;
  if (v == "none") return true;
  size_t dot = v.find('.');
  uint64_t sec, nsec;
  if (dot == std::string_view::npos || !ParseU64(v.substr(0, dot), sec) ||
      !ParseU64(v.substr(dot + 1), nsec) || sec > INT64_MAX || nsec > 999999999)
    return false;
  has = true;
  sec_out = static_cast<int64_t>(sec);
  nsec_out = static_cast<uint32_t>(nsec);
  return true;
}

}  // namespace

std::string FormatJournal(const JournalRecord& r) {
  std::string t;
  auto put = [&t](const char* key, const std::string& value) {
    t += key;
    t += ' ';
    t += value;
    t += '\n';
  };
  t += kMagic;
  t += '\n';
  put("work", r.WorkName);
  put("workdev", std::to_string(r.WorkDev));
  put("workino", std::to_string(r.WorkIno));
  put("workfsid", std::to_string(r.WorkFsid));
  put("workbirth", r.WorkHasBirth ? std::to_string(r.WorkBirthSec) + "." +
                                        std::to_string(r.WorkBirthNsec)
                                  : "none");
  put("workuid", std::to_string(r.WorkUid));
  put("dev", std::to_string(r.Log.Dev));
  put("ino", std::to_string(r.Log.Ino));
  put("fsid", std::to_string(r.Log.Fsid));
  put("birth", r.Log.HasBirth ? std::to_string(r.Log.BirthSec) + "." +
                                    std::to_string(r.Log.BirthNsec)
                              : "none");
  put("copied", std::to_string(r.Copied));
  put("crc", Hex(r.CopiedCrc));
  put("days", std::to_string(r.MaxDays));
  put("level", r.Level < 0 ? "off" : std::to_string(r.Level));
  put("empty", r.RemoveEmpty ? "1" : "0");
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.Year, r.Month, r.Day);
  put("date", date);
  put("state", StateName(r.State));
  put("saved", std::to_string(r.Saved));
  put("savedcrc", Hex(r.SavedCrc));
  put("logkept", std::to_string(r.LogKept));
  put("logkeptcrc", Hex(r.LogKeptCrc));
  put("check", Hex(platform::Crc32c(0, t.data(), t.size())));
  return t;
}

bool ParseJournal(std::string_view text, JournalRecord& out, std::string& why) {
  JournalRecord r;
  auto bad = [&why](const char* what) {
    why = what;
    return false;
  };
  if (text.size() > kJournalMax) return bad("too large");
  size_t check_at = text.rfind("\ncheck ");
  if (check_at == std::string_view::npos) return bad("no check line");
  std::string_view body = text.substr(0, check_at + 1);
  std::string_view rest = text.substr(check_at + 1);
  std::string_view v;
  uint32_t check;
  if (!Field(rest, "check", v) || !ParseHex32(v, check) || !rest.empty())
    return bad("bad check line");
  if (platform::Crc32c(0, body.data(), body.size()) != check)
    return bad("check does not match: torn or edited");

  rest = body;
  std::string_view line;
  if (!NextLine(rest, line) || line != kMagic) return bad("not a journal of this version");
  if (!Field(rest, "work", v, true) || !CleanPath(v)) return bad("bad work path");
  r.WorkName = std::string(v);
  if (!Field(rest, "workdev", v) || !ParseU64(v, r.WorkDev)) return bad("bad workdev");
  if (!Field(rest, "workino", v) || !ParseU64(v, r.WorkIno)) return bad("bad workino");
  if (!Field(rest, "workfsid", v) || !ParseU64(v, r.WorkFsid)) return bad("bad workfsid");
  if (!Field(rest, "workbirth", v) ||
      !ParseBirth(v, r.WorkHasBirth, r.WorkBirthSec, r.WorkBirthNsec))
    return bad("bad workbirth");
  uint64_t uid;
  if (!Field(rest, "workuid", v) || !ParseU64(v, uid) || uid > UINT32_MAX)
    return bad("bad workuid");
  r.WorkUid = static_cast<uint32_t>(uid);
  if (!Field(rest, "dev", v) || !ParseU64(v, r.Log.Dev)) return bad("bad dev");
  if (!Field(rest, "ino", v) || !ParseU64(v, r.Log.Ino)) return bad("bad ino");
  if (!Field(rest, "fsid", v) || !ParseU64(v, r.Log.Fsid)) return bad("bad fsid");
  if (!Field(rest, "birth", v) ||
      !ParseBirth(v, r.Log.HasBirth, r.Log.BirthSec, r.Log.BirthNsec))
    return bad("bad birth");
  if (!Field(rest, "copied", v) || !ParseU64(v, r.Copied) || r.Copied > INT64_MAX)
    return bad("bad copied");
  if (!Field(rest, "crc", v) || !ParseHex32(v, r.CopiedCrc)) return bad("bad crc");
  if (!Field(rest, "days", v) || !ParseInRange(v, 0, 365, r.MaxDays)) return bad("bad days");
  if (!Field(rest, "level", v)) return bad("bad level");
  if (v != "off" && !ParseInRange(v, 0, 6, r.Level)) return bad("bad level");
  if (!Field(rest, "empty", v) || (v != "0" && v != "1")) return bad("bad empty");
  r.RemoveEmpty = v == "1";
  if (!Field(rest, "date", v) || v.size() != 10 || v[4] != '-' || v[7] != '-')
    return bad("bad date");
  {
    // Fixed width with leading zeros, so not through ParseU64.
    auto digits = [](std::string_view s, int& n) {
      n = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
      }
      return true;
    };
    if (!digits(v.substr(0, 4), r.Year) || !digits(v.substr(5, 2), r.Month) ||
        !digits(v.substr(8, 2), r.Day) || r.Year < 1970 || r.Month < 1 || r.Month > 12 ||
        r.Day < 1 || !rules::IsValidDate({r.Year, r.Month, r.Day}))
      return bad("bad date");
  }
  if (!Field(rest, "state", v)) return bad("bad state");
  if (v == "copied") r.State = JournalState::Copied;
  else if (v == "emptied") r.State = JournalState::Emptied;
  else if (v == "restoring") r.State = JournalState::Restoring;
  else return bad("bad state");
  if (!Field(rest, "saved", v) || !ParseU64(v, r.Saved) || r.Saved > INT64_MAX)
    return bad("bad saved");
  if (!Field(rest, "savedcrc", v) || !ParseHex32(v, r.SavedCrc)) return bad("bad savedcrc");
  if (!Field(rest, "logkept", v) || !ParseU64(v, r.LogKept) || r.LogKept > INT64_MAX)
    return bad("bad logkept");
  if (!Field(rest, "logkeptcrc", v) || !ParseHex32(v, r.LogKeptCrc))
    return bad("bad logkeptcrc");
  if (!rest.empty()) return bad("unexpected lines");
  // The saved copy begins with the copy; a journal saying otherwise lies.
  if (r.State == JournalState::Restoring && r.Saved < r.Copied)
    return bad("saved shorter than the copy");
  out = std::move(r);
  return true;
}

namespace {

// Writes the whole text into a new file at `path`, flushed.
Outcome WriteNew(const std::string& path, const std::string& text, uint32_t uid, uint32_t gid) {
  platform::File f;
  Outcome o = f.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!o.Ok()) return o;
  // The journal names the copy of the log: no wider than the log's owner.
  if (::fchmod(f.Fd(), 0600) != 0) o = platform::Fail(errno, platform::Op::Other, path);
  if (o.Ok() && ::geteuid() == 0) o = f.SetOwner(uid, gid);
  if (o.Ok()) o = f.WriteAll(text.data(), text.size());
  if (o.Ok()) o = f.Sync();
  Outcome c = f.Close();
  if (o.Ok()) o = c;
  if (!o.Ok()) platform::RemoveFile(path);
  return o;
}

// A record the next run would refuse is not written: a work name with a
// line end, a relative one, a date out of range.
bool Recordable(const JournalRecord& r, std::string& text) {
  text = FormatJournal(r);
  JournalRecord back;
  std::string why;
  return ParseJournal(text, back, why);
}

constexpr Outcome kUnrecordable{platform::kPathNotFound, EINVAL};  // the name is invalid

// The run writes its journal 0600: a journal another account (other than
// root) can write, through its mode or its ACL, may say anything.
bool WritableByOthers(int fd, const struct stat& st) {
  platform::Writers w = platform::WritersOf(fd, st);
  if (w.Unknown || w.Other || (w.Group && st.st_gid != 0)) return true;
  for (uint32_t u : w.Users)
    if (u != 0 && u != st.st_uid) return true;
  for (uint32_t g : w.Groups)
    if (g != 0) return true;
  return false;
}

}  // namespace

Outcome ReplaceJournal(const std::string& path, const JournalRecord& r, uint32_t owner_uid,
                       uint32_t owner_gid) {
  std::string tmp = path + std::string(kJournalTempSuffix);
  // A `.new` a crash left before its rename: the old journal still holds.
  Outcome o = platform::RemoveFileIfAny(tmp);
  if (!o.Ok()) return o;
  std::string text;
  if (!Recordable(r, text)) return kUnrecordable;
  if (!(o = WriteNew(tmp, text, owner_uid, owner_gid)).Ok()) return o;
  if (!(o = platform::RenameFile(tmp, path)).Ok()) {
    platform::RemoveFile(tmp);
    return o;
  }
  return platform::SyncParentDir(path);
}

Outcome RemoveJournal(const std::string& path) {
  std::string tmp = path + std::string(kJournalTempSuffix);
  Outcome o = platform::RemoveFileIfAny(tmp);
  if (o.Ok()) o = platform::RemoveFileIfAny(path);
  return o.Ok() ? platform::SyncParentDir(path) : o;
}

Outcome ReadJournal(const std::string& path, int log_fd, JournalRecord& r, JournalFound& found,
                    std::string& why) {
  found = JournalFound::None;
  why.clear();
  platform::File f;
  Outcome o = f.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!o.Ok()) {
    if (o.Sys == ENOENT) return {};
    if (o.Sys == ELOOP) {
      found = JournalFound::Untrusted;
      why = "a symbolic link";
      return {};
    }
    return o;
  }
  platform::FileIdentity log;
  if (!(o = platform::IdentityOf(log_fd, log)).Ok()) return o;
  struct stat st;
  if (::fstat(f.Fd(), &st) != 0) return platform::Fail(errno, platform::Op::Other, path);
  auto refuse = [&](JournalFound how, const char* what) {
    found = how;
    why = what;
    return Outcome{};
  };
  if (!S_ISREG(st.st_mode)) return refuse(JournalFound::Untrusted, "not a regular file");
  // Zero links: replaced while it was opened; what was read is still whole.
  if (st.st_nlink > 1) return refuse(JournalFound::Untrusted, "more than one link");
  if (st.st_uid != log.Uid && st.st_uid != 0)
    return refuse(JournalFound::Untrusted, "owned by another user");
  if (WritableByOthers(f.Fd(), st))
    return refuse(JournalFound::Untrusted, "writable by another user");
  if (static_cast<uint64_t>(st.st_size) > kJournalMax)
    return refuse(JournalFound::Damaged, "too large");
  std::string text(kJournalMax + 1, '\0');
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    if (!(o = f.Read(text.data() + have, text.size() - have, got)).Ok()) return o;
    if (got == 0) break;
    have += got;
    if (have == text.size()) break;  // grew past the limit while read
  }
  text.resize(have);
  JournalRecord parsed;
  if (!ParseJournal(text, parsed, why)) {
    found = JournalFound::Damaged;
    return {};
  }
  if (!platform::SameFile(parsed.Log, log))
    return refuse(JournalFound::Untrusted, "written for another file");
  r = std::move(parsed);
  r.Log.Uid = log.Uid;
  r.Log.Gid = log.Gid;
  found = JournalFound::Trusted;
  return {};
}

namespace {

// Carries `crc` on over bytes [pos, n) of `fd`; `whole` false when the file
// ends first.
Outcome ContinueCrc(int fd, uint64_t pos, uint64_t n, uint32_t& crc, bool& whole,
                    bool replaced) {
  constexpr size_t kBlock = 1 << 16;
  std::string buf(kBlock, '\0');
  whole = true;
  while (pos < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, n - pos));
    size_t got = 0;
    Outcome o = platform::Pread(fd, buf.data(), want, pos, got);
    if (!o.Ok()) return o;
    if (got == 0) {
      whole = false;
      return {};
    }
    if (replaced) ReplaceControls(buf.data(), got);
    crc = platform::Crc32c(crc, buf.data(), got);
    pos += got;
  }
  return {};
}

}  // namespace

Outcome PrefixCrc(int fd, uint64_t n, uint32_t& crc, bool& whole, bool replaced) {
  crc = 0;
  return ContinueCrc(fd, 0, n, crc, whole, replaced);
}

Outcome CheckWorkFile(int work_fd, const JournalRecord& r, uint32_t run_uid, WorkFit& fit) {
  fit = WorkFit::Stranger;
  struct stat st;
  if (::fstat(work_fd, &st) != 0) return platform::Fail(errno, platform::Op::Other);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != run_uid) return {};
  bool restoring = r.State == JournalState::Restoring;
  uint64_t need = restoring ? r.Saved : r.Copied;
  if (static_cast<uint64_t>(st.st_size) < need) {
    fit = WorkFit::Short;
    return {};
  }
  uint32_t crc = 0;
  bool whole = true;
  Outcome o = PrefixCrc(work_fd, r.Copied, crc, whole);
  if (!o.Ok()) return o;
  if (!whole) {
    fit = WorkFit::Short;
    return {};
  }
  if (crc != r.CopiedCrc) {
    fit = WorkFit::Changed;
    return {};
  }
  if (restoring) {
    // The saved lines follow the copy: the checksum goes on over them alone
    // (the journal is refused where they would come before its end).
    if (!(o = ContinueCrc(work_fd, r.Copied, r.Saved, crc, whole, false)).Ok()) return o;
    if (!whole) {
      fit = WorkFit::Short;
      return {};
    }
    if (crc != r.SavedCrc) {
      fit = WorkFit::Changed;
      return {};
    }
  }
  fit = WorkFit::Fits;
  return {};
}

}  // namespace rewrite
