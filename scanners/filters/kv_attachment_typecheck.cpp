// kv_attachment_typecheck.cpp - the type check of one attachment.
//
// The check builds rows (MatchStat): the first for the attachment itself
// (did its name match the lists, did its true type match the type list),
// then, when archive members are checked and the engine says the content is
// an archive, one row per file the engine extracts from it, in the engine's
// order. A member whose name matched is not typed. DecideTypeHit turns the
// rows into a hit and its cause by the blocking choice:
//   0 every attachment is a hit (cause "name");
//   1 the first row that matched by name (cause name) or by type (cause
//     type) - the attachment's own row first, members only when checked;
//   2 the first row that matched neither; its cause is "type" while the
//     extension list is empty, "name" otherwise.
// Member names are matched by their last path element: the engine names a
// member by its path inside the archive.
#include <string.h>

#include <vector>

#include "KvAttachmentScanner.h"
#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvPartTypeCache.h"
#include "KvPathUtil.h"
#include "dynNOKSI.h"
#include "notes/nls.h"
#include "notes/nls.h"

namespace {

constexpr int kCauseName = 70004;
constexpr int kCauseType = 70005;
constexpr int kCauseUnreadable = 70042;
constexpr uint64_t kComCorrectionLimit = 71680;
constexpr uint16_t kNeverArchive = 4045;

// What the extraction callback works with.
struct ExtractContext {
  KvAttachmentScanner* scanner;
  const char* extensions;
  const char* names;
  const KvScanner::RealTypeList* types;
  std::vector<KvAttachmentScanner::MatchStat>* rows;
  NKCONTEXT engine;
  int unpackFailure;  // the first engine code of a member left unpacked
};

// The name matches of a member name (LMBCS upper case, then native).
bool MemberNameMatches(const char* native, const ExtractContext* context);

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

namespace {

bool MemberNameMatches(const char* native, const ExtractContext* context) {
  // 1. The name as LMBCS, upper-cased.
  char lmbcs[1024] = {0};
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), lmbcs, sizeof(lmbcs) - 1);
  char upper[1024] = {0};
  _LMBCS_toUpperString(lmbcs, upper, sizeof(upper));
  if (KvScanner::_matchedInTwoList(upper, context->extensions, context->names)) return true;
  // 2. The native name, upper-cased byte by byte, against the name list in
  // the native character set.
  char names[1024] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, context->names, static_cast<WORD>(strlen(context->names)), names,
              sizeof(names) - 1);
  char nativeUpper[256] = {0};
  for (size_t i = 0; native[i] != '\0' && i < sizeof(nativeUpper) - 1; ++i)
    nativeUpper[i] = static_cast<char>(lmbcs_toupper(static_cast<unsigned char>(native[i])));
  return KvScanner::_matchedInTwoList(nativeUpper, context->extensions, names);
}

}  // namespace

int KvAttachmentScanner::DecideTypeHit(uint16_t blocking, bool archiveMembers, bool emptyExtensionList,
                                       const std::vector<MatchStat>& rows) {
  if (blocking == kBlockAll) return kCauseName;
  if (rows.empty()) return 0;
  size_t last = archiveMembers ? rows.size() : 1;
  if (blocking == kBlockListed) {
    for (size_t i = 0; i < last; ++i) {
      if (rows[i].nameMatched) return kCauseName;
      if (rows[i].typeMatched) return kCauseType;
    }
    return 0;
  }
  for (size_t i = 0; i < last; ++i) {
    if (!rows[i].nameMatched && !rows[i].typeMatched) return emptyExtensionList ? kCauseType : kCauseName;
  }
  return 0;
}

void KvAttachmentScanner::CorrectComType(NKDTYPE* type, uint64_t length, const char* name, int16_t* subtype) {
  *subtype = static_cast<int16_t>(type->subtype);
  if (type->type != NKDT_COM || length > kComCorrectionLimit) return;
  if (name != nullptr && lmbcsMatch(name, "*.com")) return;
  type->type = NKDT_TEXT;
  *subtype = -1;
}

bool KvAttachmentScanner::_filenameMatch(const char* upperName) const {
  if (m_settings.blocking == kBlockAll) return true;
  if (upperName == nullptr || upperName[0] == '\0') return false;
  return _matchedInTwoList(upperName, m_extensions, m_names) != 0;
}

