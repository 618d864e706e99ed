// The work file: unique creation, the sanitising copy, text file opening.
#pragma once

#include <cstddef>
#include <string>

#include "driver/runstate.h"

// Copy block size: raised from 8 KiB. With the line buffers at 128 KiB, a
// run over a 100 MB log takes about 30% less CPU (bench/run.sh).
constexpr size_t kCopyBlock = 1 << 20;

platform::Outcome OpenForRead(platform::TextReader& f, const std::string& name);
platform::Outcome OpenForWrite(platform::TextWriter& f, const std::string& name);
// Creates an empty, uniquely named file in TEMP or the current directory.
// On failure `name` holds the directory that was tried, with its separator.
platform::Outcome MakeUniqueName(std::string& name);

// Replaces every byte below 32 except CR and LF by "@".
void ReplaceControls(char* p, size_t n);

// Copies src over dst with the replacement; sets ErrName to the file that
// failed, or to src after a finished copy. Checks for a break between blocks.
// `copied` receives the number of bytes copied.
platform::Outcome CopyFile(RunState& s, const std::string& src,
                           const std::string& dst, uint64_t* copied = nullptr);

// Copies what was appended to src beyond `from` onto the end of dst, until
// src's size holds still with its last line finished (or a few looks show
// it unfinished still), for at most 16 rounds; `from` is advanced past what
// was copied.
platform::Outcome CopyAppended(RunState& s, const std::string& src,
                               const std::string& dst, uint64_t& from);

// Appends to the work file what another program appended to the log while
// the pass wrote it: every byte outside the ranges the pass wrote.
platform::Outcome CopyForeign(RunState& s, const std::string& log,
                              const std::string& work,
                              const platform::TextWriter::Ranges& ours);
