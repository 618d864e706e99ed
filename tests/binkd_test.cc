// The real mailer at the log: Debian's binkd polling a node at a closed port,
// in loops, so it opens the log for each line (append mode, one line,
// close) while logsieve cleans a large log several times. Every binkd line
// must be in the log once, whole, after the kept lines, in binkd's order:
// each process's lines in the order it wrote them, a client's between its
// manager's start and the manager's note of its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "safetyutil.h"
#include "testutil.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::vector<std::string> kOpts = {"-d14", "-0"};
constexpr int kLoops = 3;
constexpr int kRuns = 6;
// Days of the fixture: old ones the age cut drops, recent ones it keeps.
constexpr int kOldDays = 15, kOldFrom = 40, kRecentDays = 13, kRecentFrom = 13;
constexpr int kLinesPerDay = 17000;  // about 20 MB in all

const char* Binkd() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// A binkd-style log of tens of MB; its lines say "fixture" where binkd's
// own never do.
std::string Fixture() {
  static const char kLevels[] = {' ', '+', '?', '-', ' ', '!'};
  std::string log;
  auto day = [&](int ago) {
    std::string date = testutil::DateText(ago);
    char line[96];
    for (int i = 0; i < kLinesPerDay; ++i) {
      std::snprintf(line, sizeof line, "%c %s %02d:%02d:%02d [%d] fixture %d of day %d\n",
                    kLevels[i % sizeof kLevels], date.c_str(), i / 3600 % 24, i / 60 % 60,
                    i % 60, 1000 + i % 50, i, ago);
      log += line;
    }
    log += "\n";
  };
  for (int d = 0; d < kOldDays; ++d) day(kOldFrom - d);
  for (int d = 0; d < kRecentDays; ++d) day(kRecentFrom - d);
  return log;
}

// A TCP port on 127.0.0.1 that nothing listens on: one the kernel handed
// out and that was given back.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  close(s);
  return ntohs(a.sin_port);
}

// A minimal binkd configuration: our log, one node at the closed port, an
// outbound of its own per loop so the loops never find each other busy.
std::string Config(const TempDir& dir, int n, int port, const std::string& log) {
  std::string base = dir.File("loop" + std::to_string(n));
  mkdir(base.c_str(), 0755);
  for (const char* d : {"/outb", "/inb"}) mkdir((base + d).c_str(), 0755);
  std::string cfg = base + "/binkd.cfg";
  WriteFile(cfg, "log " + log + "\nloglevel 4\nconlog 0\n" +
                     "domain fidonet " + base + "/outb 2\n" +
                     "address 2:5047/999@fidonet\nsysname \"Test node\"\n"
                     "location \"Test\"\nsysop \"Test\"\nnodeinfo 115200,TCP,BINKP\n" +
                     "inbound " + base + "/inb\ntemp-inbound " + base + "/inb\n" +
                     "node 2:5047/" + std::to_string(n + 1) + "@fidonet 127.0.0.1:" +
                     std::to_string(port) + " -\n");
  return cfg;
}

