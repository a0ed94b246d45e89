// Tests of the note wrapper: identity, item binding, save and close, size,
// hard and soft deletion, and split copies.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAttachment.h"
#include "KvNote.h"
#include "KvOleObj.h"
#include "KvText.h"
#include "model_fixture.h"
#include "notes/attach.h"
#include "notes/osenv.h"

namespace {

// Adds two helpers to the shared fixture. Both turn their result into a string, so a failed
// comparison prints readable text.
class NoteTest : public ModelTest {
 protected:
  // Reads a text item of the stored note with the given id.
  std::string StoredText(NOTEID id, const char* item) {
    // Opening by id gives a fresh handle, so the text comes from the stored note and not from
    // unsaved changes in note_. A note that cannot be opened gives "<no note>", while a missing
    // item leaves the zeroed buffer and gives "".
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db_, id, 0, &note) != NOERROR) return "<no note>";
    char buffer[256] = {0};
    NSFItemGetText(note, item, buffer, sizeof(buffer));
    NSFNoteClose(note);
    return buffer;
  }
  static std::string UnidText(const UNID& unid) {
    char text[40];
    NSFUnidToText(&unid, text);
    return text;
  }
};

// The note is stored before the wrapper is initialised, because the test compares the wrapper's id
// with the one that storing assigned.
TEST_F(NoteTest, InitializeReadsIdentityAndSaveStores) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "hello", MAXWORD));
  NOTEID id = Store();
  KvNote wrapper;
  EXPECT_EQ(0, wrapper.IsOpened());
  wrapper.Initialize(note_);
  EXPECT_EQ(1, wrapper.IsOpened());
  EXPECT_EQ(id, wrapper.GetNoteID());
  EXPECT_EQ(db_, wrapper.GetDBhandle());
  ORIGINATORID oid;
  NSFNoteGetInfo(note_, _NOTE_OID, &oid);
  UNID unid = wrapper.GetNoteUNID();
  EXPECT_EQ(0, memcmp(&oid.File, &unid.File, sizeof(unid.File)));
  EXPECT_EQ(0, memcmp(&oid.Note, &unid.Note, sizeof(unid.Note)));

  // The change goes through the raw handle and the wrapper saves it: both work on the same note in
  // memory, and the wrapper has no copy of its items.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "changed", MAXWORD));
  EXPECT_EQ(NOERROR, wrapper.Save(0));
  EXPECT_EQ("changed", StoredText(id, "Subject"));
}

// A single item that is missing is an error for GetItem, while GetItems answers the same name with
// success and an empty collection.
TEST_F(NoteTest, ItemBindingAndPresence) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "x", MAXWORD));
  KvNote wrapper;
  wrapper.Initialize(note_);
  EXPECT_EQ(1, wrapper.HasItem("Subject"));
  EXPECT_EQ(0, wrapper.HasItem("Nothing"));
  KvText subject, missing;
  EXPECT_EQ(NOERROR, wrapper.GetItem("Subject", &subject));
  EXPECT_EQ(KV_ERR_GET_ITEM, wrapper.GetItem("Nothing", &missing));
  KvItems none;
  EXPECT_EQ(NOERROR, wrapper.GetItems("Nothing", &none));
  EXPECT_EQ(0u, none.GetCount());
}

TEST_F(NoteTest, CloseFailureKeepsTheWrapperOpened) {
  KvNote wrapper;
  wrapper.Initialize(note_);
  EXPECT_EQ(NOERROR, wrapper.Close());
  note_ = NULLHANDLE;  // closed by the wrapper
  EXPECT_EQ(0, wrapper.IsOpened());

  KvNote stale;
  // Initialize takes any handle without complaint, even one that is not open, and the wrapper then
  // counts as opened. The error appears only on Close, which leaves that state as it was.
  stale.Initialize(0x7FFFFFF0);
  EXPECT_EQ(KV_ERR_NOTE_CLOSE, stale.Close());
  EXPECT_EQ(1, stale.IsOpened());
}

