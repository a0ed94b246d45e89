// scan_option_string.cpp - the text form of a scan option: a 16-digit offset,
// the header line, one line per filter, then the configuration standard text
// of the filters' setting tree.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/ini_file.h"
#include "lumbrin/common/qklib.h"
#include "lumbrin/common/read_buffer.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/native_setting.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/config/setting_tree.h"

namespace {
const char* const kGetNativeSig = "CLbSScanOption::GetNativeSetting()";

// Removes the named temp file when the scope ends, whatever the outcome.
class TempFileGuard {
 public:
  explicit TempFileGuard(const cString& path) : path_(path) {}
  ~TempFileGuard() {
    // An empty path is skipped, and the result of unlink is ignored, so a file that was never
    // created does not disturb the clean-up.
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  cString path_;
};

// Deletes a setting tree when the scope ends.
class RootGuard {
 public:
  explicit RootGuard(tagLbSRoot* root) : root_(root) {}
  ~RootGuard() {
    // A null root is allowed here; it is what the guard holds when GetNativeSetting() fails.
    if (root_) lbDeleteARoot(root_);
  }
  tagLbSRoot* get() const { return root_; }

 private:
  tagLbSRoot* root_;
};

// Writes the 16 bytes in memory order as two lowercase hex digits each, joined by commas. Bytes
// 0x0a and 0xff at the front give "0a,ff,...". The result has 47 characters, a length that
// CalcuateSize4FilterInfo() counts on.
cString uuidText(const tagLbUuidStruc& uuid) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&uuid);
  char text[64] = "";
  for (int i = 0; i < 16; ++i) snprintf(text + 3 * i, sizeof text - 3 * i, "%02x,", b[i]);
  // The loop writes 16 groups of 3 characters, 48 in all; this cuts the comma after the last byte.
  text[47] = 0;
  return cString(text);
}

// One row ties a filter type to its folder name prefix and to the trace format used when its
// structure cannot be written. The format must keep exactly one %s, which receives the method
// signature.
struct FilterKind {
  uint32_t type;
  const char* word;
  const char* failure;
};
// A type without a row here makes GetNativeSetting() fail. A new filter type needs both a row here
// and a case in writeStructure().
const FilterKind kKinds[] = {
    {LB_OPT_SIZE, "SIZE FILTER", "Cannot create size filter folder !! #<%s>#"},
    {LB_OPT_SPAM, "SPAM FILTER", "Cannot create spam filter folder !! #<%s>#"},
    {LB_OPT_STANDARD, "STANDARD FILTER", "Cannot create standard filter folder !! #<%s>#"},
    {LB_OPT_ATTACHMENT, "ATTACHMENT FILTER", "Cannot create attachment filter folder !! #<%s>#"},
    {LB_OPT_CONTENT, "CONTENT FILTER", "Cannot create content filter folder !! #<%s>#"},
};

// The cast follows eType alone, so eType must match the structure that pFilter really points to.
bool writeStructure(tagLbSFolder* folder, const tagLbSFilterOption* o) {
  switch (o->eType) {
    case LB_OPT_SIZE:
      return lb_fs_GenNative_SizeFilterStruc(folder, static_cast<tagLbSSizeFilter*>(o->pFilter));
    case LB_OPT_SPAM:
      return lb_fs_GenNative_SpamFilterStruc(folder, static_cast<tagLbSSpamFilter*>(o->pFilter));
    case LB_OPT_STANDARD:
      return lb_fs_GenNative_StandardFilterStruc(folder, static_cast<tagLbSStandardFilter*>(o->pFilter));
    case LB_OPT_ATTACHMENT:
      return lb_fs_GenNative_AttachFilterStruc(folder, static_cast<tagLbSAttachFilter*>(o->pFilter));
    case LB_OPT_CONTENT:
      return lb_fs_GenNative_ContentFilterStruc(folder, static_cast<tagLbSContentFilter*>(o->pFilter));
    default:
      return false;
  }
}

// Index in a filter folder name "<KIND>_%05d"; -1 when the name carries none.
int folderIndex(const char* name) {
  const char* us = name ? strrchr(name, '_') : nullptr;
  // Exactly five characters must follow the last underscore, which is what "%05d" gives for
  // indexes up to 99999.
  if (!us || strlen(us + 1) != 5) return -1;
  for (const char* p = us + 1; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  // "SPAM FILTER_00012" gives 12; the leading zeros do not matter because atoi reads decimal.
  return atoi(us + 1);
}

// One parsed filter line of the header. The number counts from 1, while the index in a folder name
// counts from 0.
struct FilterLine {
  tagLbUuidStruc uuid;
  cString name;
  cString charset;
  int number;
};
}  // namespace

