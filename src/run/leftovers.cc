#include "run/leftovers.h"

#include <fcntl.h>

#include <set>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/places.h"
#include "platform/system.h"
#include "rewrite/journal.h"
#include "run/journaling.h"

namespace run {
namespace {

constexpr int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr std::string_view kJournalEnd = ".logsieve";

bool JournalLike(std::string_view name) { return name.ends_with(kJournalEnd); }

// The work file a journal names; empty when it is no readable journal.
// Only read to say less: no trust is needed.
std::string WorkNamedBy(const std::string& path) {
  platform::File f;
  if (!f.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC).Ok() ||
      !f.IsRegular())
    return {};
  std::string text(rewrite::kJournalMax, '\0');
  size_t got = 0;
  if (!platform::PreadFull(f.Fd(), text.data(), text.size(), 0, got).Ok()) return {};
  text.resize(got);
  rewrite::JournalRecord r;
  std::string why;
  return rewrite::ParseJournal(text, r, why) ? r.WorkName : std::string();
}

// The work files the journals in `dir` name.
void AddNamed(const std::string& dir, std::set<std::string>& named) {
  std::vector<std::string> names;
  if (!platform::NamesIn(dir, JournalLike, names).Ok()) return;
  for (const std::string& n : names) {
    std::string work = WorkNamedBy(dir + "/" + n);
    if (!work.empty()) named.insert(work);
  }
}

}  // namespace

std::string AgeText(int64_t then, int64_t now) {
  int64_t span = now > then ? now - then : 0;
  auto count = [](int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (span >= kDay) return count(span / kDay, "day");
  if (span >= kHour) return count(span / kHour, "hour");
  return count(span / kMinute, "minute");
}

void TellLeftovers(RunState& s) {
  std::string dir = platform::ParentDir(s.Work.Name());
  std::vector<platform::LeftFile> left;
  if (!platform::FindLeftFiles(dir, platform::IsUniqueWorkName, s.StartWall, left).Ok() ||
      left.empty())
    return;
  std::set<std::string> named;
  AddNamed(platform::ParentDir(s.LogPath), named);
  std::string state;
  if (StateJournalPath(s, state)) AddNamed(platform::ParentDir(state), named);
  uint64_t dev = 0, ino = 0;
  s.Work.File().Identity(dev, ino);
  std::string base = dir == "/" ? dir : dir + "/", list;
  int64_t now = platform::WallSeconds();
  for (const platform::LeftFile& f : left) {
    if (named.count(base + f.Name) || (f.Dev == dev && f.Ino == ino)) continue;
    list += (list.empty() ? "" : ", ") + base + f.Name + " (" + std::to_string(f.Size) +
            " bytes, " + AgeText(f.Modified, now) + " old)";
  }
  if (list.empty()) return;
  TellSysop(s, "Work files that earlier runs left, named by no journal, may hold a log's former "
               "content: " + list + ". They are left as they are.");
}

}  // namespace run
