#include "result_callback.hpp"

#include <gtest/gtest.h>

TEST(LabelStatistics, ValueCompareOrdersByDecreasingCount) {
    EXPECT_TRUE(retouch::ValueCompare({1, 5}, {0, 4}));
    EXPECT_FALSE(retouch::ValueCompare({1, 4}, {0, 4}));
    EXPECT_FALSE(retouch::ValueCompare({1, -1}, {0, 0}));
}
