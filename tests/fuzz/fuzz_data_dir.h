// fuzz_data_dir.h - a temporary data directory with the Notes runtime
// started on it, for fuzz targets that need databases, notes or notes.ini.
// Made on first use, stopped and removed when the process exits normally.
#ifndef TESTS_FUZZ_FUZZ_DATA_DIR_H
#define TESTS_FUZZ_FUZZ_DATA_DIR_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "notes/nsfdb.h"
#include "notes/runtime.h"

class FuzzDataDir {
 public:
  // The one directory of the process; aborts when it cannot be made.
  static FuzzDataDir& Get() {
    static FuzzDataDir* dir = new FuzzDataDir();  // lives until exit
    return *dir;
  }
  const std::string& path() const { return path_; }
  // A scratch database "fuzz.nsf" of the directory, opened once.
  DBHANDLE Database() {
    if (db_ == NULLHANDLE) {
      NSFDbCreate("fuzz.nsf", DBCLASS_NOTEFILE, FALSE);
      if (NSFDbOpen("fuzz.nsf", &db_) != NOERROR) Fail("cannot open fuzz.nsf");
    }
    return db_;
  }
  // Writes bytes to a file of the directory; its full path.
  std::string WriteFile(const std::string& name, const void* data, size_t size) {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
  }
  // The notes.ini the runtime started with.
  static const char* BaseIni() { return "[Notes]\nServerName=CN=Mail01/O=Acme\nKeyFilename=server.id\n"; }

 private:
  FuzzDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzdata-XXXXXX";
    if (!mkdtemp(&pattern[0])) Fail("mkdtemp");
    path_ = pattern;
    std::ofstream(path_ + "/notes.ini") << BaseIni();
    setenv("NOTES_DATA_DIR", path_.c_str(), 1);
    if (NotesInitExtended(0, nullptr) != NOERROR) Fail("runtime start");
    std::atexit(&FuzzDataDir::Remove);
  }
  static void Remove() {
    FuzzDataDir& dir = Get();
    if (dir.db_ != NULLHANDLE) NSFDbClose(dir.db_);
    NotesTerm();
    std::string command = "rm -rf '" + dir.path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "fuzz: cannot remove %s\n", dir.path_.c_str());
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "fuzz data directory: %s failed\n", what);
    std::abort();
  }

  std::string path_;
  DBHANDLE db_ = NULLHANDLE;
};

#endif  // TESTS_FUZZ_FUZZ_DATA_DIR_H
