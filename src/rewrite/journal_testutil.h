/*
 * Gives the journal tests one valid record to vary and a comparison for the round trip. Tests copy
 * Sample(), change what they need, and compare the parsed record with ExpectSame. Other tests
 * search its formatted text for these exact values, so a change here needs the same change there.
 * The saved, moved and archive fields are left at their defaults, which those edits expect as
 * zeros and "-".
 */
#pragma once

// What the journal's unit tests share: a record with every field set, and
// the check that two records say the same.

#include <gtest/gtest.h>

#include "rewrite/journal.h"

namespace journaltest {

inline rewrite::JournalRecord Sample() {
  rewrite::JournalRecord r;
  r.WorkName = "/var/spool/fido/logsieveAb12Cd";
  r.Work.Dev = 2050;
  r.Work.Ino = 7654321;
  r.Work.Fsid = 0x1234abcd5678ef01ULL;
  r.Work.HasBirth = true;
  r.Work.BirthSec = 1766400100;
  // Written as "1766400100.5": the part after the dot counts nanoseconds and is not a decimal
  // fraction.
  r.Work.BirthNsec = 5;
  r.Work.Uid = 1000;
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
  // EXPECT rather than ASSERT, so one run reports all differing fields. A field added to the
  // record needs a line here, or its loss in the round trip goes unnoticed.
  EXPECT_EQ(a.WorkName, b.WorkName);
  EXPECT_EQ(a.Work.Dev, b.Work.Dev);
  EXPECT_EQ(a.Work.Ino, b.Work.Ino);
  EXPECT_EQ(a.Work.Fsid, b.Work.Fsid);
  EXPECT_EQ(a.Work.HasBirth, b.Work.HasBirth);
  EXPECT_EQ(a.Work.BirthSec, b.Work.BirthSec);
  EXPECT_EQ(a.Work.BirthNsec, b.Work.BirthNsec);
  EXPECT_EQ(a.Work.Uid, b.Work.Uid);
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
  EXPECT_EQ(a.MoveFrom, b.MoveFrom);
  EXPECT_EQ(a.Saved, b.Saved);
  EXPECT_EQ(a.SavedCrc, b.SavedCrc);
  EXPECT_EQ(a.LogKept, b.LogKept);
  EXPECT_EQ(a.LogKeptCrc, b.LogKeptCrc);
  EXPECT_EQ(a.ArchiveName, b.ArchiveName);
  EXPECT_EQ(a.ArchiveSize, b.ArchiveSize);
}

}  // namespace journaltest
