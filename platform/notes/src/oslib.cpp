// oslib.cpp - OSLoadLibrary / OSFreeLibrary, OSLoadProgram and OSPathNetParse.
//
// Programs are started without a shell: the argument text is split into
// words (double quotes group words) and handed to execv, so no character in
// a command can start another command. The child is started through an
// intermediate process that ends at once, so no zombie is left behind; a
// close-on-exec pipe reports whether execv succeeded.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "handle_table.h"
#include "notes/oslib.h"
#include "os_internal.h"

namespace notes_sa {
namespace {

// Maps library handles to dlopen handles, launches detached programs and splits network paths.
// Loaded libraries sit in one process-wide table as shared objects: loading adds an entry, symbol
// lookup borrows it and freeing removes it, and the destructor runs dlclose once the last owner
// lets go. Launching and path parsing keep no state between calls.
struct LoadedLibrary {
  void* dl = nullptr;
  ~LoadedLibrary() {
    if (dl) dlclose(dl);
  }
};

HandleTable<LoadedLibrary>& Libraries() {
  static HandleTable<LoadedLibrary> table;
  return table;
}

// Quotes toggle grouping and are dropped. in_word is tracked apart from the word's text so that an
// empty pair still counts: -f "my file" "" gives -f, my file and an empty word. An unclosed quote
// runs to the end of the text.
std::vector<std::string> SplitArguments(const char* text) {
  std::vector<std::string> words;
  if (!text) return words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (*p == ' ' || *p == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += *p;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// A non-null out needs room for MAXPATH chars; the longest text that fits is MAXPATH - 1, which
// leaves one for the terminator. A null out counts as success.
bool CopyBounded(const std::string& text, char* out) {
  if (!out) return true;
  if (text.size() >= MAXPATH) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS OSLoadLibrary(const char* libraryName, DWORD, HMODULE* retModule, void** retEntryPoint) {
  if (retModule) *retModule = NULLHANDLE;
  if (retEntryPoint) *retEntryPoint = nullptr;
  if (!libraryName || !*libraryName || !retModule) return ERR_SA_BAD_ARGUMENT;
  void* dl = nullptr;
  // A bare name is tried in the program folder first, then through dlopen's own search; a name
  // with a slash goes straight to dlopen.
  if (!std::strchr(libraryName, '/')) {
    std::string in_program_folder = ProgramDirectory() + "/" + libraryName;
    dl = dlopen(in_program_folder.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!dl) dl = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
  if (!dl) return ERR_SA_FILE_NOT_FOUND;
  auto library = std::make_shared<LoadedLibrary>();
  library->dl = dl;
  if (retEntryPoint) *retEntryPoint = dlsym(dl, "MainEntryPoint");
  *retModule = Libraries().Add(std::move(library));
  return NOERROR;
}

STATUS OSGetLibraryProc(HMODULE module, const char* symbol, void** retAddress) {
  if (!symbol || !retAddress) return ERR_SA_BAD_ARGUMENT;
  *retAddress = nullptr;
  auto library = Libraries().Get(module);
  if (!library) return ERR_SA_INVALID_HANDLE;
  *retAddress = dlsym(library->dl, symbol);
  return *retAddress ? NOERROR : ERR_SA_FILE_NOT_FOUND;
}

STATUS OSFreeLibrary(HMODULE module) { return Libraries().Remove(module) ? NOERROR : ERR_SA_INVALID_HANDLE; }

STATUS OSLoadProgram(const char* program, const char* folder, const char* args, WORD) {
  if (!program || !*program) return ERR_SA_BAD_ARGUMENT;
  std::string path = program;
  if (!std::strchr(program, '/')) {
    path = (folder && *folder ? std::string(folder) : ProgramDirectory()) + "/" + program;
  }
  std::vector<std::string> words = SplitArguments(args);
  words.insert(words.begin(), path);
  std::vector<char*> argv;
  // argv points into the strings of words, so it is built after the insert, and words must stay
  // unchanged until execv.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ERR_SA_IO;
  pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return ERR_SA_IO;
  }
  if (middle == 0) {
    close(report[0]);
    if (fork() == 0) {
      setsid();
      // This runs before execv, so a relative program path with a slash resolves from folder:
      // bin/tool with /srv starts /srv/bin/tool.
      if (folder && *folder && chdir(folder) != 0) {
        int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
      }
      execv(argv[0], argv.data());
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    _exit(0);
  }
  // While the parent held its own write end open, the read below could never see end of file.
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t got;
  // A successful execv closes the child's write end and read returns 0; a failed chdir or execv
  // sends its errno, and any such report becomes ERR_SA_FILE_NOT_FOUND.
  do {
    got = read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return got > 0 ? ERR_SA_FILE_NOT_FOUND : NOERROR;
}

STATUS OSPathNetParse(const char* pathName, char* retPort, char* retServer, char* retFile) {
  if (retPort) retPort[0] = '\0';
  if (retServer) retServer[0] = '\0';
  if (retFile) retFile[0] = '\0';
  if (!pathName) return ERR_SA_BAD_ARGUMENT;
  std::string path = pathName;
  std::string server;
  // The first "!!" splits the path: srv!!mail/a.nsf gives server srv and file mail/a.nsf. Without
  // one, the server stays empty and the whole path is the file.
  size_t bang = path.find("!!");
  if (bang != std::string::npos) {
    server = path.substr(0, bang);
    path = path.substr(bang + 2);
  }
  bool fits = CopyBounded(server, retServer);
  // The copy stands left of && so that the file is still written when the server did not fit.
  fits = CopyBounded(path, retFile) && fits;
  return fits ? NOERROR : ERR_SA_BUFFER_TOO_SMALL;
}
