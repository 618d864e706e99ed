// The processes that have a file open, as /proc shows them: for the log,
// whether a writer keeps it open (no lease can be had then) or writes it
// at an offset of its own instead of at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// One descriptor open on the file: the process, its descriptor number, the
// open flags its fdinfo shows, and the program's name (/proc/PID/comm).
struct Opener {
  pid_t Pid = 0;
  int Fd = -1;
  int Flags = 0;
  std::string Program;
};

// The flags of an fdinfo text ("flags:\t0100002", octal); none when the
// text has no such line.
std::optional<int> FdinfoFlags(std::string_view fdinfo);
// The program's name from a comm text: its first line.
std::string CommName(std::string_view comm);
// Whether a descriptor with these flags writes without append mode, at an
// offset of its own.
bool WritesAtOwnOffset(int flags);

// The descriptors of other processes open on the file with device `dev`
// and inode `ino`, among those this process may see in /proc (another
// user's stay hidden to a run that is not root). What cannot be read (a
// process that ended meanwhile) is passed over: the list is what could be seen.
std::vector<Opener> FindOpeners(uint64_t dev, uint64_t ino);

}  // namespace platform
