// Failing allocations on demand, for the unit tests: the test binary
// replaces the global operator new with one that counts, and throws
// std::bad_alloc when told to.
#pragma once

#include <cstddef>

namespace allocfail {

// From now on every allocation of at least `bytes` fails.
void FailAtLeast(size_t bytes);
// The `nth` allocation from now (1-based) and every later one fail.
void FailFrom(long nth);
// Nothing fails any more; returns the allocations made since the last
// FailAtLeast, FailFrom or Count call.
long Stop();
// Starts counting without failing anything.
void Count();

// Fails as told while alive.
class Scope {
 public:
  explicit Scope(long nth) { FailFrom(nth); }
  ~Scope() { Stop(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace allocfail
