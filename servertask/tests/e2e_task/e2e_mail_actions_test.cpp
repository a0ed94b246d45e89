// End-to-end check of the mail model and the mail actions: the test process
// plays the scan task on a running simulated server. Mails come in through
// the smtp program (held by the test hook) or are composed as Notes mail;
// the test inserts disclaimers, releases, quarantines, delays, blocks and
// redirects them for approval, writes detection-log documents and sends a
// merged administrator notification, and follows each mail to where the
// router puts it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvRichText.h"
#include "KvTokenManager.h"
#include "console_socket.h"
#include "e2e_support.h"
#include "mail_tracker.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mime.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

namespace {

// Runs the mail classes against a separate server process that shares one data folder with the
// test. The fixture creates the folder, starts the server, waits for its console and only then
// starts the Notes runtime here. A test finds its mails by message id, changes them through
// KvMailMessage and KvActionHandle, and looks for the result in the databases. The router works in
// its own time, so deliveries are polled with a limit instead of being read at once.
const std::string kBin = DOMSIM_BIN_DIR;
const std::string kSamples = DOMSIM_SAMPLES_DIR;

bool WaitUntil(const std::function<bool()>& done, int limitMs = 15000) { return e2e::WaitUntil(done, limitMs); }

// server_, runtime_ and box_ record how far SetUp came. TearDown also runs after a failed SetUp,
// so it must cope with a server or a runtime that never started.
class MailActionsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnmail_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    std::vector<std::string> setup = {"setup", dir_, "--hooks", "libsimhook.so"};
    // The option is passed only for more than one box; a single box is then named mail.box and the
    // first of several mail1.box, as the open below expects.
    if (mailBoxes_ > 1) setup.insert(setup.end(), {"--mailboxes", std::to_string(mailBoxes_)});
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", setup, &output)) << output;
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "2"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    // Start returns before the server is ready. An answer on the console shows that it is up, and
    // the runtime is not started earlier.
    ASSERT_TRUE(WaitUntil([&] {
      std::string text, error;
      return domsim::ConsoleClient::Send(dir_, "show tasks", &text, &error);
    }));
    // The "=<path>" argument tells the Notes runtime which notes.ini to use, so this process works
    // on the server's data folder.
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
    // With two boxes this handle covers only the first; a test that needs the other opens its own.
    ASSERT_EQ(NOERROR, box_.Open(mailBoxes_ > 1 ? "mail1.box" : "mail.box"));
  }
  void TearDown() override {
    // The database handle is closed while the runtime is still up, and the folder is removed last,
    // after the server and the runtime have let go of its files.
    box_.Close();
    if (server_ != 0) {
      std::string text, error;
      domsim::ConsoleClient::Send(dir_, "quit", &text, &error);
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Send(const char* sample) {
    std::string output;
    // A failed ASSERT leaves only this helper, not the calling test, so callers also check that
    // the mail is really there.
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", {dir_, kSamples + "/" + sample}, &output)) << output;
  }
  // The held mail of that message id in mail.box (0 when absent).
  NOTEID Held(const std::string& messageId) {
    std::vector<NOTEID> ids;
    // The box is listed anew on every call, so a mail that was moved or released since the last
    // call is no longer found.
    domsim::ListDocuments(box_.get(), &ids);
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      // A note that does not open is passed over, as it may have left the box after the listing.
      if (note.Open(box_.get(), id) == NOERROR && note.Text("$MessageID") == messageId) return id;
    }
    return 0;
  }
  // A mail composed as Notes mail: rich-text body with a paragraph.
  NOTEID ComposeNotesMail(const std::string& text, const char* recipient) {
    domsim::NoteGuard note;
    // EXPECT is used because the ASSERT macros contain a plain return and do not compile in a
    // function that returns a value.
    EXPECT_EQ(NOERROR, note.Create(box_.get()));
    note.SetText("Form", "Memo");
    note.SetText("Subject", "notes mail");
    note.SetText("From", "CN=Bob Baker/O=SimOrg");
    note.SetText("$MessageID", "<notes-0001@sim>");
    note.SetTextList("SendTo", {recipient});
    note.SetTextList("Recipients", {recipient});
    // The hold is set before the first update, so the router never sees the stored mail without
    // it.
    note.SetText("RoutingState", "HOLD");
    HCOMPOUNDTEXT compound;
    EXPECT_EQ(NOERROR, CompoundTextCreate(note.get(), "Body", &compound));
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD id;
    CompoundTextDefineStyle(compound, "", &style, &id);
    CompoundTextAddTextExt(compound, id, DEFAULT_FONT_ID, text.data(), static_cast<DWORD>(text.size()), "\r\n", 2,
                           nullptr);
    // Closing the context writes the composed text into the note's Body item, so it has to come
    // before the update that saves the note.
    EXPECT_EQ(NOERROR, CompoundTextClose(compound, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    NOTEID noteId = 0;
    // The id is read after the update because a new note gets its id when it is first saved.
    NSFNoteGetInfo(note.get(), _NOTE_ID, &noteId);
    return noteId;
  }
  // Deposits files through the smtp program and gives one acknowledgement
  // (file, message id, mail box, note id) per stored mail.
  std::vector<std::vector<std::string>> Deposit(const std::vector<std::string>& args) {
    std::vector<std::string> all = {dir_};
    all.insert(all.end(), args.begin(), args.end());
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", all, &output)) << output;
    std::vector<std::vector<std::string>> stored;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      // A last line without a line end still counts: it runs to the end of the output.
      if (end == std::string::npos) end = output.size();
      std::vector<std::string> fields;
      std::string line = output.substr(start, end - start);
      // Splits at tabs and keeps empty fields. "a.eml<tab><id><tab>mail1.box<tab>42" gives four
      // fields; a line without a tab gives one.
      for (size_t from = 0;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      // Other lines the program may print do not have exactly four fields and are dropped, so
      // callers can index 0 to 3 freely.
      if (fields.size() == 4) stored.push_back(fields);
      start = end + 1;
    }
    return stored;
  }
  // Releases a mail the way the task does: text in, hold and lock removed.
  void DisclaimAndRelease(NOTEID id, DBHANDLE box = NULLHANDLE) {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box != NULLHANDLE ? box : box_.get(), id));
    KvMailMessage mail;
    mail.Initialize(note.get());
    KvMIMEBodies bodies;
    // Stays null for a Notes mail, which has no MIME parts to hand to InsertDisclaimer.
    KvMIMEBodies* parts = nullptr;
    if (mail.IsRFC822Message()) {
      ASSERT_EQ(0, mail.GetMIMEBodies(&bodies));
      parts = &bodies;
    }
    ASSERT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "TOP-DISCLAIMER", 14, parts));
    KvMIMEBodies again;
    if (parts) {
      // The first insertion changed the message, so the parts are collected again into a second
      // list instead of reusing the first for the bottom text.
      ASSERT_EQ(0, mail.GetMIMEBodies(&again));
      parts = &again;
    }
    ASSERT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "BOTTOM-DISCLAIMER", 17, parts));
    // The lock item is deleted from the open note before DeliverMail gets the mail. The length 15
    // is that of the name without its terminator.
    NSFItemDelete(note.get(), "Mailbox_AppLock", 15);
    KvActionHandle action;
    ASSERT_EQ(0, action.DeliverMail(&mail));
  }
  // The delivered copy of a message id in a mail file, as the stream reads
  // it (MIME) or its body text (Notes mail).
  std::string Delivered(const std::string& mailFile, const std::string& messageId, bool mime) {
    domsim::DbGuard db;
    // Failures come back as marker texts in angle brackets. A search for a disclaimer then fails,
    // and the printed text says which step went wrong.
    if (db.Open(mailFile) != NOERROR) return "<no db>";
    std::vector<NOTEID> ids;
    domsim::ListDocuments(db.get(), &ids);
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      // The message id identifies the mail because the delivered copy is another note with an id
      // of its own.
      if (note.Open(db.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      std::string all;
      if (mime) {
        HMIMESTREAM stream;
        if (MIMEStreamOpen(note.get(), "Body", 4, 0x31, &stream) != NOERROR) return "<no stream>";
        std::vector<char> chunk(65536);
        DWORD length = 0;
        // Appends by the length each read reports, since a chunk is neither terminated nor
        // necessarily full.
        while (MIMEStreamRead(chunk.data(), &length, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS)
          all.append(chunk.data(), length);
        MIMEStreamClose(stream);
      } else {
        KvRichTexts bodies;
        std::string text(16384, '\0');
        if (bodies.Initialize(note.get(), "Body", 0) == NOERROR)
          bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
        // Cuts at the first zero byte, which drops the unused rest of the 16384-byte buffer. If
        // Initialize failed, the result is empty.
        all = text.c_str();
      }
      return all;
    }
    return "<not delivered>";
  }
  // The bytes of a resource: large ones are kept in a file of the library's folder.
  static std::string Bytes(KvMsgResourceLocator* resource) {
    // For a resource kept in memory GetData gives the bytes; otherwise it gives the name of the
    // file that holds them.
    if (resource->GetKind() == KVMSG_RESOURCE_MEMORY)
      return std::string(static_cast<const char*>(resource->GetData()), resource->GetSize());
    return e2e::ReadFile(static_cast<const char*>(resource->GetData()));
  }
  // Decoded attachments (name and bytes) of a mail text.
  static std::vector<std::pair<std::string, std::string>> Attachments(const std::string& mailText) {
    std::vector<std::pair<std::string, std::string>> found;
    KvEnsureMimeLibrary();
    KvMsgMessage* message = KvMsg_CreateMailMessage(0);
    if (!message) return found;
    KvMsgResourceLocator* in = KvMsg_CreateResourceLocator(mailText.data(), 1, mailText.size(), mailText.size(), 1);
    if (in && message->Parse(in) == 0) {
      // Walks the entities from the root and keeps those marked as attachments, so body parts and
      // containers do not appear in the result.
      for (KvMsgEntity* e = message->GetRootEntity(); e; e = e->GetNextEntity()) {
        const KvMsgBodyAttributes* a = e->GetBodyAttributes();
        if (!a || !a->isAttachment) continue;
        KvMsgResourceLocator* content = nullptr;
        const int status = e->GetContent(&content);
        if (status == 0 && content) found.emplace_back(a->fileName, Bytes(content));
        if (content) KvMsg_DeleteResourceLocator(content);  // damaged content has its locator too
      }
    }
    KvMsg_DeleteMailMessage(message);
    return found;
  }
  static std::string Normalized(const std::string& path) {
    std::string raw = e2e::ReadFile(path), out;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Gives a bare line feed its carriage return: "a\nb" becomes "a\r\nb", while "a\r\nb" stays
      // as it is. The test for i == 0 keeps the look back inside the string.
      if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
      out += raw[i];
    }
    return out;
  }
  std::vector<NOTEID> Documents(const char* path) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    // A database that does not open gives the same empty list as one without documents. Polling
    // loops rely on this, as the database may not exist yet.
    if (db.Open(path) == NOERROR) domsim::ListDocuments(db.get(), &ids);
    return ids;
  }

  // Read by SetUp, so a derived fixture has to change it in its constructor.
  int mailBoxes_ = 1;
  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  domsim::DbGuard box_;
};

