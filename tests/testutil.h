// Helpers shared by the tests: the program's fixed texts, temporary
// directories, whole-file I/O and running the built binary.
#pragma once

#include <csignal>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/types.h>

namespace testutil {

// The unprivileged account a root test run plays: uid and gid 65534.
inline constexpr uid_t kNobody = 65534;

// `argv` run as that account with no supplementary groups, through setpriv.
inline std::vector<std::string> AsNobodyCommand(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

// The banner and the usage text, byte for byte, as a non-terminal gets them.
inline constexpr char kBanner[] =
    "\n"
    "logsieve     v1.04     15 Jan 1996\n"
    "Written for FidoNet system operators; free software.\n"
    "A program to clean up Bink/Squish/Wimm log files.\n"
    "\n";

inline constexpr char kUsage[] =
    "This program can:\n"
    "     delete old entries from Bink, Squish and Wimm log files\n"
    "     filter out unnecessary debug statements from the same\n"
    "     remove empty lines from the same\n"
    "\n"
    "Correct call: Logsieve -flogfile [-dnn] [-ln] [-0] [-tworkfile]\n"
    "     -flogfile   gives the name of the log file to clean up.\n"
    "                 This is the only parameter which MUST be entered.\n"
    "     -dnn        specifies entries older than nn days should be\n"
    "                 deleted. The maximum is 365 days. No default.\n"
    "     -ln         is the debug level to accept (0..6). No default.\n"
    "     -0          to remove empty lines.\n"
    "     -tworkfile  alternative temporary file.\n"
    "The order in which these options are specified is not relevant.\n"
    "The switch character may be either / or -, but no mixture.\n"
    "     -n          shows what a run would remove; changes no file.\n"
    "     -aarchive   appends the removed entries to archive\n"
    "                 (compressed when its name ends in .gz).\n";

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

struct RunResult {
  int Exit = -1;        // exit code, or 128 + signal
  std::string Out;      // Run: both streams through one pipe, as a terminal
                        // shows them; RunApart: standard output alone
  std::string Err;      // RunApart: standard error
};

// Runs `argv` (argv[0] the program) with extra environment settings of the
// form NAME=VALUE (NAME= alone removes NAME), in directory `cwd` if given.
RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {},
              const std::string& cwd = {});

// The same, with standard output and standard error in pipes of their own.
RunResult RunApart(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {},
                   const std::string& cwd = {});

// Log lines dated `days_ago` days before today, in the mailers' format.
std::string DateText(int days_ago);

// `data` as the copy to the work file must leave it: every control
// character other than CR and LF replaced by '@'.
std::string Replaced(std::string data);
// Whether a kept work file holds the former log: as it was where the kernel
// made the work file (a clone, its own copy), as read where the program
// copied it (control characters replaced).
bool HoldsFormerLog(const std::string& held, const std::string& before);

bool Has(const std::string& text, const std::string& part);

// Starts `argv` with `env` added to the environment, on /dev/null and with
// no other descriptor of the test's: the child's pid, for the test to wait
// for (-1 when it could not be started).
pid_t SpawnSilent(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The descriptor of this process that has `path` open; -1 when none.
int DescriptorOf(const std::string& path);

// Holds the file size limit at `bytes` while it lives, with SIGXFSZ
// ignored so that a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = saved_;
    r.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  struct rlimit saved_;
  void (*old_)(int);
  bool ok_ = false;
};

}  // namespace testutil
