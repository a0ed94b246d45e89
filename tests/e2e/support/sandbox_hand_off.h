// sandbox_hand_off.h - the sandbox hand-off of a test server: the test
// analysis server (HTTPS, a CA made for the test) in the test process, the
// sandbox task's short periods in notes.ini, the virus rule handing Office
// documents (true type 4045) to the sandbox, and the sandbox settings
// pointing at the peer. Used by the sandbox tests and by the damage tests
// of the sandbox queue database.
#ifndef TESTS_E2E_SUPPORT_SANDBOX_HAND_OFF_H
#define TESTS_E2E_SUPPORT_SANDBOX_HAND_OFF_H

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "notes/nsfnote.h"
#include "notes_handles.h"
#include "zelkpeer/analysis_peer.h"

namespace e2e {

class SandboxHandOff {
 public:
  typedef std::vector<std::pair<std::string, std::string>> Items;
  static constexpr const char* kApiKey = "e2e-sandbox-key";

  // The items of alice's delivered copies of a mail as bytes (MIME parts
  // with their headers, attachment objects with their names; the Notes
  // runtime attached to the data directory): a document still in one shows.
  static std::string DeliveredItems(const std::string& messageId) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("mail/aable.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return "";
    std::string bytes;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      NSFItemScan(
          note.get(),
          [](WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* out) -> STATUS {
            std::string* text = static_cast<std::string*>(out);
            text->append(name, nameLength);
            text->append(static_cast<const char*>(value), valueLength);
            return NOERROR;
          },
          &bytes);
    }
    return bytes;
  }

  // Makes the certificates in <dir>/peer and starts the peer on a free
  // loopback port.
  bool StartPeer(const std::string& dir, std::string* error) {
    std::string folder = dir + "/peer";
    if (mkdir(folder.c_str(), 0700) != 0) {
      *error = "cannot make " + folder;
      return false;
    }
    if (!zelkpeer::MakeCertificates(folder, false, &certificates_, error)) return false;
    peer_.reset(new zelkpeer::AnalysisPeer);
    return peer_->Start(certificates_, kApiKey, 0, error);
  }
  void StopPeer() {
    if (peer_) peer_->Stop();
  }
  zelkpeer::AnalysisPeer& Peer() { return *peer_; }
  bool Running() const { return peer_ != nullptr; }

  // Short periods of the sandbox task: a dispatch and a report query every
  // second.
  static void AddShortPeriods(const std::string& dir) {
    std::ofstream ini(dir + "/notes.ini", std::ios::app);
    ini << "ZRKQ_ZELK_DISPATCH_INTERVAL=1\nZRKQ_ZELK_QUERY_REPORT_INTERVAL=1\nZRKQ_ZELK_REPROCESS_INTERVAL=2\n"
           "ZRKQ_ZELK_TEST_CONNECTION_INTERVAL=2\nZRKQ_ZELK_TIMEOUT=2\n";
  }

  // The virus rule's hand-off and the sandbox settings (the Notes runtime
  // attached to the data directory). False with the form it failed on.
  bool Configure(const std::string& actionOnUnanalyzed, std::string* error) const {
    if (!SetItems("MailConfiguration", "EnableVirusScan", "Y",
                  {{"EnableZELKScan", "1"}, {"FileSpecified_FILETYPE", "1"}, {"ActionOnZELKScan", "D"},
                   {"MailDirections_ZELK", "0"}, {"ZELKOwnerYN", "Y"}},
                  {{"RealTypeIncludeZELK", {"4045,"}}}) ||
        !SetItems("ZELKsetting", "Form", "ZELKsetting",
                  {{"ZELKEnable", "1"},
                   {"ZELKServer", "localhost"},
                   {"ZELKPort", std::to_string(peer_->Port())},
                   {"APIKey", kApiKey},
                   {"ZELKCAFile", certificates_.caFile},
                   {"MaxWaittime", "30"},
                   {"ActionOnUnanalyzed", actionOnUnanalyzed}})) {
      *error = "the sandbox configuration could not be written";
      return false;
    }
    return true;
  }

  // Sets text items (and text lists) of every configuration document of a
  // form whose item `key` has the value `value`; false when there is none
  // or a change fails.
  static bool SetItems(const char* form, const char* key, const char* value, const Items& items,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& lists = {}) {
    domsim::DbGuard conf;
    std::vector<NOTEID> docs;
    if (conf.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(conf.get(), &docs) != NOERROR) return false;
    int changed = 0;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != form || note.Text(key) != value) continue;
      for (const auto& item : items) {
        if (note.SetText(item.first.c_str(), item.second) != NOERROR) return false;
      }
      for (const auto& list : lists) {
        if (note.SetTextList(list.first.c_str(), list.second) != NOERROR) return false;
      }
      if (NSFNoteUpdate(note.get(), 0) != NOERROR) return false;
      ++changed;
    }
    return changed > 0;
  }

 private:
  zelkpeer::Certificates certificates_;
  std::unique_ptr<zelkpeer::AnalysisPeer> peer_;
};

}  // namespace e2e

#endif  // TESTS_E2E_SUPPORT_SANDBOX_HAND_OFF_H
