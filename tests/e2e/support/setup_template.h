// setup_template.h - a data directory made by "domsim setup" once per test
// program and copied for each test (setup takes seconds; a copy does not).
// The copy's notes.ini names the copy's folder wherever it named the
// template's. The template is removed when the program ends.
#ifndef E2E_SETUP_TEMPLATE_H
#define E2E_SETUP_TEMPLATE_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "program_runner.h"

namespace e2e {

// Copies a set-up data directory (extra setup arguments after the folder,
// one template per distinct list) into `target`, which exists; false with
// `error` when setup or the copy fails.
inline bool CopySetUpTemplate(const std::string& domsim, const std::string& target,
                              const std::vector<std::string>& setupArguments, std::string* error) {
  struct Template {
    std::vector<std::string> arguments;
    std::string folder;
  };
  // Removed at the program's end, whatever tests made them.
  static struct Templates {
    std::vector<Template> list;
    ~Templates() {
      for (const Template& t : list) std::system(("rm -rf '" + t.folder + "'").c_str());
    }
  } made;
  std::string folder;
  for (const Template& t : made.list) {
    if (t.arguments == setupArguments) folder = t.folder;
  }
  if (folder.empty()) {
    char pattern[] = "/tmp/zrn-template-XXXXXX";
    if (!mkdtemp(pattern)) {
      *error = "cannot make a template folder";
      return false;
    }
    std::vector<std::string> args = {"setup", pattern};
    args.insert(args.end(), setupArguments.begin(), setupArguments.end());
    if (domsim::ProgramRunner::Run(domsim, args, error) != 0) {
      std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
      return false;
    }
    made.list.push_back({setupArguments, pattern});
    folder = pattern;
  }
  if (std::system(("cp -a '" + folder + "/.' '" + target + "/'").c_str()) != 0) {
    *error = "cannot copy " + folder;
    return false;
  }
  std::string ini = ReadFile(target + "/notes.ini");
  for (size_t at = ini.find(folder); at != std::string::npos; at = ini.find(folder, at + target.size()))
    ini.replace(at, folder.size(), target);
  std::ofstream(target + "/notes.ini", std::ios::trunc) << ini;
  return true;
}

}  // namespace e2e

#endif  // E2E_SETUP_TEMPLATE_H
