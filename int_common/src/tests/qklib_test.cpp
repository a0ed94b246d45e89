// qklib: GUID text forms, the generator, UUID layout, the letter encoding and
// DES with bit-reversed bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lumbrin/common/qklib.h"

namespace {
// Mirrors the bits of a byte: bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x13 becomes
// 0xC8. Applying it twice gives the byte back.
unsigned char rev(unsigned char b) {
  unsigned char r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<unsigned char>(1u << (7 - i));
  return r;
}
// Takes 16 hex digits, two for each byte, and mirrors each byte. The digits must all be valid, as
// the result of sscanf is not looked at.
void fromHex(const char* hex, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    unsigned v;
    sscanf(hex + 2 * i, "%2x", &v);
    out[i] = rev(static_cast<unsigned char>(v));
  }
}
}  // namespace

TEST(Guid, TextFormsAndParsing) {
  unsigned char guid[16];
  ASSERT_EQ(qk_createGuidWithSN(guid, 0x12345), 1);
  // The text has 36 characters, so a buffer of 36 lacks room for the terminator and is refused,
  // while 37 just fits.
  char small[36], exact[37];
  EXPECT_EQ(qk_transGuidToString(guid, small, sizeof small), 0);
  ASSERT_EQ(qk_transGuidToString(guid, exact, sizeof exact), 1);
  EXPECT_EQ(strlen(exact), 36u);
  // The first group is not the eight digits of the usual UUID text, where index 12 would hold a
  // digit.
  EXPECT_EQ(exact[12], '-');
  EXPECT_EQ(std::string(exact + 32), "2345");  // low 16 bits of the serial
  unsigned char back[16];
  ASSERT_EQ(qk_transStringToGuid(back, exact), 1);
  EXPECT_EQ(memcmp(back, guid, 16), 0);
  // The dashes are optional when parsing: the 32 digits alone must give the same GUID.
  std::string digits;
  for (char c : std::string(exact))
    if (c != '-') digits += c;
  ASSERT_EQ(qk_transStringToGuid(back, digits.c_str()), 1);
  EXPECT_EQ(memcmp(back, guid, 16), 0);
  // Refused in turn are 31 digits, 33 digits, and 32 characters of which the last is not a hex
  // digit.
  EXPECT_EQ(qk_transStringToGuid(back, digits.substr(1).c_str()), 0);
  EXPECT_EQ(qk_transStringToGuid(back, (digits + "0").c_str()), 0);
  EXPECT_EQ(qk_transStringToGuid(back, (digits.substr(1) + "g").c_str()), 0);
  int type = -1;
  uint16_t last = 0;
  // Parts that are not wanted may be null, but a null GUID gives 0.
  ASSERT_EQ(qk_parseGuid(guid, &type, nullptr, nullptr, nullptr, nullptr, &last), 1);
  EXPECT_EQ(last, 0x2345);
  EXPECT_GE(type, 1);
  EXPECT_EQ(qk_parseGuid(nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Guid, HardwareIdTypes) {
  const unsigned char so[6] = {'S', 'O', 1, 2, 3, 4}, tz[6] = {'T', 'Z', 0, 0, 0, 0}, real[6] = {0, 0x1b, 1, 2, 3, 4};
  EXPECT_EQ(qk_hardwareIdType(so), 2);
  EXPECT_EQ(qk_hardwareIdType(tz), 3);
  EXPECT_EQ(qk_hardwareIdType(real), 1);
  EXPECT_EQ(qk_hardwareIdType(nullptr), 0);
  unsigned char mac[6];
  // An address made from the time is classed like the one that starts with "TZ".
  generateMacFromTime(mac);
  EXPECT_EQ(qk_hardwareIdType(mac), 3);
  int type = 0;
  EXPECT_EQ(qk_getHardwareID(nullptr, mac), 0);
  EXPECT_EQ(qk_getHardwareID(&type, mac), 1);
  // Both types are accepted, because the result depends on the machine running the test.
  EXPECT_TRUE(type == 1 || type == 2);
}

TEST(Generator, SedgewickSequence) {
  EXPECT_EQ(qk_nextRandom(0), 1u);
  // A step multiplies by 31415821, adds 1 and keeps the remainder by 100000000, so 0 gives 1 and 1
  // gives 31415822.
  EXPECT_EQ(qk_nextRandom(1), 31415822u);
  // The product is near 9.9e14 and needs 64-bit arithmetic before the remainder is taken.
  uint32_t expected = static_cast<uint32_t>((31415822ull * 31415821ull + 1) % 100000000ull);
  EXPECT_EQ(qk_nextRandom(31415822u), expected);
  EXPECT_EQ(qk_nextRandom(99999999u), static_cast<uint32_t>((99999999ull * 31415821ull + 1) % 100000000ull));
  qk_setRandomSeed(1);
  EXPECT_EQ(qk_genRandomNo_I4(), 31415822);
}

TEST(Uuid, DistinctAndLaidOutFromTheGuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    tagLbUuidStruc u;
    ASSERT_EQ(CGenUuid::CreateUuid(u), 1);
    // The length is given because a UUID may contain zero bytes, which would otherwise end the
    // string early.
    seen.insert(std::string(reinterpret_cast<const char*>(&u), 16));
  }
  EXPECT_EQ(seen.size(), 50u);
  struct Case {
    const char* text;
    // In "1g" the bad digit adds nothing, which leaves 1 * 16 = 16.
    unsigned value;
  } cases[] = {{"0a", 10}, {"0A", 10}, {"ff", 255}, {"", 0}, {"1g", 16}, {"12", 18}};
  for (const Case& c : cases) EXPECT_EQ(CGenUuid::Hex2Dec(c.text), c.value) << c.text;
}

TEST(SimpleEncoder, LettersAndBack) {
  // Each half byte becomes a letter from A for 0 to P for 15, high half first: 0x1F gives "BP" and
  // 0xA5 gives "KF".
  const unsigned char bytes[3] = {0x00, 0x1F, 0xA5};
  cString text;
  ASSERT_EQ(CSimpleEncoder::toEncodedString(bytes, 3, text), 1);
  EXPECT_STREQ(text.c_str(), "AABPKF");
  char out[3];
  EXPECT_EQ(CSimpleEncoder::fromEncodedString(text, out, 3), 3);
  EXPECT_EQ(memcmp(out, bytes, 3), 0);
  // Five letters make two whole bytes, and the odd last letter is dropped.
  EXPECT_EQ(CSimpleEncoder::fromEncodedString(cString("AABPK"), out, 3), 2);
  // A buffer that is too small gives -1, not a shortened result.
  EXPECT_EQ(CSimpleEncoder::fromEncodedString(text, out, 1), -1);
  EXPECT_EQ(CSimpleEncoder::fromEncodedString(text, nullptr, 3), -1);
  EXPECT_EQ(CSimpleEncoder::toEncodedString(nullptr, 3, text), 0);
  EXPECT_TRUE(text.empty());
}

TEST(Des, BitReversedPublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
  };
  for (const Vector& v : vectors) {
    unsigned char key[8], plain[8], cipher[8], out[8], back[8];
    // The vectors are written in the usual bit order, so key, plain text and cipher are all
    // mirrored before use.
    fromHex(v.key, key);
    fromHex(v.plain, plain);
    fromHex(v.cipher, cipher);
    qk_des(out, plain, key, 0);
    EXPECT_EQ(memcmp(out, cipher, 8), 0) << v.key;
    // No key is passed: this call works with the schedule left by qk_des just above, so the order
    // matters. The last argument 1 decrypts.
    qk_crypt(back, out, 1);
    EXPECT_EQ(memcmp(back, plain, 8), 0) << v.key;
    QkDesSchedule own;
    qk_des_key_schedule(key, own);
    // Uses the caller's own schedule and must give the same cipher as the shared one.
    qk_crypt_with(own, out, plain, 0);
    EXPECT_EQ(memcmp(out, cipher, 8), 0);
  }
}

TEST(CriticalSection, CLayerCodes) {
  void* m = nullptr;
  EXPECT_EQ(qk_tc_cs_initial(nullptr), 3);
  ASSERT_EQ(qk_tc_cs_initial(&m), 0);
  EXPECT_EQ(qk_tc_cs_enter(m), 0);
  EXPECT_EQ(qk_tc_cs_leave(m), 0);
  // A null section gives 1 here, while a null address given to the initial call gives 3.
  EXPECT_EQ(qk_tc_cs_enter(nullptr), 1);
  EXPECT_EQ(qk_tc_cs_destroy(&m), 0);
  // The first destroy cleared the pointer, so the second finds nothing to destroy and gives 1.
  EXPECT_EQ(qk_tc_cs_destroy(&m), 1);
  OS::QK_CCriticalSection section;
  EXPECT_TRUE(section.Ok());
  { OS::QK_CCriticalSectionSentry sentry(section); }
}
