// virus_scan_bench - how many mails per second the virus filter scans, and
// where the time goes.
//
// Mails (deposited through the simulated server into mail.box, all clean so
// every pass does the same work): 10 KiB mails (a text part and a 4 KiB
// document), and mails carrying a 5 MB zip (incompressible members, the
// size an office mail attachment reaches). Each is scanned by
// KvZELKScanner::PostsiftItem with a default rule, on one thread and on
// eight threads (one scanner per thread, the mails shared out).
//
// Shares, measured apart on one thread over the same mails: the MIME work
// (reading each part, parsing it, decoding every entity), the engine (the
// engine's scan of the decoded attachment bytes), and the rest, which is
// the scanner's own code plus opening the note. Beside the engine:
// libclamav scanning the same attachments with the same signatures.
//
//   virus_scan_bench [small mails] [zip mails]   (default 200 and 8)
#include <clamav.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KvActionHandle.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvZELKScanner.h"
#include "NOKSIScanEngine.h"
#include "data_directory_setup.h"
#include "kvmsg/kvmsg.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "sample_files.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Encodes three bytes as four characters and pads a short last group: "M" becomes "TQ==" and "Ma"
// becomes "TWE=".
std::string Base64(const std::string& data) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The unsigned casts keep bytes above 127 from spreading their sign over the chunk. Bytes past
    // the end stay zero.
    uint32_t chunk = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) chunk |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) chunk |= static_cast<uint8_t>(data[i + 2]);
    out += kTable[(chunk >> 18) & 63];
    out += kTable[(chunk >> 12) & 63];
    out += i + 1 < data.size() ? kTable[(chunk >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kTable[chunk & 63] : '=';
    // 19 groups of four characters, or 57 input bytes, fill a line of 76.
    if ((column += 4) >= 76) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

// Draws from the caller's generator, so successive texts differ while a fixed seed repeats them
// from run to run. The last word is cut to hit the exact size.
std::string Words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"report",   "quarterly", "invoice",  "customer", "delivery", "figures",
                                       "attached", "meeting",   "schedule", "budget",   "contract", "review"};
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % 12];
    text += rng() % 12 == 0 ? "\n" : " ";
  }
  text.resize(size);
  return text;
}

// The boundary line cannot turn up inside the attachment, because Base64 text contains no hyphen.
std::string Mail(int i, const std::string& text, const std::string& name, const std::string& file) {
  return "From: Pat <pat@outside.test>\r\nTo: bob@example.test\r\nSubject: bench " + std::to_string(i) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n--SEP\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
         text + "\r\n--SEP\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + Base64(file) + "\r\n--SEP--\r\n";
}

// The entries of attachments and texts with the same index belong to one mail, which lets
// EngineSeconds pair them.
struct Corpus {
  std::vector<NOTEID> ids;
  std::vector<std::string> attachments;  // the decoded attachment of each mail
  std::vector<std::string> texts;        // and its text part
  size_t bytes = 0;                      // raw mail bytes
};

// Writes the mails to files, hands them all to one run of the domsim program and reads the note
// IDs from its output. Any failure ends the process, as there would be nothing to measure.
Corpus Deposit(const std::string& dir, const std::vector<std::string>& mails,
               const std::vector<std::string>& attachments, const std::vector<std::string>& texts) {
  Corpus corpus;
  corpus.attachments = attachments;
  corpus.texts = texts;
  std::vector<std::string> args = {"deposit", dir};
  for (size_t i = 0; i < mails.size(); ++i) {
    // The index restarts at 0 on the second call for the same folder; the random part tells the
    // two sets of files apart.
    std::string path = dir + "/bench-" + std::to_string(i) + "-" + std::to_string(rand()) + ".eml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream(path, std::ios::binary) << mails[i];
    args.push_back(path);
    corpus.bytes += mails[i].size();
  }
  std::string output;
  if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", args, &output) != 0) {
    std::fprintf(stderr, "deposit failed: %s\n", output.c_str());
    std::exit(1);
  }
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    // Without a final newline, end is npos; substr then stops at the end of the text, and the last
    // line of the loop ends the walk.
    std::string line = output.substr(at, end - at);
    size_t tab = line.rfind('\t');
    // The ID is the decimal number after the last tab; lines without a tab are passed over.
    if (tab != std::string::npos) corpus.ids.push_back(static_cast<NOTEID>(strtoul(line.c_str() + tab + 1, 0, 10)));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return corpus;
}

// The keys below root and the note with the setting are used by every scan, so main closes the
// note and the database only after both reports.
struct Rule {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  KvRegKey root;
  KvRegKey* local = nullptr;
  KvRegKey* rule = nullptr;
  KvRegKey* filter = nullptr;
};

