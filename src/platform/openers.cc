/*
 * Walks /proc to list the descriptors other processes hold on one file, which is named by device
 * and inode. FindOpeners hands each process directory to ScanProcess, which matches descriptors by
 * stat and then takes the flags from fdinfo and the name from comm through the two text parsers.
 * Processes and descriptors can vanish between any two steps, so a failed open or stat only drops
 * that entry and the walk goes on.
 */
#include "platform/openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>

namespace platform {
namespace {

constexpr std::string_view kFlagsKey = "flags:";
constexpr int kOctal = 8;
// An fdinfo or comm text is a few hundred bytes; more is not read.
constexpr size_t kSmallText = 4096;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A number of /proc's: a directory entry that is digits alone.
std::optional<long> Number(std::string_view s) {
  long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes a leading minus and stops at the first character that is no digit, so "12a"
  // fails the end check and "-1" the sign check.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < 0)
    return std::nullopt;
  return v;
}

// A failed open, a failed read and an empty file all give an empty text, from which FdinfoFlags
// returns none.
std::string ReadSmall(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  std::array<char, kSmallText> buf;
  ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n > 0) text.assign(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The descriptors of one process that lead to the file.
void ScanProcess(const std::string& proc, pid_t pid, uint64_t dev, uint64_t ino,
                 std::vector<Opener>& found) {
  Dir fds(opendir((proc + "/fd").c_str()));
  if (!fds) return;
  std::string program;
  while (dirent* e = readdir(fds.get())) {
    std::optional<long> fd = Number(e->d_name);
    if (!fd) continue;
    struct stat st;
    // stat follows the descriptor's link to the open file itself.
    if (::stat((proc + "/fd/" + e->d_name).c_str(), &st) != 0) continue;
    // Inode numbers repeat across file systems, so both must match. A hard link under another name
    // matches too.
    if (st.st_dev != dev || st.st_ino != ino) continue;
    std::optional<int> flags = FdinfoFlags(ReadSmall(proc + "/fdinfo/" + e->d_name));
    if (!flags) continue;
    // Read at the first match, so a process that does not hold the file costs no read of comm.
    if (program.empty()) program = CommName(ReadSmall(proc + "/comm"));
    found.push_back({pid, static_cast<int>(*fd), *flags, program});
  }
}

}  // namespace

std::optional<int> FdinfoFlags(std::string_view fdinfo) {
  size_t at = 0;
  while (at < fdinfo.size()) {
    size_t end = fdinfo.find('\n', at);
    if (end == std::string_view::npos) end = fdinfo.size();
    std::string_view line = fdinfo.substr(at, end - at);
    // After a last line without a newline this is one past the end; the loop condition stops
    // before substr could throw.
    at = end + 1;
    if (!line.starts_with(kFlagsKey)) continue;
    line.remove_prefix(kFlagsKey.size());
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    int v = 0;
    // The whole rest of the line must be octal: "0100002" gives 32770, while "09" stops at the 9
    // and gives none.
    auto r = std::from_chars(line.data(), line.data() + line.size(), v, kOctal);
    if (line.empty() || r.ec != std::errc() || r.ptr != line.data() + line.size())
      return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::string CommName(std::string_view comm) {
  return std::string(comm.substr(0, comm.find('\n')));
}

bool WritesAtOwnOffset(int flags) {
  // The access mode is a field to be masked and compared, not a set of bits to test: O_RDONLY is
  // 0.
  int mode = flags & O_ACCMODE;
  return (mode == O_WRONLY || mode == O_RDWR) && (flags & O_APPEND) == 0;
}

std::vector<Opener> FindOpeners(uint64_t dev, uint64_t ino) {
  std::vector<Opener> found;
  Dir procs(opendir("/proc"));
  if (!procs) return found;
  pid_t self = ::getpid();
  while (dirent* e = readdir(procs.get())) {
    std::optional<long> pid = Number(e->d_name);
    if (!pid || *pid == self) continue;
    ScanProcess(std::string("/proc/") + e->d_name, static_cast<pid_t>(*pid), dev, ino, found);
  }
  return found;
}

}  // namespace platform
