// File attachments and OLE objects of a note.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvOleObj.h"
#include "model_fixture.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/osmem.h"
#include "nsfext_cd_builder.h"

namespace {

// Builds notes with attachments, icons and OLE objects, runs the wrapper classes on them, and
// checks the note or the extracted bytes afterwards. AttachBytes puts a file into the note's
// "$FILE" items, and Append adds the rich text whose hotspots refer to it by stored name.
// BodySizes and BodyRecords then read the "Body" items back, so a test can check both how the
// records are split over items and that their bytes and order survived. The wrappers work on the
// open note, so what one call changes is what the next call sees.
class AttachmentTest : public ModelTest {
 protected:
  // The assertion leaves only this helper when it fails; the calling test runs on.
  void AttachBytes(const std::string& name, const std::string& bytes, WORD encoding = 0) {
    std::string path = WriteFile("src-" + name, bytes);
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, path.c_str(), name.c_str(), encoding));
  }
  // Sizes of the "Body" items in note order.
  std::vector<DWORD> BodySizes() {
    std::vector<DWORD> sizes;
    BLOCKID item;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note_, "Body", 4, &item, nullptr, nullptr, &length);
    // The first status other than NOERROR ends the walk, so a note without the item yields an
    // empty list.
    while (status == NOERROR) {
      sizes.push_back(length);
      status = NSFItemInfoNext(note_, item, "Body", 4, &item, nullptr, nullptr, &length);
    }
    return sizes;
  }
  std::string BodyRecords() {
    std::string all;
    BLOCKID item, value;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note_, "Body", 4, &item, nullptr, &value, &length);
    while (status == NOERROR) {
      // An item value starts with a two-byte type word that its length includes. Skipping it
      // leaves pure CD records, which can be joined across items and compared with the builder's
      // output.
      all.append(static_cast<const char*>(OSLockObject(value.pool)) + 2, length - 2);
      OSUnlockObject(value.pool);
      status = NSFItemInfoNext(note_, item, "Body", 4, &item, nullptr, &value, &length);
    }
    return all;
  }
};

TEST_F(AttachmentTest, CollectionSkipsByteArraysAndEmptyNotes) {
  KvAttachments none;
  EXPECT_EQ(NOERROR, none.Initialize(note_));
  EXPECT_EQ(0u, none.GetItemCount());
  // The byte arrays stand before and between the real files, so skipping has to work at any
  // position and the indexes below count real files only.
  AttachBytes("table.bin", "ids", HOST_BYTEARRAY_EXT);
  AttachBytes("a.txt", "alpha");
  AttachBytes("page.bin", "ids", HOST_BYTEARRAY_PAGE);
  AttachBytes("b.txt", "beta");
  KvAttachments all;
  ASSERT_EQ(NOERROR, all.Initialize(note_));
  ASSERT_EQ(2u, all.GetItemCount());
  EXPECT_EQ("a.txt", all[0].GetAttachmentName());
  EXPECT_EQ("b.txt", all[1].GetAttachmentName());
  EXPECT_EQ(4u, all[1].GetFileSize());
  KvAttachment first;
  // A single attachment takes the first "$FILE" item, here table.bin, and reports it as a byte
  // array instead of moving on to a.txt.
  EXPECT_EQ(KV_ERR_ATTACH_BYTES, first.Initialize(note_));
}

TEST_F(AttachmentTest, InitializeRefusesWrongTypes) {
  KvAttachment attachment;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, attachment.Initialize(note_));
  Append("$FILE", TYPE_TEXT, "not an object");
  EXPECT_EQ(KV_ERR_ATTACH_INIT, attachment.Initialize(note_));
}

TEST_F(AttachmentTest, ReferencesKeepTheItemUntilTheLastDestroy) {
  AttachBytes("a.txt", "alpha");
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  // Initialize accounts for one reference and this adds a second, so the first Destroy only counts
  // down and the second removes the item from the note.
  attachment.AddAttachmentRefCount();
  EXPECT_EQ(NOERROR, attachment.Destroy());
  EXPECT_TRUE(NSFItemIsPresent(note_, "$FILE", 5));
  EXPECT_EQ(NOERROR, attachment.Destroy());
  EXPECT_FALSE(NSFItemIsPresent(note_, "$FILE", 5));
}

TEST_F(AttachmentTest, OriginalNameComesFromTheLastMatchingFileHotspot) {
  AttachBytes("ATT0001", "x");
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  char name[256];
  ASSERT_EQ(NOERROR, attachment.GetOriginalAttachmentName(name));
  EXPECT_STREQ("ATT0001", name);  // no hotspot names it
  Append("Body", TYPE_COMPOSITE, cd::FileHotspot("ATT0001", "first.doc") + cd::FileHotspot("ATT0001", "other"));
  Append("Body", TYPE_COMPOSITE, cd::FileHotspot("ATT0002", "else.doc"));
  // The search is not limited to "Body" and accepts the newer hotspot signature too. The 300
  // characters are cut to 255, which with the terminator fill the 256-byte buffer.
  Append("Other", TYPE_COMPOSITE, cd::FileHotspot("ATT0001", std::string(300, 'n'), SIG_CD_V4HOTSPOTBEGIN));
  ASSERT_EQ(NOERROR, attachment.GetOriginalAttachmentName(name));
  EXPECT_EQ(std::string(255, 'n'), name);  // later item wins, cut to 255
}

