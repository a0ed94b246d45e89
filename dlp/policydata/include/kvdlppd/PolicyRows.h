// Rows of two DLP policy tables that the foundation's typed vectors read:
// qf_st_domain (target domains) and qf_si_source_def (fingerprint sources).
// Plain copyable values; the start values are those the policy format
// expects for a column missing from a row's text.
#ifndef KVDLPPD_POLICYROWS_H
#define KVDLPPD_POLICYROWS_H

#include <cstring>
#include <ctime>
#include <string>

namespace kvdlppd {

struct QF_ST_DOMAIN {
  long long id = -1;
  long long qf_st_discovery_result_id = -1;
  std::string name;
  std::string fully_qualified_name;
  std::string display_name;  // comparison key when isKeyOnId is false
  std::string description;
  long long parent_id = -1;
  std::string parent_name = std::string(1, '\xFF');
  bool is_workgroup = false;
  bool is_domain = false;
  bool is_name_biosname = false;
  bool is_active = false;
  bool isKeyOnId = true;  // rows compare by id (true) or display_name (false)
};

struct QF_SI_SOURCE_DEF {
  QF_SI_SOURCE_DEF() {
    std::memset(&time_created, 0, sizeof time_created);
    std::memset(&time_modified, 0, sizeof time_modified);
    std::memset(&last_acquisition_time, 0, sizeof last_acquisition_time);
  }
  long long id = -1;
  std::string name;
  std::string description;
  long long qf_si_source_repository_id = -1;
  std::string path;
  bool is_recursive = true;
  std::string filter;
  std::string doc_name_includefilter;
  std::string doc_name_excludefilter;
  long long doc_ts_lowerbound = -1;
  long long doc_ts_upperbound = -1;
  int sensitivity_level = -1;
  std::string encoding;
  std::string email;
  int doc_reg_type = -1;
  long long registration_id = -1;
  int status = -1;
  int version = -1;
  bool is_active = true;
  bool continue_on_error = true;
  struct tm time_created;  // zero-filled until read
  struct tm time_modified;
  struct tm last_acquisition_time;
};

}  // namespace kvdlppd

#endif  // KVDLPPD_POLICYROWS_H
