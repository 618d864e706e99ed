// The work file's life: where it came from, its descriptor and name, and
// the one decision whether it stays or goes at the end of the run. While
// the log is emptied the work file may hold its only whole content, so
// every removal of it goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/identity.h"
#include "platform/outcome.h"

namespace rewrite {

// How the run came by its work file.
enum class WorkOrigin : uint8_t {
  None,          // no work file (yet)
  Default,       // made in TEMP, TMPDIR or the current directory
  BesideLog,     // made in the log's directory: the default place was in memory
  GivenCreated,  // named by -t and created by this run
  GivenFound,    // named by -t, found empty, checked, locked and emptied
};

// How the log stands when the work file's fate is decided.
enum class LogStands : uint8_t {
  Untouched,  // never emptied
  NotWhole,   // emptied, and not (yet) put back or closed after the pass
  PutBack,    // put back whole from the work file after an early end
  Cleaned,    // written by the pass and closed whole
};

// Why the work file goes or stays. The first three let it go.
enum class WorkReason : uint8_t {
  OnlyACopy,         // the log was never emptied: the work file is a copy
  LogPutBack,        // the log holds the work file's content again
  LogCleaned,        // the pass wrote the log whole
  HoldsTheLog,       // the log was emptied and not put back: the only whole content
  LogCutShort,       // another program cut the log: those lines live on here only
  WorkChanged,       // it does not hold what was copied into it: kept as it is
  JournalUnsettled,  // a journal that names it is left for the next run
};

// Whether a work file with this reason stays on disk.
constexpr bool Stays(WorkReason why) { return why >= WorkReason::HoldsTheLog; }

class WorkFile {
 public:
  WorkFile() = default;
  // A file this run made (Default, BesideLog). `unnamed`: made without a
  // name (O_TMPFILE), `name` the one NameNow is to give it.
  WorkFile(WorkOrigin origin, platform::File file, std::string name, bool unnamed);
  // A -t file, with the road whose directory the run holds: its removal
  // goes there, whatever the path leads to meanwhile.
  WorkFile(WorkOrigin origin, platform::File file, std::string name, platform::Road road);

  const std::string& Name() const { return name_; }
  platform::File& File() { return file_; }
  int Fd() const { return file_.Fd(); }
  bool Unnamed() const { return unnamed_; }

  // Links an unnamed file under its name, or under a fresh one when another
  // file took that meanwhile: Name() then says which. `tried` is the name
  // last tried, for a failure. The directory is not flushed.
  platform::Outcome NameNow(std::string& tried);
  // Flushes the directory that holds the file's name.
  platform::Outcome SyncDir() const;

  // Records what makes the file stay whatever becomes of the log; the
  // first reason holds.
  void Keep(WorkReason why);
  // The decision, without acting on it: the recorded reason, else what the
  // log's standing makes of the file.
  WorkReason Decide(LogStands log) const;
  // Decides once and acts on it: a file that goes is removed (an unnamed
  // one goes with its descriptor). Later calls change nothing and return
  // the first decision; `removal` is the removal's outcome, if one was made.
  WorkReason Settle(LogStands log, platform::Outcome& removal);
  // A file the run will not use (a -t file it falls back from, a second
  // made beside the log that failed): removed when the run created it.
  void Discard();
  // The descriptor goes; the name and the decision stay.
  void Close() { file_.Close(); }

  // Settled to stay on disk (never true for a run without a work file).
  bool Kept() const { return fate_ && origin_ != WorkOrigin::None && Stays(*fate_); }

 private:
  platform::Outcome Remove() const;

  WorkOrigin origin_ = WorkOrigin::None;
  platform::File file_;
  std::string name_;
  bool unnamed_ = false;
  platform::Road road_;
  std::optional<WorkReason> keep_;  // what Keep recorded
  std::optional<WorkReason> fate_;  // what Settle decided
};

}  // namespace rewrite