bool KvAttachmentScanner::_dataType(const char* source, int kind, uint64_t length, NKDTYPE* type) {
  if (!m_engineReady) return false;
  int status;
  if (kind == NK_RESOURCE_MEMORY) {
    // Small contents are typed through a zero-filled 4096-byte buffer: an
    // archive cut short is one to the engine only with the zeros after it,
    // and so can be short text (a tar header is 512 bytes). Text of 512
    // bytes or more is no archive either way (the engine's tests hold it),
    // and typing its own bytes lets the engine skip its costliest text
    // tests; so the part's own type, shared with the other scanners, is
    // asked first and the zeros only for what it leaves open. Once per part
    // and mail.
    auto typeOf = [&](const void* data, size_t size, NKDTYPE* out) {
      return KvPartTypeCache::Type(
          reinterpret_cast<const void*>(dynamic_NKDataType), data, size,
          [&](NKDTYPE* answer) { return dynamic_NKDataType(m_engine, data, static_cast<int>(size), answer); }, out);
    };
    status = typeOf(source, static_cast<size_t>(length), type);
    if (status >= 0 && length <= 4095 && (type->type != NKDT_TEXT || length < 512)) {
      char padded[4096] = {0};
      memcpy(padded, source, static_cast<size_t>(length));
      status = typeOf(padded, sizeof(padded), type);
    }
  } else {
    status = dynamic_NKResourceDataType(m_engine, source, NK_RESOURCE_FILE, 0, static_cast<long>(length), type);
  }
  if (status < 0) {
    KVLOG(-4098, "failed to get real data type: %d", status);
    return false;
  }
  return true;
}

bool KvAttachmentScanner::_isCompressedFile(const char* source, int kind, uint64_t length, const NKDTYPE* known) {
  NKDTYPE type = {0, 0};
  if (known != nullptr) {
    type = *known;
  } else if (!_dataType(source, kind, length, &type)) {
    return false;
  }
  if (type.type == kNeverArchive) return false;
  // The engine says what its unpacking takes apart: archives, and what an
  // unpacker opens though its type names no archive (a zip behind other
  // bytes, ar, a tar in a zstd stream, the objects of an RTF document).
  return dynamic_NKDCIsUnpackable(&type, 0) != 0;
}

int KvAttachmentScanner::_extractName_callback(NKCONTEXT, RESOURCE* member, void* user) {
  ExtractContext* context = static_cast<ExtractContext*>(user);
  if (context == nullptr || member == nullptr) return 0;
  MatchStat row;
  char native[256] = {0};
  kv_strncpy(native, BaseName(member->name != nullptr ? member->name : ""), sizeof(native), static_cast<size_t>(-1));
  row.name = native;

  row.nameMatched = MemberNameMatches(native, context);
  char lmbcs[1024] = {0};
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), lmbcs, sizeof(lmbcs) - 1);

  // 3. Only an unmatched name is typed.
  if (!row.nameMatched && member->handle != nullptr) {
    int status = dynamic_NKDataTypeFD(context->engine, member->handle);
    if (status < 0) {
      KVLOG(-4098, "failed to check data type, only check filename");
    } else {
      NKDTYPE type = {member->handle->dataType, member->handle->dataSubtype};
      int16_t subtype = 0;
      CorrectComType(&type, member->handle->size, lmbcs, &subtype);
      row.typeMatched = _typeTriggered(static_cast<int16_t>(type.type), subtype,
                                       const_cast<std::list<RealTypeItem*>&>(*context->types)) != 0;
    }
  }
  context->rows->push_back(row);
  return 0;
}

int KvAttachmentScanner::_memberStatus_callback(NKCONTEXT, NKPFCB* block, int stage, int* action) {
  if (action != nullptr) *action = 0;
  if (block == nullptr || stage != NK_STAGE_BEFORE || block->status >= 0) return 0;
  ExtractContext* context = static_cast<ExtractContext*>(block->userData);
  if (context == nullptr) return 0;
  if (block->status == NK_ERR_MEMBER_PASSWORD) {
    // Only the name of an encrypted member is known: it is matched by name
    // and, its content being closed, counts as left unpacked too.
    MatchStat row;
    char native[256] = {0};
    const char* name = block->memberName != nullptr ? block->memberName : "";
    kv_strncpy(native, BaseName(name), sizeof(native), static_cast<size_t>(-1));
    row.name = native;
    row.nameMatched = MemberNameMatches(native, context);
    context->rows->push_back(row);
  }
  if (block->status == NK_ERR_MEMBER_PASSWORD || block->status == NK_ERR_EXTRACT_SIZE ||
      block->status == NK_ERR_TOO_MANY_LAYERS || block->status == NK_ERR_ARCHIVE_DAMAGED) {
    KVLOG(-4098, "archive member left unpacked: %d", block->status);
    if (context->unpackFailure == 0) context->unpackFailure = block->status;
  }
  return 0;
}

