// event_hook_bench.cpp - what the hook adds to the note updates of a server
// process, and what the event filter's routing of one event costs.
//
// BM_StoreMail/<hook>: a new mail (Recipients, Subject, a 10 KB body text)
// stored in mail.box, without (0) and with (1) the hook loaded in the process
// as the smtp process: with the event filter's queue present the hook holds
// the mail before the update and forwards it after (the queue is emptied
// outside the timing). BM_SaveHeldMail/<hook>: see there. BM_UpdateDocument/<hook>: an update of one stored
// document by an untrusted user (forwarded as a document event).
// BM_RouteMailEvent/<queued>: the event filter routes one mailbox event to
// KV_MAIL_QUEUE, which already holds <queued> other records: the duplicate
// test scans all of them (the adversarial case is a scan task that fell
// behind).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KvEventFilter.h"
#include "KvEventQueue.h"
#include "StringPool.h"
#include "ZrnExtHook.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

// A data directory with a running runtime for one benchmark.
class DataDirectory {
 public:
  DataDirectory() {
    char pattern[] = "/tmp/zrn-hook-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
    FILE* ini = std::fopen((path_ + "/notes.ini").c_str(), "w");
    if (ini) {
      std::fprintf(ini, "[Notes]\nDirectory=%s\nServerName=CN=Mail01/O=Acme\n", path_.c_str());
      std::fclose(ini);
    }
    mkdir((path_ + "/zrntemp").c_str(), 0700);
    setenv("NOTES_DATA_DIR", path_.c_str(), 1);
    if (NotesInitExtended(0, nullptr) != 0) std::abort();
    if (NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE) != 0) std::abort();
    if (NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE) != 0) std::abort();
  }
  ~DataDirectory() {
    NotesTerm();
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string path_;
};

MQHANDLE OwnQueue(const char* name) {
  MQHANDLE q = 0;
  if (MQCreate(name, 0, 0) != 0 || MQOpen(name, 0, &q) != 0) std::abort();
  return q;
}

void Empty(MQHANDLE q) {
  char buffer[512];
  WORD length = 0;
  while (MQGet(q, buffer, sizeof buffer, 0, 0, &length) == 0) {
  }
}

