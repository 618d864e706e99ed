// The fault sweep: the built binary runs a typical cleaning of a fixture log
// once to count its system calls, then once per call index and fault kind
// with the fault injector preloaded. After each run the log's former content
// must still be whole, and the run must have ended the way its fault implies.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loggen.h"
#include "testutil.h"

extern char** environ;

namespace {

using testutil::DateText;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

struct Exec {
  int Exit = -1;
  std::string Out;
};

// fork + execve with everything prepared beforehand, so that it is safe
// from several threads at once (the child calls only async-signal-safe
// functions).
Exec Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Exec r;
  int fds[2];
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
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.Out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The environment of this process without anything that would steer the
// program or the injector, plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("LOGSIEVE_FI_", 0) == 0 || v.rfind("TEMP=", 0) == 0 ||
        v.rfind("LD_PRELOAD=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The fixture and what -d14 -l3 -0 must make of it. Dates lie well away
// from the 14-day limit, so a midnight during the test changes nothing.
struct Fixture {
  std::string Log;
  std::string Clean;
  bool Named = false;  // the work file is given with -t
};

// Lines end in `eol`; the output keeps the log's line end.
Fixture MakeFixture(const std::string& eol = "\r\n", bool named = false) {
  Fixture f;
  f.Named = named;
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
  const std::string sev = "!+*-#: ~";
  for (int i = 0; i < 2000; ++i) {
    char c = sev[static_cast<size_t>(i) % sev.size()];
    bool level = c == '!' || c == '+' || c == '*' || c == '-';
    std::string date = DateText(10 - i * 9 / 2000);  // in time order
    std::string n = std::to_string(i);
    add(std::string(1, c) + " " + date + " 12:34:56 SQSH  entry " + n, level);
    if (i % 7 == 3) add("", false);
    if (i % 13 == 5) add("! " + date + " 12:35:00 BINK  ctl\t\x1a\x01 here " + n, true);
    if (i % 17 == 2) add("- " + date + " 12:36:00 BINK  trailing blanks " + n + "    ", true);
    if (i % 19 == 7) add(std::string("* ") + date + " 12:37:00 BINK  nul end" + '\0' + '\0', true);
    if (i % 101 == 50) add("  undated continuation " + n, true);
    if (i % 97 == 11) add("* " + DateText(30) + " 01:00:00 BINK  old date after recent " + n, true);
  }
  return f;
}

enum class Kind { Once, Persist, Eintr, Short, Term, Kill };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Once: return "errno";
    case Kind::Persist: return "errno-on";
    case Kind::Eintr: return "eintr";
    case Kind::Short: return "short";
    case Kind::Term: return "sigterm";
    case Kind::Kill: return "sigkill";
  }
  return "?";
}

// The errno a call of each kind fails with in the sweep.
const std::map<std::string, std::string> kErrnoFor = {
    {"open", "EACCES"},  {"read", "EIO"},       {"write", "ENOSPC"},
    {"fsync", "ENOSPC"}, {"close", "EIO"},      {"unlink", "EBUSY"},
    {"ftruncate", "ENOSPC"}, {"flock", "EWOULDBLOCK"}, {"mkstemp", "EACCES"},
    {"fcntl", "EINVAL"}, {"lease", "EAGAIN"}, {"lseek", "EINVAL"}, {"pread", "EIO"},
    {"pwrite", "ENOSPC"}, {"sync_file_range", "EIO"}, {"rename", "EIO"},
    {"linkat", "EACCES"},
};
// Calls the program retries when interrupted.
const char* const kRetried[] = {"open", "read", "write", "flock"};

// Which files a fault may hit: all, only the log, or only the work files.
enum class Scope { All, Log, Work };

const char* ScopeName(Scope s) {
  return s == Scope::All ? "any file" : s == Scope::Log ? "the log" : "the work file";
}

struct Point {
  const Fixture* Fx;
  Scope Where;
  std::string Call;
  long Nth;
  Kind What;
};

