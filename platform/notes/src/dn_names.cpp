// dn_names.cpp - DNCanonicalize, DNAbbreviate and DNParse (rules in dname.h).
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "notes/dname.h"

namespace {

// Converts slash-separated names between a tagged and an untagged form, and finds the parts of a
// tagged name. DNCanonicalize and DNAbbreviate share one path: Form splits off the domain, cuts
// the name into components, gives tags by position and joins the pieces again, then Deliver copies
// the result out. DNParse does not take that path. It fills its result with pointers into the
// caller's string, so that string must outlive the DN_COMPONENTS.
struct Component {
  std::string tag;  // upper case, empty when the component had none
  std::string value;
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The match is exact, so the caller upper-cases and trims first. A piece with an unknown tag keeps
// its "=" in the value: "X=1" becomes an untagged component with value "X=1".
bool KnownTag(const std::string& tag) {
  return tag == "CN" || tag == "OU" || tag == "O" || tag == "C" || tag == "G" || tag == "S" || tag == "I" ||
         tag == "Q" || tag == "P" || tag == "A";
}

// Splits "name@domain" of a hierarchical name; flat names keep their "@".
void SplitDomain(const std::string& in, std::string* name, std::string* domain) {
  size_t at = in.find('@');
  bool hierarchical = in.find('/') != std::string::npos || in.find('=') != std::string::npos;
  // "Ann/Acme@Net" splits into "Ann/Acme" and "@Net", while in "a@b/Acme" the "/" after the "@"
  // keeps the name whole.
  if (hierarchical && at != std::string::npos && in.find('/', at) == std::string::npos) {
    *name = in.substr(0, at);
    *domain = in.substr(at);  // with its "@"
  } else {
    *name = in;
    domain->clear();
  }
}

// Empty pieces are kept, so "A//B" gives three components and the result is never an empty list.
std::vector<Component> Components(const std::string& name) {
  std::vector<Component> parts;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string piece = Trim(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    Component component;
    size_t equals = piece.find('=');
    if (equals != std::string::npos && KnownTag(Upper(Trim(piece.substr(0, equals))))) {
      component.tag = Upper(Trim(piece.substr(0, equals)));
      component.value = Trim(piece.substr(equals + 1));
    } else {
      component.value = piece;
    }
    parts.push_back(component);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Gives tags by position to a name written without them.
void AssignTags(std::vector<Component>* parts) {
  for (const Component& part : *parts) {
    // One tagged component is enough: "CN=Ann/Acme" leaves "Acme" untagged, and the canonical form
    // then writes it without a tag.
    if (!part.tag.empty()) return;  // a tagged name keeps its tags
  }
  size_t n = parts->size();
  if (n < 2) return;
  (*parts)[0].tag = "CN";
  size_t orgIndex = n - 1;
  // A two-byte last part counts as the country only if at least three parts exist, so that CN and
  // O still have a part each. "Ann/Sales/Acme/US" becomes CN, OU, O, C, but "Ann/US" becomes CN,
  // O.
  if (n >= 3 && (*parts)[n - 1].value.size() == 2) {
    (*parts)[n - 1].tag = "C";
    orgIndex = n - 2;
  }
  (*parts)[orgIndex].tag = "O";
  for (size_t i = 1; i < orgIndex; ++i) (*parts)[i].tag = "OU";
}

STATUS Deliver(const std::string& out, char* OutName, WORD OutSize, WORD* OutLength) {
  if (OutLength) *OutLength = 0;
  if (!OutName || OutSize == 0) return ERR_SA_BAD_ARGUMENT;
  // OutSize counts the terminating zero: a 10-byte name needs 11. A name that does not fit gives
  // an empty string, not a cut one.
  if (out.size() + 1 > OutSize) {
    OutName[0] = '\0';
    return ERR_SA_BUFFER_TOO_SMALL;
  }
  std::memcpy(OutName, out.c_str(), out.size() + 1);
  if (OutLength) *OutLength = static_cast<WORD>(out.size());
  return NOERROR;
}

std::string Form(const std::string& in, bool canonical) {
  std::string name, domain;
  SplitDomain(in, &name, &domain);
  // Returns the whole input, not name, because a domain may already have been split off: "a@b=c"
  // gives the name "a" here.
  if (name.find('/') == std::string::npos && name.find('=') == std::string::npos) return in;
  std::vector<Component> parts = Components(name);
  AssignTags(&parts);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    if (canonical && !parts[i].tag.empty()) out += parts[i].tag + "=";
    out += parts[i].value;
  }
  return out + domain;
}

}  // namespace

STATUS DNCanonicalize(DWORD, const char*, const char* InName, char* OutName, WORD OutSize, WORD* OutLength) {
  if (!InName) return ERR_SA_BAD_ARGUMENT;
  return Deliver(Form(InName, true), OutName, OutSize, OutLength);
}

STATUS DNAbbreviate(DWORD, const char*, const char* InName, char* OutName, WORD OutSize, WORD* OutLength) {
  if (!InName) return ERR_SA_BAD_ARGUMENT;
  return Deliver(Form(InName, false), OutName, OutSize, OutLength);
}

STATUS DNParse(DWORD, const char*, const char* InName, DN_COMPONENTS* Comp, WORD CompSize) {
  if (!InName || !Comp) return ERR_SA_BAD_ARGUMENT;
  // Must come before the memset, which writes the full structure whatever size the caller has.
  if (CompSize < sizeof(DN_COMPONENTS)) return ERR_SA_BUFFER_TOO_SMALL;
  std::memset(Comp, 0, sizeof(*Comp));
  size_t length = std::strlen(InName);
  // Only a "=" makes a name distinguished here. "Ann/Acme" gets DN_NONDIST, with all of it as CN.
  if (std::memchr(InName, '=', length) == nullptr) {
    // Not distinguished: the name part and the domain part around the first "@".
    Comp->Flags = DN_NONDIST;
    const char* at = static_cast<const char*>(std::memchr(InName, '@', length));
    size_t nameLength = at ? static_cast<size_t>(at - InName) : length;
    // The parts are not zero-terminated; their end is known only from the length fields.
    Comp->CN = InName;
    Comp->CNLength = static_cast<WORD>(nameLength);
    if (at) {
      Comp->Domain = at + 1;
      Comp->DomainLength = static_cast<WORD>(length - nameLength - 1);
    }
    return NOERROR;
  }
  // Domain: after the first "@" that no "/" follows.
  size_t end = length;
  const char* at = std::strchr(InName, '@');
  if (at && std::strchr(at, '/') == nullptr) {
    end = static_cast<size_t>(at - InName);
    Comp->Domain = at + 1;
    Comp->DomainLength = static_cast<WORD>(length - end - 1);
  }
  const char* units[8];
  WORD unitLengths[8];
  int unitCount = 0;
  size_t start = 0;
  while (start <= end) {
    const char* slash = static_cast<const char*>(std::memchr(InName + start, '/', end - start));
    size_t stop = slash ? static_cast<size_t>(slash - InName) : end;
    const char* piece = InName + start;
    size_t pieceLength = stop - start;
    const char* equals = static_cast<const char*>(std::memchr(piece, '=', pieceLength));
    if (equals) {
      // The tag is trimmed for the comparison but the value is not: "CN = Ann" gives the value "
      // Ann".
      std::string tag = Upper(Trim(std::string(piece, static_cast<size_t>(equals - piece))));
      const char* value = equals + 1;
      WORD valueLength = static_cast<WORD>(pieceLength - static_cast<size_t>(value - piece));
      if (tag == "CN") {
        Comp->CN = value;
        Comp->CNLength = valueLength;
      } else if (tag == "O") {
        Comp->O = value;
        Comp->OLength = valueLength;
      } else if (tag == "C") {
        Comp->C = value;
        Comp->CLength = valueLength;
      } else if (tag == "OU" && unitCount < 8) {
        units[unitCount] = value;
        unitLengths[unitCount++] = valueLength;
      }
    }
    if (!slash) break;
    start = stop + 1;
  }
  // The parser's order: OU[0] is the unit written last (nearest to O).
  for (int i = 0; i < unitCount && i < DN_OUNITS; ++i) {
    // For "CN=Ann/OU=West/OU=Sales/O=Acme" the units are collected as West, Sales, so OU[0] is
    // Sales and OU[1] is West.
    Comp->OU[i] = units[unitCount - 1 - i];
    Comp->OULength[i] = unitLengths[unitCount - 1 - i];
  }
  return NOERROR;
}