void BM_StoreMail(benchmark::State& state) {
  DataDirectory dir;
  MQHANDLE filter = OwnQueue(KV_EMFILTER_QUEUE);
  if (state.range(0)) {
    MainEntryPoint();
    ZrnExtSetTaskName("/opt/domino/smtp");
  }
  DBHANDLE box = NULLHANDLE;
  NSFDbOpen("mail.box", &box);
  const std::string body(10 * 1024, 'b');
  for (auto _ : state) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(box, &note);
    NSFItemSetText(note, "Recipients", "Ann Able/Acme", MAXWORD);
    NSFItemSetText(note, "Subject", "hello", MAXWORD);
    NSFItemSetText(note, "Body", body.c_str(), static_cast<WORD>(body.size()));
    const STATUS updated = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    // A benchmark in error may not pause its timing: it ends at once.
    if (updated != 0) {
      state.SkipWithError("update failed");
      break;
    }
    state.PauseTiming();
    Empty(filter);
    state.ResumeTiming();
  }
  NSFDbClose(box);
  MQClose(filter, 0);
}
BENCHMARK(BM_StoreMail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// BM_SaveHeldMail/<hook>: the real-time task's save of a mail it holds (a
// verdict header or the scan mark added), without (0) and with (1) the hook
// loaded in the process as zrnreal: the hold stays and the after event is
// forwarded to the event filter.
void BM_SaveHeldMail(benchmark::State& state) {
  DataDirectory dir;
  MQHANDLE filter = OwnQueue(KV_EMFILTER_QUEUE);
  DBHANDLE box = NULLHANDLE;
  NSFDbOpen("mail.box", &box);
  NOTEHANDLE note = NULLHANDLE;
  NSFNoteCreate(box, &note);
  const std::string body(10 * 1024, 'b');
  NSFItemSetText(note, "Recipients", "Ann Able/Acme", MAXWORD);
  NSFItemSetText(note, "Subject", "hello", MAXWORD);
  NSFItemSetText(note, "Body", body.c_str(), static_cast<WORD>(body.size()));
  NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
  NSFItemSetText(note, "Mailbox_AppLock", "Quorvantix_ZRN", MAXWORD);
  if (NSFNoteUpdate(note, 0) != 0) state.SkipWithError("store failed");
  if (state.range(0)) {
    MainEntryPoint();
    ZrnExtSetTaskName("/opt/domino/zrnreal");
  }
  int i = 0;
  for (auto _ : state) {
    std::string verdict = "verdict " + std::to_string(++i % 2);
    NSFItemSetText(note, "X-KV-AS-Result", verdict.c_str(), MAXWORD);
    if (NSFNoteUpdate(note, UPDATE_FORCE) != 0) {
      state.SkipWithError("update failed");
      break;
    }
    state.PauseTiming();
    Empty(filter);
    state.ResumeTiming();
  }
  NSFNoteClose(note);
  NSFDbClose(box);
  MQClose(filter, 0);
}
BENCHMARK(BM_SaveHeldMail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_UpdateDocument(benchmark::State& state) {
  DataDirectory dir;
  MQHANDLE filter = OwnQueue(KV_EMFILTER_QUEUE);
  if (state.range(0)) {
    MainEntryPoint();
    ZrnExtSetTaskName("/opt/domino/http");
  }
  NotesSASetUserName("CN=Ann Able/O=Acme");
  DBHANDLE db = NULLHANDLE;
  NSFDbOpen("docs.nsf", &db);
  NOTEHANDLE note = NULLHANDLE;
  NSFNoteCreate(db, &note);
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFNoteUpdate(note, 0);
  int i = 0;
  for (auto _ : state) {
    std::string subject = "change " + std::to_string(++i);
    NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    if (NSFNoteUpdate(note, 0) != 0) {
      state.SkipWithError("update failed");
      break;
    }
    state.PauseTiming();
    Empty(filter);
    state.ResumeTiming();
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  NotesSASetUserName(nullptr);
  MQClose(filter, 0);
}
BENCHMARK(BM_UpdateDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RouteMailEvent(benchmark::State& state) {
  DataDirectory dir;
  MQHANDLE mail = OwnQueue(KV_MAIL_QUEUE);
  // The records queued ahead stay at the ring's head, so the space of each
  // routed record taken off behind them comes back only when the queue is
  // emptied: it is filled anew, outside the timing, long before the ring is
  // full (a full queue would route the mail to the wait for room instead).
  auto fill = [&]() {
    char buffer[512];
    WORD length = 0;
    MQScan(
        mail, buffer, sizeof buffer, 0, [](const unsigned char*, WORD, WORD, void*) -> STATUS { return ERR_MQ_DELETE_MSG; },
        nullptr, &length);
    for (int64_t i = 0; i < state.range(0); ++i) {
      std::string record = std::string(reinterpret_cast<const char*>(&i), 4) + "mail1.box" + std::string(1, '\0');
      MQPut(mail, 1, record.data(), static_cast<WORD>(record.size()), 0);
    }
  };
  fill();
  const int64_t kRoutesPerFill = 10000;
  int64_t routes = 0;
  KvEventFilter filter("CN=Mail01/O=Acme");
  EventInfo info;
  memset(&info, 0, sizeof info);
  info.eventId = 47;
  info.noteClass = 1;
  info.noteId = 0x7FFF0000;
  std::strcpy(info.dbPath, "mail.box");
  for (auto _ : state) {
    EventInfo working = info;
    if (filter.Route(&working) != KV_ROUTE_MAIL) {
      state.SkipWithError("not routed");
      break;
    }
    state.PauseTiming();
    char buffer[512];
    WORD length = 0;
    // Take off the routed record again (it is the last one queued).
    MQScan(
        mail, buffer, sizeof buffer, 0,
        [](const unsigned char* message, WORD, WORD, void*) -> STATUS {
          return std::strcmp(reinterpret_cast<const char*>(message) + 4, "mail.box") == 0 ? ERR_MQ_DELETE_MSG : 0;
        },
        nullptr, &length);
    if (++routes % kRoutesPerFill == 0) fill();
    state.ResumeTiming();
  }
  MQClose(mail, 0);
}
BENCHMARK(BM_RouteMailEvent)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// BM_RouteDeliveryEvents/<files>: the router delivers one mail to <files>
// mail files (one recipient each); the event filter routes the document
// event of each copy to KV_DB_QUEUE. Timed: the routing of those events,
// per mail (the per-recipient cost of the event filter).
void BM_RouteDeliveryEvents(benchmark::State& state) {
  DataDirectory dir;
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  MQHANDLE scanned = OwnQueue(KV_SCANNED_OID_QUEUE);
  const int files = static_cast<int>(state.range(0));
  std::vector<EventInfo> events;
  const std::string body(10 * 1024, 'b');
  mkdir("mail", 0700);
  for (int i = 0; i < files; ++i) {
    std::string path = "mail/user" + std::to_string(i) + ".nsf";
    if (NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE) != 0) std::abort();
    DBHANDLE handle = NULLHANDLE;
    NSFDbOpen(path.c_str(), &handle);
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(handle, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Body", body.c_str(), static_cast<WORD>(body.size()));
    NSFNoteUpdate(note, 0);
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.eventId = 47;
    info.noteClass = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &info.noteId);
    std::strcpy(info.dbPath, path.c_str());
    events.push_back(info);
    NSFNoteClose(note);
    NSFDbClose(handle);
  }
  KvEventFilter filter("CN=Mail01/O=Acme");
  for (auto _ : state) {
    bool routed = true;
    for (const EventInfo& event : events) {
      EventInfo working = event;
      if (filter.Route(&working) != KV_ROUTE_DB) routed = false;
    }
    if (!routed) {
      state.SkipWithError("not routed");
      break;
    }
    state.PauseTiming();
    Empty(db);
    state.ResumeTiming();
  }
  MQClose(scanned, 0);
  MQClose(db, 0);
}
BENCHMARK(BM_RouteDeliveryEvents)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
