// KvScriptSignerList.h - the script filter's allowed signers: documents
// signed by one of them are not examined.
//
// The setting is a list of Notes names (entries joined with a carriage
// return). Each entry and the signer are brought to canonical form
// ("CN=.../O=...") and compared whole, ignoring the case of single-byte
// letters: a name that is only a prefix or a part of a listed name never
// matches.
#ifndef SCANNERS_KVSCRIPTSIGNERLIST_H
#define SCANNERS_KVSCRIPTSIGNERLIST_H

#include <string>
#include <vector>

class KvScriptSignerList {
 public:
  // Replaces the list with the entries of text (separated by CR or LF;
  // blanks around an entry are dropped, empty entries skipped). The filter
  // loads its setting for every document: the same text again keeps the
  // names made from it (canonical forms depend on the text alone).
  void Load(const std::string& text);
  // 1 when signer names the same entry as one of the list, else 0.
  int Contains(const std::string& signer) const;
  size_t GetCount() const { return m_names.size(); }

  // Canonical form of a name, single-byte letters upper-cased; "" for a
  // name that cannot be canonicalised.
  static std::string Canonical(const std::string& name);

 private:
  std::vector<std::string> m_names;  // canonical, upper-cased
  std::string m_text;                // what m_names were made from
};

#endif  // SCANNERS_KVSCRIPTSIGNERLIST_H
