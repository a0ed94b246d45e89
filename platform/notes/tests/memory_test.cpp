#include <gtest/gtest.h>

#include <cstring>

#include "notes/osmem.h"
#include "notes/timedate.h"

TEST(Memory, BlocksAreZeroedResizableAndFreedOnce) {
  DHANDLE handle = NULLHANDLE;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 16, &handle));
  ASSERT_NE(NULLHANDLE, handle);
  char* bytes = static_cast<char*>(OSLockObject(handle));
  ASSERT_NE(nullptr, bytes);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, bytes[i]);
  std::memcpy(bytes, "0123456789abcdef", 16);
  OSUnlockObject(handle);
  ASSERT_EQ(NOERROR, OSMemRealloc(handle, 64));
  EXPECT_EQ(64u, OSMemGetSize(handle));
  EXPECT_EQ(0, std::memcmp(OSLockObject(handle), "0123456789abcdef", 16));
  OSUnlockObject(handle);
  BLOCKID block = {handle, 10};
  EXPECT_EQ('a', *OSLockBlock(char, block));
  OSUnlockBlock(block);
  EXPECT_EQ(NOERROR, OSMemFree(handle));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, OSMemFree(handle));
  EXPECT_EQ(nullptr, OSLockObject(handle));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, OSMemAlloc(0, 1, nullptr));
}

TEST(Clock, TimeDateRoundTripsAndCanBeFrozen) {
  const int64_t micros = 1700000000LL * 1000000 + 120000;  // 2023-11-14 22:13:20.12 UTC
  TIMEDATE td = notes_sa::TimeDateFromUnixMicros(micros);
  EXPECT_EQ(micros, notes_sa::UnixMicrosFromTimeDate(td));
  EXPECT_EQ(static_cast<DWORD>((22 * 3600 + 13 * 60 + 20) * 100 + 12), td.Innards[0]);
  OSSetTestTime(&td);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  EXPECT_EQ(td.Innards[0], now.Innards[0]);
  EXPECT_EQ(td.Innards[1], now.Innards[1]);
  OSSetTestTime(nullptr);
  OSCurrentTIMEDATE(&now);
  EXPECT_GT(notes_sa::UnixMicrosFromTimeDate(now), micros);
}