// Builds a tree with one folder per filter, all or nothing: the first filter that fails discards
// the whole tree and returns null. The caller owns the returned root and must pass it to
// lbDeleteARoot(). With no filters the root comes back without a top folder, because
// addFilterFolder2Root() creates that folder on first use.
tagLbSRoot* CLbSScanOption::GetNativeSetting() {
  tagLbSRoot* root = lbCreateARoot();
  if (!root) {
    LB_TRACE(kLbTraceError, "Cannot create the filter setting root !! #<%s>#", kGetNativeSig);
    return nullptr;
  }
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    tagLbSFilterOption* o = m_filters.elementAt(i);
    bool ok = false;
    if (!o) {
      LB_TRACE(kLbTraceError, "Cannot find the filter option (index: %d) !! #<%s>#", static_cast<int>(i),
               kGetNativeSig);
    } else {
      const FilterKind* kind = nullptr;
      for (const FilterKind& k : kKinds)
        if (k.type == o->eType) kind = &k;
      if (!kind) {
        LB_TRACE(kLbTraceError, "invalid filter option type: %d !! #<%s>#", static_cast<int>(o->eType), kGetNativeSig);
      } else {
        cString name;
        // The slot index keeps names distinct when two filters share a kind, and lets the import
        // find the folder again. The third filter, if a size filter, becomes "SIZE FILTER_00002".
        name.format("%s_%05d", kind->word, static_cast<int>(i));
        tagLbSFolder* folder = createFilterFolder(name.c_str());
        if (!folder) {
          LB_TRACE(kLbTraceError, "Cannot create filter folder !! #<%s>#", kGetNativeSig);
        } else if (!writeStructure(folder, o)) {
          LB_TRACE(kLbTraceError, kind->failure, kGetNativeSig);
          // The folder is not attached to the root yet, so deleting the root would not free it.
          deleteFilterFolder(folder);
        } else if (!addFilterFolder2Root(root, folder)) {
          deleteFilterFolder(folder);
        } else {
          ok = true;
        }
      }
    }
    if (!ok) {
      // This also frees the folders attached in earlier rounds.
      lbDeleteARoot(root);
      return nullptr;
    }
  }
  return root;
}

// Computes the offset at which the setting text starts, counted from the first of the 16 digits.
// It must agree piece by piece with buildFilterLines(), counting m_szNameSep as 1 and
// m_szFilterInfoSep as 2. A name of 1 and a charset of 5 characters give 16+1+1+5+2 = 25. A null
// filter gives 0, which no valid option can produce.
int CLbSScanOption::CalcuateSize4FilterInfo() {
  int n = 16 + m_nameInfo.strName.length() + 1 + m_nameInfo.strCharset.length() + 2;
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    tagLbSFilterOption* o = m_filters.elementAt(i);
    if (!o) return 0;
    // The UUID takes 47 characters and the number 5. A name of 4 and a charset of 5 characters add
    // 47+1+4+1+5+1+5+2 = 66.
    n += 47 + 1 + static_cast<int>(strlen(o->szName ? o->szName : "")) + 1 +
         static_cast<int>(strlen(o->szCharset ? o->szCharset : "")) + 1 + 5 + 2;
  }
  return n;
}

// Collects the header text in output order, separators included as pieces of their own, so that
// both writers share one layout. On a null filter it returns false and leaves the pieces collected
// so far in the vector.
bool CLbSScanOption::buildFilterLines(cString& /*unused*/, std::vector<cString>* pieces) {
  pieces->push_back(m_nameInfo.strName);
  pieces->push_back(cString(m_szNameSep));
  pieces->push_back(m_nameInfo.strCharset);
  pieces->push_back(cString(m_szFilterInfoSep));
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    tagLbSFilterOption* o = m_filters.elementAt(i);
    if (!o) return false;
    cString number;
    number.format("%05d", static_cast<int>(i + 1));
    // "%05d" is only a minimum width; the cut holds the field to the 5 characters that
    // CalcuateSize4FilterInfo() counts.
    number.setLength(number.length() > 5 ? 5 : number.length());
    pieces->push_back(uuidText(o->uuid));
    pieces->push_back(cString(m_szNameSep));
    pieces->push_back(cString(o->szName));
    pieces->push_back(cString(m_szNameSep));
    pieces->push_back(cString(o->szCharset));
    pieces->push_back(cString(m_szNameSep));
    pieces->push_back(number);
    pieces->push_back(cString(m_szFilterInfoSep));
  }
  return true;
}

