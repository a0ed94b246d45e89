// dlp_match_result.cpp - the three text forms of a DLP result event (see
// dlp_match_result.h).
//
// The detailed plain text and the XML name every file attribute, entity and
// dictionary once, at its first occurrence over the whole result. The
// detailed text lists, for the entities and dictionaries it names, the
// occurrences that lie inside the excerpt window (offset from the excerpt's
// start; an occurrence before the window is left out, as in the XML).
#include "lumbrin/dlp/dlp_match_result.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "lumbrin/api/option_table.h"
#include "lumbrin/dispatch/classify_info.h"
#include "varnexapi/VarnexApi.h"

extern "C" {
// Formats a DLP event as a short list of template names, a detailed plain text or an XML document.
// lb_FormatDLPResultText copies the event into a formatter and picks the form from the options.
// For XML, serializeToDOM builds a tree of nodes and the tree then writes itself out recursively.
// Both detailed forms walk rules, then matched items, then attributes, entities and dictionaries,
// and use sets of names already written to report each name once. Offsets of matches are given
// relative to the excerpt they lie in.
const char* getFileTypeName(int code);
const char* getFileClassName(int code);
}

namespace kvxsdrdom {

namespace {

// Works on single characters in one pass, so the "&" of an entity just written is not escaped
// again. "a<b" becomes "a&lt;b".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One tab per level, or two or four blanks; any type other than the two named here gets four.
std::string indentOf(XsdrDomIndentType type, int depth) {
  if (type == INDENT_TAB) return std::string((size_t)depth, '\t');
  return std::string((size_t)depth * (type == INDENT_TWO_BLANKS ? 2 : 4), ' ');
}

}  // namespace

// Each child is allocated by itself, so the returned reference stays good while further children
// are added to the same parent.
XsdrDomNode& XsdrDomNode::createChildElement(const std::string& name) {
  children_.emplace_back(new XsdrDomNode(name));
  return *children_.back();
}

void XsdrDomNode::appendAttribute(const std::string& name, const std::string& value) {
  attributes_.emplace_back(name, value);
}

XsdrDomNode& XsdrDomNode::appendElement(const std::string& name, const std::string& text) {
  children_.emplace_back(new XsdrDomNode(name, text));
  return *children_.back();
}

void XsdrDomNode::serialize(XsdrDomIndentType indent, std::string& out, int depth) const {
  // Depth 0 marks the document's root, which alone is preceded by the byte order mark and the XML
  // declaration.
  if (depth == 0) out += "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  const std::string pad = indentOf(indent, depth);
  out += pad + "<" + name_;
  for (const auto& a : attributes_) out += " " + a.first + "=\"" + escaped(a.second) + "\"";
  if (text_.empty() && children_.empty()) {
    out += "/>\r\n";
    return;
  }
  // Text without children stays on the line of its tags, so no indentation slips into the value.
  if (children_.empty()) {
    out += ">" + escaped(text_) + "</" + name_ + ">\r\n";
    return;
  }
  out += ">\r\n";
  if (!text_.empty()) out += escaped(text_) + "\r\n";
  for (const auto& child : children_) child->serialize(indent, out, depth + 1);
  out += pad + "</" + name_ + ">\r\n";
}

// When the tree cannot be built, out is left untouched.
bool _KVXsdrSerializable::serialize(std::string& out, XsdrDomIndentType indent) {
  // The name is only a placeholder: _KVDLPXmlMatchResult replaces the whole node, and its document
  // starts with "Event".
  XsdrDomNode root("root");
  if (!serializeToDOM(root)) return false;
  root.serialize(indent, out, 0);
  return true;
}

}  // namespace kvxsdrdom

