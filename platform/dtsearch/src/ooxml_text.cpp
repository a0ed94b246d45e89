// ooxml_text.cpp - text of Office Open XML packages: word-processing
// documents (runs of word/document.xml, then headers, footers, notes and
// comments), workbooks (cells of every sheet, shared strings resolved) and
// presentations (text of every slide, then the notes).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "converters.h"
#include "office_properties.h"
#include "package_members.h"
#include "xml_stream.h"
#include "zip_package.h"

namespace dtskit {

namespace {

// A missing attribute is not false. That fits both uses: a vanish element without val hides the
// run, and a slide without show is shown.
bool isFalse(const char* value) {
  return value != nullptr && (strcmp(value, "0") == 0 || strcmp(value, "false") == 0 || strcmp(value, "off") == 0);
}

// ---- Word ------------------------------------------------------------------

class WordHandler : public XmlHandler {
 public:
  // The option is read once here. Without it runHidden_ is still tracked but has no effect on the
  // output.
  explicit WordHandler(Conversion* conversion)
      : conversion_(conversion), skipHidden_(conversion->settings().Has(dtsoFfOfficeSkipHiddenContent)) {}

  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "r") == 0) {
      // Hiding belongs to a single run, so each new run starts visible; otherwise one hidden run
      // would silence those after it.
      runHidden_ = false;
    } else if (strcmp(name, "rPr") == 0) {
      ++inProperties_;
    } else if (strcmp(name, "pPr") == 0) {
      ++inParagraphProperties_;
    } else if (strcmp(name, "vanish") == 0 && inProperties_ > 0 && inParagraphProperties_ == 0) {
      // Paragraph properties can hold run properties of their own, which format the paragraph mark
      // and not its text, so a vanish found there is ignored. In a run, a bare vanish hides and
      // val="0" shows, for example to override a style.
      runHidden_ = !isFalse(XmlAttribute(attributes, "val"));
    } else if (strcmp(name, "t") == 0) {
      inText_ = true;
    } else if (strcmp(name, "delText") == 0) {
      // Text deleted under change tracking counts as hidden content: it is written unless the
      // option skips it.
      inText_ = !skipHidden_;
    } else if (strcmp(name, "tab") == 0 && inParagraphProperties_ == 0) {
      Put("\t");
    } else if (strcmp(name, "br") == 0 || strcmp(name, "cr") == 0) {
      Put("\n");
    } else if (strcmp(name, "noBreakHyphen") == 0) {
      // Word stores this hyphen as an element of its own; without this case "co-op" typed with it
      // would come out as "coop".
      Put("-");
    }
  }
  void End(const char* name) override {
    if (strcmp(name, "t") == 0 || strcmp(name, "delText") == 0) {
      inText_ = false;
    } else if (strcmp(name, "rPr") == 0) {
      --inProperties_;
    } else if (strcmp(name, "pPr") == 0) {
      --inParagraphProperties_;
    } else if (strcmp(name, "p") == 0) {
      conversion_->EndLine();
    } else if (strcmp(name, "tc") == 0) {
      // The paragraphs inside a cell have already ended their lines when the cell itself closes.
      conversion_->EndCell();
    } else if (strcmp(name, "tr") == 0) {
      conversion_->EndLine();
    }
  }
  void Text(const char* data, int length) override {
    // Only t and delText set inText_, so other character data, such as the field codes in
    // instrText, stays out.
    if (inText_ && !(skipHidden_ && runHidden_)) conversion_->Emit(data, static_cast<size_t>(length));
  }

 private:
  // For characters that stand as elements beside t, not inside it: inText_ is not asked, but the
  // rule for hidden runs is the same as in Text.
  void Put(const char* text) {
    if (!(skipHidden_ && runHidden_)) conversion_->Emit(text, strlen(text));
  }
  Conversion* conversion_;
  bool skipHidden_;
  bool runHidden_ = false;
  bool inText_ = false;
  int inProperties_ = 0;
  int inParagraphProperties_ = 0;
};

// ---- Excel -----------------------------------------------------------------

class SharedStringsHandler : public XmlHandler {
 public:
  // Fills the table that cells refer to by position: the first si becomes index 0, the second
  // index 1, and so on.
  explicit SharedStringsHandler(std::vector<std::string>* strings) : strings_(strings) {}
  void Start(const char* name, const char**) override {
    if (strcmp(name, "si") == 0) {
      current_.clear();
    } else if (strcmp(name, "rPh") == 0) {
      ++inPhonetic_;
    } else if (strcmp(name, "t") == 0) {
      // Phonetic guides (rPh) carry t elements too; taking them would mix the reading aid into the
      // string.
      inText_ = inPhonetic_ == 0;
    }
  }
  void End(const char* name) override {
    if (strcmp(name, "si") == 0) {
      // Pushed even when empty, since leaving one out would shift the index of each later string.
      // An si with two runs "ab" and "c" becomes the single entry "abc".
      strings_->push_back(current_);
    } else if (strcmp(name, "rPh") == 0) {
      --inPhonetic_;
    } else if (strcmp(name, "t") == 0) {
      inText_ = false;
    }
  }
  void Text(const char* data, int length) override {
    if (inText_) current_.append(data, static_cast<size_t>(length));
  }