// 1024 is the answer when the size cannot be read, as for the handle below that is not open. The
// check against 1024 makes sure that the first size was really read.
TEST_F(NoteTest, SizeComesFromDocLengthOr1024) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Body", std::string(5000, 'b').c_str(), MAXWORD));
  Store();
  KvNote wrapper;
  wrapper.Initialize(note_);
  DWORD size = wrapper.GetSize();
  EXPECT_GE(size, 5000u);
  EXPECT_NE(1024u, size);

  KvNote stale;
  stale.Initialize(0x7FFFFFF0);
  EXPECT_EQ(1024u, stale.GetSize());
}

// The size of each note as it is at the call: notes asked in turn, from
// several threads at once, and after a note grew.
TEST_F(NoteTest, SizeIsEachNotesOwnAtEachCall) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Body", std::string(5000, 'b').c_str(), MAXWORD));
  Store();
  NOTEHANDLE larger = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &larger));
  ASSERT_EQ(NOERROR, NSFItemSetText(larger, "Body", std::string(20000, 'l').c_str(), MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(larger, 0));
  KvNote small, big;
  small.Initialize(note_);
  big.Initialize(larger);
  // These two sizes are the reference for all later calls. They must be taken before the threads
  // start, which only read them.
  const DWORD smallSize = small.GetSize();
  const DWORD bigSize = big.GetSize();
  ASSERT_GE(smallSize, 5000u);
  ASSERT_GE(bigSize, 20000u);
  // The two notes are asked alternately, so a size kept from the call before would appear under
  // the wrong note.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(smallSize, small.GetSize());
    EXPECT_EQ(bigSize, big.GetSize());
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // Even threads ask the small note and odd ones the large note, 50 times each. The number t is
    // captured by value because the loop goes on changing it; the rest is captured by reference
    // and must live until the joins.
    threads.emplace_back([&, t] {
      KvNote own;
      own.Initialize(t % 2 ? larger : note_);
      for (int i = 0; i < 50; ++i)
        if (own.GetSize() != (t % 2 ? bigSize : smallSize)) ++wrong;
    });
  }
  // Joining comes first: only then is the count of wrong answers final, and only then may the
  // handles be changed or closed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());

  // The new item is not stored, yet the size must grow by at least its 3000 bytes. The size
  // therefore follows the note in memory, and the other note keeps its own.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Extra", std::string(3000, 'e').c_str(), MAXWORD));
  EXPECT_GE(small.GetSize(), smallSize + 3000);
  EXPECT_EQ(bigSize, big.GetSize());
  NSFNoteClose(larger);
}

TEST_F(NoteTest, DestroyIsHardUnlessSoftDeleteIsSet) {
  struct Case {
    const char* softDelete;
    bool restorable;
  } cases[] = {{"0", false}, {"1", true}};
  for (const Case& c : cases) {
    ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNSoftDelete", c.softDelete));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    KvNote wrapper;
    wrapper.Initialize(note);
    // The id is taken before the deletion, since it is needed afterwards to look for the note.
    NOTEID id = wrapper.GetNoteID();
    EXPECT_EQ(NOERROR, wrapper.Destroy());
    NOTEHANDLE reopened = NULLHANDLE;
    // In both modes the deleted note can no longer be opened, so this check does not tell them
    // apart. Only the undelete on the next line does: it succeeds after a soft deletion and fails
    // after a hard one.
    EXPECT_NE(NOERROR, NSFNoteOpen(db_, id, 0, &reopened));
    EXPECT_EQ(c.restorable, NSFNoteUndelete(db_, id) == NOERROR) << "ZRNSoftDelete=" << c.softDelete;
    // Destroy removes the stored note but leaves the handle in memory open, so the handle is
    // closed here.
    NSFNoteClose(note);
  }
}

