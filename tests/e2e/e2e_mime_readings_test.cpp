// Mail that a lenient reader can read more than one way, on the product's
// road (a server set up with "--product" and the shipped policy; the hook,
// zrnemf and zrnreal as real processes): base64 without its padding, parts
// after the closing delimiter or before the first, repeated boundary
// parameters, repeated Content-Type and Content-Transfer-Encoding fields,
// files uuencoded or yEnc-encoded into text bodies. Every reading is
// scanned: an infected mail has one detection log and no delivered copy
// holds EICAR at any layer; clean mails of the same shapes go through
// unlogged.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "KvMIMEBody.h"
#include "console_socket.h"
#include "notes/attach.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_layers.h"
#include "notes/mime.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "product_outcome.h"
#include "program_runner.h"
#include "sample_files.h"
#include "text_encoders.h"
#include "tnef_stream.h"

namespace {

// Each test builds mails whose bytes can be parsed in more than one way, sends them through a
// freshly set up server and judges what reaches the mail file, the quarantine and the event log.
// SetUp creates the directory, joins the Notes runtime and starts the server. A test then fills an
// array of cases and hands it to Run, which deposits the mails, waits until they have settled and
// calls Check for each one. RunBlocked does the same after setting blocked_, which switches Check
// from the detection rules to the attachment filter's rules. That switch stays on for the rest of
// the test, so clean mails have to go through Run first.
const std::string kBin = DOMSIM_BIN_DIR;
const std::string kEicar = domsim::DemoSamples::Eicar();

// Encodes three bytes at a time into four letters and fills a short last group with "=". "hi"
// gives n = 0x686900, the six-bit values 26, 6 and 36, and so "aGk=". No line breaks are put in,
// so a whole file becomes one line; cases that need a break insert it themselves. Empty input
// gives an empty string.
std::string Base64(const std::string& bytes) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    // The casts matter where char is signed: the 0x90 in the "MZ\x90" samples would otherwise be
    // sign-extended, and the OR would set the bits of the bytes before it.
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kLetters[(n >> 18) & 63];
    out += kLetters[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kLetters[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kLetters[n & 63] : '=';
  }
  return out;
}
// Strips only the trailing "=", so the last quantum keeps two or three letters when the length is
// not a multiple of three, and the text is unchanged when it is.
std::string Unpadded(const std::string& bytes) {
  std::string text = Base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}
// The newline is the caller's choice because the cases need both CR LF and bare line feeds.
std::string Uuencode(const std::string& name, const std::string& bytes, const std::string& newline) {
  return e2e::TextEncoders::Uuencode(name, bytes, newline);
}
// yEnc on one line.
std::string Yenc(const std::string& name, const std::string& bytes, const std::string& newline) {
  return e2e::TextEncoders::Yenc(name, bytes, newline, false);
}
// Quoted-printable of a text whose lines stay short: "=" escaped.
std::string QuotedPrintable(const std::string& text) {
  // Line breaks are copied as they are, so the line structure an embedded encoding depends on
  // survives decoding. No soft breaks are added and bytes above 127 stay raw. "a=b" becomes
  // "a=3Db".
  std::string out;
  for (char c : text) out += c == '=' ? std::string("=3D") : std::string(1, c);
  return out;
}
// Uuencoded lines can contain "&", "<" and ">", which an HTML reader would take as markup, so they
// have to be escaped for the text to come back whole. Each input character is replaced once, so
// the "&" of an inserted "&lt;" is not escaped again. A CR stays in front of the inserted tag:
// "\r\n" becomes "\r<br>\n".
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '\n') out += "<br>\n";
    else out += c;
  }
  return out;
}

// Writes the delimiter line, the fields and the body but no closing delimiter, so callers can
// chain parts and decide where, or whether, the multipart ends. `encoded` must already be base64
// text. The name goes unescaped into both Content-Type and Content-Disposition, so the two agree
// here; tests about differing names write their own fields. The final line break puts whatever
// follows at the start of a line, where a delimiter has to stand.
std::string AttachmentPart(const std::string& boundary, const std::string& name, const std::string& encoded) {
  return "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n";
}
// Like AttachmentPart, it leaves the multipart open. With no transfer encoding declared, the text
// is read as it stands, which lets a test place a uuencoded file directly in it.
std::string TextPart(const std::string& boundary, const std::string& text) {
  return "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n" + text + "\r\n";
}

// One mail and what is expected of it. The cases are filled by position, so a case that sets
// wrapperUnscannable has to spell out `from` as well, even when it repeats the default.
struct Case {
  // Becomes part of the subject. Only the pointer is held, so the text must live until Run
  // returns.
  const char* what;
  // Must end with a line break: Run adds just the empty line that closes the header.
  std::string headers;  // the top's content fields
  std::string body;
  // True asks for exactly one detection, false for no log line and one delivered copy. Under
  // RunBlocked the value is not looked at.
  bool infected;
  std::string from = "sender@outside.test";
  // The engine cannot unpack the part that wraps the file (BinHex): its
  // unscannable line stands beside what the file holds.
  bool wrapperUnscannable = false;
};

