// KvRichText.h - one rich-text item (KvRichText), all rich-text items of one
// name (KvRichTexts), and the code found in rich text (KvScript, KvScripts).
//
// The rich-text views give the plain text of a body to the content filters,
// append document links, collect the code a document can run (LotusScript
// and formula hotspots, simple-action formulas, the auto-launch record) and
// rewrite an item without the code the script scanner marked. Like every
// item view they borrow the caller's note handle and item name.
#ifndef SERVERTASK_KVRICHTEXT_H
#define SERVERTASK_KVRICHTEXT_H

#include <string>
#include <list>
#include <vector>

#include "KvItem.h"
#include "notes/global.h"
#include "notes/nsfdb.h"

// Script kinds.
typedef int KVDSCRIPTTYPE;
constexpr KVDSCRIPTTYPE KV_SCRIPT_LOTUSSCRIPT = 0;
constexpr KVDSCRIPTTYPE KV_SCRIPT_FORMULA = 1;
constexpr KVDSCRIPTTYPE KV_SCRIPT_AUTOLAUNCH = 2;  // the entry of an auto-launch record

// Entry states: as found, and marked by the script scanner for cleaning.
constexpr int KV_SCRIPT_STATE_CLEAN = 1;
constexpr int KV_SCRIPT_STATE_FOUND = 2;

// Size of the cleaning walk's work buffer.
constexpr DWORD KV_RICHTEXT_WORK_BUFFER = 65406;

struct KvScript {
  KVDSCRIPTTYPE kind = KV_SCRIPT_LOTUSSCRIPT;
  std::string text;            // LotusScript source or formula source text
  std::string warningMessage;  // set by the script scanner
  std::string warningTitle;    // set by the script scanner
  int remove = 0;              // 1: the code is to be removed
  int warn = 0;                // 1: a warning prompt replaces the code
  int autoLaunch = 0;          // 1: auto-launch on create, edit or read
  int state = KV_SCRIPT_STATE_FOUND;
};

class KvScripts {
 public:
  void Append(const KvScript& script) { m_entries.push_back(script); }
  size_t GetCount() const { return m_entries.size(); }
  KvScript& operator[](size_t i) { return m_entries[i]; }
  const KvScript& operator[](size_t i) const { return m_entries[i]; }

  short m_index = -1;               // entry index of the cleaning walk
  char* m_writePos = nullptr;       // write position in the work buffer
  char* m_buffer = nullptr;         // start of the work buffer
  std::vector<KvScript> m_entries;  // in record order
};

class KvRichText : public KvItem {
 public:
  KvRichText() = default;
  ~KvRichText() override = default;

  // KvItem::Initialize; 0 when bind-only or the item is rich text, 43031 for
  // another type or a failed lookup, 546 passed through.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  // Whether the item's first record starts a paragraph.
  bool StartsParagraph() const;
  // Binds an item block found by a collection walk.
  STATUS BindItemBlock(NOTEHANDLE note, const char* name, BLOCKID itemBlock) {
    return BindBlock(note, name, itemBlock);
  }

  // Plain-text length (LF lines, no wrapping, tabs stripped); never more
  // than the value length minus 1. A failing conversion's status masked.
  STATUS GetTextLen(unsigned& length);
  // Plain text with CR line ends into buffer, at most size bytes; the
  // number of bytes written into *written.
  STATUS GetText(char* buffer, unsigned size, unsigned* written);
  // Collects the item's code into scripts (appended in record order).
  STATUS GetScript(KvScripts* scripts);
  // Rewrites the item without the code whose entries are marked for removal;
  // 0 or 43048.
  STATUS CleanScriptBomb(KvScripts* scripts);
  // Appends a link to note noteId of database db (through the view viewOid,
  // or the database's default view); 0, 43014 or 43032.
  STATUS CreateDocumentLink(DBHANDLE db, NOTEID noteId, const ORIGINATORID* viewOid);

 protected:
  DHANDLE m_compound = NULLHANDLE;  // compound-text context of CreateDocumentLink
};

class KvRichTexts : public KvItems {
 public:
  KvRichTexts() = default;
  ~KvRichTexts() override = default;

  // Binds every rich-text item of the name, in note order; items of another
  // type (a text) are passed over. 546 when the name has no item,
  // KV_ERR_RICHTEXT_INIT when none of its items is rich text, the first
  // lookup's status otherwise.
  STATUS Initialize(NOTEHANDLE note, const char* name, int flag) override;
  // Appends every item of another name to the collection (the collection
  // keeps its own copy of the name); the walk's status.
  STATUS AppendItems(NOTEHANDLE note, const char* name);
  STATUS GetTotalTextLen(unsigned& sum);
  // The plain text of every item, in order, without separators or
  // terminator; never more than size bytes (the rest is cut).
  STATUS GetBodyContent2Buf(char* buffer, unsigned size);
  // The plain text of every item, in order, as the client shows them one
  // after the other: an item that starts with a paragraph, or that belongs
  // to another field than the one before it, starts a new line (CR line
  // ends, as GetText gives them); the first failing conversion's status.
  STATUS GetShownText(std::string* text);

  size_t GetCount() const { return m_texts.size(); }
  KvRichText& operator[](size_t i) { return m_texts[i]; }

 private:
  std::vector<KvRichText> m_texts;
  NOTEHANDLE m_noteHandle = NULLHANDLE;
  std::list<std::string> m_names;  // names of AppendItems, stable addresses
};

#endif  // SERVERTASK_KVRICHTEXT_H
