// Outcome codes of file steps, and the one mapping from errno to them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Which of a two-file step's files an outcome is about: the one that
// failed, or the source after a step that ended well.
enum class Side : uint8_t { None, Src, Dst };

// A DOS-style outcome code (0 = success) and the errno behind it, if any.
struct Outcome {
  int16_t Code = 0;
  int16_t Sys = 0;  // errno; six bytes in all, so that an outcome is returned in a register
  Side Which = Side::None;
  bool Ok() const { return Code == 0; }
};

// The same outcome, about one side of a two-file step.
inline Outcome On(Side side, Outcome o) {
  o.Which = side;
  return o;
}

// The codes the platform gives, named as report/'s error table titles them.
constexpr int16_t kFileNotFound = 2;
constexpr int16_t kPathNotFound = 3;
constexpr int16_t kTooManyOpenFiles = 4;
constexpr int16_t kAccessDenied = 5;
constexpr int16_t kInvalidHandle = 6;
constexpr int16_t kNotEnoughMemory = 8;
constexpr int16_t kLockViolation = 33;
constexpr int16_t kReadError = 100;  // "Disc read error.": also a file that ends early
constexpr int16_t kDiskFull = 101;   // "Disc write error."
constexpr int16_t kWriteProtected = 150;
constexpr int16_t kWriteFault = 160;
constexpr int16_t kReadFault = 161;
// An errno without a DOS counterpart: "Unknown error code."
constexpr int16_t kUnknownError = 1000;
// Not a failure: the caller's stop check asked the step to stop.
constexpr int16_t kStopped = -1;

enum class Op { Read, Write, Other };

// Maps errno to the code a DOS program would have seen. ENOENT is 2 when
// the file itself is missing and 3 when a directory on `path` is missing.
int16_t DosCode(int err, Op op, const std::string& path = {});
Outcome Fail(int err, Op op, const std::string& path = {});

}  // namespace platform
