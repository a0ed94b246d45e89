// note_source.cpp - reading note source files (see note_source.h).
//
// The reader works line by line: a directive (@class, @unid, @parent), an
// item line (name, type, values) or a continuation line (leading blanks) that
// adds values to the item above. Values are cut into tokens first - quoted
// texts and bare words, separated by blanks or commas - and then checked
// against the item's type, so every message names the line it is about.
#include "note_source.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace domsim {
namespace {

// Turns the text of a note source into a checked NoteSource. ReadFile loads the bytes and hands
// them to ReadText, which takes one line at a time: Tokenize cuts it, then ParseClass or AddValues
// checks the tokens and stores them. An item may grow over several lines, so CheckComplete looks
// for missing values only after the last line. The first error ends the reading with a message and
// leaves the note partly filled, so callers must not use it after false.
struct Token {
  std::string text;
  // Kept beside the text because the checks depend on it: 12 is a number and "12" a text, though
  // both carry the same characters.
  bool quoted = false;
};

struct ClassName {
  const char* name;
  unsigned value;
};

// Note classes by name (the values of notes/nsfdb.h).
const ClassName kClasses[] = {
    {"document", 0x0001}, {"info", 0x0002}, {"form", 0x0004},   {"view", 0x0008},  {"icon", 0x0010},
    {"design", 0x0020},   {"help", 0x0100}, {"filter", 0x0200}, {"field", 0x0400}, {"replformula", 0x0800},
};
// A separate bit on top of the class value: "form default" becomes 0x0004 | 0x8000 = 0x8004.
constexpr unsigned kDefaultFlag = 0x8000;

// ReadText compares these names exactly, so "Text" is not accepted for "text".
const struct {
  const char* name;
  ItemKind kind;
} kKinds[] = {
    {"text", ItemKind::kText},         {"textlist", ItemKind::kTextList},
    {"number", ItemKind::kNumber},     {"numberlist", ItemKind::kNumberList},
    {"time", ItemKind::kTime},         {"timelist", ItemKind::kTimeList},
    {"richtext", ItemKind::kRichText},
};

bool IsHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    // isxdigit is only defined for unsigned char values, so bytes above 0x7F need the cast where
    // char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // The length test comes first; without it "Form" would match the start of "Formula".
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Cuts the rest of a line into tokens. False with a message on an
// unterminated quote or an unknown escape.
bool Tokenize(const std::string& text, std::vector<Token>* tokens, std::string* message) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A comma counts as a blank, so lists may be written with or without commas and a doubled
    // comma adds no empty value. '\r' is skipped because getline leaves it at the end of CRLF
    // lines.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
      continue;
    }
    // Reached only where a token would begin; a '#' within quotes or inside a bare word such as
    // a#b is part of the value.
    if (c == '#') break;  // a comment to the end of the line
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          token.text.push_back(d);
          continue;
        }
        // A backslash at the very end of the line leaves the loop with closed still false, so it
        // is reported as an unclosed text.
        if (i >= text.size()) break;
        char e = text[i++];
        switch (e) {
          case '"':
            token.text.push_back('"');
            break;
          case '\\':
            token.text.push_back('\\');
            break;
          case 't':
            token.text.push_back('\t');
            break;
          case 'n':
            // Token texts can therefore hold zero bytes; take their length from size(), not from a
            // C string scan.
            token.text.push_back('\0');
            break;
          default:
            *message = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        *message = "a quoted text is not closed";
        return false;
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',' && text[i] != '\r') {
        token.text.push_back(text[i++]);
      }
    }
    tokens->push_back(token);
  }
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  // Without this test an empty text would pass as 0, since strtod stops at its start, which is
  // also its end. The range "..6" gets here with an empty left side.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "4x" fails, and errno, cleared above, catches values out of
  // range such as 1e999.
  return errno == 0 && end == text.c_str() + text.size();
}