struct Verdict {
  int Exit = -1;
  bool Survived = true;
  bool Lost = false;
  bool Recovered = false;  // a second run after a kill left the cleaned log
  std::string Why;
  void Fail(const std::string& why) {
    Survived = false;
    if (!Why.empty()) Why += "; ";
    Why += why;
  }
};

// One run's directory: the log in mail/, TEMP at spool/.
struct Site {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string LogPath = Mail + "/mailer.log";
  std::string Named;  // the -t work file, if any
  std::string Journal = Mail + "/.mailer.log.logsieve";
  explicit Site(const Fixture& fx) {
    mkdir(Mail.c_str(), 0755);
    mkdir(Spool.c_str(), 0755);
    WriteFile(LogPath, fx.Log);
    if (fx.Named) Named = Spool + "/work.tmp";
  }
  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(Spool))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string PathFilter(const Site& site, Scope where) {
  if (where == Scope::Log) return site.LogPath;
  if (where == Scope::Work) return site.Spool;  // its directory too
  return {};
}

Exec RunAt(const Site& site, const std::vector<std::string>& fi) {
  std::vector<std::string> extra = {"LD_PRELOAD=" FAULTINJECT_LIB, "TEMP=" + site.Spool};
  extra.insert(extra.end(), fi.begin(), fi.end());
  std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + site.LogPath, "-d14", "-l3", "-0"};
  if (!site.Named.empty()) argv.push_back("-t" + site.Named);
  return Spawn(argv, Environment(extra), site.Dir.Path());
}

// Calls per name of an undisturbed run, on the files of `where`.
std::map<std::string, long> CountCalls(const Fixture& fx, Scope where, Exec& run) {
  Site site(fx);
  std::string counts = site.Dir.File("counts");
  std::vector<std::string> fi = {"LOGSIEVE_FI_COUNT=" + counts};
  std::string filter = PathFilter(site, where);
  if (!filter.empty()) fi.push_back("LOGSIEVE_FI_PATH=" + filter);
  run = RunAt(site, fi);
  std::map<std::string, long> n;
  std::istringstream in(ReadFile(counts));
  std::string name;
  long count;
  while (in >> name >> count)
    if (name != "after") n[name] = count;
  if (run.Exit != 0 || ReadFile(site.LogPath) != fx.Clean) n.clear();
  return n;
}

