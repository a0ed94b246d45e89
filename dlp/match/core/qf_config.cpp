// Reader of the search-system configuration file (see qf_config.h).
#include "qxe/qf_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

namespace {

// Reads a text file of key = value lines into the number and file-name fields of
// IndexSysConfiguration. Load takes one line at a time, skips blank ones and hands the rest to
// formatLine, which checks the syntax and blanks out punctuation in the same buffer, so that Load
// can pick out key and value with sscanf. Fields are written as their lines are read, so a failure
// midway leaves the earlier settings in place. A key that does not appear leaves its field as it
// was; the three file names start from the constructor's defaults.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpaceLine(const char* line, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (!strchr(" \t\r\n\b\f", line[i])) return false;
  return true;
}

}  // namespace

IndexSysConfiguration::IndexSysConfiguration() {
  snprintf(fid_index_fname, sizeof fid_index_fname, "%s", "fid_index");
  snprintf(index_list_fname, sizeof index_list_fname, "%s", "index_list");
  snprintf(search_table_fname, sizeof search_table_fname, "%s", "search_table");
}

// Checks a whole line against key = digits or key = "name" and returns -8 for any other shape.
// valuePos receives the index of the '=', not of the value; kind is 1 for digits and 2 for a name.
// For index_list_fname="abc" that gives 16 and 2, with '=' and both quotes turned into blanks. The
// buffer may already be changed when -8 is returned.
int32_t IndexSysConfiguration::formatLine(char* line, uint32_t length, uint32_t* valuePos, uint32_t* kind) {
  uint32_t i = 0;
  while (i < length && isBlank(line[i])) ++i;
  const uint32_t keyStart = i;
  while (i < length && !isBlank(line[i]) && line[i] != '=' && line[i] != '\n' && line[i] != '\r') ++i;
  if (i == keyStart) return -8;
  while (i < length && isBlank(line[i])) ++i;
  if (i >= length || line[i] != '=') return -8;
  const uint32_t equals = i;
  line[i++] = ' ';
  while (i < length && isBlank(line[i])) ++i;
  uint32_t valueKind = 0;
  if (i < length && line[i] >= '0' && line[i] <= '9') {
    while (i < length && line[i] >= '0' && line[i] <= '9') ++i;
    valueKind = 1;
  } else if (i < length && line[i] == '"') {
    line[i++] = ' ';
    const uint32_t nameStart = i;
    while (i < length && !isBlank(line[i]) && line[i] != '"' && line[i] != '\n' && line[i] != '\r') ++i;
    // The scan also stops at a blank, so a name containing one fails here, as do an empty name and
    // a missing closing quote.
    if (i == nameStart || i >= length || line[i] != '"') return -8;
    line[i++] = ' ';
    valueKind = 2;
  } else {
    return -8;
  }
  while (i < length && isBlank(line[i])) ++i;
  if (i < length && line[i] == '\r') ++i;
  if (i < length && line[i] == '\n') ++i;
  // Leftover text is an error: in 64k the digits end at k, short of length.
  if (i != length) return -8;
  if (valuePos) *valuePos = equals;
  if (kind) *kind = valueKind;
  return 0;
}

int32_t IndexSysConfiguration::Load(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    QXE_LOG_ERROR("qxe_utility", "invalid config file name");
    return -3;
  }
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    QXE_LOG_ERROR("qxe_utility", "open config file %s fail", path);
    return -5;
  }
  struct NumberKey {
    const char* name;
    uint32_t* field;
  } numbers[] = {{"sig_page_size", &sig_page_size},       {"fid_chunk_size", &fid_chunk_size},
                 {"max_fid_num_load", &max_fid_num_load}, {"max_fid_num_save", &max_fid_num_save},
                 {"max_sig_num_load", &max_sig_num_load}, {"max_sig_num_save", &max_sig_num_save},
                 {"max_fid_num", &max_fid_num},           {"max_ele_num_load", &max_ele_num_load},
                 {"max_ele_num_save", &max_ele_num_save}};
  struct NameKey {
    const char* name;
    char* field;
  } names[] = {{"fid_index_fname", fid_index_fname},
               {"index_list_fname", index_list_fname},
               {"search_table_fname", search_table_fname}};
  bool seen[12] = {false};
  int32_t result = 0;
  char line[261];
  for (int lineNo = 1;; ++lineNo) {
    // Peeking one character tells the end of the file apart from a zero length returned by
    // myGetLine; ungetc keeps the line whole.
    const int next = fgetc(file);
    if (next == EOF) break;  // end of the file
    ungetc(next, file);
    const uint32_t length = myGetLine(line, sizeof line, file);
    if (length == 0) {  // a line of 260 characters or more
      QXE_LOG_ERROR("qxe_utility", "read config file %s fail at line %d", path, lineNo);
      result = -5;
      break;
    }
    // Accepted lines stay below 259 characters, so either token fits its 260-byte array with the
    // terminator.
    if (length >= 259) {
      QXE_LOG_ERROR("qxe_utility", "line %d of config file %s too long", lineNo, path);
      result = -8;
      break;
    }
    if (isSpaceLine(line, length)) continue;
    uint32_t equals = 0, kind = 0;
    if (formatLine(line, length, &equals, &kind) != 0) {
      QXE_LOG_ERROR("qxe_utility", "wrong config file format at line %d", lineNo);
      result = -8;
      break;
    }
    char key[260], value[260];
    line[equals] = '\0';
    if (sscanf(line, "%259s", key) != 1 || sscanf(line + equals + 1, "%259s", value) != 1) {
      QXE_LOG_ERROR("qxe_utility", "read config file %s fail at line %d", path, lineNo);
      result = -5;
      break;
    }
    // Numbers take slots 0 to 8 and names 9 to 11, so index_list_fname is slot 10 and names[1].
    int found = -1;
    for (int k = 0; k < 9 && found < 0; ++k)
      if (strcmp(key, numbers[k].name) == 0) found = k;
    for (int k = 0; k < 3 && found < 0; ++k)
      if (strcmp(key, names[k].name) == 0) found = 9 + k;
    // Unlisted keys may repeat, but their lines must still pass formatLine.
    if (found < 0) continue;  // not one of the twelve keys
    // A number for a name key or a name for a number key is a format error.
    if (seen[found] || (found < 9) != (kind == 1)) {
      QXE_LOG_ERROR("qxe_utility", "wrong config file format at line %d", lineNo);
      result = -8;
      break;
    }
    seen[found] = true;
    if (found < 9) {
      unsigned long number = 0;
      if (sscanf(value, "%lu", &number) != 1) {
        QXE_LOG_ERROR("qxe_utility", "read config file %s fail at line %d", path, lineNo);
        result = -5;
        break;
      }
      *numbers[found].field = static_cast<uint32_t>(number);
    } else {
      // At most 29 characters pass, so the copy below writes no more than 30 bytes including the
      // terminator.
      if (strlen(value) >= 30) {
        QXE_LOG_ERROR("qxe_utility", "%s too long at line %d", names[found - 9].name, lineNo);
        result = -8;
        break;
      }
      memcpy(names[found - 9].field, value, strlen(value) + 1);
    }
  }
  fclose(file);
  return result;
}
