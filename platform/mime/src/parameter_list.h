// parameter_list.h - the parameters of one header field value, parsed once
// and read as often as asked (the body attributes read two or three of the
// same field).
#ifndef KVMSG_SRC_PARAMETER_LIST_H
#define KVMSG_SRC_PARAMETER_LIST_H

#include <gmime/gmime.h>

#include <string>
#include <utility>
#include <vector>

namespace kvmsg {

class ParameterList {
 public:
  // value: the whole field value (type and parameters), already UTF-8; the
  // list is what follows its first semicolon.
  // plain_reads off: the list is always GMime's (the library's tests
  // compare the two readings).
  explicit ParameterList(std::string value, bool plain_reads = true);
  ~ParameterList();
  ParameterList(const ParameterList&) = delete;
  ParameterList& operator=(const ParameterList&) = delete;

  // The field value the list was parsed from.
  const std::string& Value() const { return value_; }
  // The first parameter of that name (any case), encoded words decoded;
  // empty when absent.
  std::string Get(const char* name) const;

  // A list of plain parameters in [at, end): "; name=value" pairs, each
  // name a token without RFC 2231 marks and not repeated (any case), each
  // value a token or a non-empty quoted string without escapes, nothing
  // else, no encoded word. GMime reads such a list as it stands and warns of
  // nothing. With out, the pairs go there. False for anything else.
  static bool ParsePlain(const char* at, const char* end, std::vector<std::pair<std::string, std::string>>* out);

 private:
  std::string value_;
  GMimeParamList* list_ = nullptr;
  bool plain_ = false;  // plain_pairs_ hold the list
  std::vector<std::pair<std::string, std::string>> plain_pairs_;
};

}  // namespace kvmsg

#endif  // KVMSG_SRC_PARAMETER_LIST_H
