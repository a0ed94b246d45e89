// mail_parts_bench.cpp - the cost of a mail's parts on the road, measured on
// real processes of the simulated server.
//
// BM_ManyPartsMail/<parts>: a fresh data directory set up with the product
// (the hook, zrnemf and zrnreal; the shipped rules: virus scan, attachment,
// content, DLP and message-property filters), zrnreal's ThreadsMailScan set
// to 1; the server started; one mail of <parts> small text attachments
// (about 170 bytes each as they stand in the mail) deposited by one smtp
// process; timed from the deposit to its delivery. Counter `seconds`: that
// time. Run pinned to one core (taskset -c 0) for the one-core goal.
// BM_GMimeManyParts/<parts>: GMime parsing the same mail and decoding every
// part (the public library doing the MIME part of the work alone).
//
//   bench_mail_parts [benchmark flags]
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console_socket.h"
#include "../bench_server.h"
#include "data_directory_setup.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// One mail of `parts` small text attachments.
std::string ManyParts(int parts) {
  std::string mail = "From: Pat <pat@outside.test>\r\nTo: alice@example.test\r\nSubject: parts " +
                     std::to_string(parts) + "\r\nMessage-ID: <parts" + std::to_string(parts) +
                     "@outside.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nThe inventory, one file per item.\r\n";
  for (int i = 0; i < parts; ++i) {
    std::string name = "note-" + std::to_string(i) + ".txt";
    mail += "--b\r\nContent-Type: text/plain; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
            name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            Base64("Item " + std::to_string(i) + " of the inventory.\r\n") + "\r\n";
  }
  return mail + "--b--\r\n";
}


// A server with the product on a fresh data directory, one mail through it.
class PartsRoad {
 public:
  PartsRoad() {
    char pattern[] = "/tmp/zrn-mail-parts-XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    domsim::SetupOptions setup;
    setup.dataDirectory = dir_;
    setup.programFolder = DOMSIM_BIN_DIR;
    setup.product = true;
    if (!domsim::DataDirectorySetup::Run(setup, &error_)) return;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "bench";
    char* argv[] = {program, &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR) {
      error_ = "runtime";
      return;
    }
    runtime_ = true;
    if (!bench::BenchServer::SetScanThreads(1)) error_ = "cannot set ThreadsMailScan";
  }
  ~PartsRoad() {
    Stop();
    if (runtime_) NotesTerm();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string& error() const { return error_; }

  // Starts the server, deposits the mail, waits for its delivery: the
  // seconds from the deposit to the delivery, or -1.
  double Run(const std::string& mail, int timeoutSeconds) {
    if (!error_.empty()) return -1;
    std::string file = dir_ + "/parts.eml";
    std::ofstream(file, std::ios::binary) << mail;
    server_ = domsim::ProgramRunner::Start(std::string(DOMSIM_BIN_DIR) + "/server",
                                           {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    if (!WaitFor([] { return ScanTaskTakesMail(); }, 20)) {
      error_ = "zrnreal did not start";
      return -1;
    }
    const size_t before = Delivered();
    Clock::time_point start = Clock::now();
    std::string output;
    domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", {dir_, file}, &output);
    if (!WaitFor([&] { return Delivered() > before; }, timeoutSeconds)) {
      error_ = "the mail was not delivered in " + std::to_string(timeoutSeconds) + " s";
      return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  static bool ScanTaskTakesMail() {
    MQHANDLE q = 0;
    if (MQOpen("KV_MAIL_QUEUE", 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }
  size_t Delivered() const {
    domsim::DbGuard box;
    std::vector<NOTEID> delivered;
    if (box.Open("mail/aable.nsf") == NOERROR) domsim::ListDocuments(box.get(), &delivered);
    size_t memos = 0;
    for (NOTEID id : delivered) {
      domsim::NoteGuard note;
      if (note.Open(box.get(), id) == NOERROR && note.Text("Form") == "Memo") ++memos;
    }
    return memos;
  }
  template <typename Done>
  static bool WaitFor(Done done, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  void Stop() {
    bench::BenchServer::Stop(dir_, &server_);
  }

  bool runtime_ = false;
  std::string dir_;
  std::string error_;
  pid_t server_ = 0;
};

void BM_ManyPartsMail(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  const std::string mail = ManyParts(parts);
  for (auto _ : state) {
    PartsRoad road;
    double seconds = road.Run(mail, 600);
    if (seconds < 0) {
      state.SkipWithError(road.error().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["ms_per_part"] = seconds * 1000.0 / parts;
  }
  state.SetBytesProcessed(static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_ManyPartsMail)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GMimeManyParts(benchmark::State& state) {
  static bool started = (g_mime_init(), true);
  (void)started;
  const std::string mail = ManyParts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mail.data(), mail.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    size_t decoded = 0;
    GMimePartIter* iter = message ? g_mime_part_iter_new(reinterpret_cast<GMimeObject*>(message)) : nullptr;
    if (iter != nullptr && g_mime_part_iter_is_valid(iter)) {
      do {
        GMimeObject* current = g_mime_part_iter_get_current(iter);
        if (!GMIME_IS_PART(current)) continue;
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(current));
        if (content == nullptr) continue;
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(content, out);
        decoded += g_mime_stream_length(out);
        g_object_unref(out);
      } while (g_mime_part_iter_next(iter));
    }
    benchmark::DoNotOptimize(decoded);
    if (iter != nullptr) g_mime_part_iter_free(iter);
    if (message != nullptr) g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_GMimeManyParts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
