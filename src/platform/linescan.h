// Finding line ends in a block: 32 bytes a step with AVX2 where the
// processor has it, 16 with SSE2 otherwise, chosen once at run time.
#pragma once

namespace platform {

// The first CR or LF in [from, end), else end. Reads no byte outside the
// range.
const char* FindLineEnd(const char* from, const char* end);

// The two paths on their own, for tests and benchmarks. FindLineEndAvx2 may
// be called only where HasAvx2() holds. Where the processor is not x86,
// both are a plain loop and HasAvx2() is false.
const char* FindLineEndSse2(const char* from, const char* end);
const char* FindLineEndAvx2(const char* from, const char* end);
bool HasAvx2();

}  // namespace platform
