// Block and buffer sizes of the copy and of the pass's line reader and
// writer. Fixed in the program; a test build may set them all to one small
// size (LOGSIEVE_TEST_BLOCK) so that a small log crosses many blocks.
#pragma once

#include <cstddef>

namespace platform {

#ifdef LOGSIEVE_TEST_BLOCK
inline constexpr size_t kCopyBlockSize = LOGSIEVE_TEST_BLOCK;
inline constexpr size_t kReadBufferSize = LOGSIEVE_TEST_BLOCK;
inline constexpr size_t kWriteBufferSize = LOGSIEVE_TEST_BLOCK;
inline constexpr size_t kWritebackStep = 4 * LOGSIEVE_TEST_BLOCK;
#else
// Raised from 8 KiB. With the line buffers at 128 KiB, a run over a 100 MB
// log takes about 30% less CPU (bench/run.sh).
inline constexpr size_t kCopyBlockSize = 1 << 20;
// Larger reads pay up to about 128 KiB; beyond, only memory grows.
inline constexpr size_t kReadBufferSize = 128 << 10;
inline constexpr size_t kWriteBufferSize = 128 << 10;
// The writeback of the work file and of the log is started after every so
// many bytes written, so that the disk works while the run goes on and the
// closing fsync finds little left (bench/run.sh).
inline constexpr size_t kWritebackStep = 16 << 20;
#endif

}  // namespace platform
