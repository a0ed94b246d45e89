// kv_rich_text.cpp - rich-text items: plain text, document links, and the
// two walks over CD records that find code (GetScript) and rewrite an item
// without it (CleanScriptBomb).
//
// Both walks must meet the same entries in the same order: the cleaning walk
// selects the KvScripts entry of each record by counting, so it counts a
// record's entries exactly as the search walk made them (EntriesOf below).
// Every read of a record stays inside the record's own length.
#include <strings.h>

#include <cstring>
#include <string>

#include "KvCommonUtil.h"
#include "KvRichText.h"
#include "kv_cd_record_head.h"
#include "notes/compound.h"
#include "notes/formula.h"
#include "notes/mailcalls.h"
#include "notes/nsfnote.h"
#include "notes/ods.h"
#include "notes/osmem.h"

namespace {

constexpr WORD kNoDefaultView = 578;

// One CD record as EnumCompositeBuffer hands it over.
struct Record {
  const char* at;
  WORD signature;
  DWORD length;  // record length, header included (0 allowed)
};

bool IsHotspot(WORD signature) { return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN; }

// The hotspot header and its data, cut to the record's length.
bool ReadHotspot(const Record& record, CDHOTSPOTBEGIN* hotspot, const char** data, WORD* dataLength) {
  // Fails only when the fixed header does not fit. The data length is cut to the bytes present: a
  // header claiming 500 bytes in a record with 120 left gives 120. hotspot->DataLength keeps the
  // claimed 500, so callers must read data by dataLength.
  WORD fixed = ODSLength(_CDHOTSPOTBEGIN);
  if (record.length < fixed) return false;
  void* in = const_cast<char*>(record.at);
  ODSReadMemory(&in, _CDHOTSPOTBEGIN, hotspot, 1);
  *data = record.at + fixed;
  DWORD room = record.length - fixed;
  *dataLength = hotspot->DataLength <= room ? hotspot->DataLength : static_cast<WORD>(room);
  return true;
}

// The three tests form a fixed precedence of script, action, formula, so a hotspot with several
// flags set is treated as one kind only. Both walks depend on sharing these tests.
bool IsScriptHotspot(const CDHOTSPOTBEGIN& h) { return (h.Flags & HOTSPOTREC_RUNFLAG_SCRIPT) != 0; }
bool IsActionHotspot(const CDHOTSPOTBEGIN& h) { return !IsScriptHotspot(h) && (h.Flags & HOTSPOTREC_RUNFLAG_ACTION); }
bool IsFormulaHotspot(const CDHOTSPOTBEGIN& h) {
  // A hotspot of the formula type counts even without the formula flag.
  return !IsScriptHotspot(h) && !IsActionHotspot(h) &&
         ((h.Flags & HOTSPOTREC_RUNFLAG_FORMULA) || h.Type == HOTSPOTREC_TYPE_FORMULA);
}

// A compiled formula copied out of its record into a memory block of
// exactly the record's bytes: the API reads a formula as far as the
// formula's own header says, and a damaged record must not lead it past
// the record (it stops at the end of the block).
class FormulaCopy {
 public:
  // On a failed allocation or lock bytes() stays null, which callers must check before handing it
  // to the API.
  FormulaCopy(const char* formula, WORD length) {
    if (OSMemAlloc(0, length, &handle_) != NOERROR) {
      handle_ = NULLHANDLE;
      return;
    }
    bytes_ = static_cast<char*>(OSLockObject(handle_));
    if (bytes_ && length) std::memcpy(bytes_, formula, length);
  }
  ~FormulaCopy() {
    if (handle_ == NULLHANDLE) return;
    if (bytes_) OSUnlockObject(handle_);
    OSMemFree(handle_);
  }
  // The handle has one owner; a copied object would unlock and free the same block a second time.
  FormulaCopy(const FormulaCopy&) = delete;
  FormulaCopy& operator=(const FormulaCopy&) = delete;
  const char* bytes() const { return bytes_; }

