/*
 * Walks an absolute path from the root, holding each directory by descriptor, so that a rename or
 * swapped link cannot redirect a step already taken. The parent descriptor and final name this
 * yields are what opening and removal work on. The identity check in turn asks the opened
 * descriptor, not the path.
 */
#include "platform/linkfree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/retry.h"

namespace platform {

namespace {

constexpr Outcome kElsewhere{kAccessDenied, 0};

// No mode is passed to openat, so flags must not include O_CREAT or O_TMPFILE.
int OpenAt(int dir, const char* name, int flags) {
  int fd = RetryOnSignal([&] { return ::openat(dir, name, flags | O_CLOEXEC); });
  return fd;
}

}  // namespace

Outcome OpenParentWithoutLinks(const std::string& path, File& dir, std::string& name) {
  // Cleared first, so that any failure leaves dir closed and name empty.
  dir.Close();
  name.clear();
  size_t last = path.find_last_of('/');
  // "/a/b" has its last slash at 2 and gives "b"; "/a/" is refused, as nothing follows its last
  // slash.
  if (path.empty() || path[0] != '/' || last + 1 >= path.size()) return Fail(EINVAL, Op::Other, path);
  File cur;
  int fd = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (fd < 0) return Fail(errno, Op::Other, path);
  cur.Adopt(fd);
  // A slash is always found, since at <= last; for "/b" the loop never runs and the parent is the
  // root.
  for (size_t at = 1; at <= last;) {
    size_t slash = path.find('/', at);
    std::string comp = path.substr(at, slash - at);
    at = slash + 1;
    if (comp.empty()) continue;
    // O_PATH without O_DIRECTORY opens a link itself: fstat tells it from a
    // directory, and it is never followed.
    fd = OpenAt(cur.Fd(), comp.c_str(), O_PATH | O_NOFOLLOW);
    if (fd < 0) return Fail(errno, Op::Other, path);
    File next;
    next.Adopt(fd);
    struct stat st;
    if (::fstat(next.Fd(), &st) != 0) return Fail(errno, Op::Other, path);
    if (S_ISLNK(st.st_mode)) return Fail(ELOOP, Op::Other, path);
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR, Op::Other, path);
    cur = std::move(next);
  }
  // The directory reached, opened for reading through its own descriptor:
  // the same directory, whatever its name leads to by now.
  fd = OpenAt(cur.Fd(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(errno, Op::Other, path);
  // Unlike the walk's O_PATH descriptors, this one can be given to fsync, as RemoveFromDir does.
  dir.Adopt(fd);
  name = path.substr(last + 1);
  return {};
}

Outcome OpenInDir(const File& dir, const std::string& name, int flags, File& f) {
  f.Close();
  int fd = OpenAt(dir.Fd(), name.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return Fail(errno, Op::Other, name);
  f.Adopt(fd);
  return {};
}

bool IsTheFile(const File& f, uid_t owner, const FileIdentity& recorded) {
  struct stat st;
  FileIdentity now;
  // The order matters: IdentityOf fills now before SameFile reads it, and a failed call counts as
  // no match.
  return ::fstat(f.Fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         st.st_uid == owner && IdentityOf(f.Fd(), now).Ok() && SameFile(now, recorded);
}

Outcome RemoveFromDir(const File& dir, const std::string& name, uint64_t dev, uint64_t ino) {
  struct stat st;
  if (::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Outcome{} : Fail(errno, Op::Other, name);
  if (st.st_dev != dev || st.st_ino != ino) return kElsewhere;
  // ENOENT here means the name vanished after the check above; the directory is still flushed.
  if (::unlinkat(dir.Fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    return Fail(errno, Op::Other, name);
  // A failure here is reported although the name is already gone.
  if (::fsync(dir.Fd()) != 0) return Fail(errno, Op::Other, name);
  return {};
}

}  // namespace platform
