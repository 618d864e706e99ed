/*
 * Turns a numeric error code into a title and an explanation and prints them as a block on the
 * console. ReportError looks the code up in a fixed table and hands the texts to ShowError, which
 * does the printing and also takes texts of the caller's own. The block keeps one order: headline,
 * file name, explanation, system message; each of the last three is left out when it is empty or
 * zero. The looked-up texts are views of string literals, so they stay valid for the whole run.
 */
#include "report/report.h"

#include <cstring>
#include <string>

namespace report {
namespace {

constexpr std::string_view kCritical =
    "Critical error! - Refer to DOS programmer's reference manual!";
constexpr std::string_view kOverlay =
    "Refer to chapter 6 of the runtime's user's guide on overlays.";

struct Row {
  int Code;
  ErrorText Text;
};

// Rows are found by a scan, so their order is free, but of two rows with one code only the first
// would be found. Lines of an explanation must be parted by CR LF, the only break ShowError splits
// on.
constexpr Row kTable[] = {
    {0, {"No Error.", ""}},
    {1, {"Invalid function number.", "Call made to a nonexistent DOS function."}},
    {2, {"File not found.", "The assigned file name does not specify an existing file."}},
    {3, {"Path not found.",
         "The assigned file name is invalid or the subdirectory does not exist."}},
    {4, {"Too many open files.",
         "DOS does not allow more than 15 open files for each process.\r\n"
         "Check the FILES= statement in your CONFIG.SYS file."}},
    {5, {"File access denied.", "The operation attempted on this file is invalid."}},
    {6, {"Invalid file handle.",
         "Unless the DOS system is corrupted, the file variable is trashed.\r\n"
         "Check your program!"}},
    {8, {"Not enough memory.",
         "There is not enough free memory to run the program.\r\n"
         "Remove some TSR programs,\r\n"
         "or recompile, using the $M directive to decrease memory requirements."}},
    {12, {"Invalid file access code.",
          "A Reset or an Append is tried with an invalid value of FileMode."}},
    {15, {"Invalid drive number.", "Reported by GetDir if the drive number is invalid."}},
    {16, {"Cannot remove current directory.", "The path specifies the current directory."}},
    {17, {"Cannot rename across drives.",
          "A Rename is tried, but the names are not on the same drive."}},
    {33, {"Lock violation.",
          "Another run is cleaning up this file; try again when it has finished."}},
    {100, {"Disc read error.", "Attempting to read past the end of the file."}},
    {101, {"Disc write error.", "No more room on the disk."}},
    {102, {"File not assigned.", "The file variable must be assigned first!"}},
    {103, {"File not open.", "The file must be opened first!"}},
    {104, {"File not open for input.", "A read was done on a file not open for input."}},
    {105, {"File not open for output.", "A write was done on a file not open for output."}},
    {106, {"Invalid numeric format.",
           "The input from a text file is not a proper numeric format."}},
    {150, {"Disc is write-protected.", kCritical}},
    {151, {"Unknown unit.", kCritical}},
    {152, {"Drive not ready.", kCritical}},
    {153, {"Unknow command.", kCritical}},
    {154, {"CRC error in data.", kCritical}},
    {155, {"Bad drive request structure length.", kCritical}},
    {156, {"Disc seek error.", kCritical}},
    {157, {"Unknown media type.", kCritical}},
    {158, {"Sector not found.", kCritical}},
    {159, {"Paper out of printer.", kCritical}},
    {160, {"Device write fault.", kCritical}},
    {161, {"Device read fault.", kCritical}},
    {162, {"Hardware failure.", kCritical}},
    {200, {"Division by zero.", ""}},
    {201, {"Range check error",
           "An array index is out of bounds, or an attempt was made\r\n"
           "to pass an out of range value to a variable or parameter."}},
    {202, {"Stack overflow error.",
           "Increase the size of the stack using the $M compiler directive."}},
    {203, {"Heap overflow error.", "Not enough free space on the heap to allocate a block."}},
    {204, {"Invalid pointer operation.",
           "Pointing to a Nil pointer or outside the heap,\r\n"
           "or the free list cannot be expanded."}},
    {205, {"Floating point overflow.", ""}},
    {206, {"Floating point underflow.", ""}},
    {207, {"Invalid floating point operation.", ""}},
    {208, {"Overlay manager not installed.", kOverlay}},
    {209, {"Overlay file read error.", kOverlay}},
};

// Kept outside the table, so no code is set aside for it: 7, which has no row, and -1 both end up
// here.
constexpr ErrorText kUnknown = {"Unknown error code.", "The error code specified is not known."};

}  // namespace

ErrorText LookUpError(int code) {
  for (const Row& r : kTable)
    if (r.Code == code) return r.Text;
  return kUnknown;
}

void ReportError(platform::Console& con, int code, std::string_view file_name, int sys) {
  ErrorText t = LookUpError(code);
  ShowError(con, code, file_name, t.Title, t.Explanation, sys);
}

void ShowError(platform::Console& con, int code, std::string_view file_name,
               std::string_view title, std::string_view explanation, int sys) {
  // Nothing below switches back, so a caller that goes on to normal output has to call ToOutput
  // itself.
  con.ToError();
  // The title is a read-only view, so the letters are raised in a copy. The plain range test
  // leaves bytes outside a to z alone, whatever the locale.
  std::string upper(title);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  con.High();
  // The code is shown as a signed 16-bit number, so 65535 would print as -1; the lookup compares
  // the full int.
  con.Write("Error " + std::to_string(static_cast<int16_t>(code)) + " - " + upper);
  // The style ends before the line does, so it covers the headline's text and not the line end.
  con.Normal();
  con.Line();
  if (!file_name.empty()) {
    con.Write("File name: ");
    con.Line(file_name);
  }
  // The console's line end is LF: each CR LF of an explanation breaks a line.
  while (!explanation.empty()) {
    // With "one\r\ntwo", br is 3: "one" is printed, five bytes are dropped and "two" is left. The
    // next search finds no pair, so substr takes the whole rest and the break ends the loop. A
    // text that ends in CR LF leaves nothing after the last cut and so adds no blank line.
    size_t br = explanation.find("\r\n");
    con.Line(explanation.substr(0, br));
    if (br == std::string_view::npos) break;
    explanation.remove_prefix(br + 2);
  }
  // The errno comes in as an argument because the console writes above may have changed the global
  // one by now.
  if (sys != 0) {
    con.Write("System message: ");
    con.Line(std::strerror(sys));
  }
}

}  // namespace report
