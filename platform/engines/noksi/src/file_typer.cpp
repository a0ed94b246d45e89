// file_typer.cpp - libmagic descriptions mapped to engine data types.
#include "file_typer.h"

#include "magic_database.h"
#include "magic_text_subset.h"
#include "office_container.h"
#include "plain_text.h"
#include "type_memo.h"

#include <magic.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace noksi {

namespace {

// libmagic decides from a file's start; a larger window only costs time (its
// text tests read every byte they are given).
constexpr size_t kTypingWindow = 64 * 1024;

struct DescriptionRule {
  const char* text;  // substring of libmagic's description
  uint16_t type;
  uint16_t subtype;
};

// First match wins: specific texts before general ones.
const DescriptionRule kRules[] = {
    {"COM executable", NKDT_COM, 0},
    {"PE32+ executable (DLL)", NKDT_EXE, NKDT_EXE_AMD64_DLL},
    {"PE32+ executable", NKDT_EXE, NKDT_EXE_AMD64},
    {"PE32 executable (DLL)", NKDT_EXE, NKDT_EXE_WIN32_DLL},
    {"Mono/.Net assembly", NKDT_EXE, NKDT_EXE_MSIL},
    {"UPX compressed", NKDT_EXE, NKDT_EXE_UPX},
    {"ZIP self-extracting", NKDT_EXE, NKDT_EXE_SFX_ZIP},
    {"PE32 executable", NKDT_EXE, NKDT_EXE_WIN32},
    {"MS-DOS executable, NE", NKDT_EXE, NKDT_EXE_WIN16},
    {"MS-DOS executable", NKDT_EXE, NKDT_EXE_DOS},
    {"ELF ", NKDT_ELF, 0},
    {"Microsoft Word 2007+", NKDT_OFFICE2007, NKDT_OFFICE2007_WORD},
    {"Microsoft Excel 2007+", NKDT_OFFICE2007, NKDT_OFFICE2007_EXCEL},
    {"Microsoft PowerPoint 2007+", NKDT_OFFICE2007, NKDT_OFFICE2007_POWERPOINT},
    {"Microsoft OOXML", NKDT_OFFICE2007, NKDT_OFFICE2007_OTHER},
    {"CDFV2 Encrypted", NKDT_OFFICE2007, NKDT_OFFICE2007_OTHER},
    {"Microsoft Excel", NKDT_XLS, 0},
    {"Microsoft PowerPoint", NKDT_PPT, 0},
    {"Microsoft Word", NKDT_DOC, 0},
    {"Composite Document File", NKDT_DOC, 0},
    {"Rich Text Format", NKDT_RTF, 0},
    {"PDF document", NKDT_PDF, 0},
    {"OpenDocument", NKDT_OPENDOCUMENT, 0},
    {"Java archive", NKDT_JAVA_ARCHIVE, 0},
    {"Zip archive", NKDT_ZIP, 0},
    {"gzip compressed", NKDT_GZIP, 0},
    {"bzip2 compressed", NKDT_BZIP2, 0},
    {"XZ compressed", NKDT_XZ, 0},
    {"7-zip archive", NKDT_7Z, 0},
    {"RAR archive", NKDT_RAR, 0},
    {"tar archive", NKDT_TAR, 0},
    {"Microsoft Cabinet", NKDT_CAB, 0},
    {"cpio archive", NKDT_CPIO, 0},
    {"LHarc", NKDT_LHA, 0},
    {"LHa", NKDT_LHA, 0},
    {"ARJ archive", NKDT_ARJ, 0},
    {"current ar archive", NKDT_AR, 0},
    {"compress'd data", NKDT_LZW, 0},
    {"ISO 9660", NKDT_ISO9660, 0},
    {"HtmlHelp", NKDT_CHM, 0},
    {"BinHex", NKDT_BINHEX, 0},
    {"ACE archive", NKDT_ACE, 0},
    {"HTML document", NKDT_HTML, 0},
    {"RFC 822 mail", NKDT_MIME, 0},
    {"SMTP mail", NKDT_MIME, 0},
    {"MIME entity", NKDT_MIME, 0},
    {"news or mail", NKDT_MIME, 0},
    {"PostScript", NKDT_POSTSCRIPT, 0},
    {"GIF image", NKDT_GIF, 0},
    {"JPEG image", NKDT_JPEG, 0},
    {"PNG image", NKDT_PNG, 0},
    {"PC bitmap", NKDT_BMP, 0},
    {"TIFF image", NKDT_TIFF, 0},
    {"WAVE audio", NKDT_WAVE, 1},
    {"AVI", NKDT_WAVE, 0},
    {"layer III", NKDT_MP3, 0},
    {"ID3", NKDT_MP3, 0},
    {"MPEG sequence", NKDT_MPEG, 0},
    {"Macromedia Flash", 4038, 0},
    {"Standard MIDI", 4028, 0},
    {"MS Windows shortcut", 6019, 0},
};

// Loaded cookies no handle holds, per database (the whole one, and each
// text subset); at most kPooledCookies of each are kept. The pool closes them
// when the library is unloaded or the process ends; handles that end after
// it (the registry of handles may be destroyed later) close their own.
constexpr size_t kPooledCookies = 16;
constexpr int kWholeDatabase = -1;   // the other keys: MagicTextSubset's
std::atomic<bool> g_poolOpen{true};  // trivially destroyed: readable to the end

struct CookiePool {
  std::mutex mutex;
  std::map<int, std::vector<magic_t>> idle;  // by database
  ~CookiePool() {
    g_poolOpen = false;
    for (const auto& cookies : idle) {
      for (magic_t cookie : cookies.second) magic_close(cookie);
    }
  }
};

CookiePool& pool() {
  static CookiePool cookies;
  return cookies;
}

magic_t takeIdleCookie(int database) {
  if (!g_poolOpen) return nullptr;
  CookiePool& cookies = pool();
  std::lock_guard<std::mutex> lock(cookies.mutex);
  std::vector<magic_t>& idle = cookies.idle[database];
  if (idle.empty()) return nullptr;
  magic_t cookie = idle.back();
  idle.pop_back();
  return cookie;
}

void returnCookie(magic_t cookie, int database) {
  if (!g_poolOpen) {
    magic_close(cookie);
    return;
  }
  CookiePool& cookies = pool();
  {
    std::lock_guard<std::mutex> lock(cookies.mutex);
    std::vector<magic_t>& idle = cookies.idle[database];
    if (idle.size() < kPooledCookies) {
      idle.push_back(cookie);
      return;
    }
  }
  magic_close(cookie);
}

// libmagic's CSV test reads every byte of text it is given, yet calls text
// CSV only when commas separate the fields of its first lines: for bytes
// without a comma it can find nothing, and it is left out.
int CsvCheckFlags(const uint8_t* data, size_t size) {
  return memchr(data, ',', size) == nullptr ? MAGIC_NO_CHECK_CSV : 0;
}

}  // namespace

