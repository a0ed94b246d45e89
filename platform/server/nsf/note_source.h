// note_source.h - the readable source form of one Notes note (data/zrn).
//
// A note file describes one note of a product database: its class, an
// optional fixed UNID, an optional parent (a response document) and its
// items with their types and values. data/zrn/README.md is the reference of
// the format; in short:
//
//   # a comment
//   @class form                    document (default), form, view, help,
//                                  info, icon, filter, field, replformula,
//                                  a number (0x0100), "default" may follow
//   @unid  4825784E000F2A61C1256E390066396D
//   @parent 4825784E000F2A614825758200A1B001
//   Form        text      "Policy"
//   Server      textlist  "*", "Mail01/Acme"
//   NUMBER      number    1
//   Groups      numberlist 1 2 9 4..6
//   IssueTime   time      "2026-01-01 08:00:00"
//   Schedule    timelist  "08:00..18:00"
//   Body        richtext  "first paragraph" "second paragraph"
//       "a line that begins with blanks continues the item above"
//
// Texts are double-quoted UTF-8 with the escapes \" \\ \t and \n (\n is the
// zero byte Notes keeps for a line break); the text @unid stands for the
// note's own UNID (fixed or new) in its 32-digit form. The reader only checks the syntax;
// NoteSourceWriter (product_database_setup.h) turns a source into a note.
#ifndef PLATFORM_SERVER_NOTE_SOURCE_H
#define PLATFORM_SERVER_NOTE_SOURCE_H

#include <string>
#include <utility>
#include <vector>

namespace domsim {

enum class ItemKind { kText, kTextList, kNumber, kNumberList, kTime, kTimeList, kRichText };

struct ItemSource {
  std::string name;
  ItemKind kind = ItemKind::kText;
  int line = 0;                                                // where it was written
  std::vector<std::string> texts;                              // text, textlist, richtext; time texts
  std::vector<double> numbers;                                 // number, numberlist singles
  std::vector<std::pair<double, double>> numberPairs;          // numberlist a..b entries
  std::vector<std::pair<std::string, std::string>> timePairs;  // timelist a..b entries
};

struct NoteSource {
  std::string file;             // the file it was read from (for messages)
  unsigned noteClass = 0x0001;  // NOTE_CLASS_DOCUMENT unless @class says otherwise
  std::string unid;             // 32 upper-case hex digits, or empty (a new UNID)
  std::string parentUnid;       // set for a response document
  std::vector<ItemSource> items;

  // The first item of that name (names compare without case), or null.
  const ItemSource* Find(const std::string& name) const;
  // The text of a text item, or "" when there is none.
  std::string Text(const std::string& name) const;
};

class NoteSourceReader {
 public:
  // Reads one note file. False with "file:line: message" in `error`.
  static bool ReadFile(const std::string& path, NoteSource* note, std::string* error);
  // Reads note source text; `name` names it in messages.
  static bool ReadText(const std::string& text, const std::string& name, NoteSource* note, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_NOTE_SOURCE_H
