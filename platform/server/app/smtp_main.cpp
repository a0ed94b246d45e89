// smtp_main.cpp - the "smtp" program: deposits RFC 822 files into a server mail box.
//
//   smtp <data dir> [--from <address>] [--to <address>[,<address>...]] [--notes | --as-file]
//        [--paced <mails per second>] <file>...
// --notes: the files are Notes mail sources (notes_mail_composer.h), stored
// as mail composed in Notes; --as-file: each RFC 822 mail is kept whole as
// one attachment named by "$IntMailMsgFileName"; --paced: one mail per
// commit, each started on a steady schedule (a sender at a steady rate).
// One process per batch, named like Domino's SMTP listener so that the
// Extension Manager hooks see the updates as the listener's. Each file is
// stored whole or refused with the reason; the exit code is 1 when any
// file was refused.
//
// Files are stored in groups under one commit (see SmtpDeposit). The line
// "<file>\t<Message-ID>\t<mail box>\t<note id>" that acknowledges a mail is
// written only after its commit, and at once: a sender may take every
// acknowledged mail as stored, even when this process is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>
#include <string>
#include <thread>
#include <utility>

#include "console_log.h"
#include "data_directory_setup.h"
#include "ini_file.h"
#include "notes/runtime.h"
#include "smtp_deposit.h"

namespace {

const char* kUsage =
    "usage: domsim deposit <data dir> [--from <address>] [--to <address>[,...]] [--notes | --as-file]\n"
    "                      [--paced <mails per second>] <file>...\n"
    "  Stores each RFC 822 file as a mail in the server's mail box. Prints one line\n"
    "  per stored mail (file, Message-ID, mail box, note id) once it is committed.\n"
    "  --notes    the files are Notes mail sources (From, To, Cc, Subject, Text,\n"
    "             Attach and Link lines): rich-text mail as a Notes client sends it\n"
    "  --as-file  keep each mail whole as one attachment (\"$IntMailMsgFileName\")\n"
    "  --paced N  store one mail at a time, N mails per second, each committed\n"
    "             and acknowledged on its own (a steady sender)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Mails stored under one commit at most; a group also ends at this size.
constexpr size_t kGroupMails = 100;
constexpr size_t kGroupBytes = 16 << 20;

struct Stored {
  std::string file;
  domsim::DepositResult result;
};

// The file's bytes, read into a string of their size; false when it
// cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  out->resize(static_cast<size_t>(size));
  in.seekg(0);
  return size == 0 || static_cast<bool>(in.read(&(*out)[0], size));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc < 3) return Usage();
  std::string dir = argv[1];
  domsim::Envelope envelope;
  std::vector<std::string> files;
  bool notesMail = false;
  double pace = 0;  // mails per second; 0: as fast as they can be stored
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
      envelope.sender = argv[++i];
    } else if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
      for (const std::string& to : domsim::SplitCommaList(argv[++i])) envelope.recipients.push_back(to);
    } else if (std::strcmp(argv[i], "--notes") == 0) {
      notesMail = true;
    } else if (std::strcmp(argv[i], "--as-file") == 0) {
      envelope.keepAsFile = true;
    } else if (std::strcmp(argv[i], "--paced") == 0 && i + 1 < argc) {
      char* end = nullptr;
      pace = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(pace > 0 && pace <= 1e6)) return Usage();
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || (notesMail && envelope.keepAsFile)) return Usage();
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
  int refused = 0;
  {
    domsim::SmtpDeposit deposit(domsim::DataDirectorySetup::MailBoxNames(boxes));
    domsim::ConsoleLog log(dir);
    auto refuse = [&](const std::string& file, const std::string& reason) {
      std::fprintf(stderr, "smtp: refused %s: %s\n", file.c_str(), reason.c_str());
      log.Append("SMTP Server: refused " + file + ": " + reason);
      ++refused;
    };
    const size_t groupMails = pace > 0 ? 1 : kGroupMails;
    const auto start = std::chrono::steady_clock::now();
    for (size_t next = 0; next < files.size();) {
      std::vector<Stored> group;
      size_t groupBytes = 0;
      if (pace > 0) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(next / pace)));
      }
      deposit.BeginBatch();
      while (next < files.size() && group.size() < groupMails && groupBytes < kGroupBytes) {
        const std::string& file = files[next++];
        // Read at its size in one buffer: a mail of tens of megabytes is
        // held once, not grown by doubling and copied.
        std::string bytes;
        if (!ReadWholeFile(file, &bytes)) {
          refuse(file, "cannot read the file");
          continue;
        }
        Stored stored;
        stored.file = file;
        size_t slash = file.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
        const size_t size = bytes.size();
        bool ok = notesMail ? deposit.DepositNotesMail(bytes, folder, envelope, &stored.result, &error)
                            : deposit.Deposit(std::move(bytes), envelope, &stored.result, &error);
        if (!ok) {
          refuse(file, error);
          continue;
        }
        groupBytes += size;
        group.push_back(stored);
      }
      std::set<std::string> failed;
      deposit.CommitBatch(&failed, &error);
      // A mail is acknowledged only when it reads back as the router reads it.
      std::map<std::string, std::vector<const domsim::DepositResult*>> byMailBox;
      for (const Stored& stored : group) {
        if (!failed.count(stored.result.mailBox)) byMailBox[stored.result.mailBox].push_back(&stored.result);
      }
      std::set<NOTEID> unreadable;
      std::string readError;
      for (const auto& box : byMailBox) deposit.ReadBack(box.first, box.second, &unreadable, &readError);
      // Only now are the mails stored: acknowledge them at once, in one
      // write, before anything else.
      std::string acknowledgements;
      std::vector<const Stored*> acknowledged;
      for (const Stored& stored : group) {
        if (failed.count(stored.result.mailBox)) {
          refuse(stored.file, error);
          continue;
        }
        if (unreadable.count(stored.result.noteId)) {
          refuse(stored.file, readError);
          continue;
        }
        acknowledgements += stored.file + "\t" + stored.result.messageId + "\t" + stored.result.mailBox + "\t" +
                            std::to_string(stored.result.noteId) + "\n";
        acknowledged.push_back(&stored);
      }
      std::fwrite(acknowledgements.data(), 1, acknowledgements.size(), stdout);
      std::fflush(stdout);
      // The group's lines in one append: the log file is opened once.
      std::string received;
      for (const Stored* stored : acknowledged) {
        received += (received.empty() ? "" : "\n") + ("SMTP Server: Message " + stored->result.messageId +
                                                       " received, stored in " + stored->result.mailBox);
      }
      if (!received.empty()) log.Append(received);
    }
  }
  NotesTerm();
  return refused == 0 ? 0 : 1;
}
