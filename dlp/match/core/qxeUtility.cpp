// File-system wrappers, directory reader, line reader and integer sorting of
// the matching core (see qxeUtility.h).
#include "qxe/qxeUtility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Wraps POSIX file calls, reads directories and lines, and sorts and searches integers. The thin
// wrappers copy errno into the global qf_errno, while the directory functions store QF_ERR_DIR_*
// codes there, and only when they fail. A directory handle goes from qf_opendir through qf_readdir
// to qf_closedir, which frees it. The binary search needs ascending input, the order
// quick_sort_Int's comparison asks for.
int qf_errno = 0;

namespace {
// The argument is evaluated before the body runs, so errno is read after the system call. It is
// copied on success too, so test the return value first, then qf_errno.
template <typename R>
R recordErrno(R result) {
  qf_errno = errno;
  return result;
}
}  // namespace

int qf_chmod(const char* path, mode_t mode) { return recordErrno(chmod(path, mode)); }
int qf_rmdir(const char* path) { return recordErrno(rmdir(path)); }
// The process umask still clears bits from 0777.
int qf_mkdir(const char* path) { return recordErrno(mkdir(path, 0777)); }
char* qf_getcwd(char* buffer, size_t size) { return recordErrno(getcwd(buffer, size)); }
int qf_unlink(const char* path) { return recordErrno(unlink(path)); }
int qf_access(const char* path, int mode) { return recordErrno(access(path, mode)); }

QFDir* qf_opendir(const char* path) {
  if (path == nullptr) {
    qf_errno = QF_ERR_DIR_OPEN;
    return nullptr;
  }
  QFDir* dir = static_cast<QFDir*>(calloc(1, sizeof(QFDir)));
  const size_t length = strlen(path);
  // Three extra bytes hold an added slash and the terminator.
  char* copy = dir ? static_cast<char*>(malloc(length + 3)) : nullptr;
  if (copy == nullptr) {
    free(dir);
    qf_errno = QF_ERR_DIR_NOMEM;
    return nullptr;
  }
  memcpy(copy, path, length + 1);
  if (length == 0 || copy[length - 1] != '/') strcat(copy, "/");
  dir->handle = opendir(path);
  if (dir->handle == nullptr) {
    free(copy);
    free(dir);
    qf_errno = QF_ERR_DIR_OPEN;
    return nullptr;
  }
  dir->path = copy;
  return dir;
}

// The result points into dir and is overwritten by the next call; the caller must not free it.
QFDirEntry* qf_readdir(QFDir* dir) {
  if (dir == nullptr || dir->handle == nullptr) {
    qf_errno = QF_ERR_DIR_BADHANDLE;
    return nullptr;
  }
  struct dirent* entry = readdir(dir->handle);
  if (entry == nullptr) {
    qf_errno = QF_ERR_DIR_END;
    return nullptr;
  }
  dir->current.entry = entry;
  dir->current.name = entry->d_name;
  return &dir->current;
}

int qf_closedir(QFDir* dir) {
  if (dir == nullptr) return -1;
  free(dir->path);
  const int result = closedir(dir->handle);
  if (result != 0) qf_errno = QF_ERR_DIR_CLOSE;
  free(dir);
  return result;
}

int get_file_size(FILE* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return -1;
  // The current offset is saved so that the caller's read position is restored after measuring.
  const long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = ftell(file);
  if (fseek(file, here, SEEK_SET) != 0 || end < 0) return -1;
  *size = static_cast<uint64_t>(end);
  return 0;
}

// Copies one line, newline included, and returns its length. Zero means end of file, a read error
// or a line that does not fit; such a line is still consumed.
uint32_t myGetLine(char* buffer, uint32_t size, FILE* file) {
  if (buffer == nullptr || file == nullptr) return 0;
  char* line = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&line, &capacity, file);
  uint32_t result = 0;
  // An 8-byte line needs size 10 or more.
  if (length > 0 && static_cast<uint64_t>(length) + 1 < size) {
    memcpy(buffer, line, static_cast<size_t>(length));
    buffer[length] = '\0';
    result = static_cast<uint32_t>(length);
  }
  free(line);
  return result;
}

int quick_sort_Int(uint32_t n, int32_t* values) {
  return qxeStackQuickSort(values, n, [](int32_t a, int32_t b) { return a < b; });
}

int quick_sort_Int_descend(uint32_t n, int32_t* values) {
  return qxeStackQuickSort(values, n, [](int32_t a, int32_t b) { return a > b; });
}

// On a miss, position is where value would be inserted: 6 in {2, 5, 9} gives found 0, position 2.
// Among duplicates, whichever the probing hits first is reported.
int binary_find_int(int32_t value, const int32_t* sorted, uint32_t n, uint32_t* found, uint32_t* position) {
  if (n == 0 || sorted == nullptr || found == nullptr || position == nullptr) return 0;
  uint32_t low = 0, high = n;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (sorted[mid] == value) {
      *found = 1;
      *position = mid;
      return 0;
    }
    if (sorted[mid] < value)
      low = mid + 1;
    else
      high = mid;
  }
  *found = 0;
  *position = low;
  return 0;
}
