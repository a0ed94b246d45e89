// kv_policy_dlp_template.cpp - turns a DLP template document of the
// configuration database into "template", "dictionary" and "entity" XML
// fragments and registers them with the DLP policy XML manager.
#include <string.h>
#include <strings.h>

#include <tinyxml.h>

#include "CDLPXMLPolicyManager.h"
#include "KvCommonUtil.h"
#include "KvPolicy.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// Owns one open note and closes it when the scope ends, including the early continue paths of the
// building-block loop. out() should be used once per holder, because a second open would overwrite
// the first handle without closing it.
class NoteHolder {
 public:
  ~NoteHolder() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  NOTEHANDLE* out() { return &note_; }
  NOTEHANDLE get() const { return note_; }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

// Reads a text item of limited size. The buffer is zeroed and one byte larger than the size passed
// on, so the text is terminated and an item that yields nothing gives an empty string. The result
// ends at the first zero byte, so a line break stored as zero cuts it there.
std::string Text(NOTEHANDLE note, const char* item, WORD size) {
  std::vector<char> buffer(size + 1, '\0');
  NSFItemGetText(note, item, buffer.data(), size);
  return buffer.data();
}

// Reads a text list. keepEmpty preserves positions, which matters when several lists are matched
// by index; without it, empty entries vanish and later ones move up.
std::vector<std::string> Entries(NOTEHANDLE note, const char* item, WORD size, bool keepEmpty) {
  std::vector<std::string> entries;
  WORD count = NSFItemGetTextListEntries(note, item);
  std::vector<char> buffer(size + 1, '\0');
  for (WORD i = 0; i < count; ++i) {
    // Zeroed for every entry, so a read that writes nothing gives an empty entry and not the text
    // of the one before.
    buffer.assign(size + 1, '\0');
    NSFItemGetTextListEntry(note, item, i, buffer.data(), size);
    if (buffer[0] != '\0' || keepEmpty) entries.push_back(buffer.data());
  }
  return entries;
}

// Converts LMBCS to UTF-8, the encoding in which the fragments are parsed later. Characters may
// need more bytes in UTF-8, so callers reading 255 bytes allow 511 for the result.
std::string Utf8(const std::string& lmbcs, WORD size) {
  std::vector<char> buffer(size + 1, '\0');
  OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs.data(), static_cast<WORD>(lmbcs.size()), buffer.data(), size);
  return buffer.data();
}

std::string Print(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  node.Accept(&printer);
  return printer.Str();
}

// Builds the fragment of a keyword list. Keywords, scores and case marks come from three parallel
// lists, where entry i of each describes the same keyword.
std::string ComposeDictionary(NOTEHANDLE note, const std::string& name) {
  TiXmlElement dictionary("dictionary");
  dictionary.SetAttribute("name", name.c_str());
  std::string type = Text(note, "type", 255);
  dictionary.SetAttribute("type", type.c_str());
  // number and threshold are written just for the type that uses them, compared without regard to
  // case.
  if (strcasecmp(type.c_str(), "Distance") == 0) dictionary.SetAttribute("number", Text(note, "number", 255).c_str());
  if (strcasecmp(type.c_str(), "Threshold") == 0) {
    dictionary.SetAttribute("threshold", Text(note, "threshold", 255).c_str());
  }
  // Empty entries are kept in all three lists; dropping one would pair the following keywords with
  // the wrong score and case mark.
  std::vector<std::string> keywords = Entries(note, "SubNameList", 255, true);
  size_t count = keywords.size();
  for (size_t i = 0; i < count; ++i) {
    if (keywords[i].empty()) {
      KVLOG(3, "Fail to get the %dth sub keyword for dictionary %s, set it to blank", static_cast<int>(i + 1),
            name.c_str());
    }
    keywords[i] = Utf8(keywords[i], 511);
  }
  std::vector<std::string> scores = Entries(note, "SubScoreList", 255, true);
  std::vector<std::string> cases = Entries(note, "SubCaseList", 255, true);
  // Unless the three lists have equal length, no keyword is written, and the dictionary keeps just
  // its attributes.
  if (scores.size() == count && cases.size() == count) {
    for (size_t i = 0; i < count; ++i) {
      if (scores[i].empty()) {
        KVLOG(3, "Fail to get the %dth sub keyword score for dictionary %s, set it to 1", static_cast<int>(i + 1),
              name.c_str());
        scores[i] = "1";
      }
      if (cases[i].empty()) {
        KVLOG(3, "Fail to get the %dth sub keyword casesentitive for dictionary %s, set it to false",
              static_cast<int>(i + 1), name.c_str());
      }
      TiXmlElement keyword("keyword");
      // An asterisk marks a case-sensitive keyword; other values, the empty one included, give
      // false. A keyword with case mark * and an empty score is therefore written with
      // caseSensitive true and score 1.
      keyword.SetAttribute("caseSensitive", cases[i] == "*" ? "true" : "false");
      keyword.SetAttribute("score", scores[i].c_str());
      keyword.InsertEndChild(TiXmlText(keywords[i].c_str()));
      dictionary.InsertEndChild(keyword);
    }
  }
  std::string text = Print(dictionary);
  if (text.empty()) KVLOG(3, "Fail to compose XML for dictionary %s", name.c_str());
  return text;
}

