// Mails per second through the malware scanners, and where the time goes.
//
// Two mails, deposited once into the mail box of a data directory made by
// "domsim setup" (engines and patterns installed):
//   10KB   a text body and a 4 KB text attachment, about 10 KB in all;
//   5MBzip a short body and a 5 MB zip (four 1 MB members of random bytes,
//          like pictures, and 3 MB of text), base64 in the mail (6.8 MB);
//   1KB    a short text body and a 400-byte text attachment, about 1 KB in
//          all (where the fixed cost per mail and per part shows).
// Every benchmark runs on one and on eight threads (real time; each thread
// has its own engine object and opens its own note), items = mails:
//   virus_scanner / attachment_scanner  the scanner's PostsiftItem on the
//          held mail (the mails are clean, so nothing is written back);
//   engine     the engine work of that mail alone: the files the virus
//          scanner hands the engine (every part's decoded content: the text
//          body and the attachment) scanned through a NOKSIScanEngine object;
//   mime       the MIME work of that mail alone: MIME parts read and parsed
//          by the mail model, every entity's decoded content fetched (what
//          the scanner does before it calls the engine);
//   clamav     reference: libclamav scanning the same files directly with
//          the same signatures (archives unpacked by itself). The virus
//          scanner's count of files scanned per mail must be the count of
//          those files, so both sides do the same work;
//   gmime      reference: GMime parsing the same RFC 822 source and decoding
//          every part.
// Every side starts from its mail in memory: the references from the bytes,
// the scanner and the mail model from the held note, opened per mail with its
// database outside the timed part (the server's flow opens them once for all
// rules and filters of a mail, and the references read no store either). The
// mail object is made, used and deleted inside it: the parses it keeps are
// the scanner's work. SCANNERS_BENCH_TIME_OPEN=1 times the opening and the
// closing too, as rows measured before this rule did.
// The shares of the scanner's time are engine/scanner and mime/scanner (see
// ratios.txt); the rest is the scanner's own code and the Notes stand-in.
// The engine's memo of clean contents is switched off (NOKSI_CLEAN_MEMO=off):
// the same files are scanned in every iteration, on both sides alike.
// The machine is shared while these run: figures are noisy.
#include <benchmark/benchmark.h>
#include <clamav.h>
#include <gmime/gmime.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "NOKSIScanEngine.h"
#include "demo_samples.h"
#include "kvmsg/kvmsg.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"
#include "sample_files.h"

// The mail model's walks leave a multipart's header section alone unparsed
// where it can tell one.
#if __has_include("KvMimeBareHead.h")
#define BENCH_SKIPS_BARE_HEADS 1
#endif

// The scanners are measured when they are part of the library.
#if __has_include("KvZELKScanner.h")
#include "KvZELKScanner.h"
#define BENCH_VIRUS_SCANNER 1
#endif
#if __has_include("KvAttachmentScanner.h")
#include "KvAttachmentScanner.h"
#define BENCH_ATTACHMENT_SCANNER 1
#endif

namespace {

enum MailKind { kSmall = 0, kZip = 1, kTiny = 2 };
const char* const kMailNames[] = {"10KB", "5MBzip", "1KB"};

struct BenchMail {
  std::string source;      // RFC 822 text as deposited
  std::string attachment;  // the attachment's decoded bytes
  NOTEID id = 0;           // the held mail in mail.box
  // The files the virus scanner hands the engine for this mail: each part's
  // decoded content as the mail model gives it, in the scanner's order.
  std::vector<std::string> files;
};

uint64_t WalkMime(NOTEHANDLE note, std::vector<std::string>* files = nullptr);
uint64_t WalkHeldMail(NOTEID id, std::vector<std::string>* files);

std::string Words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"report",   "quarterly", "invoice",  "customer", "delivery", "figures",
                                       "attached", "meeting",   "schedule", "budget",   "contract", "review",
                                       "regards",  "please",    "confirm",  "shipment", "account",  "balance"};
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    text += (rng() % 12 == 0) ? "\r\n" : " ";
  }
  text.resize(size);
  return text;
}

