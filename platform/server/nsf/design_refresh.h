// design_refresh.h - the server's "convert" and "design" tasks: the design
// notes of a database (every class but documents, the ACL and replication
// formulas) are replaced by those of a template, which keep their UNIDs.
//
//   load convert <database> * <template>
//   load design -f <database>    (the template: the database's path with
//                                 the extension ".ntf")
#ifndef PLATFORM_SERVER_DESIGN_REFRESH_H
#define PLATFORM_SERVER_DESIGN_REFRESH_H

#include <string>
#include <vector>

#include "notes/global.h"

namespace domsim {

class DesignRefresh {
 public:
  // Replaces the design of database by that of the template; NOERROR with
  // the number of design notes copied, or the failing status with a text.
  static STATUS Replace(const std::string& database, const std::string& templatePath, int* copied,
                        std::string* error);
  // The database and template of a task's arguments (after the program
  // name); false with a usage text when they do not name them.
  static bool ParseArguments(const std::string& task, const std::vector<std::string>& args, std::string* database,
                             std::string* templatePath, std::string* error);
  // What "<task> --help" prints: the usage of convert or design.
  static void PrintHelp(const std::string& task);
  // The task's main: the console lines, and 0 or 1; 0 after the help.
  static int RunTask(const char* task, int argc, char** argv);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DESIGN_REFRESH_H
