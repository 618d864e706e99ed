// The scene of the hostile and careless cases: the mailer's account and
// root's, a run in the background that the fault injector stops at a
// chosen step, and the texts the runs print.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "injectorlib.h"
#include "safetyutil.h"
#include "testutil.h"

namespace hostile {

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;


const std::vector<std::string> kOpts = {"-d14", "-0"};
constexpr uid_t kMailer = safety::kNobody;

inline std::string Before() {
  return safety::Lines(30, 40, "\r\n", "old") + "\r\n" + safety::Lines(40, 0, "\r\n", "kept");
}

inline bool Root() { return geteuid() == 0; }

// Who runs the binary: root itself, or the mailer's account through setpriv.
enum class As { Root, Mailer };

inline const char* AsName(As as) { return as == As::Root ? "as root" : "as the mailer's account"; }

inline std::vector<std::string> Argv(As as, const std::vector<std::string>& args) {
  std::vector<std::string> argv{safety::Bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (as == As::Mailer) argv = testutil::AsNobodyCommand(std::move(argv));
  return argv;
}

inline void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path << ": " << strerror(errno);
}

// The scene: a root directory readable by all, holding the mailer's
// directory with the log, a spool directory for -t files and TEMP, and a
// directory of root's own (0700) with a file the attacks aim at.
struct Scene {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Log = Mail + "/mailer.log";
  std::string Spool = Dir.File("spool");
  std::string Temp = Dir.File("temp");
  std::string Secret = Dir.File("secret");
  std::string Victim = Secret + "/authorized_keys";
  std::string Before = hostile::Before();
  std::string Cleaned = safety::Cleaned(Before, kOpts);

  // `mailer`: the mail, spool and temp directories and the log belong to the
  // mailer's account.
  explicit Scene(bool mailer) {
    chmod(Dir.Path().c_str(), 0755);
    for (const std::string& d : {Mail, Spool, Temp}) mkdir(d.c_str(), 0755);
    mkdir(Secret.c_str(), 0700);
    WriteFile(Log, Before);
    WriteFile(Victim, "ssh-ed25519 AAAA root@host\n");
    if (mailer) {
      for (const std::string& p : {Mail, Spool, Temp, Log}) Own(p, kMailer);
    }
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"-f" + Log};
    a.insert(a.end(), kOpts.begin(), kOpts.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    more.push_back("TEMP=" + Temp);
    return more;
  }
  bool VictimUntouched() const { return ReadFile(Victim) == "ssh-ed25519 AAAA root@host\n"; }
};

// A run started in the background, its console in a file.
struct Background {
  pid_t Pid = -1;
  std::string OutFile;

  // `err` (empty: with the output) takes standard error apart.
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& out, rlim_t fsize = RLIM_INFINITY, const std::string& err = {}) {
    OutFile = out;
    Pid = fork();
    if (Pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      if (!err.empty()) fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      if (fsize != RLIM_INFINITY) {
        struct rlimit r = {fsize, fsize};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // True once the run stopped itself at the injector's call.
  bool Stopped() {
    int status = 0;
    if (waitpid(Pid, &status, WUNTRACED) != Pid) return false;
    if (WIFSTOPPED(status)) return true;
    Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Pid = -1;
    return false;
  }
  int Finish(std::string& out) {
    if (Pid > 0) {
      kill(Pid, SIGCONT);
      int status = 0;
      waitpid(Pid, &status, 0);
      Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Pid = -1;
    }
    out = ReadFile(OutFile);
    return Exit;
  }
  ~Background() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      kill(Pid, SIGCONT);
      waitpid(Pid, nullptr, 0);
    }
  }
  int Exit = -1;
};

// The injector's settings that stop a run after the Nth `call` on `path`.
inline std::vector<std::string> StopAt(const std::string& call, int nth, const std::string& path = {}) {
  std::vector<std::string> e = {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=" + call,
                                "LOGSIEVE_FI_NTH=" + std::to_string(nth),
                                "LOGSIEVE_FI_ACTION=stop"};
  if (!path.empty()) e.push_back("LOGSIEVE_FI_PATH=" + path);
  return e;
}

inline std::vector<As> Accounts() {
  if (Root()) return {As::Root, As::Mailer};
  return {As::Root};  // "root" is then whoever runs the tests
}

inline std::string KeptName(const std::string& out) {
  const std::string head = "The former content of the log is kept in ";
  size_t p = out.find(head);
  if (p == std::string::npos) return {};
  size_t e = out.find(".\n", p);
  return out.substr(p + head.size(), e - p - head.size());
}

}  // namespace hostile
