// message_catalogue_setup.h - builds the product's message database
// zrn/zrmsg.nsf of a new data directory from the catalogue text file
// (data/catalogue/messages.txt): one document per line "<number>\t<text>"
// with the number item "NUMBER" and the text item "Errormessage"; "\n" in a
// text becomes a Notes line break (a zero byte). Lines that are empty or
// begin with '#' are skipped.
#ifndef PLATFORM_SERVER_MESSAGE_CATALOGUE_SETUP_H
#define PLATFORM_SERVER_MESSAGE_CATALOGUE_SETUP_H

#include <string>

namespace domsim {

class MessageCatalogueSetup {
 public:
  // With the runtime started on the data directory. False with a message.
  static bool Build(const std::string& textFile, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MESSAGE_CATALOGUE_SETUP_H