// The wrapper still holds its handle and id after the first deletion, but a second one reports an
// error and does not count as done.
TEST_F(NoteTest, DestroyOfADeletedNoteFails) {
  Store();
  KvNote wrapper;
  wrapper.Initialize(note_);
  ASSERT_EQ(NOERROR, wrapper.Destroy());
  EXPECT_EQ(KV_ERR_NOTE_DESTROY, wrapper.Destroy());
}

TEST_F(NoteTest, SplitMakesANewDocumentThatPointsAtTheFirstMail) {
  // With this setting a copy gets the item "ZRKQ_OriginalUNID", which the checks below follow
  // through two generations of copies.
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRN_SPLITMAIL_RECALL_ENABLED", "1"));
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "original", MAXWORD));
  NOTEID originalId = Store();
  KvNote original;
  original.Initialize(note_);

  KvNote first;
  ASSERT_EQ(NOERROR, original.Split(&first));
  EXPECT_EQ(1, first.IsSplit());
  EXPECT_EQ(1, first.IsOpened());
  // Until it is saved, the copy has a UNID of its own but no note id.
  EXPECT_EQ(0u, first.GetNoteID());
  EXPECT_NE(UnidText(original.GetNoteUNID()), UnidText(first.GetNoteUNID()));
  ASSERT_EQ(NOERROR, first.Save(0));
  // The id is asked from the handle, because the note had none when Split filled the wrapper.
  NOTEID firstId = 0;
  NSFNoteGetInfo(first.GetNotehandle(), _NOTE_ID, &firstId);
  EXPECT_NE(originalId, firstId);
  EXPECT_EQ(UnidText(original.GetNoteUNID()), StoredText(firstId, "ZRKQ_OriginalUNID"));
  EXPECT_EQ("original", StoredText(originalId, "Subject"));
  // Split writes the reference only into the copy; the stored original stays as it was.
  EXPECT_EQ("", StoredText(originalId, "ZRKQ_OriginalUNID"));

  // A copy of the copy keeps pointing at the first mail of the chain.
  first.Initialize(first.GetNotehandle());
  KvNote second;
  // The first copy already names the original. The second must take over that value and not the
  // UNID of the first copy.
  ASSERT_EQ(NOERROR, first.Split(&second));
  ASSERT_EQ(NOERROR, second.Save(0));
  NOTEID secondId = 0;
  NSFNoteGetInfo(second.GetNotehandle(), _NOTE_ID, &secondId);
  EXPECT_EQ(UnidText(original.GetNoteUNID()), StoredText(secondId, "ZRKQ_OriginalUNID"));
  // Each copy has a handle of its own, which the test closes itself. The original stays with the
  // fixture.
  EXPECT_EQ(NOERROR, first.Close());
  EXPECT_EQ(NOERROR, second.Close());
}

// Nothing here turns the recall setting on, and the copy is then made without the reference item.
TEST_F(NoteTest, SplitWithoutRecallAddsNoOriginalUnid) {
  Store();
  KvNote original;
  original.Initialize(note_);
  KvNote copy;
  ASSERT_EQ(NOERROR, original.Split(&copy));
  EXPECT_EQ(0, copy.HasItem("ZRKQ_OriginalUNID"));
  EXPECT_EQ(NOERROR, copy.Close());

  KvNote stale;
  stale.Initialize(0x7FFFFFF0);
  EXPECT_EQ(KV_ERR_NOTE_SPLIT, stale.Split(&copy));
}

TEST_F(NoteTest, SignatureEncryptionAndSigner) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "plain", MAXWORD));
  Store();
  KvNote plain;
  plain.Initialize(note_);
  EXPECT_EQ(0, plain.IsSigned());
  EXPECT_EQ(0, plain.IsEncrypted());
  // The marker text shows whether GetSigner writes at all. For an unsigned note it returns success
  // and leaves the string alone, so a caller must not take NOERROR as proof of a signer.
  std::string signer = "untouched";
  EXPECT_EQ(NOERROR, plain.GetSigner(&signer));
  EXPECT_EQ("untouched", signer);

  ASSERT_EQ(NOERROR, NSFNoteSign(note_));
  // The signed note has to be stored before the signer is asked, since the signature is verified
  // on a reopened note.
  Store();
  KvNote signedNote;
  signedNote.Initialize(note_);
  EXPECT_EQ(1, signedNote.IsSigned());
  EXPECT_EQ(NOERROR, signedNote.GetSigner(&signer));
  EXPECT_NE("untouched", signer);
  EXPECT_NE(std::string::npos, signer.find("Mail01")) << signer;

  ASSERT_EQ(NOERROR, NSFNoteEncryptSA(note_));
  // The wrapper was initialised before the encryption and still reports it, so the state is read
  // from the note at the call.
  EXPECT_EQ(1, signedNote.IsEncrypted());
}

