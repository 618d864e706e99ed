#include "platform/gzip.h"

#include <zlib.h>

#include <cerrno>
#include <new>

namespace platform {

namespace {

// zlib's own window with its gzip header and trailer.
constexpr int kGzipWindow = 15 + 16;
constexpr int kMemLevel = 8;
// The fastest level: the archive is written during the pass, while writers
// of the log wait for it; log lines still shrink to a quarter or less.
constexpr int kLevel = Z_BEST_SPEED;
constexpr size_t kOutBlock = 64 * 1024;

}  // namespace

struct GzipMember::State {
  z_stream z{};
  bool open = false;
  bool wrote = false;  // any byte went in: only then is there a member to end
  char out[kOutBlock];
};

GzipMember::GzipMember() = default;

GzipMember::~GzipMember() {
  if (s_ && s_->open) deflateEnd(&s_->z);
}

Outcome GzipMember::Begin() {
  s_.reset(new (std::nothrow) State);
  if (!s_) return Fail(ENOMEM, Op::Write);
  if (deflateInit2(&s_->z, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    s_.reset();
    return Fail(ENOMEM, Op::Write);
  }
  s_->open = true;
  return {};
}

Outcome GzipMember::Deflate(const char* p, size_t n, int flush, File& f) {
  if (!s_ || !s_->open) return Outcome{kInvalidHandle, 0};
  z_stream& z = s_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
  z.avail_in = static_cast<uInt>(n);
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(s_->out);
    z.avail_out = static_cast<uInt>(kOutBlock);
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return Fail(EIO, Op::Write);
    size_t have = kOutBlock - z.avail_out;
    if (have > 0) {
      Outcome o = f.WriteAll(s_->out, have);
      if (!o.Ok()) return o;
    }
  } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return {};
}

Outcome GzipMember::Write(const char* p, size_t n, File& f) {
  // zlib counts in 32 bits: larger pieces go in parts.
  constexpr size_t kMost = 1u << 30;
  if (s_ && n > 0) s_->wrote = true;
  while (n > 0) {
    size_t k = n < kMost ? n : kMost;
    Outcome o = Deflate(p, k, Z_NO_FLUSH, f);
    if (!o.Ok()) return o;
    p += k;
    n -= k;
  }
  return {};
}

Outcome GzipMember::End(File& f) {
  Outcome o;
  if (s_ && s_->wrote) o = Deflate(nullptr, 0, Z_FINISH, f);
  if (s_ && s_->open) deflateEnd(&s_->z);
  if (s_) s_->open = false;
  return o;
}

}  // namespace platform
