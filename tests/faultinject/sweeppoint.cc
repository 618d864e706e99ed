#include "sweeppoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "testutil.h"

namespace sweeputil {

using testutil::DateText;
using testutil::ReadFile;
using testutil::Replaced;

namespace {

// The errno a call of each kind fails with in the sweep.
const std::map<std::string, std::string> kErrnoFor = {
    {"open", "EACCES"},  {"read", "EIO"},       {"write", "ENOSPC"},
    {"fsync", "ENOSPC"}, {"close", "EIO"},      {"unlink", "EBUSY"},
    {"ftruncate", "ENOSPC"}, {"flock", "EWOULDBLOCK"}, {"mkstemp", "EACCES"},
    {"fcntl", "EINVAL"}, {"lease", "EAGAIN"}, {"lseek", "EINVAL"}, {"pread", "EIO"},
    {"pwrite", "ENOSPC"}, {"sync_file_range", "EIO"}, {"rename", "EIO"},
    {"linkat", "EACCES"}, {"clone", "ENOSPC"},
    {"copy_file_range", "EIO"},
};
// Calls the program retries when interrupted.
const char* const kRetried[] = {"open", "read", "write", "flock"};

std::string PathFilter(const Site& site, Scope where) {
  if (where == Scope::Log) return site.LogPath;
  if (where == Scope::Work) return site.Spool;  // its directory too
  return {};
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
  auto holds_all = [&](const std::string& path) {
    return testutil::HoldsFormerLog(ReadFile(path), fx.Log);
  };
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
  // A log rewritten in place whose end failed after the journal said the
  // result stands: the next run finishes the end from the journal.
  bool finished_next = r.Exit == 10 && log_clean && Contains(journal, "\nstate cut\n") &&
                       Contains(r.Out, "the next run finishes it.");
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
    if (log_clean && !undeleted && !finished_next) v.Fail("failed run left the log cleaned");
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

}  // namespace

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

const char* ScopeName(Scope s) {
  return s == Scope::All ? "any file" : s == Scope::Log ? "the log" : "the work file";
}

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

}  // namespace sweeputil
