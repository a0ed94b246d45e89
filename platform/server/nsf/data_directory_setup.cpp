// data_directory_setup.cpp - creating the files of a data directory.
#include "data_directory_setup.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "domino_directory.h"
#include "engine_install.h"
#include "install_tree.h"
#include "ini_file.h"
#include "message_catalogue_setup.h"
#include "notes/acl.h"
#include "notes/nif.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "product_database_setup.h"
#include "validator_install.h"

namespace domsim {
namespace {

constexpr const char* kProductHook = "libzrnext.so";

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out || !(out << in.rdbuf())) {
    *error = "Cannot copy " + from + " to " + to;
    return false;
  }
  return true;
}

bool MakeFolders(const std::string& path, std::string* error) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "Cannot create folder " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Links target into the newest version folder "V<a>.<b>.<c>.<d>" of the
// program folder, made as the installed build's when there is none.
bool LinkProgramLibrary(const std::string& programFolder, const std::string& name, const std::string& target,
                        std::string* error) {
  std::string newest;
  int best[4] = {-1, -1, -1, -1};
  if (DIR* folder = opendir(programFolder.c_str())) {
    while (dirent* entry = readdir(folder)) {
      int v[4] = {0, 0, 0, 0};
      if (entry->d_name[0] != 'V' || std::sscanf(entry->d_name + 1, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) < 1)
        continue;
      if (std::lexicographical_compare(best, best + 4, v, v + 4)) {
        std::copy(v, v + 4, best);
        newest = entry->d_name;
      }
    }
    closedir(folder);
  }
  if (newest.empty()) {
    newest = "V5.6.1.3100";
    if (!MakeFolders(programFolder + "/" + newest, error)) return false;
  }
  std::string link = programFolder + "/" + newest + "/" + name;
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = "Cannot link " + link + " to " + target + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

// A view or folder design note.
STATUS CreateDesignView(DBHANDLE db, const char* title, bool folder, bool isDefault) {
  NoteGuard note;
  STATUS status = note.Create(db);
  WORD noteClass = NOTE_CLASS_VIEW | (isDefault ? NOTE_CLASS_DEFAULT : 0);
  if (status == NOERROR) status = note.SetClass(noteClass);
  if (status == NOERROR) status = note.SetText(DESIGN_TITLE_ITEM, title);
  if (status == NOERROR) status = note.SetText(DESIGN_FLAGS_ITEM, folder ? "F" : "");
  if (status == NOERROR) status = NSFNoteUpdate(note.get(), 0);
  return status;
}

// The ACL of a mail file: the owner and the domain's servers manage it,
// nobody else has access.
STATUS StoreMailFileAcl(DBHANDLE db, const std::string& owner) {
  DHANDLE acl = NULLHANDLE;
  STATUS status = ACLCreate(&acl);
  if (status != NOERROR) return status;
  status = ACLAddEntry(acl, owner.c_str(), ACL_LEVEL_MANAGER, nullptr, ACL_FLAG_PERSON);
  if (status == NOERROR) {
    status = ACLAddEntry(acl, "LocalDomainServers", ACL_LEVEL_MANAGER, nullptr, ACL_FLAG_SERVER | ACL_FLAG_GROUP);
  }
  if (status == NOERROR) status = ACLAddEntry(acl, "-Default-", ACL_LEVEL_NOACCESS, nullptr, 0);
  if (status == NOERROR) status = NSFDbStoreACL(db, acl, 0, 0);
  OSMemFree(acl);
  return status;
}

STATUS CreateMailFile(const DirectorySite& site, const DirectoryPerson& person) {
  STATUS status = NSFDbCreate(person.mailFile().c_str(), DBCLASS_NOTEFILE, FALSE);
  if (status != NOERROR) return status;
  DbGuard db;
  status = db.Open(person.mailFile());
  if (status == NOERROR) status = CreateDesignView(db.get(), "($All)|All Documents", false, true);
  if (status == NOERROR) status = CreateDesignView(db.get(), "($Inbox)|Inbox", true, false);
  if (status == NOERROR) status = CreateDesignView(db.get(), "($JunkMail)|Junk", true, false);
  if (status == NOERROR) status = CreateDesignView(db.get(), "($SoftDeletions)", true, false);
  if (status == NOERROR) {
    // The owner's calendar profile, read by the mail code for the owner
    // and the spam filter lists.
    NoteGuard profile;
    status = profile.Create(db.get());
    if (status == NOERROR) status = profile.SetText("Form", "CalendarProfile");
    if (status == NOERROR) status = profile.SetText("$Name", "$profile_015calendarprofile_");
    if (status == NOERROR) status = profile.SetText("Owner", site.Canonical(person));
    // The owner's junk-mail choices: no graymail kind kept in the inbox yet
    // (approved senders are added by the owner).
    for (const char* kind :
         {"$Filter_GrayMailOthersEnabled", "$Filter_GrayMailMMLEnabled", "$Filter_GrayMailSocialEnabled"}) {
      if (status == NOERROR) status = profile.SetText(kind, "0");
    }
    if (status == NOERROR) status = NSFNoteUpdate(profile.get(), 0);
  }
  if (status == NOERROR) status = StoreMailFileAcl(db.get(), site.Canonical(person));
  return status;
}

// Starts the runtime on the new data directory for the database work.
class RuntimeSession {
 public:
  explicit RuntimeSession(const std::string& iniPath) {
    std::string arg = "=" + iniPath;
    char program[] = "domsim";
    char* argv[] = {program, &arg[0], nullptr};
    status_ = NotesInitExtended(2, argv);
  }
  ~RuntimeSession() {
    if (status_ == NOERROR) NotesTerm();
  }
  STATUS status() const { return status_; }

 private:
  STATUS status_;
};

}  // namespace

