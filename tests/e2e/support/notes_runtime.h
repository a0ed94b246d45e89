// notes_runtime.h - end-to-end test helper: the Notes runtime started in the
// test process on a data directory's notes.ini, to look into the databases
// the programs under test wrote.
#ifndef E2E_NOTES_RUNTIME_H
#define E2E_NOTES_RUNTIME_H

#include <string>

#include "notes/runtime.h"

namespace e2e {

class NotesRuntime {
 public:
  NotesRuntime() = default;
  NotesRuntime(const NotesRuntime&) = delete;
  NotesRuntime& operator=(const NotesRuntime&) = delete;
  ~NotesRuntime() { Close(); }

  STATUS Open(const std::string& dataDirectory) {
    std::string arg = "=" + dataDirectory + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    const STATUS status = NotesInitExtended(2, argv);
    open_ = status == NOERROR;
    return status;
  }
  // Stops the runtime if it was started (before the directory goes away).
  void Close() {
    if (open_) NotesTerm();
    open_ = false;
  }

 private:
  bool open_ = false;
};

}  // namespace e2e

#endif  // E2E_NOTES_RUNTIME_H
