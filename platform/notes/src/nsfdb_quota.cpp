// nsfdb_quota.cpp - NSFDbQuotaGet and NSFDbQuotaSetExt: the size quota of a
// database, kept in its own file so that every process sees the same one.
#include <sys/stat.h>

#include "notes/nsfdb.h"
#include "nsfdb_internal.h"

using namespace notes_sa;

namespace {

// Opens the store of a database path for one quota call.
STATUS OpenQuotaStore(const char* PathName, std::unique_ptr<NoteStore>* store) {
  if (!PathName) return ERR_SA_BAD_ARGUMENT;
  std::string native, canonical;
  STATUS status = ResolveDbPath(PathName, &native, &canonical);
  if (status != NOERROR) return status;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return ERR_SA_FILE_NOT_FOUND;
  if (S_ISDIR(st.st_mode)) return ERR_SA_NOT_A_DATABASE_HANDLE;
  return NoteStore::Open(native, store);
}

}  // namespace

STATUS NSFDbQuotaGet(const char* PathName, DBQUOTAINFO* retQuotaInfo) {
  if (!retQuotaInfo) return ERR_SA_BAD_ARGUMENT;
  std::unique_ptr<NoteStore> store;
  STATUS status = OpenQuotaStore(PathName, &store);
  if (status != NOERROR) return status;
  return store->GetQuota(retQuotaInfo);
}

STATUS NSFDbQuotaSetExt(const char* PathName, DBQUOTAINFO* QuotaInfo) {
  if (!QuotaInfo) return ERR_SA_BAD_ARGUMENT;
  std::unique_ptr<NoteStore> store;
  STATUS status = OpenQuotaStore(PathName, &store);
  if (status != NOERROR) return status;
  return store->SetQuota(*QuotaInfo);
}
