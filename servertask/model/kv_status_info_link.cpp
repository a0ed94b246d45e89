// kv_status_info_link.cpp - the document link from the status document to
// the active policy document.
//
// The policy is named by its UNID text as the configuration stores it; only
// a well-formed 32-hex-digit text is looked up, so a damaged value leaves the
// status document without a link instead of pointing somewhere arbitrary.
#include <ctype.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvRichText.h"
#include "KvStatusInfo.h"
#include "notes/nif.h"

namespace {

constexpr size_t kUnidDigits = 32;
const char kViewFlagsPattern[] = "-G40n^";

bool IsUnidText(const char* text) {
  if (!text || strlen(text) != kUnidDigits) return false;
  for (size_t i = 0; i < kUnidDigits; ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Closes the database on every path of the link creation.
class DatabaseGuard {
 public:
  explicit DatabaseGuard(DBHANDLE db) : db_(db) {}
  ~DatabaseGuard() {
    if (db_ != NULLHANDLE) NSFDbClose(db_);
  }
  DatabaseGuard(const DatabaseGuard&) = delete;
  DatabaseGuard& operator=(const DatabaseGuard&) = delete;

 private:
  DBHANDLE db_;
};

}  // namespace

int KvStatusInfo::CreateLink2ActivePolicy(const char* path, const char* view, const char* item, NOTEHANDLE note,
                                          const char* unidText) {
  DBHANDLE db = NULLHANDLE;
  if (!path || NSFDbOpen(path, &db) != NOERROR) return 1;
  DatabaseGuard guard(db);
  if (!IsUnidText(unidText)) return 1;
  UNIVERSALNOTEID unid;
  convertStringToUNID(unidText, &unid);
  NOTEID policyId = 0;
  if (NSFDbGetNoteInfoByUNID(db, &unid, &policyId, nullptr, nullptr, nullptr) != NOERROR) return 1;
  NOTEID viewId = 0;
  if (NIFFindDesignNoteExt(db, view, NOTE_CLASS_VIEW, kViewFlagsPattern, &viewId, 0) != NOERROR) return 1;
  ORIGINATORID viewOid;
  if (NSFDbGetNoteInfo(db, viewId, &viewOid, nullptr, nullptr) != NOERROR) return 1;
  KvRichText link;
  link.Initialize(note, item, 1);
  STATUS status = link.CreateDocumentLink(db, policyId, &viewOid);
  if (status != NOERROR) {
    KVLOG0("Cannot create the link to the active policy: %d", status);
    return 1;
  }
  return 0;
}