TEST_F(NoteTest, TamperedSignatureFailsAndNativeMimeCountsAsUnsigned) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "signed", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteSign(note_));
  // Changing a signed item after signing breaks the signature but does not remove it. That is why
  // IsSigned still answers 1 below while GetSigner fails and leaves the name untouched.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "changed after signing", MAXWORD));
  Store();
  KvNote tampered;
  tampered.Initialize(note_);
  ASSERT_EQ(1, tampered.IsSigned());
  std::string signer = "untouched";
  EXPECT_EQ(KV_ERR_SIGNER, tampered.GetSigner(&signer));
  EXPECT_EQ("untouched", signer);

  NOTEHANDLE mime = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &mime));
  ASSERT_EQ(NOERROR, NSFItemSetText(mime, "MIME_Version", "1.0", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteSign(mime));
  std::string part(64, 0);
  ASSERT_EQ(NOERROR, NSFItemAppend(mime, 0, "Body", 4, TYPE_MIME_PART, part.data(), part.size()));
  BOOL isSigned = FALSE;
  // This makes sure that the note really carries a signature. Without it, the 0 from IsSigned
  // further down could simply mean that signing had not worked.
  ASSERT_TRUE(NSFNoteIsSignedOrSealed(mime, &isSigned, nullptr) && isSigned);  // Domino says signed
  {
    // Signed but never stored: the note cannot be reopened to verify.
    NOTEHANDLE unsaved = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &unsaved));
    ASSERT_EQ(NOERROR, NSFNoteSign(unsaved));
    KvNote fresh;
    fresh.Initialize(unsaved);
    std::string name = "untouched";
    EXPECT_EQ(KV_ERR_SIGNER, fresh.GetSigner(&name));
    EXPECT_EQ("untouched", name);
    EXPECT_EQ(NOERROR, fresh.Close());
  }
  KvNote mail;
  mail.Initialize(mime);
  EXPECT_EQ(0, mail.IsSigned());
  EXPECT_EQ(NOERROR, mail.Close());
}

TEST_F(NoteTest, AttachmentsAndOleObjectsAreCollected) {
  std::string file = dir_ + "/report.txt";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is attached.
  std::ofstream(file) << "attachment body";
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, file.c_str(), "report.txt", 0));
  // The same file is attached again under another name. Both items are called "$FILE", and each
  // counts as an attachment.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note_, "$FILE", 5, file.c_str(), "copy.txt", 0));
  KvNote wrapper;
  wrapper.Initialize(note_);
  KvAttachments attachments;
  EXPECT_EQ(NOERROR, wrapper.GetAttachments(&attachments));
  EXPECT_EQ(2u, attachments.GetItemCount());

  // No "$OLEOBJINFO": no objects and no error.
  KvOleObjs objects;
  EXPECT_EQ(NOERROR, wrapper.GetOleObjs(&objects));
  EXPECT_EQ(0u, objects.GetCount());
  // A description that cannot be read.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "$OLEOBJINFO", "not a record", MAXWORD));
  // Absence of the item is fine, but an item whose content is no valid description is an error, so
  // the two cases need different handling by a caller.
  KvOleObjs broken;
  EXPECT_EQ(KV_ERR_OLE_INFO, wrapper.GetOleObjs(&broken));
}

}  // namespace
