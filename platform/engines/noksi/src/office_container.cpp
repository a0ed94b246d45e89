// office_container.cpp - stream names and member names to engine types.
#include "office_container.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "archive_reader.h"

namespace noksi {

namespace {

// Narrows the type of a document that is really a container by looking at the names inside it.
// Refine picks the path from the leading bytes: this signature sends the data to libgsf, which
// looks streams up by name, while a ZIP header on a type that is still general sends it to
// libarchive, which walks the members in order. Both paths write the caller's type only on a
// match, so an unreadable or unknown container keeps the type it came with.
const uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Packages are told apart by their first members; a document has its main
// part among the first few dozen.
constexpr int kMembersLooked = 64;

void dropLibraryMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Concurrent callers wait in call_once until the library is initialised and its handlers are set,
// so none opens a file half way through the setup.
void initGsfOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    const GLogLevelFlags levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    // GLib looks handlers up by log domain, so each of the two domains needs its own.
    for (const char* domain : {"libgsf", "libgsf:msole"}) g_log_set_handler(domain, levels, dropLibraryMessage, nullptr);
  });
}

// The lookup returns a new reference, released at once because only the stream's presence matters.
bool hasStream(GsfInfile* infile, const char* name) {
  GsfInput* child = gsf_infile_child_by_name(infile, name);
  if (child == nullptr) return false;
  g_object_unref(child);
  return true;
}

void refineCompoundFile(const uint8_t* data, size_t size, NKDTYPE* type, bool* encrypted) {
  initGsfOnce();
  // FALSE leaves the bytes owned by the caller; they must stay valid until the input is released
  // below.
  GsfInput* input = gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE);
  if (input == nullptr) return;
  GError* error = nullptr;
  GsfInfile* infile = gsf_infile_msole_new(input, &error);
  if (error != nullptr) g_error_free(error);
  if (infile != nullptr) {
    // Both streams are required. The document's kind is hidden by the encryption, so the subtype
    // stays the general one.
    if (hasStream(infile, "EncryptionInfo") && hasStream(infile, "EncryptedPackage")) {
      *type = NKDTYPE{NKDT_OFFICE2007, NKDT_OFFICE2007_OTHER};
      *encrypted = true;
    } else if (hasStream(infile, "WordDocument")) {
      *type = NKDTYPE{NKDT_DOC, 0};
    } else if (hasStream(infile, "Workbook") || hasStream(infile, "Book")) {
      *type = NKDTYPE{NKDT_XLS, 0};
    } else if (hasStream(infile, "PowerPoint Document")) {
      *type = NKDTYPE{NKDT_PPT, 0};
    }
    g_object_unref(infile);
  }
  // Released on the failure path too, when no infile was made.
  g_object_unref(input);
}

// The length test comes first because the subtraction would wrap round for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const char* suffix) {
  const size_t length = strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

void refinePackage(const uint8_t* data, size_t size, NKDTYPE* type) {
  const Blob package = Blob::View(data, size);
  ArchiveReader reader;
  if (!reader.Open(package)) return;
  bool contentTypes = false, word = false, excel = false, powerPoint = false, fixedPages = false;
  ArchiveMember member;
  // The end of the archive and a read error both stop the walk; the flags gathered so far still
  // decide.
  for (int i = 0; i < kMembersLooked && reader.Next(&member) == 1; ++i) {
    if (i == 0 && member.path == "mimetype") {
      // The member is read at most 256 bytes, all kept in memory.
      BlobWriter collected(256, TempFolder(""));
      Blob text;
      static const char kOpenDocument[] = "application/vnd.oasis.opendocument.";
      // Only the beginning is compared, so "application/vnd.oasis.opendocument.text" matches on
      // its first 35 characters. The size test keeps memcmp inside the text.
      if (reader.ReadData(256, &collected) == NK_OK && collected.Finish(&text) &&
          text.size() >= sizeof kOpenDocument - 1 && !text.IsFile() &&
          memcmp(text.data(), kOpenDocument, sizeof kOpenDocument - 1) == 0) {
        *type = NKDTYPE{NKDT_OPENDOCUMENT, 0};
        return;
      }
    }
    contentTypes = contentTypes || member.path == "[Content_Types].xml";
    word = word || member.path == "word/document.xml";
    excel = excel || member.path == "xl/workbook.xml";
    powerPoint = powerPoint || member.path == "ppt/presentation.xml";
    fixedPages = fixedPages || endsWith(member.path, ".fdseq") || endsWith(member.path, ".fpage");
  }
  // Tested first, so fixed pages win over a main part found in the same package.
  if (fixedPages) {
    *type = NKDTYPE{NKDT_OFFICE2007, NKDT_OFFICE2007_XPS};
  } else if (contentTypes && (word || excel || powerPoint)) {
    *type = NKDTYPE{NKDT_OFFICE2007, static_cast<uint16_t>(word    ? NKDT_OFFICE2007_WORD
                                                           : excel ? NKDT_OFFICE2007_EXCEL
                                                                   : NKDT_OFFICE2007_POWERPOINT)};
  }
}

}  // namespace

void OfficeContainer::Refine(const uint8_t* data, size_t size, NKDTYPE* type, bool* encrypted) {
  if (size >= sizeof kCompoundSignature && memcmp(data, kCompoundSignature, sizeof kCompoundSignature) == 0) {
    refineCompoundFile(data, size, type, encrypted);
    return;
  }
  // A type that is already more specific than these is left alone, even if the bytes are a ZIP.
  const bool zipLike = type->type == NKDT_ZIP || type->type == NKDT_JAVA_ARCHIVE ||
                       (type->type == NKDT_OFFICE2007 && type->subtype == NKDT_OFFICE2007_OTHER);
  if (zipLike && size >= 4 && memcmp(data, "PK\x03\x04", 4) == 0) refinePackage(data, size, type);
}

}  // namespace noksi