std::vector<std::string> DataDirectorySetup::MailBoxNames(int count) {
  if (count <= 1) return {"mail.box"};
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("mail" + std::to_string(i) + ".box");
  return names;
}

const std::vector<std::string>& DataDirectorySetup::ProductTasks() {
  // The monitor first, as an installation sets it up: it keeps the others
  // running.
  static const std::vector<std::string> tasks = {"zrnmon", "zrnemf", "zrnreal"};
  return tasks;
}

bool DataDirectorySetup::CheckSetUp(const std::string& dataDirectory, std::string* error) {
  struct stat st;
  if (stat(dataDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "Data directory " + dataDirectory + " does not exist";
    return false;
  }
  if (!FileExists(dataDirectory + "/notes.ini") || !FileExists(dataDirectory + "/names.nsf")) {
    *error = "Data directory " + dataDirectory + " is not set up (no notes.ini or names.nsf); run: domsim setup " +
             dataDirectory;
    return false;
  }
  return true;
}

namespace {

// The ICU libraries the tasks load from the program folder under the names
// of the build they were made for ("libssl.so" is linked above).
std::vector<InstalledLibrary> InstalledLibraries() {
  std::vector<InstalledLibrary> libraries;
#ifdef DOMSIM_LIBICUUC
  libraries.push_back({"libicuuc.so.51", DOMSIM_LIBICUUC});
#endif
#ifdef DOMSIM_LIBICUI18N
  libraries.push_back({"libicui18n.so.51", DOMSIM_LIBICUI18N});
#endif
  return libraries;
}

}  // namespace

bool DataDirectorySetup::Run(const SetupOptions& options, std::string* error, std::vector<std::string>* productFiles) {
  const std::string& dir = options.dataDirectory;
  if (dir.empty() || dir[0] != '/') {
    *error = "The data directory must be an absolute path";
    return false;
  }
  if (options.mailBoxes < 1 || options.mailBoxes > 16) {
    *error = "The number of mail boxes must be between 1 and 16";
    return false;
  }
  if (FileExists(dir + "/notes.ini")) {
    *error = "Data directory " + dir + " is already set up (notes.ini exists)";
    return false;
  }
  std::string install = dir + "/zrninstall";
  for (const std::string& folder : {dir, dir + "/zrn", dir + "/zrntemp", dir + "/mail", install + "/program",
                                    install + "/engine", install + "/pattern", install + "/hotfix"}) {
    if (!MakeFolders(folder, error)) return false;
  }
  DirectorySite site = DirectorySite::Sample();
  site.people.insert(site.people.end(), options.morePeople.begin(), options.morePeople.end());
  std::vector<std::string> hooks = options.hooks;
  if (!options.hooksGiven && FileExists(options.programFolder + "/" + kProductHook)) hooks = {kProductHook};
  std::vector<std::string> tasks = {"Router"};
  tasks.insert(tasks.end(), options.tasks.begin(), options.tasks.end());
  if (options.product) {
    for (const std::string& task : ProductTasks()) {
      bool listed = std::find(tasks.begin(), tasks.end(), task) != tasks.end();
      if (!listed && FileExists(options.programFolder + "/" + task)) tasks.push_back(task);
    }
  }

  IniFile ini;
  ini.Set("Directory", dir);
  ini.Set("NotesProgram", options.programFolder);
  ini.Set("ServerName", site.serverCommonName + "/" + site.organization);
  ini.Set("Domain", site.notesDomain);
  ini.Set("MailServer", site.ServerCanonical());
  ini.Set("ServerTasks", Join(tasks));
  ini.Set("EXTMGR_ADDINS", Join(hooks));
  ini.Set("PostsiftInstallPath", install);
  ini.Set("MailBoxes", std::to_string(options.mailBoxes));
  std::string iniPath = dir + "/notes.ini";
  // Written last of the files a reader looks at first, but before the
  // databases, because the runtime starts from it.
  if (!ini.Save(iniPath)) {
    *error = "Cannot write " + iniPath;
    return false;
  }
  bool ok = false;
  {
    RuntimeSession runtime(iniPath);
    if (runtime.status() != NOERROR) {
      *error = "Cannot start the Notes runtime on " + dir + ": " + StatusText(runtime.status());
    } else if (DominoDirectory::Create(site, error) == NOERROR) {
      ok = true;
      for (const std::string& box : MailBoxNames(options.mailBoxes)) {
        STATUS status = NSFDbCreate(box.c_str(), DBCLASS_NOTEFILE, FALSE);
        if (status != NOERROR) {
          *error = "Cannot create " + box + ": " + StatusText(status);
          ok = false;
          break;
        }
      }
      for (const DirectoryPerson& person : site.people) {
        if (!ok) break;
        STATUS status = CreateMailFile(site, person);
        if (status != NOERROR) {
          *error = "Cannot create " + person.mailFile() + ": " + StatusText(status);
          ok = false;
        }
      }
    }
#ifdef DOMSIM_CATALOGUE_FILE
    // The product's message catalogue, which every task loads at start.
    if (ok && !MessageCatalogueSetup::Build(DOMSIM_CATALOGUE_FILE, error)) ok = false;
#endif
#ifdef DOMSIM_PRODUCT_DATA_DIR
    // The product's databases and files as a fresh installation has them.
    std::vector<std::string> created;
    if (ok && !ProductDatabaseSetup::Build(DOMSIM_PRODUCT_DATA_DIR, dir + "/zrn", &created, error)) ok = false;
    if (ok && productFiles) *productFiles = created;
#endif
#ifdef DOMSIM_LIBSSL_FILE
    // The TLS library the sandbox task loads from the newest program folder.
    if (ok && !LinkProgramLibrary(install + "/program", "libssl.so", DOMSIM_LIBSSL_FILE, error)) ok = false;
#endif
#ifdef DOMSIM_ENGINE_DATA_DIR
    // The scan engines and their patterns, where PostsiftInstallPath points.
    if (ok && !EngineInstall::Run(options.programFolder, DOMSIM_ENGINE_DATA_DIR, install, error)) ok = false;
#endif
#ifdef DOMSIM_PRODUCT_DATA_DIR
    // The program version folder of the stamped build and the "latest" links.
    if (ok && !InstallTree::Complete(install, InstallTree::ProductBuild(DOMSIM_PRODUCT_DATA_DIR),
                                     InstalledLibraries(), error))
      ok = false;
#endif
#ifdef DOMSIM_DLP_DATA_DIR
    // The DLP engine's data files, in the filtering library's home folder:
    // the tasks run in the data directory and pass "./" as that folder.
    for (const char* name : {"etyv", "american-name.txt", "qxe.conf", "kvpeEnum.xml"}) {
      if (!ok) break;
      if (!CopyFile(std::string(DOMSIM_DLP_DATA_DIR) + "/" + name, dir + "/" + name, error)) ok = false;
    }
#endif
    // The DLP engine's external entity validator in the home folder.
    if (ok && !ValidatorInstall::Run(options.programFolder, dir, error)) ok = false;
#ifdef DOMSIM_DLP_STORE_FILE
    // The DLP policy store, generated at build time.
    if (ok && !CopyFile(DOMSIM_DLP_STORE_FILE, dir + "/kvpe.pol", error)) ok = false;
#endif
  }
  // A failed setup leaves no notes.ini behind, so the folder is not taken
  // for a server and setup can run again.
  if (!ok) unlink(iniPath.c_str());
  return ok;
}

}  // namespace domsim