TEST_F(MailActionsE2E, DisclaimersInPlainHtmlMultipartAndRichTextMailThatIsDelivered) {
  Send("01-plain-text.eml");
  Send("02-html-alternative.eml");
  Send("03-attachment-to-group.eml");
  Send("05-japanese-subject.eml");
  NOTEID plain = Held("<plain-0001@outside.test>");
  NOTEID japanese = Held("<japanese-0005@outside.test>");
  ASSERT_NE(0u, japanese);
  NOTEID html = Held("<html-0002@outside.test>");
  NOTEID attach = Held("<attach-0003@supplier.test>");
  ASSERT_NE(0u, plain);
  ASSERT_NE(0u, html);
  ASSERT_NE(0u, attach);
  NOTEID notes = ComposeNotesMail("Notes body text", "Alice Able/SimOrg");
  // All five are released before any wait, so the router can work on them together and the polling
  // below covers the whole batch.
  for (NOTEID id : {plain, html, attach, notes, japanese}) DisclaimAndRelease(id);

  domsim::MailTracker tracker(dir_);
  for (const char* id : {"<plain-0001@outside.test>", "<html-0002@outside.test>", "<attach-0003@supplier.test>",
                         "<notes-0001@sim>", "<japanese-0005@outside.test>"})
    ASSERT_TRUE(WaitUntil([&] { return !tracker.Locate(id).mailFiles.empty(); })) << tracker.Locate(id).Describe();

  std::string plainText = Delivered("mail/aable.nsf", "<plain-0001@outside.test>", true);
  EXPECT_LT(plainText.find("TOP-DISCLAIMER"), plainText.find("BOTTOM-DISCLAIMER")) << plainText;
  EXPECT_NE(std::string::npos, plainText.find("TOP-DISCLAIMER")) << plainText;
  std::string htmlText = Delivered("mail/bbaker.nsf", "<html-0002@outside.test>", true);
  EXPECT_EQ(2u, e2e::CountOf(htmlText, "TOP-DISCLAIMER")) << htmlText;  // plain and HTML part
  EXPECT_EQ(2u, e2e::CountOf(htmlText, "BOTTOM-DISCLAIMER")) << htmlText;
  std::string attachText = Delivered("mail/aable.nsf", "<attach-0003@supplier.test>", true);
  EXPECT_NE(std::string::npos, attachText.find("TOP-DISCLAIMER")) << attachText;
  // The sample may have bare line feeds on disk. Bringing it to the line ends of a mail stream
  // lets both texts be parsed in the same form.
  auto original = Attachments(Normalized(kSamples + "/03-attachment-to-group.eml"));
  auto delivered = Attachments(attachText);
  // Without this check, two empty lists would compare equal and the attachment test would prove
  // nothing.
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(original, delivered);
  // An ISO-2022-JP mail keeps its subject and takes the text.
  std::string japaneseText = Delivered("mail/ksato.nsf", "<japanese-0005@outside.test>", true);
  EXPECT_NE(std::string::npos, japaneseText.find("TOP-DISCLAIMER")) << japaneseText;
  EXPECT_NE(std::string::npos, japaneseText.find("Konnichiwa")) << japaneseText;
  // Looks for the encoded subject word in the raw stream, so a header that was decoded and encoded
  // again in another form would fail.
  EXPECT_NE(std::string::npos, japaneseText.find("=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=")) << japaneseText;
  std::string notesText = Delivered("mail/aable.nsf", "<notes-0001@sim>", false);
  size_t top = notesText.find("TOP-DISCLAIMER"), body = notesText.find("Notes body text"),
         bottom = notesText.find("BOTTOM-DISCLAIMER");
  // A missing text gives npos, the largest size_t, which would pass as "after the body". The
  // disclaimers are therefore checked for presence before the order; a missing body text already
  // fails the second comparison.
  ASSERT_NE(std::string::npos, top) << notesText;
  ASSERT_NE(std::string::npos, bottom) << notesText;
  EXPECT_LT(top, body);
  EXPECT_LT(body, bottom);
}

