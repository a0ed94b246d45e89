// parameter_list.cpp - one parse of a field's parameter list by GMime.
#include "parameter_list.h"

#include <strings.h>

#include "header_block.h"

namespace kvmsg {

ParameterList::ParameterList(std::string value) : value_(std::move(value)) {
  size_t semicolon = value_.find(';');
  if (semicolon != std::string::npos) list_ = g_mime_param_list_parse(nullptr, value_.c_str() + semicolon + 1);
}

ParameterList::~ParameterList() {
  if (list_) g_object_unref(list_);
}

std::string ParameterList::Get(const char* name) const {
  if (!list_) return "";
  std::string result;
  int count = g_mime_param_list_length(list_);
  for (int i = 0; i < count; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list_, i);
    if (strcasecmp(g_mime_param_get_name(p), name) == 0) {
      const char* v = g_mime_param_get_value(p);
      result = v ? v : "";
      break;
    }
  }
  if (result.find("=?") != std::string::npos) {
    std::string ignored;
    result = DecodeHeaderText(result, &ignored);  // RFC 2047 words inside a parameter, common in practice
  }
  return result;
}

}  // namespace kvmsg