TEST_F(AttachmentTest, ExtractToMemoryChecksTheBuffer) {
  std::string bytes(50000, '\0');
  // The pattern repeats every 251 bytes, which shares no factor with power-of-two block sizes, so
  // a block written twice or out of place would show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  AttachBytes("big.bin", bytes);
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  std::vector<char> buffer(bytes.size());
  // One byte short is refused with a code of its own, apart from the one for a null buffer.
  // Exactly 50000 is enough, since no terminator is added.
  EXPECT_EQ(KV_ERR_ATTACH_MEM_SMALL, attachment.GetAttachmentToMem(buffer.data(), 49999));
  EXPECT_EQ(KV_ERR_ATTACH_MEM, attachment.GetAttachmentToMem(nullptr, 50000));
  ASSERT_EQ(NOERROR, attachment.GetAttachmentToMem(buffer.data(), 50000));
  EXPECT_EQ(bytes, std::string(buffer.data(), buffer.size()));
  std::string out = dir_ + "/out.bin";
  ASSERT_EQ(NOERROR, attachment.Extract(out.c_str()));
  EXPECT_EQ(bytes, ReadFile(out));
}

TEST_F(AttachmentTest, DetachAttachAndTheirFailures) {
  AttachBytes("a.txt", "alpha");
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  EXPECT_EQ(NOERROR, attachment.Detach());
  // Once detached, the object's data is gone for this wrapper: a second Detach, Extract and the
  // memory copy each answer with their own error, but Attach below still works on it.
  EXPECT_EQ(KV_ERR_ATTACH_DETACH, attachment.Detach());
  std::string out = dir_ + "/x";
  EXPECT_EQ(KV_ERR_ATTACH_EXTRACT, attachment.Extract(out.c_str()));
  char buffer[8];
  EXPECT_EQ(KV_ERR_ATTACH_MEM, attachment.GetAttachmentToMem(buffer, sizeof buffer));
  EXPECT_EQ(KV_ERR_ATTACH_ATTACH, attachment.Attach("n.txt", "/nonexistent/file", 0));
  std::string path = WriteFile("new.txt", "new");
  EXPECT_EQ(NOERROR, attachment.Attach("new.txt", path.c_str(), COMPRESS_HUFF));
  KvAttachments all;
  ASSERT_EQ(NOERROR, all.Initialize(note_));
  ASSERT_EQ(2u, all.GetItemCount());
  EXPECT_EQ(COMPRESS_HUFF, all[1].GetAttachmentCompressedType());
}

TEST_F(AttachmentTest, DeleteIconDropsTheIconRunAndSplitsLargeBodies) {
  AttachBytes("icon.doc", "x");
  // Four of these records make 39992 bytes and a fifth would pass 40000. The ten in the two items
  // come to 99980 bytes, so two items of at most 40000 cannot hold them and a third is needed.
  std::string filler = cd::Text(std::string(9990, 'f'));  // 9998 bytes per record
  std::string before, after;
  for (int i = 0; i < 5; ++i) before += filler;
  for (int i = 0; i < 5; ++i) after += filler;
  // Same begin, hotspot and end shape as the icon to be removed, but naming another file, so the
  // match must be on the stored name and this run has to survive.
  std::string keptIcon = cd::Begin() + cd::FileHotspot("other.doc", "o") + cd::End();
  std::string icon =
      cd::Begin() + cd::FileHotspot("icon.doc", "Icon.doc", SIG_CD_V4HOTSPOTBEGIN) + cd::Text("caption") + cd::End();
  Append("Body", TYPE_COMPOSITE, before + icon);
  Append("Body", TYPE_COMPOSITE, keptIcon + after);
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  ASSERT_EQ(NOERROR, attachment.DeleteIcon());
  std::vector<DWORD> sizes = BodySizes();
  ASSERT_EQ(3u, sizes.size());
  // The limit of 40000 applies to the records; the two bytes taken off are the type word.
  for (DWORD size : sizes) EXPECT_LE(size - 2, 40000u);
  // The caption goes with its icon because the whole run from begin to end is dropped. The other
  // records keep their bytes and order even where the item borders move.
  EXPECT_EQ(before + keptIcon + after, BodyRecords());
  KvAttachment missing;
  NOTEHANDLE bare;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &bare));
  std::string path = WriteFile("b", "b");
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(bare, "$FILE", 5, path.c_str(), "b", 0));
  ASSERT_EQ(NOERROR, missing.Initialize(bare));
  // ERR masks off the flag bits of a status, leaving the plain error code to compare.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ERR(missing.DeleteIcon()));  // no "Body" at all
  NSFNoteClose(bare);
}

