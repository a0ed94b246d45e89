// design_refresh.cpp - replacing a database's design notes by a template's.
#include "design_refresh.h"

#include <cstdio>

#include "console_log.h"
#include "notes/idtable.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Design notes: every class but documents, the ACL and replication formulas.
const WORD kDesignClasses = NOTE_CLASS_ALLNONDATA & ~(NOTE_CLASS_ACL | NOTE_CLASS_REPLFORMULA);

// Collects the ids of the design notes into a vector. The list is also empty on failure, so the
// caller has to look at the status and not at the size.
std::vector<NOTEID> DesignNotes(DBHANDLE db, STATUS* status) {
  std::vector<NOTEID> ids;
  // The zero start time asks for notes modified since the beginning, so design notes come back
  // whatever their age. The end time is filled in by the call and not needed here.
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  *status = NSFDbGetModifiedNoteTable(db, kDesignClasses, zero, &until, &table);
  if (*status != NOERROR) return ids;
  DWORD id = 0;
  // The first call must pass TRUE to start the scan, later ones FALSE to go on from the last id.
  // Copying the ids out lets the table be released before the caller starts to change the
  // database.
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) ids.push_back(id);
  IDDestroyTable(table);
  return ids;
}

}  // namespace

// Reads both lists of ids before changing anything, then deletes the old notes and copies the new
// ones inside one transaction. A template that cannot be opened or read thus leaves the database
// untouched. The count is meaningful only when NOERROR is returned: after a rollback or a failed
// commit it may still hold the copies that were undone.
STATUS DesignRefresh::Replace(const std::string& database, const std::string& templatePath, int* copied,
                              std::string* error) {
  *copied = 0;
  DbGuard target, source;
  STATUS status = target.Open(database);
  if (status != NOERROR) {
    *error = "cannot open " + database + ": " + StatusText(status);
    return status;
  }
  status = source.Open(templatePath);
  if (status != NOERROR) {
    *error = "cannot open " + templatePath + ": " + StatusText(status);
    return status;
  }
  std::vector<NOTEID> incoming = DesignNotes(source.get(), &status);
  if (status != NOERROR) {
    *error = "cannot read the design of " + templatePath + ": " + StatusText(status);
    return status;
  }
  // Taken before the copying starts, so the list of notes to delete cannot contain the ones just
  // brought in.
  std::vector<NOTEID> old = DesignNotes(target.get(), &status);
  if (status != NOERROR) {
    *error = "cannot read the design of " + database + ": " + StatusText(status);
    return status;
  }
  // One transaction: the database has its whole old design or the new one.
  status = NSFTransactionBegin(target.get(), 0);
  // Both loops test the status first: a failed begin skips them, and the first failing delete or
  // copy ends the work.
  for (size_t i = 0; status == NOERROR && i < old.size(); ++i) status = NSFNoteDelete(target.get(), old[i], UPDATE_FORCE);
  for (size_t i = 0; status == NOERROR && i < incoming.size(); ++i) {
    NOTEID made = 0;
    WORD noteClass = 0;
    status = NSFDbCopyNote(source.get(), nullptr, nullptr, incoming[i], target.get(), nullptr, nullptr, &made,
                           &noteClass);
    if (status == NOERROR) ++*copied;
  }
  // One check covers the begin, the deletes and the copies, as the status keeps the first error.
  if (status != NOERROR) {
    NSFTransactionRollback(target.get());
    *error = "cannot replace the design of " + database + ": " + StatusText(status);
    return status;
  }
  status = NSFTransactionCommit(target.get(), 0);
  if (status != NOERROR) *error = "cannot store the design of " + database + ": " + StatusText(status);
  return status;
}

// Accepts exactly two forms: for convert a database, a literal asterisk and a template; for design
// the switch -f and a database. Other arguments give the usage text and false. The database may
// already be set when false is returned.
bool DesignRefresh::ParseArguments(const std::string& task, const std::vector<std::string>& args,
                                   std::string* database, std::string* templatePath, std::string* error) {
  if (task == "convert" && args.size() == 3 && args[1] == "*") {
    *database = args[0];
    *templatePath = args[2];
    return true;
  }
  if (task == "design" && args.size() == 2 && args[0] == "-f") {
    *database = args[1];
    size_t dot = database->rfind('.');
    size_t slash = database->find_last_of("/\\");
    // The dot must belong to the file name, not to a folder. "mail/names.nsf" gives
    // "mail/names.ntf", but in "mail.v2/names" the dot at 4 lies before the slash at 7, so there
    // is no extension to replace and the usage error follows.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      *templatePath = database->substr(0, dot) + ".ntf";
      return true;
    }
  }
  *error = task == "convert" ? "usage: load convert <database> * <template>" : "usage: load design -f <database>";
  return false;
}

void DesignRefresh::PrintHelp(const std::string& task) {
  if (task == "convert")
    std::fputs(
        "usage: load convert <database> * <template>\n"
        "  The server's convert task: replaces the design notes of the database (every\n"
        "  class but documents, the ACL and replication formulas) by those of the template.\n",
        stdout);
  else
    std::fputs(
        "usage: load design -f <database>\n"
        "  The server's design task: replaces the design notes of the database by those\n"
        "  of its template, the database's path with the extension \".ntf\".\n",
        stdout);
  std::printf("  It runs inside the simulated server: give the command on its console\n"
              "  (domsim console <data dir> \"load %s ...\"); it writes its result there.\n",
              task.c_str());
}

// Returns 0 on success or after the help, 1 for wrong arguments or a failed replacement, and 2
// when the Notes runtime does not start.
int DesignRefresh::RunTask(const char* task, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Handled before the runtime is started, so the help can be read without a working server
  // environment.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintHelp(task);
    return 0;
  }
  // The console log is not open yet at this point, so the exit code is the only sign of this
  // failure.
  if (NotesInitExtended(0, nullptr) != NOERROR) return 2;
  char dir[256];
  OSGetDataDirectory(dir);
  ConsoleLog log(dir);
  std::string name = task, database, templatePath, error;
  // Capitalises the task's name for the log, "convert" to "Convert"; the name must not be empty.
  name[0] = static_cast<char>(toupper(name[0]));
  int result = 1;
  int copied = 0;
  // Replace runs only if the arguments were understood. Both failures log their message and leave
  // the result at 1.
  if (!ParseArguments(task, args, &database, &templatePath, &error)) {
    log.Append(name + ": " + error);
  } else if (Replace(database, templatePath, &copied, &error) != NOERROR) {
    log.Append(name + ": " + error);
  } else {
    log.Append(name + ": design of " + database + " replaced from " + templatePath + " (" + std::to_string(copied) +
               " design notes)");
    result = 0;
  }
  // Reached on every path after a successful start. The databases opened in Replace are local to
  // it, so their guards are already gone when the runtime ends.
  NotesTerm();
  return result;
}

}  // namespace domsim
