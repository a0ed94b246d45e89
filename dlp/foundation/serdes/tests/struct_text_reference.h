// The struct text reader as it was before it read in place (each name and
// body copied out with substr, then decoded through a scratch buffer), kept
// only as the reference the differential test compares the reader with.
#ifndef DLP_FOUNDATION_SERDES_TESTS_STRUCT_TEXT_REFERENCE_H
#define DLP_FOUNDATION_SERDES_TESTS_STRUCT_TEXT_REFERENCE_H

#include <string>

#include "qfbasic/QFStruct.h"

namespace struct_text_reference {

using qfbasic::QFStruct;

// Parses struct text by recursive descent, as a plain model to compare another reader with. read
// takes the struct's name, then loops over members, each a bracketed name, a kind byte and a body
// running to its matching closer; decodeVector splits vector and set bodies, filling the set when
// one is given and the vector otherwise. QFStruct::lookForMatch finds the closers and
// QFStruct::decode removes the escapes. Malformed input raises no error: reading stops there and
// what was gathered stays.
inline void decodeVector(const std::string& body, QFStruct::Vector& out, QFStruct::Set* set) {
  if (body.size() < 2 || body[0] != '(') return;
  size_t pos = 1;
  while (true) {
    size_t close = 0;
    if (!QFStruct::lookForMatch(body, body.size(), pos, '(', ')', close)) return;
    std::string element;
    QFStruct::decode(body.substr(pos, close - pos), element);
    if (set)
      set->insert(element);
    else
      out.push_back(element);
    // Another element needs an opening parenthesis right after the closer and at least one byte
    // more. For "(a)(b)" close is 2, body[3] opens the next element and pos becomes 4.
    if (close + 2 >= body.size() || body[close + 1] != '(') return;
    pos = close + 2;
  }
}

// Reads the half-open range from begin to end, so nested structs recurse on the same text with
// narrower bounds and one more level of depth.
inline QFStruct read(const std::string& text, size_t begin, size_t end, int depth = 0) {
  QFStruct result;
  if (end > text.size()) end = text.size();
  if (begin >= end || text[begin] != '<') return result;
  size_t nameEnd = 0;
  if (!QFStruct::lookForMatch(text, end, begin + 1, '<', '>', nameEnd)) return result;
  QFStruct::decode(text.substr(begin + 1, nameEnd - begin - 1), result.name);
  size_t p = nameEnd + 1;
  while (p < end && text[p] == '<') {
    size_t memberEnd = 0;
    if (!QFStruct::lookForMatch(text, end, p + 1, '<', '>', memberEnd)) break;
    std::string member;
    QFStruct::decode(text.substr(p + 1, memberEnd - p - 1), member);
    if (memberEnd + 1 >= end) break;
    const char kind = text[memberEnd + 1];
    const char* kinds = "([^*{";
    const char* closes = ")]$#}";
    // The two strings run in parallel: '^' is at index 2 of kinds, so its closer is '$' at index 2
    // of closes.
    const char* at = kind != 0 ? std::char_traits<char>::find(kinds, 5, kind) : nullptr;
    if (at == nullptr) return result;
    const char close = closes[at - kinds];
    const size_t bodyBegin = memberEnd + 2;
    size_t bodyEnd = 0;
    if (!QFStruct::lookForMatch(text, end, bodyBegin, kind, close, bodyEnd)) break;
    // Refusing the struct ends only this level; the callers keep what they have and go on after
    // their own closers.
    if (kind == '{' && depth >= QFStruct::kMaxNestingDepth) break;
    // A member with an empty name is still matched to its closer, so the loop can step over it.
    if (!member.empty()) {
      const std::string body = text.substr(bodyBegin, bodyEnd - bodyBegin);
      switch (kind) {
        case '(': {
          std::string value;
          QFStruct::decode(body, value);
          // Plain assignment makes the last of several members with the same name and kind win.
          result.scalars[member] = value;
          break;
        }
        case '[': {
          QFStruct::Vector elements;
          decodeVector(body, elements, nullptr);
          result.vectors[member] = elements;
          break;
        }
        case '^': {
          QFStruct::Map entries;
          if (body.size() >= 2 && body[0] == '<') {
            size_t pos = 1;
            while (true) {
              size_t keyEnd = 0;
              if (!QFStruct::lookForMatch(body, body.size(), pos, '<', '>', keyEnd)) break;
              std::string key;
              QFStruct::decode(body.substr(pos, keyEnd - pos), key);
              if (keyEnd + 2 >= body.size() || body[keyEnd + 1] != '(') break;
              size_t valueEnd = 0;
              if (!QFStruct::lookForMatch(body, body.size(), keyEnd + 2, '(', ')', valueEnd)) break;
              // The value of an empty key has already been matched above, so only the storing is
              // skipped and the next pair can still be found.
              if (!key.empty()) {
                std::string value;
                QFStruct::decode(body.substr(keyEnd + 2, valueEnd - keyEnd - 2), value);
                entries[key] = value;
              }
              if (valueEnd + 2 >= body.size() || body[valueEnd + 1] != '<') break;
              // For "<k>(1)<j>(2)" keyEnd is 2 and valueEnd is 5, so pos becomes 7, the first byte
              // of the next key.
              pos = valueEnd + 2;
            }
          }
          result.maps[member] = entries;
          break;
        }
        case '*': {
          QFStruct::Vector unused;
          QFStruct::Set elements;
          decodeVector(body, unused, &elements);
          result.sets[member] = elements;
          break;
        }
        default:
          result.structs[member] = read(text, bodyBegin, bodyEnd, depth + 1);
          break;
      }
    }
    p = bodyEnd + 1;
  }
  return result;
}

}  // namespace struct_text_reference

#endif  // DLP_FOUNDATION_SERDES_TESTS_STRUCT_TEXT_REFERENCE_H