void MakeRule(Rule* r) {
  NSFDbCreate("virusbench.nsf", DBCLASS_NOTEFILE, FALSE);
  NSFDbOpen("virusbench.nsf", &r->db);
  NSFNoteCreate(r->db, &r->note);
  // The filter's "Enabled" value below refers to this item by note and name, so the item is
  // written first.
  NSFItemSetText(r->note, "V1", "1", 1);
  r->root.CreateKey("local", &r->local);
  r->root.CreateKey("Rule1", &r->rule);
  r->rule->CreateKey("VirusScan", &r->filter);
  KvRegKey* unscan = nullptr;
  r->rule->CreateKey("UnscanFile", &unscan);
  r->filter->SetValue("Enabled", KV_REG_TEXT, r->note, "V1");
}

// Gives 0 for a mail scanned and left unchanged, -1 if the database or note cannot be opened, and
// -2 if the outcome is not zero; otherwise it passes on the scanner's own result.
int ScanMail(KvZELKScanner* scanner, const Rule& rule, NOTEID id) {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen("mail.box", &db) != NOERROR) return -1;
  NOTEHANDLE note = NULLHANDLE;
  int result = -1;
  if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
    {
      // The inner block destroys the mail and the action handle before the note they work on is
      // closed.
      KvMailMessage mail;
      mail.Initialize(note);
      KvActionHandle handle;
      uint16_t outcome = 0;
      uint32_t stats[21] = {};
      result = scanner->PostsiftItem(&mail, rule.filter, rule.rule, &outcome, stats, &handle);
      if (outcome != 0) result = -2;  // the mails are clean: nothing may change
    }
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return result;
}

// Scanners are created and loaded before the clock starts, so only thread start-up, scanning and
// joining are timed. Each thread has its own scanner; the rule is shared and passed as const.
double Rate(const Corpus& corpus, const Rule& rule, int threads, int rounds) {
  std::atomic<int> failures(0);
  std::vector<std::unique_ptr<KvZELKScanner>> scanners;
  for (int t = 0; t < threads; ++t) {
    scanners.emplace_back(new KvZELKScanner());
    scanners.back()->SetScannerType(KvZELKScanner::kMailScan);
    scanners.back()->LoadLocalSetting(rule.local);
    scanners.back()->LoadSettings(rule.local, rule.rule, rule.filter);
  }
  Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest may be
    // captured by reference, since all threads are joined before the function returns.
    pool.emplace_back([&, t]() {
      // The Notes runtime needs this on a thread before other calls there, paired with
      // NotesTermThread at the end.
      NotesInitThread();
      // Thread t takes every threads-th mail from t on: with eight threads, thread 3 scans mails
      // 3, 11, 19 and so on. Within a round no mail is scanned twice.
      for (int r = 0; r < rounds; ++r)
        for (size_t i = t; i < corpus.ids.size(); i += threads)
          if (ScanMail(scanners[t].get(), rule, corpus.ids[i]) != 0) ++failures;
      NotesTermThread();
    });
  }
  for (std::thread& thread : pool) thread.join();
  double seconds = Seconds(start);
  // Failed scans are only reported; they still count in the rate, so a rate printed after this
  // message is not a valid result.
  if (failures) std::fprintf(stderr, "%d scans failed\n", failures.load());
  return corpus.ids.size() * rounds / seconds;
}

