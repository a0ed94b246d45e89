// Fuzz target: any bytes as an Internet mail on the road into the scanners,
// in one process: the SMTP deposit stores it in a mail box of a data
// directory made by "domsim setup --product" (native MIME parts, bodies and
// header sections too large for an item in "$FILE" objects); the mail model
// opens it (every part's raw content read and parsed, its entities walked,
// the whole mail streamed and parsed); the virus scanner scans it with the
// engine stand-in that setup installed. The mail is removed afterwards, so
// every input meets the same mail box.
#include <glob.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvZELKScanner.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"
#include "smtp_deposit.h"
#include "virus_rule_keys.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "mail walk fuzz: %s failed\n", what);
  std::abort();
}

// The data directory, the runtime, the deposit and one loaded virus scanner
// for the life of the process.
struct World {
  std::string dir;
  std::unique_ptr<domsim::SmtpDeposit> deposit;
  domsim::DbGuard scratch;
  std::unique_ptr<VirusRuleKeys> keys;
  KvRegKey localRoot;
  KvRegKey* local = nullptr;
  std::unique_ptr<KvZELKScanner> scanner;

  World() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mailwalk-XXXXXX";
    if (!mkdtemp(&pattern[0])) Fail("mkdtemp");
    dir = pattern;
    std::string output;
    if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", dir, "--product"}, &output) != 0)
      Fail("domsim setup");
    std::string arg = "=" + dir + "/notes.ini";
    char program[] = "mailwalkfuzz";
    char* argv[] = {program, &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR) Fail("runtime start");
    if (!KvEnsureMimeLibrary()) Fail("MIME library");
    KvI18NMessage::Init();
    NSFDbCreate("mailwalk.nsf", DBCLASS_NOTEFILE, FALSE);
    if (scratch.Open("mailwalk.nsf") != NOERROR) Fail("scratch database");
    deposit.reset(new domsim::SmtpDeposit({"mail.box"}));
    localRoot.CreateKey("local", &local);
    if (KvZELKScanner::StaticInit(local, false, true) != 0) Fail("engine start");
    keys.reset(new VirusRuleKeys(scratch.get()));
    keys->Scan("Enabled", "1");
    keys->Scan("CompressedScan", "1");
    keys->Scan("CompressedCleanEnabled", "Y");
    keys->Scan("CleanableAction", "C");
    keys->Scan("UncleanableAction", "D");
    keys->Unscan("PasswordEnabled", "Y");
    keys->Unscan("MaxFileSizeEnabled", "Y");
    keys->Unscan("MaxFileSizeThreshold", "64");
    keys->Unscan("MaxCompressLevelEnabled", "Y");
    keys->Unscan("MaxCompressLevelThreshold", "3");
    scanner.reset(new KvZELKScanner());
    scanner->SetScannerType(KvZELKScanner::kMailScan);
    scanner->LoadLocalSetting(local);
    if (scanner->LoadSettings(local, keys->rule(), keys->scan()) != 0) Fail("scanner settings");
    std::atexit(&World::Remove);
  }
  static World& Get() {
    static World* world = new World();
    return *world;
  }
  static void Remove() {
    World& world = Get();
    world.scanner.reset();
    KvZELKScanner::StaticCleanup();
    world.keys.reset();
    world.scratch.Close();
    world.deposit.reset();
    KvI18NMessage::Release();
    NotesTerm();
    if (std::system(("rm -rf '" + world.dir + "'").c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", world.dir.c_str());
  }
};

// Every part as the scanners read it: raw content, parsed, entities walked.
void WalkParts(KvMailMessage* mail) {
  KvMIMEBodies parts;
  if (mail->GetMIMEBodies(&parts) != 0) return;
  for (size_t i = 0; i < parts.GetItemCount(); ++i) {
    KvMIMEbody& part = parts[i];
    DWORD length = part.GetRawContentLen();
    if (length == 0 || length > (64u << 20)) continue;
    std::vector<char> raw(length);
    if (part.GetRawContent(raw.data()) != 0) continue;
    std::vector<char> headers(part.GetHeaderLen() + 1u);
    part.GetHeaderInfo(headers.data());
    if (part.CreateInputResource(raw.data(), length, 1, nullptr) != 0) continue;
    int walked = 0;
    for (KvMsgEntity* entity = part.GetRootEntity(); entity && walked < 1000; entity = entity->GetNextEntity(), ++walked) {
      // Damaged content comes with its locator as well: whatever the
      // status, a locator given is the caller's to delete.
      KvMsgResourceLocator* content = nullptr;
      entity->GetContent(&content);
      if (content) KvMsg_DeleteResourceLocator(content);
      entity->GetBodyAttributes();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  World& world = World::Get();
  domsim::Envelope envelope;
  envelope.sender = "fuzz@example.test";
  envelope.recipients = {"alice@example.test"};
  domsim::DepositResult stored;
  std::string error;
  if (!world.deposit->Deposit(std::string(reinterpret_cast<const char*>(data), size), envelope, &stored, &error))
    return 0;
  {
    domsim::DbGuard box;
    domsim::NoteGuard note;
    if (box.Open(stored.mailBox) != NOERROR || note.Open(box.get(), stored.noteId) != NOERROR) Fail("open the stored mail");
    {
      KvMailMessage mail;
      mail.Initialize(note.get());
      WalkParts(&mail);
      mail.GetMimeMsg();
      KvActionHandle handle;
      handle.SetTaskType(KvActionHandle::kRealTimeMail);
      uint16_t outcome = 0;
      uint32_t counters[21] = {};
      world.scanner->PostsiftItem(&mail, world.keys->scan(), world.keys->rule(), &outcome, counters, &handle);
    }
    note.Close();
    NSFNoteDelete(box.get(), stored.noteId, UPDATE_NOCOMMIT);
  }
  return 0;
}
