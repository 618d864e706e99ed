#include "run/journalsearch.h"

#include <unistd.h>

#include "platform/identity.h"
#include "platform/places.h"
#include "platform/system.h"
#include "platform/xattr.h"
#include "run/halt.h"
#include "run/journaling.h"

using namespace rewrite;

namespace run {
using platform::Outcome;
using platform::kFileNotFound;
using platform::kPathNotFound;

namespace {

// Reads the journal at `marked` (the log's mark, or the state directory's
// name for the log), into s.JournalName: false when there is none (gone,
// or the name is no journal's). The recovery writes and removes files
// beside a journal, so it is taken only along a road the run would take to
// a log there: no link on the way, and for a run as root no directory
// another user can change.
bool FollowMark(RunState& s, const std::string& marked, JournalRecord& r, JournalFound& found,
                std::string& why) {
  if (!IsJournalPath(marked)) return false;
  platform::Road road;
  Outcome o = platform::TraceRoad(marked, road);
  // The journal or a directory on its way is gone.
  if (o.Code == kFileNotFound || o.Code == kPathNotFound) return false;
  s.JournalName = marked;
  if (!o.Ok()) FailStep(s, o, s.JournalName);
  found = JournalFound::Untrusted;
  if (road.Path != marked) {
    why = "reached through a symbolic link";
    return true;
  }
  if (platform::ChooseIdentity(road.Dirs, geteuid()).Take != platform::Stance::Keep) {
    why = "in a directory another user can change";
    return true;
  }
  o = ReadJournal(s.JournalName, s.Log.Fd(), r, found, why);
  if (!o.Ok()) FailStep(s, o, s.JournalName);
  return found != JournalFound::None;
}

// A journal in this run's state directory is trusted only while that
// directory is private to the run's user, however the run came to it.
void CheckStateDir(const RunState& s, JournalFound& found, std::string& why) {
  std::string state, dir_why;
  if (found != JournalFound::Trusted || !StateJournalPath(s, state) || state != s.JournalName)
    return;
  if (platform::CheckPrivateDir(platform::ParentDir(state), dir_why).Ok()) return;
  found = JournalFound::Untrusted;
  why = "in a state directory that is " + (dir_why.empty() ? "unreadable" : dir_why);
}

// The journal a run whose log's directory took no files left in the state
// directory.
bool FindStateJournal(RunState& s, JournalRecord& r, JournalFound& found, std::string& why) {
  std::string path;
  uint64_t dev = 0, ino = 0;
  // A state directory this user cannot reach holds no journal of its runs.
  if (!StateJournalPath(s, path) || !platform::PathIdentity(path, dev, ino) ||
      !FollowMark(s, path, r, found, why))
    return false;
  CheckStateDir(s, found, why);
  return true;
}

}  // namespace

bool FindJournal(RunState& s, JournalRecord& r, JournalFound& found, std::string& why) {
  std::string marked;
  bool present = false;
  Outcome o = platform::GetAttribute(s.Log.Fd(), kJournalMark, kJournalPathMax, marked, present);
  if (!o.Ok()) FailStep(s, o, s.LogName);
  if (present && FollowMark(s, marked, r, found, why)) {
    CheckStateDir(s, found, why);
    return true;
  }
  // A mark naming no journal is stale; anything beside the name it gives
  // is left alone, since the mark may name any path.
  if (present) platform::RemoveAttribute(s.Log.Fd(), kJournalMark);
  if (!JournalPath(s.LogPath, s.JournalName)) {
    s.JournalName.clear();
    return false;
  }
  o = ReadJournal(s.JournalName, s.Log.Fd(), r, found, why);
  if (!o.Ok()) FailStep(s, o, s.JournalName);
  if (found != JournalFound::None) return true;
  // What a crash left of a journal being written; never read.
  platform::RemoveFile(s.JournalName + ".new");
  return FindStateJournal(s, r, found, why);
}

}  // namespace run
