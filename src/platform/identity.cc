#include "platform/identity.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/acl.h"
#include "platform/retry.h"
#include "platform/system.h"

namespace platform {

namespace {

// Where a group other than root's or every account can change the
// directory's entries.
bool OpenToOthers(const DirFacts& d) {
  for (gid_t g : d.AclGroups)
    if (g != 0) return true;
  return (d.GroupWrite && d.Group != 0) || d.OtherWrite;
}

// A sticky directory only passed through: its writers cannot move what
// others own in it.
bool PassedSticky(const DirFacts& d) { return !d.Holds && d.Sticky; }

DirFacts FactsOf(int fd, const struct stat& st) {
  DirFacts d;
  d.Owner = st.st_uid;
  d.Group = st.st_gid;
  d.Sticky = (st.st_mode & S_ISVTX) != 0;
  Writers w = WritersOf(fd, st);
  d.GroupWrite = w.Group;
  d.OtherWrite = w.Other;
  d.AclUsers.assign(w.Users.begin(), w.Users.end());
  d.AclGroups.assign(w.Groups.begin(), w.Groups.end());
  d.AclUnknown = w.Unknown;
  return d;
}

// Empty components drop out, so "//a//b/" gives "a" and "b". The trailing slash is lost with them,
// which is why TraceRoad notes it in want_dir before splitting.
std::deque<std::string> Split(const std::string& path) {
  std::deque<std::string> comps;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) comps.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return comps;
}

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// The room for a link's target when its size is not known (st_size 0).
constexpr size_t kUnsizedLink = 255;

File Adopted(int fd) {
  File f;
  f.Adopt(fd);
  return f;
}

// A directory on the stack of the walk: its descriptor, its name, and its
// entry in Road::Dirs.
struct Step {
  File Dir;
  std::string Name;
  // An index and not a pointer, because Dirs may move its elements as it grows.
  size_t Facts;
};

std::string Joined(const std::vector<Step>& stack, const std::string& last) {
  std::string p;
  for (size_t i = 1; i < stack.size(); ++i) p += "/" + stack[i].Name;
  return p + "/" + last;
}

// One walk of an absolute path. The stack holds the directories passed and
// still on the way; whatever ends the walk, they close with it.
class Walk {
 public:
  Walk(Road& road, Links rule, uid_t self) : road_(road), rule_(rule), self_(self) {}
  Outcome Trace(const std::string& full);

 private:
  // The next name to look up in the top directory; false when none is left.
  bool NextName(std::string& c);
  Outcome ToRoot();
  Outcome Push(File dir, std::string name);
  Outcome Missing(int err, const std::string& c, bool final);
  // Reads the link and puts its target in front of what is left to walk.
  Outcome Splice(File link, const struct stat& st, bool final);
  // The top directory is the one that holds (or would hold) `name`.
  void Hold(const std::string& name, std::string path);
  DirFacts& Top() { return road_.Dirs[stack_.back().Facts]; }