TEST_F(MailActionsE2E, QuarantineDelayBlockApprovalLogAndMergedNotification) {
  Send("01-plain-text.eml");
  Send("02-html-alternative.eml");
  Send("03-attachment-to-group.eml");
  Send("05-japanese-subject.eml");
  std::vector<NOTEID> held;
  {
    std::vector<NOTEID> ids;
    domsim::ListDocuments(box_.get(), &ids);
    held = ids;
  }
  // The count has to be exact because the mail for approval is found below by elimination.
  ASSERT_EQ(4u, held.size());
  NOTEID quarantined = Held("<plain-0001@outside.test>");
  NOTEID delayed = Held("<html-0002@outside.test>");
  NOTEID blocked = Held("<attach-0003@supplier.test>");
  NOTEID approved = 0;
  // Three mails are known by message id, so the remaining one of the four is the Japanese mail.
  for (NOTEID id : held)
    if (id != quarantined && id != delayed && id != blocked) approved = id;

  KvActionHandle action;
  KvActionHandle::QuarantineLogInfoItem record;
  // The fields are character arrays, so zeroing makes them empty strings. QuarantineMail fills in
  // noteId, which is used below to find the copy and to link the log document.
  memset(&record, 0, sizeof(record));
  strcpy(record.blockType, "CB");
  {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box_.get(), quarantined));
    KvMailMessage mail;
    mail.Initialize(note.get());
    ASSERT_EQ(0, action.QuarantineMail(&mail, &record, 1));
  }
  {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box_.get(), delayed));
    KvMailMessage mail;
    mail.Initialize(note.get());
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // Start and end are the same moment. The test does not wait for the window, as it moves the
    // mail back by hand further down.
    ASSERT_EQ(0, action.DelayMail(&mail, now, now, "01111111"));
  }
  {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box_.get(), blocked));
    KvMailMessage mail;
    mail.Initialize(note.get());
    ASSERT_EQ(0, action.BlockMail(&mail));
  }
  {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box_.get(), approved));
    KvMailMessage mail;
    mail.Initialize(note.get());
    ASSERT_EQ(0, action.RedirectMailImpl(&mail, "CN=Bob Baker/O=SimOrg", " [approved]", " [rejected]", ""));
  }
  {
    domsim::DbGuard quarantine;
    ASSERT_EQ(NOERROR, quarantine.Open("zrn/zrquar.nsf"));
    NOTEID copy = 0;
    // The note id is text with the prefix NT and hexadecimal digits: "NT8F6" reads as 0x8F6. A
    // result of 1 means that the number was found.
    ASSERT_EQ(1, sscanf(record.noteId, "NT%x", &copy));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(quarantine.get(), copy));
    EXPECT_EQ("<plain-0001@outside.test>", note.Text("$MessageID"));
    EXPECT_EQ("CB", note.Text("I_Blocktype"));
  }
  // Quarantine and block must both take the original out of the mail box, not just store a copy.
  EXPECT_EQ(0u, Held("<plain-0001@outside.test>"));
  EXPECT_EQ(0u, Held("<attach-0003@supplier.test>"));
  std::vector<NOTEID> delayedCopies = Documents("zrn/zrtime.nsf");
  ASSERT_EQ(1u, delayedCopies.size());

  // Replies: one from someone else (refused and consumed), one from Bob.
  std::vector<NOTEID> holding;
  for (NOTEID id : Documents("zrn/zrnapproved.nsf")) {
    domsim::DbGuard db;
    db.Open("zrn/zrnapproved.nsf");
    domsim::NoteGuard note;
    // Only a document that names an approver is a held mail; other documents in the database are
    // left out, so the count of one below is meaningful.
    if (note.Open(db.get(), id) == NOERROR && !note.Text("$ZRNredirectUser").empty()) holding.push_back(id);
  }
  ASSERT_EQ(1u, holding.size());
  auto reply = [&](const char* from) {
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, note.Create(box_.get()));
    char subject[64];
    // The reply names the held document by its note id in hexadecimal, such as "ApPrOvEd: 8F6".
    // The mixed case makes sure that the keyword is matched in any spelling.
    snprintf(subject, sizeof(subject), "ApPrOvEd: %X", holding[0]);
    note.SetText("Form", "Memo");
    note.SetText("Subject", subject);
    note.SetText("From", from);
    note.SetTextList("Recipients", {"ZRN Approval Service"});
    // The hold keeps the router away from the reply, which is handed to CheckResponseMail
    // directly.
    note.SetText("RoutingState", "HOLD");
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    KvMailMessage mail;
    mail.Initialize(note.get());
    KvActionHandle handle;
    return handle.CheckResponseMail(&mail);
  };
  // The refused and the accepted reply both return 0, so the code alone does not tell them apart.
  // The check after this one looks at the held document itself.
  EXPECT_EQ(0, reply("CN=Carol Clark/O=SimOrg"));
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("zrn/zrnapproved.nsf"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(db.get(), holding[0]));  // still held
    EXPECT_EQ("CN=Bob Baker/O=SimOrg", note.Text("$ZRNredirectUser"));
  }
  EXPECT_EQ(0, reply("CN=Bob Baker/O=SimOrg"));

  // The delay window opens: the mail goes back to the mail box and on.
  {
    domsim::DbGuard delayDb;
    ASSERT_EQ(NOERROR, delayDb.Open("zrn/zrtime.nsf"));
    NOTEID back = 0;
    // The moved mail has a new note id in the mail box, returned in back; the id from the delay
    // database is of no use there.
    ASSERT_EQ(0, action.MoveMail(delayDb.get(), delayedCopies[0], box_.get(), &back, 1));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box_.get(), back));
    NSFItemDelete(note.get(), "Mailbox_AppLock", 15);
    KvMailMessage mail;
    mail.Initialize(note.get());
    ASSERT_EQ(0, action.DeliverMail(&mail));
  }

  // Detection-log documents with their link to the quarantined copy.
  KvActionHandle::VirusLogInfoItem log;  // all fields empty
  strcpy(log.event, "Virus found");
  strcpy(log.actualAction, "QU");
  // Ties the log document to the quarantined copy. The check at the end looks for the link item on
  // documents whose action is "QU".
  strcpy(log.quarantineId, record.noteId);
  ASSERT_EQ(0, action.WriteToVirusLog(&log));

  // Two hits, one administrator mail.
  NOTEHANDLE settings;
  // This note is never saved; it only supplies typed items from which the policy keys below take
  // their values.
  ASSERT_EQ(NOERROR, NSFNoteCreate(box_.get(), &settings));
  NSFItemCreateTextList(settings, "AllMailRecipients", "admin@example.test", MAXWORD);
  NSFItemSetText(settings, "AdminSubject", "Detections on %SERVER%", MAXWORD);
  NSFItemSetText(settings, "AdminBody", "A filter hit", MAXWORD);
  NUMBER one = 1;
  NSFItemSetNumber(settings, "AdminNotifyEnabled", &one);
  {
    // The inner block destroys the keys and the action handle before the settings note they were
    // filled from is closed.
    KvRegKey policy, rule, filter;
    policy.SetValue("AllMailRecipients", KV_REG_TEXTLIST, settings, "AllMailRecipients");
    KvRegKey* notify = nullptr;
    // The rule's texts sit one level down, in a "Notify" subkey, while the recipients are set on
    // the policy and the switch on the filter.
    rule.CreateKey("Notify", &notify);
    notify->SetValue("AdminSubject", KV_REG_TEXT, settings, "AdminSubject");
    notify->SetValue("AdminBody", KV_REG_TEXT, settings, "AdminBody");
    filter.SetValue("AdminNotifyEnabled", KV_REG_NUMBER, settings, "AdminNotifyEnabled");
    KvTokenManager tokens;
    tokens.Initialize(8, nullptr);
    for (const char* token : {"SERVER", "RULENAME", "RULENUMBER", "PRODUCTVERSION"}) tokens.AddOneToken(token);
    KvActionHandle hits;
    hits.SetEffectivePolicy(&policy);
    hits.SetRulePolicy(&rule);
    hits.SetFilterPolicy(&filter);
    hits.SetTaskType(KvActionHandle::kManualScan);  // no mail of its own to split
    ASSERT_EQ(0, hits.Notification(&tokens, nullptr, KvActionHandle::kVirus));
    // Each hit is added to the list before the next is prepared. Nothing is sent until
    // SendNotificationAll, which is what allows two hits to share one mail.
    hits.GetNotifications().AddToList(1);
    ASSERT_EQ(0, hits.Notification(&tokens, nullptr, KvActionHandle::kContent));
    hits.GetNotifications().AddToList(1);
    ASSERT_EQ(0, hits.SendNotificationAll());
  }
  NSFNoteClose(settings);

  domsim::MailTracker tracker(dir_);
  ASSERT_TRUE(WaitUntil([&] { return !tracker.Locate("<html-0002@outside.test>").mailFiles.empty(); }))
      << tracker.Locate("<html-0002@outside.test>").Describe();
  // Waits for the first notification only. The count follows in a separate pass, which would also
  // notice a second mail.
  ASSERT_TRUE(WaitUntil([&] {
    for (NOTEID id : Documents("mail/sadmin.nsf")) {
      domsim::DbGuard db;
      db.Open("mail/sadmin.nsf");
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("$ZRNNotification") == "1") return true;
    }
    return false;
  }));
  // Exactly one administrator mail, with both paragraphs.
  int notifications = 0;
  for (NOTEID id : Documents("mail/sadmin.nsf")) {
    domsim::DbGuard db;
    db.Open("mail/sadmin.nsf");
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("$ZRNNotification") != "1") continue;
    ++notifications;
    KvRichTexts bodies;
    std::string text(4096, '\0');
    ASSERT_EQ(NOERROR, bodies.Initialize(note.get(), "Body", 0));
    bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    // Both hits use the same body text, so finding it twice in one mail shows that neither
    // paragraph was lost in the merge.
    EXPECT_EQ(2u, e2e::CountOf(text.c_str(), "A filter hit")) << text.c_str();
  }
  EXPECT_EQ(1, notifications);
  // The approved mail reached its recipient.
  EXPECT_TRUE(WaitUntil([&] { return tracker.RouterIsIdle(); }));
  std::vector<NOTEID> logs = Documents("zrn/zrvlog.nsf");
  int events = 0;
  for (NOTEID id : logs) {
    domsim::DbGuard db;
    db.Open("zrn/zrvlog.nsf");
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == "Events") {
      ++events;
      if (note.Text("I_Actual_Action") == "QU") {
        EXPECT_TRUE(NSFItemIsPresent(note.get(), "LinkedUnidCopy", 14));
      }
    }
  }
  EXPECT_EQ(2, events);  // the quarantine and the approval
}

