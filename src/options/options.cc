#include "options/options.h"

#include "platform/system.h"
#include "rules/dates.h"

namespace options {

std::string ProgramName(const std::vector<std::string>& argv) {
  return platform::ProgramName(argv.empty() ? "logsieve" : argv[0]);
}

void ShowBanner(platform::Console& con, std::string_view prog_name) {
  con.Normal();
  con.Line();
  con.High();
  con.Write(prog_name);
  con.Normal();
  con.Line("     v1.04     15 Jan 1996");
  con.Line("Written for FidoNet system operators; free software.");
  con.Line("A program to clean up Bink/Squish/Wimm log files.");
  con.Line();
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
  con.Line("     -n          shows what a run would remove; changes no file.");
  con.Line("     -aarchive   appends the removed entries to archive");
  con.Line("                 (compressed when its name ends in .gz).");
}

namespace {

std::optional<int16_t> ReadNumber(std::string_view value, int lo, int hi) {
  int32_t v;
  if (!rules::ToInteger(value, v) || v < lo || v > hi) return std::nullopt;
  return static_cast<int16_t>(v);
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  Options opts;
  bool log_given = false;
  char switch_char = 0;
  for (const std::string& arg : args) {
    if (arg.size() < 2) return std::nullopt;
    if (switch_char == 0) {
      if (arg[0] != '-' && arg[0] != '/') return std::nullopt;
      switch_char = arg[0];
    }
    if (arg[0] != switch_char) return std::nullopt;
    std::string_view value = std::string_view(arg).substr(2);
    switch (arg[1]) {
      case 'f': case 'F':
        if (log_given || value.empty() || !platform::ExpandPath(value, opts.LogName))
          return std::nullopt;
        log_given = true;
        break;
      case 'd': case 'D':
        if (opts.MaxDays || !(opts.MaxDays = ReadNumber(value, 1, 365))) return std::nullopt;
        break;
      case 'l': case 'L':
        if (opts.Level || !(opts.Level = ReadNumber(value, 0, 6))) return std::nullopt;
        break;
      case '0':
        if (opts.RemoveEmpty || !value.empty()) return std::nullopt;
        opts.RemoveEmpty = true;
        break;
      case 'n': case 'N':
        if (opts.Preview || !value.empty()) return std::nullopt;
        opts.Preview = true;
        break;
      case 'a': case 'A':
        if (opts.Archive || value.empty() || !platform::ExpandPath(value, opts.Archive.emplace()))
          return std::nullopt;
        break;
      case 't': case 'T':
        if (opts.WorkName || value.empty() || !platform::ExpandPath(value, opts.WorkName.emplace()))
          return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  if (!log_given) return std::nullopt;
  return opts;
}

std::optional<Options> ReadCommandLine(const std::vector<std::string>& argv,
                                       platform::Console& con) {
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  std::optional<Options> opts = ParseOptions(args);
  if (!opts) ShowUsage(con);
  return opts;
}

}  // namespace options
