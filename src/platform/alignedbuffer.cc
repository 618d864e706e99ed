/*
 * Owns one block from posix_memalign, with data_ and size_ set together.
 */
#include "platform/alignedbuffer.h"

#include <cstdlib>

namespace platform {

AlignedBuffer::AlignedBuffer(size_t size) {
  void* p = nullptr;
  // Zero is tested first, because posix_memalign may return a non-null pointer for it.
  if (size == 0 || posix_memalign(&p, kAlignment, size) != 0) return;
  data_ = static_cast<char*>(p);
  size_ = size;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

}  // namespace platform
