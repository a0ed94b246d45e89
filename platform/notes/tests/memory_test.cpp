#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "notes/osmem.h"
#include "notes/timedate.h"
#include "block_extents.h"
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

// The extent table alone, at made-up addresses: blocks crowded into one
// page's slots, runs that wrap round the end of the array or go on past a
// page's stretch, tables grown to many stretches and shrunk again, blocks
// that reach into the next page, and every removal order. After the
// removals each kept block is still found (at its start, inside, at its
// spare byte) with the right count, and no removed one is.
TEST(Memory, TheExtentTableFindsEveryKeptBlockAndNoRemovedOne) {
  constexpr uintptr_t kPage = notes_sa::BlockExtents::kPageBytes;
  constexpr uintptr_t kBase = uintptr_t{0x7f1200000000};  // page number a multiple of the shard count
  struct Block {
    uintptr_t start;
    size_t usable;
  };
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::vector<size_t> removed;  // indices into blocks, in removal order
  };
  auto at = [&](uintptr_t page, uintptr_t offset) { return kBase + page * kPage + offset; };
  std::vector<Case> cases;
  {
    Case c{"one page, a block per 64 bytes, every third removed", {}, {}};
    for (uintptr_t i = 0; i < 64; ++i) c.blocks.push_back({at(0, i * 64), 40});
    for (size_t i = 0; i < 64; i += 3) c.removed.push_back(i);
    cases.push_back(c);
  }
  {
    // Four blocks on each home slot: long runs whose middles are removed.
    Case c{"one page, a block per 16 bytes, runs cut in the middle", {}, {}};
    for (uintptr_t i = 0; i < 256; ++i) c.blocks.push_back({at(0, i * 16), 8});
    for (size_t i = 1; i < 256; i += 4) c.removed.push_back(i);
    for (size_t i = 2; i < 256; i += 8) c.removed.push_back(i);
    cases.push_back(c);
  }
  {
    // Homes at the array's last slot wrap to its first ones, where the
    // blocks of another page of the shard have their homes.
    Case c{"a run wrapping round the end of the array", {}, {}};
    for (uintptr_t i = 0; i < 4; ++i) c.blocks.push_back({at(0, 4032 + i * 8), 4});
    for (uintptr_t i = 0; i < 3; ++i) c.blocks.push_back({at(16, i * 16), 8});
    c.removed = {0, 4, 2};
    cases.push_back(c);
  }
  {
    Case c{"blocks reaching into the next page, and large ones", {}, {}};
    c.blocks = {{at(0, 4000), 500}, {at(1, 600), 3495}, {at(2, 4095), 0}, {at(3, 8), 4095},
                {at(5, 0), 4096},   {at(7, 100), 70000}, {at(30, 16), 10}};
    c.removed = {1, 4};
    cases.push_back(c);
  }
  {
    // The shard grows to thousands of slots (many stretches), then most
    // go and it shrinks: the kept ones must survive every move.
    Case c{"thousands of blocks over pages of one shard, most removed", {}, {}};
    for (uintptr_t page = 0; page < 300; ++page) {
      for (uintptr_t i = 0; i < 20; ++i) c.blocks.push_back({at(page * 16, (i * 200 + page) % 4000), 150});
    }
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      if (i % 13 != 5) c.removed.push_back((i * 7919) % c.blocks.size());
    }
    cases.push_back(c);
  }
  {
    Case c{"pages of every shard, all removed in the order they came", {}, {}};
    for (uintptr_t page = 0; page < 64; ++page) {
      for (uintptr_t i = 0; i < 8; ++i) c.blocks.push_back({at(page, i * 500), 300});
    }
    for (size_t i = 0; i < c.blocks.size(); ++i) c.removed.push_back(i);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notes_sa::BlockExtents extents;
    for (const Block& block : c.blocks) extents.Add(block.start, block.usable);
    ASSERT_EQ(c.blocks.size(), extents.Size());
    std::vector<bool> gone(c.blocks.size(), false);
    for (size_t index : c.removed) {
      if (gone[index]) continue;
      extents.Remove(c.blocks[index].start, c.blocks[index].usable);
      gone[index] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const Block& block = c.blocks[i];
      size_t bytes = 12345;
      if (gone[i]) {
        EXPECT_FALSE(extents.BytesFrom(block.start, &bytes)) << "removed block " << i;
        continue;
      }
      ++kept;
      for (size_t offset : {size_t{0}, block.usable / 2, block.usable}) {
        ASSERT_TRUE(extents.BytesFrom(block.start + offset, &bytes)) << "block " << i << " offset " << offset;
        EXPECT_EQ(block.usable - offset, bytes) << "block " << i << " offset " << offset;
      }
    }
    EXPECT_EQ(kept, extents.Size());
    // Filed again at a new size, a start answers with that size only.
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      if (gone[i]) continue;
      extents.Add(c.blocks[i].start, 1);
      size_t bytes = 0;
      ASSERT_TRUE(extents.BytesFrom(c.blocks[i].start, &bytes)) << "block " << i;
      EXPECT_EQ(1u, bytes) << "block " << i;
      break;
    }
    EXPECT_EQ(kept, extents.Size());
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
