// The one record of run-wide state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alignedbuffer.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/outcome.h"
#include "platform/text.h"
#include "platform/fsinfo.h"
#include "platform/identity.h"
#include "platform/lock.h"
#include "pass/pass.h"
#include "rules/filters.h"
#include "rules/shape.h"
#include "rewrite/journal.h"
#include "rewrite/worklife.h"
#include "run/stage.h"

namespace run {
struct RunState {
  std::vector<std::string> Args;  // argv[0] first
  platform::Console Con;

  std::string LogName;
  // Where the log's name led at the open: absolute, links resolved. The
  // journal goes beside it, so that a run through a symlink and one through
  // the real name share it.
  std::string LogPath;
  // The -t name as given; the work file's own name is Work.Name().
  std::string WorkName;
  std::string ErrName;
  int16_t IOErr = 0;
  int SysErr = 0;  // errno behind IOErr, 0 when none

  bool WorkGiven = false;
  // The filters the command line asked for; the age and level ones go
  // off once the copy finds no dated entries.
  rules::Filters Filters;
  rules::Ymd TodayDate;  // today with its year, for dating across years

  platform::TextReader InFile;
  platform::TextWriter OutFile;
  // Where the run stands: what is open and what the end must do.
  run::Stage At = run::Stage::Starting;

  std::string ProgName;
  double StartTime = 0;
  double Elapsed = 0;

  // The log, opened once for reading and writing and locked on this
  // descriptor from the check to the end of the run (one run per log);
  // every step on the log works on it.
  platform::File Log;
  platform::FileIdentity LogId;  // taken at the open; the journal records it
  // The write lease on the log, had from the last looks at its size until
  // the log is complete again (closed after the pass, or put back): writers
  // that open the log for each line wait meanwhile.
  platform::WriteLease Lease;
  // The work file, on the descriptor that created it (or, for a -t file,
  // that checked and locked it), in append mode; it alone decides whether
  // it stays at the end.
  rewrite::WorkFile Work;
  // What went wrong around the run, said on standard error at its end.
  std::string Trouble;
  // Bytes the work file received: what the pass must read, no more or less.
  uint64_t Stored = 0;
  uint32_t StoredCrc = 0;  // CRC32C of those bytes, as the copy wrote them
  // The log had holes, left by a writer that does not append.
  bool Holes = false;
  // The work file is a clone of the log's first Stored bytes...
  bool Cloned = false;
  // ...kept as the crash copy while the pass reads the log's own bytes and
  // writes its lines over them from the start.
  bool InPlace = false;
  // Then [0, Stored), the log's bytes the clone holds, made before the log
  // is written over: putting it back must not need memory.
  platform::Ranges CloneBytes;
  // The copies' block, made before the log is emptied: putting the log back
  // must not need memory.
  platform::AlignedBuffer Block;
  // Bytes of the log already copied into the work file.
  uint64_t Copied = 0;
  uint64_t LinesRead = 0;
  uint64_t LinesKept = 0;
  // What the pass made of the lines, for the summary.
  pass::PassResult Judged;
  // -n: the log is read and judged, and no file but the archive changes.
  bool Preview = false;
  // -a: the removed lines are appended to the archive, opened and locked
  // for the run like a -t file; ArchiveStart is its size before the run,
  // to which a failed run cuts it back.
  std::string ArchiveName;
  platform::File ArchiveFile;
  platform::TextWriter ArchiveOut;
  uint64_t ArchiveStart = 0;
  // The archive's size once it took the pass's lines, and whether the
  // pass's result stands (the log closed after it, or its move begun):
  // then a crash leaves the archive as it is.
  uint64_t ArchiveEnd = 0;
  bool ArchiveStands = false;
  // The log's dates as the copies learned them, and where the pass starts.
  rules::LogShape Shape;
  // The journal beside the log while its content lives in the work file;
  // Journal is what this run last wrote there, empty while there is none.
  std::string JournalName;
  std::optional<rewrite::JournalRecord> Journal;
  // Where no place takes the journal: what the sysop is told, and why.
  std::string NoJournal;
  // The run took the log's owner's identity: the line that said so, said
  // again on standard error when the run fails. The environment's HOME is
  // then root's, not the run's.
  std::string IdentityNote;
  // Wall-clock seconds at the start: files changed before are earlier runs'.
  int64_t StartWall = 0;
  // The pass starts after the lines it would drop without a trace; off, it
  // reads the whole work file (for tests that compare the two).
  bool SkipPrefix = true;
  int ExitCode = 0;
  std::string InternalFault;  // what ended the run, for an internal failure
};

// Takes a file step's outcome into IOErr.
inline bool TakeOutcome(RunState& s, const platform::Outcome& o) {
  s.IOErr = o.Code;
  s.SysErr = o.Sys;
  return o.Ok();
}

}  // namespace run
