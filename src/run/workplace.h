// Where the run makes its work file: the -t file when it can be had, else
// the default one in TEMP, or beside the log where TEMP is in memory or on
// another file system than a log that can be cloned.
#pragma once

#include <string>

#include "platform/outcome.h"
#include "run/state.h"

namespace run {

// procfs, sysfs, debugfs, cgroupfs and devtmpfs show the kernel's state and
// devices as files: none is a log, a work file or a place for a journal.
// Refused with 5 (the file is there) before anything is made.
platform::Outcome RefuseKernelFs(RunState& s, int fd, const std::string& what);

// The -t file, opened on its road; false when the run falls back to the
// default work file.
bool OpenNamedWork(RunState& s);
// The default work file, made without a name where the file system allows.
void MakeWork(RunState& s);
// An unnamed work file gets its name right after the journal names it.
void NameWork(RunState& s);

}  // namespace run
