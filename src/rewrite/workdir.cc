/*
 * Works out the work file's directory from strings alone, then checks on open descriptors whether
 * it should lie beside the log instead. The two checks clear their answer first, so a failed query
 * leaves it false.
 */
#include "rewrite/workdir.h"

#include "platform/fsinfo.h"
#include "platform/system.h"

namespace rewrite {
std::string DefaultWorkDir(std::string_view temp, std::string_view tmpdir, std::string_view cwd) {
  std::string dir = platform::LexicalAbsolute(!temp.empty() ? temp : tmpdir, cwd);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ChooseWorkDir(std::string_view temp, std::string_view tmpdir,
                          std::string_view journal_dir, std::string_view cwd,
                          bool (*denied)(const std::string& dir)) {
  std::string first;
  for (std::string_view given : {temp, tmpdir}) {
    // An empty value must not reach DefaultWorkDir, which would turn it into the current
    // directory.
    if (given.empty()) continue;
    std::string dir = DefaultWorkDir(given, {}, cwd);
    if (!denied(dir)) return dir;
    if (first.empty()) first = dir;
  }
  if (!journal_dir.empty()) return DefaultWorkDir(journal_dir, {}, cwd);
  std::string here = DefaultWorkDir({}, {}, cwd);
  // A denied current directory is still taken when neither variable was set, as there is no first
  // choice to fall back on.
  if (here != "/" && (first.empty() || !denied(here))) return here;
  return first;
}

bool WorkBesideLog(bool work_volatile, bool log_volatile) {
  return work_volatile && !log_volatile;
}

std::string LogDirOf(const std::string& log_name) {
  size_t slash = log_name.find_last_of('/');
  // `/var/log/x` gives `/var/log/`, and a bare `x` gives `./`.
  if (slash == std::string::npos) return "./";
  return log_name.substr(0, slash + 1);
}

platform::Outcome CheckWorkPlace(int work_fd, int log_fd, bool& beside_log) {
  beside_log = false;
  bool work_volatile = false, log_volatile = false;
  platform::Outcome o = platform::IsVolatileFs(work_fd, work_volatile);
  if (o.Ok()) o = platform::IsVolatileFs(log_fd, log_volatile);
  if (o.Ok()) beside_log = WorkBesideLog(work_volatile, log_volatile);
  return o;
}

platform::Outcome CheckClonePlace(int work_fd, int log_fd, bool& beside_log) {
  beside_log = false;
  bool clones = false;
  platform::FileIdentity work, log;
  platform::Outcome o = platform::MayClone(log_fd, clones);
  // Identities are read only when cloning is possible; otherwise the device numbers don't matter.
  if (o.Ok() && clones) o = platform::IdentityOf(work_fd, work);
  if (o.Ok() && clones) o = platform::IdentityOf(log_fd, log);
  if (o.Ok()) beside_log = clones && work.Dev != log.Dev;
  return o;
}

}  // namespace rewrite
