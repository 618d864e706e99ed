// Lines another program appends to the log while the pass writes it land
// among the pass's own writes. The move puts them after the run's lines:
// the stretch of the log from the first of them to the end of the run's
// last write is saved into the work file as it must become, then written
// over that stretch in place. The log is never cut, so whatever a writer
// appends meanwhile stays where it lands, after all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file.h"
#include "platform/outcome.h"

namespace rewrite {

// The first byte before the end of `ours` (the ranges the run wrote, in
// order, merged) that the run did not write: where the stretch begins.
// None when the run's bytes are the log's first ones, one after the other;
// what lies after them stays where it is.
std::optional<uint64_t> FirstForeign(const platform::Ranges& ours);

// The log's bytes [from, end), as the run's pieces and the others', each in
// the log's order.
struct StretchPieces {
  platform::Ranges Own;
  platform::Ranges Foreign;
};
StretchPieces SplitStretch(const platform::Ranges& ours, uint64_t from, uint64_t end);

// Appends to the work file the stretch as it must become: the run's
// pieces, then the others' as they are. As long as the stretch was.
platform::Outcome SaveStretch(platform::File& log, platform::File& work,
                              const StretchPieces& pieces, char* block);

// Writes the work file's bytes [from, to) over the log's from `at` on, and
// syncs the log. The log must not be in append mode.
platform::Outcome WriteStretch(platform::File& work, uint64_t from, uint64_t to,
                               platform::File& log, uint64_t at, char* block);

}  // namespace rewrite
