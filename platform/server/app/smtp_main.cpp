// smtp_main.cpp - the "smtp" program: deposits RFC 822 files into a server mail box.
//
//   smtp <data dir> [--from <address>] [--to <address>[,<address>...]] <file>...
// One process per batch, named like Domino's SMTP listener so that the
// Extension Manager hooks see the updates as the listener's. Each file is
// stored whole or refused with the reason; the exit code is 1 when any
// file was refused.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console_log.h"
#include "data_directory_setup.h"
#include "ini_file.h"
#include "notes/runtime.h"
#include "smtp_deposit.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: smtp <data dir> [--from <address>] [--to <address>[,...]] <file>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string dir = argv[1];
  domsim::Envelope envelope;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
      envelope.sender = argv[++i];
    } else if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
      for (const std::string& to : domsim::SplitCommaList(argv[++i])) envelope.recipients.push_back(to);
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return Usage();
  std::string error;
  if (!domsim::DataDirectorySetup::CheckSetUp(dir, &error)) {
    std::fprintf(stderr, "smtp: %s\n", error.c_str());
    return 2;
  }
  std::string iniArg = "=" + dir + "/notes.ini";
  char* runtimeArgv[] = {argv[0], &iniArg[0], nullptr};
  if (NotesInitExtended(2, runtimeArgv) != NOERROR) {
    std::fprintf(stderr, "smtp: cannot start the Notes runtime on %s\n", dir.c_str());
    return 2;
  }
  domsim::IniFile ini;
  ini.Load(dir + "/notes.ini");
  int boxes = std::atoi(ini.GetOr("MailBoxes", "1").c_str());
  domsim::SmtpDeposit deposit(domsim::DataDirectorySetup::MailBoxNames(boxes));
  domsim::ConsoleLog log(dir);
  int refused = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "smtp: refused %s: cannot read the file\n", file.c_str());
      ++refused;
      continue;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    domsim::DepositResult result;
    if (!deposit.Deposit(bytes.str(), envelope, &result, &error)) {
      std::fprintf(stderr, "smtp: refused %s: %s\n", file.c_str(), error.c_str());
      log.Append("SMTP Server: refused " + file + ": " + error);
      ++refused;
      continue;
    }
    std::printf("%s\t%s\t%s\t%u\n", file.c_str(), result.messageId.c_str(), result.mailBox.c_str(), result.noteId);
    log.Append("SMTP Server: Message " + result.messageId + " received, stored in " + result.mailBox);
  }
  NotesTerm();
  return refused == 0 ? 0 : 1;
}