 private:
  std::vector<std::string>* strings_;
  std::string current_;
  bool inText_ = false;
  int inPhonetic_ = 0;
};

// Gathers a cell's value while its element is open and writes it when the c element ends, since
// the type attribute decides what the value means.
class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const std::vector<std::string>& strings, Conversion* conversion)
      : strings_(strings), conversion_(conversion) {}
  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "c") == 0) {
      const char* type = XmlAttribute(attributes, "t");
      // No type means a number; the empty string then falls through to the last branch of
      // EmitCell.
      cellType_ = type != nullptr ? type : "";
      value_.clear();
      // Both the v of ordinary cells and the t of inline strings are taken, but only within a
      // cell. A formula's own text (f) is not collected, just its stored result.
      inCell_ = true;
    } else if (inCell_ && (strcmp(name, "v") == 0 || strcmp(name, "t") == 0)) {
      inValue_ = true;
    }
  }
  void End(const char* name) override {
    if (strcmp(name, "v") == 0 || strcmp(name, "t") == 0) {
      inValue_ = false;
    } else if (strcmp(name, "c") == 0) {
      inCell_ = false;
      EmitCell();
    } else if (strcmp(name, "row") == 0) {
      conversion_->EndLine();
    }
  }
  void Text(const char* data, int length) override {
    if (inValue_) value_.append(data, static_cast<size_t>(length));
  }

 private:
  void EmitCell() {
    // Returning before EndCell means that a blank cell adds no separator either.
    if (value_.empty()) return;
    if (cellType_ == "s") {
      char* end = nullptr;
      const unsigned long index = strtoul(value_.c_str(), &end, 10);
      // Refuses a value without leading digits and an index past the table: with three shared
      // strings, "2" writes the last one and "3" writes nothing.
      if (end == value_.c_str() || index >= strings_.size()) return;
      conversion_->Emit(strings_[index]);
    } else if (cellType_ == "b") {
      conversion_->Emit(value_ == "1" ? "TRUE" : "FALSE");
    } else {
      // Numbers are written as stored, without the cell's format, so a date appears as its serial
      // number.
      conversion_->Emit(value_);
    }
    conversion_->EndCell();
  }
  // Held by reference: the caller's table must outlive the handler and be complete before the
  // sheet is parsed.
  const std::vector<std::string>& strings_;
  Conversion* conversion_;
  std::string cellType_;
  std::string value_;
  bool inCell_ = false;
  bool inValue_ = false;
};

// One sheet element of the workbook, in workbook order. The relationship id is the key that leads
// to the sheet's member through PackageRelationships.
struct SheetEntry {
  std::string name;
  std::string relationship;
  bool hidden = false;
};

class WorkbookHandler : public XmlHandler {
 public:
  explicit WorkbookHandler(std::vector<SheetEntry>* sheets) : sheets_(sheets) {}
  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "sheet") != 0) return;
    SheetEntry sheet;
    const char* sheetName = XmlAttribute(attributes, "name");
    // This is the relationship id; the sheetId attribute is a separate number and is not used.
    const char* id = XmlAttribute(attributes, "id");
    const char* state = XmlAttribute(attributes, "state");
    sheet.name = sheetName != nullptr ? sheetName : "";
    sheet.relationship = id != nullptr ? id : "";
    // Any state but "visible" counts as hidden, which covers both "hidden" and "veryHidden".
    sheet.hidden = state != nullptr && strcmp(state, "visible") != 0;
    sheets_->push_back(sheet);
  }
  void End(const char*) override {}
  void Text(const char*, int) override {}

 private:
  std::vector<SheetEntry>* sheets_;
};

// ---- PowerPoint ------------------------------------------------------------

class SlideHandler : public XmlHandler {
 public:
  explicit SlideHandler(Conversion* conversion)
      : conversion_(conversion), skipHidden_(conversion->settings().Has(dtsoFfOfficeSkipHiddenContent)) {}
  void Start(const char* name, const char** attributes) override {
    // The flag is set at the root element and not cleared again, so it silences the whole part;
    // each slide therefore needs a new handler.
    if (strcmp(name, "sld") == 0 && skipHidden_ && isFalse(XmlAttribute(attributes, "show"))) hidden_ = true;
    if (strcmp(name, "t") == 0) inText_ = true;
    if (strcmp(name, "br") == 0 && !hidden_) conversion_->Emit("\n", 1);
  }
  void End(const char* name) override {
    // Must come before the test of hidden_, so that inText_ follows the tags on hidden slides too.
    if (strcmp(name, "t") == 0) inText_ = false;
    if (hidden_) return;
    if (strcmp(name, "p") == 0 || strcmp(name, "tr") == 0) conversion_->EndLine();
    if (strcmp(name, "tc") == 0) conversion_->EndCell();
  }
  void Text(const char* data, int length) override {
    if (inText_ && !hidden_) conversion_->Emit(data, static_cast<size_t>(length));
  }

