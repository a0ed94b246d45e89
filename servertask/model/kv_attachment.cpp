// kv_attachment.cpp - file attachments of a note ("$FILE" items).
//
// DeleteIcon removes an attachment's icon from "Body": the icon is the run
// of records from a CDBEGIN through the next CDEND whose hotspot (old or V4
// form) names this attachment's stored file; the kept records are written
// back as new "Body" items of at most 40000 bytes and the old items deleted.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "kv_cd_record_head.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace {

// Reads, extracts, attaches, replaces and removes files held in a note, and rewrites rich text to
// take out their icons. One object binds to one item and keeps a copy of its file header, from
// which sizes, names and compression are answered without another look at the file. Initialize or
// BindObject must therefore succeed before the other calls. Detach clears a flag that the
// extracting and replacing methods check first. The hotspot helpers serve two walks over the rich
// text, one finding the name a user gave a file, the other finding icon runs.
const char kFileItem[] = "$FILE";
const char kBodyItem[] = "Body";
constexpr size_t kIconBuffer = 64000;
constexpr size_t kIconItemLimit = 40000;

// Attachments with these host types are refused by KvAttachment::Initialize and left out of the
// list KvAttachments builds.
bool IsByteArray(WORD hostType) { return hostType == HOST_BYTEARRAY_EXT || hostType == HOST_BYTEARRAY_PAGE; }
bool IsHotspot(WORD signature) { return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN; }

// A file hotspot's two names when the record is one; false otherwise.
bool FileHotspotNames(const char* record, DWORD length, std::string* stored, std::string* given) {
  // ODSLength gives the packed size on disk, which can differ from sizeof the structure; the names
  // start right after that many bytes.
  WORD fixed = ODSLength(_CDHOTSPOTBEGIN);
  if (length < fixed) return false;
  CDHOTSPOTBEGIN hotspot;
  void* in = const_cast<char*>(record);
  ODSReadMemory(&in, _CDHOTSPOTBEGIN, &hotspot, 1);
  if (hotspot.Type != HOTSPOTREC_TYPE_FILE) return false;
  // A stated data length beyond the record is cut to the bytes really present, so both name
  // searches stay inside the record.
  DWORD dataLength = hotspot.DataLength <= length - fixed ? hotspot.DataLength : length - fixed;
  const char* data = record + fixed;
  const char* zero = static_cast<const char*>(std::memchr(data, '\0', dataLength));
  size_t firstLength = zero ? static_cast<size_t>(zero - data) : dataLength;
  stored->assign(data, firstLength);
  // The data holds the stored name, a zero, then the given name. With "a.txt\0b.txt\0", 12 bytes,
  // firstLength is 5 and rest is 12 - 5 - 1 = 6; the zero found at index 5 then cuts rest to 5,
  // "b.txt". Without a second name rest is 0 and given becomes empty.
  size_t rest = dataLength > firstLength + 1 ? dataLength - firstLength - 1 : 0;
  // The given name may itself end with a zero inside the data.
  const char* second = data + firstLength + 1;
  const char* secondEnd = rest ? static_cast<const char*>(std::memchr(second, '\0', rest)) : nullptr;
  if (secondEnd) rest = static_cast<size_t>(secondEnd - second);
  given->assign(rest ? second : "", rest);
  return true;
}

struct OriginalNameSearch {
  const std::string* stored;
  std::string given;
  bool found = false;
};

// Walks the CD records of one rich-text value for file hotspots.
STATUS ScanItemForName(WORD, WORD, char*, WORD, void* value, DWORD valueLength, void* context) {
  OriginalNameSearch* search = static_cast<OriginalNameSearch*>(context);
  const BYTE* bytes = static_cast<const BYTE*>(value);
  if (valueLength < 2 || (bytes[0] | (bytes[1] << 8)) != TYPE_COMPOSITE) return NOERROR;
  DWORD at = 2;
  while (at + 2 <= valueLength) {
    KvCdRecordHead head;
    if (!head.Read(bytes + at, valueLength - at)) break;
    std::string stored, given;
    if (IsHotspot(head.signature) &&
        FileHotspotNames(reinterpret_cast<const char*>(bytes + at), head.length, &stored, &given) &&
        stored == *search->stored) {
      search->given = given.substr(0, 255);
      search->found = true;
      break;  // the walk of this item stops; later items may still match
    }
    // Records start at even offsets, so an odd step gets one more: a 7-byte record moves the walk
    // by 8.
    at += head.step + (head.step & 1);
  }
  return NOERROR;
}