// MIME work alone: every part read, parsed, every entity decoded.
double MimeSeconds(const Corpus& corpus) {
  Clock::time_point start = Clock::now();
  DBHANDLE db = NULLHANDLE;
  NSFDbOpen("mail.box", &db);
  for (NOTEID id : corpus.ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
    {
      // As in ScanMail, the mail and its parts must be gone before the note is closed.
      KvMailMessage mail;
      mail.Initialize(note);
      KvMIMEBodies parts;
      if (mail.GetMIMEBodies(&parts) == 0) {
        for (size_t p = 0; p < parts.GetItemCount(); ++p) {
          DWORD length = parts[p].GetRawContentLen();
          if (!parts[p].IsRealBody() || length == 0) continue;
          // Declared per part, so it outlives the parsing and decoding of that part below.
          std::vector<char> buffer(length + 3, 0);
          if (parts[p].GetRawContent(buffer.data()) != 0) continue;
          if (parts[p].CreateInputResource(buffer.data(), length, 1, nullptr) != 0) continue;
          // Walks the entity tree with an explicit stack instead of recursion. The last child is
          // visited first, which does not matter for a total time.
          std::vector<KvMsgEntity*> stack;
          if (KvMsgEntity* root = parts[p].GetRootEntity()) stack.push_back(root);
          while (!stack.empty()) {
            KvMsgEntity* entity = stack.back();
            stack.pop_back();
            for (int c = 0; c < entity->GetChildCount(); ++c) stack.push_back(entity->GetChild(c));
            KvMsgResourceLocator* content = nullptr;
            // The content is requested only for the time it takes; the locator handed back belongs
            // to this loop and is deleted at once.
            if (entity->GetBodyAttributes() && entity->GetContent(&content) == 0 && content)
              KvMsg_DeleteResourceLocator(content);
          }
        }
      }
    }
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return Seconds(start);
}

// The engine alone on what the scanner hands it: each decoded part typed
// and scanned (memory resources).
double EngineSeconds(const Corpus& corpus) {
  // Created before the clock starts, so the engine's start-up is not part of its share.
  NOKSIScanEngine engine(0);
  // Points into the corpus without copying: 200 mails give 400 parts, text and attachment in turn.
  std::vector<const std::string*> parts;
  for (size_t i = 0; i < corpus.attachments.size(); ++i) {
    parts.push_back(&corpus.texts[i]);
    parts.push_back(&corpus.attachments[i]);
  }
  Clock::time_point start = Clock::now();
  for (const std::string* part : parts) {
    const std::string& data = *part;
    NKDTYPE type = {};
    // Typing is part of the measured work; the result itself is not used.
    engine.DataType(engine.GetRunningHandle(), data.data(), static_cast<int>(data.size()), &type);
    _NKHANDLE* opened = nullptr;
    engine.OpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &opened);
    RESOURCE resource = {};
    // A memory resource has no file name, so path and name both get this text.
    char placeholder[] = "[n/a] memory scan";
    resource.path = placeholder;
    resource.name = placeholder;
    resource.handle = opened;
    resource.kind = NK_RESOURCE_MEMORY;
    KvZELKParaInfo para;  // no owner: the callback records nothing
    engine.SetVirusAction(0);
    engine.ScanResource(&resource, &para);
    if (opened) engine.CloseResource(opened);
  }
  return Seconds(start);
}

// Gives libclamav the engine's own signatures: the lines of the pattern file, without blank ones
// and those starting with '#' or '@', go into a temporary file that libclamav loads. The caller
// frees the result with cl_engine_free.
cl_engine* ClamEngine() {
  cl_init(CL_INIT_DEFAULT);
  cl_engine* clam = cl_engine_new();
  std::string folder = NOKSIScanEngine::GetLatestPatternPath();
  std::ifstream in(folder + "/kqz$vpn.002");
  std::string line, ndb;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#' && line[0] != '@') ndb += line + "\n";
  char path[] = "/tmp/virusbench-XXXXXX.ndb";
  // The 4 keeps ".ndb" as the ending; libclamav chooses the signature format by file extension.
  int fd = mkstemps(path, 4);
  if (write(fd, ndb.data(), ndb.size()) < 0) std::perror("write");
  close(fd);
  unsigned int count = 0;
  cl_load(path, clam, &count, CL_DB_STDOPT);
  // libclamav requires this step after loading and before the first scan. The signatures are in
  // memory by then, so the file can be removed.
  cl_engine_compile(clam);
  unlink(path);
  return clam;
}

double ClamSeconds(cl_engine* clam, const Corpus& corpus) {
  cl_scan_options options = {};
  // Sets every parser bit, so archives such as the zip attachments are opened too.
  options.parse = ~0u;
  Clock::time_point start = Clock::now();
  // Covers attachments only, whereas EngineSeconds also types and scans the text parts; the
  // printed ratio compares these unequal loads.
  for (const std::string& data : corpus.attachments) {
    cl_fmap_t* map = cl_fmap_open_memory(data.data(), data.size());
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scanmap_callback(map, nullptr, &name, &scanned, clam, &options, nullptr);
    cl_fmap_close(map);
  }
  return Seconds(start);
}