// The text after `prefix` on the first console line that starts with it.
bool LineAfter(const std::string& out, const std::string& prefix, std::string& rest) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) {
      rest = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

bool Contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

Verdict Judge(const Fixture& fx, const Point& p, const Site& site, const Exec& r) {
  Verdict v;
  const std::string repl = Replaced(fx.Log);
  bool has_log = testutil::Exists(site.LogPath);
  std::string log = has_log ? ReadFile(site.LogPath) : std::string();
  std::vector<std::string> work = site.SpoolFiles();
  auto holds_all = [&](const std::string& path) { return ReadFile(path) == repl; };
  bool log_whole = has_log && (log == fx.Log || log == repl);
  bool log_clean = has_log && log == fx.Clean;

  // Beside the log only its journal, which names the work file while the
  // log's content is there; the next run settles it.
  std::vector<std::string> mail;
  for (auto& e : std::filesystem::directory_iterator(site.Mail))
    if (e.path().string() != site.Journal && e.path().string() != site.Journal + ".new")
      mail.push_back(e.path().string());
  if (mail.size() != 1) v.Fail("stray files beside the log");

  if (p.What == Kind::Kill) {
    if (r.Exit != 128 + SIGKILL) v.Fail("not killed (exit " + std::to_string(r.Exit) + ")");
    if (work.size() > 1) v.Fail("more than one work file");
    bool in_work = !work.empty() && holds_all(work[0]);
    if (!log_whole && !log_clean && !in_work) {
      v.Lost = true;
      v.Fail("former content neither in the log nor in the work file");
    }
    return v;
  }

  // A failed console write loses its text; the files must still be right.
  bool console = !(p.Where == Scope::All && p.Call == "write" &&
                   (p.What == Kind::Once || p.What == Kind::Persist));
  std::string kept, err_name, err_head;
  bool has_kept = LineAfter(r.Out, "The former content of the log is kept in ", kept);
  if (has_kept && !kept.empty() && kept.back() == '.') kept.pop_back();
  bool has_err = LineAfter(r.Out, "Error ", err_head);
  bool has_name = LineAfter(r.Out, "File name: ", err_name);
  bool kept_ok = has_kept && std::find(work.begin(), work.end(), kept) != work.end() &&
                 holds_all(kept);
  if (has_kept && !kept_ok) v.Fail("the kept work file " + kept + " is missing or not whole");

  if (!log_whole && !log_clean && !kept_ok) {
    v.Lost = true;
    v.Fail("former content neither in the log nor in a kept work file");
  }

  bool is_work_name = err_name.rfind(site.Spool + "/logsieve", 0) == 0 ||
                      (!site.Named.empty() && err_name == site.Named);
  // A work file that could not be deleted after a finished pass is named in
  // the error report; the log is clean then.
  bool undeleted = r.Exit == 10 && log_clean && has_name && is_work_name && work.size() == 1 &&
                   work[0] == err_name;
  // A -t file the run created but could not lock is taken for another run's,
  // which locked it first: it stays, empty, for that run.
  bool others = p.Call == "flock" && !site.Named.empty() && work.size() == 1 &&
                work[0] == site.Named && ReadFile(site.Named).empty() &&
                Contains(r.Out, "Unable to open " + site.Named + "\n");
  // A work file the journal names (a fault that lasted kept both from
  // going) is the next run's to settle; SecondRun sees that it does.
  std::string journal = testutil::Exists(site.Journal) ? ReadFile(site.Journal) : std::string();
  for (const std::string& w : work)
    if (!(has_kept && w == kept) && !undeleted && !others && !Contains(journal, "\nwork " + w + "\n"))
      v.Fail("work file left behind: " + w);

  bool exit_ok = false;
  switch (p.What) {
    case Kind::Eintr: case Kind::Short: exit_ok = r.Exit == 0; break;
    case Kind::Once: case Kind::Persist: exit_ok = r.Exit == 0 || r.Exit == 10; break;
    case Kind::Term: exit_ok = r.Exit == 0 || r.Exit == 255; break;
    case Kind::Kill: break;
  }
  if (!exit_ok) v.Fail("exit code " + std::to_string(r.Exit));
  // Starting the writeback is a hint: its failure ends nothing.
  if (p.Call == "sync_file_range" && (p.What == Kind::Once || p.What == Kind::Persist) &&
      r.Exit != 0)
    v.Fail("a failed start of the writeback ended the run");

  if (r.Exit == 0) {
    if (!log_clean) v.Fail("exit 0 but the log is not the cleaned result");
    if (console && !Contains(r.Out, " finished without errors.")) v.Fail("no clean closing line");
    if (has_err) v.Fail("exit 0 with an error report");
  } else {
    if (console && !Contains(r.Out, " finished with errors.")) v.Fail("no closing line with errors");
    if (log_clean && !undeleted) v.Fail("failed run left the log cleaned");
  }
  // A log put back whole leaves nothing to report; before the log was
  // emptied a failure is always reported.
  if (r.Exit == 10 && console && !has_err && !(has_log && log == repl))
    v.Fail("no error report, and the log was not put back");
  if (has_err && console) {
    if (!has_name) {
      v.Fail("error report without a file name");
    } else {
      bool log_name = err_name == site.LogPath;
      bool unique = err_name.rfind("DOS unique name: " + site.Spool + "/", 0) == 0;
      bool journal = err_name == site.Journal;
      bool named = p.Where == Scope::Log    ? log_name
                   : p.Where == Scope::Work ? is_work_name || unique
                                            : log_name || is_work_name || unique || journal;
      if (!named) v.Fail("error report names " + err_name);
    }
  }
  return v;
}

// After a kill (or a journal left by a fault that lasted), a run without
// faults finishes the job: the log is what one uninterrupted run leaves and
// neither journal nor work file is left: the default work file has its
// name only once the journal names it.
// The mailer goes on writing in between: its lines stay, once each.
void SecondRun(const Fixture& fx, const Site& site, bool writer, Verdict& v) {
  const std::string eol = fx.Named ? "\n" : "\r\n";
  std::vector<std::string> mailer;
  if (writer) {
    for (int i = 0; i < 3; ++i)
      mailer.push_back("+ " + DateText(1) + " 23:59:0" + std::to_string(i) + " BINK  mailer " +
                       std::to_string(i) + eol);
    int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
    for (const std::string& m : mailer)
      if (fd < 0 || write(fd, m.data(), m.size()) != static_cast<ssize_t>(m.size()))
        v.Fail("the mailer's line could not be written");
    if (fd >= 0) close(fd);
  }
  Exec r = RunAt(site, {});
  std::string log = testutil::Exists(site.LogPath) ? ReadFile(site.LogPath) : std::string();
  std::string in_order = fx.Clean;
  for (const std::string& m : mailer) in_order += m;
  if (writer && log != in_order && log.size() == in_order.size())
    v.Fail("second run: the mailer's lines are not after the old content, in order");
  for (const std::string& m : mailer) {
    size_t at = log.find(m);
    if (at == std::string::npos || log.find(m, at + 1) != std::string::npos) {
      v.Fail("second run: the mailer's line is not there once: " + m);
      if (at == std::string::npos) v.Lost = true;
    } else {
      log.erase(at, m.size());
    }
  }
  std::vector<std::string> after = site.SpoolFiles();
  bool ok = true;
  auto fail = [&](const std::string& why) {
    ok = false;
    v.Fail("second run: " + why);
  };
  if (r.Exit != 0) fail("exit " + std::to_string(r.Exit));
  if (log != fx.Clean) {
    fail("the log is not what one run leaves");
    if (log.size() < fx.Clean.size()) v.Lost = true;
  }
  if (testutil::Exists(site.Journal) || testutil::Exists(site.Journal + ".new"))
    fail("journal left");
  if (!after.empty()) fail("work file left");
  if (!ok) v.Why += "\n--- second run ---\n" + r.Out;
  v.Recovered = ok;
}

Verdict TryPoint(const Point& p) {
  const Fixture& fx = *p.Fx;
  Site site(fx);
  std::vector<std::string> fi = {"LOGSIEVE_FI_CALL=" + p.Call,
                                 "LOGSIEVE_FI_NTH=" + std::to_string(p.Nth) +
                                     (p.What == Kind::Persist ? "+" : "")};
  std::string filter = PathFilter(site, p.Where);
  if (!filter.empty()) fi.push_back("LOGSIEVE_FI_PATH=" + filter);
  std::string action = p.What == Kind::Term   ? "sigterm"
                       : p.What == Kind::Kill ? "sigkill"
                       : p.What == Kind::Eintr ? "EINTR"
                       : p.What == Kind::Short ? "short"
                                               : kErrnoFor.at(p.Call);
  fi.push_back("LOGSIEVE_FI_ACTION=" + action);
  Exec r = RunAt(site, fi);
  Verdict v = Judge(fx, p, site, r);
  v.Exit = r.Exit;
  if (!v.Survived) v.Why += "\n--- console ---\n" + r.Out;
  bool journal = testutil::Exists(site.Journal);
  if (p.What == Kind::Kill || journal) SecondRun(fx, site, p.What == Kind::Kill, v);
  return v;
}

std::vector<Point> PointsFor(const Fixture* fx, Scope where,
                             const std::map<std::string, long>& counts) {
  std::vector<Point> points;
  for (const auto& [call, n] : counts) {
    bool retried = std::find(std::begin(kRetried), std::end(kRetried), call) != std::end(kRetried);
    for (long i = 1; i <= n; ++i) {
      points.push_back({fx, where, call, i, Kind::Once});
      // A lasting fault on every file would silence the console too.
      if (where != Scope::All || call != "write")
        points.push_back({fx, where, call, i, Kind::Persist});
      if (retried) points.push_back({fx, where, call, i, Kind::Eintr});
      if (call == "read" || call == "write") points.push_back({fx, where, call, i, Kind::Short});
      points.push_back({fx, where, call, i, Kind::Term});
      points.push_back({fx, where, call, i, Kind::Kill});
    }
  }
  return points;
}

std::string PointName(const Point& p) {
  return std::string(KindName(p.What)) + " at " + p.Call + " #" + std::to_string(p.Nth) +
         " on " + ScopeName(p.Where) + (p.Fx->Named ? " (-t, LF)" : "");
}

// A break honoured at one call must be honoured at every earlier call of
// the same kind: the run may finish only when the signal came late.
void CheckBreaksInOrder(const std::vector<Point>& points, const std::vector<Verdict>& verdicts) {
  std::map<std::string, size_t> last_finished;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    if (p.What != Kind::Term) continue;
    std::string key = PointName(p);
    key = key.substr(0, key.find('#')) + std::to_string(static_cast<int>(p.Where)) + (p.Fx->Named ? "t" : "");
    if (verdicts[i].Exit == 0) {
      last_finished[key] = i;
    } else if (last_finished.count(key)) {
      ADD_FAILURE() << "a break at " << PointName(points[last_finished[key]])
                    << " was ignored, but one at " << PointName(p) << " ended the run";
    }
  }
}

