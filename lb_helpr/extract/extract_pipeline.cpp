// extract_pipeline.cpp - the text-extraction calls: a document's true type,
// the decision per file-type row, the type's extraction function, and the
// decomposition of archives through the engine's callbacks, with members
// named after their place in the document (see text_extraction.h).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/expr/scan_section.h"
#include "lumbrin/extract/attachment_support.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/extract_limit.h"
#include "lumbrin/extract/kit_text_media.h"
#include "lumbrin/extract/rtf_unicode_reading.h"
#include "lumbrin/extract/small_file_image.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "lumbrin/extract/text_extract_wrapper.h"
#include "lumbrin/extract/text_extraction.h"

using namespace lb_extract;

namespace {

// Finds the true type of a document and collects its text as named entries in the caller's list.
// The extractTextDispatch overloads wrap a file or a memory block as media, fill a record and call
// processExtractText, which chooses between plain text, the type's extraction function and
// decomposition. During decomposition the engine calls _postExtractCallbackOnlyText, which hands
// the member to extractMemberText; a nested archive is decompressed from there with the same
// record. That record carries the result, depth, member count, cache key and output list through
// the levels, so extractionOutput must be set before decompression starts.
const KvlbErrorCode kBadArgument = 0x81D10008u;
const KvlbErrorCode kOpenFile = 0x81D10018u;
const KvlbErrorCode kBadMedia = 0x81D11301u;
const KvlbErrorCode kNoUtf8 = 0x81D11307u;
const int kPlainTextDocType = 18;
// Looked up with subtype 0 to get the row for UTF-16 HTML pages that the engine left untyped.
const int kScriptEngineType = 28;

// Gives null when the session or its scan section is missing, so the option lookups below can be
// written without testing either.
LbScanOption* optionOf(CClassifyInfo* session) {
  return session != nullptr && session->m_pScanSection != nullptr ? session->m_pScanSection->option : nullptr;
}

uint32_t maxDepthOf(CClassifyInfo* session) { return lb_GetMaxDecomposeDepth(optionOf(session)); }

// Turns a missing extension into an empty string, because the result goes straight into
// strcasecmp.
const char* extensionOf(const char* name) {
  const char* extension = _getExtName(name);
  return extension != nullptr ? extension : "";
}

// The range test guards the table index; a row outside the table is traced as "NULL".
const char* rowName(int row) {
  return CFileTypeInfo::isOutOfRange(row) ? "NULL" : CFileTypeInfo::getFileTypeInfoTable()[row].name;
}

// Fills an entry with copies of the name and the text (a leading UTF-8 byte
// order mark left out; an empty text gives an entry of size 0).
bool fillEntry(tagExtractTextData& entry, const char* name, const char* text, size_t size) {
  // The size is tested before the bytes, so a shorter text is not read past its end. A text that
  // is just the mark leaves size 0.
  if (size > 2 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    size -= 3;
  }
  entry.pszName = strdup(name);
  // malloc(0) may return null, which the next test would take for lack of memory, so an empty text
  // still gets one byte.
  entry.pText = static_cast<char*>(malloc(size > 0 ? size : 1));
  // One of the two allocations may have worked, so both are freed; clearing the pointers keeps a
  // caller from freeing them again.
  if (entry.pszName == nullptr || entry.pText == nullptr) {
    free(entry.pszName);
    free(entry.pText);
    entry.pszName = nullptr;
    entry.pText = nullptr;
    return false;
  }
  // With size 0 the text pointer may be of no use to memcpy, so the call is skipped.
  if (size > 0) memcpy(entry.pText, text, size);
  entry.uiSize = static_cast<uint32_t>(size);
  return true;
}

// Adds an entry to the list; an entry that cannot be filled is left out.
void addEntry(LbTextEntries& entries, const char* name, const char* text, size_t size) {
  tagExtractTextData entry;
  if (name == nullptr || !fillEntry(entry, name, text, size)) return;
  try {
    // Once pushed, the list's element holds the two blocks. If the push throws, nobody else has
    // them, so they are freed below.
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    free(entry.pszName);
    free(entry.pText);
  }
}

void addEntry(LbTextEntries& entries, const char* name, const std::string& text) {
  addEntry(entries, name, text.data(), text.size());
}

// The engine flags raised during a decomposition, as the record's result.
void applyEngineFlags(SFileEntityInfo& record) {
  // The order decides when both flags are set: kSecondCondition replaces kNameOnlyMember.
  if (record.nameOnlyMember) record.result = kNameOnlyMember;
  if (record.secondEngineFlag) record.result = kSecondCondition;
}

// Converts plain text to UTF-8 and adds it as an entry. 0, or an error word.
KvlbErrorCode addPlainTextEntry(CMediaBase* media, const char* charsetIn, CClassifyInfo* session,
                                const char* entryName, LbTextEntries& entries) {
  cString charset(charsetIn != nullptr ? charsetIn : "");
  // The charset comes from three places in turn: the caller's argument, detection on the content,
  // and the configured default. An argument that is given skips detection.
  if (charset.empty()) {
    char detected[1024] = {0};
    // The length passed is one less than the zeroed buffer, which leaves room for the closing
    // zero.
    _getCharset(media, detected, 1023);
    LB_TRACEF(kLbTraceInternal, "the return charset from icu is: %s", detected);
    charset = detected;
    if (charset.empty()) {
      charset = lb_GetDefaultCharset(optionOf(session)).c_str();
      LB_TRACEF(kLbTraceInternal, "waring! use default charset:%s to do utf-8 convert", charset.c_str());
    }
  }
  bool converted = false, multiByte = false;
  CMediaBase* utf8 = _convertContent2UTF8(media, charset, converted, multiByte, 0);
  if (utf8 == nullptr) return kNoUtf8;
  // Stands before the read so that the error return below and the normal one both pass through the
  // sentry.
  CMediaSentry release(utf8, converted);
  std::string text;
  if (!lb_ReadMediaText(utf8, text)) {
    LB_TRACEF(kLbTraceError, "fail to open the content file [%s]", utf8->GetMediaName());
    return kOpenFile;
  }
  addEntry(entries, entryName, text);
  return 0;
}

// Adds an entry that takes over the kit's text block (a leading UTF-8 byte
// order mark left out, as fillEntry does). False when nothing was taken:
// no text, or no memory for the entry; the caller then copies as before.
bool adoptKitText(LbTextEntries& entries, const char* name, LbKitTextMedia* kitText) {
  const size_t size = static_cast<size_t>(kitText->GetMediaSize());
  if (name == nullptr || kitText->GetMediaName() == nullptr || size == 0) return false;
  // The name is copied and the entry pushed with a null text before the kit gives up its block. Up
  // to that point a failure leaves the text with kitText, and the caller can still copy it.
  tagExtractTextData entry = {strdup(name), nullptr, 0};
  if (entry.pszName == nullptr) return false;
  try {
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    free(entry.pszName);
    return false;
  }
  char* text = kitText->Release();
  size_t kept = size;
  if (kept > 2 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    kept -= 3;
    // The text is moved down instead of moving the pointer up, because pText must stay the start
    // of the block for it to be freed. The ranges overlap, hence memmove. Ten bytes with a mark
    // keep seven.
    memmove(text, text + 3, kept);
  }
  entries.back().pText = text;
  entries.back().uiSize = static_cast<uint32_t>(kept);
  return true;
}

// Reads an extraction output into an entry and releases the output.
KvlbErrorCode addOutputEntry(CMediaBase* output, const char* entryName, LbTextEntries& entries) {
  // The cast gives null for another kind of media and for a null output, and the copying paths
  // below take over.
  LbKitTextMedia* kitText = dynamic_cast<LbKitTextMedia*>(output);
  if (kitText != nullptr && adoptKitText(entries, entryName, kitText)) {
    lb_ReleaseExtractOutput(output);
    return 0;
  }
  if (output != nullptr && output->GetMediaType() == 1) {
    const char* data = output->GetMediaName();
    // Copies before the release on the next line, since data belongs to the output.
    addEntry(entries, entryName, data != nullptr ? data : "", data != nullptr ? output->GetMediaSize() : 0);
    lb_ReleaseExtractOutput(output);
    return 0;
  }
  std::string text;
  // The outcome is kept in a variable so that the output is released on the failing path too.
  const bool read = lb_ReadMediaText(output, text);
  lb_ReleaseExtractOutput(output);
  if (!read) {
    LB_TRACEF(kLbTraceError, "fail to open the content file [%s]", entryName ? entryName : "");
    return kOpenFile;
  }
  addEntry(entries, entryName, text);
  return 0;
}

// An RTF that writes characters as \uN gives one more entry of its name:
// its text as a Unicode-aware reader shows it (the decoder's own text, in
// the entry before, reads each fallback). The scanners read each entry as
// they read the texts of documents.
void addRtfUnicodeEntry(const SFileTypeInfo* info, CMediaBase* source, const char* entryName,
                        LbTextEntries& entries) {
  // The row is recognised by its function pointer, so rows with another extraction function leave
  // here before the source is read again.
  if (info->pfExtract != extractTextUsingRtfDecoder) return;
  std::string reading;
  if (CRtfUnicodeReading::FromMedia(source, &reading)) addEntry(entries, entryName, reading);
}

}  // namespace

