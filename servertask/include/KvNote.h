// KvNote.h - the wrapper of one open note (a Notes document) of a database.
//
// The caller opens the note and hands its handle to Initialize; the wrapper
// binds item objects to it, answers encryption, signature, signer and size,
// saves it, deletes it (soft or hard by notes.ini ZRNSoftDelete) and makes a
// split copy that becomes a new document on save. It never closes the note
// on destruction: whoever opened it closes it (Close or NSFNoteClose).
// KvMailMessage derives from it and overrides Initialize and Save.
#ifndef SERVERTASK_KVNOTE_H
#define SERVERTASK_KVNOTE_H

#include <string>

#include "KvItem.h"
#include "notes/formula.h"
#include "notes/nsfnote.h"

class KvAttachments;
class KvOleObjs;

class KvNote {
 public:
  KvNote();
  // Does nothing to the note (see the file comment). Virtual because mail
  // classes derive from the wrapper and may be deleted through it.
  virtual ~KvNote() = default;

  // Takes the open note: database handle, note id, OID and UNID are read.
  virtual void Initialize(NOTEHANDLE note);
  // NSFNoteCheck, then NSFNoteUpdateExtended; Domino statuses unchanged.
  virtual STATUS Save(DWORD updateFlags);

  // NSFNoteClose; 43002 (and still opened) when it fails.
  STATUS Close();

  int IsOpened() const { return m_opened; }
  DBHANDLE GetDBhandle() const { return m_db; }
  NOTEID GetNoteID() const { return m_noteId; }
  NOTEHANDLE GetNotehandle() const { return m_note; }
  UNID GetNoteUNID() const { return m_unid; }
  const ORIGINATORID& GetOID() const { return m_oid; }
  void SetSplitFlag(int flag) { m_split = flag; }
  int IsSplit() const { return m_split; }

  int HasItem(const char* name) const;
  // Binds an item object of any class of the family; 43004 when its
  // Initialize fails (a missing item included).
  STATUS GetItem(const char* name, KvItem* item);
  // 0 with an empty collection for a name the note lacks; 43005 on failure.
  STATUS GetItems(const char* name, KvItems* items);
  // 43003 when the attachments cannot be collected.
  STATUS GetAttachments(KvAttachments* attachments);
  // 43041 when an OLE object description cannot be read; a note without
  // "$OLEOBJINFO" gives 0 and an empty collection.
  STATUS GetOleObjs(KvOleObjs* objects);

  int IsEncrypted() const;
  // A native MIME mail (Body of type MIME part) counts as not signed.
  int IsSigned() const;
  // Not signed: 0 and the string unchanged. 43046 when the note cannot be
  // reopened or the signature does not verify.
  STATUS GetSigner(std::string* signer) const;
  // "@DocLength" of the note as it is now; 1024 when it cannot be computed.
  // The formula is compiled and started once for the process (started
  // computations are lent to one caller at a time) and evaluated at each
  // call.
  DWORD GetSize() const;
  // Deletes the note from its database (hard unless ZRNSoftDelete is set);
  // 43038 when the deletion fails. The handle stays open.
  STATUS Destroy();
  // Makes target an independent copy that is stored as a new document on
  // save; 43050 when the copy or its new identity cannot be made.
  STATUS Split(KvNote* target);

 protected:
  DBHANDLE m_db;      // the note's database
  NOTEID m_noteId;    // 0 for a note never stored
  NOTEHANDLE m_note;  // the open note (not owned)
  int m_opened;       // 1 while the wrapper holds an open note
  int m_split;        // 1 on a copy made by Split
  UNID m_unid;        // file and note part of the OID
  ORIGINATORID m_oid;
};

#endif  // SERVERTASK_KVNOTE_H