 private:
  DHANDLE handle_ = NULLHANDLE;
  char* bytes_ = nullptr;
};

// Source text of a compiled formula that the record holds length bytes of;
// false when it cannot be decompiled.
bool Decompile(const char* formula, WORD length, std::string* text) {
  FormulaCopy copy(formula, length);
  if (!copy.bytes()) return false;
  DHANDLE handle = NULLHANDLE;
  WORD textLength = 0;
  if (NSFFormulaDecompile(copy.bytes(), FALSE, &handle, &textLength) != NOERROR) return false;
  const char* bytes = static_cast<const char*>(OSLockObject(handle));
  text->assign(bytes ? bytes : "", bytes ? textLength : 0);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return true;
}

// Calls back (formula, its length) for every formula action nested in a
// simple-action hotspot's data (after its first 16-bit word) that carries
// a formula.
template <typename Visit>
void ForEachActionFormula(const char* data, WORD dataLength, Visit visit) {
  DWORD at = sizeof(WORD);
  // Stops when not even a 16-bit signature is left, or when the record head cannot be read from
  // the remaining bytes.
  while (at + 2 <= dataLength) {
    const BYTE* p = reinterpret_cast<const BYTE*>(data + at);
    KvCdRecordHead head;
    if (!head.Read(p, dataLength - at)) break;
    if ((head.signature == SIG_ACTION_FORMULA || head.signature == SIG_ACTION_FORMULAONLY) &&
        head.length >= ODSLength(_CDACTIONFORMULA)) {
      CDACTIONFORMULA action;
      void* in = const_cast<BYTE*>(p);
      ODSReadMemory(&in, _CDACTIONFORMULA, &action, 1);
      // The formula must lie wholly inside its own action record, not just inside the hotspot's
      // data. An action that breaks this is passed over and the walk goes on with the next one.
      if (action.wFormulaLen != 0 && ODSLength(_CDACTIONFORMULA) + action.wFormulaLen <= head.length) {
        visit(data + at + ODSLength(_CDACTIONFORMULA), action.wFormulaLen);
      }
    }
    // Nested records start at even offsets, so an odd step is rounded up: a step of 37 moves on by
    // 38. As the walk starts at offset 2, the position stays even.
    at += head.step + (head.step & 1);
  }
}

// How many KvScripts entries the search walk makes for a record.
int EntriesOf(const Record& record) {
  // Counts one even for a record too short to hold its structure, because SearchRecord adds an
  // entry for that case too.
  if (record.signature == SIG_CD_DOCAUTOLAUNCH) return 1;
  if (!IsHotspot(record.signature)) return 0;
  CDHOTSPOTBEGIN hotspot;
  const char* data = nullptr;
  WORD dataLength = 0;
  // Tests the length claimed by the header, as SearchRecord does, not the one cut to the record.
  // Using a different test in one place would shift the entries of the records that follow.
  if (!ReadHotspot(record, &hotspot, &data, &dataLength) || hotspot.DataLength == 0) return 0;
  if (IsScriptHotspot(hotspot)) return 1;
  std::string text;
  if (IsActionHotspot(hotspot)) {
    int count = 0;
    ForEachActionFormula(data, dataLength,
                         [&](const char* formula, WORD length) { count += Decompile(formula, length, &text); });
    return count;
  }
  if (IsFormulaHotspot(hotspot)) return Decompile(data, dataLength, &text) ? 1 : 0;
  return 0;
}

// Adds entries in record order and returns NOERROR on each path, so one unreadable record does not
// end the search. A change in what gets an entry here must be made in EntriesOf as well.
STATUS SearchRecord(char* at, WORD signature, DWORD length, void* context) {
  KvScripts* scripts = static_cast<KvScripts*>(context);
  Record record{at, signature, length};
  if (signature == SIG_CD_DOCAUTOLAUNCH) {
    // Starts zeroed, so a record too short to be read still gets its entry, with autoLaunch 0.
    CDDOCAUTOLAUNCH launch = {};
    if (length >= ODSLength(_CDDOCAUTOLAUNCH)) {
      void* in = at;
      ODSReadMemory(&in, _CDDOCAUTOLAUNCH, &launch, 1);
    }
    KvScript entry;
    entry.kind = KV_SCRIPT_AUTOLAUNCH;
    // Only the create, edit and read conditions set the mark; a launch record with other flags
    // alone is listed with 0.
    entry.autoLaunch =
        (launch.LaunchWhenFlags & (AUTOLAUNCH_WHEN_CREATE | AUTOLAUNCH_WHEN_EDIT | AUTOLAUNCH_WHEN_READ)) ? 1 : 0;
    scripts->Append(entry);
    return NOERROR;
  }
  if (!IsHotspot(signature)) return NOERROR;
  CDHOTSPOTBEGIN hotspot;
  const char* data = nullptr;
  WORD dataLength = 0;
  if (!ReadHotspot(record, &hotspot, &data, &dataLength) || hotspot.DataLength == 0) return NOERROR;
  if (IsScriptHotspot(hotspot)) {
    KVLOG(1, "Script inside");
    KvScript entry;
    entry.kind = KV_SCRIPT_LOTUSSCRIPT;
    // The script source is taken as raw bytes, up to the length that the record really holds.
    entry.text.assign(data, dataLength);
    scripts->Append(entry);
  } else if (IsActionHotspot(hotspot)) {
    ForEachActionFormula(data, dataLength, [&](const char* formula, WORD length) {
      KvScript entry;
      entry.kind = KV_SCRIPT_FORMULA;
      // The entry is added only after its text could be had, which is the rule EntriesOf counts
      // by.
      if (Decompile(formula, length, &entry.text)) {
        scripts->Append(entry);
      } else {
        KVLOG(2, "Decompile formula in Action error");
      }
    });
  } else if (IsFormulaHotspot(hotspot)) {
    KVLOG(1, "Formula inside");
    KvScript entry;
    entry.kind = KV_SCRIPT_FORMULA;
    if (Decompile(data, dataLength, &entry.text)) {
      scripts->Append(entry);
    } else {
      KVLOG(1, "Decompiler Formula error!");
    }
  }
  return NOERROR;
}

// The warning prompt that takes a removed code's place ("" for none).
std::string PromptText(const KvScript& entry, bool titleTwice) {
  // An empty result tells WriteRewrittenHotspot to write the hotspot without code.
  if (entry.state != KV_SCRIPT_STATE_CLEAN || !entry.warn) return std::string();
  // The message is cut to 127 characters so that title and message can share the 255 kept below. A
  // long title can still push the closing characters past that limit, and the text then fails to
  // compile.
  std::string second = titleTwice ? entry.warningTitle : entry.warningMessage.substr(0, 127);
  std::string text = "@@176@@([[13]];\"" + entry.warningTitle + "\";\"" + second + "\");";
  return text.substr(0, 255);
}

DWORD SpaceLeft(const KvScripts& scripts) {
  // Valid only during CleanScriptBomb, which sets both pointers for the walk and clears them
  // afterwards.
  return KV_RICHTEXT_WORK_BUFFER - static_cast<DWORD>(scripts.m_writePos - scripts.m_buffer);
}

void CopyRecord(KvScripts* scripts, const Record& record) {
  DWORD bytes = record.length;
  if (bytes > SpaceLeft(*scripts)) return;  // does not fit: dropped
  std::memcpy(scripts->m_writePos, record.at, bytes);
  scripts->m_writePos += bytes;
}

// Writes hotspot with `formula` compiled as its code; a text that does not
// compile is retried with the title twice, then the code is left out.
void WriteRewrittenHotspot(KvScripts* scripts, CDHOTSPOTBEGIN hotspot, const KvScript& entry) {
  // The hotspot is received by value, so the lengths set below change only this copy and not the
  // caller's.
  WORD fixed = ODSLength(_CDHOTSPOTBEGIN);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text = PromptText(entry, attempt == 1);
    // Without a warning to show, the loop ends at once and the header alone is written at the
    // bottom.
    if (text.empty()) break;
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS compileError = 0;
    if (NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &compiled, &compiledLength,
                          &compileError, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
      // The first attempt uses title and message, the second the title in both places, in case the
      // message text is what does not compile.
      continue;
    }
    // Two limits apply: the room left in the work buffer, and the 16-bit record length in the
    // header, which cannot hold more than 65535.
    if (static_cast<DWORD>(fixed) + compiledLength <= SpaceLeft(*scripts) && fixed + compiledLength <= 0xFFFF) {
      // Both lengths must match the new code, because readers find the end of the data by one and
      // the next record by the other.
      hotspot.DataLength = compiledLength;
      hotspot.Header.Length = static_cast<WORD>(fixed + compiledLength);
      void* out = scripts->m_writePos;
      // The write moves out past the header, so the compiled code goes directly behind it.
      ODSWriteMemory(&out, _CDHOTSPOTBEGIN, &hotspot, 1);
      std::memcpy(static_cast<char*>(out), OSLockObject(compiled), compiledLength);
      OSUnlockObject(compiled);
      scripts->m_writePos = static_cast<char*>(out) + compiledLength;
    }
    OSMemFree(compiled);
    return;  // written, or did not fit and the hotspot is dropped
  }
  // Reached when no prompt is wanted or neither attempt compiled. The hotspot keeps its place,
  // with zero data length and a record length of just the header.
  if (fixed > SpaceLeft(*scripts)) return;
  hotspot.DataLength = 0;
  hotspot.Header.Length = fixed;
  void* out = scripts->m_writePos;
  ODSWriteMemory(&out, _CDHOTSPOTBEGIN, &hotspot, 1);
  scripts->m_writePos = static_cast<char*>(out);
}

