#pragma once

// The buffer sizes the reader's and the writer's unit tests measure lines by.

#include <cstddef>

#include "platform/text.h"

namespace texttest {

constexpr size_t kBuf = platform::TextReader::kBufferSize;
constexpr size_t kWBuf = platform::TextWriter::kBufferSize;

}  // namespace texttest
