// mail_stream_memory_bench - how much memory streaming a 50 MB mail costs.
// A child process stores the mail (native MIME parts) so the parent starts
// clean; the parent opens the note (the stand-in holds its items in memory),
// notes its resident-set high-water mark, then streams and parses the whole
// mail through KvMIMEStream and reports the growth of that mark and the time.
// Usage: mail_stream_memory_bench [megabytes] [objects]; with "objects" the
// large body is stored as the smtp deposit stores it, in a "$FILE" object,
// otherwise continued over many part items (mails stored the older way).
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "KvMIMEBody.h"
#include "mime_itemizer.h"
#include "notes/attach.h"
#include "notes/mime.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

long PeakKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

NOTEID StoreMail(size_t megabytes, bool objects) {
  std::string mail =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string line(76, 'Q');
  while (mail.size() < megabytes * 1048576) mail += line + "\r\n";
  mail += "--b--\r\n";
  DBHANDLE db;
  NSFDbOpen("bench.nsf", &db);
  NOTEHANDLE note;
  NSFNoteCreate(db, &note);
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  for (domsim::MimeSegment& segment : domsim::MimeItemizer::Split(mail, objects)) {
    if (segment.bodyInObject) {
      char name[64] = {0};
      NSFNoteAttachMemorySA(note, "$FILE", "", segment.body.data(), static_cast<DWORD>(segment.body.size()), 0, name,
                            sizeof name);
      segment.objectName = name;
    }
    std::string value = domsim::MimeItemizer::Encode(segment);
    NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size()));
  }
  NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  NSFDbClose(db);
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 50;
  bool objects = argc > 2 && std::string(argv[2]) == "objects";
  char pattern[] = "/tmp/mail-stream-bench-XXXXXX";
  std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
  std::ofstream(dir + "/notes.ini") << "[Notes]\n";
  setenv("NOTES_DATA_DIR", dir.c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    NotesInitExtended(0, nullptr);
    NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, TRUE);
    NOTEID id = StoreMail(megabytes, objects);
    if (write(fds[1], &id, sizeof(id)) != sizeof(id)) _exit(1);
    NotesTerm();
    _exit(0);
  }
  NOTEID id = 0;
  if (read(fds[0], &id, sizeof(id)) != sizeof(id)) return 1;
  waitpid(child, nullptr, 0);
  NotesInitExtended(0, nullptr);
  KvEnsureMimeLibrary();
  DBHANDLE db;
  NSFDbOpen("bench.nsf", &db);
  NOTEHANDLE note;
  long beforeOpen = PeakKilobytes();
  NSFNoteOpen(db, id, 0, &note);
  printf("peak RSS growth of opening the note (every item loaded): %ld KB\n", PeakKilobytes() - beforeOpen);
  // The stand-in's read stream alone, chunk by chunk, for comparison.
  long beforeRead = PeakKilobytes();
  {
    HMIMESTREAM raw;
    if (MIMEStreamOpen(note, "Body", 4, 0x31, &raw) == NOERROR) {
      std::string chunk(2097152, '\0');
      DWORD length = 0;
      while (MIMEStreamRead(&chunk[0], &length, 2097152, raw) == MIME_STREAM_SUCCESS) {
      }
      MIMEStreamClose(raw);
    }
  }
  printf("peak RSS growth of the platform read stream alone: %ld KB\n", PeakKilobytes() - beforeRead);
  long opened = PeakKilobytes();
  auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  bool parsed = false;
  {
    KvMIMEStream stream(note);
    total = stream.GetTotal();
    parsed = stream.GetMessage() != nullptr;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long streamed = PeakKilobytes();
  printf("mail %zu MB (large body %s): streamed %llu bytes, parsed %s, %.2f s (%.1f MB/s)\n", megabytes,
         objects ? "in a $FILE object" : "in part items", static_cast<unsigned long long>(total), parsed ? "yes" : "no",
         seconds, total / 1048576.0 / seconds);
  printf("peak RSS after opening the note: %ld KB; after streaming: %ld KB; growth %ld KB\n", opened, streamed,
         streamed - opened);
  NSFNoteClose(note);
  NSFDbClose(db);
  NotesTerm();
  std::system(("rm -rf '" + dir + "'").c_str());
  return parsed ? 0 : 1;
}