struct ExtractTarget {
  DWORD left;
  char* position;
};

// Appends one extracted piece to the caller's memory. A piece that does not fit is refused whole:
// with 40 bytes left, a piece of 50 returns the error and copies nothing.
STATUS CopyPiece(const BYTE* bytes, DWORD length, void* context) {
  ExtractTarget* target = static_cast<ExtractTarget*>(context);
  if (target->left < length) return ERR_SA_BUFFER_TOO_SMALL;
  std::memcpy(target->position, bytes, length);
  target->position += length;
  target->left -= length;
  return NOERROR;
}

// One CD record of a "Body" item as DeleteIcon keeps it.
struct IconRecord {
  size_t item;    // index of its "Body" item
  size_t offset;  // from the start of the item's records
  size_t length;  // made even
  WORD signature;
  bool matches;  // a file hotspot naming this attachment
  bool drop = false;
};

// Context that carries the current item's index and start address into RecordIcon; records is
// shared by the walks of all items, so it lists them in note order.
struct IconWalk {
  size_t item;
  const char* base;
  const std::string* stored;
  std::vector<IconRecord>* records;
};

STATUS RecordIcon(char* at, WORD signature, DWORD length, void* context) {
  IconWalk* walk = static_cast<IconWalk*>(context);
  // The header size decides how far a record with length 0 reaches.
  BYTE high = static_cast<BYTE>(at[1]);
  DWORD header = high == 0 ? 6 : (high == 0xFF ? 4 : 2);
  DWORD bytes = length ? length : header;
  // The offset is relative to base, which lies after the item's type word, and so indexes the copy
  // DeleteIcon keeps in values.
  IconRecord record{walk->item, static_cast<size_t>(at - walk->base), bytes + (bytes & 1), signature, false};
  std::string stored, given;
  // The length is passed as stated, not the header size put in for 0, so a record with length 0
  // fails the size check and never matches.
  if (IsHotspot(signature) && FileHotspotNames(at, length, &stored, &given)) record.matches = stored == *walk->stored;
  walk->records->push_back(record);
  return NOERROR;
}

// Marks begin..end runs around a matching hotspot for dropping.
void MarkIcons(std::vector<IconRecord>* records) {
  enum { kIdle, kBeginSeen, kFound } state = kIdle;
  size_t begin = 0;
  for (size_t i = 0; i < records->size(); ++i) {
    IconRecord& record = (*records)[i];
    if (record.signature == SIG_CD_BEGIN) {
      begin = i;
      state = kBeginSeen;
    } else if (IsHotspot(record.signature)) {
      state = state == kBeginSeen && record.matches ? kFound : kIdle;
    } else if (record.signature == SIG_CD_END && state == kFound) {
      for (size_t j = begin; j <= i; ++j) (*records)[j].drop = true;
      state = kIdle;
    }
  }
}

}  // namespace

KvAttachment::KvAttachment() : m_attached(1), m_fileObject(), m_useCount(0) {}

DWORD KvAttachment::GetFileSize() const {
  // Sizes of 0x80000000 and above turn negative here and are reported as 0.
  int32_t size = static_cast<int32_t>(m_fileObject.FileSize);
  return size < 0 ? 0 : static_cast<DWORD>(size);
}

