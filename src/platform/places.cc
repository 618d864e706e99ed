/*
 * Finds and prepares directories for the run's files, and looks through them for work files left
 * behind. MakePrivateDir creates first and then judges what is there with CheckPrivateDir, so an
 * existing directory meets the same rules as a new one. FindLeftFiles takes its names from NamesIn
 * and tests each file through an open descriptor. HoldAsInUse and HeldByNone are two ends of one
 * flock protocol: a file locked by the first is seen as held by the second.
 */
#include "platform/places.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/file.h"

namespace platform {

bool MayCreateIn(const std::string& dir) {
  // AT_EACCESS asks for the effective user, where plain access would ask for the real one.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool DeniedIn(const std::string& dir) {
  // errno is read only after MayCreateIn has failed, so it is that call's. EROFS and ENOENT give
  // false.
  return !MayCreateIn(dir) && (errno == EACCES || errno == EPERM);
}

bool HomeOf(uid_t uid, std::string& home) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit; the size is then a first guess, doubled while the
  // entry does not fit.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE)
    buf.resize(buf.size() * 2);
  if (!found || !pw.pw_dir || pw.pw_dir[0] != '/') return false;
  // pw_dir points into buf, so it is copied before buf goes.
  home = pw.pw_dir;
  return true;
}

namespace {

constexpr unsigned kPrivateMode = 0700;
constexpr Outcome kNotPrivate{kAccessDenied, 0};

Outcome MakeDir(const std::string& path, bool parents) {
  // EEXIST counts as made whatever bears the name; CheckPrivateDir decides later whether it will
  // do.
  if (::mkdir(path.c_str(), kPrivateMode) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT || !parents) return Fail(errno, Op::Other, path);
  size_t slash = path.find_last_of('/');
  // Ends the recursion: no parent is left to make for "/a" or a bare name.
  if (slash == 0 || slash == std::string::npos) return Fail(ENOENT, Op::Other, path);
  // For "/t/a/b" with only "/t" there, this call makes "/t/a" and the mkdir below then makes
  // "/t/a/b".
  Outcome o = MakeDir(path.substr(0, slash), parents);
  if (!o.Ok()) return o;
  if (::mkdir(path.c_str(), kPrivateMode) == 0 || errno == EEXIST) return {};
  return Fail(errno, Op::Other, path);
}

}  // namespace

Outcome MakePrivateDir(const std::string& path, bool parents, std::string& why) {
  why.clear();
  Outcome o = MakeDir(path, parents);
  return o.Ok() ? CheckPrivateDir(path, why) : o;
}

Outcome CheckPrivateDir(const std::string& path, std::string& why) {
  why.clear();
  struct stat st;
  // lstat, so that a link is seen itself and not its target.
  if (::lstat(path.c_str(), &st) != 0) return Fail(errno, Op::Other, path);
  if (S_ISLNK(st.st_mode)) why = "a symbolic link";
  else if (!S_ISDIR(st.st_mode)) why = "not a directory";
  else if (st.st_uid != ::geteuid()) why = "owned by another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = "writable by other users";
  // A refused directory has Sys 0 and a reason in `why`; a failed call has its errno and an empty
  // `why`.
  return why.empty() ? Outcome{} : kNotPrivate;
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Another run holds its work file locked: a lock had here is held by none.
bool HeldByNone(int fd) {
  // Only EWOULDBLOCK means held; another error, as where locks are not supported, counts as not
  // held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return true;
}

}  // namespace

Outcome NamesIn(const std::string& dir, bool (*keep)(std::string_view name),
                std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return errno == ENOENT ? Outcome{} : Fail(errno, Op::Other, dir);
  // readdir returns null both at the end and on an error, so errno is cleared before each call to
  // tell them apart.
  errno = 0;
  while (struct dirent* e = ::readdir(d.get())) {
    if (keep(e->d_name)) names.emplace_back(e->d_name);
    errno = 0;
  }
  return errno == 0 ? Outcome{} : Fail(errno, Op::Other, dir);
}

Outcome FindLeftFiles(const std::string& dir, bool (*keep)(std::string_view name), int64_t before,
                      std::vector<LeftFile>& found) {
  found.clear();
  std::vector<std::string> names;
  Outcome o = NamesIn(dir, keep, names);
  if (!o.Ok()) return o;
  std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const std::string& name : names) {
    // Only a regular file is opened: opening a device can do things.
    struct stat first;
    if (::lstat((base + name).c_str(), &first) != 0 || !S_ISREG(first.st_mode)) continue;
    File f;
    // The name may have changed since the lstat: O_NOFOLLOW refuses a link and O_NONBLOCK keeps a
    // FIFO from blocking the open. The fstat below then checks the file really opened.
    if (!f.Open(base + name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC).Ok())
      continue;
    struct stat st;
    if (::fstat(f.Fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid() || st.st_mtime >= before || !HeldByNone(f.Fd()))
      continue;
    found.push_back({name, static_cast<uint64_t>(st.st_size), st.st_mtime,
                     static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
  return {};
}

bool IsUniqueWorkName(std::string_view name) {
  constexpr std::string_view kPrefix = "logsieve";
  constexpr size_t kChars = 6;
  // Exactly 8 + 6 = 14 characters, so a suffix such as ".new" is refused.
  if (name.size() != kPrefix.size() + kChars || !name.starts_with(kPrefix)) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

int64_t WallSeconds() { return static_cast<int64_t>(::time(nullptr)); }

// Shared holders do not exclude each other, but each one blocks the exclusive lock HeldByNone
// tries.
bool HoldAsInUse(int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }

}  // namespace platform
