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

// A directory on the stack of the walk: its descriptor, its name, and its
// entry in Road::Dirs.
struct Step {
  int Fd;
  std::string Name;
  size_t Facts;
};

std::string Joined(const std::vector<Step>& stack, const std::string& last) {
  std::string p;
  for (size_t i = 1; i < stack.size(); ++i) p += "/" + stack[i].Name;
  return p + "/" + last;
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
  const bool want_dir = full.back() == '/';
  std::deque<std::string> todo = Split(full);

  std::vector<Step> stack;
  Outcome out;
  auto close_all = [&] {
    for (const Step& s : stack) ::close(s.Fd);
    stack.clear();
  };
  auto push = [&](int fd, const std::string& name) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return Fail(err, Op::Other);
    }
    road.Dirs.push_back(FactsOf(fd, st));
    stack.push_back({fd, name, road.Dirs.size() - 1});
    return Outcome{};
  };
  auto to_root = [&] {
    close_all();
    int fd = RetryOnSignal([&] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return Fail(errno, Op::Other);
    return push(fd, "");
  };
  if (!(out = to_root()).Ok()) return out;

  int links = 0;
  std::string last;  // the final component, once reached
  int last_fd = -1;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") {
      if (todo.empty()) c = "";  // "dir/." names the directory itself
      else continue;
    }
    if (c == "..") {
      if (stack.size() > 1) {
        ::close(stack.back().Fd);
        stack.pop_back();
      }
      if (!todo.empty()) continue;
      c = "";
    }
    const bool final = todo.empty();
    if (c.empty()) {
      // The path ends in a directory: the file is that directory, named in
      // its parent.
      if (stack.size() > 1) {
        Step top = stack.back();
        stack.pop_back();
        c = top.Name;
        ::close(top.Fd);
      } else {
        c = ".";
      }
    }
    int fd = RetryOnSignal([&] { return ::openat(stack.back().Fd, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
      int err = errno;
      // The path as far as the walk got: with a missing directory, its
      // parent is missing too and the code is 3, as for the system's open.
      out = Fail(err, Op::Other, Joined(stack, final ? c : c + "/" + todo.front()));
      if (err == ENOENT && final) {
        // Where the file would be made, held like a found one's.
        road.Dirs[stack.back().Facts].Holds = true;
        road.Path = Joined(stack, c);
        road.Name = c;
        road.Dir.Adopt(stack.back().Fd);
        stack.pop_back();
      }
      close_all();
      return out;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      out = Fail(errno, Op::Other);
      ::close(fd);
      close_all();
      return out;
    }
    if (S_ISLNK(st.st_mode)) {
      road.Dirs[stack.back().Facts].Holds = true;
      if (rule == Links::Guarded &&
          (final || OthersMayWrite(road.Dirs[stack.back().Facts], self))) {
        ::close(fd);
        close_all();
        return Outcome{kAccessDenied, ELOOP};
      }
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
      int err = errno;
      ::close(fd);
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        close_all();
        return Fail(n < 0 ? err : ENAMETOOLONG, Op::Other);
      }
      target.resize(static_cast<size_t>(n));
      if (++links > 40 || target.empty()) {
        close_all();
        return Fail(target.empty() ? ENOENT : ELOOP, Op::Other);
      }
      std::deque<std::string> more = Split(target);
      if (final && target.back() == '/' && more.empty()) more.push_back(".");
      todo.insert(todo.begin(), more.begin(), more.end());
      if (target.front() == '/' && !(out = to_root()).Ok()) return out;
      continue;
    }
    if (!final) {
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        out = Fail(ENOTDIR, Op::Other);
        close_all();
        return out;
      }
      if (!(out = push(fd, c)).Ok()) {
        close_all();
        return out;
      }
      continue;
    }
    if (want_dir && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      close_all();
      return Fail(ENOTDIR, Op::Other);
    }
    last = c;
    last_fd = fd;
  }
  if (last_fd < 0) {
    // Only "/" itself: it is its own directory.
    last = ".";
  } else {
    ::close(last_fd);
  }
  road.Dirs[stack.back().Facts].Holds = true;
  road.Path = last == "." ? "/" : Joined(stack, last);
  road.Name = last;
  road.Dir.Adopt(stack.back().Fd);
  stack.pop_back();
  close_all();
  return {};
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
