#include "rewrite/recover.h"

#include <algorithm>
#include <functional>

namespace rewrite {
namespace {

uint64_t HashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

std::string_view WithoutHole(std::string_view text) {
  size_t i = text.find_first_not_of('\0');
  return i == std::string_view::npos ? std::string_view() : text.substr(i);
}

RecoveryWalk::RecoveryWalk(JournalState state, LineSource& expected, size_t max_writer_lines)
    : state_(state), expected_(expected), max_writer_(max_writer_lines) {
  plan_.Action = state == JournalState::Copied ? RecoveryAction::Discard : RecoveryAction::Append;
}

bool RecoveryWalk::Advance() {
  if (!have_next_ && !ended_) {
    have_next_ = expected_.Next(next_);
    ended_ = !have_next_;
  }
  return have_next_;
}

LineOwner RecoveryWalk::LogLine(std::string_view text, size_t eol_bytes) {
  if (eol_bytes == 0) {
    // The last write was torn. Our writes are whole lines in order, so the
    // run's own torn write can only be the start of the next line it owed.
    std::string_view body = text;
    while (!body.empty() && body.back() == '\0') body.remove_suffix(1);
    body = WithoutHole(body);
    bool ours = body.empty() || (Advance() && next_.substr(0, body.size()) == body);
    plan_.End = ours ? LogTail::Ours : LogTail::Writers;
    if (ours) return LineOwner::Nobody;
    ++plan_.WriterLines;
    if (writer_hashes_.size() < max_writer_) writer_hashes_.push_back(HashOf(body));
    else too_many_ = true;
    return LineOwner::Writers;
  }
  plan_.WholeEnd += text.size() + eol_bytes;
  std::string_view body = WithoutHole(text);
  if (body.empty() && !text.empty()) return LineOwner::Nobody;  // a hole's zeros alone
  if (Advance() && next_ == body) {
    ++plan_.Matched;
    if (plan_.WriterLines > 0) plan_.WritersAmongOurs = true;
    have_next_ = false;
    return LineOwner::Ours;
  }
  ++plan_.WriterLines;
  if (writer_hashes_.size() < max_writer_) writer_hashes_.push_back(HashOf(body));
  else too_many_ = true;
  return LineOwner::Writers;
}

RecoveryPlan RecoveryWalk::Finish() {
  RecoveryPlan p = plan_;
  std::sort(writer_hashes_.begin(), writer_hashes_.end());
  bool edited = false;
  // The lines still owed: a writer's line among them means the walk lost
  // its way (a line of ours changed or taken away), and appending them
  // would write some twice.
  while (Advance()) {
    ++p.ToAppend;
    if (!edited && std::binary_search(writer_hashes_.begin(), writer_hashes_.end(), HashOf(next_)))
      edited = true;
    have_next_ = false;
  }
  if (state_ == JournalState::Copied) {
    p.Action = RecoveryAction::Discard;
  } else if (state_ == JournalState::Restoring) {
    p.Action = RecoveryAction::Restore;
    p.Reason = RecoveryReason::Restoring;
  } else if (too_many_) {
    p.Action = RecoveryAction::Restore;
    p.Reason = RecoveryReason::TooMany;
  } else if (edited) {
    p.Action = RecoveryAction::Restore;
    p.Reason = RecoveryReason::Edited;
  } else if (p.WritersAmongOurs || (p.WriterLines > 0 && p.ToAppend > 0)) {
    p.Action = RecoveryAction::Restore;
    p.Reason = RecoveryReason::Writers;
  }
  return p;
}

RestoreStart ChooseRestoreStart(uint64_t log_kept, bool log_prefix_intact,
                                bool work_prefix_same) {
  if (!log_prefix_intact) return {0, ExpectFrom::Start};
  return {log_kept, work_prefix_same ? ExpectFrom::Kept : ExpectFrom::Nothing};
}

}  // namespace rewrite
