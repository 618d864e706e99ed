// What the injector's wrappers share with its set-up and counting
// (faultinject.cc). Everything here is async-signal-safe and allocates
// nothing, as the wrappers are.
#pragma once

#include <stddef.h>

namespace faultinject {

// Internal to the preloaded library: only the wrapped calls are exported.
#pragma GCC visibility push(hidden)

enum Call {
  kOpen, kRead, kWrite, kFsync, kClose, kUnlink, kFtruncate, kFlock, kMkstemp,
  kFcntl, kLease, kLseek, kPread, kPwrite, kSyncFileRange, kRename, kLinkat, kClone,
  kCopyRange,
  kCalls
};

// Whether a call on `path`, or on the file behind `fd`, counts.
bool PathMatches(const char* path);
bool FdMatches(int fd);

// Counts the call; true when it must fail (errno already set).
bool Hit(Call c, bool matches);

// Another program's append to the file behind `fd`, by raw system calls.
void AppendForeign(int fd);

// The stop asked for at this call, once it has been performed.
void AfterCall();

// `n`, or half of it when the current read or write is to be short.
size_t Shortened(size_t n);

// The path an openat relative to a directory descriptor opens, for the
// path filter: the directory's path and the name, joined in `out`.
const char* JoinedPath(int dir, const char* path, char* out, size_t size);

// Resolves the next definition of `name`; a call made while dlsym itself
// runs gets null and the caller falls back to the raw system call.
void* Next(const char* name);

template <typename F>
F Real(F& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<F>(Next(name));
  return slot;
}

#pragma GCC visibility pop

}  // namespace faultinject