namespace kvdlpxmlresult {

namespace {

typedef std::map<long long, long long> Window;  // relative offset to length

// Occurrences inside [position, position + length), relative to position.
void keepInWindow(const std::map<size_t, size_t>& occurrences, long long position, long long length, bool capLength,
                  Window& out) {
  // With position 100 and length 50, an occurrence at 120 is stored under 20, while those at 99
  // and 150 are left out. If capped, its size is at most the window length, so 80 becomes 50. A
  // second occurrence at the same offset overwrites the first.
  for (const auto& o : occurrences) {
    long long offset = (long long)o.first;
    if (offset < position || offset >= position + length) continue;
    long long size = (long long)o.second;
    out[offset - position] = capLength ? std::min(size, length) : size;
  }
}

// Offsets and lengths are two parallel lists in ascending order of offset: occurrences 0 to 16 and
// 35 to 9 give "0,35" and "16,9".
void appendWindow(std::string& out, const char* tag, const std::string& name, const Window& window) {
  out += _KVDLPXmlMatchResult::getPlainTextTag(tag) + name + "\r\n";
  std::string offsets, lengths;
  for (const auto& w : window) {
    offsets += (offsets.empty() ? "" : ",") + _KVDLPXmlMatchResult::toString(w.first);
    lengths += (lengths.empty() ? "" : ",") + _KVDLPXmlMatchResult::toString(w.second);
  }
  out += _KVDLPXmlMatchResult::getPlainTextTag("PositionOffset") + offsets + "\r\n";
  out += _KVDLPXmlMatchResult::getPlainTextTag("Length") + lengths + "\r\n";
}

// Tests and records in one step, so asking twice about a name gives true and then false.
bool firstTime(std::set<std::string>& written, const std::string& name) { return written.insert(name).second; }

// One element per entity or dictionary with an occurrence in the item's
// excerpt, holding one detail element per occurrence.
void appendDetails(kvxsdrdom::XsdrDomNode& forensic, const char* tag, const std::string& name, const char* detailTag,
                   const std::vector<std::pair<size_t, size_t>>& hits, long long excerptPosition) {
  // An entity or dictionary without a hit in this excerpt gets no element at all.
  if (hits.empty()) return;
  kvxsdrdom::XsdrDomNode& node = forensic.createChildElement(tag);
  node.appendAttribute("Name", name);
  for (const auto& h : hits) {
    kvxsdrdom::XsdrDomNode& detail = node.createChildElement(detailTag);
    detail.appendAttribute("PositionOffset", _KVDLPXmlMatchResult::toString((long long)h.first - excerptPosition));
    detail.appendAttribute("Length", _KVDLPXmlMatchResult::toString((long long)h.second));
  }
}

}  // namespace

std::string _KVDLPXmlMatchResult::toString(long long value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  return text;
}

// Names joined by commas, as in "Template:A,B"; without rules the bare "Template:" remains.
std::string _KVDLPXmlMatchResult::toSimpleResultString() const {
  std::string out = "Template:";
  for (size_t i = 0; i < result.rules.size(); ++i) out += (i ? "," : "") + result.rules[i].ruleName;
  return out;
}

std::string _KVDLPXmlMatchResult::toString() const {
  std::string out = getPlainTextTag("File") + name + "\r\n";
  std::string names;
  for (size_t i = 0; i < result.rules.size(); ++i) names += (i ? "," : "") + result.rules[i].ruleName;
  out += getPlainTextTag("Template") + names + "\r\n";
  // The sets span all rules, so a name is reported under the first rule and item that has it. They
  // are separate because an entity and a dictionary may share a name.
  std::set<std::string> faWritten, entityWritten, dictWritten;
  std::vector<std::pair<std::string, Window>> entityWindows, dictWindows;
  bool validRule = false;
  for (const auto& rule : result.rules) {
    // A rule with a negative id appears in the list of templates above but contributes no details.
    if (rule.ruleId < 0) continue;
    validRule = true;
    for (const auto& item : rule.tmplMatchedItems) {
      std::string line;
      for (const auto& fa : item.faItems)
        if (firstTime(faWritten, fa.fileAttrName))
          line += (line.empty() ? getPlainTextTag("FileAttribute") : ",") + fa.fileAttrName;
      if (!line.empty() && !item.faItems.empty()) {
        const auto& fa = item.faItems.front();
        out += line + "\r\n";
        out += getPlainTextTag("FileType") + getFileTypeName(fa.matchedFileType) + "\r\n";
        out += getPlainTextTag("FileClass") + getFileClassName(fa.matchedFileClass) + "\r\n";
        out += getPlainTextTag("FileSize") + toString(fa.matchedFileSize) + "\r\n";
      }
      std::string entities, counts;
      for (const auto& em : item.emItems) {
        // Skipping a repeated entity also skips its occurrences; the window holds those of its
        // first item.
        if (!firstTime(entityWritten, em.entityName)) continue;
        entities += (entities.empty() ? getPlainTextTag("Entity") : ",") + em.entityName;
        // Names and counts grow together, so the n-th count belongs to the n-th name. The tag is
        // written in front of the first entry and a comma before the others.
        counts += (counts.empty() ? getPlainTextTag("EntityCount") : ",") + toString((long long)em.entityOccurence);
        Window window;
        keepInWindow(em.matchPosAndLen, forensicPosition, forensicLength, true, window);
        entityWindows.emplace_back(em.entityName, window);
      }
      if (!entities.empty()) out += entities + "\r\n" + counts + "\r\n";
      std::string dicts, kwCounts;
      for (const auto& km : item.kmItems) {
        if (!firstTime(dictWritten, km.dictionaryName)) continue;
        dicts += (dicts.empty() ? getPlainTextTag("Dictionary") : ",") + km.dictionaryName;
        kwCounts += (kwCounts.empty() ? getPlainTextTag("KeywordCount") : ",") + toString((long long)km.kwOccurence);
        Window window;
        // The occurrences of all keywords go into one window, so the dictionary shows them as one
        // list ordered by offset.
        for (const auto& keyword : km.kwPosAndLens)
          keepInWindow(keyword, forensicPosition, forensicLength, true, window);
        dictWindows.emplace_back(km.dictionaryName, window);
      }
      if (!dicts.empty()) out += dicts + "\r\n" + kwCounts + "\r\n";
    }
  }
  // The excerpt needs a length, a text and at least one rule with a valid id.
  if (forensicLength != 0 && !forensicData.empty() && validRule) {
    std::string block;
    for (const auto& e : entityWindows)
      if (!e.second.empty()) appendWindow(block, "ForensicEntity", e.first, e.second);
    for (const auto& d : dictWindows)
      if (!d.second.empty()) appendWindow(block, "ForensicDictionary", d.first, d.second);
    // The block is built first so that the excerpt is printed only when some entity or dictionary
    // has an occurrence inside it.
    if (!block.empty()) {
      out += getPlainTextTag("ForensicDataPosition") + toString(forensicPosition) + "\r\n";
      out += getPlainTextTag("ForensicDataLength") + toString(forensicLength) + "\r\n";
      out += "ForensicData:" + forensicData + "\r\n";
      out += block;
    }
  }
  return out;
}

// Builds Event, File and then one Template per rule, and replaces root with the finished tree. It
// has no failing path.
bool _KVDLPXmlMatchResult::serializeToDOM(kvxsdrdom::XsdrDomNode& root) {
  using kvxsdrdom::XsdrDomNode;
  XsdrDomNode event("Event");
  XsdrDomNode& file = event.createChildElement("File");
  file.appendAttribute("Name", name);
  std::set<std::string> faWritten, entityWritten, dictWritten;
  const kvdlppe::_KVDLPPEResultRuleTmplMatchedItem* earliest = nullptr;
  for (const auto& rule : result.rules) {
    XsdrDomNode& tmpl = file.createChildElement("Template");
    tmpl.appendAttribute("Name", rule.ruleName);
    // The Template element with its name is already in place, so such a rule still shows up,
    // without content.
    if (rule.ruleId < 0) continue;
    for (const auto& item : rule.tmplMatchedItems) {
      for (const auto& fa : item.faItems) {
        if (!firstTime(faWritten, fa.fileAttrName)) continue;
        XsdrDomNode& node = tmpl.createChildElement("FileAttribute");
        node.appendAttribute("Name", fa.fileAttrName);
        node.appendAttribute("FileType", getFileTypeName(fa.matchedFileType));
        node.appendAttribute("FileClass", getFileClassName(fa.matchedFileClass));
        node.appendAttribute("FileSize", toString(fa.matchedFileSize));
      }
      for (const auto& em : item.emItems) {
        if (!firstTime(entityWritten, em.entityName)) continue;
        XsdrDomNode& node = tmpl.createChildElement("Entity");
        node.appendAttribute("Name", em.entityName);
        node.appendAttribute("Count", toString((long long)em.entityOccurence));
      }
      for (const auto& km : item.kmItems) {
        if (!firstTime(dictWritten, km.dictionaryName)) continue;
        XsdrDomNode& node = tmpl.createChildElement("Dictionary");
        node.appendAttribute("Name", km.dictionaryName);
        node.appendAttribute("KeywordCount", toString((long long)km.kwOccurence));
      }
    }
    for (const auto& item : rule.tmplMatchedItems) {
      if (item.forensicData.empty()) continue;
      // The strict comparison keeps the first item when two excerpts start at the same position.
      // The pointer leads into result, which must not change until it has been used below.
      if (!earliest || item.forensicPos < earliest->forensicPos) earliest = &item;
      if (!allForensicDetail) continue;
      XsdrDomNode& forensic = tmpl.createChildElement("ForensicData");
      forensic.appendAttribute("PositionOffset", toString(item.forensicPos));
      forensic.appendAttribute("Length", toString(item.forensicLen));
      forensic.appendElement("ForensicDataContent", item.forensicData);
      // One unsigned comparison checks both ends: with an excerpt at 100, offset 90 gives -10,
      // which turns into a huge number and fails. A length of 0 admits nothing.
      auto inside = [&](size_t offset) {
        return (unsigned long long)((long long)offset - item.forensicPos) < (unsigned long long)item.forensicLen;
      };
      // Details are not limited to the first occurrence of a name: each excerpt lists the entities
      // and dictionaries that have hits in it.
      for (const auto& em : item.emItems) {
        std::vector<std::pair<size_t, size_t>> hits;
        for (const auto& o : em.matchPosAndLen)
          if (inside(o.first)) hits.push_back(o);
        appendDetails(forensic, "ForensicEntity", em.entityName, "EntityDetails", hits, item.forensicPos);
      }
      for (const auto& km : item.kmItems) {
        std::vector<std::pair<size_t, size_t>> hits;
        for (const auto& keyword : km.kwPosAndLens)
          for (const auto& o : keyword)
            if (inside(o.first)) hits.push_back(o);
        appendDetails(forensic, "ForensicDictionary", km.dictionaryName, "KeywordDetails", hits, item.forensicPos);
      }
    }
  }
  // Without the full detail, the file gets a single excerpt, the earliest one over its rules, and
  // no list of matches.
  if (!allForensicDetail && earliest) {
    XsdrDomNode& forensic = file.createChildElement("ForensicData");
    forensic.appendElement("ForensicDataContent", earliest->forensicData);
    // Attributes may follow the child here, since serialize writes them into the opening tag in
    // any case.
    forensic.appendAttribute("PositionOffset", toString(earliest->forensicPos));
    forensic.appendAttribute("Length", toString(earliest->forensicLen));
  }
  // Moved last, because file and the Template references belong to this tree and are no longer
  // used.
  root = std::move(event);
  return true;
}

}  // namespace kvdlpxmlresult

cString lb_FormatDLPResultText(const CEventDetail& event, LbScanOption* option) {
  kvdlpxmlresult::_KVDLPXmlMatchResult formatter;
  formatter.name = event.name.c_str();
  const CEventDLPPart& part = event.DlpPartView();
  formatter.result = part.result;
  formatter.forensicData = part.forensicText;
  formatter.forensicLength = part.forensicLength;
  formatter.forensicPosition = part.forensicPosition;
  formatter.allForensicDetail = lb_op_GetIniOption_Bool("DLP_EnableAllForensicDetail", false, option);
  // Detail is off by default, and the format option then has no effect.
  if (!lb_op_GetIniOption_Bool("DLP_EnableDetailScanResult", false, option))
    return cString(formatter.toSimpleResultString());
  const char* format = lb_op_GetIniOption_String("DLP_ScanResultFormat", "plain_text", option);
  // Case does not matter, and any value other than "plain_text" selects the XML form.
  if (strcasecmp(format, "plain_text") == 0) return cString(formatter.toString());
  std::string xml;
  formatter.serialize(xml, kvxsdrdom::INDENT_TAB);
  return cString(xml);
}
