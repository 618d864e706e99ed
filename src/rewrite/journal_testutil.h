#pragma once

// What the journal's unit tests share: a record with every field set, and
// the check that two records say the same.

#include <gtest/gtest.h>

#include "rewrite/journal.h"

namespace journaltest {

inline rewrite::JournalRecord Sample() {
  rewrite::JournalRecord r;
  r.WorkName = "/var/spool/fido/logsieveAb12Cd";
  r.WorkDev = 2050;
  r.WorkIno = 7654321;
  r.WorkFsid = 0x1234abcd5678ef01ULL;
  r.WorkHasBirth = true;
  r.WorkBirthSec = 1766400100;
  r.WorkBirthNsec = 5;
  r.WorkUid = 1000;
  r.Log.Dev = 2049;
  r.Log.Ino = 1234567;
  r.Log.Fsid = 0x1234abcd5678ef01ULL;
  r.Log.HasBirth = true;
  r.Log.BirthSec = 1766400000;
  r.Log.BirthNsec = 123456789;
  r.Copied = 104857600;
  r.CopiedCrc = 0xE3069283;
  r.MaxDays = 14;
  r.Level = 3;
  r.RemoveEmpty = true;
  r.Year = 2026;
  r.Month = 12;
  r.Day = 22;
  r.State = rewrite::JournalState::Emptied;
  return r;
}

inline void ExpectSame(const rewrite::JournalRecord& a, const rewrite::JournalRecord& b) {
  EXPECT_EQ(a.WorkName, b.WorkName);
  EXPECT_EQ(a.WorkDev, b.WorkDev);
  EXPECT_EQ(a.WorkIno, b.WorkIno);
  EXPECT_EQ(a.WorkFsid, b.WorkFsid);
  EXPECT_EQ(a.WorkHasBirth, b.WorkHasBirth);
  EXPECT_EQ(a.WorkBirthSec, b.WorkBirthSec);
  EXPECT_EQ(a.WorkBirthNsec, b.WorkBirthNsec);
  EXPECT_EQ(a.WorkUid, b.WorkUid);
  EXPECT_EQ(a.Log.Dev, b.Log.Dev);
  EXPECT_EQ(a.Log.Ino, b.Log.Ino);
  EXPECT_EQ(a.Log.Fsid, b.Log.Fsid);
  EXPECT_EQ(a.Log.HasBirth, b.Log.HasBirth);
  EXPECT_EQ(a.Log.BirthSec, b.Log.BirthSec);
  EXPECT_EQ(a.Log.BirthNsec, b.Log.BirthNsec);
  EXPECT_EQ(a.Copied, b.Copied);
  EXPECT_EQ(a.CopiedCrc, b.CopiedCrc);
  EXPECT_EQ(a.MaxDays, b.MaxDays);
  EXPECT_EQ(a.Level, b.Level);
  EXPECT_EQ(a.RemoveEmpty, b.RemoveEmpty);
  EXPECT_EQ(a.Year, b.Year);
  EXPECT_EQ(a.Month, b.Month);
  EXPECT_EQ(a.Day, b.Day);
  EXPECT_EQ(a.State, b.State);
  EXPECT_EQ(a.Saved, b.Saved);
  EXPECT_EQ(a.SavedCrc, b.SavedCrc);
  EXPECT_EQ(a.LogKept, b.LogKept);
  EXPECT_EQ(a.LogKeptCrc, b.LogKeptCrc);
}

}  // namespace journaltest