FileTyper::~FileTyper() {
  if (cookie_ != nullptr) returnCookie(cookie_, kWholeDatabase);
  for (const KeyedCookie& subset : subsetCookies_) {
    if (subset.owned) returnCookie(subset.cookie, subset.key);
  }
}

bool FileTyper::Open() {
  if (cookie_ != nullptr) return true;
  if (failed_) return false;
  cookie_ = takeIdleCookie(kWholeDatabase);
  if (cookie_ != nullptr) return true;
  cookie_ = magic_open(MAGIC_NONE);
  if (cookie_ == nullptr || MagicDatabase::Instance().Load(cookie_) != 0) {
    if (cookie_ != nullptr) magic_close(cookie_);
    cookie_ = nullptr;
    failed_ = true;
    return false;
  }
  return true;
}

magic_t FileTyper::SubsetCookie(int key) {
  for (const KeyedCookie& subset : subsetCookies_) {
    if (subset.key == key) return subset.cookie;
  }
  magic_t cookie = takeIdleCookie(key);
  if (cookie == nullptr) {
    const MagicTextSubset& subsets = MagicTextSubset::Instance();
    cookie = subsets.available() ? magic_open(MAGIC_NONE) : nullptr;
    if (cookie != nullptr && subsets.Load(cookie, key) != 0) {
      magic_close(cookie);
      cookie = nullptr;
    }
  }
  if (cookie != nullptr) {
    subsetCookies_.push_back(KeyedCookie{key, cookie, true});
    return cookie;
  }
  // None for this first byte (all kept are taken): the subset of any first
  // byte, else the whole database; not asked again.
  const int any = key - key % (MagicTextSubset::kAnyFirstByte + 1) + MagicTextSubset::kAnyFirstByte;
  magic_t fallback = key != any ? SubsetCookie(any) : cookie_;
  subsetCookies_.push_back(KeyedCookie{key, fallback, false});
  return fallback;
}