// Rebuilds the item record by record in the work buffer: a record is copied as it is, rewritten,
// or dropped when it does not fit. It returns NOERROR on each path, so a dropped record does not
// stop the walk.
STATUS CleanRecord(char* at, WORD signature, DWORD length, void* context) {
  KvScripts* scripts = static_cast<KvScripts*>(context);
  Record record{at, signature, length};
  if (record.length == 0) return NOERROR;  // nothing to copy
  // Records begin at even offsets, so a zero byte fills the gap after an odd one: after 37 bytes
  // the next record starts at 38.
  if ((scripts->m_writePos - scripts->m_buffer) & 1) *scripts->m_writePos++ = '\0';
  if (signature == SIG_CD_DOCAUTOLAUNCH) {
    // Launch records are kept, but they own an entry, so the index must move past it.
    ++scripts->m_index;
    CopyRecord(scripts, record);
    return NOERROR;
  }
  if (!IsHotspot(signature)) {
    CopyRecord(scripts, record);
    return NOERROR;
  }
  CDHOTSPOTBEGIN hotspot;
  const char* data = nullptr;
  WORD dataLength = 0;
  if (!ReadHotspot(record, &hotspot, &data, &dataLength) || ODSLength(_CDHOTSPOTBEGIN) > SpaceLeft(*scripts)) {
    return NOERROR;  // dropped
  }
  int entries = EntriesOf(record);
  if (hotspot.DataLength == 0 || entries == 0 || IsActionHotspot(hotspot)) {
    // Simple actions are kept; their entries are counted so that later
    // records still meet their own entries.
    scripts->m_index = static_cast<short>(scripts->m_index + entries);
    CopyRecord(scripts, record);
    return NOERROR;
  }
  // The index names the entry last used and starts at -1. A launch record takes entry 0, an action
  // hotspot with two formulas moves the index to 2, and a script hotspot after them finds its own
  // entry at 3.
  ++scripts->m_index;
  size_t index = static_cast<size_t>(scripts->m_index);
  // A hotspot beyond the end of the list has no decision attached and is kept like one not marked.
  if (index >= scripts->GetCount() || !(*scripts)[index].remove) {
    // Only code the scanner marked for removal is rewritten.
    CopyRecord(scripts, record);
    return NOERROR;
  }
  if (IsScriptHotspot(hotspot)) {
    // The replacement is a compiled formula, so the hotspot must be run as one; with the script
    // flag left on, the new data would be taken for script source.
    hotspot.Flags = (hotspot.Flags & ~HOTSPOTREC_RUNFLAG_SCRIPT) | HOTSPOTREC_RUNFLAG_FORMULA;
  }
  WriteRewrittenHotspot(scripts, hotspot, (*scripts)[index]);
  return NOERROR;
}

