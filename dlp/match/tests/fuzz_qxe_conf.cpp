// Fuzz target: the search-system configuration reader must stop on any
// input with a defined code and keep its names terminated and short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qxe/qf_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/qxe_conf_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    unlink(path);
    return 0;
  }
  close(fd);
  IndexSysConfiguration config;
  const int32_t rc = config.Load(path);
  unlink(path);
  if (rc != 0 && rc != -5 && rc != -8) abort();
  for (const char* name : {config.fid_index_fname, config.index_list_fname, config.search_table_fname})
    if (strnlen(name, 30) >= 30) abort();
  char line[300];
  const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
  memcpy(line, data, n);
  uint32_t pos = 0, kind = 0;
  IndexSysConfiguration::formatLine(line, static_cast<uint32_t>(n), &pos, &kind);
  return 0;
}