  Road& road_;
  const Links rule_;
  const uid_t self_;
  std::deque<std::string> todo_;
  std::vector<Step> stack_;
  int links_ = 0;
};

Outcome Walk::Trace(const std::string& full) {
  const bool want_dir = full.back() == '/';
  todo_ = Split(full);
  Outcome out = ToRoot();
  if (!out.Ok()) return out;
  std::string last = ".";  // only "/" itself: it is its own directory
  std::string c;
  while (NextName(c)) {
    const bool final = todo_.empty();
    int fd = RetryOnSignal([&] { return ::openat(stack_.back().Dir.Fd(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return Missing(errno, c, final);
    File f = Adopted(fd);
    struct stat st;
    if (::fstat(f.Fd(), &st) != 0) return Fail(errno, Op::Other);
    if (S_ISLNK(st.st_mode)) {
      if (!(out = Splice(std::move(f), st, final)).Ok()) return out;
    } else if (!final) {
      if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR, Op::Other);
      if (!(out = Push(std::move(f), c)).Ok()) return out;
    } else {
      if (want_dir && !S_ISDIR(st.st_mode)) return Fail(ENOTDIR, Op::Other);
      last = c;
    }
  }
  Hold(last, last == "." ? "/" : Joined(stack_, last));
  return {};
}

bool Walk::NextName(std::string& c) {
  while (!todo_.empty()) {
    c = std::move(todo_.front());
    todo_.pop_front();
    if (c == "." || c == "..") {
      if (c == ".." && stack_.size() > 1) stack_.pop_back();
      if (!todo_.empty()) continue;
      // The path ends in a directory ("dir/." or "dir/.."): the file is
      // that directory, named in its parent.
      if (stack_.size() > 1) {
        c = std::move(stack_.back().Name);
        stack_.pop_back();
      } else {
        c = ".";
      }
    }
    return true;
  }
  return false;
}

Outcome Walk::ToRoot() {
  stack_.clear();
  int fd = RetryOnSignal([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return Fail(errno, Op::Other);
  return Push(Adopted(fd), "");
}

Outcome Walk::Push(File dir, std::string name) {
  struct stat st;
  if (::fstat(dir.Fd(), &st) != 0) return Fail(errno, Op::Other);
  road_.Dirs.push_back(FactsOf(dir.Fd(), st));
  stack_.push_back({std::move(dir), std::move(name), road_.Dirs.size() - 1});
  return {};
}

Outcome Walk::Missing(int err, const std::string& c, bool final) {
  // The path as far as the walk got: with a missing directory, its parent
  // is missing too and the code is 3, as for the system's open.
  Outcome out = Fail(err, Op::Other, Joined(stack_, final ? c : c + "/" + todo_.front()));
  // Where the file would be made, held like a found one's.
  if (err == ENOENT && final) Hold(c, Joined(stack_, c));
  return out;
}

Outcome Walk::Splice(File link, const struct stat& st, bool final) {
  Top().Holds = true;
  if (rule_ == Links::Guarded && (final || OthersMayWrite(Top(), self_)))
    return Outcome{kAccessDenied, ELOOP};
  std::string target((st.st_size > 0 ? static_cast<size_t>(st.st_size) : kUnsizedLink) + 1, '\0');
  ssize_t n = ::readlinkat(link.Fd(), "", target.data(), target.size());
  int err = errno;
  link.Close();
  if (n < 0 || static_cast<size_t>(n) >= target.size())
    return Fail(n < 0 ? err : ENAMETOOLONG, Op::Other);
  target.resize(static_cast<size_t>(n));
  if (++links_ > kMaxLinks || target.empty())
    return Fail(target.empty() ? ENOENT : ELOOP, Op::Other);
  std::deque<std::string> more = Split(target);
  if (final && target.back() == '/' && more.empty()) more.push_back(".");
  todo_.insert(todo_.begin(), more.begin(), more.end());
  return target.front() == '/' ? ToRoot() : Outcome{};
}

void Walk::Hold(const std::string& name, std::string path) {
  Top().Holds = true;
  road_.Path = std::move(path);
  road_.Name = name;
  road_.Dir = std::move(stack_.back().Dir);
}

}  // namespace

bool OthersMayWrite(const DirFacts& d, uid_t self) {
  return OpenToOthers(d) || (d.Owner != self && d.Owner != 0);
}

IdentityChoice ChooseIdentity(const std::vector<DirFacts>& road, uid_t euid) {
  if (euid != 0) return {};
  const IdentityChoice refuse{Stance::Refuse, 0, false};
  uid_t other = 0;
  auto take = [&other](uid_t u) {
    if (u == 0) return true;
    if (other != 0 && u != other) return false;
    other = u;
    return true;
  };
  for (const DirFacts& d : road) {
    if (!take(d.Owner)) return refuse;
    if (PassedSticky(d)) continue;
    for (uid_t u : d.AclUsers)
      if (!take(u)) return refuse;
  }
  bool owns = false;
  for (const DirFacts& d : road) {
    bool own = other != 0 && d.Owner == other;
    owns = owns || own;
    if (PassedSticky(d)) continue;
    // An ACL that could not be read may name anyone.
    if (d.AclUnknown) return refuse;
    if (OpenToOthers(d) && !own) return refuse;
  }
  if (other == 0) return {};
  return {Stance::BecomeUser, other, !owns};
}

Outcome TraceRoad(const std::string& path, Road& road, Links rule, uid_t self) {
  road.Dirs.clear();
  road.Dir.Close();
  road.Name.clear();
  road.Path.clear();
  if (path.empty()) return Fail(ENOENT, Op::Other);
  std::string full = path;
  if (path.front() != '/') {
    std::string cwd;
    if (!CurrentDir(cwd)) return Fail(errno, Op::Other);
    full = cwd + "/" + path;
  }
  return Walk(road, rule, self).Trace(full);
}

Outcome OpenOnRoad(const Road& road, int flags, File& f, unsigned mode) {
  f.Close();
  if (!road.Dir.IsOpen() || road.Name.empty()) return Fail(EBADF, Op::Other);
  int fd = RetryOnSignal([&] { return ::openat(road.Dir.Fd(), road.Name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (fd < 0) return Fail(errno, Op::Other, road.Path);
  f.Adopt(fd);
  return {};
}

Outcome FindUser(uid_t uid, User& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  int err;
  while ((err = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  // Some systems say "no such user" with an error instead of no entry.
  if (!found && (err == 0 || err == ENOENT || err == ESRCH)) return Outcome{kAccessDenied, static_cast<int16_t>(err)};
  if (err != 0) return Fail(err, Op::Other);
  user.Uid = pw.pw_uid;
  user.Gid = pw.pw_gid;
  user.Name = pw.pw_name;
  return {};
}

Outcome TakeIdentity(const User& user) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(user.Name.c_str(), user.Gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      break;
    }
    // glibc says how many it needs; others only that it needs more.
    groups.resize(static_cast<size_t>(n) > groups.size() ? static_cast<size_t>(n)
                                                         : groups.size() * 2);
  }
  if (::setgroups(groups.size(), groups.data()) != 0) return Fail(errno, Op::Other);
  if (::setresgid(user.Gid, user.Gid, user.Gid) != 0) return Fail(errno, Op::Other);
  if (::setresuid(user.Uid, user.Uid, user.Uid) != 0) return Fail(errno, Op::Other);

  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 ||
      ru != user.Uid || eu != user.Uid || su != user.Uid || rg != user.Gid ||
      eg != user.Gid || sg != user.Gid)
    return Outcome{kAccessDenied, EPERM};
  if (user.Uid != 0 && (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 ||
                        ::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0))
    return Outcome{kAccessDenied, EPERM};
  return {};
}

}  // namespace platform
