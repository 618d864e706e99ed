// Forked helpers for the platform tests: a body run in a child process, a
// child that holds something until told to let go, a command run as the
// unprivileged account.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace forkutil {

inline bool ReadAllFd(int fd, std::string& out) {
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return n == 0;
}

// Runs `body` in a forked child and returns its report: "" when the body
// returned "", else its text, or how the child died.
inline std::string InChild(const std::function<std::string()>& body) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string r = body();
    if (write(p[1], r.data(), r.size()) < 0) _exit(3);
    _exit(r.empty() ? 0 : 1);
  }
  close(p[1]);
  std::string report;
  ReadAllFd(p[0], report);
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && report.empty()) return "child exit " + std::to_string(WEXITSTATUS(status));
  return report;
}

// A child that runs `take` (true when it holds what it should) and keeps
// it until Release() or the object goes.
class Holder {
 public:
  explicit Holder(const std::function<bool()>& take) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      char c = take() ? 'y' : 'n';
      if (write(up[1], &c, 1) != 1) _exit(3);
      if (read(down[0], &c, 1) < 0) _exit(3);  // EOF: let go
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    char c = 0;
    held_ = read(up[0], &c, 1) == 1 && c == 'y';
    close(up[0]);
    release_ = down[1];
  }
  ~Holder() { Release(); }
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

inline bool IsRoot() { return geteuid() == 0; }

// Runs `argv` as uid and gid 65534 with no supplementary groups.
inline testutil::RunResult AsNobody(std::vector<std::string> argv) {
  return testutil::Run(testutil::AsNobodyCommand(std::move(argv)));
}

}  // namespace forkutil
