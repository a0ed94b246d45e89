// kv_mail_disclaimer.cpp - text insertion into a mail: before or after the
// subject, at the top or bottom of a Notes rich-text body, and into the parts
// of a MIME body. Only the open note changes; the caller saves it.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "StringPool.h"
#include "kv_mail_body_items.h"
#include "notes/compound.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osmem.h"

namespace {

constexpr size_t kSubjectLimit = 0x8800;  // 34816 bytes
constexpr char kLmbcsGroupJapanese = 0x10;

// A compound-text context that is discarded unless it was closed.
class CompoundGuard {
 public:
  ~CompoundGuard() {
    if (m_handle != NULLHANDLE) CompoundTextDiscard(m_handle);
  }
  HCOMPOUNDTEXT* Out() { return &m_handle; }
  HCOMPOUNDTEXT Get() const { return m_handle; }
  void Closed() { m_handle = NULLHANDLE; }

 private:
  HCOMPOUNDTEXT m_handle = NULLHANDLE;
};

// A memory block freed on scope exit.
class BlockGuard {
 public:
  ~BlockGuard() {
    if (m_handle != NULLHANDLE) OSMemFree(m_handle);
  }
  DHANDLE* Out() { return &m_handle; }
  DHANDLE Get() const { return m_handle; }

 private:
  DHANDLE m_handle = NULLHANDLE;
};

// Document links of a Notes body (CDLINK records indexing "$Links") become
// export links carrying their NOTELINK, so they survive being copied into
// a new compound-text context. The converted items are appended before the
// old ones are removed: a failure part way leaves the body as it was.
struct LinkConversion {
  std::vector<NOTELINK> links;
  std::vector<std::string> values;  // converted values, type word first
  bool failed = false;
};

constexpr size_t kConvertedValueLimit = 65406;

STATUS ConvertRecord(char* record, WORD type, DWORD length, void* context) {
  LinkConversion* c = static_cast<LinkConversion*>(context);
  std::string converted;
  WORD linkLength = ODSLength(_CDLINK);
  if (type == SIG_CD_LINK && length >= linkLength) {
    CDLINK link;
    void* in = record;
    ODSReadMemory(&in, _CDLINK, &link, 1);
    if (link.LinkID < c->links.size()) {
      DWORD trailing = length - linkLength;
      CDLINKEXPORT2 exported = {};
      exported.Header.Signature = SIG_CD_LINKEXPORT2;
      exported.Header.Length = static_cast<WORD>(ODSLength(_CDLINKEXPORT2) + trailing);
      exported.NoteLink = c->links[link.LinkID];
      converted.assign(ODSLength(_CDLINKEXPORT2), '\0');
      void* out = &converted[0];
      ODSWriteMemory(&out, _CDLINKEXPORT2, &exported, 1);
      converted.append(record + linkLength, trailing);
    }
  }
  // Other records, and a link whose index lies outside "$Links", stay as
  // they are.
  if (converted.empty()) converted.assign(record, length);
  if (converted.size() & 1) converted += '\0';
  if (c->values.back().size() + converted.size() > kConvertedValueLimit) {
    std::string next(2, '\0');
    WORD composite = TYPE_COMPOSITE;
    memcpy(&next[0], &composite, 2);
    c->values.push_back(next);
  }
  c->values.back() += converted;
  return NOERROR;
}

void ConvertBodyLinks(NOTEHANDLE note) {
  BLOCKID linksValue;
  DWORD linksLength = 0;
  WORD linksType = 0;
  if (NSFItemInfo(note, "$Links", 6, nullptr, &linksType, &linksValue, &linksLength) != NOERROR) return;
  LinkConversion conversion;
  {
    const char* data = OSLockBlock(const char, linksValue);
    WORD count = 0;
    WORD linkSize = ODSLength(_NOTELINK);
    if (linksLength >= 4) memcpy(&count, data + 2, 2);
    for (WORD i = 0; i < count && 4 + static_cast<DWORD>(i + 1) * linkSize <= linksLength; ++i) {
      NOTELINK link;
      void* in = const_cast<char*>(data + 4 + i * linkSize);
      ODSReadMemory(&in, _NOTELINK, &link, 1);
      conversion.links.push_back(link);
    }
    OSUnlockBlock(linksValue);
  }
  if (conversion.links.empty()) return;
  std::vector<BLOCKID> oldItems = KvMailBodyItems(note);
  if (oldItems.size() > 125) {
    printf("Error 10\n");
    return;
  }
  for (const BLOCKID& item : oldItems) {
    char name[64];
    WORD nameLength = 0, type = 0;
    BLOCKID value;
    DWORD length = 0;
    if (NSFItemQuery(note, item, name, sizeof(name), &nameLength, nullptr, &type, &value, &length) != NOERROR ||
        type != TYPE_COMPOSITE) {
      printf("Error 11\n");
      return;
    }
    std::string start(2, '\0');
    WORD composite = TYPE_COMPOSITE;
    memcpy(&start[0], &composite, 2);
    conversion.values.push_back(start);
    if (EnumCompositeBuffer(value, length, ConvertRecord, &conversion) != NOERROR) return;
  }
  if (conversion.values.size() > 250) return;
  std::vector<BLOCKID> before = KvMailBodyItems(note);
  for (const std::string& value : conversion.values) {
    if (NSFItemAppend(note, 0, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, TYPE_COMPOSITE, value.data() + 2,
                      static_cast<DWORD>(value.size() - 2)) != NOERROR) {
      printf("Error 13!!!\n");
      std::vector<BLOCKID> now = KvMailBodyItems(note);
      for (size_t j = before.size(); j < now.size(); ++j) NSFItemDeleteByBLOCKID(note, now[j]);
      return;
    }
  }
  for (const BLOCKID& item : oldItems)
    if (NSFItemDeleteByBLOCKID(note, item) != NOERROR) printf("Error 12!!!\n");
}

STATUS DefineDefaultStyle(HCOMPOUNDTEXT compound, DWORD* styleId) {
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  return CompoundTextDefineStyle(compound, "", &style, styleId);
}

}  // namespace