// Adds the tokens of one line to an item, checking them against its kind.
bool AddValues(const std::vector<Token>& tokens, ItemSource* item, std::string* message) {
  // Values are added to what the item already holds, as a continuation line calls this again for
  // the same item. That is why the one-value checks look at the item and not at the number of
  // tokens.
  for (const Token& token : tokens) {
    switch (item->kind) {
      case ItemKind::kText:
      case ItemKind::kTime:
        if (!token.quoted) {
          *message = "expected a quoted text, found " + token.text;
          return false;
        }
        if (!item->texts.empty()) {
          *message = "item " + item->name + " takes one value (use a list type for more)";
          return false;
        }
        item->texts.push_back(token.text);
        break;
      case ItemKind::kTextList:
      case ItemKind::kRichText:
        if (!token.quoted) {
          *message = "expected a quoted text, found " + token.text;
          return false;
        }
        item->texts.push_back(token.text);
        break;
      case ItemKind::kTimeList: {
        if (!token.quoted) {
          *message = "expected a quoted time, found " + token.text;
          return false;
        }
        // Cuts at the first "..": "08:00..18:00" becomes the pair "08:00" and "18:00". Whether the
        // parts are real times is not checked here.
        size_t dots = token.text.find("..");
        if (dots == std::string::npos) {
          item->texts.push_back(token.text);
        } else {
          item->timePairs.emplace_back(token.text.substr(0, dots), token.text.substr(dots + 2));
        }
        break;
      }
      case ItemKind::kNumber:
      case ItemKind::kNumberList: {
        if (token.quoted) {
          *message = "expected a number, found the text \"" + token.text + "\"";
          return false;
        }
        size_t dots = token.text.find("..");
        double low = 0, high = 0;
        // Only a numberlist takes ranges: 4..6 is stored as the pair (4, 6). For a plain number
        // the same token goes on to ParseNumber, which fails because strtod stops after "4.".
        if (dots != std::string::npos && item->kind == ItemKind::kNumberList) {
          if (!ParseNumber(token.text.substr(0, dots), &low) || !ParseNumber(token.text.substr(dots + 2), &high)) {
            *message = "not a number range: " + token.text;
            return false;
          }
          item->numberPairs.emplace_back(low, high);
          // Leaves the switch only; the loop goes on with the next token.
          break;
        }
        if (!ParseNumber(token.text, &low)) {
          *message = "not a number: " + token.text;
          return false;
        }
        if (item->kind == ItemKind::kNumber && !item->numbers.empty()) {
          *message = "item " + item->name + " takes one value (use numberlist for more)";
          return false;
        }
        item->numbers.push_back(low);
        break;
      }
    }
  }
  return true;
}

bool ParseClass(const std::vector<Token>& tokens, unsigned* noteClass, std::string* message) {
  if (tokens.empty() || tokens.size() > 2 || tokens[0].quoted) {
    *message = "@class takes a class name or number and an optional \"default\"";
    return false;
  }
  unsigned value = 0;
  bool known = false;
  for (const ClassName& entry : kClasses) {
    if (tokens[0].text == entry.name) {
      value = entry.value;
      known = true;
    }
  }
  if (!known) {
    char* end = nullptr;
    // Base 0 accepts hexadecimal, decimal and octal, so 0x0100, 256 and 0400 name the same class.
    // The limit 0x7FFF keeps the default bit out of the number; only the word "default" sets it.
    unsigned long number = std::strtoul(tokens[0].text.c_str(), &end, 0);
    if (tokens[0].text.empty() || *end != '\0' || number == 0 || number > 0x7FFF) {
      *message = "unknown note class " + tokens[0].text;
      return false;
    }
    value = static_cast<unsigned>(number);
  }
  if (tokens.size() == 2) {
    if (tokens[1].text != "default" || tokens[1].quoted) {
      *message = "unknown class option " + tokens[1].text;
      return false;
    }
    value |= kDefaultFlag;
  }
  *noteClass = value;
  return true;
}

// True when the note's values are complete: every single-valued item has
// its value.
bool CheckComplete(const NoteSource& note, std::string* error) {
  // List and rich-text items may stay empty. The pair vectors need no look, since AddValues fills
  // them for list kinds only.
  for (const ItemSource& item : note.items) {
    bool single = item.kind == ItemKind::kText || item.kind == ItemKind::kTime || item.kind == ItemKind::kNumber;
    bool empty = item.texts.empty() && item.numbers.empty();
    if (single && empty) {
      *error = note.file + ":" + std::to_string(item.line) + ": item " + item.name + " has no value";
      return false;
    }
  }
  return true;
}

}  // namespace

