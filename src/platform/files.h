// Files over POSIX descriptors. Every step returns an Outcome; nothing
// throws and nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A DOS-style outcome code (0 = success) and the errno behind it, if any.
struct Outcome {
  int16_t Code = 0;
  int Sys = 0;
  bool Ok() const { return Code == 0; }
};

// Codes outside the DOS tables that the platform adds.
constexpr int16_t kLockViolation = 33;
constexpr int16_t kWriteFault = 160;
constexpr int16_t kReadFault = 161;
constexpr int16_t kDiskFull = 101;

enum class Op { Read, Write, Other };

// Maps errno to the code a DOS program would have seen. ENOENT is 2 when
// the file itself is missing and 3 when a directory on `path` is missing.
int16_t DosCode(int err, Op op, const std::string& path = {});
Outcome Fail(int err, Op op, const std::string& path = {});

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
  void Adopt(int fd) { Close(); fd_ = fd; }
  Outcome Read(char* buf, size_t n, size_t& got);
  // One write(2); `wrote` may be short.
  Outcome Write(const char* buf, size_t n, size_t& wrote);
  Outcome Offset(uint64_t& offset);
  // Writes all n bytes; a write that stores nothing is a full disk (101).
  Outcome WriteAll(const char* buf, size_t n);
  Outcome Sync();
  Outcome Truncate(uint64_t size = 0);
  Outcome Size(uint64_t& size);
  Outcome Seek(uint64_t offset);
  bool IsRegular() const;
  // Identity of the open file, for same-file checks.
  bool Identity(uint64_t& dev, uint64_t& ino) const;
  // Exclusive advisory lock without waiting: 33 when another holds it.
  Outcome Lock();
  Outcome Close();

 private:
  int fd_ = -1;
};

Outcome RemoveFile(const std::string& path);
// Flushes the directory entry of `path` (its parent directory) to disk.
Outcome SyncParentDir(const std::string& path);
bool PathIdentity(const std::string& path, uint64_t& dev, uint64_t& ino);
bool IsDirectory(const std::string& path);

// Creates a new, empty file with a unique name in `dir` (which ends with a
// separator) and closes it; on success `name` is its full path.
Outcome CreateUniqueFile(const std::string& dir, std::string& name);

enum class Eol { None, Lf, CrLf, Cr };

// Line reader over a file or a block of memory. A line ends at CR LF, at a
// lone CR or at a lone LF; lines of any length are returned whole.
class TextReader {
 public:
  // Larger reads pay up to about 128 KiB; beyond, only memory grows.
  static constexpr size_t kBufferSize = 128 << 10;

  Outcome Open(const std::string& path);
  void OpenMemory(std::string_view data);
  bool IsOpen() const { return open_; }
  // Next line without its end, valid until the next call. False at the end
  // of the input, or on failure with out.Code set.
  bool ReadLine(std::string_view& line, Outcome& out);
  Eol FirstEol() const { return first_eol_; }
  void Close();

 private:
  bool Fill(Outcome& out);

  File file_;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  bool skip_lf_ = false;  // the last line ended with a CR at the buffer's end
  bool first_split_ = false;  // and that CR is the input's first line end
  bool open_ = false;
  Eol first_eol_ = Eol::None;
  std::string long_;  // a line that spans buffer refills
};

// Line writer, buffered so that every write ends at a line end: a line
// appended by another program lands between two of ours, never inside one.
class TextWriter {
 public:
  static constexpr size_t kBufferSize = 128 << 10;

  // Creates or empties `path` for writing at its end (append mode). Refuses
  // anything but a regular file. With `empty` false the content stays until
  // Empty().
  Outcome Open(const std::string& path, bool empty = true);
  Outcome Empty();
  void OpenMemory(std::string* sink);
  bool IsOpen() const { return open_; }
  Outcome WriteLine(std::string_view line, std::string_view eol);
  Outcome Flush();
  // Flushes, syncs to disk and closes.
  Outcome Close();
  // Closes without writing what is buffered.
  void Discard();

  // The byte ranges [first, second) of the file that this writer wrote,
  // merged; what lies outside them another program appended. False when
  // they could not be told.
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  bool Written(Ranges& ranges) const;

 private:
  File file_;
  std::string path_;
  std::string buf_;
  std::string* sink_ = nullptr;
  bool open_ = false;
  Ranges written_;
  bool ranges_known_ = true;
};

}  // namespace platform
