// File systems on loop images for the tests that need a real one (XFS and
// btrfs, which share blocks between files, and ext4): made sparse in a test
// directory and mounted for one scope. A missing mkfs fails the test with
// its Debian package's name; a machine that refuses loop devices or mounts
// skips the test and says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loopimage {

inline bool Sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Why loop images cannot be mounted here, or empty.
inline std::string LoopsRefused() {
  if (geteuid() != 0) return "needs root to mount a loop image";
  if (!Sh("command -v losetup") || !Sh("losetup -f")) return "no loop device is free here";
  return {};
}

enum class Fs { Ext4, Xfs, Btrfs };

inline const char* NameOf(Fs fs) {
  return fs == Fs::Ext4 ? "ext4" : fs == Fs::Xfs ? "xfs" : "btrfs";
}

// Makes the image `img` of `fs`; false, with a failure that names what is
// missing, when it cannot.
inline bool MakeImage(Fs fs, const std::string& img) {
  const char* tool = fs == Fs::Ext4 ? "mkfs.ext4" : fs == Fs::Xfs ? "mkfs.xfs" : "mkfs.btrfs";
  const char* package = fs == Fs::Ext4 ? "e2fsprogs" : fs == Fs::Xfs ? "xfsprogs" : "btrfs-progs";
  if (!Sh(std::string("command -v ") + tool)) {
    ADD_FAILURE() << tool << " is missing (Debian package " << package << ")";
    return false;
  }
  // XFS takes no image below 300 MB, btrfs none below about 110 MB; the
  // images are sparse and take little room. XFS clones only with reflink.
  const std::string mkfs =
      fs == Fs::Ext4  ? "truncate -s 64M " + img + " && mkfs.ext4 -q -F " + img
      : fs == Fs::Xfs ? "truncate -s 320M " + img + " && mkfs.xfs -q -m reflink=1 " + img
                      : "truncate -s 128M " + img + " && mkfs.btrfs -q " + img;
  if (!Sh(mkfs)) {
    ADD_FAILURE() << mkfs;
    return false;
  }
  return true;
}

// An image mounted on a directory for the scope.
class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  // Makes `img` of `fs` and mounts it on `dir`. False with `why` when the
  // mount was refused; with a failure and no `why` when the image could
  // not be made.
  bool Make(Fs fs, const std::string& img, const std::string& dir, std::string& why) {
    return MakeImage(fs, img) && Mount(img, dir, why);
  }
  bool Mount(const std::string& img, const std::string& dir, std::string& why) {
    mkdir(dir.c_str(), 0755);
    if (!Sh("mount -o loop " + img + " " + dir)) {
      why = "the loop image could not be mounted here (mount -o loop refused)";
      return false;
    }
    dir_ = dir;
    return true;
  }
  // Unmounted now, everything written out, so that the image can be copied.
  void Off() {
    if (!dir_.empty()) umount2(dir_.c_str(), 0);
    dir_.clear();
  }

 private:
  std::string dir_;
};

}  // namespace loopimage

// Skips the test, saying why, where loop images cannot be mounted.
#define LOOP_IMAGES_NEEDED()                                  \
  do {                                                        \
    std::string why_ = ::loopimage::LoopsRefused();           \
    if (!why_.empty()) GTEST_SKIP() << why_;                  \
  } while (0)

// Makes and mounts an image, or returns from the test (or the helper) with
// its failure or its skip.
#define LOOP_IMAGE_MOUNT(image, fs, img, dir)   \
  do {                                          \
    std::string why_;                           \
    if (!(image).Make(fs, img, dir, why_)) {    \
      if (why_.empty()) return;                 \
      GTEST_SKIP() << why_;                     \
    }                                           \
  } while (0)