// Builds the fragment of a pattern-based asset. The note's item names double as XML attribute
// names, and an empty or absent item leaves its attribute out.
std::string ComposeEntity(NOTEHANDLE note, const std::string& name) {
  TiXmlElement entity("entity");
  entity.SetAttribute("name", name.c_str());
  for (const char* item :
       {"caseSensitive", "validator", "minLength", "maxLength", "minLeftRadius", "maxLeftRadius", "maxRightRadius"}) {
    std::string value = Text(note, item, 1023);
    if (!value.empty()) entity.SetAttribute(item, value.c_str());
  }
  std::string expression = Text(note, "regularExpression", 1023);
  if (!expression.empty()) {
    TiXmlElement child("regularExpression");
    // The expression is converted to UTF-8 and goes in as a text node, so TinyXML escapes
    // characters such as the ampersand and the angle brackets when printing.
    child.InsertEndChild(TiXmlText(Utf8(expression, 1023).c_str()));
    entity.InsertEndChild(child);
  } else {
    KVLOG(3, "could not get the regularExpression for entity %s", name.c_str());
  }
  std::string charset = Text(note, "AlphabetCharset", 1023);
  if (!charset.empty()) {
    TiXmlElement child("AlphabetCharset");
    child.InsertEndChild(TiXmlText(charset.c_str()));
    entity.InsertEndChild(child);
  } else {
    KVLOG(3, "could not get the alphabetCharsetElement for entity %s", name.c_str());
  }
  std::string text = Print(entity);
  if (text.empty()) KVLOG(3, "Fail to compose XML for entity %s", name.c_str());
  return text;
}

// Fields of a match rule: comma-terminated; text after the last comma is
// not a field.
std::vector<std::string> Fields(const std::string& rule) {
  std::vector<std::string> fields;
  size_t start = 0;
  // For the rule "A,and,2,B" this yields A, and, 2; B has no comma after it and is dropped. Two
  // commas in a row give an empty field, which keeps the later fields in position.
  for (size_t comma; (comma = rule.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(rule.substr(start, comma - start));
  }
  return fields;
}

}  // namespace