TEST(FaultSweep, EveryCallOfATypicalRunKeepsTheLog) {
  // A DOS log into a unique work file, and a Unix log through a -t name.
  const Fixture fixtures[] = {MakeFixture("\r\n", false), MakeFixture("\n", true)};
  std::vector<Point> points;
  for (const Fixture& fx : fixtures) {
    for (Scope where : {Scope::All, Scope::Log, Scope::Work}) {
      Exec base;
      std::map<std::string, long> counts = CountCalls(fx, where, base);
      ASSERT_FALSE(counts.empty()) << "undisturbed run failed on " << ScopeName(where)
                                   << ", exit " << base.Exit << "\n" << base.Out;
      long total = 0;
      for (const auto& c : counts) total += c.second;
      // Each kind of file operation happens on the log and the work file.
      if (where != Scope::All) {
        for (const char* call : {"open", "read", "fsync", "close", "ftruncate", "sync_file_range"})
          EXPECT_GT(counts[call], 0) << call << " on " << ScopeName(where);
      }
      EXPECT_GT(counts["write"], 0) << ScopeName(where);
      // Small blocks: the pass writes the log in many pieces, so that faults
      // meet it partly rewritten with more writes to come.
      if (where == Scope::Log) {
        EXPECT_GE(counts["write"], 8) << "block size " << LOGSIEVE_BLOCK;
      }
      EXPECT_GT(total, 10) << ScopeName(where);
      std::string seen;
      for (const auto& c : counts) seen += " " + c.first + " " + std::to_string(c.second);
      std::printf("calls on %s%s:%s\n", ScopeName(where), fx.Named ? " (-t)" : "", seen.c_str());
      std::vector<Point> more = PointsFor(&fx, where, counts);
      points.insert(points.end(), more.begin(), more.end());
    }
  }

  std::vector<Verdict> verdicts(points.size());
  std::atomic<size_t> next{0};
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < points.size();) verdicts[i] = TryPoint(points[i]);
    });
  }
  for (std::thread& t : pool) t.join();

  struct Tally {
    size_t Tried = 0, Survived = 0, Lost = 0, Recovered = 0;
  };
  Tally all, crashes;
  std::map<Kind, Tally> by_kind;
  for (size_t i = 0; i < points.size(); ++i) {
    const Verdict& v = verdicts[i];
    for (Tally* t : {&all, &by_kind[points[i].What]}) {
      ++t->Tried;
      t->Survived += v.Survived;
      t->Lost += v.Lost;
    }
    EXPECT_TRUE(v.Survived) << PointName(points[i]) << ": " << v.Why;
    if (points[i].What == Kind::Kill) {
      ++crashes.Tried;
      crashes.Recovered += v.Recovered;
      crashes.Lost += v.Lost;
    }
  }
  CheckBreaksInOrder(points, verdicts);
  auto print = [](const std::string& what, const Tally& t) {
    std::printf("fault sweep%s: %zu tried, %zu survived, %zu lost\n", what.c_str(), t.Tried,
                t.Survived, t.Lost);
  };
  for (const auto& [kind, t] : by_kind) print(std::string(", ") + KindName(kind), t);
  print("", all);
  EXPECT_EQ(all.Lost, 0u);
  std::printf("crash sweep: %zu tried, %zu recovered, %zu lost\n", crashes.Tried,
              crashes.Recovered, crashes.Lost);
  EXPECT_EQ(crashes.Recovered, crashes.Tried);
}