// The pointer leads into items and is no longer valid once that vector grows.
const ItemSource* NoteSource::Find(const std::string& name) const {
  for (const ItemSource& item : items) {
    if (EqualsNoCase(item.name, name)) return &item;
  }
  return nullptr;
}

std::string NoteSource::Text(const std::string& name) const {
  const ItemSource* item = Find(name);
  if (!item || item->kind != ItemKind::kText || item->texts.empty()) return "";
  // Only a value that is exactly "@unid" is replaced, and the result is empty when the source
  // fixes no UNID.
  return item->texts[0] == "@unid" ? unid : item->texts[0];
}

bool NoteSourceReader::ReadFile(const std::string& path, NoteSource* note, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "Cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ReadText(text.str(), path, note, error);
}

bool NoteSourceReader::ReadText(const std::string& text, const std::string& name, NoteSource* note,
                                std::string* error) {
  *note = NoteSource();
  note->file = name;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  // Points into note->items, so it is set again after each push_back, which may move the elements.
  ItemSource* current = nullptr;  // the item a continuation line adds to
  while (std::getline(in, line)) {
    ++lineNumber;
    std::string message;
    // Returns false so that callers can write "return fail(...)"; the line number is captured by
    // reference and is the current one.
    auto fail = [&](const std::string& what) {
      *error = name + ":" + std::to_string(lineNumber) + ": " + what;
      return false;
    };
    size_t start = line.find_first_not_of(" \t\r");
    // Leaves current as it is, so comments and empty lines may stand between an item and its
    // continuation.
    if (start == std::string::npos || line[start] == '#') continue;
    if (start > 0) {
      if (!current) return fail("a continuation line without an item above it");
      std::vector<Token> tokens;
      if (!Tokenize(line.substr(start), &tokens, &message) || !AddValues(tokens, current, &message)) {
        return fail(message);
      }
      continue;
    }
    size_t nameEnd = line.find_first_of(" \t\r");
    std::string word = line.substr(0, nameEnd);
    std::string rest = nameEnd == std::string::npos ? "" : line.substr(nameEnd);
    std::vector<Token> tokens;
    if (word[0] == '@') {
      // A directive ends the item above it; an indented line that follows is an error, not a
      // further value of that item.
      current = nullptr;
      if (!Tokenize(rest, &tokens, &message)) return fail(message);
      if (word == "@class") {
        if (!ParseClass(tokens, &note->noteClass, &message)) return fail(message);
      } else if (word == "@unid" || word == "@parent") {
        if (tokens.size() != 1 || !IsHex32(tokens[0].text)) return fail(word + " takes 32 hexadecimal digits");
        (word == "@unid" ? note->unid : note->parentUnid) = Upper(tokens[0].text);
      } else {
        return fail("unknown directive " + word);
      }
      continue;
    }
    size_t typeStart = rest.find_first_not_of(" \t");
    if (typeStart == std::string::npos) return fail("item " + word + " has no type");
    // For "NUMBER number 1" the rest is " number 1": the type runs from index 1 up to 7, and " 1"
    // goes to Tokenize.
    size_t typeEnd = rest.find_first_of(" \t\r", typeStart);
    std::string type = rest.substr(typeStart, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeStart);
    ItemSource item;
    item.name = word;
    item.line = lineNumber;
    bool known = false;
    for (const auto& entry : kKinds) {
      if (type == entry.name) {
        item.kind = entry.kind;
        known = true;
      }
    }
    if (!known) return fail("unknown item type " + type + " of item " + word);
    // Find ignores case, so "form" after "Form" counts as a repeat.
    if (note->Find(word)) return fail("item " + word + " is given twice");
    // An item line may end after its type, as the values can follow on continuation lines.
    if (typeEnd != std::string::npos &&
        (!Tokenize(rest.substr(typeEnd), &tokens, &message) || !AddValues(tokens, &item, &message))) {
      return fail(message);
    }
    note->items.push_back(item);
    current = &note->items.back();
  }
  return CheckComplete(*note, error);
}

}  // namespace domsim