// Frees the cleaning walk's work buffer on every path.
class WorkBuffer {
 public:
  ~WorkBuffer() {
    if (handle_ != NULLHANDLE) {
      std::memset(bytes_, 0, KV_RICHTEXT_WORK_BUFFER);
      OSUnlockObject(handle_);
      OSMemFree(handle_);
    }
  }
  // Gives a zero-filled buffer, or false when it cannot be allocated or locked. The bytes belong
  // to this object and are gone once it leaves scope.
  bool Allocate() {
    if (OSMemAlloc(0, KV_RICHTEXT_WORK_BUFFER, &handle_) != NOERROR) return false;
    bytes_ = static_cast<char*>(OSLockObject(handle_));
    if (bytes_) std::memset(bytes_, 0, KV_RICHTEXT_WORK_BUFFER);
    return bytes_ != nullptr;
  }
  char* bytes() { return bytes_; }

 private:
  DHANDLE handle_ = NULLHANDLE;
  char* bytes_ = nullptr;
};

// Plain text of a value: the converted text, cut to the length rule.
STATUS ConvertValue(BLOCKID value, DWORD valueLength, const char* delimiter, std::string* text) {
  DHANDLE handle = NULLHANDLE;
  DWORD length = 0;
  // The line width is one less than the value's length, capped to what a WORD holds: 100 bytes
  // give 99, 70001 bytes give 65535. For an empty value the unsigned subtraction wraps and the cap
  // gives 65535 too.
  WORD perLine = static_cast<WORD>(valueLength - 1 > 0xFFFF ? 0xFFFF : valueLength - 1);
  STATUS status = ConvertItemToText(value, valueLength, delimiter, perLine, &handle, &length, TRUE);
  // ERR strips the flag bits, so callers can compare the result with plain error codes.
  if (status != NOERROR) return ERR(status);
  const char* bytes = static_cast<const char*>(OSLockObject(handle));
  text->assign(bytes ? bytes : "", bytes ? length : 0);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return NOERROR;
}