// A run stopped by SIGTERM during its pass while the mailer appends puts
// the log back; it is killed at every call from the break on (the rest of
// the pass, saving the mailer's line, the journal, the copy back, the
// cleaning up), the mailer appends again, and a second run settles it. The
// log must end as one run leaves it with the mailer's lines after it, in
// the order they were written, each once; no later run may be stuck.
TEST(CrashSweep, CopyBackKilledAtEveryCall) {
  const Fixture fx = MakeFixture();
  const std::string during = "+ " + DateText(1) + " 23:58:00 BINK  mailer during the pass\r\n";
  const std::vector<std::string> fi = {"LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=3",
                                       "LOGSIEVE_FI_PATH=/mailer.log",
                                       "LOGSIEVE_FI_ACTION=sigterm", "LOGSIEVE_FI_APPEND=" + during};
  long calls = 0;
  {
    Site site(fx);
    std::string counts = site.Dir.File("counts");
    std::vector<std::string> count = fi;
    count.push_back("LOGSIEVE_FI_COUNT=" + counts);
    Exec r = RunAt(site, count);
    ASSERT_NE(r.Exit, 0) << r.Out;
    ASSERT_TRUE(ReadFile(site.LogPath) == Replaced(fx.Log) + during) << "not put back\n" << r.Out;
    std::istringstream in(ReadFile(counts));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name == "after") calls = n;
  }
  ASSERT_GT(calls, 20) << "the copy back makes more calls than that";
  std::vector<long> tried(static_cast<size_t>(calls));
  for (long m = 1; m <= calls; ++m) tried[static_cast<size_t>(m - 1)] = m;
  struct Result {
    bool Recovered = false, Lost = false, DeadEnd = false;
    std::string Why;
  };
  std::vector<Result> results(tried.size());
  std::atomic<size_t> next{0};
  auto one = [&](size_t i) {
    Result& res = results[i];
    Site site(fx);
    std::vector<std::string> kill = fi;
    kill.push_back("LOGSIEVE_FI_KILL_AFTER=" + std::to_string(tried[i]));
    Exec r = RunAt(site, kill);
    if (r.Exit != 128 + SIGKILL) {
      res.Why = "not killed: exit " + std::to_string(r.Exit);
      return;
    }
    const std::string after = "+ " + DateText(1) + " 23:59:00 BINK  mailer after the kill\r\n";
    int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
    bool wrote = fd >= 0 && write(fd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
    if (fd >= 0) close(fd);
    if (!wrote) {
      res.Why = "the mailer could not write";
      return;
    }
    Exec second = RunAt(site, {});
    std::string log = ReadFile(site.LogPath);
    res.DeadEnd = second.Exit == 10;
    res.Lost = log.find(during) == std::string::npos || log.find(after) == std::string::npos ||
               log.size() < fx.Clean.size();
    bool whole = log == fx.Clean + during + after;
    bool clean = whole && second.Exit == 0 && site.SpoolFiles().empty() &&
                 !testutil::Exists(site.Journal) && !testutil::Exists(site.Journal + ".new");
    res.Recovered = clean;
    if (!clean)
      res.Why = std::string(whole ? "leftovers or exit " + std::to_string(second.Exit)
                                  : "the log is not the old content and the mailer's lines in order") +
                "\n--- killed run ---\n" + r.Out + "\n--- second run ---\n" + second.Out;
  };
  std::vector<std::thread> pool;
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < tried.size();) one(i);
    });
  for (std::thread& t : pool) t.join();
  size_t recovered = 0, lost = 0, dead = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    recovered += results[i].Recovered;
    lost += results[i].Lost;
    dead += results[i].DeadEnd;
    EXPECT_TRUE(results[i].Recovered) << "killed at call " << tried[i] << " after the break: "
                                      << results[i].Why;
  }
  std::printf("crash sweep, copy back: %zu tried, %zu recovered in order, %zu lost, %zu dead ends\n",
              results.size(), recovered, lost, dead);
}