int FileTyper::FirstByteKey(const uint8_t* data, size_t size) {
  return MagicTextSubset::Instance().OneFirstByteIsSound(data, size) ? data[0] : MagicTextSubset::kAnyFirstByte;
}

bool FileTyper::Type(const uint8_t* data, size_t size, TypeVerdict* out) {
  if (!Open()) return false;
  *out = TypeVerdict();
  if (size == 0) return true;
  // The full run (memo off) is the reference the memo's answers are held to.
  if (memo_ && TypeMemo::FindRecent(data, size, out)) return true;
  TypeMemo::Key key;
  const bool memo = memo_ && TypeMemo::KeyOf(data, size, &key);
  if (!memo || !TypeMemo::Instance().Find(key, out)) {
    TypeWithLibmagic(data, size, out);
    if (memo) TypeMemo::Instance().Keep(key, *out);
  }
  if (memo) TypeMemo::KeepRecent(data, size, *out);
  return true;
}

void FileTyper::TypeWithLibmagic(const uint8_t* data, size_t size, TypeVerdict* out) {
  const size_t wholeSize = size;
  size = std::min(size, kTypingWindow);
  if (shortcuts_ && TypePlainText(data, size, out)) return;
  // Text, padded or not, is typed by a database without the tests it cannot
  // pass: the same verdict (see magic_text_subset.h).
  magic_t cookie = cookie_;
  const int kind = shortcuts_ ? MagicTextSubset::KindOf(data, size) : -1;
  if (kind >= 0) {
    // Text no screened test may pass needs only the undecided ones.
    // Of those, text no regular expression's literals may be found in
    // needs only the rest (libmagic runs each expression over every line),
    // and of the rest, text no second-level line of a silent chain may
    // pass needs none of those chains.
    const MagicTextSubset& subsets = MagicTextSubset::Instance();
    int key;
    if (!subsets.TextIsScreened(data, size)) {
      key = MagicTextSubset::KeyOf(static_cast<MagicTextSubset::Kind>(kind), FirstByteKey(data, size));
    } else {
      MagicTextSubset::Kind undecided = MagicTextSubset::kTextUndecided;
      if (subsets.TextIsScreenedByLiterals(data, size)) {
        undecided = subsets.TextIsScreenedBySecondLevel(data, size) ? MagicTextSubset::kTextUndecidedLast
                                                                    : MagicTextSubset::kTextUndecidedRest;
      }
      key = MagicTextSubset::KeyOf(undecided, MagicTextSubset::kAnyFirstByte);
    }
    cookie = SubsetCookie(key);
  }
  const int csv = shortcuts_ ? CsvCheckFlags(data, size) : 0;
  magic_setflags(cookie, MAGIC_NONE | csv);
  const char* description = magic_buffer(cookie, data, size);
  out->description = description != nullptr ? description : "";
  std::string mime;
  out->type = Map(out->description, mime);
  // "data" is libmagic's answer when none of its tests matched and the
  // bytes are no text: its MIME pass then finds nothing either and says
  // application/octet-stream (no test of the database gives a text MIME type
  // without a description). Zero-padded small parts often end here.
  if (out->type.type == NKDT_UNKNOWN && !(shortcuts_ && out->description == "data")) {
    magic_setflags(cookie, MAGIC_MIME_TYPE | csv);
    const char* type = magic_buffer(cookie, data, size);
    out->type = Map(out->description, type != nullptr ? type : "");
  }
  // libmagic's own name of the kind, never words it quotes from the data.
  out->encryptedOffice = out->description.compare(0, 15, "CDFV2 Encrypted") == 0;
  // Containers need more than their first bytes: streams and members.
  OfficeContainer::Refine(data, wholeSize, &out->type, &out->encryptedOffice);
}

bool FileTyper::TypePlainText(const uint8_t* data, size_t size, TypeVerdict* out) {
  if (!PlainText::TextTestsCannotMatter(data, size)) return false;
  // Text no screened binary test may pass needs only the undecided ones.
  const MagicTextSubset& subsets = MagicTextSubset::Instance();
  const bool screened = subsets.PlainTextIsScreened(data, size);
  const int key = screened
                      ? MagicTextSubset::KeyOf(MagicTextSubset::kPlainTextUndecided, MagicTextSubset::kAnyFirstByte)
                      : MagicTextSubset::KeyOf(MagicTextSubset::kPlainTextBinaryTests, FirstByteKey(data, size));
  magic_t cookie = SubsetCookie(key);
  // The binary tests alone: "data" when none matched, and then the text
  // tests could only have added words before "ASCII text".
  const int csv = CsvCheckFlags(data, size);
  // libmagic's encoding check (most of what this run costs: it widens every
  // byte) tells its binary tests only whether the data is text, which the
  // undecided tests never ask, and its CSV test, left out here.
  const int encoding =
      screened && csv != 0 && subsets.PlainTextUndecidedIgnoresEncoding() ? MAGIC_NO_CHECK_ENCODING : 0;
  magic_setflags(cookie, MAGIC_NO_CHECK_TEXT | csv | encoding);
  const char* description = magic_buffer(cookie, data, size);
  if (description == nullptr || strcmp(description, "data") != 0) return false;
  out->description = "ASCII text";
  out->type = NKDTYPE{NKDT_TEXT, 0};
  return true;
}