int KvMailMessage::InsertDisclaimer(WORD type, const char* text, int length, KvMIMEBodies* bodies) {
  if (!text || length < 0) return KV_MAIL_ERR_INSERT;
  m_properties.Forget();
  switch (type) {
    case KV_INSERT_AFTER_SUBJECT:
    case KV_INSERT_BEFORE_SUBJECT:
      return InsertIntoSubject(type, text, length);
    case KV_INSERT_BODY_TOP:
    case KV_INSERT_BODY_BOTTOM:
      if (IsRFC822Message()) return InsertIntoMIMEBody(type, text, length, bodies);
      return InsertIntoNotesBody(type, text, length);
    default:
      return KV_MAIL_ERR_INSERT;
  }
}

int KvMailMessage::InsertIntoSubject(WORD type, const char* text, int length) {
  std::vector<char> subject(kSubjectLimit);
  WORD subjectLength = NSFItemGetText(m_note, KV_MAIL_SUBJECT_ITEM, subject.data(), kSubjectLimit);
  if (static_cast<size_t>(subjectLength) + static_cast<size_t>(length) > kSubjectLimit) return KV_MAIL_ERR_INSERT;
  std::string result;
  if (type == KV_INSERT_AFTER_SUBJECT)
    result.assign(subject.data(), subjectLength).append(text, length);
  else
    result.assign(text, length).append(subject.data(), subjectLength);
  if (result.size() > 0xFFFE) return KV_MAIL_ERR_INSERT;
  if (NSFItemSetText(m_note, KV_MAIL_SUBJECT_ITEM, result.data(), static_cast<WORD>(result.size())) != NOERROR)
    return KV_MAIL_ERR_INSERT;
  if (result.find(kLmbcsGroupJapanese) != std::string::npos) {
    KVLOG(3, "jp charactor found, set the header charset to jp");
    if (NSFItemSetText(m_note, "MIMEMailHeaderCharset", "214761473", 9) != NOERROR) return KV_MAIL_ERR_INSERT;
  }
  return 0;
}