// Base64 in lines of 76, as mailers write attachments.
std::string Base64Lines(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters and 76 characters take two more for the line end: 57 bytes
  // need 19 * 4 * 78 / 76 = 78. The 8 covers a last incomplete group and its line end.
  out.reserve(bytes.size() / 3 * 4 * 78 / 76 + 8);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with missing ones left at zero and written as '='. The
    // single byte "M" is 0x4D0000 and gives "TQ==".
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
    // 76 is a multiple of 4, so a line never breaks inside a group.
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // Ends an incomplete last line, because the boundary that follows must start on its own line. A
  // full last line has its line end already.
  if (column != 0) out += "\r\n";
  return out;
}

// A 30 MB mail comes in through the smtp program (its large part stored as
// an object) and reads as a mail message with every part; the attachment
// names in RFC 2231 and RFC 2047 form come out as UTF-8.
TEST_F(MailActionsE2E, ThirtyMegabyteMailReadsWithItsPartsAndNonAsciiNames) {
  // 21 MiB are 22,020,096 bytes, or 29,360,128 characters in base64. The line ends add 772,636,
  // which takes the mail just over the 30,000,000 asserted below.
  std::string big(21u << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : big) {
    seed = seed * 1103515245u + 12345u;
    // The fixed seed makes the same data in every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    c = static_cast<char>(seed >> 24);
  }
  const std::string small = "r\xc3\xa9sum\xc3\xa9 text\r\n";
  std::string mail =
      "From: Dana <dana@outside.test>\r\nTo: alice@example.test\r\nSubject: large\r\n"
      "Message-ID: <large-0030@outside.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
      "--b0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe data is attached.\r\n"
      "--b0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC.bin\r\n\r\n" +
      Base64Lines(big) +
      "--b0\r\nContent-Type: text/plain; charset=utf-8; name=\"=?ISO-8859-1?Q?r=E9sum=E9.txt?=\"\r\n"
      "Content-Disposition: attachment\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
      small + "--b0--\r\n";
  ASSERT_GT(mail.size(), 30u * 1000 * 1000);
  std::string path = dir_ + "/large.eml";
  {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(mail.size(), fwrite(mail.data(), 1, mail.size(), out));
    fclose(out);
  }
  // Swapping with an empty temporary frees the 30 MB at once; clear() may keep the capacity.
  std::string().swap(mail);
  ASSERT_EQ(1u, Deposit({path}).size());
  NOTEID id = Held("<large-0030@outside.test>");
  ASSERT_NE(0u, id);

  domsim::NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(box_.get(), id));
  EXPECT_TRUE(NSFItemIsPresent(note.get(), "$FILE", 5));  // the large part is stored as an object
  KvMailMessage message;
  message.Initialize(note.get());
  ASSERT_EQ(1, message.IsRFC822Message());
  KvMsgMessage* parsed = message.GetMimeMsg();
  ASSERT_NE(nullptr, parsed);
  std::vector<std::string> names, charsets;
  std::string bigContent, smallContent;
  for (KvMsgEntity* e = parsed->GetRootEntity(); e; e = e->GetNextEntity()) {
    const KvMsgBodyAttributes* a = e->GetBodyAttributes();
    if (!a || !a->isAttachment) continue;
    // The name is pushed before the content is fetched, so a size of 1 selects the first, large
    // attachment below and a size of 2 the small one.
    names.push_back(a->fileName);
    charsets.push_back(a->fileNameCharset);
    KvMsgResourceLocator* content = nullptr;
    ASSERT_EQ(0, e->GetContent(&content));
    ASSERT_NE(nullptr, content);
    (names.size() == 1 ? bigContent : smallContent) = Bytes(content);
    KvMsg_DeleteResourceLocator(content);
  }
  EXPECT_EQ((std::vector<std::string>{"\xe6\x97\xa5\xe6\x9c\xac.bin", "r\xc3\xa9sum\xc3\xa9.txt"}), names);
  // The second name arrived in ISO-8859-1 but is reported as utf-8: the charset describes the
  // converted name, not the form in the header.
  EXPECT_EQ((std::vector<std::string>{"utf-8", "utf-8"}), charsets);
  EXPECT_EQ(big.size(), bigContent.size());
  // Compares inside EXPECT_TRUE so that a failure prints the offset of the first difference and
  // not two strings of 21 MiB.
  EXPECT_TRUE(big == bigContent) << "first difference at "
                                 << std::mismatch(big.begin(), big.end(), bigContent.begin(), bigContent.end()).first -
                                        big.begin();
  EXPECT_EQ("r\xc3\xa9sum\xc3\xa9 text", smallContent);  // the line break before the boundary belongs to it
  KvMIMEBodies bodies;
  ASSERT_EQ(0, message.GetMIMEBodies(&bodies));
}

