#include <gtest/gtest.h>

#include "utils/shell.h"

TEST(Smoke, Builds) { EXPECT_EQ(shellWord("a b"), "'a b'"); }