// A log of over 100 MB, killed at chosen calls of its run (chosen by
// count, so that every run meets the same point), each followed by the
// mailer's lines and a second run: the log is what one undisturbed run
// leaves, plus the mailer's lines once each, and nothing else is left.
TEST(CrashSweep, LargeLogKilledAtChosenCalls) {
  std::string log;
  log.reserve(105u << 20);
  loggen::Generate(101u << 20, 12, [&](const char* p, size_t n) { log.append(p, n); });
  const std::vector<std::string> opts = {"-d60", "-l3"};
  auto run = [&](const Site& site, const std::vector<std::string>& fi) {
    std::vector<std::string> extra = {"LD_PRELOAD=" FAULTINJECT_LIB, "TEMP=" + site.Spool};
    extra.insert(extra.end(), fi.begin(), fi.end());
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + site.LogPath};
    argv.insert(argv.end(), opts.begin(), opts.end());
    return Spawn(argv, Environment(extra), site.Dir.Path());
  };
  Fixture fx;
  fx.Log = log;
  std::map<std::string, long> counts;
  {
    Site site(fx);
    std::string file = site.Dir.File("counts");
    Exec r = run(site, {"LOGSIEVE_FI_COUNT=" + file, "LOGSIEVE_FI_PATH=/mailer.log"});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    fx.Clean = ReadFile(site.LogPath);
    std::istringstream in(ReadFile(file));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name != "after") counts[name] = n;
  }
  ASSERT_GT(counts["write"], 100);
  struct Pt {
    const char* Call;
    long Nth;
  };
  const long w = counts["write"];
  const std::vector<Pt> points = {{"ftruncate", 1}, {"write", 1}, {"write", w / 3},
                                  {"write", 2 * w / 3}, {"write", w}, {"fsync", 1}};
  size_t recovered = 0, lost = 0;
  for (const Pt& p : points) {
    SCOPED_TRACE(std::string(p.Call) + " #" + std::to_string(p.Nth));
    Site site(fx);
    Exec r = run(site, {"LOGSIEVE_FI_CALL=" + std::string(p.Call),
                        "LOGSIEVE_FI_NTH=" + std::to_string(p.Nth),
                        "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
    EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    std::vector<std::string> mailer;
    for (int i = 0; i < 3; ++i)
      mailer.push_back("+ " + DateText(0) + " 23:59:5" + std::to_string(i) + " BINK  mailer " +
                       std::to_string(i) + "\n");
    {
      int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      for (const std::string& m : mailer)
        ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
      close(fd);
    }
    r = run(site, {});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    std::string now = ReadFile(site.LogPath);
    bool ok = r.Exit == 0;
    for (const std::string& m : mailer) {
      size_t at = now.find(m);
      bool once = at != std::string::npos && now.find(m, at + 1) == std::string::npos;
      EXPECT_TRUE(once) << m;
      ok = ok && once;
      if (at != std::string::npos) now.erase(at, m.size());
      else ++lost;
    }
    bool same = now == fx.Clean;
    EXPECT_TRUE(same) << "the log is not what one run leaves";
    if (now.size() < fx.Clean.size()) ++lost;
    EXPECT_EQ(site.SpoolFiles(), std::vector<std::string>{});
    EXPECT_FALSE(testutil::Exists(site.Journal));
    ok = ok && same && site.SpoolFiles().empty() && !testutil::Exists(site.Journal);
    recovered += ok;
  }
  std::printf("crash sweep, 100 MB log: %zu tried, %zu recovered, %zu lost\n", points.size(),
              recovered, lost);
}

// The injector itself: a fault it is asked for happens, and it counts.
TEST(FaultInjector, FailsTheChosenCallOnTheChosenPath) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=open", "LOGSIEVE_FI_NTH=1",
                        "LOGSIEVE_FI_PATH=" + site.LogPath, "LOGSIEVE_FI_ACTION=EACCES"});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + site.LogPath), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(site.LogPath), fx.Log);
  EXPECT_TRUE(site.SpoolFiles().empty());
}

