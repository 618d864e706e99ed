// After a crash: the interrupted run's copy put back over the log, with
// the lines other programs wrote meanwhile after it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/alignedbuffer.h"
#include "platform/file.h"
#include "rewrite/journal.h"
#include "rewrite/recover.h"
#include "run/state.h"

namespace run {

// The copies' block for a recovery step; without memory for it, a halt
// naming the work file.
platform::AlignedBuffer RecoveryBlock(RunState& s, const rewrite::JournalRecord& r);

// The work file cut back to `base`, the writers' lines of the log from
// `log_from` on saved after it (walked against what the log was expected
// to hold, `from`), the journal set to restoring, then the whole copy
// back over the log. Halts with 10 naming the file when a step fails.
void PutCopyBack(RunState& s, rewrite::JournalRecord r, platform::File& work, uint64_t base,
                 uint64_t log_from, rewrite::ExpectFrom from, const std::string& eol);

}  // namespace run