int KvMailMessage::InsertIntoNotesBody(WORD type, const char* text, int length) {
  if (!NSFItemIsPresent(m_note, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN) &&
      NSFItemSetText(m_note, KV_MAIL_BODY_ITEM, "", 0) != NOERROR)
    return KV_MAIL_ERR_INSERT;

  if (type == KV_INSERT_BODY_BOTTOM) {
    CompoundGuard compound;
    DWORD style = 0;
    if (CompoundTextCreate(m_note, KV_MAIL_BODY_ITEM, compound.Out()) != NOERROR) {
      KVLOG1("Error2: CreateCD res fail in Disclaimer function!");
      return KV_MAIL_ERR_INSERT;
    }
    if (DefineDefaultStyle(compound.Get(), &style) != NOERROR) {
      KVLOG1("Error2: unable to define CompoundText style");
      return KV_MAIL_ERR_INSERT;
    }
    if (CompoundTextAddParagraphExt(compound.Get(), style, DEFAULT_FONT_ID, " ", 2, nullptr) != NOERROR) {
      KVLOG1("Error2: unable to add Paragrap");
      return KV_MAIL_ERR_INSERT;
    }
    if (CompoundTextAddTextExt(compound.Get(), style, DEFAULT_FONT_ID, text, length, "\r\n", 2, nullptr) != NOERROR) {
      KVLOG1("Error: unable to add cd text in Disclaimer function!");
      return KV_MAIL_ERR_INSERT;
    }
    if (CompoundTextClose(compound.Get(), nullptr, nullptr, nullptr, 0) != NOERROR) {
      KVLOG1("Error2: unable to free CD context");
      return KV_MAIL_ERR_INSERT;
    }
    compound.Closed();
    return 0;
  }

  // Top: the text, then the existing body, built aside; the old body items
  // are removed only once the new one is in the note, so a failure leaves
  // the body as it was.
  ConvertBodyLinks(m_note);
  CompoundGuard compound;
  DWORD style = 0;
  if (CompoundTextCreate(NULLHANDLE, nullptr, compound.Out()) != NOERROR) {
    KVLOG1("Error: unable to Create CD Text in Disclaimer function!");
    return KV_MAIL_ERR_INSERT;
  }
  if (DefineDefaultStyle(compound.Get(), &style) != NOERROR) {
    KVLOG1("Error: unable to init text stylein Disclaimer function!");
    return KV_MAIL_ERR_INSERT;
  }
  if (CompoundTextAddTextExt(compound.Get(), style, DEFAULT_FONT_ID, text, length, "\r\n", 2, nullptr) != NOERROR) {
    KVLOG1("Error: unable to add cd text in Disclaimer function!");
    return KV_MAIL_ERR_INSERT;
  }
  WORD bodyType = 0;
  NSFItemInfo(m_note, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, nullptr, &bodyType, nullptr, nullptr);
  if (bodyType == TYPE_COMPOSITE) {
    if (CompoundTextAssimilateItem(compound.Get(), m_note, KV_MAIL_BODY_ITEM, 0) != NOERROR) {
      KVLOG1("Error: associate with body item fail in Disclaimer function!");
      return KV_MAIL_ERR_INSERT;
    }
  } else {
    // A plain-text body (or the empty one made above) follows as text.
    std::vector<char> plain(0xFFFF);
    WORD plainLength = NSFItemGetText(m_note, KV_MAIL_BODY_ITEM, plain.data(), 0xFFFF);
    if (plainLength > 0 && CompoundTextAddTextExt(compound.Get(), style, DEFAULT_FONT_ID, plain.data(), plainLength,
                                                  "\r\n", 2, nullptr) != NOERROR) {
      KVLOG1("Error: associate with body item fail in Disclaimer function!");
      return KV_MAIL_ERR_INSERT;
    }
  }
  BlockGuard buffer;
  DWORD bufferSize = 0;
  if (CompoundTextClose(compound.Get(), buffer.Out(), &bufferSize, nullptr, 0) != NOERROR) {
    KVLOG1("Error: free CD resouce fail in Disclaimer function!");
    return KV_MAIL_ERR_INSERT;
  }
  compound.Closed();
  std::vector<BLOCKID> oldItems = KvMailBodyItems(m_note);
  BLOCKID value = {buffer.Get(), 0};
  if (NSFItemAppendByBLOCKID(m_note, 0, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, value, bufferSize, nullptr) !=
      NOERROR) {
    KVLOG1("Error: append body item fail in Disclaimer function!");
    return KV_MAIL_ERR_INSERT;
  }
  for (const BLOCKID& item : oldItems) {
    if (NSFItemDeleteByBLOCKID(m_note, item) != NOERROR) {
      KVLOG1("Error: delete body item fail in Disclaimer function!");
      return KV_MAIL_ERR_INSERT;
    }
  }
  return 0;
}

