// File attachments, OLE objects, encryption marks and signatures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

// Exercises attachments, OLE objects, sealing and signing on one open note that the fixture
// creates for each test. Attaching a file adds a "$FILE" item that describes a stored object;
// FileItem finds such an item and decodes it, and its BLOCKID is what the extract and detach calls
// take. The tests compare extracted bytes with the source and check which items remain. A test may
// replace note_, since TearDown closes whichever handle it holds.
class AttachTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = CreateOpen("att.nsf");
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    // The note goes before its database, and both before the base class cleans up the data
    // directory.
    NSFNoteClose(note_);
    NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // The n-th "$FILE" item (0-based).
  BLOCKID FileItem(int n, FILEOBJECT* object = nullptr, std::string* name = nullptr) {
    BLOCKID item, value;
    DWORD length = 0;
    // Finds the first item, then steps on n times, each step starting from the item found before.
    // With too few items the EXPECT fails but the walk goes on, so callers must ask for an index
    // that exists.
    EXPECT_EQ(NOERROR, NSFItemInfo(note_, "$FILE", 5, &item, nullptr, &value, &length));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(NOERROR, NSFItemInfoNext(note_, item, "$FILE", 5, &item, nullptr, &value, &length));
    }
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
    FILEOBJECT local;
    // The value starts with a two-byte type word, which is skipped. ODSReadMemory then moves the
    // pointer past the record, leaving it at the file name that follows.
    void* in = const_cast<char*>(bytes + 2);
    ODSReadMemory(&in, _FILEOBJECT, object ? object : &local, 1);
    // The name has no terminating zero, so its length comes from the record. It is copied here
    // because the pointer is good just until the unlock.
    if (name) name->assign(static_cast<const char*>(in), (object ? object : &local)->FileNameLength);
    OSUnlockObject(value.pool);
    return item;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

std::string Binary(size_t size) {
  std::string bytes(size, '\0');
  // Yields 3, 10, 17 and so on, wrapping at 256. The first zero byte is at index 219, as 219 * 7 +
  // 3 = 1536 = 6 * 256, so code that stops at a zero byte would cut the data short.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

TEST_F(AttachTest, AttachStoresObjectAndExtractGivesBytesBackAfterSave) {
  std::string bytes = Binary(70000);  // several extraction pieces, zero bytes inside
  std::string path = WriteFile("src.bin", bytes);
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "C:\\docs\\report.doc", 0x3002));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
  NOTEID id = 0;
  NSFNoteGetInfo(note_, _NOTE_ID, &id);
  // Closing and reopening makes the checks below work on the saved note instead of the one in
  // memory.
  NSFNoteClose(note_);
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note_));

  FILEOBJECT object;
  std::string name;
  BLOCKID item = FileItem(0, &object, &name);
  // The stored name is the last part of the path given, without "C:\docs\".
  EXPECT_EQ("report.doc", name);
  EXPECT_EQ(bytes.size(), object.FileSize);
  EXPECT_EQ(COMPRESS_LZ1, object.CompressionType);
  EXPECT_EQ(HOST_MSDOS, object.HostType);
  std::string out = dir_ + "/out.bin";
  ASSERT_EQ(NOERROR, NSFNoteExtractFile(note_, item, out.c_str(), nullptr));
  EXPECT_EQ(bytes, ReadFile(out));
  struct stat st;
  ASSERT_EQ(0, stat(out.c_str(), &st));
  // The extracted file may be read and written by its owner alone.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  struct Sink {
    std::string bytes;
    int calls = 0;
  } sink;
  // Joins the pieces in the order they arrive and counts them; more than one call shows that the
  // 70000 bytes are not handed over in one block.
  auto collect = [](const BYTE* piece, DWORD length, void* param) -> STATUS {
    Sink* s = static_cast<Sink*>(param);
    s->bytes.append(reinterpret_cast<const char*>(piece), length);
    ++s->calls;
    return NOERROR;
  };
  ASSERT_EQ(NOERROR, NSFNoteExtractWithCallback(note_, item, nullptr, NTEXT_RAWMIME, collect, &sink));
  EXPECT_EQ(bytes, sink.bytes);
  EXPECT_GT(sink.calls, 1);
  // A callback's own error stops the extraction and comes back to the caller unchanged, here 99.
  auto refuse = [](const BYTE*, DWORD, void*) -> STATUS { return 99; };
  EXPECT_EQ(99, NSFNoteExtractWithCallback(note_, item, nullptr, NTEXT_RAWMIME, refuse, nullptr));
}

