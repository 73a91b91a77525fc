/*
 * Checks that after InitModule both tables exposed for testing, ArrForTesting and
 * SaveCountForTesting, are empty.
 */
#include <gtest/gtest.h>

#include "vaduve/common/mgosl.h"

namespace {

TEST(CommonModuleTest, TablesAreEmptyAfterStartUp) {
  vaduve::common::InitModule();
  EXPECT_TRUE(vaduve::common::ArrForTesting().empty());
  EXPECT_TRUE(vaduve::common::SaveCountForTesting().empty());
}

}  // namespace
