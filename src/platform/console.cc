#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace platform {

ConsoleStyle DecideStyle(bool terminal, const char* no_color, const char* term) {
  ConsoleStyle s;
  s.Bell = terminal;
  s.Bold = terminal && (no_color == nullptr || *no_color == '\0') &&
           !(term != nullptr && std::strcmp(term, "dumb") == 0);
  return s;
}

Console::Console()
    : style_(DecideStyle(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"),
                         std::getenv("TERM"))) {}

Console::Console(std::string* sink, ConsoleStyle style)
    : sink_(sink), style_(style) {}

Console::~Console() { Flush(); }

Console::Console(Console&& o) noexcept
    : sink_(o.sink_), buf_(std::move(o.buf_)), style_(o.style_), high_(o.high_) {
  o.buf_.clear();
}

Console& Console::operator=(Console&& o) noexcept {
  if (this != &o) {
    Flush();
    sink_ = o.sink_;
    buf_ = std::move(o.buf_);
    o.buf_.clear();
    style_ = o.style_;
    high_ = o.high_;
  }
  return *this;
}

namespace {
constexpr size_t kConsoleBuffer = 8192;
}

void Console::Write(std::string_view text) {
  if (sink_) {
    sink_->append(text);
    return;
  }
  if (buf_.size() + text.size() <= kConsoleBuffer) {
    buf_.append(text);
    return;
  }
  Flush();
  if (text.size() <= kConsoleBuffer) {
    buf_.append(text);
    return;
  }
  WriteOut(text);
}

void Console::Flush() {
  if (buf_.empty()) return;
  WriteOut(buf_);
  buf_.clear();
}

void Console::WriteNow(std::string_view text) {
  if (sink_) {
    sink_->append(text);
    return;
  }
  Flush();
  WriteOut(text);
}

void Console::WriteOut(std::string_view text) {
  // A console that cannot be written to must never end the run.
  while (!text.empty()) {
    ssize_t w = ::write(STDOUT_FILENO, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<size_t>(w));
  }
}

void Console::Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Console::High() {
  if (style_.Bold && !high_) Write("\x1b[1m");
  high_ = true;
}

void Console::Normal() {
  if (style_.Bold && high_) Write("\x1b[0m");
  high_ = false;
}

void Console::Bell() {
  if (style_.Bell) Write("\a");
}

}  // namespace platform
