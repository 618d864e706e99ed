// Files over POSIX descriptors, unique file creation and the path steps.
// Every step returns an Outcome; nothing throws and nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/outcome.h"
#include "platform/sizes.h"

namespace platform {

// Byte ranges [first, second) of a file, ascending and apart.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// A move-only owner of one descriptor.
class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // open(2) with `flags`; the path is kept for error mapping only.
  Outcome Open(const std::string& path, int flags, unsigned mode = 0600);
  // Takes over a descriptor opened elsewhere (openat on a traced road).
  void Adopt(int fd) { Close(); fd_ = fd; }
  Outcome Read(char* buf, size_t n, size_t& got);
  // At `offset`, leaving the file offset where it is.
  Outcome ReadAt(char* buf, size_t n, uint64_t offset, size_t& got);
  // One write(2); `wrote` may be short.
  Outcome Write(const char* buf, size_t n, size_t& wrote);
  Outcome Offset(uint64_t& offset);
  // Writes all n bytes; a write that stores nothing is a full disk (101).
  Outcome WriteAll(const char* buf, size_t n);
  // All n bytes at `offset` (pwrite(2)), the file offset left where it is;
  // in append mode Linux puts them at the end instead.
  Outcome WriteAllAt(const char* buf, size_t n, uint64_t offset);
  Outcome Sync();
  // Starts writing the file's changed pages to disk without waiting for
  // them. A hint: where the file system does not know it, nothing happens,
  // and Sync still does the work.
  void StartWriteback();
  // Counts `n` bytes written and starts the writeback after every
  // kWritebackStep of them.
  void Wrote(size_t n) {
    if ((unwritten_ += n) >= kWritebackStep) StartWriteback();
  }
  Outcome Truncate(uint64_t size = 0);
  // Takes the disk space for `len` bytes past `from` without changing the
  // size (fallocate, FALLOC_FL_KEEP_SIZE); a file system that cannot is no
  // failure. A truncation gives back what was not written.
  Outcome Reserve(uint64_t from, uint64_t len);
  // Makes `len` bytes from `from` on read as zeros, the size unchanged: a
  // hole punched where the file system can, else zeros written.
  Outcome Zero(uint64_t from, uint64_t len);
  // fchown(2): for a file made for another account.
  Outcome SetOwner(uint32_t uid, uint32_t gid);
  Outcome Size(uint64_t& size);
  Outcome Seek(uint64_t offset);
  bool IsRegular() const;
  // Adds the status flags `set` and clears `clear` (F_SETFL).
  Outcome SetFlags(int set, int clear);
  // Identity of the open file, for same-file checks.
  bool Identity(uint64_t& dev, uint64_t& ino) const;
  Outcome Close();

 private:
  int fd_ = -1;
  size_t unwritten_ = 0;  // bytes written since the last StartWriteback
};

// pread(2) of `fd` at `offset`, its file offset left where it is; `got`
// may be short, and is 0 at the end of the file.
Outcome Pread(int fd, char* buf, size_t n, uint64_t offset, size_t& got);
// The same, read on until `n` bytes or the end of the file.
Outcome PreadFull(int fd, char* buf, size_t n, uint64_t offset, size_t& got);

// Makes `dst` share all of `src`'s blocks (FICLONE): its content becomes
// src's whole content and no byte is copied. The call refuses a file in
// append mode, so append mode is lifted for it and put back.
Outcome CloneInto(const File& src, File& dst);
// A clone failed because the file system, or this pair of files, cannot
// share blocks: a copy does the work instead. Every other failure (a full
// disk, a quota, a bad disk) is one the copy would meet as well.
bool CloneNotHere(const Outcome& o);
// The kernel's own copy (copy_file_range) of up to `n` bytes of `src` at
// offset `at` into `dst` at the same offset; `moved` the bytes it copied,
// 0 where `src` ends first. Append mode is lifted for it as for a clone.
Outcome CopyRangeInto(const File& src, File& dst, uint64_t at, size_t n, size_t& moved);
// The kernel cannot copy between these two files (or has no such call):
// the copy through the program's own memory does the work.
bool CopyRangeNotHere(const Outcome& o);

Outcome RemoveFile(const std::string& path);
// The same, a file already gone being no failure.
Outcome RemoveFileIfAny(const std::string& path);
// rename(2); a failure is about `to`.
Outcome RenameFile(const std::string& from, const std::string& to);
// Flushes the directory entry of `path` (its parent directory) to disk.
Outcome SyncParentDir(const std::string& path);
bool PathIdentity(const std::string& path, uint64_t& dev, uint64_t& ino);

// Creates a new, empty file with a unique name in `dir` (which ends with a
// separator), open for reading and writing in `f`; `name` is its full path
// once it exists.
Outcome CreateUniqueFile(const std::string& dir, std::string& name, File& f);

// The same without a name yet where the file system can (O_TMPFILE): a kill
// before GiveName leaves nothing behind. `unnamed` says so, and `name` is
// then the unique name chosen for it; elsewhere it is CreateUniqueFile's.
Outcome CreateUnnamedFile(const std::string& dir, std::string& name, File& f, bool& unnamed);

// Links the unnamed file `f` under `name`, or, when another file took that
// name meanwhile, under a fresh unique one in the same directory, which
// `name` then holds. The directory is not flushed.
Outcome GiveName(const File& f, std::string& name);

}  // namespace platform
