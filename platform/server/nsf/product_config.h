// product_config.h - changes to the product's configuration documents of a
// data directory (zrn/zrconf.nsf), for the demo and the end-to-end tests:
// items of the documents of a form (the policy, a mail rule, the local
// settings), and cloud protection servers of the local settings. The
// runtime must be started on the data directory; the running tasks see the
// change at their next configuration load.
#ifndef PLATFORM_SERVER_PRODUCT_CONFIG_H
#define PLATFORM_SERVER_PRODUCT_CONFIG_H

#include <string>
#include <utility>
#include <vector>

namespace domsim {

class ProductConfig {
 public:
  typedef std::vector<std::pair<std::string, std::string>> Items;

  // Sets text items on every document of `form` whose item `key` reads
  // `value` (an empty key: every document of the form). False with the
  // reason when no document matched or one could not be saved.
  static bool SetItems(const std::string& form, const std::string& key, const std::string& value, const Items& items,
                       std::string* error);
  // The shipped default policy and its mail rule of that name.
  static bool SetPolicy(const Items& items, std::string* error) {
    return SetItems("Policy", "DefaultRule", "1", items, error);
  }
  static bool SetMailRule(const std::string& name, const Items& items, std::string* error) {
    return SetItems("MailConfiguration", "Name", name, items, error);
  }
  // One "AddCloudwellServer" document of the local settings.
  static bool AddCloudServer(const std::string& identity, int port, int number, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_PRODUCT_CONFIG_H
