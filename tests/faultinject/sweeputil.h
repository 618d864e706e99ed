// Shared by the fault and crash sweeps: running the built binary with the
// injector preloaded, the fixture log and the directory of one run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testutil.h"

namespace sweeputil {

struct Exec {
  int Exit = -1;
  std::string Out;
};

// fork + execve with everything prepared beforehand, so that it is safe
// from several threads at once (the child calls only async-signal-safe
// functions). With `stops`, a run that the injector's stop action halts
// once is continued at once (what it printed before must fit the pipe).
Exec Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, bool stops = false);

// The environment of this process without anything that would steer the
// program or the injector, plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra);

// The fixture and what -d14 -l3 -0 must make of it. Dates lie well away
// from the 14-day limit, so a midnight during the test changes nothing.
struct Fixture {
  std::string Log;
  std::string Clean;
  bool Named = false;  // the work file is given with -t
  // Where TEMP's directories are made, when not beside the log: on another
  // file system the work file is copied through the program's memory.
  std::string SpoolRoot;
};

// Lines end in `eol`; the output keeps the log's line end.
Fixture MakeFixture(const std::string& eol = "\r\n", bool named = false);

// One run's directory: the log in mail/, TEMP at spool/.
struct Site {
  testutil::TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string LogPath = Mail + "/mailer.log";
  std::string Named;  // the -t work file, if any
  std::string Journal = Mail + "/.mailer.log.logsieve";
  explicit Site(const Fixture& fx);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;
  std::vector<std::string> SpoolFiles() const;

 private:
  bool spool_elsewhere_ = false;
};

// The typical cleaning (-d14 -l3 -0) of the site's log, with the
// injector's settings `fi` (`stops`: as Spawn's).
Exec RunAt(const Site& site, const std::vector<std::string>& fi, bool stops = false);

// one(0) to one(count - 1), on up to `workers` threads (fewer where the
// machine has fewer cores), each index once.
void InParallel(size_t count, unsigned workers, const std::function<void(size_t)>& one);

}  // namespace sweeputil