std::string MailSource(const std::string& body, const std::string& name, const char* type,
                       const std::string& attachment) {
  return "From: Alice Sender <alice@acme.example>\r\n"
         "To: Bob <bob@acme.example>\r\n"
         "Subject: figures for the review\r\n"
         "Message-ID: <bench-" +
         name +
         "@acme.example>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n"
         "--b0undary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
         body + "\r\n--b0undary\r\nContent-Type: " + type + "; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + domsim::DemoSamples::Base64Lines(attachment) +
         "--b0undary--\r\n";
}

// Configuration keys for the scanners, their values read from items of a
// note in a scratch database as the configuration loader reads them. Keys
// are made one at a time (the note is shared).
class KeyBuilder {
 public:
  bool Open() {
    if (NSFDbCreate("benchkeys.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR) return false;
    return db_.Open("benchkeys.nsf") == NOERROR && NSFNoteCreate(db_.get(), &note_) == NOERROR;
  }
  KvRegKey* Root(const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    roots_.emplace_back(new KvRegKey());
    KvRegKey* key = nullptr;
    roots_.back()->CreateKey(name, &key);
    return key;
  }
  KvRegKey* Sub(KvRegKey* key, const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    KvRegKey* sub = nullptr;
    key->CreateKey(name, &sub);
    return sub;
  }
  // One entry: a text; list: a text list.
  void Set(KvRegKey* key, const char* name, const std::vector<std::string>& entries, bool list = false) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string item = "V" + std::to_string(++items_);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!list) {
        NSFItemSetText(note_, item.c_str(), entries[i].c_str(), static_cast<WORD>(entries[i].size()));
      } else if (i == 0) {
        NSFItemCreateTextList(note_, item.c_str(), entries[i].c_str(), static_cast<WORD>(entries[i].size()));
      } else {
        NSFItemAppendTextList(note_, item.c_str(), entries[i].c_str(), static_cast<WORD>(entries[i].size()), TRUE);
      }
    }
    key->SetValue(name, list ? KV_REG_TEXTLIST : KV_REG_TEXT, note_, item.c_str());
  }
  void SetNumber(KvRegKey* key, const char* name, double value) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string item = "V" + std::to_string(++items_);
    NUMBER number = value;
    NSFItemSetNumber(note_, item.c_str(), &number);
    key->SetValue(name, KV_REG_NUMBER, note_, item.c_str());
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  domsim::DbGuard db_;
  NOTEHANDLE note_ = NULLHANDLE;
  std::vector<std::unique_ptr<KvRegKey>> roots_;
  int items_ = 0;
};

// The data directory, the two mails and the engines, made once.
struct Environment {
  std::string dir;
  BenchMail mails[3];
  cl_engine* clam = nullptr;
  KeyBuilder keys;
  KvRegKey* local = nullptr;
  bool ready = false;

  Environment() {
    char pattern[] = "/tmp/scanners-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    std::string output;
    if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", dir}, &output) != 0) {
      fprintf(stderr, "domsim setup failed: %s\n", output.c_str());
      return;
    }
    std::mt19937 rng(20261217);
    mails[kSmall].attachment = Words(rng, 4096);
    mails[kSmall].source = MailSource(Words(rng, 4000), "report.txt", "text/plain", mails[kSmall].attachment);
    std::vector<noksi_test::Member> members;
    for (int i = 0; i < 4; ++i) {
      std::string random(1 << 20, '\0');
      for (char& c : random) c = static_cast<char>(rng() & 0xFF);
      members.push_back({"photo" + std::to_string(i) + ".jpg", random});
    }
    members.push_back({"minutes.txt", Words(rng, 3 << 20)});
    mails[kZip].attachment = noksi_test::MakeArchive(members, noksi_test::ArchiveKind::kZip);
    mails[kZip].source = MailSource(Words(rng, 600), "material.zip", "application/zip", mails[kZip].attachment);
    mails[kTiny].attachment = Words(rng, 400);
    mails[kTiny].source = MailSource(Words(rng, 160), "note.txt", "text/plain", mails[kTiny].attachment);
    for (BenchMail& mail : mails) {
      std::string file = dir + "/mail-" + std::to_string(&mail - mails) + ".eml";
      std::ofstream(file, std::ios::binary) << mail.source;
      if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"deposit", dir, file}, &output) != 0) {
        fprintf(stderr, "deposit failed: %s\n", output.c_str());
        return;
      }
      mail.id = static_cast<NOTEID>(strtoul(output.c_str() + output.rfind('\t') + 1, nullptr, 10));
    }

    std::string arg = "=" + dir + "/notes.ini";
    char program[] = "scannersbench";
    char* argv[] = {program, &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR || !KvEnsureMimeLibrary() || !keys.Open()) return;
    local = keys.Root("local");
    keys.Set(local, "MailScanTempDir", {dir + "/scantemp"});
    mkdir((dir + "/scantemp").c_str(), 0700);