// Reads one template document, registers its display name and, when the DLP configuration changed,
// its XML and that of the assets it uses. templateName receives the document's name, the key under
// which everything is registered. Documents that cannot be opened or have no name give false. The
// database stays open; it belongs to the caller.
bool KvPolicy::InspectTemplateWithDocumentDocID(DBHANDLE db, const char* templateDocId, std::string& templateName) {
  KVLOG(3, "Enter InspectTemplateWithDocumentDocID");
  // Anything but 32 characters is rejected before conversion, and templateName is then left as it
  // was.
  if (templateDocId == nullptr || strlen(templateDocId) != 32) return false;
  UNID unid;
  if (!ConvertDocIdToUNID(templateDocId, &unid)) {
    KVLOG(3, "Failed to convert DocId %s", templateDocId);
    return false;
  }
  CDLPXMLPolicyManager& manager = CDLPXMLPolicyManager::getInstance();
  NoteHolder note;
  bool answer = false;
  if (NSFNoteOpenByUNID(db, &unid, 0, note.out()) != NOERROR) {
    KVLOG(3, "NSFNoteOpenByUNID failed to open the document whose DocId is %s", templateDocId);
  } else if ((templateName = Text(note.get(), "name", 255)).empty()) {
    KVLOG(3, "NSFItemGetText failed to get the name item from the document whose DocId is %s", templateDocId);
  } else {
    std::string displayName = Text(note.get(), "display_name", 255);
    if (!displayName.empty()) {
      displayName = Utf8(displayName, 511);
    } else {
      KVLOG(3, "NSFItemGetText failed to get the display_name item from the document whose DocId is %s", templateDocId);
      // Without a display name of its own, the template is shown under its internal name.
      displayName = templateName;
    }
    // Done before the change test below, so display names are refreshed on every load, even when
    // the fragments are not rebuilt.
    manager.AddTemplateGUIDDisplayName(templateName, displayName);
    answer = true;
    if (!m_dlpChanged) {
      // The fragment registered by an earlier load stays in use.
    } else if (manager.IsPredefinedTemplate(templateName) || m_inspectedTemplates.count(templateName)) {
      KVLOG(3, "%s is a predefined template or has already been read out, do not inspect that template",
            templateName.c_str());
    } else {
      // Marks the template as read, so one that is selected several times is built once per
      // refresh. Refresh empties this set when the configuration has changed.
      m_inspectedTemplates.insert(templateName);
      std::vector<std::string> rules = Entries(note.get(), "matchRule", 511, false);
      std::vector<std::string> operations = Entries(note.get(), "matchRuleOperation", 511, false);
      // operations is indexed with the position of the rule below, so the two lists must have
      // equal length. Empty entries were dropped from both, so the first rule needs a non-empty
      // operation entry too, although it is not written out.
      if (rules.size() != operations.size()) {
        KVLOG(3, "matchRule size is not equivalent with matchRuleOpearation size, abort inspect template %s",
              templateName.c_str());
        answer = false;
      } else if (rules.empty()) {
        // A template without rules registers no fragment, yet the answer stays true.
        KVLOG(3, "%s is a blank template, skip it", templateName.c_str());
      } else {
        TiXmlElement element("template");
        element.SetAttribute("name", templateName.c_str());
        element.SetAttribute("display_name", displayName.c_str());
        for (size_t i = 0; i < rules.size(); ++i) {
          TiXmlElement matchRule("matchRule");
          // The operation joins a rule to the one before it, so the first rule has none.
          if (i > 0) matchRule.SetAttribute("operation", operations[i].c_str());
          std::vector<std::string> fields = Fields(rules[i]);
          // Each building block takes three fields: document ID, operation, and hit count. Six
          // fields give blocks at 0 and 3; with seven, the last field is ignored, and fewer than
          // three give no block.
          for (size_t k = 0; k + 3 <= fields.size(); k += 3) {
            const std::string& blockDocId = fields[k];
            // A malformed ID, or below a note that cannot be opened, skips this block alone; the
            // rest of the rule is still read.
            if (blockDocId.size() != 32) continue;
            UNID blockUnid;
            if (!ConvertDocIdToUNID(blockDocId.c_str(), &blockUnid)) {
              KVLOG(3, "Failed to convert DocId %s", blockDocId.c_str());
              continue;
            }
            NoteHolder block;
            if (NSFNoteOpenByUNID(db, &blockUnid, 0, block.out()) != NOERROR) continue;
            std::string blockName = Text(block.get(), "name", 255);
            // Any form other than entity is treated as a keyword dictionary.
            bool isEntity = strcasecmp(Text(block.get(), "Form", 255).c_str(), "entity") == 0;
            TiXmlElement buildingBlock("buildingBlock");
            if (k > 0) buildingBlock.SetAttribute("operation", fields[k + 1].c_str());
            buildingBlock.SetAttribute("sourceName", blockName.c_str());
            buildingBlock.SetAttribute("sourceType", isEntity ? "ENTITY" : "KEYWORD");
            // The third field counts for entities alone; for dictionaries it is read past.
            if (isEntity) buildingBlock.SetAttribute("entityHits", fields[k + 2].c_str());
            matchRule.InsertEndChild(buildingBlock);
            // Predefined assets keep the definition from the policy file. Others are registered
            // under the same name written as sourceName, which is how ComposeDLPPolicyXML finds
            // them.
            if (!manager.IsPredefinedDigitalAsset(blockName)) {
              std::string fragment =
                  isEntity ? ComposeEntity(block.get(), blockName) : ComposeDictionary(block.get(), blockName);
              if (!fragment.empty()) manager.AddCustomizedDigitalAsset(blockName, fragment);
            }
          }
          element.InsertEndChild(matchRule);
        }
        std::string text = Print(element);
        // Registered last, after its assets, under the name that ComposeDLPPolicyXML looks up.
        if (!text.empty()) manager.AddCustomizedTemplate(templateName, text);
      }
    }
  }
  KVLOG(3, "Leave InspectTemplateWithDocumentDocID");
  return answer;
}