bool FileTyper::Type(const Blob& blob, TypeVerdict* out) {
  if (!blob.IsFile()) return Type(blob.data(), static_cast<size_t>(blob.size()), out);
  std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(blob.size(), kTypingWindow)));
  long long got = blob.Read(0, window.data(), window.size());
  return Type(window.data(), got < 0 ? 0 : static_cast<size_t>(got), out);
}

NKDTYPE FileTyper::Map(const std::string& description, const std::string& mime) {
  // libmagic's description names the kind first; its later words may quote
  // the data (a stored file name, a comment, a title), so a rule those words
  // match may refine the kind the first words name (UPX, a self-extracting
  // archive, a DLL) but never change it.
  const DescriptionRule* first = nullptr;     // in the table's order
  const DescriptionRule* earliest = nullptr;  // in the description
  size_t earliestAt = std::string::npos;
  for (const DescriptionRule& rule : kRules) {
    const size_t at = description.find(rule.text);
    if (at == std::string::npos) continue;
    if (first == nullptr) first = &rule;
    if (at < earliestAt) {
      earliestAt = at;
      earliest = &rule;
    }
  }
  // A description that says "text" before it names any kind (program or
  // script text that libmagic quotes words of) describes text.
  const size_t textAt = description.compare(0, 4, "text") == 0 ? 0 : description.find(" text");
  if (first != nullptr && !(textAt < earliestAt)) {
    const DescriptionRule* chosen = first->type == earliest->type ? first : earliest;
    return NKDTYPE{chosen->type, chosen->subtype};
  }
  if (mime == "text/html") return NKDTYPE{NKDT_HTML, 0};
  if (mime == "text/rtf") return NKDTYPE{NKDT_RTF, 0};
  if (mime == "message/rfc822") return NKDTYPE{NKDT_MIME, 0};
  if (mime.compare(0, 5, "text/") == 0 || description.find(" text") != std::string::npos ||
      description.compare(0, 4, "text") == 0) {
    return NKDTYPE{NKDT_TEXT, 0};
  }
  return NKDTYPE{NKDT_UNKNOWN, 0};
}

bool FileTyper::IsCompressed(const NKDTYPE& type) {
  switch (type.type) {
    case NKDT_ZIP:
    case NKDT_GZIP:
    case NKDT_BZIP2:
    case NKDT_XZ:
    case NKDT_7Z:
    case NKDT_RAR:
    case NKDT_TAR:
    case NKDT_CAB:
    case NKDT_CPIO:
    case NKDT_LHA:
    case NKDT_ARJ:
    case NKDT_LZW:
    case NKDT_ISO9660:
    case NKDT_CHM:
    case NKDT_BINHEX:
    case NKDT_ACE:
    case NKDT_JAVA_ARCHIVE:
      return true;
    case NKDT_EXE:
      return type.subtype == NKDT_EXE_SFX_ZIP || type.subtype == 13 || type.subtype == 14 || type.subtype == 15;
    default:
      return false;
  }
}

bool FileTyper::IsContainer(const NKDTYPE& type) {
  return IsCompressed(type) || type.type == NKDT_OFFICE2007 || type.type == NKDT_OPENDOCUMENT;
}

bool FileTyper::MayHoldArchive(const NKDTYPE& type) {
  if (IsContainer(type)) return false;
  return type.type != NKDT_TEXT && type.type != NKDT_HTML && type.type != NKDT_MIME;
}

bool FileTyper::IsUnpackable(const NKDTYPE& type) { return IsCompressed(type) || MayHoldArchive(type); }

bool FileTyper::IsExecutable(const NKDTYPE& type) {
  return type.type == NKDT_EXE || type.type == NKDT_COM || type.type == NKDT_ELF;
}

}  // namespace noksi
