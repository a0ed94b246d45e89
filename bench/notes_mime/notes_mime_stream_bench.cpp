// notes_mime_stream_bench - how fast MIMEStreamOpen/MIMEStreamRead give back
// a mail stored by the SMTP deposit (its large attachment in a "$FILE"
// object), in 2 MB chunks as the mail code reads it; beside it, the same
// bytes read from a plain file with fread in 2 MB chunks (page cache). The
// note's open (NSFNoteOpen: the SQLite row and its items) is timed apart. Also
// the peak resident memory over the whole run (getrusage).
//
//   notes_mime_stream_bench [rounds]     (default 5)
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "data_directory_setup.h"
#include "notes/mime.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "smtp_deposit.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Mail(size_t megabytes) {
  std::string mail =
      "From: big@outside.test\r\nTo: alice@example.test\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"L\"\r\n\r\n--L\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--L\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
  while (mail.size() < (megabytes << 20)) mail += line;
  return mail + "--L--\r\n";
}

size_t StreamOnce(DBHANDLE box, NOTEID id, std::vector<char>* chunk, double* openSeconds) {
  domsim::NoteGuard note;
  auto start = Clock::now();
  if (note.Open(box, id) != NOERROR) return 0;
  *openSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  HMIMESTREAM stream = NULLHANDLE;
  if (MIMEStreamOpen(note.get(), "Body", 4, 49, &stream) != NOERROR) return 0;
  size_t total = 0;
  DWORD got = 0;
  while (MIMEStreamRead(chunk->data(), &got, static_cast<DWORD>(chunk->size()), stream) == MIME_STREAM_SUCCESS) {
    total += got;
  }
  MIMEStreamClose(stream);
  return total;
}

size_t FreadOnce(const std::string& path, std::vector<char>* chunk) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  size_t total = 0, got;
  while ((got = std::fread(chunk->data(), 1, chunk->size(), file)) > 0) total += got;
  std::fclose(file);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/notes_mime_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  domsim::SetupOptions options;
  options.dataDirectory = dir + "/data";
  options.programFolder = "/nonexistent";
  std::string error;
  if (!domsim::DataDirectorySetup::Run(options, &error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return 1;
  }
  std::string arg = "=" + options.dataDirectory + "/notes.ini";
  char program[] = "bench";
  char* runtimeArgv[] = {program, &arg[0], nullptr};
  if (NotesInitExtended(2, runtimeArgv) != NOERROR) return 1;
  std::vector<char> chunk(2097152);
  std::printf("%-8s %14s %14s %8s %10s\n", "mail", "stream MB/s", "fread MB/s", "ratio", "open ms");
  for (size_t megabytes : {1u, 30u, 50u}) {
    std::string mail = Mail(megabytes);
    std::string file = dir + "/mail.eml";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(mail.data(), 1, mail.size(), out);
    std::fclose(out);
    domsim::SmtpDeposit deposit(domsim::DataDirectorySetup::MailBoxNames(1));
    domsim::DepositResult result;
    if (!deposit.Deposit(mail, domsim::Envelope(), &result, &error)) {
      std::fprintf(stderr, "deposit: %s\n", error.c_str());
      return 1;
    }
    mail.clear();
    mail.shrink_to_fit();
    domsim::DbGuard box;
    box.Open(result.mailBox);
    double streamSeconds = 0, freadSeconds = 0, openSeconds = 0;
    size_t streamed = 0, read = 0;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      streamed += StreamOnce(box.get(), result.noteId, &chunk, &openSeconds);
      streamSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      start = Clock::now();
      read += FreadOnce(file, &chunk);
      freadSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    streamSeconds -= openSeconds;  // the note's open (SQLite read) is shown apart
    double streamRate = streamed / 1048576.0 / streamSeconds;
    double freadRate = read / 1048576.0 / freadSeconds;
    std::printf("%4zu MB  %14.1f %14.1f %7.2fx %10.1f\n", megabytes, streamRate, freadRate, freadRate / streamRate,
                openSeconds * 1000 / rounds);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MB (the 50 MB mail: note open + one stream)\n", usage.ru_maxrss / 1024.0);
  NotesTerm();
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