// Attaches the same file twice under one name. Both calls succeed, but the second gets a different
// name and an object of its own, as the two RRV values show.
TEST_F(AttachTest, ByteArrayHostTypeAndDuplicateNamesAreKept) {
  std::string path = WriteFile("a.txt", "hello");
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "a.txt", HOST_BYTEARRAY_EXT | 0x2000));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "a.txt", 0));
  FILEOBJECT first, second;
  std::string firstName, secondName;
  FileItem(0, &first, &firstName);
  FileItem(1, &second, &secondName);
  EXPECT_EQ(HOST_BYTEARRAY_EXT, first.HostType);
  EXPECT_EQ("a.txt", firstName);
  EXPECT_NE(firstName, secondName);  // a stored name is never used twice
  EXPECT_NE(first.Header.RRV, second.Header.RRV);
}

TEST_F(AttachTest, DetachRemovesBytesButKeepsItem) {
  std::string path = WriteFile("d.txt", "data");
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "d.txt", 0));
  BLOCKID item = FileItem(0);
  // Detaching drops the object's bytes while the item remains as a trace. A later extract or
  // detach therefore reports a detached object, not a missing item.
  ASSERT_EQ(NOERROR, NSFNoteDetachFile(note_, item));
  EXPECT_TRUE(NSFItemIsPresent(note_, "$FILE", 5));
  std::string out = dir_ + "/d.out";
  EXPECT_EQ(ERR_SA_OBJECT_DETACHED, NSFNoteExtractFile(note_, item, out.c_str(), nullptr));
  EXPECT_EQ(ERR_SA_OBJECT_DETACHED, NSFNoteDetachFile(note_, item));
  EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, NSFNoteAttachFile(note_, "$FILE", 5, "/nonexistent/x", "x", 0));
}

TEST_F(AttachTest, AFileThatCannotBeReadIsNeverAttachedAsASuccess) {
  // A directory opens for reading and fails at the first read: it was
  // attached as an empty file.
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  EXPECT_EQ(ERR_SA_IO, NSFNoteAttachFile(note_, "$FILE", 5, folder.c_str(), "folder", 0));
  // A failed attach must leave no half-made item behind; the mail call is held to the same rule.
  EXPECT_FALSE(NSFItemIsPresent(note_, "$FILE", 5));
  EXPECT_EQ(ERR_SA_IO, MailAddMessageAttachment(note_, folder.c_str(), "folder"));
  EXPECT_FALSE(NSFItemIsPresent(note_, "$FILE", 5));
  // Whole files of every size around the read's chunk are read whole.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats after 256 bytes, so two chunks of 65536 would look alike and a swapped
    // or repeated one would pass. The second term grows by 261 or 262 per chunk, which shifts the
    // byte values by 5 or 6.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = WriteFile("size" + std::to_string(size), bytes);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "s.bin", 0)) << size;
    const std::string out = dir_ + "/out" + std::to_string(size);
    ASSERT_EQ(NOERROR, NSFNoteExtractFile(note_, FileItem(0), out.c_str(), nullptr)) << size;
    EXPECT_EQ(bytes, ReadFile(out)) << size;
    // Removes this round's item so that FileItem(0) finds the next round's attachment.
    ASSERT_EQ(NOERROR, NSFItemDelete(note_, "$FILE", 5));
  }
}

TEST_F(AttachTest, ExtractDoesNotFollowALinkAtTheTarget) {
  std::string path = WriteFile("s.txt", "secret");
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), "s.txt", 0));
  std::string victim = WriteFile("victim", "keep");
  std::string link = dir_ + "/link";
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  // With a symbolic link at the target path the extraction must fail, and the file behind the link
  // must keep its content.
  EXPECT_NE(NOERROR, NSFNoteExtractFile(note_, FileItem(0), link.c_str(), nullptr));
  EXPECT_EQ("keep", ReadFile(victim));
}