// Accepts an empty text, which gives an entry of size 0; the overload taking a pointer and a size
// refuses one. Both copy the name and text into the entry, whose holder then has to free them.
bool initTextData(tagExtractTextData& entry, const char* name, const cString& text) {
  return name != nullptr && fillEntry(entry, name, text.c_str(), static_cast<size_t>(text.length()));
}

bool initTextData(tagExtractTextData& entry, const char* name, const char* text, size_t size) {
  return name != nullptr && text != nullptr && size > 0 && fillEntry(entry, name, text, size);
}

// Nests names in one pair of brackets: "a.zip" and "b.zip" give "a.zip(b.zip)", and adding "c.txt"
// to that gives "a.zip(b.zip/c.txt)". With DLP_EnableBackSlashPath on, the same steps give
// "a.zip/b.zip/c.txt".
cString ComposeExtractedFileName(const cString& outer, const cString& member, LbScanOption* option) {
  cString composed;
  if (lb_op_GetIniOption_Bool("DLP_EnableBackSlashPath", false, option)) {
    composed = outer;
    composed += "/";
    composed += member;
    return composed;
  }
  // The length is tested first, as an empty outer name has no last character to look at.
  if (outer.length() > 0 && outer.c_str()[outer.length() - 1] == ')') {
    composed.assign(outer.c_str(), outer.length() - 1);
    composed += "/";
    composed += member;
    composed += ")";
    return composed;
  }
  composed = outer;
  composed += "(";
  composed += member;
  composed += ")";
  return composed;
}