void Report(const char* label, const Corpus& corpus, const Rule& rule, int rounds, cl_engine* clam) {
  double one = Rate(corpus, rule, 1, rounds);
  double eight = Rate(corpus, rule, 8, rounds);
  KvZELKScanner scanner;
  scanner.SetScannerType(KvZELKScanner::kMailScan);
  scanner.LoadSettings(rule.local, rule.rule, rule.filter);
  Clock::time_point start = Clock::now();
  // One pass on the calling thread, like the MIME and engine timings, so their times can be set
  // against it.
  for (NOTEID id : corpus.ids) ScanMail(&scanner, rule, id);
  double full = Seconds(start);
  double mime = MimeSeconds(corpus);
  double engine = EngineSeconds(corpus);
  double clamav = ClamSeconds(clam, corpus);
  // A difference of separate measurements, so noise can push it below zero, which is printed as 0.
  // With 2.0 s in full, 0.5 s MIME and 1.2 s engine, the rest is 0.3 s and the engine's share 60%.
  double own = full - mime - engine;
  // The last figure is the gain from threads; x8.00 would be perfect scaling.
  std::printf("%-22s %6zu mails %8.1f MB | 1 thread %8.1f mails/s | 8 threads %8.1f mails/s (x%.2f)\n", label,
              corpus.ids.size(), corpus.bytes / 1048576.0, one, eight, eight / one);
  std::printf(
      "%-22s one pass %.3f s; measured apart (not additive, shared machine): engine %.3f s (%.0f%%), "
      "MIME %.3f s (%.0f%%), rest %.3f s\n",
      "", full, engine, 100 * engine / full, mime, 100 * mime / full, own > 0 ? own : 0.0);
  std::printf(
      "%-22s engine %.3f s (typing and scanning every part) beside libclamav direct %.3f s on the\n"
      "%-22s attachments alone (ratio %.2f)\n",
      "", engine, clamav, "", clamav > 0 ? engine / clamav : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int small = argc > 1 ? atoi(argv[1]) : 200;
  int zipped = argc > 2 ? atoi(argv[2]) : 8;
  char pattern[] = "/tmp/virusbench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  // Lies inside the temporary folder, so removing that folder at the end takes the data along.
  std::string dir = std::string(pattern) + "/data";
  domsim::SetupOptions options;
  options.dataDirectory = dir;
  options.programFolder = DOMSIM_BIN_DIR;
  options.hooksGiven = true;
  std::string error;
  // Has to come before the deposits, which go into this data directory.
  if (!domsim::DataDirectorySetup::Run(options, &error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return 1;
  }
  std::mt19937 rng(7);
  std::vector<std::string> mails, attachments, texts;
  for (int i = 0; i < small; ++i) {
    // 4096 bytes become 5464 Base64 characters plus 142 for line ends; with 4096 bytes of text and
    // the headers, that makes about 10 KiB.
    attachments.push_back(Words(rng, 4096));
    texts.push_back(Words(rng, 4096));
    mails.push_back(Mail(i, texts.back(), "notes.txt", attachments.back()));
  }
  Corpus smallCorpus = Deposit(dir, mails, attachments, texts);
  // Deposit has copied what the corpus needs. The lists must start empty so that index i means the
  // same mail in all three.
  mails.clear();
  attachments.clear();
  texts.clear();
  for (int i = 0; i < zipped; ++i) {
    std::string noise(5u << 20, '\0');
    // Random bytes do not compress, so the zip stays at about 5 MB, and its Base64 form in the
    // mail takes about 7 MB.
    for (char& c : noise) c = static_cast<char>(rng());
    attachments.push_back(noksi_test::MakeArchive({{"data.bin", noise}}, noksi_test::ArchiveKind::kZip));
    texts.push_back("The data set is attached.");
    mails.push_back(Mail(i, texts.back(), "data.zip", attachments.back()));
  }
  Corpus zipCorpus = Deposit(dir, mails, attachments, texts);

  // An argument starting with "=" tells the Notes runtime which notes.ini to use. The array points
  // into arg, which therefore has to outlive the call.
  std::string arg = "=" + dir + "/notes.ini";
  char program[] = "virusbench";
  char* args[] = {program, &arg[0], nullptr};
  if (NotesInitExtended(2, args) != NOERROR) return 1;
  KvEnsureMimeLibrary();
  KvI18NMessage::Init();
  {
    // The block ends the rule's keys before the runtime is shut down.
    Rule rule;
    MakeRule(&rule);
    // Comes before any scanner is made, and StaticCleanup follows once the reports are done.
    if (KvZELKScanner::StaticInit(rule.local, false, true) != 0) {
      std::fprintf(stderr, "engine start failed\n");
      return 1;
    }
    cl_engine* clam = ClamEngine();
    // Three rounds of 200 small mails give 600 scans per rate; the far larger zip mails get one
    // round.
    Report("10 KiB mails", smallCorpus, rule, 3, clam);
    Report("mails with a 5 MB zip", zipCorpus, rule, 1, clam);
    cl_engine_free(clam);
    KvZELKScanner::StaticCleanup();
    NSFNoteClose(rule.note);
    NSFDbClose(rule.db);
  }
  KvI18NMessage::Release();
  NotesTerm();
  // Runs after NotesTerm, when the runtime no longer uses the data directory.
  std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
  return 0;
}
