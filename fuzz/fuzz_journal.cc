// Feeds arbitrary bytes to the journal's parser, as a hostile account that
// may write the log's directory could. What it accepts is the journal's
// one canonical form: formatting the record again gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rewrite/journal.h"

using namespace rewrite;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JournalRecord r;
  std::string why;
  if (!ParseJournal(text, r, why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (FormatJournal(r) != text) std::abort();
  if (r.WorkName.empty() || r.WorkName[0] != '/' || r.WorkName.find("/..") != std::string::npos)
    std::abort();
  return 0;
}