KvlbErrorCode extractTextDispatch(const char* path, kvlb_int32& docType, kvlb_bool flag, LbTextEntries& entries,
                                  tagLbData* section, kvlb_uint32* libraryType, bool readSmallFileOnce) {
  if (path == nullptr) return kBadArgument;
  // Declared before media and so destroyed after it, which keeps the bytes handed to the media
  // valid for its whole life.
  LbSmallFileImage image;
  // The whole-file image is used when the caller asked for it and Load succeeded; otherwise the
  // media works from the path alone.
  const bool loaded = readSmallFileOnce && image.Load(path, LbSmallFileImage::kReadOnceLimit);
  CFileMedia media = loaded ? CFileMedia(path, image.data(), image.size()) : CFileMedia(path);
  SFileEntityInfo record;
  record.session = section != nullptr ? static_cast<CClassifyInfo*>(section->pData) : nullptr;
  record.name = path;
  std::string content;
  const bool cacheOn = lb_op_GetIniOption_Bool("EnableTextExtractCache", false, optionOf(record.session));
  // Only the text cache reads the key (and the size in it).
  if (cacheOn) {
    // Bytes already in memory serve for the key, which avoids a second read of the file.
    if (loaded)
      content.assign(image.data(), image.size());
    else
      lb_ReadWholeFile(path, content);
    record.cacheKey = lb_MakeTextCacheKey(path, true, content.data(), static_cast<size_t>(media.GetMediaSize()));
  }
  return processExtractText(record, &media, docType, flag, entries, libraryType);
}

