// The journal: a small file beside the log, `.<log's name>.logsieve` (or in
// the state directory, see journalplace.h), that names the work file while
// the log's content lives there, so that the next run can finish an
// interrupted one. It lives in a directory that another account may write:
// everything read from it is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/outcome.h"
#include "platform/fsinfo.h"
#include "rules/filters.h"

namespace rewrite {
enum class JournalState {
  Copied,     // the log was copied, not yet emptied
  Emptied,    // the log was emptied; the pass writes it
  Restoring,  // the work file is being copied back over the log
  Moving,     // others' lines lie among the pass's: they are being moved
  // The clone's bytes are rewritten in place: the pass writes its lines
  // over the log's first Copied bytes, and what writers append lands after
  // them.
  Compacting,
  // The pass's result is the log's first LogKept bytes; the lines writers
  // appended, the log's bytes from Copied to Saved, are saved at the same
  // offsets of the work file and go right after the result.
  Cutting,
  // As Cutting, the saved lines written after the result and the rest of
  // the stretch up to Saved made zeros: the log is cut after them.
  Cut,
};

// The states whose work file holds saved bytes past the copy, up to Saved.
constexpr bool HoldsSaved(JournalState s) {
  return s == JournalState::Restoring || s == JournalState::Moving || s == JournalState::Cutting ||
         s == JournalState::Cut;
}

struct JournalRecord {
  std::string WorkName;  // full path of the work file
  // The work file as the run made it, kept as the log's identity is (the
  // device number may change with a reboot): recovery acts on that file
  // alone. Its Uid is stored, its Gid not.
  platform::FileIdentity Work;
  platform::FileIdentity Log;  // Uid/Gid are not stored: the trust check reads them
  uint64_t Copied = 0;   // bytes of the log copied into the work file
  uint32_t CopiedCrc = 0;  // CRC32C of those bytes as read, controls replaced
  int MaxDays = 0;       // -d, 0 when off
  int Level = -1;        // -l, -1 when off
  bool RemoveEmpty = false;  // -0
  int Year = 0, Month = 0, Day = 0;  // the date the pass judged by
  JournalState State = JournalState::Copied;
  // Restoring: the work file's first Saved bytes (the copy, then the lines
  // writers appended to the log) are what the log must become...
  uint64_t Saved = 0;
  uint32_t SavedCrc = 0;
  // ...and the log's first LogKept bytes, as they were when those lines
  // were saved, are in the work file already.
  uint64_t LogKept = 0;
  uint32_t LogKeptCrc = 0;
  // Cutting and Cut: the work file's bytes from Copied to Saved are what
  // follows the log's first LogKept bytes, which hold LogKeptCrc.
  // Moving: the work file's bytes from MoveFrom to Saved are what the
  // log's bytes from LogKept on, as many, must become (the run's lines,
  // then the others'); the log's LogKept bytes before them stay.
  uint64_t MoveFrom = 0;
  // The archive of removed lines (empty: none), and the size recovery cuts
  // it back to before it writes what the recomputed pass removes: the
  // archive's size at the start while the pass's result may still be
  // undone, its end once that result stands.
  std::string ArchiveName;
  uint64_t ArchiveSize = 0;
};

// The filters a record's fields give, and the fields for filters; the
// pass's date goes with them separately.
inline rules::Filters FiltersOf(const JournalRecord& r) {
  return rules::Filters::Make(
      r.MaxDays > 0 ? std::optional<int16_t>(static_cast<int16_t>(r.MaxDays)) : std::nullopt,
      r.Level >= 0 ? std::optional<int16_t>(static_cast<int16_t>(r.Level)) : std::nullopt,
      r.RemoveEmpty);
}
inline void RecordFilters(const rules::Filters& f, JournalRecord& r) {
  r.MaxDays = f.MaxDays.value_or(0);
  r.Level = f.Level.value_or(-1);
  r.RemoveEmpty = f.RemoveEmpty;
}

// Largest journal accepted; a real one is a few hundred bytes.
constexpr size_t kJournalMax = 4096;
constexpr size_t kJournalPathMax = 4095;

// `.<name>.logsieve` in the log's directory; false when the name would not
// fit in a directory entry.
bool JournalPath(const std::string& log_name, std::string& journal);
// A name a journal may have, beside the log or in a state directory: a
// clean absolute path whose last part ends with `.logsieve`.
bool IsJournalPath(std::string_view path);

// The log's own pointer to its journal: the journal's absolute path, kept
// in this user attribute of the log while the journal exists, so that a run
// through any of the log's names (another link, a bind mount) finds it.
constexpr char kJournalMark[] = "user.logsieve.journal";

// The journal is written under its name with this added, then renamed.
constexpr std::string_view kJournalTempSuffix = ".new";

// The text form: "logsieve-journal 1", then one "key value" per line in a
// fixed order, then "check" with the CRC32C of every byte before it.
std::string FormatJournal(const JournalRecord& r);
// Strict: the exact keys in their order, decimal numbers without signs or
// leading zeros, a clean absolute work path, the check. False on anything
// else, with `why` saying what.
bool ParseJournal(std::string_view text, JournalRecord& r, std::string& why);

// Whether the journal can record `work` as the work file's name: the clean
// absolute path ParseJournal takes.
bool JournalCanName(std::string_view work);

// Writes the journal, or replaces it, with `r`, crash-safely: the new text
// goes into `<path>.new` (made exclusively, never through a symlink, mode
// 0600, owned by `owner_uid`/`owner_gid` when run as root), is flushed and
// renamed over the journal, then the directory is flushed. A crash leaves the old journal or the new one, whole.
platform::Outcome ReplaceJournal(const std::string& path, const JournalRecord& r,
                                 uint32_t owner_uid, uint32_t owner_gid);
// Removes the journal (and a `.new` a crash left), then flushes the
// directory. A journal already gone is no failure.
platform::Outcome RemoveJournal(const std::string& path);

enum class JournalFound {
  None,       // no journal: nothing to recover
  Trusted,    // read, checked and for this log
  Untrusted,  // not a regular file, a symlink, a stranger's, not this log's
  Damaged,    // torn, edited or not a journal
};

// Reads the journal for the open, locked log `log_fd`. Trusted only when it
// is a regular file with no second name, reached without a symlink, owned by the
// log's owner or root, writable by no other account (mode bits and ACL),
// within kJournalMax, well formed, and naming this log's identity. `why` says why not. The outcome is for failed reads.
platform::Outcome ReadJournal(const std::string& path, int log_fd, JournalRecord& r,
                              JournalFound& found, std::string& why);

// CRC32C of the first n bytes of the open file, read with pread (the file
// offset stays). `whole` is false when the file holds fewer than n bytes.
// With `replaced`, of the bytes as the pass reads them (control characters
// replaced), which is what the journal's check value of a work file is
// over, copy or clone: a log that was never emptied gives the copy's.
platform::Outcome PrefixCrc(int fd, uint64_t n, uint32_t& crc, bool& whole,
                            bool replaced = false);

enum class WorkFit {
  Fits,      // the run's own regular file, holding the recorded bytes
  Stranger,  // not a regular file, a second name, or not the run's user's
  Short,     // fewer bytes than recorded
  Changed,   // the recorded bytes do not give the recorded checksum
};

// Whether the open work file is the copy the journal describes: Copied
// bytes with CopiedCrc, and in states Restoring, Moving, Cutting and Cut
// Saved bytes with SavedCrc.
// `run_uid` is the user the run works as: the work file is that user's.
platform::Outcome CheckWorkFile(int work_fd, const JournalRecord& r, uint32_t run_uid,
                                WorkFit& fit);

}  // namespace rewrite