// Stops the walk at the first record, telling whether it is a paragraph.
constexpr STATUS kFirstRecordSeen = 1;
STATUS FirstRecord(char*, WORD signature, DWORD, void* context) {
  *static_cast<bool*>(context) = signature == SIG_CD_PARAGRAPH || signature == (SIG_CD_PARAGRAPH & 0xFF);
  // A status other than NOERROR makes EnumCompositeBuffer stop, which is how only the first record
  // is looked at.
  return kFirstRecordSeen;
}

}  // namespace

bool KvRichText::StartsParagraph() const {
  bool paragraph = false;
  // The returned status is ignored on purpose, as stopping early is the expected outcome. A value
  // without records leaves the answer false.
  EnumCompositeBuffer(m_valueBlock, m_valueLength, FirstRecord, &paragraph);
  return paragraph;
}

STATUS KvRichText::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  STATUS status = KvItem::Initialize(note, name, bindOnly);
  // A missing item keeps its own code while other failures become KV_ERR_RICHTEXT_INIT.
  // KvRichTexts::Initialize relies on the difference: it goes on past a first item of the wrong
  // type but not past a missing one.
  if (status == ERR_ITEM_NOT_FOUND) return status;
  if (status != NOERROR) return KV_ERR_RICHTEXT_INIT;
  // With bindOnly set the type is not checked, so the item may then be something other than rich
  // text.
  return bindOnly || m_dataType == TYPE_COMPOSITE ? NOERROR : KV_ERR_RICHTEXT_INIT;
}

STATUS KvRichText::GetTextLen(unsigned& length) {
  length = 0;
  std::string text;
  STATUS status = ConvertValue(m_valueBlock, m_valueLength, "\n", &text);
  if (status != NOERROR) return status;
  length = static_cast<unsigned>(text.size());
  // The length is limited by the size of the stored value: a 200-byte value whose text comes to
  // 260 characters is reported as 199.
  if (m_valueLength < length) length = m_valueLength - 1;
  return NOERROR;
}

// Copies at most size bytes and adds no terminator, so the caller must use *written. Text beyond
// size is cut without an error, and on a failed conversion *written is 0.
STATUS KvRichText::GetText(char* buffer, unsigned size, unsigned* written) {
  *written = 0;
  unsigned length = 0;
  STATUS status = GetTextLen(length);
  if (status != NOERROR) return status;
  std::string text;
  // Lines are separated by a carriage return here and by a line feed in GetTextLen. Both are one
  // character, so the length found there also fits this text.
  status = ConvertValue(m_valueBlock, m_valueLength, "\r", &text);
  if (status != NOERROR) return status;
  unsigned bytes = length < text.size() ? length : static_cast<unsigned>(text.size());
  if (bytes > size) bytes = size;
  if (bytes) std::memcpy(buffer, text.data(), bytes);
  *written = bytes;
  return NOERROR;
}

// Appends to scripts without clearing it. CleanScriptBomb counts from the first entry, so the list
// passed there must hold the entries of that one item alone.
STATUS KvRichText::GetScript(KvScripts* scripts) {
  if (!scripts) return ERR_SA_BAD_ARGUMENT;
  return EnumCompositeBuffer(m_valueBlock, m_valueLength, SearchRecord, scripts);
}

