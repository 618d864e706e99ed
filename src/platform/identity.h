// Whose rights a run as root takes before it touches the log. A path that
// another user can change must never lead root's writes: the run becomes
// the owner of the directories on the log's road, or refuses the log.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// One directory on the way to the log, as fstat saw it.
struct DirFacts {
  uid_t Owner = 0;
  gid_t Group = 0;
  bool GroupWrite = false;  // the owning group; under an ACL, its entry under the mask
  bool OtherWrite = false;
  // Write access the directory's ACL gives to named users and groups (after
  // the mask), and whether it has an ACL that could not be read.
  std::vector<uid_t> AclUsers;
  std::vector<gid_t> AclGroups;
  bool AclUnknown = false;
  bool Sticky = false;
  // Holds a name of the road: the log's name, a link on the way, or the
  // file it all leads to. False for a directory only passed through.
  bool Holds = false;
};

enum class Stance { Keep, BecomeUser, Refuse };

struct IdentityChoice {
  Stance Take = Stance::Keep;
  uid_t Uid = 0;  // the user to become, for BecomeUser
  // BecomeUser: the user owns no directory on the road; an ACL lets it
  // write one.
  bool ByAcl = false;
};

// A run whose effective user is not root keeps its identity. A run as root
// becomes the one other user who owns directories on the road or whom
// their ACLs let write them; it refuses when two other users do, when a
// directory can be written by a group other than root's (the owning group
// or one its ACL names) or by all users and the run would not be its owner
// (root is never that owner), or when a directory's ACL cannot be read. A
// sticky directory only passed through is safe: what lies in it moves only
// for its owner, the next directory's.
IdentityChoice ChooseIdentity(const std::vector<DirFacts>& road, uid_t euid);

// The lookup of a path done by hand, one component at a time without
// following links, links read and spliced in: every directory passed, and a
// descriptor of the last one so that the file is opened without another
// lookup that could be redirected.
struct Road {
  std::vector<DirFacts> Dirs;
  File Dir;          // O_PATH descriptor of the directory holding the file
  std::string Name;  // the file's name in Dir; never a link
  std::string Path;  // where the path leads, absolute, links resolved
};

// Which links the walk reads and splices in.
enum class Links {
  // Every one: the road's directories decide whose the run becomes.
  Follow,
  // For a file the run creates: none as the last component, and none in a
  // directory that an account other than the walker's may write, where a
  // link could be swapped in between the walk and the open (code 5).
  Guarded,
};

// Fills `road` for `path` (relative to the current directory unless
// absolute). 2 when the file is missing (Dirs, Dir and Name are then
// complete, for a file to be created there), 3 for a missing directory, a
// link loop or a file where a directory is needed. `self` is the walker's
// user, for Links::Guarded.
Outcome TraceRoad(const std::string& path, Road& road, Links links = Links::Follow,
                  uid_t self = 0);

// Whether an account other than `self` (root aside) may change `d`'s entries.
bool OthersMayWrite(const DirFacts& d, uid_t self);

// openat(2) of the road's file with `flags` and O_NOFOLLOW: a link put in
// its place after the trace is refused (code 3), not followed.
Outcome OpenOnRoad(const Road& road, int flags, File& f, unsigned mode = 0600);

struct User {
  uid_t Uid = 0;
  gid_t Gid = 0;  // primary group
  std::string Name;
};

// The passwd entry of `uid`; 5 when there is none (no groups to take).
Outcome FindUser(uid_t uid, User& user);

// Becomes `user` for good: its supplementary groups, group and user, real,
// effective and saved. Checks that root cannot be had back; any failure
// leaves the process in an unknown state and must end the run (code 5).
Outcome TakeIdentity(const User& user);

}  // namespace platform
