#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

void Console::Write(std::string_view text) {
  if (sink_) {
    sink_->append(text);
    return;
  }
  // A console that cannot be written to must never end the run.
  while (!text.empty()) {
    ssize_t w = ::write(STDOUT_FILENO, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<size_t>(w));
  }
}

void Console::Line(std::string_view text) {
  if (sink_ || text.size() > 512) {
    Write(text);
    Write("\n");
    return;
  }
  char buf[514];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\n';
  Write(std::string_view(buf, text.size() + 1));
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