// The unique work file exists once mkstemp has made it, even when the first
// step on its descriptor (append mode) fails; the failed run must not leave
// it behind.
TEST(FaultSweepFinds, FailedFirstStepOnTheNewWorkFileLeavesNoFile) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=fcntl", "LOGSIEVE_FI_NTH=1",
                        "LOGSIEVE_FI_PATH=" + site.Spool + "/", "LOGSIEVE_FI_ACTION=EINVAL"});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + site.Spool + "/logsieve"), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(site.LogPath), fx.Log);
  EXPECT_EQ(site.SpoolFiles(), std::vector<std::string>{});
}

// A -t file that cannot be emptied is given up for the default work file.
// If the run's open created it, it goes; a file that was there stays as it was.
TEST(FaultSweepFinds, NamedWorkFileThatCannotBeEmptiedIsNotLeftBehind) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "file existed" : "file created by the run");
    const Fixture fx = MakeFixture("\n", true);
    Site site(fx);
    if (existed) WriteFile(site.Named, "the user's own\n");
    Exec r = RunAt(site, {"LOGSIEVE_FI_CALL=ftruncate", "LOGSIEVE_FI_NTH=1",
                          "LOGSIEVE_FI_PATH=" + site.Named, "LOGSIEVE_FI_ACTION=ENOSPC"});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_NE(r.Out.find("Unable to open " + site.Named + "\nAttempting to use default work file.\n"),
              std::string::npos) << r.Out;
    EXPECT_EQ(ReadFile(site.LogPath), fx.Clean);
    std::vector<std::string> left;
    if (existed) left.push_back(site.Named);
    EXPECT_EQ(site.SpoolFiles(), left);
    if (existed) {
      EXPECT_EQ(ReadFile(site.Named), "the user's own\n");
    }
  }
}

TEST(FaultInjector, ReportsItsCountsAndKillsOnRequest) {
  const Fixture fx = MakeFixture();
  Site site(fx);
  std::string counts = site.Dir.File("counts");
  Exec r = RunAt(site, {"LOGSIEVE_FI_COUNT=" + counts, "LOGSIEVE_FI_PATH=" + site.LogPath});
  ASSERT_EQ(r.Exit, 0) << r.Out;
  std::string text = "\n" + ReadFile(counts);
  for (const char* call : {"open ", "read ", "write ", "fsync ", "close ", "unlink ",
                           "ftruncate ", "flock ", "mkstemp ", "fcntl ", "lease ", "lseek ",
                           "pread ", "pwrite "})
    EXPECT_NE(text.find(std::string("\n") + call), std::string::npos) << call << "\n" << text;
  EXPECT_NE(text.find("\nflock 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmkstemp 0\n"), std::string::npos) << text;  // not on the log's path

  Site again(fx);
  r = RunAt(again, {"LOGSIEVE_FI_CALL=flock", "LOGSIEVE_FI_NTH=1", "LOGSIEVE_FI_ACTION=sigkill"});
  EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_EQ(ReadFile(again.LogPath), fx.Log);
}

}  // namespace
