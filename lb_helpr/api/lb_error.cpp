// lb_error.cpp - CLbError keeps the code and where it was raised.
#include "lumbrin/api/lb_error.h"

#include <cstring>

CLbError::CLbError(int code, const char* file, int line) : code_(static_cast<uint16_t>(code)), line_(line) {
  file_[0] = 0;
  if (!file) return;
  const char* slash = strrchr(file, '/');
  const char* from = slash ? slash : file;
  strncpy(file_, from, sizeof file_ - 1);
  file_[sizeof file_ - 1] = 0;
}
