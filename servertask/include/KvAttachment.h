// KvAttachment.h - one file attachment of a note (a "$FILE" item holding a
// file object) and the collection of all file attachments of a note.
//
// An attachment reads its file object, gives the stored file name and the
// name the user attached (from the file hotspot in rich text), extracts the
// file to disk or memory, attaches and detaches files and removes the
// attachment's icon from the note's "Body". Byte-array objects (host types
// 0x0600 and 0x0700) are never taken as files. Like every item view it
// borrows the caller's note handle; the caller saves the note after a change.
#ifndef SERVERTASK_KVATTACHMENT_H
#define SERVERTASK_KVATTACHMENT_H

#include <string>
#include <unordered_map>
#include <vector>

#include "KvItem.h"
#include "notes/ods.h"

class KvAttachment : public KvItem {
 public:
  KvAttachment();
  ~KvAttachment() override = default;

  using KvItem::Initialize;
  // Binds the note's first "$FILE" item: 0, 546 (none), 43016 (not an
  // object or unreadable) or 43045 (a byte array).
  STATUS Initialize(NOTEHANDLE note);
  // Binds a "$FILE" item found by a walk and reads its file object.
  STATUS BindObject(NOTEHANDLE note, BLOCKID itemBlock);

  WORD GetAttachmentType() const { return m_fileObject.HostType; }
  WORD GetAttachmentCompressedType() const { return m_fileObject.CompressionType; }
  WORD GetAttachmentNameLen() const { return m_fileObject.FileNameLength; }
  DWORD GetFileSize() const;
  const FILEOBJECT& GetFileObject() const { return m_fileObject; }
  int IsAttached() const { return m_attached; }

  // A MIME part stored in this attachment takes a reference.
  void AddAttachmentRefCount() { ++m_useCount; }
  int GetUseCount() const { return m_useCount; }
  // Gives up one reference; deletes the item when none is left.
  STATUS Destroy() override;

  // buffer holds at least the name length plus one; 0 or 43017.
  STATUS GetAttachmentName(char* buffer) const;
  std::string GetAttachmentName() const;
  // The name the user attached (or the stored name), at most 255 bytes and a
  // zero into a buffer of at least 256 bytes; always 0.
  STATUS GetOriginalAttachmentName(char* buffer) const;

  // Attaches filePath under attachmentName to the bound note; 0 or 43020.
  STATUS Attach(const char* attachmentName, const char* filePath, WORD compression);
  STATUS Detach();                       // 0 or 43019
  // Puts filePath in place of this attachment's file under attachmentName:
  // the old "$FILE" item goes and the new one comes, but the old file is
  // kept (a copy beside filePath) until the new one is in. When the new one
  // cannot be attached the old one goes back under its own name and the
  // attach failure is returned; when no copy can be made nothing changes.
  // 0, 43018, 43019, 43020 or the item's deletion status.
  STATUS ReplaceWith(const char* attachmentName, const char* filePath, WORD compression);
  STATUS Extract(const char* filePath);  // 0 or 43018
  // The file's bytes into buffer (at least the file size); 0, 43021, 43022.
  STATUS GetAttachmentToMem(char* buffer, DWORD size);
  // Rewrites the note's "Body" items without this attachment's icon; 0 or
  // a Domino status.
  STATUS DeleteIcon();

 private:
  int m_attached;           // 1 until Detach
  FILEOBJECT m_fileObject;  // native form
  int m_useCount;           // references taken by MIME parts
};

class KvAttachments : public KvItems {
 public:
  KvAttachments() = default;
  ~KvAttachments() override = default;

  using KvItems::Initialize;
  // Every file attachment of the note; 0, or 43003 (those found stay).
  STATUS Initialize(NOTEHANDLE note);
  size_t GetItemCount() const { return m_attachments.size(); }
  // The base class counts its items, never the attachments: a loop over
  // this collection's GetCount would see none.
  size_t GetCount() const = delete;
  KvAttachment& operator[](WORD i) { return m_attachments[i]; }
  // The attachment stored under `name` (the first of that name); null when
  // none is. The names are read once per collection, so that binding each
  // part of a mail with thousands of attachments stays linear.
  KvAttachment* FindByName(const std::string& name);

 private:
  std::vector<KvAttachment> m_attachments;
  std::unordered_map<std::string, size_t> m_byName;  // filled at the first FindByName
  bool m_namesRead = false;
};

#endif  // SERVERTASK_KVATTACHMENT_H