#ifdef BENCH_VIRUS_SCANNER
    // The virus filter starts the engine for the process (with its callbacks).
    if (KvZELKScanner::StaticInit(local, false, true) != 0) {
#else
    if (NOKSIScanEngine::StaticInit(0, true) != 0) {
#endif
      fprintf(stderr, "the virus-scan engine did not start\n");
      return;
    }
    for (BenchMail& mail : mails) {
      if (WalkHeldMail(mail.id, &mail.files) < mail.attachment.size()) {
        fprintf(stderr, "the files of mail %d could not be read\n", static_cast<int>(&mail - mails));
        return;
      }
    }
    ready = StartClamav();
    g_mime_init();
  }

  // libclamav with the signatures of the installed main and spyware patterns.
  bool StartClamav() {
    cl_init(CL_INIT_DEFAULT);
    clam = cl_engine_new();
    std::string folder = NOKSIScanEngine::GetLatestPatternPath();
    std::string text;
    for (const char* name : {"kqz$vpn.002", "xwaptn.001"}) {
      std::ifstream in(folder + "/" + name, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      text += "\n";
    }
    std::string ndb;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line[0] != '#' && line[0] != '@') ndb += line + "\n";
      at = end == std::string::npos ? text.size() : end + 1;
    }
    std::string path = dir + "/bench.ndb";
    std::ofstream(path) << ndb;
    unsigned int count = 0;
    // libclamav remembers clean files by hash; the same bytes scanned again
    // would cost nothing, so the cache is off (as in the engine's own
    // libclamav engine: both sides do the same work).
    cl_engine_set_num(clam, CL_ENGINE_DISABLE_CACHE, 1);
    // libclamav makes and removes a folder per scan; the engine keeps those
    // on a memory filesystem, and so does the reference.
    static char scratch[] = "/dev/shm/scanners-bench-clamav-XXXXXX";
    if (mkdtemp(scratch) != nullptr) {
      cl_engine_set_str(clam, CL_ENGINE_TMPDIR, scratch);
      atexit([] { rmdir(scratch); });
    }
    return cl_load(path.c_str(), clam, &count, CL_DB_STDOPT) == CL_SUCCESS && cl_engine_compile(clam) == CL_SUCCESS;
  }
};

Environment& Env() {
  static Environment* environment = new Environment;  // kept to the end: the engine outlives every thread
  return *environment;
}

int CountDetections(NKCONTEXT, NKPFCB* block, int stage, int*) {
  if (block != nullptr && block->userData != nullptr && stage == NK_STAGE_BEFORE && block->status > 0) {
    ++*static_cast<int*>(block->userData);
  }
  return 0;
}

void SetMailCounters(benchmark::State& state, const BenchMail& mail) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.source.size()));
}

// ---- engine work alone ----------------------------------------------------------

void BM_Engine(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  const BenchMail& mail = env.mails[kind];
  NOKSIScanEngine engine(0);
  if (!engine.IsInstanceInitSuccess()) return state.SkipWithError("no engine object");
  engine.SetDecompressLayer(5);
  engine.SetProcessFileCallBackFunc(engine.GetRunningHandle(), &CountDetections);
  int detections = 0;
  for (auto _ : state) {
    for (const std::string& file : mail.files) {
      _NKHANDLE* resource = nullptr;
      engine.OpenResource(file.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(file.size()), &resource);
      std::string path = "[memory]", name = "attachment";
      RESOURCE res = {&path[0], &name[0], resource, NK_RESOURCE_MEMORY, 0};
      engine.SetVirusAction(0);
      if (engine.ScanResource(&res, &detections) != 0) state.SkipWithError("scan failed");
      engine.CloseResource(resource);
    }
  }
  if (detections != 0) state.SkipWithError("a clean mail was detected");
  SetMailCounters(state, mail);
}

