#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "notes/osmem.h"
#include "notes/timedate.h"
#include "os_internal.h"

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

// A bare pointer anywhere into a block (up to its spare byte) tells how many
// bytes follow in that block, whatever the block's size and wherever it lies
// against page bounds; a freed block's bytes are no longer known.
TEST(Memory, AnAddressInsideABlockFindsWhereTheBlockEnds) {
  const DWORD sizes[] = {0, 1, 100, 2048, 3000, 4094, 4095, 4096, 5000, 70000};
  for (DWORD size : sizes) {
    SCOPED_TRACE("block size " + std::to_string(size));
    std::vector<DHANDLE> handles(64, NULLHANDLE);
    std::vector<const char*> starts;
    for (DHANDLE& handle : handles) {
      ASSERT_EQ(NOERROR, OSMemAlloc(0, size, &handle));
      starts.push_back(static_cast<const char*>(OSLockObject(handle)));
      OSUnlockObject(handle);
    }
    for (const char* start : starts) {
      for (size_t offset : {size_t{0}, size_t{1}, size_t{size / 2}, size_t{size ? size - 1 : 0}, size_t{size}}) {
        if (offset > size) continue;
        size_t bytes = 0;
        ASSERT_TRUE(notes_sa::BlockBytesFrom(start + offset, &bytes)) << "offset " << offset;
        EXPECT_EQ(size - offset, bytes) << "offset " << offset;
      }
    }
    for (DHANDLE handle : handles) ASSERT_EQ(NOERROR, OSMemFree(handle));
    for (const char* start : starts) {
      size_t bytes = 0;
      EXPECT_FALSE(notes_sa::BlockBytesFrom(start, &bytes));
    }
  }
}

TEST(Memory, AResizedBlockIsFoundWhereItsBytesAreNow) {
  DHANDLE handle = NULLHANDLE;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 100, &handle));
  for (DWORD size : {DWORD{4095}, DWORD{9000}, DWORD{10}, DWORD{70000}, DWORD{0}}) {
    SCOPED_TRACE("resized to " + std::to_string(size));
    ASSERT_EQ(NOERROR, OSMemRealloc(handle, size));
    const char* start = static_cast<const char*>(OSLockObject(handle));
    OSUnlockObject(handle);
    size_t bytes = 0;
    ASSERT_TRUE(notes_sa::BlockBytesFrom(start + size, &bytes));
    EXPECT_EQ(0u, bytes);
    ASSERT_TRUE(notes_sa::BlockBytesFrom(start, &bytes));
    EXPECT_EQ(size, bytes);
  }
  EXPECT_EQ(NOERROR, OSMemFree(handle));
}

// Resized across the size a block keeps inside itself and back, a block
// keeps its first bytes and its spare byte, and reads zero in those it
// gains (as a vector of its bytes and the spare one would).
TEST(Memory, AResizedBlockKeepsItsBytesAndZeroesWhatItGains) {
  DHANDLE handle = NULLHANDLE;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 10, &handle));
  std::string model(11, '\0');  // the bytes and the spare one
  for (DWORD next : {DWORD{62}, DWORD{63}, DWORD{64}, DWORD{300}, DWORD{20}, DWORD{0}, DWORD{90}, DWORD{5000},
                     DWORD{8}, DWORD{70000}}) {
    SCOPED_TRACE(std::to_string(model.size() - 1) + " -> " + std::to_string(next));
    // Fill what it holds now, so that the next size shows what is kept.
    char* bytes = static_cast<char*>(OSLockObject(handle));
    for (size_t i = 0; i + 1 < model.size(); ++i) bytes[i] = model[i] = static_cast<char>('a' + (i + next) % 26);
    OSUnlockObject(handle);
    ASSERT_EQ(NOERROR, OSMemRealloc(handle, next));
    model.resize(next + 1, '\0');
    ASSERT_EQ(next, OSMemGetSize(handle));
    EXPECT_EQ(model, std::string(static_cast<const char*>(OSLockObject(handle)), next + 1));
    OSUnlockObject(handle);
  }
  EXPECT_EQ(NOERROR, OSMemFree(handle));
}

// Threads allocating, resizing, reading and freeing at once: each finds the
// ends of its own blocks (by an address in the block's first page and by
// one in the page after, which is filed apart), and a freed handle is still
// refused, whatever the other threads file and unfile meanwhile.
TEST(Memory, BlocksOfThreadsAtWorkTogetherAreFoundAndFreedHandlesRefused) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  const DWORD sizes[] = {0, 24, 63, 64, 500, 4000, 4095, 6000};
  std::atomic<int> faults(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<DHANDLE> handles;
        for (DWORD size : sizes) {
          DHANDLE handle = NULLHANDLE;
          if (OSMemAlloc(0, size, &handle) != NOERROR) {
            ++faults;
            continue;
          }
          handles.push_back(handle);
        }
        if ((round + t) % 3 == 0 && OSMemRealloc(handles[1], 5000) != NOERROR) ++faults;
        for (DHANDLE handle : handles) {
          const DWORD size = OSMemGetSize(handle);
          const char* start = static_cast<const char*>(OSLockObject(handle));
          OSUnlockObject(handle);
          size_t bytes = 0;
          if (!notes_sa::BlockBytesFrom(start, &bytes) || bytes != size) ++faults;
          if (!notes_sa::BlockBytesFrom(start + size, &bytes) || bytes != 0) ++faults;
        }
        for (DHANDLE handle : handles) {
          if (OSMemFree(handle) != NOERROR) ++faults;
          if (OSMemFree(handle) != ERR_SA_INVALID_HANDLE || OSLockObject(handle) != nullptr) ++faults;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, faults.load());
}
