// A generator of mailer logs for the benchmarks: dated lines in the Bink,
// Squish and Wimm format over the last 90 days ending today, with the odd
// undated, empty, padded and overlong line. Same seed, same bytes (for the
// same today).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace loggen {

// A small fixed generator: the standard distributions differ between
// libraries, so the log would too.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // 0 .. n-1
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 11) % n); }

 private:
  uint64_t s_;
};

inline const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day and month (1..12) of `back` days before today.
inline void DateBefore(int back, int& day, int& month) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday -= back;
  tm.tm_hour = 12;  // away from DST edges
  std::mktime(&tm);
  day = tm.tm_mday;
  month = tm.tm_mon + 1;
}

inline void Address(Rng& r, std::string& out) {
  char b[48];
  std::snprintf(b, sizeof b, "%u:%u/%u", 1 + r.Below(6), 5000 + r.Below(100), r.Below(9999));
  out += b;
  if (r.Below(3) == 0) {
    std::snprintf(b, sizeof b, ".%u", 1 + r.Below(50));
    out += b;
  }
}

inline void Message(Rng& r, std::string& out) {
  static const char* const kNodes[] = {"Moscow Point Station", "The Dark Side BBS",
                                       "Fido Gate", "Amiga Support", "Night Owl",
                                       "Hub 5020", "Old Timers", "Sysop's Corner"};
  static const char* const kFiles[] = {"0000FFFF.MO0", "NODEDIFF.A23", "FILES.BBS",
                                       "GNUWIN.ZIP", "3A1B02C4.PKT", "NODELIST.123"};
  static const char* const kAreas[] = {"R50.SYSOP", "FIDOTEST", "NET_DEV",
                                       "SU.GENERAL", "BINKD", "FIDONEWS"};
  char b[128];
  switch (r.Below(14)) {
    case 0: out += "Calling "; Address(r, out); out += " ("; out += kNodes[r.Below(8)]; out += ")"; break;
    case 1: out += "Connect "; out += std::to_string(2400u << r.Below(5)); out += "/ARQ/V42BIS"; break;
    case 2: out += "Sending "; out += kFiles[r.Below(6)]; out += " ("; out += std::to_string(r.Below(900000)); out += " bytes)"; break;
    case 3: out += "Received "; out += kFiles[r.Below(6)]; break;
    case 4:
      std::snprintf(b, sizeof b, "CPS: %u (%u bytes)  Efficiency: %u%%", 100 + r.Below(3000),
                    r.Below(2000000), 40 + r.Below(60));
      out += b;
      break;
    case 5: out += "End of session"; break;
    case 6: out += "Remote uses "; out += r.Below(2) ? "binkd/1.0a-1128/Linux" : "FrontDoor 2.26"; break;
    case 7: out += "Toss "; out += kAreas[r.Below(6)]; out += " "; out += std::to_string(r.Below(500)); out += " msgs"; break;
    case 8: out += "Busy signal"; break;
    case 9: out += "No carrier"; break;
    case 10: out += "SYS "; out += kNodes[r.Below(8)]; break;
    case 11: out += "Scanning "; out += kAreas[r.Below(6)]; break;
    case 12:  // now and then a long line, a few beyond 255 characters
      if (r.Below(6) != 0) {
        out += "Outbound queue empty";
        break;
      }
      out += "Password error: ";
      for (uint32_t i = 0, n = 5 + r.Below(r.Below(40) == 0 ? 80 : 12); i < n; ++i) {
        Address(r, out);
        out += ' ';
      }
      break;
    default: out += "Time: 00:0"; out += std::to_string(r.Below(10)); out += ":"; out += std::to_string(10 + r.Below(50)); break;
  }
}

// Writes about `size` bytes of log (whole lines, LF ends) to `put`, which
// takes (const char*, size_t). Dates run in order from 89 days ago to today.
template <class Put>
void Generate(uint64_t size, uint64_t seed, Put put) {
  static const char kTags[][5] = {"BINK", "SQSH", "WIMM", "MAIL"};
  // Severities of all levels, weighted roughly as a mailer writes them,
  // and a few that no level accepts.
  static const char kSeverity[] = "   ::::::##########+++++++******-----!~?=";
  constexpr int kDays = 90;
  Rng r(seed);
  std::string line;
  uint64_t done = 0;
  int cur_back = -1, day = 0, month = 0;
  while (done < size) {
    int back = kDays - 1 - static_cast<int>(done * kDays / size);
    if (back != cur_back) {
      cur_back = back;
      DateBefore(back, day, month);
    }
    line.clear();
    uint32_t kind = r.Below(1000);
    if (kind < 8) {
      // empty, now and then blank-padded
    } else if (kind < 10) {
      line = "   ";
    } else if (kind < 16) {
      line = "  continued: ";
      Message(r, line);
    } else {
      // The time moves on through the day with the file.
      uint64_t in_day = done * kDays % size * 86400 / size;
      char head[32];
      std::snprintf(head, sizeof head, "%c %02d %s %02u:%02u:%02u %s  ",
                    kSeverity[r.Below(sizeof kSeverity - 1)], day, kMonths[month - 1],
                    static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                    static_cast<unsigned>(in_day % 60), kTags[r.Below(4)]);
      line = head;
      Message(r, line);
      if (kind >= 990) line += "   ";  // trailing blanks
    }
    line += '\n';
    put(line.data(), line.size());
    done += line.size();
  }
}

}  // namespace loggen
