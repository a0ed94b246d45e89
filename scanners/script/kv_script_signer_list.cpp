// kv_script_signer_list.cpp - the allowed signers of the script filter:
// split, canonicalised, compared whole without case.
#include "KvScriptSignerList.h"

#include <cstring>

#include "kv_script_text.h"
#include "notes/dname.h"
#include "notes/global.h"
#include "notes/nsfdb.h"

namespace {

// Turns a text of signer names, one per line, into canonical upper-cased names and tells whether a
// given signer is among them. Load and Contains send names through the same Canonical step, so the
// abbreviated and full forms of one name meet as equal strings. A name that is blank or refused by
// DNCanonicalize becomes an empty string, which Load does not store and Contains answers with 0.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string KvScriptSignerList::Canonical(const std::string& name) {
  std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return std::string();
  char canonical[MAXUSERNAME + 1] = {0};
  WORD length = 0;
  if (DNCanonicalize(0, nullptr, trimmed.c_str(), canonical, sizeof(canonical), &length) != NOERROR) {
    return std::string();
  }
  std::string out(canonical, strnlen(canonical, length));
  kvscript::UpperSingleByteLetters(&out);
  return out;
}

void KvScriptSignerList::Load(const std::string& text) {
  if (text == m_text) return;  // an empty list at first, as Load("") makes it
  m_text = text;
  m_names.clear();
  size_t start = 0;
  // CR LF leaves an empty piece between its two characters, dropped below. The last piece sets
  // start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string name = Canonical(text.substr(start, end - start));
    if (!name.empty()) m_names.push_back(name);
    start = end + 1;
  }
}

int KvScriptSignerList::Contains(const std::string& signer) const {
  std::string wanted = Canonical(signer);
  if (wanted.empty()) return 0;
  for (const std::string& name : m_names)
    if (name == wanted) return 1;
  return 0;
}
