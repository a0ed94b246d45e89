// Packed on-disk forms: lengths, byte positions and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "notes/ods.h"

namespace {

// Checks the packed layout through three calls: ODSLength gives a type's packed size,
// ODSWriteMemory packs native structures, and ODSReadMemory unpacks them. Both memory calls take
// the address of a cursor and advance it by packed length times iterations, so consecutive records
// can be handled without offset arithmetic.
TEST(OdsTest, PackedLengthsOfEveryType) {
  struct Case {
    WORD type;
    WORD length;
  };
  // The last row is a type with no packed form, which must report length 0.
  const Case cases[] = {
      {_TIMEDATE, 8},        {_NOTELINK, 40},  {_FILEOBJECT, 36}, {_CDLINK, 6},           {_CDLINKEXPORT2, 44},
      {_CDHOTSPOTBEGIN, 12}, {_CDTEXT, 8},     {_CDPARAGRAPH, 2}, {_CDACTIONFORMULA, 10}, {_CDDOCAUTOLAUNCH, 50},
      {_CDOLEOBJ_INFO, 48},  {_CDURLLINK, 16}, {_MIME_PART, 20},  {_RFC822ITEMDESC, 14},  {9999, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.length, ODSLength(c.type)) << "type " << c.type;
}

TEST(OdsTest, FileObjectFieldsLandAtPackedOffsets) {
  FILEOBJECT object = {};
  object.Header.ObjectType = 0x1122;
  object.Header.RRV = 0x33445566;
  object.FileNameLength = 7;
  object.HostType = HOST_BYTEARRAY_EXT;
  object.CompressionType = COMPRESS_LZ1;
  object.FileSize = 0xA1B2C3D4;
  object.FileModified.Innards[1] = 0x01020304;
  BYTE packed[64];
  // The nonzero fill makes a write beyond the 36 packed bytes visible.
  std::memset(packed, 0xEE, sizeof packed);
  void* out = packed;
  ODSWriteMemory(&out, _FILEOBJECT, &object, 1);
  EXPECT_EQ(packed + 36, out);
  EXPECT_EQ(0x22, packed[0]);
  EXPECT_EQ(0x66, packed[2]);  // no padding after the 16-bit object type
  EXPECT_EQ(7, packed[6]);
  EXPECT_EQ(0x00, packed[8]);
  // Multi-byte fields are stored low byte first, so the host type's 0x06 follows its 0x00.
  EXPECT_EQ(0x06, packed[9]);
  EXPECT_EQ(COMPRESS_LZ1, packed[10]);
  EXPECT_EQ(0xD4, packed[16]);
  // FileModified starts at 28 and Innards[1] four bytes later, at 32.
  EXPECT_EQ(0x04, packed[32]);
  EXPECT_EQ(0xEE, packed[36]);  // nothing written past the structure

  FILEOBJECT back;
  // Any byte the read fails to set stays 0x55 and breaks the whole-structure comparison below.
  std::memset(&back, 0x55, sizeof back);
  void* in = packed;
  ODSReadMemory(&in, _FILEOBJECT, &back, 1);
  EXPECT_EQ(packed + 36, in);
  EXPECT_EQ(0, std::memcmp(&object, &back, sizeof object));  // padding zeroed too
}

TEST(OdsTest, HotspotRoundTripsSeveralIterations) {
  CDHOTSPOTBEGIN records[2] = {};
  records[0].Header = {SIG_CD_HOTSPOTBEGIN, 20};
  records[0].Type = HOTSPOTREC_TYPE_FILE;
  records[0].Flags = HOTSPOTREC_RUNFLAG_SCRIPT;
  records[0].DataLength = 8;
  records[1] = records[0];
  records[1].DataLength = 9;
  // Two records of 12 packed bytes each, so the second one's data length sits at 12 + 10 = 22.
  std::vector<BYTE> packed(24);
  void* out = packed.data();
  ODSWriteMemory(&out, _CDHOTSPOTBEGIN, records, 2);
  EXPECT_EQ(0xA9, packed[0]);
  EXPECT_EQ(0xFF, packed[1]);
  EXPECT_EQ(8, packed[10]);  // data length right after the 32-bit flags
  EXPECT_EQ(9, packed[22]);
  CDHOTSPOTBEGIN back[2];
  void* in = packed.data();
  ODSReadMemory(&in, _CDHOTSPOTBEGIN, back, 2);
  EXPECT_EQ(0, std::memcmp(records, back, sizeof records));
}

TEST(OdsTest, UnknownTypeLeavesPointerAlone) {
  BYTE buffer[4] = {1, 2, 3, 4};
  void* at = buffer;
  int native = 0;
  // The source bytes are nonzero, so copying any of them would show in native.
  ODSReadMemory(&at, 4242, &native, 1);
  EXPECT_EQ(buffer, at);
  EXPECT_EQ(0, native);
}

}  // namespace