// Each test gets a new fixture object, and with it a directory, databases and a server of its own.
// Logs and mails therefore add up only across the Run calls within one test, which is why those
// calls use different stems.
class MimeReadingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name back into this array, so it must be a writable buffer and not
    // a pointer to a literal.
    char pattern[] = "/tmp/zrn_readings_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    // The argument "=<path>" tells the Notes runtime which notes.ini to use, so the test process
    // opens the same databases as the server it is about to start. The setup step has to come
    // first, since it prepares that directory.
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    // Recorded at once because an ASSERT further down leaves SetUp early while TearDown still
    // runs; TearDown must call NotesTerm only after a successful start.
    runtime_ = true;
    ASSERT_TRUE(KvEnsureMimeLibrary());
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    // Deposits wait until both queues can be opened. The queue objects are local to one poll, so
    // each attempt starts with fresh ones, and the second queue is tried only after the first has
    // opened.
    ASSERT_TRUE(e2e::WaitUntil(
        [] {
          KvEventQueue mail, events;
          return mail.Open(KV_MAIL_QUEUE) == NOERROR && events.Open(KV_EMFILTER_QUEUE) == NOERROR;
        },
        20000))
        << e2e::ReadFile(dir_ + "/server.out");
  }
  void TearDown() override {
    // Zero means SetUp stopped before the server was started, so there is nothing to end.
    // Otherwise the server is told to quit and waited for before the runtime is closed and its
    // directory removed.
    if (server_ != 0) {
      std::string text, error;
      domsim::ConsoleClient::Send(dir_, "quit", &text, &error);
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    // After a failure the directory stays, with the deposited mails, the databases and server.out,
    // so the run can be looked into. This also covers a failed mkdtemp, where dir_ is still empty.
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Deposits one mail per case and checks each once every one has settled.
  template <size_t N>
  void Run(const Case (&cases)[N], const std::string& stem) {
    // The stem, the index and the colon make each subject distinct even as a prefix, which Log
    // depends on: "Pad 1: " does not begin "Pad 10: ". A second Run in the same test needs another
    // stem, or its subjects, message IDs and file names would meet those of the first.
    std::vector<std::string> subjects;
    std::vector<std::string> args = {dir_};
    for (size_t i = 0; i < N; ++i) {
      subjects.push_back(stem + " " + std::to_string(i) + ": " + cases[i].what);
      std::string mail = "From: " + cases[i].from + "\r\nTo: alice@example.test\r\nSubject: " + subjects.back() +
                         "\r\nMessage-ID: <" + stem + std::to_string(i) + "@outside.test>\r\nMIME-Version: 1.0\r\n" +
                         cases[i].headers + "\r\n" + cases[i].body;
      std::string path = dir_ + "/in-" + stem + std::to_string(i) + ".eml";
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before the smtp program reads it. Binary mode and a std::string keep CR LF, zero
      // bytes and raw yEnc bytes as built.
      std::ofstream(path, std::ios::binary) << mail;
      args.push_back(path);
    }
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
    std::vector<std::string> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // The message ID is the second tab-separated field of a line; lines without a tab are passed
      // over. For "a\tid\tc" the tabs are at 1 and 4, so substr(2, 2) gives "id". Without a second
      // tab the length becomes very large and substr stops at the end of the line.
      size_t tab = line.find('\t');
      if (tab != std::string::npos) ids.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    // From here on ids[i], subjects[i] and cases[i] are matched by position, so one missing or
    // extra line would judge mails against the wrong case.
    ASSERT_EQ(N, ids.size()) << output;
    domsim::ProductOutcomeReader reader(dir_);
    // Waits for the whole batch before judging any mail. One unsettled mail ends the poll early,
    // and the outcome is read anew on the next one.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          for (size_t i = 0; i < N; ++i)
            if (!reader.Read(ids[i], subjects[i]).Settled()) return false;
          // Check draws conclusions from copies that are not there, so no mail may still be
          // waiting in a mail box when it starts.
          return reader.PendingInMailBoxes() == 0;
        },
        90000))
        << e2e::ReadFile(dir_ + "/server.out");
    for (size_t i = 0; i < N; ++i) {
      // An ASSERT inside Check leaves only Check, so the remaining mails are still judged; the
      // trace names the mail a failure belongs to.
      SCOPED_TRACE(subjects[i]);
      Check(cases[i], ids[i], subjects[i]);
    }
  }

 private:
  // Filled by position in Log, so the order of these fields must match the initializer there.
  struct LogLine {
    std::string file, detection, action;
  };

 protected:
  // The blocked program attachments: no delivered copy holds it at any
  // layer, whether it came as an attachment or written into a text body.
  template <size_t N>
  void RunBlocked(const Case (&cases)[N], const std::string& stem, const std::string& program) {
    // Stays set until the fixture is gone. A plain Run after this would be checked by the blocked
    // rules too and would no longer notice a clean mail that was logged or held back, so tests
    // with both kinds call Run first.
    blocked_ = program;
    Run(cases, stem);
  }

 private:
  // Judges one settled mail. With blocked_ set, only the place of the blocked content counts;
  // otherwise the log, the delivered copies and the quarantine have to agree with the case.
  void Check(const Case& c, const std::string& id, const std::string& subject) {
    // The filter may take the file out and deliver the rest or keep the whole mail, so both
    // outcomes pass. What has to hold is that no delivered copy contains the content, and that a
    // mail with no delivered copy is found in the quarantine and has not vanished. The log is not
    // consulted here.
    if (!blocked_.empty()) {
      for (const std::string& copy : Delivered(id))
        EXPECT_FALSE(e2e::MailLayers::Holds(copy, blocked_)) << copy.substr(0, 3000);
      EXPECT_FALSE(Delivered(id).empty() && domsim::ProductOutcomeReader(dir_).CopiesIn("zrn/zrquar.nsf", id, "") == 0)
          << "the mail is neither delivered nor quarantined";
      return;
    }
    std::vector<LogLine> log = Log(subject);
    // The extra line is counted and taken out so the rules below apply unchanged. An infected
    // BinHex mail has two lines, of which one goes and the detection remains; a clean one has a
    // single line, which leaves the log empty. None or two "Unscannable" lines fail the count.
    if (c.wrapperUnscannable) {
      const size_t all = log.size();
      log.erase(std::remove_if(log.begin(), log.end(), [](const LogLine& l) { return l.detection == "Unscannable"; }),
                log.end());
      EXPECT_EQ(1u, all - log.size()) << "unscannable lines";
    }
    std::string summary = domsim::ProductOutcomeReader(dir_).Read(id, subject).Summary();
    std::vector<std::string> copies = Delivered(id);
    // Runs before the clean and infected cases part, so it holds for both.
    for (const std::string& copy : copies) EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar)) << copy.substr(0, 3000);
    // A clean mail must be delivered exactly once and leave no log line. This keeps the extra
    // readings from being satisfied by detecting or holding back whatever has an unusual shape.
    if (!c.infected) {
      EXPECT_TRUE(log.empty()) << log.size() << " log lines; " << (log.empty() ? "" : log[0].detection) << "; "
                               << summary;
      EXPECT_EQ(1u, copies.size()) << summary;
      return;
    }
    std::string files;
    for (const LogLine& line : log) files += "[" + line.file + " / " + line.detection + " / " + line.action + "] ";
    // Exactly one line, although several readings of a mail may reach the same file: a second
    // report of it fails here as much as a missing one. It is an ASSERT because the lines below
    // use log[0]; `files` lists the lines found for the message.
    ASSERT_EQ(1u, log.size()) << files << summary;
    EXPECT_NE(std::string::npos, log[0].detection.find("EICAR")) << log[0].detection;
    // A delivered copy without the file leaves the quarantine count open. With no delivered copy
    // there must be exactly one in quarantine, and the log line must then name "Quarantined" as
    // its action.
    int quarantined = domsim::ProductOutcomeReader(dir_).CopiesIn("zrn/zrquar.nsf", id, "");
    // The log says what became of the mail.
    if (copies.empty()) { EXPECT_EQ(1, quarantined) << summary; }
    if (quarantined == 1 && copies.empty()) { EXPECT_EQ("Quarantined", log[0].action) << summary; }
  }

  // Opens the database anew on each call, so callers see its present documents. A database that
  // cannot be opened or listed gives no visits, just like an empty one, and a single document that
  // cannot be opened is skipped.
  void EachDocument(const char* database, const std::function<void(domsim::NoteGuard&)>& visit) const {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(database) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR) visit(note);
    }
  }
  // Returns the MIME text of the Body item, with the headers and encodings the scan left there, or
  // an empty string when no stream can be opened. The 4 is the length of the name "Body".
  static std::string MimeText(NOTEHANDLE note) {
    HMIMESTREAM stream = NULLHANDLE;
    if (MIMEStreamOpen(note, "Body", 4, 49, &stream) != NOERROR) return "";
    std::string all;
    std::vector<char> chunk(1 << 20);
    DWORD got = 0;
    // Reads up to 1 MiB at a time until a call returns something other than MIME_STREAM_SUCCESS.
    // Appending by `got` keeps zero bytes and leaves out what an earlier, longer chunk left in the
    // buffer.
    while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS)
      all.append(chunk.data(), got);
    MIMEStreamClose(stream);
    return all;
  }
  // Notifications can sit in the same mail file, so documents with a non-empty $ZRNNotification
  // are not counted as copies. The size of the result is the number of deliveries, which Check
  // compares with one or zero.
  std::vector<std::string> Delivered(const std::string& messageId) const {
    std::vector<std::string> copies;
    EachDocument("mail/aable.nsf", [&](domsim::NoteGuard& note) {
      if (note.Text("$MessageID") == messageId && note.Text("$ZRNNotification").empty())
        copies.push_back(MimeText(note.get()));
    });
    return copies;
  }
  std::vector<LogLine> Log(const std::string& subject) const {
    std::vector<LogLine> lines;
    EachDocument("zrn/zrvlog.nsf", [&](domsim::NoteGuard& note) {
      // Compares only the first subject.size() characters, so a stored subject with something
      // after it still matches. A shorter stored subject does not. This works because Run makes
      // subjects that are not prefixes of one another.
      std::string stored = note.Text("Subject");
      if (note.Text("Form") != "Events" || stored.compare(0, subject.size(), subject) != 0) return;
      lines.push_back({note.Text("I_Infectfilename"), note.Text("I_VirusName"), note.Text("I_Aktion")});
    });
    return lines;
  }

  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  // Empty selects the detection rules in Check; otherwise this is the content that no delivered
  // copy may hold.
  std::string blocked_;
};

