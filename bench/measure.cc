// measure FILE CMD [ARG...]: runs CMD and appends to FILE the line
//   "WALL USER SYS MAXRSS_KB EXIT BUSY"
// with times in seconds, from the wall clock and wait4's rusage (which
// covers the command and every child it waited for). The kernel keeps CPU
// time in nanoseconds and hands it over in microseconds; all six digits
// are written, never a 10 ms clock's ticks. BUSY is the whole machine's
// busy CPU time meanwhile, from /proc/stat (in its 10 ms ticks): on a loop
// device much of a command's I/O is done by kernel threads that its own
// usage does not count. Exits as CMD did.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static double Secs(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Every CPU's time so far but idle and waiting for I/O, in seconds.
static double MachineBusy() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(user + nice + system + irq + softirq + steal) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure FILE CMD [ARG...]\n");
    return 2;
  }
  timespec a, b;
  const double busy_before = MachineBusy();
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno == EINTR) continue;
    std::perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &b);
  const double busy = MachineBusy() - busy_before;
  double wall = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* f = std::fopen(argv[1], "a");
  if (!f || std::fprintf(f, "%.6f %.6f %.6f %ld %d %.2f\n", wall, Secs(ru.ru_utime),
                         Secs(ru.ru_stime), ru.ru_maxrss, code, busy) < 0 ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return code;
}
