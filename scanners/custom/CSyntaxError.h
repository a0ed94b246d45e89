// CSyntaxError.h - the parser's internal error: thrown where a customized
// rule breaks the grammar, always caught by CCustomizedRule::Parse.
#ifndef SCANNERS_CUSTOM_CSYNTAXERROR_H
#define SCANNERS_CUSTOM_CSYNTAXERROR_H

#include <stdexcept>
#include <string>

class CSyntaxError : public std::runtime_error {
 public:
  explicit CSyntaxError(const std::string& message) : std::runtime_error(message) {}
};

#endif  // SCANNERS_CUSTOM_CSYNTAXERROR_H
