// data_directory_setup.h - "domsim setup": a fresh data directory of the simulated server.
//
// Writes notes.ini (server name, domain, program folder, EXTMGR_ADDINS,
// PostsiftInstallPath, ServerTasks), the Domino Directory, the server mail
// boxes (mail.box, or mail1.box ... mailN.box for N > 1), one mail file per
// person (with its inbox and junk-mail folders and a default view), the
// folders zrn and zrntemp, the product's message database zrn/zrmsg.nsf
// (from data/catalogue/messages.txt), the product's other databases and
// files in zrn (from data/zrn, product_database_setup.h) and the product's
// installation folder with the scan engines and their patterns
// (engine_install.h), its program version folder (install_tree.h) and the DLP
// engine's entity validator (validator_install.h). A folder
// that already holds notes.ini is refused: setup never overwrites a server.
#ifndef PLATFORM_SERVER_DATA_DIRECTORY_SETUP_H
#define PLATFORM_SERVER_DATA_DIRECTORY_SETUP_H

#include <string>
#include <vector>

#include "domino_directory.h"

namespace domsim {

struct SetupOptions {
  std::string dataDirectory;
  std::string programFolder;       // the build's bin folder
  int mailBoxes = 1;               // 1 to 16
  std::vector<std::string> tasks;  // ServerTasks after "Router"
  // Installs the product: its tasks (kProductTasks whose programs are in
  // the program folder) join ServerTasks after `tasks`.
  bool product = false;
  // EXTMGR_ADDINS; when not given, the product's hook library if it is in
  // the program folder.
  bool hooksGiven = false;
  std::vector<std::string> hooks;
  // People (each with a mail file) added to the sample population: sites
  // with many users, for mail to many recipients.
  std::vector<DirectoryPerson> morePeople;
};

class DataDirectorySetup {
 public:
  // The product's server tasks in the order they start: the event filter
  // first, so that no new mail finds the scan task without its feeder.
  static const std::vector<std::string>& ProductTasks();
  // Returns false with a message for the user in `error`. `productFiles`,
  // when given, receives one line per product database and file created.
  static bool Run(const SetupOptions& options, std::string* error, std::vector<std::string>* productFiles = nullptr);
  // The mail box file names of a server with `count` mail boxes.
  static std::vector<std::string> MailBoxNames(int count);
  // Checks that `dataDirectory` exists and is set up; false with a message.
  static bool CheckSetUp(const std::string& dataDirectory, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DATA_DIRECTORY_SETUP_H
