// parameter_list.h - the parameters of one header field value, parsed once
// and read as often as asked (the body attributes read two or three of the
// same field).
#ifndef KVMSG_SRC_PARAMETER_LIST_H
#define KVMSG_SRC_PARAMETER_LIST_H

#include <gmime/gmime.h>

#include <string>

namespace kvmsg {

class ParameterList {
 public:
  // value: the whole field value (type and parameters), already UTF-8; the
  // list is what follows its first semicolon.
  explicit ParameterList(std::string value);
  ~ParameterList();
  ParameterList(const ParameterList&) = delete;
  ParameterList& operator=(const ParameterList&) = delete;

  // The field value the list was parsed from.
  const std::string& Value() const { return value_; }
  // The first parameter of that name (any case), encoded words decoded;
  // empty when absent.
  std::string Get(const char* name) const;

 private:
  std::string value_;
  GMimeParamList* list_ = nullptr;
};

}  // namespace kvmsg

#endif  // KVMSG_SRC_PARAMETER_LIST_H