STATUS KvAttachment::Initialize(NOTEHANDLE note) {
  STATUS status = KvItem::Initialize(note, kFileItem, 0);
  // Passed on unchanged so that KvAttachments::Initialize can tell a note without attachments from
  // a failure.
  if (status == ERR_ITEM_NOT_FOUND) return status;
  if (status != NOERROR || m_dataType != TYPE_OBJECT) return KV_ERR_ATTACH_INIT;
  if (ReadODS(0, _FILEOBJECT, &m_fileObject) != NOERROR) return KV_ERR_ATTACH_INIT;
  // The item is already bound when this error is returned, so the caller can still use its block
  // to go on to the next item.
  return IsByteArray(m_fileObject.HostType) ? KV_ERR_ATTACH_BYTES : NOERROR;
}

// Binds to a known item without checking its type or host type; KvAttachments::Initialize checks
// the type before the call and the host type after it.
STATUS KvAttachment::BindObject(NOTEHANDLE note, BLOCKID itemBlock) {
  STATUS status = BindBlock(note, kFileItem, itemBlock);
  if (status != NOERROR) return status;
  return ReadODS(0, _FILEOBJECT, &m_fileObject);
}

STATUS KvAttachment::Destroy() {
  // Each reference taken (AddAttachmentRefCount) keeps the item through one
  // Destroy; the item goes when no reference is left.
  int before = m_useCount--;
  if (before >= 1) return NOERROR;
  return KvItem::Destroy();
}

// The name is stored right behind the file header without relying on a terminator, so buffer must
// hold FileNameLength + 1 bytes.
STATUS KvAttachment::GetAttachmentName(char* buffer) const {
  if (!buffer) return KV_ERR_ATTACH_NAME;
  if (Read(ODSLength(_FILEOBJECT), m_fileObject.FileNameLength, buffer) != NOERROR) return KV_ERR_ATTACH_NAME;
  buffer[m_fileObject.FileNameLength] = '\0';
  return NOERROR;
}

std::string KvAttachment::GetAttachmentName() const {
  // One extra byte takes the zero written by the other overload; resize then cuts it off. A failed
  // read gives an empty string.
  std::string name(m_fileObject.FileNameLength + 1u, '\0');
  if (GetAttachmentName(&name[0]) != NOERROR) return std::string();
  name.resize(m_fileObject.FileNameLength);
  return name;
}

// Looks up the name shown in the file's hotspot and falls back to the stored name when no hotspot
// refers to it. The result is cut to 255 characters plus a zero, so buffer needs up to 256 bytes.
STATUS KvAttachment::GetOriginalAttachmentName(char* buffer) const {
  std::string stored = GetAttachmentName().substr(0, 255);
  OriginalNameSearch search{&stored, std::string(), false};
  NSFItemScan(m_note, ScanItemForName, &search);
  const std::string& name = search.found ? search.given : stored;
  size_t n = name.size() < 255 ? name.size() : 255;
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return NOERROR;
}

STATUS KvAttachment::Attach(const char* attachmentName, const char* filePath, WORD compression) {
  STATUS status = NSFNoteAttachFile(m_note, kFileItem, 5, filePath, attachmentName, compression);
  return status == NOERROR ? NOERROR : KV_ERR_ATTACH_ATTACH;
}

STATUS KvAttachment::Detach() {
  if (!m_attached) return KV_ERR_ATTACH_DETACH;
  STATUS status = NSFNoteDetachFile(m_note, m_itemBlock);
  // Cleared whatever the call returned, so a second Detach, an Extract or a ReplaceWith on this
  // object is refused.
  m_attached = 0;
  return status == NOERROR ? NOERROR : KV_ERR_ATTACH_DETACH;
}

