// file_handler.h - the library's temp folder, temp files and stream wrappers.
//
// Temp files are created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600)
// when their name is made, so no other user can plant a file or a symbolic
// link under a name the library is about to use. Names keep their shape.
#ifndef LUMBRIN_COMMON_FILE_HANDLER_H
#define LUMBRIN_COMMON_FILE_HANDLER_H

#include <cstdio>

#include "lumbrin/common/lb_string.h"

class CFileHandler {
 public:
  static void SetTempPath(const char* path);
  static const cString& GetTempPath();
  // GUID-named temp file "<folder>/<prefix><guid>", created empty with mode
  // 0600; the empty text after 10 failed attempts.
  static cString makeTemp(const char* prefix);
  // Numbered temp file "<folder><prefix>-%04x-%04x-%x.tmp" (or with
  // "-%04x" of extra after ".tmp"), created the same way.
  static cString makeTemp(const char* prefix, int a, int b, int extra);
  // Opens like fopen; a file it creates has mode 0600 (no umask change).
  static FILE* OpenRestrictedFile(const char* path, const char* mode);
  static int CheckIfPathExist(const char* path);
  static long getTextFileSize(const char* path);
  static cString backupFile(const char* path);
};

// Windows-style helpers of the same unit.
int GetPrivateProfileString(const char* section, const char* key, const char* dflt, char* out, int size,
                            const char* file);
int GetPrivateProfileInt(const char* section, const char* key, int dflt, const char* file);
int CopyFile(const char* src, const char* dst, int failIfExists);
int DeleteFile(const char* path);
long _filelength(int fd);
bool GetTempFileNameEx(const char* folder, const char* prefix, unsigned number, cString& out);

FILE* kv_fopen(const char* path, const char* mode);
int kv_fclose(FILE* f);
size_t kv_fread(void* p, size_t size, size_t n, FILE* f);
size_t kv_fwrite(const void* p, size_t size, size_t n, FILE* f);
char* kv_fgets(char* s, int n, FILE* f);
int kv_fputs(const char* s, FILE* f);
int kv_fseek(FILE* f, long off, int whence);
long kv_ftell(FILE* f);
int kv_feof(FILE* f);

#endif
