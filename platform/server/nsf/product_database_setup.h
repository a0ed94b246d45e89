// product_database_setup.h - the product's databases of a fresh installation.
//
// "domsim setup" builds the product folder zrn of a new data directory from
// the readable sources in data/zrn (data/zrn/README.md describes them):
//   - every folder whose name ends in ".nsf" or ".ntf" is one database,
//     zrn/<folder name>; each "*.note" file in it is one note, stored in the
//     order of the file names (note_source.h gives the format). A database
//     that exists already (zrn/zrmsg.nsf, built from the catalogue texts)
//     receives the notes of its folder;
//   - a form note without its own "$Fields" item gets one listing the items
//     the folder's documents of that form carry, in the order first met;
//   - every other file (PredefinedDLPPolicy.dat) is copied into zrn as it is;
//     README.md files are documentation and are not copied.
// A source that does not read, or a note that cannot be stored, stops the
// build with a message naming the file and line.
#ifndef PLATFORM_SERVER_PRODUCT_DATABASE_SETUP_H
#define PLATFORM_SERVER_PRODUCT_DATABASE_SETUP_H

#include <string>
#include <vector>

#include "note_source.h"
#include "notes/nsfdb.h"

namespace domsim {

class NoteSourceWriter {
 public:
  // Stores one note source into an open database: class, fixed UNID,
  // items, and for a response its parent (which must be stored already).
  // False with a message naming the source.
  static bool Store(DBHANDLE db, const NoteSource& source, std::string* error);
};

class ProductDatabaseSetup {
 public:
  // With the runtime started on the data directory. `sourceFolder` is
  // data/zrn, `productFolder` the zrn folder of the data directory.
  // `created` receives one line per database ("zrn/zrconf.nsf, 57 notes")
  // and per copied file. False with a message in `error`.
  static bool Build(const std::string& sourceFolder, const std::string& productFolder,
                    std::vector<std::string>* created, std::string* error);
  // Adds "$Fields" to the form sources of one database (see above).
  static void DeriveFormFields(std::vector<NoteSource>* notes);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_PRODUCT_DATABASE_SETUP_H