// Expects scripts as GetScript filled it for this same value, with the remove and warning fields
// set in between. The list must not be reordered or shortened, since records and entries are
// matched by position only.
STATUS KvRichText::CleanScriptBomb(KvScripts* scripts) {
  if (!scripts) return KV_ERR_SCRIPT_CLEAN;
  WorkBuffer buffer;
  if (!buffer.Allocate()) return KV_ERR_SCRIPT_CLEAN;
  // These pointers are lent for the walk and cleared right after it, as the buffer is freed when
  // this function returns.
  scripts->m_buffer = buffer.bytes();
  scripts->m_writePos = buffer.bytes();
  scripts->m_index = -1;
  STATUS status = EnumCompositeBuffer(m_valueBlock, m_valueLength, CleanRecord, scripts);
  DWORD bytes = static_cast<DWORD>(scripts->m_writePos - scripts->m_buffer);
  scripts->m_buffer = scripts->m_writePos = nullptr;
  if (status != NOERROR) return KV_ERR_SCRIPT_CLEAN;
  WORD nameLength = static_cast<WORD>(std::strlen(m_name));
  // The cleaned item is added before the old one is destroyed, so a failed append leaves the note
  // with its original content.
  if (NSFItemAppend(m_note, 0, m_name, nameLength, TYPE_COMPOSITE, buffer.bytes(), bytes) != NOERROR) {
    return KV_ERR_SCRIPT_CLEAN;
  }
  return Destroy() == NOERROR ? NOERROR : KV_ERR_SCRIPT_CLEAN;
}

// Builds a link in the item m_name of m_note to the note noteId of db. The view comes from viewOid
// or, when that is null, from the database's default view.
STATUS KvRichText::CreateDocumentLink(DBHANDLE db, NOTEID noteId, const ORIGINATORID* viewOid) {
  if (CompoundTextCreate(m_note, m_name, &m_compound) != NOERROR) {
    m_compound = NULLHANDLE;
    return KV_ERR_COMPOUND_CREATE;
  }
  // The shared way out while the compound text is open: it discards the context and clears the
  // handle, so no later call can use it. Notes opened here are not covered and must be closed by
  // the failing branch.
  auto fail = [this](bool log, const char* text) {
    if (log) KVLOG(1, "%s", text);
    CompoundTextDiscard(m_compound);
    m_compound = NULLHANDLE;
    return KV_ERR_DOCLINK;
  };
  ORIGINATORID view = {};
  if (viewOid) {
    view = *viewOid;
  } else {
    NOTEID viewId = 0;
    STATUS status = NSFDbGetSpecialNoteID(db, 0x8008, &viewId);
    if (ERR(status) == kNoDefaultView) return fail(true, "there no default view");
    NOTEHANDLE viewNote = NULLHANDLE;
    // The status is tested first, so viewId is used only when the lookup succeeded.
    if (status != NOERROR || NSFNoteOpenExt(db, viewId, 0x3000000, &viewNote) != NOERROR) {
      return fail(true, "Error: unable to open view note.");
    }
    NSFNoteGetInfo(viewNote, _NOTE_OID, &view);
    // Only the view's identity is needed, so its note is closed before the target is opened.
    NSFNoteClose(viewNote);
  }
  NOTEHANDLE target = NULLHANDLE;
  if (NSFNoteOpenExt(db, noteId, 0x3000000, &target) != NOERROR) return fail(true, "Error: unable to open note");
  ORIGINATORID targetOid = {};
  NSFNoteGetInfo(target, _NOTE_OID, &targetOid);
  DBREPLICAINFO replica;
  if (NSFDbReplicaInfoGet(db, &replica) != NOERROR) {
    // From here on the target note is open, so each failing branch closes it before it calls fail.
    NSFNoteClose(target);
    return fail(true, "Error: unable to get replia info from database");
  }
  // The link consists of the database's replica ID, the view's UNID and the note's UNID; the
  // sequence part of each originator ID is left out.
  UNID viewUnid = {view.File, view.Note};
  UNID noteUnid = {targetOid.File, targetOid.Note};
  if (CompoundTextAddDocLink(m_compound, replica.ID, viewUnid, noteUnid, "", 0) != NOERROR) {
    NSFNoteClose(target);
    return fail(true, "Error: unable to add doc link to Compound Text context.");
  }
  if (CompoundTextClose(m_compound, nullptr, nullptr, nullptr, 0) != NOERROR) {
    CompoundTextDiscard(m_compound);
    KVLOG(1, "Error: Close CD resource fail!!! .");
  }
  // The context has ended by now, closed or discarded, so the handle must not be used again.
  m_compound = NULLHANDLE;
  NSFNoteClose(target);
  return NOERROR;
}

