// sa_faults_test.cpp - failures armed on purpose hit the chosen call after
// the given number of calls, as often as asked, and leave the data as it was.
#include <gtest/gtest.h>

#include <string>

#include "notes/mime.h"
#include "notes/ods.h"
#include "notes/sa_faults.h"
#include "nsf_test_fixture.h"

namespace {

// Arms failures by function name and then makes the real calls, checking both the status and what
// is stored afterwards. One test goes through copying, updating, deleting and stream reading in
// turn, with the same note carried along. Armed failures outlive the call that set them, so
// TearDown clears them before the base class shuts down.
class FaultTest : public DataDirTest {
 protected:
  FaultTest() : DataDirTest("safaults") {}
  void TearDown() override {
    NotesSAClearFailures();
    DataDirTest::TearDown();
  }
};

TEST_F(FaultTest, ArmedCallsFailWhenAskedAndNotAfter) {
  DBHANDLE src = CreateOpen("src.nsf");
  DBHANDLE dst = CreateOpen("dst.nsf");
  NOTEID original = StoreDoc(src, "Memo", "Subject", "keep me");
  const STATUS kFault = ERR_SA_IO;
  // Let one call pass, then fail two: of the four copies below the first and the last succeed.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 1, 2, kFault));
  NOTEID copy = 0;
  EXPECT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copy, nullptr));
  EXPECT_EQ(kFault, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copy, nullptr));
  EXPECT_EQ(kFault, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copy, nullptr));
  EXPECT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copy, nullptr));

  // A failed update stores nothing; a failed delete leaves the note.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteUpdate", 0, 1, kFault));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(src, original, 0, &note));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "changed", MAXWORD));
  EXPECT_EQ(kFault, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteDelete", 0, 1, kFault));
  EXPECT_EQ(kFault, NSFNoteDelete(src, original, 0));
  // The note is opened again to read what is stored, not the changed item in the closed handle's
  // memory.
  ASSERT_EQ(NOERROR, NSFNoteOpen(src, original, 0, &note));
  char text[32];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ("keep me", text);

  // A stream read fails in the middle of a mail.
  MIME_PART part = {};
  part.wVersion = 2;
  part.cPartType = MIME_PART_BODY;
  part.wByteCount = 10;
  // The item is the part's header in its stored form followed by ten bytes of body, which is the
  // number given in wByteCount.
  std::string value(ODSLength(_MIME_PART), '\0');
  void* out = &value[0];
  ODSWriteMemory(&out, _MIME_PART, &part, 1);
  value += "0123456789";
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  ASSERT_EQ(NOERROR, NotesSAFailCall("MIMEStreamRead", 1, 1, kFault));
  HMIMESTREAM stream;
  ASSERT_EQ(NOERROR, MIMEStreamOpen(note, "Body", 4, 49, &stream));
  char chunk[4];
  DWORD got = 0;
  // Four of the ten bytes fit the chunk, so the next read, the one armed to fail, falls inside the
  // body.
  EXPECT_EQ(MIME_STREAM_SUCCESS, MIMEStreamRead(chunk, &got, sizeof chunk, stream));
  EXPECT_EQ(MIME_STREAM_IO, MIMEStreamRead(chunk, &got, sizeof chunk, stream));
  // The count must be reset on failure; left at the value of the read before, it would pass old
  // bytes off as new.
  EXPECT_EQ(0u, got);
  MIMEStreamClose(stream);
  NSFNoteClose(note);

  // A function that can't be made to fail is refused rather than silently ignored, and so is
  // NOERROR as the failure to give.
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NotesSAFailCall("NSFNoteOpen", 0, 1, kFault));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NotesSAFailCall("NSFNoteUpdate", 0, 1, NOERROR));
  NSFDbClose(src);
  NSFDbClose(dst);
}

}  // namespace
