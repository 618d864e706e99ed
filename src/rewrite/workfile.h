// The work file: unique creation, the sanitising copy, text file opening.
// The copies take the files, the block to copy through and a stop check,
// and return an Outcome whose side names the file that failed; the caller
// records the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/alignedbuffer.h"
#include "platform/file.h"
#include "platform/outcome.h"
#include "platform/sizes.h"
#include "platform/text.h"
#include "rules/shape.h"

namespace rewrite {
constexpr size_t kCopyBlock = platform::kCopyBlockSize;

// The block a copy moves its bytes through, kCopyBlock bytes, page-aligned.
// Made by the caller ahead of time, so that a copy needs no memory of its
// own; empty when the memory could not be had.
using CopyBuffer = platform::AlignedBuffer;
CopyBuffer NewCopyBuffer();

// Asked between blocks; true stops the copy with kStopped. Null: never.
using StopCheck = bool (*)();

// Creates an empty, uniquely named file in the place ChooseWorkDir gives
// (`journal_dir` the journal's place, empty when it has none), the work
// file, kept open for reading and writing in `f`, and without a name yet
// where the file system can (`unnamed`; `name` is the one
// platform::GiveName will give it). On failure `name` holds the directory
// that was tried, with its separator; "/" (code 5) when no place but the
// root directory was left.
platform::Outcome MakeUniqueName(const std::string& journal_dir, std::string& name,
                                 platform::File& f, bool& unnamed);

// Replaces every byte below 32 except CR and LF by "@".
void ReplaceControls(char* p, size_t n);

// Appends `eol` when the file's last byte is not a line end, so that lines
// added after it do not run on from its unfinished last line.
platform::Outcome EndLastLine(platform::File& f, std::string_view eol);

// The name an outcome of a step from src to dst is about.
inline const std::string& NameOf(const platform::Outcome& o, const std::string& src,
                                 const std::string& dst) {
  return o.Which == platform::Side::Dst ? dst : src;
}

// What a copy moves its bytes with: the block, kCopyBlock bytes; the stop
// check asked between blocks; the shape that learns every byte written to
// the work file (null: none).
struct CopyMeans {
  char* Block = nullptr;
  StopCheck Stop = nullptr;
  rules::LogShape* Shape = nullptr;
};

// What the copies of a run count, carried on from the first to the next.
struct CopyCount {
  uint64_t From = 0;    // how far the log has been copied
  uint64_t Stored = 0;  // how many bytes the work file received
  uint32_t Crc = 0;     // the CRC32C of those bytes
  bool Holes = false;   // the log had holes, which the copy left out
};

// The copies of a run, on the descriptors it holds for the whole run: the
// log opened once, the work file on the descriptor that made it (in append
// mode).
//
// Copies the first `size` bytes of the log into the work file, leaving out
// its holes (no byte of a hole was ever written); `count` starts its From
// and Holes anew and carries Stored and Crc on. A log that ends early is a
// failed read of it (100).
platform::Outcome CopyLog(platform::File& log, platform::File& work, uint64_t size,
                          const CopyMeans& with, CopyCount& count);
// Reads the whole log as CopyLog would copy it, for a run that changes
// nothing: `with.Shape` learns it, `count` says how much there was, and no
// byte is written anywhere.
platform::Outcome ScanLog(platform::File& log, const CopyMeans& with, CopyCount& count);
// The kernel's copy moves this much between two looks at the stop check.
constexpr size_t kKernelCopyBlock = 8u << 20;

// How KernelCopyLog made the work file, if it did.
enum class MadeBy { Nothing, Clone, KernelCopy };

// Makes the empty work file hold the log's first `size` bytes, or all of
// it where it is cloned, without the program's own memory: a clone of it
// (the file system shares the blocks and copies nothing), else the
// kernel's own copy of its bytes; syncs it, and reads
// the log's bytes once more, from the log's own pages, for `count` (From
// and Stored the work file's size, Crc over its bytes as read, control
// characters replaced) and `with.Shape`. A log that ends before that size
// is a failed read of it (100). `made` Nothing, the work file empty and the
// shape as it was, where neither can be had or the log has holes (which
// CopyLog leaves out): CopyLog then does the work. A failed clone or
// kernel copy for another reason is the work file's.
platform::Outcome KernelCopyLog(platform::File& log, platform::File& work, uint64_t size,
                                const CopyMeans& with, CopyCount& count, MadeBy& made);
// Copies what was appended to the log beyond `count.From` onto the end of
// the work file until the log's size holds still with its last line
// finished (or a few looks show it unfinished still); `caught_up` false
// when it still grew after kAppendRounds rounds. A round of at least
// kSyncedRound bytes is synced; a smaller one is not, since a writer
// appends something during every sync and the size would never hold still:
// the caller syncs the work file once the log is emptied. From is advanced
// past what was copied. A log that has become shorter than From is a
// failed read of it (100).
constexpr int kAppendRounds = 16;
constexpr uint64_t kSyncedRound = 64 * 1024;
platform::Outcome CopyAppended(platform::File& log, platform::File& work, const CopyMeans& with,
                               CopyCount& count, bool& caught_up);
// Puts the work file's content back over the emptied log, which is in
// append mode, and syncs it.
platform::Outcome CopyBack(platform::File& work, platform::File& log, char* block);
// Appends to the work file what another program appended to the log while
// the pass wrote it: every byte outside the ranges the pass wrote. `read_to` (null: not asked)
// receives the log's size at its last read: its bytes up to there are saved.
// A copy whose last line is unfinished is ended with `eol` before them.
platform::Outcome CopyForeign(platform::File& log, platform::File& work,
                              const platform::Ranges& ours, char* block,
                              std::string_view eol, uint64_t* read_to = nullptr);

}  // namespace rewrite
