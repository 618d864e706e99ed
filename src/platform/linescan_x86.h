// The line scan's x86 paths (linescan_x86.cc), for linescan.cc alone:
// each is called only where the processor has its instructions.
#pragma once

#include <cstddef>

namespace platform::x86 {

// The processor has AVX2 and BMI1.
bool HasAvx2();

// Scans whole 64-byte windows from w, appending the positions of their line
// ends to out[n...], until `room` are found or fewer than 64 bytes are left
// before `end`; returns where it stopped. ScanAvx2 needs AVX2 and BMI1.
const char* ScanAvx2(const char* w, const char* end, const char** out, unsigned& n,
                     unsigned room);
const char* ScanSse2(const char* w, const char* end, const char** out, unsigned& n,
                     unsigned room);

// ReplaceControlBytes over the whole 32-byte steps of the n bytes at p;
// returns how many bytes it did, the rest being left to the caller.
size_t ReplaceAvx2(char* p, size_t n);

}  // namespace platform::x86