// The memory counterpart of the path overload. Name and data are both required, and data must stay
// valid until the call returns, since the media and the record refer to the caller's memory.
KvlbErrorCode extractTextDispatch(const char* name, const char* data, size_t size, kvlb_int32& docType,
                                  kvlb_bool flag, LbTextEntries& entries, tagLbData* section,
                                  kvlb_uint32* libraryType) {
  if (name == nullptr || data == nullptr) return kBadArgument;
  CMemoryMedia media(data, size);
  SFileEntityInfo record;
  record.session = section != nullptr ? static_cast<CClassifyInfo*>(section->pData) : nullptr;
  record.name = name;
  if (lb_op_GetIniOption_Bool("EnableTextExtractCache", false, optionOf(record.session)))
    record.cacheKey = lb_MakeTextCacheKey(data, false, data, size);
  return processExtractText(record, &media, docType, flag, entries, libraryType);
}

namespace {

// The texts of the members of a document not typed an archive, as an
// unpacker reads them.
void unpackAsUnpackerWould(SFileEntityInfo& record, CNoksiWrapper& wrapper, CMediaBase* media, int row,
                           LbTextEntries& entries) {
  // The output list has to be set before either decompress call, because
  // _postExtractCallbackOnlyText turns members away while it is null. Memory media pass their
  // bytes and size, others their path.
  lb_UnpackAsUnpackerWould(record, wrapper, row, [&] {
    record.extractionOutput = &entries;
    if (media->GetMediaType() == 1)
      wrapper.decompress(record.name, media->GetMediaName(), static_cast<size_t>(media->GetMediaSize()), &record);
    else
      wrapper.decompress(record.name, media->GetMediaName(), &record);
  });
}

}  // namespace

