// qxeUtility.h - small services of the DLP matching core: file-system
// wrappers that record errno in qf_errno, a directory reader, a file-size
// query that keeps the file position, a bounded line reader, and sorting and
// searching of arrays with an explicit-stack quicksort (no recursion, so hit
// lists of any size sort without deep stacks).
#ifndef QXE_QXEUTILITY_H
#define QXE_QXEUTILITY_H

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

// Last error of a wrapper (system errno, or the directory codes below). One
// process-wide variable without a lock: with several threads it holds the
// code of whichever wrapper ran last.
extern int qf_errno;
enum {
  QF_ERR_DIR_NOMEM = 12,
  QF_ERR_DIR_OPEN = 100,
  QF_ERR_DIR_BADHANDLE = 101,
  QF_ERR_DIR_END = 2,
  QF_ERR_DIR_CLOSE = 102
};

int qf_chmod(const char* path, mode_t mode);
int qf_rmdir(const char* path);
int qf_mkdir(const char* path);
char* qf_getcwd(char* buffer, size_t size);
int qf_unlink(const char* path);
int qf_access(const char* path, int mode);

struct QFDirEntry {
  struct dirent* entry;  // current system entry
  const char* name;      // its name
};
struct QFDir {
  DIR* handle;
  char* path;  // the directory path, ending in "/"
  QFDirEntry current;
};
QFDir* qf_opendir(const char* path);
QFDirEntry* qf_readdir(QFDir* dir);
int qf_closedir(QFDir* dir);

// Size of an open file; the position is kept. 0 or -1.
int get_file_size(FILE* file, uint64_t* size);
// Next line with its line feed into buffer when 0 < length and length + 1 <
// size; returns the length, else 0 (buffer untouched). The line is consumed.
uint32_t myGetLine(char* buffer, uint32_t size, FILE* file);

int quick_sort_Int(uint32_t n, int32_t* values);
int quick_sort_Int_descend(uint32_t n, int32_t* values);
// found 1 and an index holding value, or found 0 and the insertion index.
int binary_find_int(int32_t value, const int32_t* sorted, uint32_t n, uint32_t* found, uint32_t* position);

// In-place quicksort without recursion: the middle element is the pivot,
// Lomuto partition, the right part pushed before the left. 0, -1 for n = 0,
// -4 when the stack cannot grow.
template <typename T, typename Less>
int qxeStackQuickSort(T* values, uint32_t n, Less less) {
  if (n == 0 || values == nullptr) return -1;
  if (n == 1) return 0;
  std::vector<std::pair<int64_t, int64_t>> stack;
  try {
    stack.reserve(10000);
    stack.emplace_back(0, static_cast<int64_t>(n) - 1);
    while (!stack.empty()) {
      const int64_t left = stack.back().first;
      const int64_t right = stack.back().second;
      stack.pop_back();
      std::swap(values[left], values[(left + right) / 2]);
      int64_t last = left;
      for (int64_t i = left + 1; i <= right; ++i)
        if (less(values[i], values[left])) std::swap(values[++last], values[i]);
      std::swap(values[left], values[last]);
      if (right - (last + 1) >= 1) stack.emplace_back(last + 1, right);
      if ((last - 1) - left >= 1) stack.emplace_back(left, last - 1);
    }
  } catch (const std::bad_alloc&) {
    return -4;
  }
  return 0;
}

#endif  // QXE_QXEUTILITY_H