bool KvAttachmentScanner::_zippedFilenameMatch(const char* source, int kind, uint64_t length,
                                               std::vector<MatchStat>* rows) {
  if (!m_engineReady) return true;
  NKHANDLE* memory = nullptr;
  char placeholder[] = "[n/a] attachment memory";
  char displayName[] = "attachment";
  RESOURCE resource = {nullptr, displayName, nullptr, static_cast<uint32_t>(kind), 0};
  if (kind == NK_RESOURCE_MEMORY) {
    if (dynamic_NKOpenResource(source, NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(length), &memory) < 0) {
      KVLOG(-4098, "failed to open mem resource");
      return false;
    }
    resource.path = placeholder;
    resource.handle = memory;
  } else {
    resource.path = const_cast<char*>(source);
  }
  char folder[1024] = {0};
  kv_strncpy(folder, m_tempDir, sizeof(folder), static_cast<size_t>(-1));
  MkCanonicalPath(folder);
  ExtractContext context = {this, m_extensions, m_names, &m_settings.realTypes, rows, m_engine, 0};
  dynamic_NKSetPostExtractArchFunc(m_engine, _extractName_callback);
  dynamic_NKSetProcessFileCallBackFunc(m_engine, _memberStatus_callback);
  int status = dynamic_NKDecompress(m_engine, &resource, folder, 0, &context);
  if (status < 0) {
    KVLOG(-4098, "failed to decompress resource");
    if (context.unpackFailure == 0) context.unpackFailure = status;
  }
  dynamic_NKSetPostExtractArchFunc(m_engine, nullptr);
  dynamic_NKSetProcessFileCallBackFunc(m_engine, nullptr);
  if (memory != nullptr) dynamic_NKCloseResource(memory);
  m_unpackFailure = context.unpackFailure;
  return context.unpackFailure == 0;
}

int KvAttachmentScanner::_typeCheck(const char* upperName, const char* source, int kind, uint64_t length,
                                    uint16_t* action) {
  *action = m_settings.typeAction;
  std::vector<MatchStat> rows;
  MatchStat own;
  own.name = upperName;
  own.nameMatched = _filenameMatch(upperName);
  // The type list and the archive check below ask the engine about the
  // same bytes (a file, or memory of 4096 bytes or more; smaller memory is
  // typed zero-padded for the archive check unless it is text): it is asked
  // once.
  NKDTYPE ownType = {0, 0};
  bool ownTyped = false;
  if (!own.nameMatched && m_settings.blocking != kBlockAll) {
    ownTyped = _engineDataType(m_engine, const_cast<char*>(source), kind, static_cast<uint32_t>(length), &ownType) >= 0;
    own.typeMatched = ownTyped && _realtypeIn(ownType, static_cast<uint32_t>(length), m_settings.realTypes, upperName);
  }
  rows.push_back(own);
  const bool sameBytesTyped = ownTyped && m_engineReady && (kind != NK_RESOURCE_MEMORY || length > 4095) &&
                              length <= 0x7FFFFFFF;
  // The members can only change the answer when the attachment's own row
  // did not decide it: a listed attachment, or an unlisted one under choice 2.
  bool decided = m_settings.blocking == kBlockListed ? (own.nameMatched || own.typeMatched)
                                                     : !(own.nameMatched || own.typeMatched);
  bool unpacked = true;
  if (m_settings.archiveMembers && m_settings.blocking != kBlockAll && !decided &&
      _isCompressedFile(source, kind, length, sameBytesTyped ? &ownType : nullptr))
    unpacked = _zippedFilenameMatch(source, kind, length, &rows);
  int cause = DecideTypeHit(m_settings.blocking, m_settings.archiveMembers != 0, strcmp(m_extensions, ",") == 0, rows);
  // Members the engine could not unpack might have decided it.
  return cause == 0 && !unpacked ? _unpackVerdict(m_unpackFailure, action) : cause;
}

int KvAttachmentScanner::_unpackVerdict(int engineCode, uint16_t* action) const {
  if (m_unscannable.IsVirusFilterOn()) {
    KVLOG(-4098, "archive left partly unpacked (%d): the rule's virus filter decides", engineCode);
    return 0;
  }
  KvUnscannableSettings::Reason reason =
      engineCode == NK_ERR_MEMBER_PASSWORD || engineCode == NK_ERR_OFFICE_PASSWORD ? KvUnscannableSettings::kPassword
      : engineCode == NK_ERR_TOO_MANY_LAYERS                                       ? KvUnscannableSettings::kTooManyLayers
      : engineCode == NK_ERR_EXTRACT_SIZE                                          ? KvUnscannableSettings::kTooLarge
                                                                                   : KvUnscannableSettings::kOther;
  if (m_unscannable.ActionFor(reason) == kActionPass) return 0;
  *action = m_unscannable.ActionFor(reason);
  return kCauseUnreadable;
}
