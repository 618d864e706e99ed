// genlog FILE SIZE [SEED]: writes a benchmark log of SIZE bytes (suffixes
// K, M, G: powers of 1000) to FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loggen.h"

// Turns the size argument into a byte count, opens the file and lets loggen::Generate push its
// lines through a callback into a stdio stream. The callback can't stop the generator, so after a
// failed write it only drops the rest. The result of fclose joins the same flag because the last
// buffered bytes are written there.
static bool ParseSize(const char* t, uint64_t& size) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(t, &end, 10);
  if (end == t) return false;
  uint64_t mul = 1;
  // The suffix is stepped over, so 10K and 10KB both give 10000, while 10Kx leaves an x and is
  // refused.
  if (*end == 'K' || *end == 'k') mul = 1000, ++end;
  else if (*end == 'M' || *end == 'm') mul = 1000000, ++end;
  else if (*end == 'G' || *end == 'g') mul = 1000000000, ++end;
  if (*end == 'B') ++end;
  size = v * mul;
  return *end == '\0' && size > 0;
}

int main(int argc, char** argv) {
  uint64_t size = 0;
  if (argc < 3 || argc > 4 || !ParseSize(argv[2], size)) {
    std::fprintf(stderr, "usage: genlog FILE SIZE[K|M|G] [SEED]\n");
    return 2;
  }
  uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 7;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  static char buf[1 << 20];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  bool ok = true;
  loggen::Generate(size, seed, [&](const char* p, size_t n) {
    if (ok && std::fwrite(p, 1, n, f) != n) ok = false;
  });
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
