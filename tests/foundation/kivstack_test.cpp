/*
 * Checks that a full stack refuses a push and an empty one a pop or top, and that grow doubles a
 * capacity of 2 and keeps the contents.
 */
#include "foundation/kivstack.h"

#include <gtest/gtest.h>

TEST(KivStackTest, PushAndPopAreBounded) {
  KivStack<int> s(2);
  s.push(1);
  s.push(2);
  EXPECT_TRUE(s.full());
  EXPECT_THROW(s.push(3), EStackOverflow);
  EXPECT_EQ(s.count, 2);
  s.grow();
  EXPECT_EQ(s.capacity, 4);
  s.push(3);
  EXPECT_EQ(s.pop(), 3);
  EXPECT_EQ(s.pop(), 2);
  EXPECT_EQ(s.pop(), 1);
  EXPECT_THROW(s.pop(), EAssert);
  EXPECT_THROW(s.top(), EAssert);
}
