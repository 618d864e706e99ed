// What a file's descriptor says about the file and its file system: an
// identity that outlives a reboot, whether the file system is in memory, and
// whether it is one of the kernel's, where no file is a log.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// st_dev may change at the next boot (another probe order, a USB disk), so
// the file system's own id and the file's birth time go with it.
struct FileIdentity {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  uint64_t Fsid = 0;       // f_fsid of fstatfs
  bool HasBirth = false;   // statx gave a birth time
  int64_t BirthSec = 0;
  uint32_t BirthNsec = 0;
  uint32_t Uid = 0;        // the owner, for the journal's trust check
  uint32_t Gid = 0;
};

Outcome IdentityOf(int fd, FileIdentity& id);

// The same file: the inode, and the device or, when the device number has
// changed, the file system's id; birth times compared when both have one.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// tmpfs and ramfs keep their files in memory: a power cut takes them.
bool IsVolatileMagic(uint64_t f_type);
Outcome IsVolatileFs(int fd, bool& is_volatile);

// XFS and btrfs can give a file another's blocks to share (XFS where it was
// made with reflink, which only the clone itself finds out).
bool ClonesMagic(uint64_t f_type);
Outcome MayClone(int fd, bool& clones);

// procfs, sysfs, debugfs, cgroup and cgroup2 show the kernel's state as
// files: they are not logs, and a work file or a journal cannot live there.
bool IsKernelMagic(uint64_t f_type);
// devtmpfs says it is tmpfs (its f_type is tmpfs's), so it is told by the
// mount table: whether /proc/self/mountinfo's text `mountinfo` lists the
// device `dev` with the type devtmpfs. Every mount of devtmpfs is the one
// file system the kernel made, with one device number.
bool MountinfoSaysDevtmpfs(std::string_view mountinfo, uint64_t dev);
// The file open as `fd` is on one of the file systems above or on
// devtmpfs. Without a readable mount table a tmpfs counts as tmpfs.
Outcome OnKernelFs(int fd, bool& kernel);

}  // namespace platform