// Starts by wiping the state of a former run: the result, the thread's noted limit and the
// caller's entries. docType stays -2 unless the type is text, has text inside or is an archive, so
// a document that is merely tried as an unpacker would read it also ends with -2. An error from
// adding an entry takes the place of the record's result.
KvlbErrorCode processExtractText(SFileEntityInfo& record, CMediaBase* media, kvlb_int32& docType, kvlb_bool,
                                 LbTextEntries& entries, kvlb_uint32* libraryType) {
  docType = -2;
  record.result = kLbSuccess;
  LbExtractLimit::Reset();
  entries.clear();
  CClassifyInfo* session = record.session;
  const uint32_t maxDepth = maxDepthOf(session);
  // This wrapper gets the text-only member callback, so the members it finds end up in entries.
  CNoksiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallbackOnlyText, _oleEmbedCallback,
                        false, session);
  const bool inMemory = media->GetMediaType() == 1;
  int row;
  if (inMemory) {
    row = wrapper.checkType(record.name, media->GetMediaName(), static_cast<size_t>(media->GetMediaSize()));
  } else if (media->GetMediaType() == 2) {
    // A file read already is typed from the first bytes the engine would
    // read of it (see small_file_image.h).
    const CFileMedia* file = dynamic_cast<const CFileMedia*>(media);
    row = file != nullptr && file->Content() != nullptr
              ? wrapper.checkType(record.name, file->Content(),
                                  LbSmallFileImage::TypingSize(static_cast<size_t>(media->GetMediaSize())))
              : wrapper.checkType(record.name, media->GetMediaName());
  } else {
    // Media of another kind has no type to report, so the caller's value is set to 0 instead of
    // being left unset.
    if (libraryType != nullptr) *libraryType = 0;
    return kBadMedia;
  }
  // Reports the engine's own typing and therefore stands before the UTF-16 HTML substitution
  // below: such a page gives 0 here although it is then extracted through a row of the table.
  if (libraryType != nullptr)
    *libraryType = CFileTypeInfo::isOutOfRange(row) ? 0 : static_cast<kvlb_uint32>(CFileTypeInfo::getLbType(row, ""));
  LB_TRACEF(kLbTraceInternal, "the return ture type from noksi is: %s", rowName(row));
  const char* extension = extensionOf(record.name);
  // An HTML page in UTF-16 that the engine cannot type goes to the kit.
  if (CFileTypeInfo::isOutOfRange(row) && strcasecmp(extension, "html") == 0 && _isUTF16(media))
    row = CFileTypeInfo::findRow(kScriptEngineType, 0);

  if (CFileTypeInfo::isTextFile(row, extension)) {
    docType = kPlainTextDocType;
    // The option is off by default. A plain text then gets its docType but no entry, and the call
    // still returns success.
    if (!lb_op_GetIniOption_Bool("EnableExtractPlainText", false, optionOf(session))) return record.result;
    const KvlbErrorCode added = addPlainTextEntry(media, nullptr, session, record.name, entries);
    return added != 0 ? added : record.result;
  }
  if (CFileTypeInfo::hasTextInside(row)) {
    const SFileTypeInfo* info = CFileTypeInfo::getExtractTextFunc(row);
    docType = info->nType;
    // A row can be marked as having text and still have no function; docType is then set and the
    // list stays empty.
    if (info->pfExtract == nullptr) return record.result;
    CMediaBase* output = nullptr;
    cString outputCharset;
    record.result = info->pfExtract(media, nullptr, &output, outputCharset, info, session, record.cacheKey.c_str(),
                                    record.name);
    // Leaves before the output is looked at, as a failed extraction may not have produced one.
    if (lbFailed(record.result)) return record.result;
    const KvlbErrorCode read = addOutputEntry(output, record.name, entries);
    if (read != 0) return read;
    addRtfUnicodeEntry(info, media, record.name, entries);
    // The lowest bit of the result decides whether members are unpacked as well: 0 goes on to
    // unpack, an odd word does not. Failures have already returned above.
    if ((record.result & 1) == 0) unpackAsUnpackerWould(record, wrapper, media, row, entries);
    return record.result;
  }
  if (CFileTypeInfo::isCompressFile(row)) {
    docType = CFileTypeInfo::getType(row);
    // Depth counts the archives open around the current one. With a maximum of 2, an outer archive
    // enters at 0 and one inside it at 1, while a third level arrives at 2 and is refused.
    if (static_cast<uint32_t>(record.depth) < maxDepth) {
      ++record.depth;
      record.extractionOutput = &entries;
      if (inMemory)
        wrapper.decompress(record.name, media->GetMediaName(), static_cast<size_t>(media->GetMediaSize()), &record);
      else
        wrapper.decompress(record.name, media->GetMediaName(), &record);
      // Undoes the increment made before the decompression, so the record leaves with the depth it
      // came with.
      --record.depth;
      // Must follow the decompression, as the flags are raised while it runs.
      applyEngineFlags(record);
    } else {
      LB_TRACEF(kLbTraceEnd, "[%s] reaches MaxDepthOfDecomp %d", inMemory ? record.name : media->GetMediaName(),
                maxDepth);
      // With IgnoreDecompressDepthError on, the archive is left unopened and the result stays as
      // it was; otherwise the depth is noted for LbExtractLimit::Last and kLimit is returned.
      if (!lb_op_GetIniOption_Bool("IgnoreDecompressDepthError", false, optionOf(session))) {
        LbExtractLimit::Note(LbExtractLimit::kDepth);
        record.result = kLimit;
        return record.result;
      }
    }
  } else {
    unpackAsUnpackerWould(record, wrapper, media, row, entries);
  }
  return record.result;
}

