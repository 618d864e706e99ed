/*
 * Sends text for two streams through one shared buffer, to descriptors or to strings. Select sets
 * the stream for new text; Write then parks the text while the console is held, appends it to a
 * sink, or buffers it. Buffered text leaves through WriteOut when the stream changes, the buffer
 * is full or Flush is called, and WriteOut first erases a progress line. Progress lines bypass
 * both the buffer and the hold.
 */
#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unistd.h>

#include "platform/retry.h"

namespace platform {

ConsoleStyle DecideStyle(bool terminal, const char* no_color, const char* term) {
  ConsoleStyle s;
  s.Bold = terminal && (no_color == nullptr || *no_color == '\0') &&
           !(term != nullptr && std::strcmp(term, "dumb") == 0);
  // A terminal with TERM unset gets bold but no bell; an empty NO_COLOR counts as unset.
  s.Bell = s.Bold && term != nullptr && *term != '\0';
  return s;
}

bool ShowsProgress(int fd, const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 && isatty(fd) == 1;
}

namespace {
ConsoleStyle StyleOf(int fd) {
  return DecideStyle(isatty(fd) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
}
}  // namespace

Console::Console()
    : chan_{{STDOUT_FILENO, nullptr, StyleOf(STDOUT_FILENO)},
            {STDERR_FILENO, nullptr, StyleOf(STDERR_FILENO)}},
      progress_(ShowsProgress(STDERR_FILENO, std::getenv("TERM"))) {}

// Descriptor -1 is never written to: Write and WriteNow return at the sink, so buf_ stays empty,
// and progress_ stays false.
Console::Console(std::string* sink, ConsoleStyle style)
    : chan_{{-1, sink, style}, {-1, sink, style}} {}

Console::Console(std::string* out, std::string* err, ConsoleStyle style)
    : chan_{{-1, out, style}, {-1, err, style}} {}

Console::~Console() {
  // Release comes first because it may leave its text in buf_, which Flush then writes.
  Release();
  Flush();
}

Console::Console(Console&& o) noexcept
    : chan_{o.chan_[0], o.chan_[1]},
      cur_(o.cur_),
      buffered_(o.buffered_),
      buf_(std::move(o.buf_)),
      high_(o.high_),
      holding_(o.holding_),
      rung_(o.rung_),
      progress_(o.progress_),
      progress_up_(o.progress_up_),
      heading_(std::move(o.heading_)),
      held_(std::move(o.held_)) {
  // A moved-from string or vector may still hold something; emptied, the source's destructor has
  // nothing to write a second time.
  o.buf_.clear();
  o.holding_ = false;
  o.held_.clear();
}

Console& Console::operator=(Console&& o) noexcept {
  if (this != &o) {
    // This console's own pending text must go out on its old channels before they are replaced.
    Release();
    Flush();
    chan_[0] = o.chan_[0];
    chan_[1] = o.chan_[1];
    cur_ = o.cur_;
    buffered_ = o.buffered_;
    buf_ = std::move(o.buf_);
    o.buf_.clear();
    high_ = o.high_;
    holding_ = o.holding_;
    rung_ = o.rung_;
    progress_ = o.progress_;
    progress_up_ = o.progress_up_;
    heading_ = std::move(o.heading_);
    held_ = std::move(o.held_);
    o.holding_ = false;
    o.held_.clear();
  }
  return *this;
}

namespace {
constexpr size_t kConsoleBuffer = 8192;
}

void Console::Write(std::string_view text) {
  if (holding_) {
    // Neighbouring text for one stream shares a part: out, out, err, out makes three parts, and
    // their order is kept.
    if (held_.empty() || held_.back().Stream != cur_) held_.push_back({cur_, std::string()});
    held_.back().Text.append(text);
    return;
  }
  if (buffered_ != cur_) {
    // Before buffered_ changes, since WriteOut picks the descriptor by it.
    Flush();
    buffered_ = cur_;
  }
  if (std::string* sink = chan_[cur_].Sink) {
    sink->append(text);
    return;
  }
  if (buf_.size() + text.size() <= kConsoleBuffer) {
    buf_.append(text);
    return;
  }
  // Exactly 8192 bytes still fit. With 8190 buffered, 5 more bytes flush first and then start a
  // new buffer; a text longer than the whole buffer goes straight out, after what came before it.
  Flush();
  if (text.size() <= kConsoleBuffer) {
    buf_.append(text);
    return;
  }
  WriteOut(text);
}

void Console::Flush() {
  // Without this return, an empty flush would still erase the progress line.
  if (buf_.empty()) return;
  WriteOut(buf_);
  buf_.clear();
}

void Console::Hold() {
  Flush();
  holding_ = true;
}

void Console::Release() {
  if (!holding_) return;
  // Cleared before the loop, or Write would append to held_ while it is being walked.
  holding_ = false;
  int cur = cur_;
  for (const Held& h : held_) {
    // Set directly, not through Select: the held text already carries its escape sequences, and
    // Select could add more.
    cur_ = h.Stream;
    Write(h.Text);
  }
  cur_ = cur;
  held_.clear();
  held_.shrink_to_fit();
}

void Console::WriteNow(std::string_view text) {
  // The last words come after whatever was held.
  Release();
  Flush();
  // Both are set, as WriteOut goes by buffered_. Later text stays on standard error until
  // ToOutput.
  cur_ = buffered_ = kErr;
  if (std::string* sink = chan_[kErr].Sink) {
    sink->append(text);
    return;
  }
  WriteOut(text);
}

void Console::WriteOut(std::string_view text) {
  EndProgress();
  WriteFd(chan_[buffered_].Fd, text);
}

void Console::WriteFd(int fd, std::string_view text) {
  // A console that cannot be written to must never end the run.
  while (!text.empty()) {
    ssize_t w = RetryOnSignal([&] { return ::write(fd, text.data(), text.size()); });
    // The rest of the text is dropped on an error.
    if (w <= 0) return;
    // write may take only part: 10 of 25 bytes leave 15 for the next round.
    text.remove_prefix(static_cast<size_t>(w));
  }
}

// The switch itself writes nothing: a warning per line on standard error
// between lines of standard output costs no flush unless both are written.
// High intensity is ended on the old stream and raised on the new one.
void Console::Select(int stream) {
  if (stream == cur_) return;
  bool high = high_;
  // Must run while cur_ is still the old stream; it also clears high_, hence the copy.
  Normal();
  cur_ = stream;
  if (high) High();
}

void Console::ToError() { Select(kErr); }

void Console::ToOutput() { Select(kOut); }

void Console::Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Console::High() {
  if (chan_[cur_].Style.Bold && !high_) Write("\x1b[1m");
  // Remembered even where bold is not shown, so that switching to a stream that shows it raises it
  // there.
  high_ = true;
}

void Console::Normal() {
  if (chan_[cur_].Style.Bold && high_) Write("\x1b[0m");
  high_ = false;
}

void Console::Bell() {
  // A call on a stream without a bell does not use up the single ring.
  if (!chan_[cur_].Style.Bell || rung_) return;
  rung_ = true;
  Write("\a");
}

void Console::SetWarningHeading(std::string line) { heading_ = std::move(line); }

void Console::ToWarning() {
  ToError();
  if (heading_.empty()) return;
  Line(heading_);
  heading_.clear();
}

namespace {
// Back to the line's start, and the line erased to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";
}  // namespace

void Console::Progress(std::string_view line) {
  if (!progress_) return;
  // Text buffered earlier would otherwise come out later and erase the new line. While held, buf_
  // is already empty.
  if (!holding_) Flush();
  WriteFd(chan_[kErr].Fd, std::string(kEraseLine).append(line));
  progress_up_ = true;
}

void Console::EndProgress() {
  if (!progress_up_) return;
  progress_up_ = false;
  // Through WriteFd, because WriteOut calls this method.
  WriteFd(chan_[kErr].Fd, kEraseLine);
}

}  // namespace platform
