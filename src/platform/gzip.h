// A gzip member written into a file as its bytes come, through zlib: an
// archive that `zcat` reads whole, one member appended per run.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// A name ending in ".gz": such an archive is written compressed.
inline bool GzipName(std::string_view name) {
  return name.size() > 3 && name.substr(name.size() - 3) == ".gz";
}

class GzipMember {
 public:
  GzipMember();
  ~GzipMember();
  GzipMember(const GzipMember&) = delete;
  GzipMember& operator=(const GzipMember&) = delete;

  // Starts the member; an allocation failure is an outcome (8).
  Outcome Begin();
  // Compresses `n` bytes and writes what zlib gives out to `f`.
  Outcome Write(const char* p, size_t n, File& f);
  // Ends the member (its trailer written to `f`) and frees zlib's state;
  // a member that took no byte leaves no trace in `f`.
  Outcome End(File& f);

 private:
  struct State;
  Outcome Deflate(const char* p, size_t n, int flush, File& f);
  std::unique_ptr<State> s_;
};

}  // namespace platform
