#include "rewrite/worklife.h"

#include <utility>

#include "platform/safefile.h"

namespace rewrite {

WorkFile::WorkFile(WorkOrigin origin, platform::File file, std::string name, bool unnamed)
    : origin_(origin), file_(std::move(file)), name_(std::move(name)), unnamed_(unnamed) {}

WorkFile::WorkFile(WorkOrigin origin, platform::File file, std::string name, platform::Road road)
    : origin_(origin), file_(std::move(file)), name_(std::move(name)), road_(std::move(road)) {}

platform::Outcome WorkFile::NameNow(std::string& tried) {
  tried = name_;
  if (!unnamed_) return {};
  platform::Outcome o = platform::GiveName(file_, tried);
  if (!o.Ok()) return o;
  unnamed_ = false;
  name_ = tried;
  return o;
}

platform::Outcome WorkFile::SyncDir() const {
  return road_.Dir.IsOpen() ? platform::SyncRoadDir(road_) : platform::SyncParentDir(name_);
}

void WorkFile::Keep(WorkReason why) {
  if (!keep_ && !fate_) keep_ = why;
}

WorkReason WorkFile::Decide(LogStands log) const {
  if (keep_) return *keep_;
  switch (log) {
    case LogStands::Untouched: return WorkReason::OnlyACopy;
    case LogStands::PutBack: return WorkReason::LogPutBack;
    case LogStands::Cleaned: return WorkReason::LogCleaned;
    case LogStands::NotWhole: break;
  }
  return WorkReason::HoldsTheLog;
}

WorkReason WorkFile::Settle(LogStands log, platform::Outcome& removal) {
  if (fate_) return *fate_;
  fate_ = Decide(log);
  if (origin_ != WorkOrigin::None && !Stays(*fate_)) removal = Remove();
  return *fate_;
}

void WorkFile::Discard() {
  // A -t file that was there before the run is not the run's to remove.
  if (origin_ != WorkOrigin::None && origin_ != WorkOrigin::GivenFound) Remove();
  file_.Close();
  origin_ = WorkOrigin::None;
}

// A -t file's name goes in the directory its run holds; one that never got
// its name goes with its descriptor.
platform::Outcome WorkFile::Remove() const {
  if (unnamed_) return {};
  if (road_.Dir.IsOpen()) return platform::RemoveOnRoad(road_);
  return platform::RemoveFile(name_);
}

}  // namespace rewrite