namespace {

// Does for one member what processExtractText does for a whole document, with the failure kept in
// record->result and -1 returned to the engine. Nested archives come back here through the child
// wrapper's callback.
int extractMemberText(NKCONTEXT context, RESOURCE* member, SFileEntityInfo* record) {
  const char* display = member->name != nullptr ? member->name : "";
  // Tested before the increment: with a limit of 100, the hundredth member is still handled and
  // the next is refused. The count sits in the shared record, so members of nested archives use up
  // the same allowance.
  if (record->extractedCount >= g_nMaxNumOfExtraction) {
    LB_TRACEF(kLbTraceEnd, "[%s] reaches NumLimitOfExtraction %d", display, g_nMaxNumOfExtraction);
    LbExtractLimit::Note(LbExtractLimit::kMembers);
    record->result = kLimit;
    return -1;
  }
  ++record->extractedCount;
  CClassifyInfo* session = record->session;
  LbScanOption* option = optionOf(session);
  // Built on the context the engine passed in, with the same callback, so what this member
  // contains arrives in the same record.
  CNoksiWrapper child(context, _postExtractCallbackOnlyText);
  const int row = child.checkType(member);
  const char* extension = extensionOf(display);
  bool isText = CFileTypeInfo::isTextFile(row, extension);
  bool hasText = CFileTypeInfo::hasTextInside(row);
  const uint32_t maxDepth = maxDepthOf(session);
  // A member "b.txt" of "a.zip" becomes "a.zip(b.txt)". Without an outer name, the member's own
  // name stands alone.
  std::string entryName = record->name != nullptr && record->name[0] != '\0'
                              ? std::string(record->name) + "(" + display + ")"
                              : std::string(display);
  // A member not typed an archive, as an unpacker reads it.
  auto unpackAsUnpackerWould = [&] {
    lb_UnpackAsUnpackerWould(*record, child, row, [&] { child.decompress(display, member, record); });
  };

  // The member's content: memory read whole, a file by its path.
  std::unique_ptr<char[]> buffer;
  // Declared after buffer, so it is destroyed first and does not outlive the bytes it was built
  // on.
  std::unique_ptr<CMediaBase> media;
  if (isText || hasText) {
    if (member->kind != NK_RESOURCE_FILE) {
      const long size = child.getResourceSize(member);
      if (size <= 0) {
        // An empty member skips both text branches and is judged by the archive test further down.
        isText = hasText = false;
      } else {
        // The nothrow form lets a lack of memory be recorded as kNoMemory here.
        buffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
        if (!buffer) {
          record->result = kNoMemory;
          return -1;
        }
        // A partial read ends with kShortRead, so a cut-off text is not added as if it were the
        // whole one.
        if (child.readResource(member, buffer.get(), size) != size) {
          record->result = kShortRead;
          return -1;
        }
        media.reset(new CMemoryMedia(buffer.get(), static_cast<size_t>(size)));
      }
    } else {
      media.reset(new CFileMedia(member->path));
    }
  }

  if (isText) {
    // Passes the record's charset, unlike the outer document's call, so detection is left for
    // members without one.
    const KvlbErrorCode added = addPlainTextEntry(media.get(), record->charset, session, entryName.c_str(),
                                                  *record->extractionOutput);
    if (added != 0) {
      record->result = added;
      return -1;
    }
  } else if (hasText) {
    const SFileTypeInfo* info = CFileTypeInfo::getExtractTextFunc(row);
    if (info->pfExtract != nullptr) {
      // The key grows from member to member: "k" becomes "k_a.doc", then "k_a.doc_b.doc". Two
      // members of the same name in one document therefore get different keys.
      record->cacheKey += "_";
      record->cacheKey += display;
      CMediaBase* output = nullptr;
      cString outputCharset(record->charset);
      record->result = info->pfExtract(media.get(), record->charset, &output, outputCharset, info, session,
                                       record->cacheKey.c_str(), record->name);
      if (lbFailed(record->result)) {
        // One member that cannot be converted does not stop the others; a
        // kit that cannot be bound reads none of them, and the whole
        // extraction ends with its word.
        if (!CTextExtractLibHelpr::IsBindFailure(record->result) &&
            lb_op_GetIniOption_Bool("KeepExtractWhenFail", true, option))
          record->result = 0;
        else
          return -1;
      } else {
        // The entry carries the composed name, while the extraction function above was given the
        // outer document's name.
        const KvlbErrorCode read = addOutputEntry(output, entryName.c_str(), *record->extractionOutput);
        if (read != 0) {
          record->result = read;
          return -1;
        }
        addRtfUnicodeEntry(info, media.get(), entryName.c_str(), *record->extractionOutput);
        // The same test of the lowest bit as for the outer document. A result reset to 0 after a
        // tolerated failure does not come here, as that path has no output.
        if ((record->result & 1) == 0) unpackAsUnpackerWould();
      }
    }
  } else if (!CFileTypeInfo::isCompressFile(row)) {
    unpackAsUnpackerWould();
  } else {
    // The same bound as in processExtractText, on the same counter, so both functions together
    // keep to one maximum.
    if (static_cast<uint32_t>(record->depth) < maxDepth) {
      ++record->depth;
      child.decompress(display, member, record);
      // Restored whatever the decompression did, since its failure is held in the result; the next
      // sibling must start from the same depth.
      --record->depth;
      applyEngineFlags(*record);
    } else {
      LB_TRACEF(kLbTraceEnd, "[%s] reaches MaxDepthOfDecomp %d", display, maxDepth);
      if (!lb_op_GetIniOption_Bool("IgnoreDecompressDepthError", false, option)) {
        LbExtractLimit::Note(LbExtractLimit::kDepth);
        record->result = kLimit;
      }
    }
  }
  return lbFailed(record->result) ? -1 : 0;
}

}  // namespace

