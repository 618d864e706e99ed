#pragma once

// What the identity's unit tests share.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testutil.h"

namespace identitytest {

// Root's test directory is 0700; the other account must pass through it.
inline void OpenUp(const testutil::TempDir& dir) {
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
}

}  // namespace identitytest