void BM_Clamav(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  const BenchMail& mail = env.mails[kind];
  cl_scan_options options = {};
  options.general = CL_SCAN_GENERAL_ALLMATCHES;
  options.parse = ~0u;
  for (auto _ : state) {
    for (const std::string& file : mail.files) {
      cl_fmap_t* map = cl_fmap_open_memory(file.data(), file.size());
      const char* virus = nullptr;
      if (cl_scanmap_callback(map, "attachment", &virus, nullptr, env.clam, &options, nullptr) == CL_VIRUS) {
        state.SkipWithError("a clean mail was detected");
      }
      cl_fmap_close(map);
    }
  }
  SetMailCounters(state, mail);
}

// ---- MIME work alone ---------------------------------------------------------------

// The bytes a content locator holds (in memory or in its file).
std::string ContentOf(KvMsgResourceLocator* locator) {
  if (locator->GetKind() == KVMSG_RESOURCE_MEMORY && locator->GetData() != nullptr)
    return std::string(static_cast<const char*>(locator->GetData()), locator->GetSize());
  std::ifstream in(locator->GetPath() != nullptr ? locator->GetPath() : "", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fetches every entity's decoded content of an open note through the mail
// model, as the virus scanner's MIME walk does; the bytes fetched. With
// `files`, each content is kept there too.
uint64_t WalkMime(NOTEHANDLE note, std::vector<std::string>* files) {
  KvMailMessage mail;
  mail.Initialize(note);
  KvMIMEBodies parts;
  if (mail.GetMIMEBodies(&parts) != 0) return 0;
  uint64_t bytes = 0;
  for (size_t index = 0; index < parts.GetItemCount(); ++index) {
    KvMIMEbody& part = parts[index];
    if (!part.IsRealBody()) continue;
    DWORD length = part.GetRawContentLen();
    if (length == 0) continue;
#if BENCH_SKIPS_BARE_HEADS
    if (part.IsBareMultipartHead()) continue;  // the scanners leave it unparsed
#endif
    std::unique_ptr<char[]> buffer(new char[length + 3]());
    const bool simple = parts.bIsSimpleMIMEMail();
    char* content = buffer.get() + (simple ? 2 : 0);
    if (simple) memcpy(buffer.get(), "\r\n", 2);
    int read = part.GetRawContent(content);
    if (read == 0)
      read = part.CreateInputResource(buffer.get(), length + (simple ? 2 : 0), KVMSG_RESOURCE_MEMORY, nullptr);
    if (read != 0) return 0;
    for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      if (entity->GetBodyAttributes() == nullptr) continue;
      KvMsgResourceLocator* locator = nullptr;
      entity->GetContent(&locator);
      if (locator != nullptr) {
        bytes += locator->GetSize();
        if (files != nullptr) files->push_back(ContentOf(locator));
        KvMsg_DeleteResourceLocator(locator);
      }
    }
  }
  return bytes;
}

// The held mail's note and its database, opened for one mail and closed
// again; outside the timed part unless SCANNERS_BENCH_TIME_OPEN=1.
class HeldNote {
 public:
  HeldNote(benchmark::State& state, NOTEID id) : m_state(state) {
    Untimed untimed(m_state);
    m_opened = m_db.Open("mail.box") == NOERROR && m_note.Open(m_db.get(), id) == NOERROR;
  }
  ~HeldNote() {
    Untimed untimed(m_state);
    m_note.Close();
    m_db.Close();
  }
  HeldNote(const HeldNote&) = delete;
  HeldNote& operator=(const HeldNote&) = delete;
  bool opened() const { return m_opened; }
  NOTEHANDLE get() { return m_note.get(); }

 private:
  // Stops the clock for its scope.
  class Untimed {
   public:
    explicit Untimed(benchmark::State& state) : m_state(TimesOpening() ? nullptr : &state) {
      if (m_state != nullptr) m_state->PauseTiming();
    }
    ~Untimed() {
      if (m_state != nullptr) m_state->ResumeTiming();
    }

   private:
    benchmark::State* m_state;
  };
  static bool TimesOpening() {
    static const bool times = getenv("SCANNERS_BENCH_TIME_OPEN") != nullptr &&
                              strcmp(getenv("SCANNERS_BENCH_TIME_OPEN"), "1") == 0;
    return times;
  }

  benchmark::State& m_state;
  domsim::DbGuard m_db;
  domsim::NoteGuard m_note;
  bool m_opened = false;
};

// Opens the held mail and walks it (set-up: the files the references scan).
uint64_t WalkHeldMail(NOTEID id, std::vector<std::string>* files) {
  domsim::DbGuard db;
  domsim::NoteGuard note;
  if (db.Open("mail.box") != NOERROR || note.Open(db.get(), id) != NOERROR) return 0;
  return WalkMime(note.get(), files);
}

void BM_Mime(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  const BenchMail& mail = env.mails[kind];
  for (auto _ : state) {
    HeldNote note(state, mail.id);
    if (!note.opened()) return state.SkipWithError("mail not opened");
    if (WalkMime(note.get()) < mail.attachment.size()) state.SkipWithError("attachment not read");
  }
  SetMailCounters(state, mail);
}

void DecodePart(GMimeObject*, GMimeObject* part, gpointer user) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return;
  GMimeStream* sink = g_mime_stream_mem_new();
  *static_cast<uint64_t*>(user) += g_mime_data_wrapper_write_to_stream(content, sink);
  g_object_unref(sink);
}

