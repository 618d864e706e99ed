// live_writer: a mailer writing its log while logsieve runs, for the tests
// and the loss benchmark.
//
//   live_writer MODE LOG ID [--every-us US]
//
// MODE how the log is written:
//   per-line     open in append mode, write one line, close (binkd's way)
//   held         open in append mode once, write every line through it
//   non-append   open read-write and seek to the end once, write on at that
//                offset (a tosser that never asks for append mode)
//   late-non-append
//                open in append mode and seek to the end once; before the
//                first line, drop append mode and write on at that offset
//                (append mode at every look another program takes until then)
// Every line is "+ DD Mon HH:MM:SS LIVE <ID> <seq> end\r\n", dated by the
// writer's clock, seq counting from 0 in seven digits.
//
// Without --every-us the writer reads commands from standard input, one a
// line: a number N writes the next N lines and answers "ok" on standard
// output once they are written; "q" or the end of input ends it. With
// --every-us it writes a line every US microseconds until SIGTERM or SIGINT,
// then prints the number of lines written.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Mode { PerLine, Held, NonAppend, LateNonAppend };

constexpr int kUsageExit = 2;
constexpr int kFailExit = 1;
constexpr long kNanosPerMicro = 1000;
constexpr long kNanosPerSecond = 1000000000;

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

bool ParseMode(const char* s, Mode& m) {
  if (std::strcmp(s, "per-line") == 0) m = Mode::PerLine;
  else if (std::strcmp(s, "held") == 0) m = Mode::Held;
  else if (std::strcmp(s, "non-append") == 0) m = Mode::NonAppend;
  else if (std::strcmp(s, "late-non-append") == 0) m = Mode::LateNonAppend;
  else return false;
  return true;
}

std::string Line(const std::string& id, long seq) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[160];
  std::snprintf(buf, sizeof buf, "+ %02d %s %02d:%02d:%02d LIVE %s %07ld end\r\n", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_hour, tm.tm_min, tm.tm_sec, id.c_str(), seq);
  return buf;
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class Writer {
 public:
  Writer(Mode mode, std::string log, std::string id)
      : mode_(mode), log_(std::move(log)), id_(std::move(id)) {}

  bool Open() {
    if (mode_ == Mode::PerLine) return true;
    int flags = mode_ == Mode::NonAppend ? O_RDWR : O_WRONLY | O_APPEND;
    fd_ = open(log_.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (mode_ == Mode::Held) return true;
    return lseek(fd_, 0, SEEK_END) >= 0;
  }

  bool Next() {
    std::string line = Line(id_, seq_);
    if (mode_ == Mode::PerLine) {
      int fd = open(log_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return false;
      bool ok = WriteAll(fd, line);
      if (close(fd) != 0 || !ok) return false;
    } else {
      if (mode_ == Mode::LateNonAppend && seq_ == 0 && fcntl(fd_, F_SETFL, 0) != 0) return false;
      if (!WriteAll(fd_, line)) return false;
    }
    ++seq_;
    return true;
  }

  long Written() const { return seq_; }

 private:
  Mode mode_;
  std::string log_;
  std::string id_;
  int fd_ = -1;
  long seq_ = 0;
};

int Commanded(Writer& w) {
  char cmd[64];
  while (std::fgets(cmd, sizeof cmd, stdin)) {
    if (cmd[0] == 'q') break;
    long n = std::strtol(cmd, nullptr, 10);
    for (long i = 0; i < n; ++i)
      if (!w.Next()) {
        std::perror("live_writer: write");
        return kFailExit;
      }
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return 0;
}

int Paced(Writer& w, long every_us) {
  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const long step = every_us * kNanosPerMicro;
  struct timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (!g_stop) {
    if (!w.Next()) {
      std::perror("live_writer: write");
      return kFailExit;
    }
    due.tv_nsec += step;
    while (due.tv_nsec >= kNanosPerSecond) {
      due.tv_nsec -= kNanosPerSecond;
      ++due.tv_sec;
    }
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
  }
  std::printf("%ld\n", w.Written());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode;
  long every_us = 0;
  if (argc == 6 && std::strcmp(argv[4], "--every-us") == 0)
    every_us = std::strtol(argv[5], nullptr, 10);
  if ((argc != 4 && every_us <= 0) || !ParseMode(argv[1], mode)) {
    std::fprintf(stderr,
                 "usage: live_writer per-line|held|non-append|late-non-append LOG ID "
                 "[--every-us US]\n");
    return kUsageExit;
  }
  Writer w(mode, argv[2], argv[3]);
  if (!w.Open()) {
    std::perror(argv[2]);
    return kFailExit;
  }
  return every_us > 0 ? Paced(w, every_us) : Commanded(w);
}