 private:
  Conversion* conversion_;
  bool skipHidden_;
  bool hidden_ = false;
  bool inText_ = false;
};

bool openPackage(ZipPackage* package, Conversion* conversion) {
  if (package->Open()) return true;
  conversion->Fail(dtsErDamaged, "the package cannot be read as a ZIP file");
  return false;
}

}  // namespace

// Builds the full list of parts first and then parses them in that order. Each part gets its own
// handler, so no run or property state leaks from one into the next.
void ConvertWord2007(const Document& document, Conversion* conversion) {
  ZipPackage package(document.data(), document.size());
  if (!openPackage(&package, conversion)) return;
  std::vector<std::string> parts = {"word/document.xml"};
  // Each kind is listed by number before the next begins: header1, header2, then footer1.
  for (const char* kind : {"header", "footer"})
    for (const std::string& member : NumberedMembers(package, std::string("word/") + kind, ".xml"))
      parts.push_back(member);
  for (const char* notes : {"word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"})
    if (package.Has(notes)) parts.push_back(notes);
  for (const std::string& part : parts) {
    WordHandler handler(conversion);
    // Stops at the first part that fails. Text already written stays with the conversion, but
    // later parts and the properties are not read.
    if (!ParseXmlMember(&package, part, &handler, conversion)) return;
    conversion->EndLine();
  }
  EmitPackageProperties(&package, "docProps/core.xml", conversion);
}

// The order of the steps matters: shared strings come first because cells hold only indexes into
// them, then the workbook for sheet names and order, then the relationships that turn its ids into
// member names.
void ConvertExcel2007(const Document& document, Conversion* conversion) {
  ZipPackage package(document.data(), document.size());
  if (!openPackage(&package, conversion)) return;
  std::vector<std::string> strings;
  // A workbook may have no shared strings. The table then stays empty and a cell of type "s"
  // writes nothing.
  if (package.Has("xl/sharedStrings.xml")) {
    SharedStringsHandler handler(&strings);
    if (!ParseXmlMember(&package, "xl/sharedStrings.xml", &handler, conversion)) return;
  }
  std::vector<SheetEntry> sheets;
  WorkbookHandler workbook(&sheets);
  if (!ParseXmlMember(&package, "xl/workbook.xml", &workbook, conversion)) return;
  const std::map<std::string, std::string> targets =
      PackageRelationships(&package, "xl/_rels/workbook.xml.rels", "xl/", conversion);
  // The map alone does not tell a damaged relationships member from an absent one, so the failure
  // is asked for here.
  if (conversion->failed()) return;
  std::vector<std::pair<std::string, std::string>> parts;  // (sheet name, member)
  for (const SheetEntry& sheet : sheets) {
    if (sheet.hidden && conversion->settings().Has(dtsoFfOfficeSkipHiddenContent)) continue;
    auto target = targets.find(sheet.relationship);
    // Keeps only targets that exist and lie under worksheets/: "rId1" leading to
    // "xl/worksheets/sheet1.xml" passes, while a chart sheet under chartsheets/ does not.
    if (target != targets.end() && package.Has(target->second) &&
        target->second.find("worksheets/") != std::string::npos)
      parts.emplace_back(sheet.name, target->second);
  }
  if (parts.empty())
    for (const std::string& member : NumberedMembers(package, "xl/worksheets/sheet", ".xml"))
      parts.emplace_back(std::string(), member);
  for (const auto& part : parts) {
    // Writes the sheet's name as a heading line; a part without a name starts directly with its
    // cells.
    if (!part.first.empty()) {
      conversion->Emit(part.first);
      conversion->EndLine();
    }
    SheetHandler handler(strings, conversion);
    if (!ParseXmlMember(&package, part.second, &handler, conversion)) return;
    conversion->EndLine();
  }
  EmitPackageProperties(&package, "docProps/core.xml", conversion);
}

// Slides are taken by the number in their member name, as ppt/presentation.xml is not read. The
// notes follow after the last slide, not beside the slide they belong to.
void ConvertPowerPoint2007(const Document& document, Conversion* conversion) {
  ZipPackage package(document.data(), document.size());
  if (!openPackage(&package, conversion)) return;
  std::vector<std::string> parts = NumberedMembers(package, "ppt/slides/slide", ".xml");
  for (const std::string& member : NumberedMembers(package, "ppt/notesSlides/notesSlide", ".xml"))
    parts.push_back(member);
  for (const std::string& part : parts) {
    SlideHandler handler(conversion);
    if (!ParseXmlMember(&package, part, &handler, conversion)) return;
    conversion->EndLine();
  }
  EmitPackageProperties(&package, "docProps/core.xml", conversion);
}

}  // namespace dtskit
