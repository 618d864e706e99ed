/*
 * Checks the buffer's contract from outside: alignment and size on success, a null pointer with
 * size 0 otherwise, and one owner after a move. Some faults, such as a short block or a leak, show
 * only when the tests run under a sanitizer.
 */
#include "platform/alignedbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

using namespace platform;

namespace {

bool PageAligned(const char* p) { return reinterpret_cast<uintptr_t>(p) % 4096 == 0; }

TEST(AlignedBuffer, StartsOnAPageAndHoldsEveryByteAskedFor) {
  // 4095, 4096 and 4097 lie on either side of one page, so a size that is no multiple of the
  // alignment is tried too.
  for (size_t size : {size_t{1}, size_t{16}, size_t{4095}, size_t{4096}, size_t{4097},
                      size_t{128} << 10, size_t{1} << 20}) {
    AlignedBuffer b(size);
    ASSERT_FALSE(b.Empty()) << size;
    EXPECT_EQ(b.Size(), size);
    EXPECT_TRUE(PageAligned(b.Data())) << size;
    // Every byte is writable (AddressSanitizer catches a short block).
    std::memset(b.Data(), 'x', size);
    EXPECT_EQ(b.Data()[size - 1], 'x');
  }
}

TEST(AlignedBuffer, ZeroBytesIsEmpty) {
  AlignedBuffer b(0);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_TRUE(AlignedBuffer().Empty());
}

TEST(AlignedBuffer, FailedAllocationGivesAnEmptyBuffer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an impossible allocation";
#else
  // No process can be given this much memory, so the allocation must fail.
  for (size_t size : {SIZE_MAX, SIZE_MAX - 4096, size_t{1} << 62}) {
    AlignedBuffer b(size);
    EXPECT_TRUE(b.Empty()) << size;
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
  }
#endif
}

TEST(AlignedBuffer, MovesOwnership) {
  AlignedBuffer a(8192);
  ASSERT_FALSE(a.Empty());
  // Kept to show that both moves hand over the same block, not a copy.
  char* p = a.Data();
  AlignedBuffer b(std::move(a));
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(b.Data(), p);
  EXPECT_EQ(b.Size(), 8192u);
  AlignedBuffer c(100);
  c = std::move(b);  // c's own block is freed (LeakSanitizer checks)
  EXPECT_EQ(c.Data(), p);
  EXPECT_EQ(c.Size(), 8192u);
  EXPECT_TRUE(b.Empty());
}

}  // namespace
