// Clock, date, environment, paths, break requests and the standard
// descriptors.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that the caller left
// closed (cron's `>&-`): else the next file opened, the log itself, would
// take that number and the console would write into it. Called before any
// other open; false when /dev/null cannot be opened.
bool FillStandardDescriptors();

// Seconds on a clock that never jumps, for measuring the run time.
double Seconds();
// Today's local year, month (1..12) and day of the month.
void LocalDate(int& year, int& month, int& day);

// The variable's value; empty when unset.
std::string GetEnv(const char* name);
// The current directory; false when it cannot be had.
bool CurrentDir(std::string& dir);

// The directory part of `path`: "." when it has none, "/" for the root.
std::string ParentDir(const std::string& path);

// Makes `name` absolute and resolves "." and ".." the way the system does
// when it opens the name: a directory reached through a link is followed,
// not cut lexically. The last component is kept as it is (a link to the log
// stays a link), and so is a trailing separator, which makes the system
// refuse a name that is not a directory. False when the name cannot be
// expanded.
bool ExpandPath(std::string_view name, std::string& full);

// `dir` made absolute against `cwd` (an empty one is `cwd` itself), with
// ".", ".." and repeated separators resolved by the text alone: no link is
// followed. A trailing separator stays. For TEMP and TMPDIR, whose spelling
// ends up in the journal, which takes only a clean absolute name.
std::string LexicalAbsolute(std::string_view dir, std::string_view cwd);

// The program's file name without directory and extension, at most 8
// characters.
std::string ProgramName(std::string_view argv0);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise a flag; SIGPIPE and
// SIGXFSZ are ignored.
void InstallBreakHandlers();
bool BreakRequested();
void ClearBreak();
// Holds the break signals off while the run is being wound up.
void HoldBreaks();
void ReleaseBreaks();

// A clock that raises a flag after `first` seconds and then every `every`
// seconds (SIGALRM, restarting what it interrupts), for a display that
// must not cost a system call where nothing is due.
void StartTicks(double first, double every);
// Stops the clock and drops a tick not yet taken.
void StopTicks();
// Whether a tick came since the last look; the look takes it.
bool TickDue();

}  // namespace platform