// The header most cases share. Parts meant to belong to the outer multipart have to use the
// boundary AAA; parts written with another one are either nested or placed outside the tree on
// purpose.
const char kMixedAAA[] = "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n";

// base64 that loses its padding, or goes on after it: each quantum counts.
TEST_F(MimeReadingsE2E, Base64WithoutItsPaddingIsReadWhole) {
  // The file has 68 bytes, 22 groups of three and two over, so its base64 is 92 characters with
  // one "=". Without it 91 remain, and a decoder that takes only whole quanta loses the last two
  // bytes of the test file.
  std::string unpadded68 = Unpadded(kEicar);  // "=" dropped
  // With the line break there are 70 bytes, 23 groups and one over, so the last quantum keeps two
  // letters. Dropping that one would lose just the final line feed.
  std::string unpadded70 = Unpadded(kEicar + "\r\n");  // "==" dropped
  // The first quantum carries one byte and is padded, and the other 67 bytes follow in quanta of
  // their own. A decoder that stops at the first padding sees a file of one byte.
  std::string resumed = Base64(kEicar.substr(0, 1)) + Base64(kEicar.substr(1));  // "WA==" then more
  // In the single-part case nothing follows the last letter in the deposited file, neither a line
  // break nor a delimiter, so the end of the data alone has to finish the open quantum.
  const Case cases[] = {
      {"attachment, one = dropped", kMixedAAA,
       TextPart("AAA", "See the attachment.") + AttachmentPart("AAA", "eicar.com", unpadded68) + "--AAA--\r\n", true},
      {"attachment, == dropped", kMixedAAA,
       TextPart("AAA", "See.") + AttachmentPart("AAA", "eicar.com", unpadded70) + "--AAA--\r\n", true},
      {"attachment, base64 goes on after padding", kMixedAAA,
       TextPart("AAA", "See.") + AttachmentPart("AAA", "eicar.com", resumed) + "--AAA--\r\n", true},
      {"single-part body, no line break at the end", "Content-Type: application/octet-stream; name=\"e.com\"\r\n"
       "Content-Transfer-Encoding: base64\r\n", unpadded68, true},
      {"nested multipart", kMixedAAA,
       TextPart("AAA", "Outer.") + "--AAA\r\nContent-Type: multipart/mixed; boundary=\"BBB\"\r\n\r\n" +
           AttachmentPart("BBB", "eicar.com", unpadded68) + "--BBB--\r\n--AAA--\r\n", true},
      {"clean, unpadded", kMixedAAA,
       TextPart("AAA", "See.") + AttachmentPart("AAA", "notes.txt", Unpadded("plain words here\r\n")) +
           "--AAA--\r\n", false},
  };
  Run(cases, "Pad");
}

// Parts outside the tree: before the first delimiter, after the closing one,
// and cut at a repeated boundary parameter.
TEST_F(MimeReadingsE2E, BytesOutsideTheTreeAreScanned) {
  std::string attachment = AttachmentPart("AAA", "eicar.com", Base64(kEicar));
  // By the standard, text before the first delimiter is preamble and text after the closing one is
  // epilogue, and a MIME parser drops both. CCC is declared in no field, so that part exists only
  // for a reader that looks at the raw text. In the cases with a repeated boundary the parts use
  // the second value: a reader that takes the first finds no delimiter of its own and sees one
  // long preamble. The clean case has ordinary words on both sides of the tree, which must not be
  // logged.
  const Case cases[] = {
      {"part after the closing delimiter", kMixedAAA,
       TextPart("AAA", "Hello.") + "--AAA--\r\n" + attachment + "--AAA--\r\n", true},
      {"part after the closing delimiter, encoded-word name", kMixedAAA,
       TextPart("AAA", "Hello.") + "--AAA--\r\n" +
           AttachmentPart("AAA", "=?UTF-8?B?cmVwb3J0LmNvbQ==?=", Base64(kEicar)) + "\r\n",
       true},
      {"raw text after the closing delimiter", kMixedAAA, TextPart("AAA", "Hello.") + "--AAA--\r\n" + kEicar + "\r\n",
       true},
      {"part in the preamble", kMixedAAA, "This is a multi-part message.\r\n" +
           AttachmentPart("CCC", "eicar.com", Base64(kEicar)) + "--CCC--\r\n" + TextPart("AAA", "Hi.") + "--AAA--\r\n",
       true},
      {"nested multipart with a part after its closing delimiter", kMixedAAA,
       TextPart("AAA", "Outer.") + "--AAA\r\nContent-Type: multipart/mixed; boundary=\"BBB\"\r\n\r\n" +
           TextPart("BBB", "Inner.") + "--BBB--\r\n" + AttachmentPart("BBB", "eicar.com", Base64(kEicar)) +
           "--AAA--\r\n",
       true},
      {"boundary AAA then BBB, parts in BBB", "Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n",
       TextPart("BBB", "Hello.") + AttachmentPart("BBB", "eicar.com", Base64(kEicar)) + "--BBB--\r\n", true},
      {"boundary BBB then AAA, parts in AAA", "Content-Type: multipart/mixed; boundary=\"BBB\"; boundary=\"AAA\"\r\n",
       TextPart("AAA", "Hello.") + attachment + "--AAA--\r\n", true},
      {"boundaries unquoted, nested", kMixedAAA,
       TextPart("AAA", "Outer.") + "--AAA\r\nContent-Type: multipart/mixed; boundary=CCC; boundary=DDD\r\n\r\n" +
           TextPart("DDD", "Inner.") + AttachmentPart("DDD", "eicar.com", Base64(kEicar)) + "--DDD--\r\n--AAA--\r\n",
       true},
      {"clean preamble and epilogue", kMixedAAA,
       "This is a multi-part message in MIME format.\r\n" + TextPart("AAA", "Hello.") +
           AttachmentPart("AAA", "notes.txt", Base64("just notes\r\n")) + "--AAA--\r\nThat was all.\r\n",
       false},
  };
  Run(cases, "Outside");
}