namespace {

std::string Lower(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text part of a mail that can take an inserted text: its index among the
// note's parts, whether it is HTML, and the multipart it belongs to.
struct TextBodyPart {
  size_t index;
  bool html;
  std::string parentBoundary;
};

// The parts that take a disclaimer: the first text body part of the mail,
// and, when it is one of the alternatives of a multipart/alternative, the
// first alternative of the other kind (plain and HTML). Two inline text
// parts of one mail are two texts the reader sees: only the first gets it.
std::vector<size_t> PartsTakingText(KvMIMEBodies* bodies) {
  std::map<std::string, std::string> multipartKinds;  // boundary -> "alternative", "mixed" ...
  std::vector<TextBodyPart> texts;
  for (size_t i = 0; i < bodies->GetItemCount(); ++i) {
    KvMIMEbody& part = (*bodies)[i];
    if (!part.IsRealBody() || part.GetRawContentLen() == 0 || part.IsUU()) continue;
    // A part whose text continues in the next item cannot take a text alone.
    if (i + 1 < bodies->GetItemCount() && (*bodies)[i + 1].IsUU() && (*bodies)[i + 1].IsRealBody()) continue;
    if (part.GetRootEntity() == nullptr && part.ParseRawContent(bodies->bIsSimpleMIMEMail()) != 0) continue;
    const KvMsgBodyAttributes* leaf = nullptr;
    for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      char charset[KVMSG_CHARSET_MAX] = {0};
      std::string type = Lower(entity->GetHeaderValue("content-type", charset));
      if (type.compare(0, 10, "multipart/") == 0) {
        const char* boundary = entity->GetHeaderParameter("content-type", "boundary", charset);
        size_t end = type.find_first_of("; \t");
        if (boundary != nullptr) multipartKinds[boundary] = type.substr(10, end == std::string::npos ? end : end - 10);
      }
      if (leaf == nullptr) leaf = entity->GetBodyAttributes();
    }
    if (leaf == nullptr || leaf->isAttachment) continue;
    std::string type = Lower(leaf->contentType);
    if (type != "text/plain" && type != "text/html") continue;
    texts.push_back({i, type == "text/html", part.GetParentBoundary()});
  }
  std::vector<size_t> chosen;
  if (texts.empty()) return chosen;
  const TextBodyPart& first = texts[0];
  chosen.push_back(first.index);
  auto kind = multipartKinds.find(first.parentBoundary);
  if (!first.parentBoundary.empty() && kind != multipartKinds.end() && kind->second == "alternative") {
    for (size_t t = 1; t < texts.size(); ++t) {
      if (texts[t].parentBoundary == first.parentBoundary && texts[t].html != first.html) {
        chosen.push_back(texts[t].index);
        break;
      }
    }
  }
  return chosen;
}

}  // namespace

int KvMailMessage::InsertIntoMIMEBody(WORD type, const char* text, int length, KvMIMEBodies* bodies) {
  if (!bodies) return KV_MAIL_ERR_INSERT;
  KVLOG0("Begin to scan SMTP message.");
  char utf8[4096];
  WORD utf8Length = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, text, static_cast<WORD>(length), utf8, 4095);
  std::vector<size_t> targets = PartsTakingText(bodies);
  if (targets.empty()) {
    KVLOG(2, "no text body part can take the text");
    return KV_MAIL_ERR_INSERT;
  }
  // The delimiters of every multipart of the mail, read only when a text
  // body holds a line starting "--": such a body is written so that it
  // cannot end where one of them stands.
  auto boundaries = [bodies] { return bodies->Boundaries(); };
  int inserted = 0;
  for (size_t i : targets) {
    KvMIMEbody& part = (*bodies)[i];
    KVLOG(3, "Enter the No. %d body \n", static_cast<int>(i));
    int rc = part.InsertDisclaimer(type, utf8, utf8Length, "utf-8", boundaries);
    if (rc != 0) {
      KVLOG(2, "Insert disclaimer failed");
      return KV_MAIL_ERR_INSERT;
    }
    // A body kept in a "$FILE" object may be far larger than the 1 MB an
    // inline part can hold: its output buffer is sized to it.
    size_t capacity = 1048576;
    if (part.IsWithFileOBJBody()) {
      capacity = std::max(capacity, static_cast<size_t>(part.GetRawContentLen()) * 2 + utf8Length * 4u + 65536u);
    }
    // The output takes what the part's writer writes, up to the capacity
    // (a megabyte mapped and unmapped per notification part was most of
    // its cost).
    if (part.CreateOuputResource(nullptr, static_cast<DWORD>(capacity), 1, nullptr) != 0 ||
        part.WriteTo(nullptr, 0, 1, 0) != 0)
      return KV_MAIL_ERR_INSERT;
    ++inserted;
    KVLOG(3, "Insert %d  body[%d] time", inserted, static_cast<int>(i));
  }
  return 0;
}