// A mail composed in Notes (rich text, a file attachment with its hotspot
// and a doc link) takes the texts at top and bottom and is delivered with
// its file unchanged and its link kept.
TEST_F(MailActionsE2E, NotesFormatMailTakesDisclaimersAndKeepsItsAttachmentAndLink) {
  auto stored = Deposit({"--notes", kSamples + "/06-notes-memo.notesmail"});
  ASSERT_EQ(1u, stored.size());
  const std::string messageId = stored[0][1];
  // The acknowledgement gives the note id in decimal, unlike the hexadecimal ids in quarantine
  // records and approval replies.
  NOTEID id = static_cast<NOTEID>(std::stoul(stored[0][3]));
  {
    domsim::NoteGuard held;
    ASSERT_EQ(NOERROR, held.Open(box_.get(), id));
    // Link and file are checked before the release too, so that finding them later proves they
    // were kept.
    ASSERT_TRUE(NSFItemIsPresent(held.get(), "$Links", 6));
    ASSERT_TRUE(NSFItemIsPresent(held.get(), "$FILE", 5));
  }
  DisclaimAndRelease(id);

  domsim::MailTracker tracker(dir_);
  ASSERT_TRUE(WaitUntil([&] { return !tracker.Locate(messageId).mailFiles.empty(); }))
      << tracker.Locate(messageId).Describe();
  const std::string mailFile = tracker.Locate(messageId).mailFiles[0];
  std::string text = Delivered(mailFile, messageId, false);
  // The two middle texts come from the start and the end of the memo, so the order below shows
  // that the disclaimers enclose the whole body.
  size_t top = text.find("TOP-DISCLAIMER"), first = text.find("Hello Alice"), last = text.find("Regards, Carol"),
         bottom = text.find("BOTTOM-DISCLAIMER");
  ASSERT_NE(std::string::npos, top) << text;
  ASSERT_NE(std::string::npos, first) << text;
  ASSERT_NE(std::string::npos, last) << text;
  ASSERT_NE(std::string::npos, bottom) << text;
  EXPECT_LT(top, first);
  EXPECT_LT(first, last);
  EXPECT_LT(last, bottom);

  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open(mailFile));
  std::vector<NOTEID> ids;
  domsim::ListDocuments(db.get(), &ids);
  bool found = false;
  for (NOTEID delivered : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), delivered) != NOERROR || note.Text("$MessageID") != messageId) continue;
    found = true;
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "$Links", 6));
    BLOCKID item;
    // NSFNoteExtractFile needs the item's block id, which this look-up provides.
    ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr));
    std::string extracted = dir_ + "/extracted.txt";
    ASSERT_EQ(NOERROR, NSFNoteExtractFile(note.get(), item, extracted.c_str(), nullptr));
    EXPECT_EQ(e2e::ReadFile(kSamples + "/06-minutes.txt"), e2e::ReadFile(extracted));
  }
  // If no note matched, the loop would have checked nothing, so the match itself is asserted.
  EXPECT_TRUE(found);
}

