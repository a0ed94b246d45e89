// addFile2Zip - adds one local file to a zip archive (the sample archive of
// the sandbox hand-off and of mails forwarded out of quarantine), creating
// the archive or adding to an existing one, optionally with the traditional
// zip password encryption.
//
// The password encryption of the zip format is weak: it keeps a sample from
// being opened by accident (a mail client, a desktop scanner), nothing more.
#ifndef SCANNERS_ADDFILE2ZIP_H
#define SCANNERS_ADDFILE2ZIP_H

// Results of addFile2Zip. Every failure has its own code so that a caller can
// treat the file as not packed (and keep the original).
enum KvZipResult {
  kZipOk = 0,
  kZipArchiveOpenFailed = -1,   // archive cannot be opened or created
  kZipEntryOpenFailed = -2,     // the entry cannot be created in the archive
  kZipFileOpenFailed = -3,      // the file to store cannot be opened
  kZipFileReadFailed = -4,      // reading the file failed before its end
  kZipWriteFailed = -5,         // writing the entry's data failed
  kZipEntryCloseFailed = -6,    // the entry could not be completed
  kZipArchiveCloseFailed = -7,  // the archive could not be completed
  kZipNoMemory = -104,          // the work buffer cannot be allocated
};

// archivePath: the archive; ".zip" is appended when the text holds no '.' at
//   all; at most 255 bytes of it are used.
// filePath: the file whose content is stored.
// password: encrypts the entry; null stores it unencrypted.
// nameInArchive: the entry's name; null takes the file path. Either way only
//   the last path component is stored ("/" and "\" separate components), and
//   an empty, "." or ".." name is stored as "file": an entry name never leads
//   an unpacking tool out of its folder.
// create: non-zero creates the archive (replacing a file of that name), zero
//   adds to an existing archive, which must exist.
// Returns a KvZipResult. Messages go to the standard output. Calls that write
// the same archive must not run at the same time.
int addFile2Zip(const char* archivePath, const char* filePath, const char* password, const char* nameInArchive,
                int create);

#endif  // SCANNERS_ADDFILE2ZIP_H