void BM_Gmime(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  const BenchMail& mail = env.mails[kind];
  for (auto _ : state) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mail.source.data(), mail.source.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    uint64_t bytes = 0;
    if (message != nullptr) {
      g_mime_message_foreach(message, DecodePart, &bytes);
      g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    if (bytes < mail.attachment.size()) state.SkipWithError("attachment not decoded");
  }
  SetMailCounters(state, mail);
}

// ---- the scanners -------------------------------------------------------------------

// A held mail bound for one scan; the mail object (with the parses it
// keeps) is deleted before the note closes.
struct OpenMail {
  OpenMail(benchmark::State& state, NOTEID id) : note(state, id) {
    if (!note.opened()) return;
    mail.Initialize(note.get());
    handle.SetTaskType(KvActionHandle::kRealTimeMail);
  }
  HeldNote note;
  KvMailMessage mail;
  KvActionHandle handle;
};

// Runs a loaded scanner over the held mail once per iteration; every mail is
// clean and must pass.
// countsScans: the scanner counts the files it scanned (statistics index
// kStatScannedFiles): they must be the mail's files the references scan.
template <typename Scanner>
void RunScanner(benchmark::State& state, const BenchMail& mail, Scanner* scanner, KvRegKey* filter, KvRegKey* rule,
                bool countsScans) {
  uint32_t statistics[21] = {};
  for (auto _ : state) {
    OpenMail open(state, mail.id);
    if (!open.note.opened()) return state.SkipWithError("mail not opened");
    uint16_t outcome = 0;  // a pass may leave it as it is
    statistics[KvScanner::kStatScannedFiles] = 0;
    int status = scanner->PostsiftItem(&open.mail, filter, rule, &outcome, statistics, &open.handle);
    if (countsScans && statistics[KvScanner::kStatScannedFiles] != mail.files.size()) {
      std::string error = "the scanner scanned " + std::to_string(statistics[KvScanner::kStatScannedFiles]) +
                          " files, the references " + std::to_string(mail.files.size());
      return state.SkipWithError(error.c_str());
    }
    if (status != 0 || outcome != 0) {
      std::string error =
          "the clean mail did not pass: status " + std::to_string(status) + ", outcome " + std::to_string(outcome);
      return state.SkipWithError(error.c_str());
    }
  }
  SetMailCounters(state, mail);
}

