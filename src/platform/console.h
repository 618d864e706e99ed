// The text console: standard output, with bold for high intensity and the
// bell only where a terminal shows them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ConsoleStyle {
  bool Bold = false;  // escape sequences for high intensity
  bool Bell = false;  // the BEL character
};

// Bold only on a terminal, with NO_COLOR unset or empty and TERM not "dumb";
// the bell only on a terminal.
ConsoleStyle DecideStyle(bool terminal, const char* no_color, const char* term);

class Console {
 public:
  // Standard output, styled as DecideStyle says for this process.
  Console();
  // Collects the text in `sink` instead, styled as given.
  explicit Console(std::string* sink, ConsoleStyle style = {});
  ~Console();
  Console(Console&& o) noexcept;
  Console& operator=(Console&& o) noexcept;

  void Write(std::string_view text);
  void Line(std::string_view text = {});
  void High();
  void Normal();
  void Bell();
  // Output is buffered so that a warning per line costs no system call.
  void Flush();
  // Flushes, then writes `text` at once without buffering it: needs no
  // memory, for the last words of a run that has none left.
  void WriteNow(std::string_view text);

 private:
  void WriteOut(std::string_view text);

  std::string* sink_ = nullptr;
  std::string buf_;
  ConsoleStyle style_;
  bool high_ = false;
};

}  // namespace platform
