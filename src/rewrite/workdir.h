// Where the default work file goes: it holds the only copy of the log, so
// it must survive whatever the log survives.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/outcome.h"

namespace rewrite {
// TEMP, else TMPDIR, else the current directory; an empty value counts as
// unset. Made absolute against `cwd` and cleaned of ".", ".." and repeated
// separators by the text alone (the journal records the work file's name
// and takes only a clean absolute one). Ends with a separator.
std::string DefaultWorkDir(std::string_view temp, std::string_view tmpdir, std::string_view cwd);

// The default work file's place, each made absolute as above: TEMP, else
// TMPDIR, where set and not `denied` to the run's user (a place set for
// another account, such as root's before the run took the log owner's
// identity); else `journal_dir`, the journal's place; else the current
// directory, never "/". Where all are denied, the first one set (the
// create then says why). Empty when only "/" is left.
std::string ChooseWorkDir(std::string_view temp, std::string_view tmpdir,
                          std::string_view journal_dir, std::string_view cwd,
                          bool (*denied)(const std::string& dir));

// A work file in memory (tmpfs, ramfs) is lost at a power cut that the log
// on disk survives: then it goes beside the log. When the log is in memory
// too, nothing is gained by moving.
bool WorkBesideLog(bool work_volatile, bool log_volatile);

// The directory of the log's full path, with its separator.
std::string LogDirOf(const std::string& log_name);

// fstatfs on both open files, then the rule above.
platform::Outcome CheckWorkPlace(int work_fd, int log_fd, bool& beside_log);

// Where the log's file system can clone and the work file is on another,
// it goes beside the log: a clone there copies nothing.
platform::Outcome CheckClonePlace(int work_fd, int log_fd, bool& beside_log);

}  // namespace rewrite
