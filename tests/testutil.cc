/*
 * Runs a program in a child process, collects its output and exit status, and prepares and
 * inspects the files it works on. Run joins both output streams in one pipe, RunApart keeps them
 * on two, and SpawnSilent discards them and does not wait. Each forks, wires descriptors 1 and 2
 * in the child and leaves the rest to ExecChild. Run and RunApart read to the end of output before
 * WaitExit reaps the child.
 */
#include "testutil.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "logsieve-test-XXXXXX").string();
  // mkdtemp overwrites the X's in tmpl itself, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write bits that a test took away, so the tree can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows links, so a link is skipped lest a directory outside the tree be
    // changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The iterator yields only what lies below path_, so the top directory gets its bits here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(path_))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

namespace {

// In the child: standard input from /dev/null, the environment changed,
// then the program.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::string& cwd) {
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  // If descriptor 0 was closed, open may return 0 itself, which must then stay open.
  if (null > 2) close(null);
  for (const std::string& e : env) {
    size_t eq = e.find('=');
    std::string name = e.substr(0, eq);
    // "NO_COLOR=" has its '=' at 8 and size 9, so the variable is removed; "NO_COLOR=1" sets it to
    // "1".
    if (eq + 1 == e.size()) unsetenv(name.c_str());
    else setenv(name.c_str(), e.c_str() + eq + 1, 1);
  }
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] must be a path; reaching the next line means it failed.
  execv(args[0], args.data());
  _exit(127);
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes 128 plus its number: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& cwd) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    ExecChild(argv, env, cwd);
  }
  // While the parent holds a write end, the read loop would never see the end of the pipe.
  close(fds[1]);
  RunResult r;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.Out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  r.Exit = WaitExit(pid);
  return r;
}

RunResult RunApart(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd) {
  int out[2], err[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    ExecChild(argv, env, cwd);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  // Both pipes at once: a full one must never stall the program.
  struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* to[2] = {&r.Out, &r.Err};
  int open_pipes = 2;
  char buf[65536];
  while (open_pipes > 0) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hangup too, since data may still be waiting; poll ignores
      // entries whose fd is -1.
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        to[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(p[i].fd);
        p[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Only a failed poll leaves a descriptor open here.
  for (const pollfd& q : p)
    if (q.fd >= 0) close(q.fd);
  r.Exit = WaitExit(pid);
  return r;
}

std::string DateText(int days_ago) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Steps back in units of 86400 seconds, then takes the local day, as in "05 Mar", without a
  // year.
  time_t t = time(nullptr) - static_cast<time_t>(days_ago) * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d %s", tm.tm_mday, kMonths[tm.tm_mon]);
  return buf;
}

std::string Replaced(std::string data) {
  // A tab becomes '@', while CR, LF and the length stay. Without the cast, a byte such as 0xE9
  // would be negative where char is signed, and be replaced too.
  for (char& c : data)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = '@';
  return data;
}

pid_t SpawnSilent(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Closes everything from descriptor 3 up, so the child keeps no inherited pipe or file open.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    ExecChild(argv, env, "");
  }
  // The caller must reap this pid; it is -1 if fork failed.
  return pid;
}

bool HoldsFormerLog(const std::string& held, const std::string& before) {
  return held == before || held == Replaced(before);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int DescriptorOf(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (struct dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // "." and ".." are not links, so readlink fails on them and they are passed over.
    if (n <= 0) continue;
    // readlink adds no terminator; the size passed above leaves room for it.
    target[n] = '\0';
    // Compares text, so path must be spelled as the kernel reports it: absolute, with links
    // resolved. With several matches the last one listed wins.
    if (path == target) found = std::atoi(e->d_name);
  }
  closedir(d);
  return found;
}

}  // namespace testutil