// A shell loop polling node 2:5047/N+1 with binkd until `stop` exists; it
// polls at least once.
pid_t StartLoop(const char* binkd, int n, const std::string& cfg, const std::string& stop) {
  std::string script = "while :; do " + std::string(binkd) + " -p -P 2:5047/" +
                       std::to_string(n + 1) + " " + cfg +
                       " >/dev/null 2>&1 || exit 1; [ -e " + stop + " ] && exit 0; done";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

struct Line {
  size_t At;          // its place among binkd's lines
  std::string Text;   // after the pid
};

bool Starts(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

// The lines each binkd process writes, in order: a manager's five, its
// client's three. A pid may be used again by a later process, never by two
// at once, so each pid's lines are a row of such blocks.
const char* const kManager[] = {"BEGIN, binkd/", "creating a poll for ", "clientmgr started",
                                "rc(", "the queue is empty, quitting..."};
const char* const kClient[] = {"call to ", "trying 127.0.0.1 ", "connection to "};

TEST(Binkd, EveryLineOnceInOrderAfterTheKeptLinesOverSeveralRuns) {
  const char* binkd = Binkd();
  ASSERT_NE(binkd, nullptr) << "binkd is missing: install Debian's binkd package";
  TempDir dir;
  std::string log = dir.File("binkd.log");
  std::string stop = dir.File("stop");
  std::string original = Fixture();
  WriteFile(log, original);
  std::string kept = safety::Cleaned(original, kOpts);
  int port = ClosedPort();
  ASSERT_GT(port, 0);

  std::vector<pid_t> loops;
  for (int n = 0; n < kLoops; ++n)
    loops.push_back(StartLoop(binkd, n, Config(dir, n, port, log), stop));
  std::vector<std::string> argv = {safety::Bin(), "-f" + log};
  argv.insert(argv.end(), kOpts.begin(), kOpts.end());
  for (int r = 0; r < kRuns; ++r) {
    testutil::RunResult run = testutil::Run(argv, {"TEMP=" + dir.Path()});
    EXPECT_EQ(run.Exit, 0) << "run " << r << ": " << run.Out;
  }
  WriteFile(stop, "");
  for (pid_t p : loops) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a binkd loop failed";
  }

  // The log: the kept fixture lines, then binkd's, with empty lines left out
  // (binkd writes one before each start; the runs drop those they see).
  std::string after = ReadFile(log), rest;
  std::map<long, std::vector<Line>> by_pid;
  std::vector<std::string> torn;
  size_t count = 0, first_binkd = std::string::npos, last_kept = 0;
  size_t start = 0;
  while (start < after.size()) {
    size_t end = after.find('\n', start);
    end = end == std::string::npos ? after.size() : end + 1;
    std::string line = after.substr(start, end - start);
    start = end;
    if (line == "\n") continue;
    long pid = 0;
    int used = 0;
    char level = 0, mon[4] = {0};
    int dd = 0, hh = 0, mm = 0, ss = 0;
    if (line.back() != '\n' ||
        std::sscanf(line.c_str(), "%c %2d %3s %2d:%2d:%2d [%ld] %n", &level, &dd, mon, &hh, &mm,
                    &ss, &pid, &used) != 7 || used == 0) {
      torn.push_back(line);
      continue;
    }
    std::string body = line.substr(static_cast<size_t>(used), line.size() - used - 1);
    if (Starts(body, "fixture ")) {
      rest += line;
      last_kept = count;
      ++count;
      continue;
    }
    if (first_binkd == std::string::npos) first_binkd = count;
    by_pid[pid].push_back({count++, body});
  }
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn lines, the first: " << torn[0];
  EXPECT_TRUE(rest == kept) << "the kept lines changed: " << rest.size() << " bytes, "
                            << kept.size() << " expected";
  ASSERT_NE(first_binkd, std::string::npos) << "binkd wrote nothing";
  EXPECT_GT(first_binkd, last_kept) << "binkd's lines stand among the kept lines";

  // Each pid's lines cut into blocks; a manager's "rc(C)=0" must follow a
  // whole block of client C that began after the manager's "clientmgr".
  struct Block {
    long Pid;
    std::vector<Line> Lines;
    bool Paired = false;
  };
  std::vector<Block> managers, clients;
  long broken = 0;
  for (const auto& [pid, lines] : by_pid) {
    for (size_t i = 0; i < lines.size();) {
      bool manager = Starts(lines[i].Text, kManager[0]);
      const char* const* want = manager ? kManager : kClient;
      size_t n = manager ? std::size(kManager) : std::size(kClient);
      Block b{pid, {}};
      for (size_t k = 0; k < n && i < lines.size(); ++k, ++i) {
        if (!Starts(lines[i].Text, want[k]) || (k > 0 && Starts(lines[i].Text, kManager[0]))) break;
        b.Lines.push_back(lines[i]);
      }
      if (b.Lines.size() != n) {
        ++broken;
        ADD_FAILURE() << "pid " << pid << ": a " << (manager ? "manager" : "client")
                      << " whose lines are not whole or not in order, at line "
                      << (i < lines.size() ? lines[i].Text : "<end>");
        if (b.Lines.empty()) ++i;
        continue;
      }
      (manager ? managers : clients).push_back(b);
    }
  }
  std::map<long, std::vector<Block*>> clients_by_pid;
  for (Block& c : clients) clients_by_pid[c.Pid].push_back(&c);
  for (const Block& m : managers) {
    long child = std::strtol(m.Lines[3].Text.c_str() + 3, nullptr, 10);
    Block* found = nullptr;
    for (Block* c : clients_by_pid[child])
      if (!c->Paired && c->Lines.front().At > m.Lines[2].At && c->Lines.back().At < m.Lines[3].At)
        found = c;
    if (!found) {
      ++broken;
      ADD_FAILURE() << "manager " << m.Pid << ": no whole client " << child
                    << " between its start and its note of the client's end";
      continue;
    }
    found->Paired = true;
  }
  for (const Block& c : clients)
    if (!c.Paired) {
      ++broken;
      ADD_FAILURE() << "client " << c.Pid << ": lines of no manager's";
    }
  EXPECT_EQ(broken, 0);
  EXPECT_GE(managers.size(), static_cast<size_t>(kLoops));
  std::printf("binkd: %zu polls, %zu of its lines, %d runs\n", managers.size(),
              count - (last_kept + 1), kRuns);
}

}  // namespace
