// qf_config.h - the search-system configuration: key = value lines that name
// the table files of a fingerprint repository and the chunk sizes in which
// the search reads them. The other keys are read, checked and kept for the
// tools that build repositories.
//
// Line grammar: optional blanks, the key, optional blanks, "=", optional
// blanks, a decimal number or a double-quoted name without blanks or quotes,
// optional blanks, the end of the line. Lines of blanks are skipped; there
// is no comment syntax. Unknown keys are ignored; a known key given twice, a
// line of 259 characters or more and a name of 30 or more are errors.
#ifndef QXE_QF_CONFIG_H
#define QXE_QF_CONFIG_H

#include <cstdint>

class IndexSysConfiguration {
 public:
  IndexSysConfiguration();

  // 0; -3 no path; -5 the file cannot be opened or read, or a value scans
  // to nothing; -8 a format error. Fields read before a failing line keep
  // their new values.
  int32_t Load(const char* path);
  // Checks one line (length bytes, line end included) and blanks out "="
  // and the quotes; 0 with the position of "=" and the kind (1 number, 2
  // quoted name), else -8.
  static int32_t formatLine(char* line, uint32_t length, uint32_t* valuePos, uint32_t* kind);

  uint32_t sig_page_size = 64;
  uint32_t fid_chunk_size = 128;
  uint32_t max_fid_num_load = 2096;
  uint32_t max_fid_num_save = 4192;
  uint32_t max_sig_num_load = 209600;
  uint32_t max_sig_num_save = 419200;
  uint32_t max_fid_num = 2096;
  char fid_index_fname[30];
  char index_list_fname[30];
  uint32_t max_ele_num_load = 209600;
  uint32_t max_ele_num_save = 209600;
  char search_table_fname[30];
};

#endif  // QXE_QF_CONFIG_H
