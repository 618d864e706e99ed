// The text console: standard output for the run's progress, standard error
// for what the sysop must see, with bold for high intensity and the bell
// only where a terminal shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ConsoleStyle {
  bool Bold = false;  // escape sequences for high intensity
  bool Bell = false;  // the BEL character
};

// Bold only on a terminal, with NO_COLOR unset or empty and TERM not "dumb";
// the bell only on such a terminal whose TERM is set, too.
ConsoleStyle DecideStyle(bool terminal, const char* no_color, const char* term);

// Whether a line that is written over and over can be shown on `fd`: a
// terminal that knows the erase of a line (TERM set and not "dumb").
bool ShowsProgress(int fd, const char* term);

class Console {
 public:
  // Standard output and standard error, each styled as DecideStyle says for
  // its own descriptor.
  Console();
  // Collects both streams in `sink`, in the order written, styled as given.
  explicit Console(std::string* sink, ConsoleStyle style = {});
  // Collects each stream in its own sink.
  Console(std::string* out, std::string* err, ConsoleStyle style = {});
  ~Console();
  Console(Console&& o) noexcept;
  Console& operator=(Console&& o) noexcept;

  void Write(std::string_view text);
  void Line(std::string_view text = {});
  void High();
  void Normal();
  // Rings at most once in the console's life: a hundred warnings are one
  // thing for the sysop to look at.
  void Bell();
  // `line` goes out once, on standard error, before the first warning.
  void SetWarningHeading(std::string line);
  // What follows is a warning: standard error, after the heading.
  void ToWarning();
  // What follows goes to standard error, or back to standard output. Text
  // buffered for the other stream goes out first, so that a terminal shows
  // both in the order written.
  void ToError();
  void ToOutput();
  // Output is buffered so that a warning per line costs no system call.
  void Flush();
  // Flushes, then writes `text` to standard error at once without buffering
  // it: needs no memory, for the last words of a run that has none left.
  void WriteNow(std::string_view text);
  // While held, nothing is written: the text waits in memory, each part
  // for its stream, so that a console nobody reads cannot stop the run
  // while the log is being rewritten. Release writes it out in order.
  void Hold();
  void Release();
  bool Holding() const { return holding_; }
  // Whether standard error can show a progress line.
  bool TakesProgress() const { return progress_; }
  // Writes `line` over the progress line on standard error at once, held
  // or not: only a terminal gets it. The next text written erases it.
  void Progress(std::string_view line);
  // Erases the progress line, if one is shown.
  void EndProgress();

 private:
  static constexpr int kOut = 0, kErr = 1;
  struct Channel {
    int Fd = -1;
    std::string* Sink = nullptr;
    ConsoleStyle Style;
  };
  void Select(int stream);
  void WriteOut(std::string_view text);
  void WriteFd(int fd, std::string_view text);

  Channel chan_[2];
  int cur_ = kOut;       // the stream new text goes to
  int buffered_ = kOut;  // the stream buf_ holds text for
  std::string buf_;
  bool high_ = false;
  bool holding_ = false;
  bool rung_ = false;
  bool progress_ = false;      // standard error takes a progress line
  bool progress_up_ = false;   // one is on the screen
  std::string heading_;        // said before the first warning
  struct Held {
    int Stream;
    std::string Text;
  };
  std::vector<Held> held_;
};

}  // namespace platform
