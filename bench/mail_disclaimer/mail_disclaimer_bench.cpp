// mail_disclaimer_bench - disclaimers per second on 10 KB mails: a native
// MIME multipart/alternative mail (top of the plain and the HTML part,
// written back in place) and a Notes rich-text mail (top of the body), each
// on a fresh copy of the stored mail; beside GMime alone parsing and writing
// back the same MIME mail.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "mime_itemizer.h"
#include "notes/compound.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

// Keep this an array: the benchmarks pass sizeof(kDisclaimer) - 1 as the length, which drops the
// terminating NUL and would give the size of a pointer if this became one.
const char kDisclaimer[] = "This mail is confidential. If you received it by mistake, delete it.";

// Each part grows by whole lines until it reaches 4500 bytes: 70 lines of 65 bytes make 4550 bytes
// of plain text, and 12 bytes of opening tags, 79 lines of 57 and 16 closing bytes make 4531 of
// HTML. With the headers that is a little over 9 KB.
std::string TenKilobyteMail() {
  std::string text;
  while (text.size() < 4500) text += "The quarterly figures are attached as discussed in the meeting.\r\n";
  std::string html = "<html><body>";
  while (html.size() < 4500) html += "<p>The quarterly figures are attached as discussed.</p>\r\n";
  // The CRLF matters: the closing boundary is appended directly behind it and has to start a line
  // of its own.
  html += "</body></html>\r\n";
  return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: figures\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         text + "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--b1--\r\n";
}

// Holds the open database and the IDs of the two stored mails. The benchmarks reopen the notes by
// ID and close them without an update, so the stored mails stay as built here.
struct Fixture {
  DBHANDLE db = NULLHANDLE;
  NOTEID mimeMail = 0;
  NOTEID richMail = 0;
  std::string mail = TenKilobyteMail();
  Fixture() {
    char pattern[] = "/tmp/mail-disclaimer-bench-XXXXXX";
    // mkdtemp replaces the X's in place, which is why pattern is a writable array and not a string
    // literal.
    std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(dir + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n";
    setenv("NOTES_DATA_DIR", dir.c_str(), 1);
    NotesInitExtended(0, nullptr);
    NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, TRUE);
    NSFDbOpen("bench.nsf", &db);
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    // Each segment becomes a Body item of its own, appended in the order Split returns them.
    for (const domsim::MimeSegment& segment : domsim::MimeItemizer::Split(mail)) {
      std::string value = domsim::MimeItemizer::Encode(segment);
      NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size()));
    }
    NSFNoteUpdate(note, 0);
    // Read after the update, because a new note gets its ID when it is first saved.
    NSFNoteGetInfo(note, _NOTE_ID, &mimeMail);
    NSFNoteClose(note);
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    HCOMPOUNDTEXT compound;
    CompoundTextCreate(note, "Body", &compound);
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD id;
    CompoundTextDefineStyle(compound, "", &style, &id);
    std::string text;
    while (text.size() < 10000) text += "The quarterly figures are attached as discussed in the meeting.\r\n";
    // CRLF is passed as the line delimiter, so the text is broken into lines there; 154 lines of
    // 65 bytes give 10010 bytes.
    CompoundTextAddTextExt(compound, id, DEFAULT_FONT_ID, text.data(), static_cast<DWORD>(text.size()), "\r\n", 2,
                           nullptr);
    // Closing writes the compound text into the note, so it has to come before the update.
    CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
    NSFNoteUpdate(note, 0);
    NSFNoteGetInfo(note, _NOTE_ID, &richMail);
    NSFNoteClose(note);
  }
};

// Built on the first call by whichever benchmark runs first, ahead of its timed loop, so the
// set-up is not measured.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Opening the note, collecting its MIME bodies and closing it are timed along with the insertion.
void BM_DisclaimerMimeMultipart10KB(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    NOTEHANDLE note;
    NSFNoteOpen(f.db, f.mimeMail, 0, &note);
    KvMailMessage mail;
    mail.Initialize(note);
    KvMIMEBodies bodies;
    mail.GetMIMEBodies(&bodies);
    if (mail.InsertDisclaimer(KV_INSERT_BODY_TOP, kDisclaimer, sizeof(kDisclaimer) - 1, &bodies) != 0)
      state.SkipWithError("insertion failed");
    NSFNoteClose(note);  // not saved: every round starts from the stored mail
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.mail.size()));
}
BENCHMARK(BM_DisclaimerMimeMultipart10KB);

void BM_DisclaimerRichText10KB(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    NOTEHANDLE note;
    NSFNoteOpen(f.db, f.richMail, 0, &note);
    KvMailMessage mail;
    mail.Initialize(note);
    // No body list is passed here, unlike in the MIME benchmark, since this mail's body is rich
    // text.
    if (mail.InsertDisclaimer(KV_INSERT_BODY_TOP, kDisclaimer, sizeof(kDisclaimer) - 1, nullptr) != 0)
      state.SkipWithError("insertion failed");
    NSFNoteClose(note);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisclaimerRichText10KB);

// The floor: GMime parses the same 10 KB mail and writes it back.
void BM_GMimeParseWrite10KB(benchmark::State& state) {
  Fixture& f = Shared();
  g_mime_init();
  for (auto _ : state) {
    // GMime copies the buffer into the stream, so f.mail stays untouched and the copy is part of
    // the measured time.
    GMimeStream* in = g_mime_stream_mem_new_with_buffer(f.mail.data(), f.mail.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    GMimeStream* out = g_mime_stream_mem_new();
    if (message) g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
    g_object_unref(out);
    if (message) g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(in);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.mail.size()));
}
BENCHMARK(BM_GMimeParseWrite10KB);

}  // namespace
