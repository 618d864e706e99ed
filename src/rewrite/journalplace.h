// Where the journal goes when the log's directory cannot take it: a state
// directory of the run's own, where its name is the log's absolute path
// escaped, so that the next run for that log finds it there.
#pragma once

#include <string>
#include <string_view>

namespace rewrite {

// Where the state directory is, from what the environment gives:
// systemd's STATE_DIRECTORY (the first of its paths), else
// /var/lib/logsieve for root, else XDG_STATE_HOME/logsieve, else
// HOME/.local/state/logsieve. Only absolute values count. `parents`: the
// directories above it may be made too (an account's own home, not the
// system's). Empty when there is none.
struct StateDirChoice {
  std::string Path;  // absolute, clean, without a trailing separator
  bool Parents = false;
};
StateDirChoice ChooseStateDir(std::string_view state_directory, bool root,
                              std::string_view xdg_state_home, std::string_view home);

// The journal's name in the state directory for the log at `log_path`
// (absolute): the path without its leading separator, "/" written as "-",
// and "-", "\\", a leading ".", blanks and every byte that is not
// printable ASCII as "\\xNN", then ".logsieve". Each path has its own name
// and each name one path. False when the name would not fit in a
// directory entry.
bool StateJournalName(std::string_view log_path, std::string& name);

}  // namespace rewrite
