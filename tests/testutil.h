// Helpers shared by the tests: temporary directories, whole-file I/O and
// running the built binary.
#pragma once

#include <string>
#include <vector>

namespace testutil {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

struct RunResult {
  int Exit = -1;        // exit code, or 128 + signal
  std::string Out;      // standard output
};

// Runs `argv` (argv[0] the program) with extra environment settings of the
// form NAME=VALUE (NAME= alone removes NAME), in directory `cwd` if given.
RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {},
              const std::string& cwd = {});

// Log lines dated `days_ago` days before today, in the mailers' format.
std::string DateText(int days_ago);

}  // namespace testutil