class TwoMailBoxesE2E : public MailActionsE2E {
 protected:
  // The constructor runs before SetUp, which reads the count to choose the set-up options and the
  // box to open.
  TwoMailBoxesE2E() { mailBoxes_ = 2; }
};

// With two mail boxes the smtp program spreads the mails over them; a mail
// released from either box is delivered and leaves its box.
TEST_F(TwoMailBoxesE2E, DeliverMailFromEitherMailBox) {
  auto stored = Deposit({kSamples + "/01-plain-text.eml", kSamples + "/02-html-alternative.eml"});
  ASSERT_EQ(2u, stored.size());
  std::set<std::string> boxes = {stored[0][2], stored[1][2]};
  // The set leaves open which mail went where, but two mails in the same box would collapse into
  // one entry and fail.
  EXPECT_EQ((std::set<std::string>{"mail1.box", "mail2.box"}), boxes);
  for (const auto& mail : stored) {
    domsim::DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(mail[2]));
    // The box named in the acknowledgement is passed along, since the fixture's own handle covers
    // mail1.box only.
    DisclaimAndRelease(static_cast<NOTEID>(std::stoul(mail[3])), box.get());
  }
  domsim::MailTracker tracker(dir_);
  for (const auto& mail : stored) {
    const std::string& messageId = mail[1];
    ASSERT_TRUE(WaitUntil([&] {
      // Both conditions are tested on one answer of the tracker, so the mail counts as done only
      // when it is in a mail file and gone from its box.
      domsim::MailLocation where = tracker.Locate(messageId);
      return !where.mailFiles.empty() && where.mailBox.empty();
    })) << tracker.Locate(messageId).Describe();
    std::string text = Delivered(tracker.Locate(messageId).mailFiles[0], messageId, true);
    EXPECT_NE(std::string::npos, text.find("TOP-DISCLAIMER")) << text;
    EXPECT_NE(std::string::npos, text.find("BOTTOM-DISCLAIMER")) << text;
  }
}

}  // namespace