// Repeated Content-Transfer-Encoding and Content-Type fields: every pair is
// a reading.
TEST_F(MimeReadingsE2E, RepeatedContentFieldsAreReadEachWay) {
  // Ends with a line break so a delimiter put after it starts its own line.
  std::string encoded = Base64(kEicar) + "\r\n";
  // A reader that takes the first encoding field sees only letters, and one that takes the second
  // decodes the file. With the two Content-Type fields the body holds no ZZZ delimiter, so it is
  // empty as a multipart but the whole file as octet-stream. In the text and message case the
  // base64 field belongs to the inner header, so it counts only once the body is read as a
  // message.
  const Case cases[] = {
      {"7bit, then base64", "Content-Type: application/octet-stream; name=\"e.com\"\r\n"
       "Content-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n", encoded, true},
      {"8bit, then base64 in a part", kMixedAAA,
       TextPart("AAA", "Hello.") + "--AAA\r\nContent-Type: application/octet-stream; name=\"e.com\"\r\n"
       "Content-Transfer-Encoding: 8bit\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "--AAA--\r\n",
       true},
      {"binary, then base64 in a nested part", kMixedAAA,
       TextPart("AAA", "Outer.") + "--AAA\r\nContent-Type: multipart/mixed; boundary=\"BBB\"\r\n\r\n" +
           "--BBB\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "--BBB--\r\n--AAA--\r\n",
       true},
      {"Content-Type multipart, then octet-stream",
       "Content-Type: multipart/mixed; boundary=\"ZZZ\"\r\nContent-Type: application/octet-stream\r\n"
       "Content-Transfer-Encoding: base64\r\n", encoded, true},
      {"Content-Type text, then message", "Content-Type: text/plain\r\nContent-Type: message/rfc822\r\n",
       "Subject: inner\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           encoded, true},
      {"clean, base64 twice", kMixedAAA,
       TextPart("AAA", "Hello.") + "--AAA\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Transfer-Encoding: 7bit\r\n\r\n" + Base64("plain words\r\n") + "\r\n--AAA--\r\n", false},
  };
  Run(cases, "Fields");
}

// Files written into text bodies: uuencode and yEnc in plain, HTML and
// quoted-printable bodies; BinHex in a body and as a part of its own.
TEST_F(MimeReadingsE2E, FilesEncodedIntoTextBodiesAreScanned) {
  std::string uu = Uuencode("eicar.com", kEicar, "\r\n");
  std::string yenc = Yenc("eicar.com", kEicar, "\r\n");
  // yEnc adds 42 to each byte, so the "X" that begins the file (88) becomes 130, beyond ASCII;
  // hence the 8bit encoding and the Latin-1 charset on its unescaped bodies. The BinHex cases, the
  // clean one included, set the last field because the wrapper itself is logged as unscannable.
  const Case cases[] = {
      {"uuencode in a plain body", "Content-Type: text/plain\r\n", "Here it is:\r\n\r\n" + uu + "\r\nBye.\r\n",
       true},
      {"uuencode with bare line feeds", "Content-Type: text/plain\r\n", Uuencode("eicar.com", kEicar, "\n"), true},
      {"uuencode in a quoted-printable body",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n", QuotedPrintable(uu), true},
      {"uuencode in an HTML body", "Content-Type: text/html\r\n",
       "<html><body><pre>\r\n" + HtmlEscaped(uu) + "</pre></body></html>\r\n", true},
      {"uuencode in the text part of a multipart", kMixedAAA,
       TextPart("AAA", "Here:\r\n" + uu) + AttachmentPart("AAA", "notes.txt", Base64("notes\r\n")) + "--AAA--\r\n",
       true},
      {"yEnc in a plain body", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
       "Here:\r\n" + yenc, true},
      {"yEnc in a quoted-printable body",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n", QuotedPrintable(yenc), true},
      {"yEnc in an HTML body", "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
       "<html><body><pre>\r\n" + HtmlEscaped(yenc) + "</pre></body></html>\r\n", true},
      {"BinHex in a plain body", "Content-Type: text/plain\r\n",
       "Here it is:\r\n\r\n" + e2e::TextEncoders::BinHex("eicar.com", kEicar) + "\r\nBye.\r\n", true,
       "sender@outside.test", true},
      {"BinHex part", kMixedAAA,
       TextPart("AAA", "Here it is.") + "--AAA\r\nContent-Type: application/mac-binhex40; name=\"eicar.hqx\"\r\n\r\n" +
           e2e::TextEncoders::BinHex("eicar.com", kEicar) + "--AAA--\r\n",
       true, "sender@outside.test", true},
      {"clean uuencode", "Content-Type: text/plain\r\n", Uuencode("hello.txt", "hello there\r\n", "\r\n"), false},
      {"clean BinHex", "Content-Type: text/plain\r\n", e2e::TextEncoders::BinHex("hello.txt", "hello there\r\n"),
       false, "sender@outside.test", true},
  };
  Run(cases, "Embedded");
}

// The shipped attachment filter blocks program files: one written into a
// text body is blocked as well (the mail goes whole, the file cannot be
// taken out alone).
TEST_F(MimeReadingsE2E, BlockedFileTypesEncodedIntoTextBodiesAreBlocked) {
  // The explicit length 8 is needed because of the zero bytes: built from the bare literal, the
  // string would end after "MZ\x90". The trailing words make the content distinctive enough to
  // search for in delivered copies.
  const std::string program = std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // The first case, an ordinary attachment, is the yardstick: the same program in the other shapes
  // has to end the same way. The content is identical throughout, so one search string serves the
  // whole array.
  const Case cases[] = {
      {"attached as a part", kMixedAAA,
       TextPart("AAA", "Run this.") + AttachmentPart("AAA", "setup.exe", Base64(program)) + "--AAA--\r\n", true,
       colleague},
      {"uuencoded into a plain body", "Content-Type: text/plain\r\n",
       "Run this:\r\n" + Uuencode("setup.exe", program, "\r\n"), true, colleague},
      {"yEnc into a plain body", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
       "Run this:\r\n" + Yenc("setup.exe", program, "\r\n"), true, colleague},
      {"uuencoded into an HTML body", "Content-Type: text/html\r\n",
       "<html><body><pre>\r\n" + HtmlEscaped(Uuencode("setup.exe", program, "\n")) + "</pre></body></html>\r\n",
       true, colleague},
      {"part after the closing delimiter", kMixedAAA,
       TextPart("AAA", "Run this.") + "--AAA--\r\n" + AttachmentPart("AAA", "setup.exe", Base64(program)), true,
       colleague},
      {"7bit, then base64", "Content-Type: application/octet-stream; name=\"setup.exe\"\r\n"
       "Content-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n", Base64(program) + "\r\n", true,
       colleague},
  };
  RunBlocked(cases, "Blocked", program);
}

// An attached message or a multipart whose body carries a transfer
// encoding: GMime reads it as it stands, a mail reader decodes it and shows
// the message or the parts inside.
TEST_F(MimeReadingsE2E, EncodedMessagesAndMultipartsAreReadDecoded) {
  // A complete mail with a boundary of its own, III, so that its delimiters cannot be mistaken for
  // those of the outer AAA once it is decoded.
  const std::string inner = "From: x@outside.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"III\"\r\n\r\n" +
                            TextPart("III", "Inner.") + AttachmentPart("III", "eicar.dat", Base64(kEicar)) +
                            "--III--\r\n";
  // Combines two hiding places: the message must first be decoded, and then the part behind its
  // closing delimiter must be found as well.
  const std::string hostileInner = "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"III\"\r\n\r\n" +
                                   TextPart("III", "Inner.") + "--III--\r\n" +
                                   AttachmentPart("III", "eicar.dat", Base64(kEicar));
  const std::string cleanInner = "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"III\"\r\n\r\n" +
                                 TextPart("III", "Inner.") + AttachmentPart("III", "notes.txt", Base64("notes\r\n")) +
                                 "--III--\r\n";
  // `fields` must end with a line break, since only the empty line after the header is added here.
  // The break after the body keeps the closing delimiter on its own line, also when the body is
  // base64 without one.
  auto attached = [](const std::string& fields, const std::string& body) {
    return TextPart("AAA", "See the forwarded mail.") + "--AAA\r\n" + fields + "\r\n" + body + "\r\n--AAA--\r\n";
  };
  // The leading line break means that even the first delimiter follows a CR LF once the body is
  // decoded.
  const std::string parts = "\r\n" + TextPart("BBB", "Hello.") + AttachmentPart("BBB", "eicar.dat", Base64(kEicar)) +
                            "--BBB--\r\n";
  // The MIME standard allows only 7bit, 8bit and binary on these composite types, which is why
  // parsers and mail readers part ways here. The clean message is sent both in base64 and plain,
  // so decoding must not turn harmless content into a detection.
  const Case cases[] = {
      {"attached message, base64", kMixedAAA,
       attached("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n", Base64(inner)), true},
      {"attached message, BASE64 with a comment", kMixedAAA,
       attached("Content-Type: message/rfc822; name=\"fwd.eml\"\r\nContent-Transfer-Encoding: BASE64 (forwarded)\r\n",
                Base64(inner)),
       true},
      {"attached message with a part after its closing delimiter, base64", kMixedAAA,
       attached("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n", Base64(hostileInner)), true},
      {"whole body an attached message, base64",
       "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n", Base64(inner) + "\r\n", true},
      {"multipart body in base64",
       "Content-Type: multipart/mixed; boundary=\"BBB\"\r\nContent-Transfer-Encoding: base64\r\n",
       Base64(parts) + "\r\n", true},
      {"nested multipart in base64", kMixedAAA,
       attached("Content-Type: multipart/mixed; boundary=\"BBB\"\r\nContent-Transfer-Encoding: base64\r\n",
                Base64(parts)),
       true},
      {"clean attached message, base64", kMixedAAA,
       attached("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n", Base64(cleanInner)), false},
      {"clean attached message, 7bit", kMixedAAA, attached("Content-Type: message/rfc822\r\n", cleanInner), false},
      {"clean multipart in base64",
       "Content-Type: multipart/mixed; boundary=\"BBB\"\r\nContent-Transfer-Encoding: base64\r\n",
       Base64("\r\n" + TextPart("BBB", "Hello.") + "--BBB--\r\n") + "\r\n", false},
  };
  Run(cases, "Wrapped");
}

// base64 that decoders read differently: a "=" inside a quantum ends it
// here, other decoders pass over it; an encoding written in quotes.
TEST_F(MimeReadingsE2E, Base64ThatDecodersReadDifferentlyIsReadEachWay) {
  const std::string encoded = Base64(kEicar);
  auto part = [](const std::string& encoding, const std::string& body) {
    return TextPart("AAA", "See the attachment.") + "--AAA\r\nContent-Type: application/octet-stream; name=\"e.dat\"\r\n"
           "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n--AAA--\r\n";
  };
  // `at` counts letters from the start of the encoded file, and at % 4 is how many letters of a
  // quantum are already read. So 1 and 2 cut the first quantum, 7 cuts the second after three
  // letters, and 22 cuts the sixth after two. A decoder that ends the quantum there starts the
  // next one out of step and gets different bytes from one that skips the sign.
  auto strayAt = [&](size_t at, const std::string& stray) {
    return encoded.substr(0, at) + stray + encoded.substr(at);
  };
  const std::string clean = Base64("plain words here, nothing else\r\n");
  // In the clean case with "=" only at quantum ends, the signs stand before the first letter and
  // after the eighth, so no quantum is split and both ways of decoding give the same text. In the
  // other one the sign comes after six letters, inside the second quantum, and the readings differ
  // without either being infected.
  const Case cases[] = {
      {"= after the first letter", kMixedAAA, part("base64", strayAt(1, "=")), true},
      {"= after the second letter", kMixedAAA, part("base64", strayAt(2, "=")), true},
      {"= after the third letter", kMixedAAA, part("base64", strayAt(7, "=")), true},
      {"== and a line break inside a quantum", kMixedAAA, part("base64", strayAt(22, "==\r\n")), true},
      {"single-part body, = inside", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n",
       strayAt(2, "=") + "\r\n", true},
      {"encoding in quotes", kMixedAAA, part("\"base64\"", encoded), true},
      {"clean, = inside", kMixedAAA, part("base64", clean.substr(0, 6) + "=" + clean.substr(6)), false},
      {"clean, = only at quantum ends", kMixedAAA, part("base64", "=" + clean.substr(0, 8) + "=\r\n" + clean.substr(8)),
       false},
      {"clean, encoding in quotes", kMixedAAA, part("\"base64\"", clean), false},
  };
  Run(cases, "Stray");
}

// A part whose fields name its file more than one way: the attachment
// filter judges every name a mail reader or a file system could give it.
TEST_F(MimeReadingsE2E, EveryNameOfAnAttachmentIsJudged) {
  const std::string script = "WScript.Echo \"demo script\"\r\n";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // `fields` may hold several lines, each ending with a line break; the encoding field and the
  // empty line follow directly. The content stays the same whatever the names say, so the name
  // alone decides.
  auto part = [](const std::string& fields, const std::string& content) {
    return TextPart("AAA", "Run this.") + "--AAA\r\n" + fields + "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(content) + "\r\n--AAA--\r\n";
  };
  const std::string octet = "Content-Type: application/octet-stream\r\n";
  const std::string notes = "quarterly notes\r\n";
  const Case clean[] = {
      {"names agree, encoded word and RFC 2231", kMixedAAA,
       part("Content-Type: text/plain; name=\"=?UTF-8?B?bm90ZXMudHh0?=\"\r\n"
            "Content-Disposition: attachment; filename*=UTF-8''notes.txt\r\n", notes),
       false, colleague},
      {"names differ, neither blocked", kMixedAAA,
       part("Content-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"memo.txt\"\r\n",
            notes),
       false, colleague},
      {"trailing dot, not blocked", kMixedAAA, part(octet + "Content-Disposition: attachment; filename=\"notes.txt.\"\r\n",
                                                     notes),
       false, colleague},
  };
  // These go through the ordinary rules, one delivered copy and no log line, which shows that
  // differing names or a trailing dot do not by themselves get a mail blocked.
  Run(clean, "Names");
  // In each mail at least one reading gives a name ending in ".vbs". "run%2Evbs" is "run.vbs" once
  // the percent code is resolved, and the continuations "ru" and "n.vbs" join to the same name.
  // Windows drops dots and blanks at the end of a file name, so "run.vbs. . " would be saved as
  // "run.vbs".
  const Case cases[] = {
      {"Content-Type name blocked, filename not", kMixedAAA,
       part("Content-Type: application/octet-stream; name=\"run.vbs\"\r\n"
            "Content-Disposition: attachment; filename=\"run.txt\"\r\n", script),
       true, colleague},
      {"filename repeated, second blocked", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename=\"run.txt\"; filename=\"run.vbs\"\r\n", script), true,
       colleague},
      {"name repeated, second blocked", kMixedAAA,
       part("Content-Type: application/octet-stream; name=run.txt; name=run.vbs\r\n", script), true, colleague},
      {"Content-Disposition repeated, second blocked", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename=run.txt\r\n"
            "Content-Disposition: attachment; filename=run.vbs\r\n", script),
       true, colleague},
      {"RFC 2231 name after a plain one", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename=\"run.txt\"; filename*=UTF-8''run%2Evbs\r\n", script),
       true, colleague},
      {"plain name after an RFC 2231 one", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename*=UTF-8''run.txt; filename=\"run.vbs\"\r\n", script),
       true, colleague},
      {"RFC 2231 continuations after a plain name", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename=run.txt; filename*0*=UTF-8''ru; filename*1=n.vbs\r\n",
            script),
       true, colleague},
      {"name of the disposition", kMixedAAA, part(octet + "Content-Disposition: attachment; name=\"run.vbs\"\r\n", script),
       true, colleague},
      {"trailing dot", kMixedAAA, part("Content-Type: application/octet-stream; name=\"run.vbs.\"\r\n", script), true,
       colleague},
      {"trailing dots and blanks", kMixedAAA,
       part(octet + "Content-Disposition: attachment; filename=\"run.vbs. . \"\r\n", script), true, colleague},
  };
  RunBlocked(cases, "Renamed", script);
}

