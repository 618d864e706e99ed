// Extended attributes of an open file. A file system without them (ramfs,
// some FUSE and network file systems) is not a failure here: the value is
// absent there, and nothing is stored.
#pragma once

#include <cstddef>
#include <string>

#include "platform/outcome.h"

namespace platform {

// The attribute `name` of the open file `fd`. `present` is false when the
// file has no such attribute or its file system keeps none; a value longer
// than `max` bytes is present and comes back empty.
Outcome GetAttribute(int fd, const char* name, size_t max, std::string& value, bool& present);
// Sets `name` to `value`; where the file system keeps no attributes,
// nothing is stored and nothing failed.
Outcome SetAttribute(int fd, const char* name, const std::string& value);
// Removes `name`; one that is not there, or a file system without
// attributes, is no failure.
Outcome RemoveAttribute(int fd, const char* name);

}  // namespace platform
