// kv_mail_address.cpp - the address of the first mailbox of a header value.
//
// The value is walked once: quoted strings and comments (nested, with
// backslash escapes) never end a mailbox; text inside <> is the address; a
// ',' or ';' ends a mailbox only once an address was seen, since a display
// name whose encoded words were decoded may hold a bare comma ("Able, Alice
// <alice@example.test>"). Within one mailbox the last <> wins: an earlier
// one can only come from a decoded display name.
#include "KvMailAddress.h"

#include <string.h>

std::string KvMailAddress::Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool KvMailAddress::IsAddrSpec(const std::string& text) {
  bool quoted = false, at = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == ' ' || c == '\t') return false;
    else if (c == '@') at = true;
  }
  return at && !quoted;
}

std::string KvMailAddress::Of(const std::string& value) {
  std::string bare;     // the mailbox's text outside comments and <>
  std::string angle;    // the last <> of the mailbox
  bool haveAngle = false;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    char c = value[i];
    if (c == '"') {
      // A quoted string stays as written: it may be a quoted local part.
      size_t start = i++;
      while (i < n && value[i] != '"') i += value[i] == '\\' ? 2 : 1;
      if (i < n) ++i;
      bare += value.substr(start, (i > n ? n : i) - start);
      continue;
    }
    if (c == '(') {
      int depth = 0;
      do {
        if (value[i] == '\\') ++i;
        else if (value[i] == '(') ++depth;
        else if (value[i] == ')') --depth;
        ++i;
      } while (i < n && depth > 0);
      bare += ' ';  // a comment separates words
      continue;
    }
    if (c == '<') {
      size_t close = value.find('>', i + 1);
      if (close == std::string::npos) {
        bare += value.substr(i);  // no address after all
        break;
      }
      angle = Trim(value.substr(i + 1, close - i - 1));
      haveAngle = true;
      i = close + 1;
      continue;
    }
    if (c == ':' && !haveAngle && !IsAddrSpec(Trim(bare))) {
      bare.clear();  // a group name
      ++i;
      continue;
    }
    if (c == ',' || c == ';') {
      std::string word = Trim(bare);
      if (haveAngle) return angle;
      if (IsAddrSpec(word)) return word;
      bare += c;  // part of a display name: the mailbox goes on
      ++i;
      continue;
    }
    bare += c;
    ++i;
  }
  if (haveAngle) return angle;
  std::string word = Trim(bare);
  if (IsAddrSpec(word)) return word;
  return Trim(value);
}

std::string KvMailAddress::SingleRecipient(const std::string& value) {
  const char* separators = ",;";
  if (value.find_first_of(separators) == std::string::npos) return value;
  std::string address = Of(value);
  return address.find_first_of(separators) == std::string::npos ? address : std::string();
}

std::string KvMailAddress::Specials(const std::string& text) {
  std::string found;
  for (char c : text)
    if (c != '\0' && strchr(",;:<>()@\"\\", c) != nullptr) found += c;
  return found;
}

std::string KvMailAddress::SingleRecipient(const std::string& value, const std::string& field) {
  // Nothing decoded, or the decoded words are plain text: the value has the
  // field's structure.
  if (field.find("=?") == std::string::npos || Specials(value) == Specials(field)) return SingleRecipient(value);
  std::string address = Of(field);
  return IsAddrSpec(address) && address.find_first_of(",;") == std::string::npos ? address : std::string();
}