// The content of a "data:" URL in an HTML body: an image the reader shows
// inline, a link or a style it can save the file from.
TEST_F(MimeReadingsE2E, DataUrlsInHtmlBodiesAreScanned) {
  const std::string encoded = Base64(kEicar);
  std::string percent;
  // Writes each byte as a percent sign and two hex digits: "X" is 0x58 and becomes "%58", so the
  // 68 bytes grow to 204 characters. The loop variable is unsigned so that c >> 4 stays a valid
  // index into kHex for any byte.
  for (unsigned char c : kEicar) {
    static const char kHex[] = "0123456789ABCDEF";
    percent += std::string("%") + kHex[c >> 4] + kHex[c & 15];
  }
  auto html = [](const std::string& inside) { return "<html><body><p>Hello.</p>" + inside + "</body></html>\r\n"; };
  const std::string htmlType = "Content-Type: text/html; charset=us-ascii\r\n";
  // The case over two lines breaks after 40 letters, which is ten whole quanta, so the decoder has
  // to pass over the line break to reach the rest. In the quoted-printable part the "=" of src=
  // and of the padding are written as "=3D", so the URL appears only after that layer is decoded.
  // The last clean case has the word "data:" in plain text, where no URL begins.
  const Case cases[] = {
      {"inline image", htmlType, html("<img src=\"data:image/gif;base64," + encoded + "\">"), true},
      {"link", htmlType, html("<a href='data:application/octet-stream;base64," + encoded + "'>open</a>"), true},
      {"style", htmlType, html("<div style=\"background:url(data:image/png;base64," + encoded + ")\">x</div>"), true},
      {"percent-encoded, no base64", htmlType, html("<a href=\"data:application/octet-stream," + percent + "\">x</a>"),
       true},
      {"over lines", htmlType,
       html("<img src=\"data:image/gif;base64," + encoded.substr(0, 40) + "\r\n" + encoded.substr(40) + "\">"), true},
      {"quoted-printable HTML part of an alternative",
       "Content-Type: multipart/alternative; boundary=\"AAA\"\r\n",
       TextPart("AAA", "Hello.") + "--AAA\r\n" + htmlType + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           QuotedPrintable(html("<img src=\"data:image/gif;base64," + encoded + "\">")) + "--AAA--\r\n",
       true},
      {"clean inline image", htmlType, html("<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">"), false},
      {"clean text about data", htmlType, html("<p>Customer data: name, address, phone.</p>"), false},
  };
  Run(cases, "DataUrl");
}

// Outlook's TNEF attachment (winmail.dat) holds the mail's files, which it
// shows as attachments, and attached messages with files of their own: each
// is judged by its own name.
TEST_F(MimeReadingsE2E, FilesInsideATnefAttachmentAreJudged) {
  const std::string script = "WScript.Echo \"demo script\"\r\n";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // `type` varies because two TNEF types are in use and a part may also be declared as plain
  // octet-stream; the file name stays winmail.dat in each case.
  auto winmail = [](const std::string& type, const e2e::TnefStream& stream) {
    return TextPart("AAA", "See the attachment.") + "--AAA\r\nContent-Type: " + type +
           "; name=\"winmail.dat\"\r\nContent-Disposition: attachment; filename=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(stream.Bytes()) + "\r\n--AAA--\r\n";
  };
  // Detection and blocking are separate checks, so these mails run under the ordinary rules before
  // blocked_ is set: the test file must be reported once, and the harmless files must arrive.
  const Case read[] = {
      {"EICAR inside", kMixedAAA, winmail("application/ms-tnef", e2e::TnefStream().File("eicar.com", kEicar)), true},
      {"clean files inside", kMixedAAA,
       winmail("application/vnd.ms-tnef", e2e::TnefStream().File("notes.txt", "notes").File("memo.txt", "memo")),
       false, colleague},
      {"EICAR in an attached message", kMixedAAA,
       winmail("application/ms-tnef",
               e2e::TnefStream().Message("Fwd: invoice", e2e::TnefStream().File("eicar.com", kEicar))),
       true},
      {"clean attached message", kMixedAAA,
       winmail("application/ms-tnef", e2e::TnefStream().File("notes.txt", "notes").Message(
                                          "Fwd: notes", e2e::TnefStream().File("memo.txt", "memo"))),
       false, colleague},
  };
  Run(read, "Winmail");
  // The outer name is winmail.dat in each mail, so the filter has to judge the names inside. In
  // the long-name cases the short name ends in ".TXT" and only the third argument of File gives
  // the blocked one. The last case carries a second stream as a file of the first, so the inner
  // one has to be opened too.
  const Case cases[] = {
      {"script inside", kMixedAAA, winmail("application/ms-tnef", e2e::TnefStream().File("run.vbs", script)), true,
       colleague},
      {"script second of two", kMixedAAA,
       winmail("application/vnd.ms-tnef", e2e::TnefStream().File("notes.txt", "notes").File("run.vbs", script)), true,
       colleague},
      {"script under its long name only", kMixedAAA,
       winmail("application/ms-tnef", e2e::TnefStream().File("RUN~1.TXT", script, "run.vbs")), true, colleague},
      {"declared octet-stream, named winmail.dat", kMixedAAA,
       winmail("application/octet-stream", e2e::TnefStream().File("run.vbs", script)), true, colleague},
      {"script in an attached message", kMixedAAA,
       winmail("application/ms-tnef", e2e::TnefStream().File("notes.txt", "notes").Message(
                                          "Fwd: script", e2e::TnefStream().File("run.vbs", script))),
       true, colleague},
      {"script in a message in a message", kMixedAAA,
       winmail("application/vnd.ms-tnef",
               e2e::TnefStream().Message("Fwd: Fwd: script",
                                         e2e::TnefStream().Message("Fwd: script",
                                                                   e2e::TnefStream().File("RUN~1.TXT", script, "run.vbs")))),
       true, colleague},
      {"script in a winmail.dat in winmail.dat", kMixedAAA,
       winmail("application/ms-tnef",
               e2e::TnefStream().File("winmail.dat", e2e::TnefStream().File("run.vbs", script).Bytes())),
       true, colleague},
  };
  RunBlocked(cases, "InWinmail", script);
}

}  // namespace

// The shipped attachment filter blocks program files inside archives too:
// also inside those an unpacker opens though their type names no archive
// (a zip behind other bytes, ar archives with and without file types in
// their member headers, xar, a tar in a zstd stream, a zip member only the
// local headers hold). The same archives of a text file go through.
TEST_F(MimeReadingsE2E, BlockedFileTypesInArchivesAnUnpackerOpensAreBlocked) {
  using noksi_test::ArchiveKind;
  using noksi_test::MakeArchive;
  const std::string program = std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // Puts 403 bytes in front of the zip, so the start of the file shows no archive signature. A zip
  // can still be opened there because its directory is located from the end of the file.
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  auto part = [](const std::string& name, const std::string& bytes) {
    return TextPart("AAA", "Run this.") + AttachmentPart("AAA", name, Base64(bytes)) + "--AAA--\r\n";
  };
  // Builds the same six mails for a harmless and a blocked member. Only the member and the flag
  // differ between the two runs, so a difference in outcome comes from the file and not from the
  // container.
  auto shapes = [&](const std::string& member, const std::string& bytes, bool blocked) {
    const std::vector<noksi_test::Member> members = {{member, bytes}};
    return std::vector<Case>{
        {"zip behind other bytes", kMixedAAA, part("bundle.dat", junk + MakeArchive(members, ArchiveKind::kZip)),
         blocked, colleague},
        {"ar archive", kMixedAAA, part("bundle.a", MakeArchive(members, ArchiveKind::kAr)), blocked, colleague},
        {"ar member without a file type", kMixedAAA, part("bundle.a", noksi_test::ArWithoutFileTypes(members)),
         blocked, colleague},
        {"xar archive", kMixedAAA, part("bundle.xar", MakeArchive(members, ArchiveKind::kXar)), blocked, colleague},
        {"tar in a zstd stream", kMixedAAA, part("bundle.tar.zst", MakeArchive(members, ArchiveKind::kTarZstd)),
         blocked, colleague},
        {"zip member in the local headers only", kMixedAAA,
         part("bundle.zip", noksi_test::ZipWithUnlistedMembers({{"readme.txt", "see the tool\r\n"}}, members)),
         blocked, colleague},
    };
  };
  const std::vector<Case> clean = shapes("notes.txt", "quarterly notes\r\n", false);
  const std::vector<Case> blocked = shapes("setup.exe", program, true);
  // Run takes its number of cases from the array type, so the vectors are copied into arrays. The
  // size must match the list in `shapes`; the ASSERT stops the test before std::copy could write
  // past the end, and both vectors come from the same lambda.
  Case cleanCases[6], blockedCases[6];
  ASSERT_EQ(6u, clean.size());
  std::copy(clean.begin(), clean.end(), cleanCases);
  std::copy(blocked.begin(), blocked.end(), blockedCases);
  Run(cleanCases, "ArchivedText");
  RunBlocked(blockedCases, "ArchivedProgram", program);
}

// The shipped attachment filter blocks program files a word processor
// loads from an RTF document: a packaged file (by the name it is written out
// with, whatever its label, or by its type), a zip as the object, a program
// as the object's own bytes. Documents of the same objects holding a text
// file go through.
TEST_F(MimeReadingsE2E, BlockedFileTypesAnRtfDocumentEmbedsAreBlocked) {
  using noksi_test::ArchiveKind;
  using noksi_test::MakeArchive;
  using noksi_test::OlePackagedFile;
  const std::string program = std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // Stands in the RTF text itself. RunBlocked searches for this and not for the program, so a
  // delivered copy that still has the document fails, and one search string fits the different
  // objects.
  const std::string marker = "Open the packaged file.";
  auto part = [&](const std::string& object) {
    return TextPart("AAA", "See the letter.") +
           AttachmentPart("AAA", "letter.rtf", Base64(noksi_test::RtfWithObject(marker, object))) + "--AAA--\r\n";
  };
  Case blocked[] = {
      {"packaged program", kMixedAAA, part(OlePackagedFile("setup.exe", program)), true, colleague},
      {"packaged script", kMixedAAA, part(OlePackagedFile("run.vbs", "WScript.Echo \"hello\"\r\n")), true, colleague},
      {"zip of a program as the object", kMixedAAA, part(MakeArchive({{"setup.exe", program}}, ArchiveKind::kZip)),
       true, colleague},
      {"program as the object", kMixedAAA, part(noksi_test::PeExecutable()), true, colleague},
  };
  // A packaged file and a zip appear here again with a text inside, so neither kind of object may
  // be enough for a block.
  Case clean[] = {
      {"packaged text", kMixedAAA, part(OlePackagedFile("notes.txt", "quarterly notes\r\n")), false, colleague},
      {"zip of a text as the object", kMixedAAA,
       part(MakeArchive({{"notes.txt", "quarterly notes\r\n"}}, ArchiveKind::kZip)), false, colleague},
  };
  Run(clean, "RtfText");
  RunBlocked(blocked, "RtfProgram", marker);
}

// A program only a zip's local headers hold is blocked by its type though a
// member the central directory lists has its name, in front of that member
// or between two of them (a streaming unpacker writes it out). The same
// zips with a text there go through.
TEST_F(MimeReadingsE2E, AnUnlistedProgramNamedAsAListedMemberIsBlocked) {
  const std::string program = noksi_test::PeExecutable();
  const std::string colleague = "Bob Baker <bob@example.test>";
  auto part = [](const std::string& zip) {
    return TextPart("AAA", "See the notes.") + AttachmentPart("AAA", "notes.zip", Base64(zip)) + "--AAA--\r\n";
  };
  // The last argument holds the zero-based positions of the members the central directory lists.
  // Here member 1 is listed and member 0, the hidden one, appears only in its local header.
  auto inFront = [&](const std::string& hidden) {
    return part(noksi_test::ZipListingOnly({{"readme.txt", hidden}, {"readme.txt", "see the notes\r\n"}}, {1}));
  };
  // Members 0 and 2 are listed and 1 is hidden. The three share the name readme.txt, so neither
  // the name nor its presence in the directory tells the hidden one apart; its content has to.
  auto between = [&](const std::string& hidden) {
    return part(noksi_test::ZipListingOnly(
        {{"readme.txt", "see the notes\r\n"}, {"readme.txt", hidden}, {"readme.txt", "see the list\r\n"}}, {0, 2}));
  };
  Case blocked[] = {
      {"in front of the listed member", kMixedAAA, inFront(program), true, colleague},
      {"between two listed members", kMixedAAA, between(program), true, colleague},
  };
  Case clean[] = {
      {"a text in front of the listed member", kMixedAAA, inFront("quarterly notes\r\n"), false, colleague},
      {"a text between two listed members", kMixedAAA, between("quarterly notes\r\n"), false, colleague},
  };
  Run(clean, "UnlistedText");
  RunBlocked(blocked, "UnlistedProgram", program);
}

// A rar or lha archive whose last member is a zip is read as its unpacker
// reads it, from the front: a program beside the zip is blocked; a text
// file there goes through.
TEST_F(MimeReadingsE2E, BlockedFileTypesBesideTheZipEndingAnArchiveAreBlocked) {
  using noksi_test::StoredArchive;
  using noksi_test::StoredKind;
  const std::string program = std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program";
  const std::string colleague = "Bob Baker <bob@example.test>";
  // Placed last in each archive, so the file ends in a zip's end record. A reader that starts from
  // there would open this zip, find readme.txt and miss the member in front of it.
  const std::string decoy =
      noksi_test::MakeArchive({{"readme.txt", "see the tool\r\n"}}, noksi_test::ArchiveKind::kZip);
  auto part = [](const std::string& name, const std::string& bytes) {
    return TextPart("AAA", "Run this.") + AttachmentPart("AAA", name, Base64(bytes)) + "--AAA--\r\n";
  };
  auto shapes = [&](const noksi_test::Member& member, bool blocked) {
    return std::vector<Case>{
        {"rar 4", kMixedAAA, part("bundle.rar", StoredArchive(StoredKind::kRar4, {member, {"decoy.zip", decoy}})),
         blocked, colleague},
        {"rar 5", kMixedAAA, part("bundle.rar", StoredArchive(StoredKind::kRar5, {member, {"decoy.zip", decoy}})),
         blocked, colleague},
        {"lha", kMixedAAA, part("bundle.lzh", StoredArchive(StoredKind::kLha, {member, {"decoy.zip", decoy}})), blocked,
         colleague},
    };
  };
  const std::vector<Case> clean = shapes({"notes.txt", "quarterly notes\r\n"}, false);
  const std::vector<Case> blocked = shapes({"setup.exe", program}, true);
  // Three is the number of archives `shapes` builds; the ASSERT guards the copies into these
  // arrays.
  Case cleanCases[3], blockedCases[3];
  ASSERT_EQ(3u, clean.size());
  std::copy(clean.begin(), clean.end(), cleanCases);
  std::copy(blocked.begin(), blocked.end(), blockedCases);
  Run(cleanCases, "DecoyText");
  RunBlocked(blockedCases, "DecoyProgram", program);
}

// A zip appended to an archive of any format libarchive reads from the
// front (and to a zip) is read as a zip unpacker opens it, by the end
// record in the file's last bytes: a program there is blocked; a text file
// there goes through.
TEST_F(MimeReadingsE2E, BlockedFileTypesInAZipAppendedToAnArchiveAreBlocked) {
  using noksi_test::FrontFormat;
  using noksi_test::MakeArchive;
  const std::string program = std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program";
  const std::string colleague = "Bob Baker <bob@example.test>";
  auto part = [](const std::string& name, const std::string& bytes) {
    return TextPart("AAA", "Run this.") + AttachmentPart("AAA", name, Base64(bytes)) + "--AAA--\r\n";
  };
  std::vector<FrontFormat> fronts = noksi_test::FrontFormats();
  fronts.push_back({"zip", "bundle.zip", [](const std::vector<noksi_test::Member>& m) {
                      return MakeArchive(m, noksi_test::ArchiveKind::kZip);
                    }});
  // An archive whose reader reads on into the zip is reported damaged as well.
  fronts.erase(
      std::remove_if(fronts.begin(), fronts.end(), [](const FrontFormat& f) { return f.behind != FrontFormat::kLeft; }),
      fronts.end());
  // The number of formats left after the filter above, with the plain zip counted in. Run needs it
  // as a constant array size, and the ASSERT ends the test when the list of formats changes,
  // before the loop could index past either side.
  constexpr size_t kFronts = 12;
  ASSERT_EQ(kFronts, fronts.size());
  Case clean[kFronts], blocked[kFronts];
  for (size_t i = 0; i < kFronts; ++i) {
    const FrontFormat& f = fronts[i];
    // The front archive is the same harmless one in both mails, and only the appended zip differs.
    // A reader that goes from the front and stops at that archive's end sees notes.txt in both, so
    // blocking depends on opening the zip from the end of the file.
    const std::string notes = f.make({{"notes.txt", "quarterly notes\r\n"}});
    const std::string tool = MakeArchive({{"setup.exe", program}}, noksi_test::ArchiveKind::kZip);
    clean[i] = {
        f.what, kMixedAAA,
        part(f.fileName, notes + MakeArchive({{"readme.txt", "see the notes\r\n"}}, noksi_test::ArchiveKind::kZip)),
        false, colleague};
    blocked[i] = {f.what, kMixedAAA, part(f.fileName, notes + tool), true, colleague};
  }
  Run(clean, "AppendedText");
  RunBlocked(blocked, "AppendedProgram", program);
}