// Swaps the file for a new one, keeping a temporary copy of the old one beside filePath until the
// outcome is known. The directory of filePath must therefore be writable.
STATUS KvAttachment::ReplaceWith(const char* attachmentName, const char* filePath, WORD compression) {
  if (!m_attached || filePath == nullptr) return KV_ERR_ATTACH_DETACH;
  std::string kept = std::string(filePath) + ".oldXXXXXX";
  int fd = mkstemp(&kept[0]);
  if (fd < 0) return KV_ERR_ATTACH_EXTRACT;
  // mkstemp is needed only to reserve a unique name; Extract writes by path, so the descriptor is
  // closed at once.
  close(fd);
  STATUS status = Extract(kept.c_str());
  if (status != NOERROR) {
    unlink(kept.c_str());
    return status;
  }
  // Name and compression are read while the item still exists, since putting the old file back
  // needs both.
  std::string oldName = GetAttachmentName();
  WORD oldCompression = GetAttachmentCompressedType();
  // The old item goes with its object first, so that the new file takes the
  // name the note refers to.
  status = Detach();
  if (status == NOERROR) {
    // The base method is called directly, so references counted by Destroy do not keep the item
    // here.
    status = KvItem::Destroy();
    if (status == NOERROR) status = Attach(attachmentName, filePath, compression);
    // Whatever failed after the old bytes left the note, they come back.
    if (status != NOERROR && Attach(oldName.c_str(), kept.c_str(), oldCompression) != NOERROR)
      KVLOG(0, "attachment %s could neither be replaced nor put back", oldName.c_str());
  }
  unlink(kept.c_str());
  // Still holds the error of the replacement even when the old file was put back, so NOERROR means
  // that the new file is attached.
  return status;
}

STATUS KvAttachment::Extract(const char* filePath) {
  if (!m_attached || NSFNoteExtractFile(m_note, m_itemBlock, filePath, nullptr) != NOERROR) {
    return KV_ERR_ATTACH_EXTRACT;
  }
  return NOERROR;
}

STATUS KvAttachment::GetAttachmentToMem(char* buffer, DWORD size) {
  if (!m_attached) return KV_ERR_ATTACH_MEM;
  if (!buffer) {
    KVLOG(0, "Unable to allocate memory!!!");
    return KV_ERR_ATTACH_MEM;
  }
  if (size < GetFileSize()) {
    KVLOG(1, "allocate buffer is smaller than file size!!!");
    return KV_ERR_ATTACH_MEM_SMALL;
  }
  // Room is counted from the file size rather than from size, so no more than GetFileSize() bytes
  // are written even into a larger buffer. No terminating zero is added.
  ExtractTarget target{GetFileSize(), buffer};
  if (NSFNoteExtractWithCallback(m_note, m_itemBlock, nullptr, 128, CopyPiece, &target) != NOERROR) {
    KVLOG(1, "Extract fileobj fail, domino abnormal!!!");
    return KV_ERR_ATTACH_MEM;
  }
  return NOERROR;
}