#ifdef BENCH_VIRUS_SCANNER
// A rule with the virus filter on and its defaults (decompress layers, file
// size limits, unscannable-file action) as the configuration leaves them.
void BM_VirusScanner(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  KvRegKey* rule = env.keys.Root("Rule1");
  env.keys.Set(rule, "RuleName", {"Virus rule"});
  KvRegKey* filter = env.keys.Sub(rule, "VirusScan");
  env.keys.Set(filter, "Enabled", {"1"});
  env.keys.Sub(rule, "UnscanFile");
  KvZELKScanner scanner;
  scanner.SetScannerType(KvZELKScanner::kMailScan);
  {
    std::lock_guard<std::mutex> guard(env.keys.mutex());
    scanner.LoadLocalSetting(env.local);
    if (scanner.LoadSettings(env.local, rule, filter) != 0) return state.SkipWithError("settings not loaded");
  }
  RunScanner(state, env.mails[kind], &scanner, filter, rule, true);
}
#endif

#ifdef BENCH_ATTACHMENT_SCANNER
// A type check of names and true types, inside archives too, and a size
// check (each attachment over 20 MB); nothing in the mails matches.
void BM_AttachmentScanner(benchmark::State& state, MailKind kind) {
  Environment& env = Env();
  if (!env.ready) return state.SkipWithError("no environment");
  KvRegKey* filter = env.keys.Root("filter");
  env.keys.Set(filter, "AttTypeEnabled", {"Y"});
  env.keys.Set(filter, "AttTypeBlockingChoice", {"1"});
  env.keys.Set(filter, "AttTypeMatchAction", {"D"});
  env.keys.Set(filter, "AttTypeExtensionsList", {"*.EXE", "*.COM", "*.SCR", "*.VBS", "*.BAT"}, true);
  env.keys.Set(filter, "AttTypeRealTypeList", {"7,", "5,"}, true);
  env.keys.Set(filter, "AttTypeBlockingCompressedEnabled", {"Y"});
  env.keys.Set(filter, "AttSizeEnabled", {"Y"});
  env.keys.Set(filter, "AttSizeChoice", {"1"});
  env.keys.Set(filter, "AttSizeCompare", {"2"});
  env.keys.SetNumber(filter, "AttSizeThreshold", 20971520);
  env.keys.Set(filter, "AttSizeMatchAction", {"Q"});
  KvAttachmentScanner scanner;
  {
    std::lock_guard<std::mutex> guard(env.keys.mutex());
    if (scanner.LoadSettings(env.local, nullptr, filter) != 0) return state.SkipWithError("settings not loaded");
  }
  RunScanner(state, env.mails[kind], &scanner, nullptr, nullptr, false);
}
#endif

void Register(const char* what, void (*bench)(benchmark::State&, MailKind)) {
  for (MailKind kind : {kSmall, kZip, kTiny}) {
    std::string name = std::string(what) + "/" + kMailNames[kind];
    // At least 2 s per run whatever --benchmark_min_time says: a shorter run
    // of 20-200 ms mails on eight threads is mostly each thread's first mail.
    benchmark::RegisterBenchmark(name.c_str(), bench, kind)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The engine's memo of clean contents is off: every row scans the same
  // files over and over, and these rows compare scanning with libclamav's
  // (whose own clean-file cache is off as well).
  setenv("NOKSI_CLEAN_MEMO", "off", 1);
#ifdef BENCH_VIRUS_SCANNER
  Register("virus_scanner", BM_VirusScanner);
#endif
#ifdef BENCH_ATTACHMENT_SCANNER
  Register("attachment_scanner", BM_AttachmentScanner);
#endif
  Register("engine", BM_Engine);
  Register("clamav", BM_Clamav);
  Register("mime", BM_Mime);
  Register("gmime", BM_Gmime);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Environment& env = Env();
  if (!env.dir.empty() && getenv("SCANNERS_BENCH_KEEP_DIR") == nullptr) {
#ifdef BENCH_VIRUS_SCANNER
    KvZELKScanner::StaticCleanup();
#else
    NOKSIScanEngine::StaticCleanup();
#endif
    std::string command = "rm -rf '" + env.dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", env.dir.c_str());
  }
  return 0;
}
