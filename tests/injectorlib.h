#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

// The fault injector's library where every account can load it. A tree
// under a private home (root's is 0700 on Debian) is out of reach of the
// account the tests play through setpriv, and ld.so would then skip the
// preload without failing the run; so each test process copies it once
// into a directory of its own that all may read.
class InjectorCopy {
 public:
  InjectorCopy() {
    char dir[] = "/tmp/logsieve-injector-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    owner_ = getpid();
    chmod(dir, 0755);
    std::string lib = dir_ + "/libfaultinject.so";
    std::error_code ec;
    if (std::filesystem::copy_file(FAULTINJECT_LIB, lib, ec) && chmod(lib.c_str(), 0755) == 0)
      lib_ = lib;
  }
  ~InjectorCopy() {
    std::error_code ec;
    // A forked child that exits normally must not take it from the parent.
    if (!dir_.empty() && getpid() == owner_) std::filesystem::remove_all(dir_, ec);
  }
  InjectorCopy(const InjectorCopy&) = delete;
  InjectorCopy& operator=(const InjectorCopy&) = delete;
  // The built library itself when the copy could not be made.
  const std::string& Path() const { return lib_; }

 private:
  std::string dir_;
  pid_t owner_ = 0;
  std::string lib_ = FAULTINJECT_LIB;
};

// The injector's library as every account can load it.
inline const std::string& InjectorPath() {
  static const InjectorCopy copy;
  return copy.Path();
}

// The environment line that loads the injector into a run.
inline std::string InjectorPreload() { return "LD_PRELOAD=" + InjectorPath(); }

}  // namespace testutil