// Works in four steps: copy the items' records, list and mark them, append the kept ones as new
// items, delete the old items. "Body" is rewritten even if no icon matched.
STATUS KvAttachment::DeleteIcon() {
  std::string stored = GetAttachmentName();
  std::vector<BLOCKID> items;
  std::vector<std::string> values;  // each item's records (after the type word)
  BLOCKID item, value;
  DWORD length = 0;
  STATUS status = NSFItemInfo(m_note, kBodyItem, 4, &item, nullptr, &value, &length);
  if (status != NOERROR) {
    KVLOG(1, "unable to get info about item Body, return %d", status);
    return status;
  }
  while (true) {
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
    // The blocks are collected before anything is appended, so the deletion at the end cannot
    // touch the new items.
    items.push_back(item);
    values.emplace_back(bytes && length > 2 ? std::string(bytes + 2, length - 2) : std::string());
    OSUnlockObject(value.pool);
    status = NSFItemInfoNext(m_note, item, kBodyItem, 4, &item, nullptr, &value, &length);
    if (status == NOERROR) continue;
    if (ERR(status) != ERR_ITEM_NOT_FOUND) KVLOG(1, "unable to get info about next item Body, return %d", status);
    break;
  }

  std::vector<IconRecord> records;
  for (size_t i = 0; i < items.size(); ++i) {
    IconWalk walk{i, nullptr, &stored, &records};
    BLOCKID itemValue;
    DWORD itemLength = 0;
    NSFItemQuery(m_note, items[i], nullptr, 0, nullptr, nullptr, nullptr, &itemValue, &itemLength);
    const char* bytes = static_cast<const char*>(OSLockObject(itemValue.pool));
    // The item stays locked during the walk, because RecordIcon subtracts this address from the
    // record addresses it is given.
    walk.base = bytes ? bytes + 2 : nullptr;
    EnumCompositeBuffer(itemValue, itemLength, RecordIcon, &walk);
    OSUnlockObject(itemValue.pool);
  }
  MarkIcons(&records);

  std::string buffer;
  buffer.reserve(kIconBuffer);
  auto flush = [&](const char* failure) -> STATUS {
    if (buffer.empty()) return NOERROR;
    // The type word is passed as an argument, which is why the buffer holds records only.
    STATUS s = NSFItemAppend(m_note, 0, kBodyItem, 4, TYPE_COMPOSITE, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (s != NOERROR) KVLOG(1, failure, s);
    buffer.clear();
    return s;
  };
  for (const IconRecord& record : records) {
    if (record.drop) continue;
    const std::string& source = values[record.item];
    size_t available = source.size() > record.offset ? source.size() - record.offset : 0;
    size_t bytes = record.length < available ? record.length : available;
    // Items are split between records, never inside one: with 39990 bytes buffered, a record of 20
    // would make 40010, so the buffer is written first. On an empty buffer flush does nothing, and
    // a record above the limit is still taken whole.
    if (buffer.size() + bytes > kIconItemLimit) {
      status = flush("unable to append item Body, return %d");
      if (status != NOERROR) return status;
    }
    buffer.append(source, record.offset, bytes);
    // Clipping to the available bytes can leave an odd count; the padding keeps the next record at
    // an even offset.
    if (bytes & 1) buffer.push_back('\0');
    // A single record beyond the buffer is stored as an item of its own.
    if (buffer.size() > kIconBuffer) {
      status = flush("unable to append item Body, return %d");
      if (status != NOERROR) return status;
    }
  }
  status = flush("unable to append last item Body, return %d");
  if (status != NOERROR) return status;
  // Deleting comes last, so a failed append returns with the old items still in the note.
  for (const BLOCKID& old : items) {
    status = NSFItemDeleteByBLOCKID(m_note, old);
    if (status != NOERROR) {
      KVLOG(1, "unable to delete old item Body, return %d", status);
      return status;
    }
  }
  return NOERROR;
}

KvAttachment* KvAttachments::FindByName(const std::string& name) {
  if (!m_namesRead) {
    // Names are read on the first search only. emplace keeps the first entry, so of two
    // attachments with the same name the earlier one is found.
    for (size_t i = 0; i < m_attachments.size(); ++i) m_byName.emplace(m_attachments[i].GetAttachmentName(), i);
    m_namesRead = true;
  }
  auto found = m_byName.find(name);
  // Points into the vector, so it is valid only until the list is initialized again.
  return found == m_byName.end() ? nullptr : &m_attachments[found->second];
}

// Rebuilds the list from the note's "$FILE" items; a note without them gives an empty list and
// NOERROR. The first item is found by name, the later ones by stepping on from the previous block.
STATUS KvAttachments::Initialize(NOTEHANDLE note) {
  m_attachments.clear();
  m_byName.clear();
  m_namesRead = false;
  KvAttachment first;
  STATUS status = first.Initialize(note);
  if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (status != NOERROR && status != KV_ERR_ATTACH_BYTES) return KV_ERR_ATTACHMENTS;
  if (status == NOERROR) m_attachments.push_back(first);
  BLOCKID previous = first.GetItemBlock();
  while (true) {
    BLOCKID item;
    if (NSFItemInfoNext(note, previous, kFileItem, 5, &item, nullptr, nullptr, nullptr) != NOERROR) return NOERROR;
    // Moved on before the checks below, so that continue goes to the next item instead of finding
    // the same one again.
    previous = item;
    WORD type = 0;
    if (NSFItemQuery(note, item, nullptr, 0, nullptr, nullptr, &type, nullptr, nullptr) != NOERROR ||
        type != TYPE_OBJECT) {
      continue;
    }
    KvAttachment attachment;
    if (attachment.BindObject(note, item) != NOERROR) return KV_ERR_ATTACHMENTS;
    if (IsByteArray(attachment.GetAttachmentType())) continue;
    m_attachments.push_back(attachment);
  }
}
