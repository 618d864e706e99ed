#include "options/options.h"

#include "run/halt.h"
#include "platform/system.h"

void ShowBanner(RunState& s) {
  s.Con.Normal();
  s.ProgName = platform::ProgramName(s.Args.empty() ? "logsieve" : s.Args[0]);
  s.Con.Line();
  s.Con.High();
  s.Con.Write(s.ProgName);
  s.Con.Normal();
  s.Con.Line("     v1.04     15 Jan 1996");
  s.Con.Line("Written for FidoNet system operators; free software.");
  s.Con.Line("A program to clean up Bink/Squish/Wimm log files.");
  s.Con.Line();
}

void ShowUsage(platform::Console& con) {
  con.ToError();
  con.Line("This program can:");
  con.Line("     delete old entries from Bink, Squish and Wimm log files");
  con.Line("     filter out unnecessary debug statements from the same");
  con.Line("     remove empty lines from the same");
  con.Line();
  con.Write("Correct call: ");
  con.High();
  con.Write("Logsieve -flogfile [-dnn] [-ln] [-0] [-tworkfile]");
  con.Normal();
  con.Line();
  con.Line("     -flogfile   gives the name of the log file to clean up.");
  con.Line("                 This is the only parameter which MUST be entered.");
  con.Line("     -dnn        specifies entries older than nn days should be");
  con.Line("                 deleted. The maximum is 365 days. No default.");
  con.Line("     -ln         is the debug level to accept (0..6). No default.");
  con.Line("     -0          to remove empty lines.");
  con.Line("     -tworkfile  alternative temporary file.");
  con.Line("The order in which these options are specified is not relevant.");
  con.Line("The switch character may be either / or -, but no mixture.");
}

namespace {

bool ReadNumber(std::string_view value, int lo, int hi, int16_t& out) {
  int32_t v;
  if (!rules::ToInteger(value, v) || v < lo || v > hi) return false;
  out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

bool ParseOptions(RunState& s, const std::vector<std::string>& args) {
  if (args.empty()) return false;
  s.AgeFilter = s.LevelFilter = s.RemoveEmpty = s.WorkGiven = false;
  bool log_given = false;
  char switch_char = 0;
  for (const std::string& arg : args) {
    if (arg.size() < 2) return false;
    if (switch_char == 0) {
      if (arg[0] != '-' && arg[0] != '/') return false;
      switch_char = arg[0];
    }
    if (arg[0] != switch_char) return false;
    std::string_view value = std::string_view(arg).substr(2);
    switch (arg[1]) {
      case 'f': case 'F':
        if (log_given || value.empty() || !platform::ExpandPath(value, s.LogName))
          return false;
        log_given = true;
        break;
      case 'd': case 'D':
        if (s.AgeFilter || !ReadNumber(value, 1, 365, s.MaxDays)) return false;
        s.AgeFilter = true;
        break;
      case 'l': case 'L':
        if (s.LevelFilter || !ReadNumber(value, 0, 6, s.Level)) return false;
        s.LevelFilter = true;
        s.LevelSet = rules::BuildLevelSet(s.Level);
        break;
      case '0':
        if (s.RemoveEmpty || !value.empty()) return false;
        s.RemoveEmpty = true;
        break;
      case 't': case 'T':
        if (s.WorkGiven || value.empty() || !platform::ExpandPath(value, s.WorkName))
          return false;
        s.WorkGiven = true;
        break;
      default:
        return false;
    }
  }
  return log_given;
}

void ReadCommandLine(RunState& s) {
  std::vector<std::string> args;
  if (s.Args.size() > 1) args.assign(s.Args.begin() + 1, s.Args.end());
  if (!ParseOptions(s, args)) {
    ShowUsage(s.Con);
    Halt(s, 1);
  }
}