STATUS KvRichTexts::Initialize(NOTEHANDLE note, const char* name, int) {
  m_noteHandle = note;
  m_texts.clear();
  KvRichText first;
  STATUS status = first.Initialize(note, name, 0);
  if (status != NOERROR && status != KV_ERR_RICHTEXT_INIT) return status;
  BLOCKID item = first.GetItemBlock();
  // A first item of another type (a text) hides no rich text behind it:
  // the walk starts there all the same, but only rich text is collected.
  STATUS firstStatus = status;
  if (status == NOERROR) m_texts.push_back(first);
  // Without an item block there is nothing to step on from, so the walk cannot start.
  if (status != NOERROR && ISNULLBLOCKID(item)) return status;
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  while (true) {
    BLOCKID next;
    WORD type = 0;
    status = NSFItemInfoNext(note, item, name, nameLength, &next, &type, nullptr, nullptr);
    if (status != NOERROR) {
      // Running out of items is the normal end; another error is returned, with the texts found so
      // far left in the collection.
      if (ERR(status) != ERR_ITEM_NOT_FOUND) return status;
      // When no item was rich text, the first item's error is returned, so a field made of plain
      // text only gives KV_ERR_RICHTEXT_INIT and not an empty success.
      return m_texts.empty() ? firstStatus : NOERROR;
    }
    item = next;
    if (type != TYPE_COMPOSITE) continue;
    KvRichText text;
    // Bound by block and not by name, as a lookup by name would lead back to the first item.
    status = text.BindItemBlock(note, name, next);
    if (status != NOERROR) return status;
    m_texts.push_back(text);
  }
}

STATUS KvRichTexts::AppendItems(NOTEHANDLE note, const char* name) {
  // The name is stored in the collection first, and the walk is given that stored copy instead of
  // the caller's pointer.
  m_names.emplace_back(name);
  const char* kept = m_names.back().c_str();
  std::vector<KvRichText> previous;
  // Initialize clears m_texts, so the earlier texts are set aside and put back in front of the new
  // ones. This also happens when the walk fails, so an error loses none of them.
  previous.swap(m_texts);
  STATUS status = Initialize(note, kept, 0);
  previous.insert(previous.end(), m_texts.begin(), m_texts.end());
  m_texts.swap(previous);
  return status;
}

// Adds up the lengths that GetText works with, so the sum is the buffer size GetBodyContent2Buf
// needs. After an error sum holds only the part added before it.
STATUS KvRichTexts::GetTotalTextLen(unsigned& sum) {
  sum = 0;
  for (KvRichText& text : m_texts) {
    unsigned length = 0;
    STATUS status = text.GetTextLen(length);
    if (status != NOERROR) return status;
    sum += length;
  }
  return NOERROR;
}

STATUS KvRichTexts::GetBodyContent2Buf(char* buffer, unsigned size) {
  unsigned used = 0;
  for (KvRichText& text : m_texts) {
    unsigned written = 0;
    // GetText never writes more than the space it is given, so used cannot pass size and the
    // subtraction cannot wrap. Once the buffer is full, later texts add nothing. No separator or
    // terminator is written.
    STATUS status = text.GetText(buffer + used, size - used, &written);
    if (status != NOERROR) return status;
    used += written;
  }
  return NOERROR;
}

STATUS KvRichTexts::GetShownText(std::string* text) {
  text->clear();
  const char* previousName = nullptr;
  for (KvRichText& item : m_texts) {
    unsigned length = 0;
    STATUS status = item.GetTextLen(length);
    if (status != NOERROR) return status;
    std::string part(length, '\0');
    unsigned written = 0;
    // An empty text is not fetched, but its item still takes part in the field comparison below.
    if (length != 0 && (status = item.GetText(&part[0], length, &written)) != NOERROR) return status;
    // The fetched text can be shorter than the length asked for, and the unused zero bytes must
    // not reach the result.
    part.resize(written);
    const bool otherField = previousName != nullptr && strcasecmp(previousName, item.GetName()) != 0;
    // A field's text may be spread over several items, so a break is put in only where a new field
    // or paragraph begins. Items "abc" and "def" of one field give "abcdef" when the second does
    // not start a paragraph, and the two parts with a carriage return between them when it does.
    if (!text->empty() && (otherField || item.StartsParagraph())) *text += '\r';
    *text += part;
    previousName = item.GetName();
  }
  return NOERROR;
}
