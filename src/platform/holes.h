// The data of a file with holes, as a writer that does not append leaves
// it: it writes at its old offset after the log was emptied, and the bytes
// before that offset were never written by anyone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// The data ranges of the first `size` bytes of `f`, by SEEK_DATA and
// SEEK_HOLE; the whole as one range where the file system cannot tell. The
// descriptor's offset is left where it was.
Outcome DataRanges(File& f, uint64_t size, Ranges& data);

// Reads `n` bytes at `offset` into `bytes`; fewer only at the file's end.
using ReadAt = std::function<Outcome(uint64_t offset, size_t n, std::string& bytes)>;

// The NUL bytes that adjoin a hole inside the first or last block of a data
// range (`block` bytes, aligned) belong to the hole: the file system keeps
// whole blocks, so the writer's offset fell inside that block. They are cut
// from the ranges, and a range left empty goes. NULs anywhere else are data.
Outcome TrimHoleNuls(Ranges& data, uint64_t size, uint64_t block, const ReadAt& read);

// The block the file system keeps: st_blksize, else 4096.
uint64_t BlockSize(const File& f);

// DataRanges and TrimHoleNuls over the whole file as it is now, reading it
// with pread(2), then cut to its first `size` bytes: what of them is to be
// copied. The descriptor's offset stays; it must be open for reading.
Outcome LogData(File& f, uint64_t size, Ranges& data);

// Whether every byte of [from, to) reads as zero (holes skipped by
// SEEK_DATA), reading the rest into `block` (kCopyBlockSize bytes). A file that
// ends before `to` is not all zero there.
Outcome AllZero(File& f, uint64_t from, uint64_t to, char* block, bool& zero);

// Whether `data` leaves out any byte of [0, size).
bool HasHole(const Ranges& data, uint64_t size);

}  // namespace platform
