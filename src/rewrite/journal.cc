#include "rewrite/journal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/acl.h"
#include "platform/crc32c.h"
#include "rewrite/workfile.h"

// The journal's file beside the log: written whole and renamed into place,
// read back only when it can be trusted; the work file checked against it.
namespace rewrite {
using platform::Outcome;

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
  bool restoring = HoldsSaved(r.State);
  uint64_t need = restoring ? r.Saved : r.Copied;
  if (static_cast<uint64_t>(st.st_size) < need) {
    fit = WorkFit::Short;
    return {};
  }
  uint32_t crc = 0;
  bool whole = true;
  Outcome o = PrefixCrc(work_fd, r.Copied, crc, whole, true);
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
