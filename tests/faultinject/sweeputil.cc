/*
 * Runs the program under test in throwaway directories and builds the log it is fed. MakeFixture
 * grows the input log and the expected result side by side, and a Site lays that log out on disk.
 * RunAt turns a Site into a command line and an environment, which Spawn executes while collecting
 * output and exit code. A Site must outlive its runs, since they work on its paths. InParallel
 * spreads indices over threads and knows nothing of the rest.
 */
#include "injectorlib.h"
#include "sweeputil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

extern char** environ;

namespace sweeputil {

using testutil::DateText;
using testutil::Replaced;
using testutil::WriteFile;

Exec Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, bool stops) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Exec r;
  int fds[2];
  // A failed pipe returns the default Exec, with Exit at -1 and no output. Close-on-exec keeps a
  // child forked by another thread from holding this write end past its exec, which would delay
  // the end of file below.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 0);
    // Descriptors another thread had open at the fork (a fixture being
    // written) must not follow into the run: they would keep its log open
    // and cost it its lease.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  bool ended = false;
  // The pipe is not drained until the child stops or ends. A child that ended is already reaped
  // here, so `ended` skips the second waitpid, which would fail and leave Exit at -1.
  if (stops && pid > 0 && waitpid(pid, &status, WUNTRACED) == pid) {
    if (WIFSTOPPED(status)) kill(pid, SIGCONT);
    else ended = true;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.Out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137. After a failed fork
  // Exit stays -1.
  if (pid > 0 && (ended || waitpid(pid, &status, 0) == pid))
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Dropped so that an inherited value does not stand beside one from `extra`. The "=" is part
    // of the match, so a longer name such as TEMPDIR passes.
    if (v.rfind("LOGSIEVE_FI_", 0) == 0 || v.rfind("TEMP=", 0) == 0 ||
        v.rfind("LD_PRELOAD=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

Fixture MakeFixture(const std::string& eol, bool named) {
  Fixture f;
  f.Named = named;
  // Trailing blanks are cut after Replaced, so the cut sees the replaced text. With `keep` false
  // the line goes into the log alone.
  auto add = [&f, &eol](const std::string& line, bool keep) {
    f.Log += line + eol;
    if (!keep) return;
    std::string out = Replaced(line);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    f.Clean += out + eol;
  };
  // Old entries and what lies between them go, whatever their level.
  for (int d = 40; d >= 20; --d) {
    add("! " + DateText(d) + " 10:00:00 BINK  old entry", false);
    add("+ " + DateText(d) + " 10:00:01 BINK  old\tentry \x1b[1m", false);
    add("", false);
    add("   undated old detail", false);
  }
  // An old date among recent ones is kept (the age cut stops at the first
  // recent entry); across a new year it would read as years, so in January
  // the line takes its neighbours' date.
  auto year_of = [](int days_ago) {
    time_t t = time(nullptr) - static_cast<time_t>(days_ago) * 86400;
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_year;
  };
  const bool old_in_same_year = year_of(30) == year_of(1);
  const std::string sev = "!+*-#: ~";
  for (int i = 0; i < 2000; ++i) {
    char c = sev[static_cast<size_t>(i) % sev.size()];
    bool level = c == '!' || c == '+' || c == '*' || c == '-';
    // Multiplying before dividing gives whole-day steps: i = 0 is 10 days ago, 223 is 9 and 1999
    // is 2.
    std::string date = DateText(10 - i * 9 / 2000);  // in time order
    std::string n = std::to_string(i);
    add(std::string(1, c) + " " + date + " 12:34:56 SQSH  entry " + n, level);
    if (i % 7 == 3) add("", false);
    if (i % 13 == 5) add("! " + date + " 12:35:00 BINK  ctl\t\x1a\x01 here " + n, true);
    if (i % 17 == 2) add("- " + date + " 12:36:00 BINK  trailing blanks " + n + "    ", true);
    if (i % 19 == 7) add(std::string("* ") + date + " 12:37:00 BINK  nul end" + '\0' + '\0', true);
    // Kept even after a dropped entry: at i = 151 the entry has '~' and is left out of Clean, its
    // continuation is not.
    if (i % 101 == 50) add("  undated continuation " + n, true);
    if (i % 97 == 11)
      add("* " + (old_in_same_year ? DateText(30) : date) + " 01:00:00 BINK  old date after recent " +
              n,
          true);
  }
  return f;
}

Site::Site(const Fixture& fx) {
  mkdir(Mail.c_str(), 0755);
  if (!fx.SpoolRoot.empty()) {
    std::string made = fx.SpoolRoot + "/spoolXXXXXX";
    // mkdtemp fills in the Xs inside `made`. If it fails, the spool falls back to its place in
    // Dir.
    spool_elsewhere_ = mkdtemp(made.data()) != nullptr;
    if (spool_elsewhere_) Spool = made;
  }
  if (!spool_elsewhere_) mkdir(Spool.c_str(), 0755);
  WriteFile(LogPath, fx.Log);
  if (fx.Named) Named = Spool + "/work.tmp";
}

Site::~Site() {
  std::error_code ignored;
  if (spool_elsewhere_) std::filesystem::remove_all(Spool, ignored);
}

std::vector<std::string> Site::SpoolFiles() const {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(Spool))
    names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

Exec RunAt(const Site& site, const std::vector<std::string>& fi, bool stops) {
  std::vector<std::string> extra = {testutil::InjectorPreload(), "TEMP=" + site.Spool};
  extra.insert(extra.end(), fi.begin(), fi.end());
  std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + site.LogPath, "-d14", "-l3", "-0"};
  if (!site.Named.empty()) argv.push_back("-t" + site.Named);
  return Spawn(argv, Environment(extra), site.Dir.Path(), stops);
}

void InParallel(size_t count, unsigned workers, const std::function<void(size_t)>& one) {
  std::atomic<size_t> next{0};
  // hardware_concurrency may return 0 when the number is unknown; the outer max still leaves one
  // thread.
  workers = std::max(1u, std::min(workers, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) one(i);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace sweeputil
