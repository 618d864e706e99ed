/*
 * Compares printed error blocks byte for byte by giving the Console a string to write into. The
 * block tests go through ReportError or ShowError and so cover layout, letter case and line ends
 * along with the texts. The last test calls LookUpError directly and holds the table against a
 * second, handwritten list of codes and titles. A change of wording or of a code in the table
 * therefore has to be made here as well.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/outcome.h"

using namespace report;

namespace {

// The constant of this name in report.cc is private to that file, so the text is spelled out
// again; the two must stay equal.
const std::string kCritical =
    "Critical error! - Refer to DOS programmer's reference manual!";

std::string Report(int code, const std::string& file, int sys = 0) {
  std::string out;
  platform::Console con(&out);
  ReportError(con, code, file, sys);
  return out;
}

}  // namespace

// Each case holds the whole block, so a missing, extra or misplaced line fails it. The table's CR
// LF must come out as LF alone. The system messages are the C library's English wording, so they
// hold only while no other locale is set. The case with DosCode takes its number from the call and
// relies only on that number having no row in the table.
TEST(ReportError, Blocks) {
  const std::string log = "/var/spool/bink/Bink.Log";
  struct Case {
    int code;
    std::string file;
    int sys;
    std::string want;
  } cases[] = {
      {2, log, 0,
       "Error 2 - FILE NOT FOUND.\n"
       "File name: /var/spool/bink/Bink.Log\n"
       "The assigned file name does not specify an existing file.\n"},
      // not in the table: the last row
      {7, log, 0,
       "Error 7 - UNKNOWN ERROR CODE.\n"
       "File name: /var/spool/bink/Bink.Log\n"
       "The error code specified is not known.\n"},
      // no explanation and no file name: the headline alone
      {200, "", 0, "Error 200 - DIVISION BY ZERO.\n"},
      {200, log, 0, "Error 200 - DIVISION BY ZERO.\nFile name: /var/spool/bink/Bink.Log\n"},
      {2, "", 0,
       "Error 2 - FILE NOT FOUND.\n"
       "The assigned file name does not specify an existing file.\n"},
      {155, log, 0,
       "Error 155 - BAD DRIVE REQUEST STRUCTURE LENGTH.\n"
       "File name: /var/spool/bink/Bink.Log\n" + kCritical + "\n"},
      {153, "", 0, "Error 153 - UNKNOW COMMAND.\n" + kCritical + "\n"},
      {4, log, 0,
       "Error 4 - TOO MANY OPEN FILES.\n"
       "File name: /var/spool/bink/Bink.Log\n"
       "DOS does not allow more than 15 open files for each process.\n"
       "Check the FILES= statement in your CONFIG.SYS file.\n"},
      {201, "", 0,
       "Error 201 - RANGE CHECK ERROR\n"
       "An array index is out of bounds, or an attempt was made\n"
       "to pass an out of range value to a variable or parameter.\n"},
      {8, "", 0,
       "Error 8 - NOT ENOUGH MEMORY.\n"
       "There is not enough free memory to run the program.\n"
       "Remove some TSR programs,\n"
       "or recompile, using the $M directive to decrease memory requirements.\n"},
      {33, log, 0,
       "Error 33 - LOCK VIOLATION.\n"
       "File name: /var/spool/bink/Bink.Log\n"
       "Another run is cleaning up this file; try again when it has finished.\n"},
      {-1, "", 0, "Error -1 - UNKNOWN ERROR CODE.\nThe error code specified is not known.\n"},
      // after a failed system call, the system's own words come last
      {5, log, EACCES,
       "Error 5 - FILE ACCESS DENIED.\n"
       "File name: /var/spool/bink/Bink.Log\n"
       "The operation attempted on this file is invalid.\n"
       "System message: Permission denied\n"},
      {200, "", ENOSPC, "Error 200 - DIVISION BY ZERO.\nSystem message: No space left on device\n"},
      {platform::DosCode(EXDEV, platform::Op::Other), "/a", EXDEV,
       "Error " + std::to_string(platform::DosCode(EXDEV, platform::Op::Other)) +
           " - UNKNOWN ERROR CODE.\n"
           "File name: /a\n"
           "The error code specified is not known.\n"
           "System message: Invalid cross-device link\n"},
  };
  // The code is added to a failure's message; 2 and 200 occur in several cases, which only the
  // compared texts tell apart.
  for (const Case& c : cases) EXPECT_EQ(Report(c.code, c.file, c.sys), c.want) << c.code;
}

// Only the letters a to z are raised; the block follows the given texts.
TEST(ShowError, GivenTexts) {
  std::string out;
  platform::Console con(&out);
  // Code 42 has no row, yet the given title is printed: ShowError does not consult the table. The
  // space after \xe4 also ends the hex escape; a hex digit directly behind it, such as the b of
  // "bad", would be read as part of it.
  ShowError(con, 42, "f", "Zz 9 \xe4 bad-thing!", "one\r\ntwo\r\nthree");
  // The string is read while the console still exists and without a Flush, so the test relies on
  // the text having arrived by the time ShowError returns.
  EXPECT_EQ(out, "Error 42 - ZZ 9 \xe4 BAD-THING!\nFile name: f\none\ntwo\nthree\n");
}

TEST(ShowError, HeadlineAloneIsBold) {
  std::string out;
  // With this style the headline is wrapped in escape sequences. The closing one must stand before
  // the LF, and the three lines after it must carry none.
  platform::Console con(&out, platform::ConsoleStyle{true, false});
  ReportError(con, 2, "/x/log", ENOENT);
  EXPECT_EQ(out,
            "\x1b[1mError 2 - FILE NOT FOUND.\x1b[0m\n"
            "File name: /x/log\n"
            "The assigned file name does not specify an existing file.\n"
            "System message: No such file or directory\n");
}

// The rows repeat codes and titles by hand, so a row that is lost, renumbered or retitled fails.
// Explanations are checked by group instead of by wording: absent, the shared critical text, or
// something else.
TEST(LookUpError, EveryListedCodeHasItsTitle) {
  struct Row {
    int code;
    const char* title;
  } rows[] = {
      {0, "No Error."},
      {1, "Invalid function number."},
      {2, "File not found."},
      {3, "Path not found."},
      {4, "Too many open files."},
      {5, "File access denied."},
      {6, "Invalid file handle."},
      {8, "Not enough memory."},
      {12, "Invalid file access code."},
      {15, "Invalid drive number."},
      {16, "Cannot remove current directory."},
      {17, "Cannot rename across drives."},
      {33, "Lock violation."},
      {100, "Disc read error."},
      {101, "Disc write error."},
      {102, "File not assigned."},
      {103, "File not open."},
      {104, "File not open for input."},
      {105, "File not open for output."},
      {106, "Invalid numeric format."},
      {150, "Disc is write-protected."},
      {151, "Unknown unit."},
      {152, "Drive not ready."},
      {153, "Unknow command."},
      {154, "CRC error in data."},
      {155, "Bad drive request structure length."},
      {156, "Disc seek error."},
      {157, "Unknown media type."},
      {158, "Sector not found."},
      {159, "Paper out of printer."},
      {160, "Device write fault."},
      {161, "Device read fault."},
      {162, "Hardware failure."},
      {200, "Division by zero."},
      {201, "Range check error"},
      {202, "Stack overflow error."},
      {203, "Heap overflow error."},
      {204, "Invalid pointer operation."},
      {205, "Floating point overflow."},
      {206, "Floating point underflow."},
      {207, "Invalid floating point operation."},
      {208, "Overlay manager not installed."},
      {209, "Overlay file read error."},
  };
  for (const Row& r : rows) {
    ErrorText t = LookUpError(r.code);
    EXPECT_EQ(t.Title, r.title) << r.code;
    // Codes 0, 200 and 205 to 207 are the ones with a title alone. The comparison works both ways:
    // 206 must have no explanation, and 208, just past the range, must have one.
    bool none = r.code == 0 || r.code == 200 || (r.code >= 205 && r.code <= 207);
    EXPECT_EQ(t.Explanation.empty(), none) << r.code;
    // Also both ways: 150 and 162 must carry the critical text, while 106 and 200 on either side
    // must not.
    EXPECT_EQ(t.Explanation == kCritical, r.code >= 150 && r.code <= 162) << r.code;
  }
  // The overlay rows are compared with each other, so their common wording can change without
  // touching this test.
  EXPECT_EQ(LookUpError(208).Explanation, LookUpError(209).Explanation);
  EXPECT_NE(LookUpError(208).Explanation, kCritical);

  // Codes from the gaps and edges of the table: 7 lies between 6 and 8, 149 and 163 lie on either
  // side of the critical block, and 210 follows the last row. A code that is given a row has to
  // leave this list and join the rows above.
  for (int code : {-1, 7, 9, 11, 18, 32, 34, 99, 107, 149, 163, 199, 210, 1000}) {
    ErrorText t = LookUpError(code);
    EXPECT_EQ(t.Title, "Unknown error code.") << code;
    EXPECT_EQ(t.Explanation, "The error code specified is not known.") << code;
  }
}
