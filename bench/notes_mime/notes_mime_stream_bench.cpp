// notes_mime_stream_bench - how fast MIMEStreamOpen/MIMEStreamRead give back
// a mail stored by the SMTP deposit (its large attachment in a "$FILE"
// object), in 2 MB chunks as the mail code reads it, on an open note (the
// note's open, a SQLite read of the whole row, is timed apart as
// BM_NoteOpen); beside it, the same bytes read from a plain file with fread
// in 2 MB chunks (page cache). The peak resident size of the process is
// reported as a counter (MB).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "data_directory_setup.h"
#include "notes/mime.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "smtp_deposit.h"

namespace {

struct StoredMail {
  std::string file;
  std::string mailBox;
  NOTEID id = 0;
};

std::string Mail(size_t megabytes) {
  std::string mail =
      "From: big@outside.test\r\nTo: alice@example.test\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"L\"\r\n\r\n--L\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--L\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
  while (mail.size() < (megabytes << 20)) mail += line;
  return mail + "--L--\r\n";
}

// A data directory with the runtime started, and each size stored once.
const StoredMail& Stored(size_t megabytes) {
  static std::string dir;
  static std::map<size_t, StoredMail> mails;
  if (dir.empty()) {
    char pattern[] = "/tmp/notes_mime_bench_XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    domsim::SetupOptions options;
    options.dataDirectory = dir + "/data";
    options.programFolder = "/nonexistent";
    std::string error;
    if (!domsim::DataDirectorySetup::Run(options, &error)) std::fprintf(stderr, "setup: %s\n", error.c_str());
    static std::string arg = "=" + options.dataDirectory + "/notes.ini";
    static char program[] = "bench";
    static char* argv[] = {program, &arg[0], nullptr};
    NotesInitExtended(2, argv);
  }
  auto found = mails.find(megabytes);
  if (found != mails.end()) return found->second;
  StoredMail stored;
  std::string mail = Mail(megabytes);
  stored.file = dir + "/mail" + std::to_string(megabytes) + ".eml";
  FILE* out = std::fopen(stored.file.c_str(), "wb");
  if (out) {
    std::fwrite(mail.data(), 1, mail.size(), out);
    std::fclose(out);
  }
  domsim::SmtpDeposit deposit(domsim::DataDirectorySetup::MailBoxNames(1));
  domsim::DepositResult result;
  std::string error;
  if (!deposit.Deposit(mail, domsim::Envelope(), &result, &error)) std::fprintf(stderr, "deposit: %s\n", error.c_str());
  stored.mailBox = result.mailBox;
  stored.id = result.noteId;
  return mails[megabytes] = stored;
}

void ReportPeak(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

void BM_MimeStreamRead(benchmark::State& state) {
  const StoredMail& mail = Stored(static_cast<size_t>(state.range(0)));
  domsim::DbGuard box;
  box.Open(mail.mailBox);
  domsim::NoteGuard note;
  if (note.Open(box.get(), mail.id) != NOERROR) {
    state.SkipWithError("cannot open the mail");
    return;
  }
  std::vector<char> chunk(2097152);
  size_t total = 0;
  for (auto _ : state) {
    HMIMESTREAM stream = NULLHANDLE;
    if (MIMEStreamOpen(note.get(), "Body", 4, 49, &stream) != NOERROR) {
      state.SkipWithError("cannot open the stream");
      return;
    }
    DWORD got = 0;
    while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS) {
      total += got;
    }
    MIMEStreamClose(stream);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  ReportPeak(state);
}

void BM_NoteOpen(benchmark::State& state) {
  const StoredMail& mail = Stored(static_cast<size_t>(state.range(0)));
  domsim::DbGuard box;
  box.Open(mail.mailBox);
  for (auto _ : state) {
    domsim::NoteGuard note;
    if (note.Open(box.get(), mail.id) != NOERROR) {
      state.SkipWithError("cannot open the mail");
      return;
    }
  }
  ReportPeak(state);
}

void BM_FreadSameBytes(benchmark::State& state) {
  const StoredMail& mail = Stored(static_cast<size_t>(state.range(0)));
  std::vector<char> chunk(2097152);
  size_t total = 0;
  for (auto _ : state) {
    FILE* file = std::fopen(mail.file.c_str(), "rb");
    if (!file) {
      state.SkipWithError("cannot read the file");
      return;
    }
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) total += got;
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_MimeStreamRead)->Arg(1)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteOpen)->Arg(1)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadSameBytes)->Arg(1)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