// Follows an OLE object through attach, extract and both kinds of delete. The object is addressed
// by its name "EXT12345", and its description lives in a "$OLEOBJINFO" item beside the "$FILE"
// item.
TEST_F(AttachTest, OleObjectAttachExtractAndDelete) {
  std::string path = WriteFile("ole.bin", Binary(300));
  OLE_GUID clsid = {0x11, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note_, path.c_str(), "EXT12345", 0, "Word Document", "Body", &clsid, 3, 0,
                                             0, 0x20));
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$OLEOBJINFO", 11, nullptr, nullptr, &value, &length));
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  CDOLEOBJ_INFO info;
  void* in = const_cast<char*>(bytes + 2);
  ODSReadMemory(&in, _CDOLEOBJ_INFO, &info, 1);
  EXPECT_EQ(SIG_CD_OLEOBJ_INFO, info.Header.Signature);
  // The three names follow the record without separators, so the lengths in the record mark where
  // each ends: 8 + 13 + 4 = 25 characters.
  EXPECT_EQ("EXT12345Word DocumentBody",
            std::string(static_cast<const char*>(in),
                        info.FileObjNameLength + info.DescriptionNameLength + info.FieldNameLength));
  EXPECT_EQ(0x11u, info.OleObjClass.Data1);
  EXPECT_EQ(3, info.DisplayFormat);
  EXPECT_EQ(0x20u, info.Flags);
  OSUnlockObject(value.pool);

  std::string out = dir_ + "/ole.out";
  ASSERT_EQ(NOERROR, NSFNoteExtractOLE2Object(note_, "EXT12345", out.c_str(), nullptr, 1, 0));
  EXPECT_EQ(Binary(300), ReadFile(out));
  ASSERT_EQ(NOERROR, NSFNoteDeleteOLE2Object(note_, "EXT12345", 0, nullptr, 0));
  EXPECT_TRUE(NSFItemIsPresent(note_, "$OLEOBJINFO", 11));  // flag 0 keeps the description
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note_, path.c_str(), "EXT12345", 0, "Word", "Body", &clsid, 3, 0, 0, 0));
  // Flag 1 takes the description away too, including the one the earlier delete left behind, so
  // neither item remains.
  ASSERT_EQ(NOERROR, NSFNoteDeleteOLE2Object(note_, "EXT12345", 1, nullptr, 0));
  EXPECT_FALSE(NSFItemIsPresent(note_, "$OLEOBJINFO", 11));
  EXPECT_FALSE(NSFItemIsPresent(note_, "$FILE", 5));
  EXPECT_EQ(ERR_SA_OLE_NOT_FOUND, NSFNoteExtractOLE2Object(note_, "EXT12345", out.c_str(), nullptr, 1, 0));
}

TEST_F(AttachTest, DecryptAnswersNotEncryptedUnlessSealed) {
  EXPECT_EQ(ERR_NOTE_NOT_ENCRYPTED, ERR(NSFNoteDecrypt(note_, 0, nullptr)));
  ASSERT_EQ(NOERROR, NSFNoteEncryptSA(note_));
  // Both start at the opposite of the expected answer, so a call that left them alone would fail
  // the checks.
  BOOL isSigned = TRUE, isSealed = FALSE;
  EXPECT_TRUE(NSFNoteIsSignedOrSealed(note_, &isSigned, &isSealed));
  EXPECT_FALSE(isSigned);
  EXPECT_TRUE(isSealed);
  EXPECT_EQ(NOERROR, NSFNoteDecrypt(note_, 0, nullptr));
  // The first decryption clears the sealed state, so a second one finds nothing to decrypt.
  EXPECT_EQ(ERR_NOTE_NOT_ENCRYPTED, NSFNoteDecrypt(note_, 0, nullptr));
}

TEST_F(AttachTest, SignatureNamesServerAndDetectsLaterChanges) {
  char signer[MAXUSERNAME];
  EXPECT_EQ(ERR_SA_NOTE_NOT_SIGNED, NSFNoteVerifySignature(note_, nullptr, nullptr, signer, nullptr));
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "hello", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteSign(note_));
  // Saving after signing must not disturb the signature; the check that follows still succeeds and
  // names the server as signer.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
  EXPECT_EQ(NOERROR, NSFNoteVerifySignature(note_, nullptr, nullptr, signer, nullptr));
  EXPECT_STREQ("CN=Mail01/O=Acme", signer);
  BOOL isSigned = FALSE;
  // The sealed answer may be skipped by passing null.
  EXPECT_TRUE(NSFNoteIsSignedOrSealed(note_, &isSigned, nullptr));
  EXPECT_TRUE(isSigned);
  // The signature covers the item's content, so a new subject after signing makes the verification
  // fail.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "changed", MAXWORD));
  EXPECT_EQ(ERR_SA_SIGNATURE_INVALID, NSFNoteVerifySignature(note_, nullptr, nullptr, signer, nullptr));
  EXPECT_EQ(NOERROR, NSFNoteContract(note_));
}

}  // namespace
