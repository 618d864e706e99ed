/*
 * Replaces the plain and nothrow operator new and posix_memalign, so that allocations fail on
 * demand, by size or by count. Each request passes one check on shared atomics, which the control
 * functions set and Stop clears. Direct malloc calls are neither counted nor failed.
 */
#include "allocfail.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace allocfail {
namespace {

std::atomic<size_t> g_min_size{0};  // 0: no size fails
std::atomic<long> g_fail_at{0};     // 0: no count fails
std::atomic<long> g_seen{0};

// Counts a request even when it then fails. With g_fail_at 3, requests 1 and 2 pass and each later
// one fails until the setting changes.
bool Fails(size_t n) {
  long seen = ++g_seen;
  long at = g_fail_at.load(std::memory_order_relaxed);
  size_t min = g_min_size.load(std::memory_order_relaxed);
  return (at > 0 && seen >= at) || (min > 0 && n >= min);
}

void* Allocate(size_t n) {
  if (Fails(n)) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory below.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(size_t n) noexcept {
  if (Fails(n)) return nullptr;
  return std::malloc(n ? n : 1);
}

}  // namespace

void FailAtLeast(size_t bytes) {
  g_seen = 0;
  g_fail_at = 0;
  g_min_size = bytes;
}

void FailFrom(long nth) {
  g_min_size = 0;
  g_seen = 0;
  g_fail_at = nth;
}

// With 0 no request fails, so Stop returns how many were made.
void Count() { FailFrom(0); }

long Stop() {
  g_min_size = 0;
  g_fail_at = 0;
  return g_seen.exchange(0);
}

}  // namespace allocfail

void* operator new(size_t n) { return allocfail::Allocate(n); }
void* operator new[](size_t n) { return allocfail::Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocfail::AllocateNoThrow(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocfail::AllocateNoThrow(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Page-aligned buffers (platform::AlignedBuffer) fail as told too.
extern "C" int posix_memalign(void** p, size_t alignment, size_t n) {
  if (allocfail::Fails(n)) return ENOMEM;
  // Calling posix_memalign here would recurse into this function.
  void* q = memalign(alignment, n);
  if (!q) return ENOMEM;
  *p = q;
  return 0;
}
