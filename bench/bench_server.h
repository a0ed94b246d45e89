// bench_server.h - what the benchmarks that run the simulated server with
// the product share: the scan threads of the local settings, and the stop.
#ifndef BENCH_BENCH_SERVER_H
#define BENCH_BENCH_SERVER_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "console_socket.h"
#include "notes_handles.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "program_runner.h"

namespace bench {

class BenchServer {
 public:
  // ThreadsMailScan of the local settings in zrn/zrconf.nsf of the data
  // directory the runtime is on; false when it cannot be written.
  static bool SetScanThreads(int threads) {
    return ChangeLocalSettings([threads](NOTEHANDLE note) {
      NUMBER value = threads;
      return NSFItemSetNumber(note, "ThreadsMailScan", &value) == NOERROR;
    });
  }
  // Excludetask of the local settings: the one Domino task whose saves
  // raise no database events for the product.
  static bool SetExcludedTask(const char* task) {
    return ChangeLocalSettings([task](NOTEHANDLE note) {
      return NSFItemCreateTextList(note, "Excludetask", task, MAXWORD) == NOERROR;
    });
  }
  // Opens the local settings document, lets `change` write its items and
  // saves it; false when any step fails.
  template <typename Change>
  static bool ChangeLocalSettings(Change change) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return false;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "LocalSettings") continue;
      return change(note.get()) && NSFNoteUpdate(note.get(), 0) == NOERROR;
    }
    return false;
  }
  // "quit" through the console, killed when it has not ended in 30 s;
  // *server is 0 afterwards.
  static void Stop(const std::string& dir, pid_t* server) {
    if (*server <= 0) return;
    std::string answer, error;
    domsim::ConsoleClient::Send(dir, "quit", &answer, &error);
    int code = 0;
    if (!domsim::ProgramRunner::WaitFor(*server, 30000, &code)) {
      kill(*server, SIGKILL);
      domsim::ProgramRunner::WaitFor(*server, 2000, &code);
    }
    *server = 0;
  }
};

}  // namespace bench

#endif  // BENCH_BENCH_SERVER_H
