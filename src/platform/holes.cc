/*
 * Works out which bytes of a sparse file hold data. LogData chains the steps: DataRanges asks the
 * file system for its ranges, TrimHoleNuls cuts the NULs that pad them next to holes, and the
 * result is clipped to the size wanted. AllZero uses DataRanges alone, to read no more than it
 * must. The file may shrink meanwhile, so a short read is handled as a new end and not as an
 * error.
 */
#include "platform/holes.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sizes.h"

namespace platform {

Outcome DataRanges(File& f, uint64_t size, Ranges& data) {
  data.clear();
  const int fd = f.Fd();
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return Fail(errno, Op::Other);
  Outcome out;
  uint64_t at = 0;
  while (at < size) {
    off_t d = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (d < 0) {
      if (errno == ENXIO) break;  // only a hole up to the end
      if (errno == EINVAL || errno == EOPNOTSUPP) {
        data.assign({{0, size}});
        break;
      }
      out = Fail(errno, Op::Read);
      break;
    }
    if (static_cast<uint64_t>(d) >= size) break;
    off_t h = ::lseek(fd, d, SEEK_HOLE);
    if (h < 0) {
      if (errno != ENXIO) {  // ENXIO: cut short meanwhile; the reads find the end
        out = Fail(errno, Op::Read);
        break;
      }
      h = static_cast<off_t>(size);
    }
    uint64_t end = std::min(static_cast<uint64_t>(h), size);
    data.emplace_back(static_cast<uint64_t>(d), end);
    at = end;
  }
  // The offset is put back after a failed loop too, and the loop's own error takes precedence over
  // one from here.
  if (::lseek(fd, here, SEEK_SET) < 0 && out.Ok()) out = Fail(errno, Op::Other);
  if (!out.Ok()) data.clear();
  return out;
}

Outcome TrimHoleNuls(Ranges& data, uint64_t size, uint64_t block, const ReadAt& read) {
  if (block == 0) block = 4096;
  Ranges kept;
  std::string bytes;
  for (auto [begin, end] : data) {
    const bool hole_before = begin > 0;  // ranges are apart: a hole lies between
    const bool hole_after = end < size;
    if (hole_before) {
      // Only the block that holds `begin` is read. With 4096-byte blocks and a range from 8192,
      // the edge is 12288; if the first other byte is at 8300, `begin` moves there.
      uint64_t edge = std::min(end, (begin / block + 1) * block);
      Outcome o = read(begin, static_cast<size_t>(edge - begin), bytes);
      if (!o.Ok()) return o;
      if (bytes.size() < edge - begin) end = begin + bytes.size();  // cut short meanwhile
      size_t n = bytes.find_first_not_of('\0');
      begin += n == std::string::npos ? bytes.size() : n;
    }
    if (hole_after && end > begin) {
      // Using `end - 1` keeps an end on a block boundary in the block before it: 8192 gives the
      // edge 4096, where `end` itself would give an empty read.
      uint64_t edge = std::max(begin, (end - 1) / block * block);
      Outcome o = read(edge, static_cast<size_t>(end - edge), bytes);
      if (!o.Ok()) return o;
      size_t last = bytes.find_last_not_of('\0');
      end = last == std::string::npos ? edge : edge + last + 1;
    }
    if (end > begin) kept.emplace_back(begin, end);
  }
  // The caller's ranges are replaced only here, so a failed read leaves them as they were.
  data = std::move(kept);
  return {};
}

Outcome AllZero(File& f, uint64_t from, uint64_t to, char* block, bool& zero) {
  zero = false;
  uint64_t size = 0;
  Ranges data;
  Outcome o = f.Size(size);
  if (!o.Ok() || size < to) return o;
  if (!(o = DataRanges(f, to, data)).Ok()) return o;
  for (auto [begin, end] : data) {
    // A range that ends at or before `from` makes no pass, as `at` starts no lower than `from`.
    for (uint64_t at = std::max(begin, from); at < end;) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlockSize, end - at));
      if (!(o = f.ReadAt(block, want, at, got)).Ok()) return o;
      if (got == 0) return {};  // cut short meanwhile
      if (std::any_of(block, block + got, [](char c) { return c != 0; })) return {};
      at += got;
    }
  }
  zero = true;
  return {};
}

uint64_t BlockSize(const File& f) {
  struct stat st;
  if (::fstat(f.Fd(), &st) == 0 && st.st_blksize > 0) return static_cast<uint64_t>(st.st_blksize);
  return 4096;
}

Outcome LogData(File& f, uint64_t size, Ranges& data) {
  // Trimmed over the whole file, then cut to `size`: a range that crosses
  // `size` may end in a hole's block beyond it.
  uint64_t whole = 0;
  Outcome o = f.Size(whole);
  if (o.Ok()) o = DataRanges(f, whole, data);
  if (!o.Ok()) return o;
  const int fd = f.Fd();
  o = TrimHoleNuls(data, whole, BlockSize(f), [fd](uint64_t offset, size_t n, std::string& bytes) {
    bytes.resize(n);
    size_t got = 0;
    Outcome read = PreadFull(fd, bytes.data(), n, offset, got);
    // Shrinking to what was read is how TrimHoleNuls learns that the file became shorter.
    bytes.resize(got);
    return read;
  });
  if (!o.Ok()) {
    data.clear();
    return o;
  }
  while (!data.empty() && data.back().first >= size) data.pop_back();
  if (!data.empty() && data.back().second > size) data.back().second = size;
  return {};
}

// Needs the ranges in ascending order. For size 100, {0, 40} and {60, 100} give true, as 60 lies
// past the 40 reached so far; no ranges at all give true unless size is 0.
bool HasHole(const Ranges& data, uint64_t size) {
  uint64_t at = 0;
  for (auto [begin, end] : data) {
    if (begin > at) return true;
    at = std::max(at, end);
  }
  return at < size;
}

}  // namespace platform