// The engine calls this inside its decompression: nothing may be thrown
// through it, so failures become the record's result.
int _postExtractCallbackOnlyText(NKCONTEXT context, RESOURCE* member, void* user) {
  SFileEntityInfo* record = static_cast<SFileEntityInfo*>(user);
  // Once one member has failed, later ones are turned away here, which keeps the first failure in
  // the record. A null output list means the texts were not asked for.
  if (record == nullptr || member == nullptr || lbFailed(record->result) || record->extractionOutput == nullptr)
    return -1;
  return lb_RunMemberCallback(record->result, [&] { return extractMemberText(context, member, record); });
}

// Answers 1 when the status handed in is already negative, and 0 for other values or a null
// status.
int _preExtractCallback(NKCONTEXT, RESOURCE*, void*, int* status) { return status != nullptr && *status < 0 ? 1 : 0; }

// Notes the type of an embedded object in the session and then looks for an archive in it. It
// returns 0 on every path, so an object that is unknown or skipped does not show in the value
// given back to the engine.
int _oleEmbedCallback(NKCONTEXT context, NK_OEI* object, void* user) {
  if (object == nullptr) return 0;
  // The type and subtype are narrowed to 16 bits for the table lookup. An object without a row is
  // neither noted nor scanned.
  const int row = CFileTypeInfo::findRow(static_cast<int16_t>(object->type), static_cast<int16_t>(object->subtype));
  if (CFileTypeInfo::isOutOfRange(row)) return 0;
  SFileEntityInfo* record = static_cast<SFileEntityInfo*>(user);
  if (record != nullptr && record->session != nullptr) {
    record->session->m_bHasEmbeddedObjects = true;
    // One value is added per object, so repeated types appear repeatedly.
    record->session->m_embeddedTypes.push_back(CFileTypeInfo::getLbType(row, ""));
  }
  extractCompressFileInOLE(context, object, record);
  return 0;
}

// Returns 1 when the object is skipped for lack of a resource or for its layer, otherwise 0, even
// if it turns out not to be an archive. The object itself must not be null; _oleEmbedCallback
// checks that before calling.
int extractCompressFileInOLE(NKCONTEXT, NK_OEI* object, SFileEntityInfo* record) {
  if (object->resource == nullptr) {
    LB_TRACEF(kLbTraceInternal, "There is no resource inside, skip extractCompressFileInOLE");
    return 1;
  }
  const int limit = lb_op_GetIniOption_Integer("Noksi_EmbedScanLayer", 3, nullptr);
  // The limit itself is still scanned: with the default of 3, layer 3 passes and layer 4 is
  // skipped.
  if (static_cast<int>(object->layer) > limit) {
    LB_TRACEF(kLbTraceInternal, "Reach the scan layer limitation:%d, stop scanning OLE", limit);
    return 1;
  }
  // Uses _postExtractCallback rather than the text-only one, and no session. _oleEmbedCallback is
  // registered again, so objects found deeper can return to this function, where the layer test
  // bounds them.
  CNoksiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallback, _oleEmbedCallback,
                        lb_op_GetIniOption_Bool("EnableTempFileDebug", false, nullptr), nullptr);
  if (CFileTypeInfo::isCompressFile(wrapper.checkType(object->resource))) wrapper.scanResource(object->resource, record);
  return 0;
}
