// sample_files.h - test samples made at run time (the EICAR test string, the
// shipped patterns' test markers, archives, Office documents, executables)
// and a private temporary folder. No live sample is kept in the sources: the
// EICAR string is stored reversed.
#ifndef NOKSI_TESTS_SAMPLE_FILES_H
#define NOKSI_TESTS_SAMPLE_FILES_H

#include <functional>
#include <string>
#include <vector>

namespace noksi_test {

// Markers the shipped test patterns detect (see data/engines/noksi).
extern const char kCleanableMarker[];   // NK_TEST_CLEANABLE.A, recommended clean
extern const char kMassMailerMarker[];  // NK_TEST_MASSMAILER.A
extern const char kOldPatternMarker[];  // only in kqz$vpn.001
extern const char kNewPatternMarker[];  // only in kqz$vpn.002
extern const char kAdwareMarker[];      // SPYW_TEST.Adware (xwaptn.)
extern const char kBlackListed[];       // whole file black-listed by hash (kvblack.)
std::string Eicar();
std::string WhiteListed();  // carries the cleanable marker, white-listed by hash

struct Member {
  std::string name;
  std::string data;
};
enum class ArchiveKind {
  kZip,
  kTarGz,
  kTar,
  kSevenZip,
  kGzip,
  kTarZstd,
  kTarLzma,
  kTarLzip,
  kAr,
  kXar,
  kWarc,
  kCpio,
  kIso9660,
  kTarBzip2,
  kTarXz
};
// An archive of the members; with a passphrase the zip members are encrypted.
std::string MakeArchive(const std::vector<Member>& members, ArchiveKind kind, const char* passphrase = nullptr);
// A zip of `listed` and `hidden` whose central directory lists only
// `listed`: the hidden members are in its local headers alone.
std::string ZipWithUnlistedMembers(const std::vector<Member>& listed, const std::vector<Member>& hidden);
// A zip of every member, in order, whose central directory lists only the
// members at the indexes of `listed` (in that order).
std::string ZipListingOnly(const std::vector<Member>& members, const std::vector<size_t>& listed);
// An ar archive whose member headers give a mode of permissions only (no
// file type), as some ar writers do.
std::string ArWithoutFileTypes(const std::vector<Member>& members);

// An archive of stored (uncompressed) members in a format libarchive reads
// but does not write (rar 4 and 5, cab, lha) or does not read at all (arj),
// its bytes laid out by hand with the checksums the formats carry.
enum class StoredKind { kRar4, kRar5, kCab, kLha, kArj };
std::string StoredArchive(StoredKind kind, const std::vector<Member>& members);

// An archive of `members` in one of the formats libarchive reads from the
// front, and what its reader makes of bytes behind the archive.
struct FrontFormat {
  const char* what;
  const char* fileName;  // an attachment's name for it
  std::function<std::string(const std::vector<Member>&)> make;
  enum Behind {
    kLeft,     // left unread: the archive marks its end
    kReadOn,   // read on into as the archive's, which is reported damaged there
    kFailing,  // failing the decompression: the archive is reported damaged, none of it read
  } behind = kLeft;
};
// Every such format: cab, rar 4 and 5, lha, tar (plain, gzip, bzip2, xz),
// 7z, xar, ar, cpio, iso9660, warc.
std::vector<FrontFormat> FrontFormats();

// An archive of one member of `zeros` zero bytes followed by `tail`, made
// in chunks (a bomb: megabytes that unpack to gigabytes). Without
// declareSize the member's size is not in its header (zip streamed with a
// data descriptor; a gzip stream never says it). `others` follow it (not in
// a gzip stream, which holds one member).
std::string MakeZerosArchive(ArchiveKind kind, const std::string& name, uint64_t zeros, bool declareSize,
                             const std::string& tail = "", const std::vector<Member>& others = {});

std::string WordDocument(bool withMacro);  // Office 2007 (OOXML) document
std::string WordDocumentWithEmbedding(const std::string& embedded);
// A password-protected Office 2007 document: an OLE2 compound file holding
// an "EncryptedPackage" stream.
std::string EncryptedOfficeDocument();
std::string PeExecutable();
std::string ComProgram();
std::string RtfDocument();
// An OLE1 packaged object (class "Package") of a file, as a word processor
// embeds one: label, source path and temporary path all end in `fileName`.
std::string OlePackagedFile(const std::string& fileName, const std::string& bytes);
// An RTF document of `text` and one embedded object of `object`'s bytes,
// written as hex digits in lines.
std::string RtfWithObject(const std::string& text, const std::string& object);
std::string HtmlDocument();
std::string PdfDocument();

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Copies the shipped pattern files into `folder`.
void CopyShippedPatterns(const std::string& folder);
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace noksi_test

#endif  // NOKSI_TESTS_SAMPLE_FILES_H