TEST_F(AttachmentTest, DeleteIconKeepsARecordLargerThanItsBuffer) {
  AttachBytes("icon.doc", "x");
  // With its 8-byte header the record is 65008 bytes, well over the 40000 at which items are
  // split, but still within the 16-bit record length.
  std::string huge = cd::Text(std::string(65000, 'h'));
  std::string icon = cd::Begin() + cd::FileHotspot("icon.doc", "Icon.doc") + cd::End();
  Append("Body", TYPE_COMPOSITE, cd::Text("head") + icon + huge + cd::Text("tail"));
  KvAttachment attachment;
  ASSERT_EQ(NOERROR, attachment.Initialize(note_));
  ASSERT_EQ(NOERROR, attachment.DeleteIcon());
  EXPECT_EQ(cd::Text("head") + huge + cd::Text("tail"), BodyRecords());  // nothing of it lost
  std::vector<DWORD> sizes = BodySizes();
  // "head" has to be written before the huge record and "tail" after it, giving three items;
  // joining them differently would change the order or the sizes.
  ASSERT_EQ(3u, sizes.size());
  EXPECT_EQ(huge.size() + 2, sizes[1]);  // stored as an item of its own
}

class OleTest : public AttachmentTest {
 protected:
  // The object name doubles as the name of the source file, so two objects in one test need
  // different names.
  void AttachOle(const char* object, const std::string& bytes) {
    std::string path = WriteFile(object, bytes);
    OLE_GUID clsid = {7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note_, path.c_str(), object, 0, "Sheet", "Body", &clsid, 2, 0, 0, 4));
  }
};

TEST_F(OleTest, ObjectsReadTheirNamesAndWorkOnTheStorage) {
  KvOleObjs none;
  EXPECT_EQ(NOERROR, none.Initialize(note_, "$OLEOBJINFO", nullptr, 0));
  EXPECT_EQ(0u, none.GetCount());
  AttachOle("EXT1", "one");
  AttachOle("EXT2", "two");
  KvOleObjs objects;
  ASSERT_EQ(NOERROR, objects.Initialize(note_, "$OLEOBJINFO", nullptr, 0));
  ASSERT_EQ(2u, objects.GetCount());
  EXPECT_STREQ("EXT1", objects[0].GetObjectName());
  EXPECT_STREQ("Sheet", objects[0].GetDescription());
  EXPECT_STREQ("Body", objects[0].GetFieldName());
  EXPECT_STREQ("EXT2", objects[1].GetObjectName());

  std::string out = dir_ + "/ole.out";
  ASSERT_EQ(NOERROR, objects[1].Extract(out.c_str()));
  EXPECT_EQ("two", ReadFile(out));
  std::string replacement = WriteFile("clean", "cleaned");
  ASSERT_EQ(NOERROR, objects[1].Replace(replacement.c_str()));
  // Extracting again reads the storage in the note, which shows that Replace changed the object
  // itself and not just the wrapper.
  ASSERT_EQ(NOERROR, objects[1].Extract(out.c_str()));
  EXPECT_EQ("cleaned", ReadFile(out));
  // Remove must take the "not encrypted" answer as a reason to go on. Afterwards the storage is
  // gone, and the three calls below fail with separate codes.
  ASSERT_EQ(NOERROR, objects[0].Remove());  // unencrypted note: decryption answers 610
  EXPECT_EQ(KV_ERR_OLE_EXTRACT, objects[0].Extract(out.c_str()));
  EXPECT_EQ(KV_ERR_OLE_REMOVE, objects[0].Remove());
  EXPECT_EQ(KV_ERR_OLE_REPLACE, objects[0].Replace(replacement.c_str()));
}

TEST_F(OleTest, EncryptedNoteIsDecryptedFirst) {
  AttachOle("EXT1", "one");
  ASSERT_EQ(NOERROR, NSFNoteEncryptSA(note_));
  KvOleObj object;
  ASSERT_EQ(NOERROR, object.Initialize(note_, "$OLEOBJINFO", nullptr, 0));
  std::string out = dir_ + "/ole.out";
  ASSERT_EQ(NOERROR, object.Extract(out.c_str()));
  // This answer proves that Extract decrypted the open note itself; on a note still encrypted the
  // call would not report this error.
  EXPECT_EQ(ERR_NOTE_NOT_ENCRYPTED, NSFNoteDecrypt(note_, 0, nullptr));
  // The length field says 0x40, that is 64 bytes, while the item holds four, so there is no full
  // record to read and Initialize has to refuse it.
  Append("Broken", TYPE_COMPOSITE, std::string("\x85\xFF\x40\x00", 4));
  EXPECT_EQ(KV_ERR_OLE_INFO, object.Initialize(note_, "Broken", nullptr, 0));
}

}  // namespace