// Returns the whole text in a calloc block that the caller releases with free(). Null means that
// there are no filters or that no tree could be built; the later failures throw. The setting tree
// passes through a temp file, whose lines are then copied behind the header lines.
char* CLbSScanOption::GenScanOptionString() {
  if (m_filters.size() == 0) return nullptr;
  cString temp = CFileHandler::makeTemp("OPT");
  if (temp.empty()) LB_THROW(LB_ERR_NO_TEMP_NAME);
  // Set up before the file is written, so the early return and the throws below remove it too.
  TempFileGuard removeTemp(temp);
  {
    RootGuard tree(GetNativeSetting());
    if (!tree.get() || !tree.get()->pTopFolder) return nullptr;
    c_reg_2_ini(tree.get(), temp.c_str(), kLbConfigBanner, false);
  }
  int n = CalcuateSize4FilterInfo();
  long s = CFileHandler::getTextFileSize(temp.c_str());
  FILE* f = fopen(temp.c_str(), "rb");
  if (!f) LB_THROW(LB_ERR_OPEN_FILE);
  // n already includes the 16 digits, so the 16 added here are spare room behind the text. calloc
  // zeroes the block, so bytes that the writer does not reach stay NUL.
  size_t total = static_cast<size_t>(n) + static_cast<size_t>(s) + 16;
  char* buffer = static_cast<char*>(calloc(total, 1));
  if (!buffer) {
    fclose(f);
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  // Writes 16 digits and a NUL at buffer[16]. The writer starts at that position, so the first
  // header line must be written after this and replaces the NUL. An offset of 91 reads
  // "0000000000000091".
  snprintf(buffer, 17, "%016u", static_cast<unsigned>(n));
  CMemWriteBuffer writer(buffer + 16, total - 16);
  std::vector<cString> pieces;
  cString unused;
  bool ok = n != 0 && buildFilterLines(unused, &pieces);
  for (size_t i = 0; ok && i < pieces.size(); ++i) ok = writer.WriteLine(pieces[i], false) == 1;
  f_read_text_file reader(f);
  cString line;
  while (ok && reader.read_line(line)) ok = writer.WriteLine(line, false) == 1;
  // Closed before ok is tested, so success and failure both release the file.
  fclose(f);
  if (!ok) {
    free(buffer);
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  return buffer;
}

// Writes the same sequence as GenScanOptionString() to the file at path, or to standard output
// when path is null. It returns false when there are no filters or no tree, and throws on later
// failures.
bool CLbSScanOption::DumpScanOptionString(char* path) {
  if (m_filters.size() == 0) return false;
  cString temp = CFileHandler::makeTemp("OPT");
  if (temp.empty()) LB_THROW(LB_ERR_NO_TEMP_NAME);
  TempFileGuard removeTemp(temp);
  {
    RootGuard tree(GetNativeSetting());
    if (!tree.get() || !tree.get()->pTopFolder) return false;
    c_reg_2_ini(tree.get(), temp.c_str(), kLbConfigBanner, false);
  }
  f_write_text_file* out = nullptr;
  try {
    if (path)
      out = new f_write_text_file(path, "wt");
    else
      out = new f_write_text_stdout();
  } catch (const CStdRuntimeErrWrapper&) {
    LB_THROW(LB_ERR_OPEN_FILE);
  }
  // Deletes the writer on the normal return and on each throw below.
  struct OutGuard {
    f_write_text_file* p;
    ~OutGuard() { delete p; }
  } outGuard{out};
  cString size;
  size.format("%016u", static_cast<unsigned>(CalcuateSize4FilterInfo()));
  out->write_a_line(size.c_str());
  std::vector<cString> pieces;
  cString unused;
  if (!buildFilterLines(unused, &pieces)) LB_THROW(LB_ERR_NO_MEMORY);
  for (const cString& piece : pieces)
    if (!out->write_a_line(piece.c_str())) LB_THROW(LB_ERR_NO_MEMORY);
  FILE* f = fopen(temp.c_str(), "rb");
  if (!f) LB_THROW(LB_ERR_OPEN_FILE);
  f_read_text_file reader(f);
  cString line;
  bool ok = true;
  while (ok && reader.read_line(line)) ok = out->write_a_line(line.c_str());
  fclose(f);
  if (!ok) LB_THROW(LB_ERR_NO_MEMORY);
  return true;
}

// Fills an option that is not prepared and has no filters yet. Text with an unusable offset or
// setting part returns false, whereas a header line with too few tabs throws LB_ERR_BAD_FORMAT.
bool CLbSScanOption::ImportScanOptionString(const char* text) {
  if (IsPrepared() || m_filters.size() != 0 || !text) return false;
  size_t length = strlen(text);
  if (length < 16) return false;
  // The first header line follows the digits without a separator. Converting a copy of exactly 16
  // characters keeps a name that starts with a digit out of the number.
  char digits[17];
  memcpy(digits, text, 16);
  digits[16] = 0;
  long n = strtol(digits, nullptr, 10);
  // The offset counts from the start of the text, digits included, so it can be neither below 16
  // nor beyond the end.
  if (n < 16 || static_cast<size_t>(n) > length) return false;

  // With an offset of 91 the header part is the 75 bytes from position 16.
  CMemReadBuffer head(text + 16, static_cast<size_t>(n - 16));
  cString line;
  std::vector<FilterLine> lines;
  bool first = true;
  while (head.GetLine(line)) {
    line.trim(" \t\r", 1);
    int tab = line.find_first_of('\t', 0);
    if (first) {
      if (tab < 0) LB_THROW(LB_ERR_BAD_FORMAT);
      m_nameInfo.strName = line.substr(0, tab);
      m_nameInfo.strCharset = line.substr(tab + 1, -1);
      first = false;
      continue;
    }
    // A filter line needs three tabs between UUID, name, charset and number. A missing tab passes
    // -1 on to tab3, so one test covers them all.
    int tab2 = tab < 0 ? -1 : line.find_first_of('\t', tab + 1);
    int tab3 = tab2 < 0 ? -1 : line.find_first_of('\t', tab2 + 1);
    if (tab3 < 0) LB_THROW(LB_ERR_BAD_FORMAT);
    FilterLine f;
    memset(&f.uuid, 0, sizeof f.uuid);
    cString uuid = line.substr(0, tab);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&f.uuid);
    int field = 0, start = 0;
    // Up to 16 fields, each read like Hex2Dec and kept in 8 bits; missing ones stay 0.
    while (field < 16 && start <= uuid.length()) {
      int comma = uuid.find_first_of(',', start);
      cString piece = comma < 0 ? uuid.substr(start, -1) : uuid.substr(start, comma - start);
      bytes[field++] = static_cast<unsigned char>(CGenUuid::Hex2Dec(piece.c_str()) & 0xff);
      if (comma < 0) break;
      start = comma + 1;
    }
    f.name = line.substr(tab + 1, tab2 - tab - 1);
    f.charset = line.substr(tab2 + 1, tab3 - tab2 - 1);
    f.number = static_cast<int>(cString::str_to_l(line.c_str() + tab3 + 1));
    lines.push_back(f);
  }

  c_ini_2_reg_mem reader(text + n, length - static_cast<size_t>(n), false);
  // The guard deletes the parsed tree on every way out, so folder pointers taken from it below are
  // valid only within this call.
  RootGuard tree(reader.m_pRoot);
  if (!lbIsValidRoot(tree.get())) return false;
  // A text with neither filter lines nor folders is accepted and adds no filters.
  if (!lines.empty() && !tree.get()->pTopFolder) return false;

  // Folders come back in byte order of their names; pair each line with the
  // folder that carries its index, falling back to slot order.
  std::vector<tagLbSFolder*> folders;
  std::map<int, tagLbSFolder*> byIndex;
  if (tree.get()->pTopFolder)
    lbForEachChild(tree.get()->pTopFolder, [&](tagLbSNode* c) {
      if (c->eKind != LB_NODE_FOLDER) return;
      tagLbSFolder* folder = reinterpret_cast<tagLbSFolder*>(c);
      folders.push_back(folder);
      int index = folderIndex(folder->szName);
      // If two folders carry the same index, the first one met keeps it.
      if (index >= 0 && !byIndex.count(index)) byIndex[index] = folder;
    });
  for (size_t i = 0; i < lines.size(); ++i) {
    tagLbSFolder* folder = nullptr;
    // Line number 00003 looks for index 2. With a size filter first and an attachment filter
    // second, "ATTACHMENT FILTER_00001" sorts before "SIZE FILTER_00000", so pairing by position
    // would swap them.
    auto it = byIndex.find(lines[i].number - 1);
    if (it != byIndex.end())
      folder = it->second;
    else if (i < folders.size())
      folder = folders[i];
    else
      break;  // extra lines beyond the last folder are ignored
    tagLbSFilterOption* option = static_cast<tagLbSFilterOption*>(malloc(sizeof(tagLbSFilterOption)));
    tagLbData* handle = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
    bool ok = option && handle &&
              lb_fs_ComposeFilterOptionByNativeSetting(*option, folder, lines[i].name.c_str(), lines[i].charset.c_str(),
                                                       lines[i].uuid) == 1;
    if (!ok) {
      free(option);
      free(handle);
      ClearScanOption();
      return false;
    }
    handle->iKind = LB_DATA_FILTER_OPTION;
    handle->pData = option;
    if (!AddFilter(handle)) {
      if (handle->pData) {  // refused before taking it: still ours
        lb_fs_ClearFilterOption(*option);
        free(option);
        free(handle);
      }
      ClearScanOption();
      return false;
    }
    // A repeated UUID is accepted without being taken; release it here.
    if (m_filters.size() == 0 || m_filters.elementAt(m_filters.size() - 1) != option) {
      lb_fs_ClearFilterOption(*option);
      free(option);
      free(handle);
    }
  }
  return true;
}
