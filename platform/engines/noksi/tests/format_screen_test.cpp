// format_screen_test.cpp - the screen of libarchive's costly format readers:
// every archive format read, at the front of a file, behind a
// self-extracting program's head, appended to an Office document or a PDF,
// and inside each compression filter, reads the same members with the
// screen as with every reader registered; and over mutated inputs no reader
// the screen leaves out is one libarchive's bidding would have chosen.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../src/archive_reader.h"
#include "../src/blob.h"
#include "../src/format_screen.h"
#include "noksi/nkapi.h"
#include "sample_files.h"

namespace {

using noksi::ArchiveMember;
using noksi::ArchiveReader;
using noksi::Blob;
using noksi::BlobWriter;
using noksi::FormatScreen;
using noksi_test::ArchiveKind;
using noksi_test::Member;
using noksi_test::StoredKind;

// Returning the full size tells libarchive that the whole block was taken; a smaller count would
// make it offer the rest again, and a negative one would mean failure.
la_ssize_t AppendTo(archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// An archive written by libarchive in `format` (a writer's format name),
// optionally through a filter; false when the writer refuses either.
bool Write(const char* format, int filter, const std::vector<Member>& members, std::string* out) {
  archive* writer = archive_write_new();
  // The chain stops at the first call that refuses, so an unknown format or filter never reaches
  // the open. One byte in the last block means no padding: the output ends where the archive's own
  // data ends.
  bool ok = archive_write_set_format_by_name(writer, format) == ARCHIVE_OK &&
            (filter == ARCHIVE_FILTER_NONE || archive_write_add_filter(writer, filter) == ARCHIVE_OK) &&
            archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
            archive_write_open(writer, out, nullptr, AppendTo, nullptr) == ARCHIVE_OK;
  for (const Member& member : members) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size has to be known before the header is written, since many formats store it there,
    // ahead of the data.
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
         archive_write_data(writer, member.data.data(), member.data.size()) ==
             static_cast<la_ssize_t>(member.data.size());
    archive_entry_free(entry);
  }
  // Closing comes first in the expression so that it runs even after a failure. It also writes
  // what belongs at the end, such as a zip's central directory, so `out` is complete only after
  // this line.
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

// One stream of `bytes` through a compression filter.
std::string Compressed(int filter, const std::string& bytes) {
  std::string out;
  // The "raw" format adds no container around its single entry, so what comes out is the bare
  // compressed stream, as a command line compressor would give it.
  EXPECT_TRUE(Write("raw", filter, {{"data", bytes}}, &out)) << "filter " << filter;
  return out;
}

// The name report.txt is what FixturesAreReadArchives looks for in a reading. The second member,
// 3001 bytes of nearly one letter, gives the filters something to compress.
const std::vector<Member>& Members() {
  static const std::vector<Member> members = {{"report.txt", "quarterly figures, keyword budget\n"},
                                              {"minutes.txt", std::string(3000, 'm') + "\n"}};
  return members;
}

struct Fixture {
  std::string name;
  std::string bytes;
};

// Every archive format the reader reads, each made at test time.
const std::vector<Fixture>& Archives() {
  static const std::vector<Fixture> archives = [] {
    std::vector<Fixture> made;
    // libarchive's writer names.
    const char* written[] = {"zip", "7zip", "ustar", "paxr", "gnutar", "v7tar", "newc", "odc", "iso9660",
                             "arbsd", "argnu", "xar", "warc"};
    // The order counts: CandidatesByTheBytesTheBiddersLookAt takes entries 0, 1 and 2 as the zip,
    // 7-Zip and tar archives. Put new formats at the end.
    for (const char* format : written) {
      std::string bytes;
      EXPECT_TRUE(Write(format, ARCHIVE_FILTER_NONE, Members(), &bytes)) << format;
      made.push_back({format, bytes});
    }
    const struct {
      const char* name;
      StoredKind kind;
    } stored[] = {{"rar4", StoredKind::kRar4}, {"rar5", StoredKind::kRar5}, {"cab", StoredKind::kCab},
                  {"lha", StoredKind::kLha}, {"arj", StoredKind::kArj}};
    // libarchive can read these formats but has no writer for them, so the test helper builds
    // them.
    for (const auto& kind : stored) made.push_back({kind.name, noksi_test::StoredArchive(kind.kind, Members())});
    made.push_back({"empty file", ""});
    return made;
  }();
  return archives;
}

std::string OleDocument() {
  std::string document = noksi_test::EncryptedOfficeDocument();
  return document;
}

// The head is the magic followed by zeros: "MZ" with size 64 gives 2 bytes of magic and 62 zeros.
// The magic is measured with strlen, so it can't hold a zero byte. Callers split "\x7f" from "ELF"
// because E is a hex digit and would otherwise be read as part of the escape.
std::string ProgramHead(const char* magic, size_t size) {
  std::string head(size, '\0');
  head.replace(0, strlen(magic), magic);
  return head;
}

struct Placement {
  const char* name;
  std::function<std::string(const std::string&)> place;
};

// Both names and positions are used elsewhere. FixturesAreReadArchives finds "alone", "in gzip"
// and "in zstd" by name, and a renamed one would drop out without a failure;
// MutatedInputsLoseNoReading picks 0, 1, 4, 5 and 6 by index. The two PE stubs lie on either side
// of the 7-Zip search start: 0x27000 is 156 KiB, so an archive at 64 KiB starts before it and one
// at 160 KiB after it.
std::vector<Placement> Placements() {
  return {
      {"alone", [](const std::string& a) { return a; }},
      // 7-Zip searches a program from 0x27000, RAR 4 from 0x10000.
      {"behind a PE stub of 64 KiB", [](const std::string& a) { return ProgramHead("MZ", 0x10000) + a; }},
      {"behind a PE stub of 160 KiB", [](const std::string& a) { return ProgramHead("MZ", 0x28000) + a; }},
      {"behind an ELF stub", [](const std::string& a) { return ProgramHead("\x7f" "ELF", 0x10000) + a; }},
      {"appended to an OLE document", [](const std::string& a) { return OleDocument() + a; }},
      {"appended to a PDF", [](const std::string& a) { return noksi_test::PdfDocument() + a; }},
      {"in gzip", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_GZIP, a); }},
      {"in bzip2", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_BZIP2, a); }},
      {"in xz", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_XZ, a); }},
      {"in lzma", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_LZMA, a); }},
      {"in lzip", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_LZIP, a); }},
      {"in zstd", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_ZSTD, a); }},
      {"in compress", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_COMPRESS, a); }},
      {"uuencoded", [](const std::string& a) { return Compressed(ARCHIVE_FILTER_UU, a); }},
      {"in gzip appended to an OLE document",
       [](const std::string& a) { return OleDocument() + Compressed(ARCHIVE_FILTER_GZIP, a); }},
  };
}

// Everything a reading gives, as text: whether it opened, how, and each
// member's header, answer and bytes.
std::string Reading(const Blob& blob, ArchiveReader::Formats formats) {
  noksi_test::TempFolder folder;
  ArchiveReader reader(formats);
  std::ostringstream text;
  if (!reader.Open(blob)) return "not an archive";
  text << "zip " << reader.IsZip() << "\n";
  ArchiveMember member;
  // The fixtures hold two members, but a mutated archive may present many more; the limit bounds
  // the work and is the same for both readers compared.
  for (int i = 0; i < 64; ++i) {
    const int next = reader.Next(&member);
    // The answer is written down before the loop ends, so a clean end and an error remain
    // different in the compared text.
    text << "next " << next;
    if (next != 1) break;
    BlobWriter out(1 << 20, folder.path());
    const int read = reader.ReadData(1 << 20, &out);
    Blob bytes;
    std::string data;
    // An empty or unfinished blob leaves `data` empty and is reported as 0 bytes, while `read`
    // still shows how the reading went.
    if (out.Finish(&bytes) && bytes.size() > 0) {
      data.resize(bytes.size());
      bytes.Read(0, &data[0], data.size());
    }
    // The contents go in as a hash and a length, which keeps failure messages short. The hash need
    // only agree within one run, as both readings are made by the same process.
    text << " " << member.path << " regular " << member.regular << " encrypted " << member.encrypted << " size "
         << member.declaredSize << " read " << read << " bytes " << std::hash<std::string>()(data) << "/"
         << data.size() << "\n";
  }
  // Asked of the same reader after its members have been walked, so this answer too must not
  // depend on which readers were registered.
  text << "\nzip follows " << reader.ZipFollows(blob);
  return text.str();
}

// The callers keep `bytes` alive for as long as they use the view, which is made from its raw
// pointer and size.
Blob ViewOf(const std::string& bytes) { return Blob::View(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

// The reading with every reader registered serves as the reference, so no expected contents need
// to be written down, and an input that neither can open also counts as equal.
void ExpectSameReading(const std::string& bytes, const std::string& what) {
  const Blob view = ViewOf(bytes);
  EXPECT_EQ(Reading(view, ArchiveReader::Formats::kScreened), Reading(view, ArchiveReader::Formats::kEvery)) << what;
}

// 19 archives in 15 placements make 285 inputs, each read four times: screened and unscreened,
// from memory and from a file.
TEST(FormatScreenTest, EveryFormatInEveryPlacementReadsAsWithEveryReader) {
  noksi_test::TempFolder folder;
  for (const Fixture& archive : Archives()) {
    for (const Placement& placement : Placements()) {
      const std::string bytes = placement.place(archive.bytes);
      const std::string what = archive.name + " " + placement.name;
      ExpectSameReading(bytes, what);
      // The same bytes as a file: the screen reads its head and tail from disk.
      const std::string path = folder.File("placed");
      // The same path is written anew for each input, so only one placed file exists at a time.
      noksi_test::WriteFile(path, bytes);
      Blob file;
      ASSERT_TRUE(Blob::OpenFile(path, &file));
      EXPECT_EQ(Reading(file, ArchiveReader::Formats::kScreened), Reading(file, ArchiveReader::Formats::kEvery))
          << what << " (file)";
    }
  }
}

// The comparison above means something only where the archives are read.
TEST(FormatScreenTest, FixturesAreReadArchives) {
  for (const Fixture& archive : Archives()) {
    if (archive.name == "arj" || archive.name == "empty file") continue;  // libarchive reads neither
    // One plain placement and two filters are enough here: the aim is to show that the fixtures
    // are real archives, not to repeat the full comparison.
    for (const char* placement : {"alone", "in gzip", "in zstd"}) {
      // libarchive reads a 7-Zip archive by seeking: never through a filter.
      if (archive.name == "7zip" && std::string(placement) != "alone") continue;
      for (const Placement& p : Placements()) {
        if (std::string(p.name) != placement) continue;
        const std::string bytes = p.place(archive.bytes);
        // Member paths are part of the reading's text, so finding the name proves that a header
        // was parsed; "not an archive" would not contain it.
        EXPECT_NE(Reading(ViewOf(bytes), ArchiveReader::Formats::kScreened).find("report.txt"), std::string::npos)
            << archive.name << " " << placement;
      }
    }
  }
}

TEST(FormatScreenTest, CandidatesByTheBytesTheBiddersLookAt) {
  const std::string zip = Archives()[0].bytes;
  const std::string filler(40000, 'x');
  // Zero means that none of the four costly readers is needed, not that nothing can be read: a tar
  // and a gzipped zip both give 0, and FixturesAreReadArchives still reads them. The zip end cases
  // fix the edge exactly: 4 bytes of signature and 16380 of filler put its start 16384 bytes from
  // the end, which is found; one more byte of filler makes 16385, which is not.
  const struct {
    const char* name;
    // A std::string with explicit lengths, because the samples may hold zero bytes.
    std::string bytes;
    unsigned candidates;
  } cases[] = {
      {"OLE document", OleDocument(), 0},
      {"PDF", noksi_test::PdfDocument(), 0},
      {"text", filler, 0},
      {"empty", "", 0},
      {"tar", Archives()[2].bytes, 0},
      {"gzip of a zip", Compressed(ARCHIVE_FILTER_GZIP, zip), 0},
      {"zip", zip, FormatScreen::kZip},
      {"zip appended to a PDF", noksi_test::PdfDocument() + zip, FormatScreen::kZip},
      {"zip end 16 KiB from the end", "x" + std::string("PK\x05\x06", 4) + std::string(16 * 1024 - 4, 'x'),
       FormatScreen::kZip},
      {"zip end as the last bytes", std::string(100, 'x') + std::string("PK\x05\x06", 4), FormatScreen::kZip},
      {"zip end at the front of a short file", std::string("xPK\x05\x06", 5), FormatScreen::kZip},
      {"a broken zip end", std::string(100, 'x') + std::string("PK\x05\x07PK\x04\x06K\x05\x06", 12), 0},
      {"zip end beyond the last 16 KiB", "x" + std::string("PK\x05\x06", 4) + std::string(16 * 1024 - 3, 'x'), 0},
      {"7-Zip", Archives()[1].bytes, FormatScreen::kSevenZip},
      {"rar4", noksi_test::StoredArchive(StoredKind::kRar4, Members()), FormatScreen::kRar | FormatScreen::kRar5},
      {"rar5", noksi_test::StoredArchive(StoredKind::kRar5, Members()), FormatScreen::kRar | FormatScreen::kRar5},
      {"PE program", noksi_test::PeExecutable(), FormatScreen::kEveryCostly},
      {"ELF head", ProgramHead("\x7f" "ELF", 64), FormatScreen::kEveryCostly},
      {"PE program with a zip", noksi_test::PeExecutable() + zip, FormatScreen::kEveryCostly},
  };
  // The whole mask is compared, so a needless candidate fails here just as a missing one does.
  // Either RAR signature asks for both RAR readers, and a program head asks for every costly one.
  for (const auto& c : cases) EXPECT_EQ(FormatScreen::Candidates(ViewOf(c.bytes)), c.candidates) << c.name;
}

// True when libarchive, with no other format and no filter, chooses the
// format for these bytes (a bid above zero opens the reader).
bool BidsFor(unsigned costly, const std::string& bytes) {
  // No filter is registered, so the bid is made on the outer bytes alone; a gzipped zip is not
  // unpacked for it.
  archive* reader = archive_read_new();
  switch (costly) {
    case FormatScreen::kSevenZip:
      archive_read_support_format_7zip(reader);
      break;
    case FormatScreen::kRar:
      archive_read_support_format_rar(reader);
      break;
    case FormatScreen::kRar5:
      archive_read_support_format_rar5(reader);
      break;
    // kZip comes here. The call registers both of libarchive's zip readers, the streaming one and
    // the seeking one that looks for the end record.
    default:
      archive_read_support_format_zip(reader);
      break;
  }
  // Opening runs the bidding, and it succeeds only if the one registered format makes a bid above
  // zero.
  const bool chosen = archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK;
  archive_read_free(reader);
  return chosen;
}

const unsigned kCostly[] = {FormatScreen::kSevenZip, FormatScreen::kRar, FormatScreen::kRar5, FormatScreen::kZip};

// The check goes one way: a candidate that libarchive would not choose merely costs time and is
// accepted, but a reader left out although it would have bid is a lost reading.
void ExpectNoMiss(const std::string& bytes, const std::string& what) {
  const unsigned candidates = FormatScreen::Candidates(ViewOf(bytes));
  for (unsigned costly : kCostly) {
    if ((candidates & costly) == 0) {
      EXPECT_FALSE(BidsFor(costly, bytes)) << what << ": reader " << costly;
    }
  }
}

// The end record at each distance from the end, around the edge of the
// seeking reader's search.
TEST(FormatScreenTest, ZipEndAtTheEdgeOfTheSearch) {
  std::string end("PK\x05\x06", 4);
  // 4 bytes of signature and 18 zeros make the 22 bytes of an end record without a comment, with
  // all counts and offsets zero.
  end += std::string(18, '\0');  // an empty archive's end record
  int chosen = 0;
  // 22 is the smallest distance at which the whole record fits. The values around 16 * 1024 step
  // across the edge of the search, and 20000 still lies within the 30000 bytes of filler, so the
  // document in front is never touched.
  for (size_t distance : {22, 23, 40, 4096, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 16 * 1024 + 4, 20000}) {
    std::string bytes = OleDocument() + std::string(30000, 'x');
    // Replaces as many bytes as it writes, so the total size, and with it the distance, stays as
    // intended.
    bytes.replace(bytes.size() - distance, end.size(), end);
    ExpectNoMiss(bytes, "end record " + std::to_string(distance) + " from the end");
    ExpectSameReading(bytes, "end record " + std::to_string(distance) + " from the end");
    // Counts the inputs the zip reader really takes; if it took none, the checks above would pass
    // without having tested a zip.
    chosen += BidsFor(FormatScreen::kZip, bytes);
  }
  EXPECT_GT(chosen, 0);  // the zip reader takes at least the nearest ones
}

// Mutations that make or break what the bidders look for.
std::string Mutated(const std::string& bytes, std::mt19937* random) {
  // Explicit lengths keep the zero bytes inside some signatures; the two RAR ones differ only from
  // their seventh byte on.
  static const std::string signatures[] = {std::string("PK\x05\x06", 4),
                                           std::string("PK\x03\x04", 4),
                                           std::string("Rar!\x1a\x07\x00", 7),
                                           std::string("Rar!\x1a\x07\x01\x00", 8),
                                           std::string("7z\xbc\xaf\x27\x1c", 6),
                                           "MZ",
                                           "\x7f" "ELF",
                                           std::string("\x1f\x8b\x08", 3),
                                           "BZh9",
                                           std::string("\xfd" "7zXZ\0", 6),
                                           std::string("\x28\xb5\x2f\xfd", 4),
                                           "begin 644 x\n"};
  std::string out = bytes;
  // An index below `size`, or 0 for an empty range, which avoids a division by zero. Callers that
  // may also pick the position just past the end pass the size plus one.
  auto at = [&](size_t size) { return size == 0 ? 0 : (*random)() % size; };
  // One to four edits, applied one after another, so a later one may damage a signature that an
  // earlier one put in.
  const int edits = 1 + static_cast<int>((*random)() % 4);
  for (int i = 0; i < edits; ++i) {
    switch ((*random)() % 6) {
      case 0:  // flip a byte
        // The mask lies between 1 and 255, never 0, so the byte is sure to change.
        if (!out.empty()) out[at(out.size())] ^= static_cast<char>(1 + (*random)() % 255);
        break;
      case 1:  // cut the end
        // The new length runs from 0 to the present one, so the input may become empty but never
        // grows; the other cases must cope with an empty string.
        out.resize(at(out.size() + 1));
        break;
      case 2: {  // a signature at the front
        const std::string& signature = signatures[at(sizeof signatures / sizeof signatures[0])];
        // Overwrites rather than inserts, so later offsets stay put. An input shorter than the
        // signature grows to its length: 3 bytes and an 8-byte signature leave 8 bytes.
        out.replace(0, std::min(out.size(), signature.size()), signature);
        break;
      }
      case 3: {  // a signature near the end
        const std::string& signature = signatures[at(sizeof signatures / sizeof signatures[0])];
        // 20000 is more than the 16384 bytes in which a zip end is looked for, so signatures land
        // on both sides of that edge.
        const size_t from = out.size() > 20000 ? out.size() - 20000 : 0;
        out.insert(from + at(out.size() - from + 1), signature);
        break;
      }
      case 4:  // cut the front
        // Removes 0 to 64 bytes, which shifts everything behind them, so signatures expected at
        // fixed offsets are no longer found there.
        out.erase(0, at(std::min<size_t>(out.size(), 64) + 1));
        break;
      default: {  // a signature anywhere
        const std::string& signature = signatures[at(sizeof signatures / sizeof signatures[0])];
        out.insert(at(out.size() + 1), signature);
        break;
      }
    }
  }
  return out;
}

TEST(FormatScreenTest, MutatedInputsLoseNoReading) {
  // The fixed seed gives the same random sequence on each run. All mutants draw from this one
  // generator, so adding or reordering seeds changes those that follow.
  std::mt19937 random(20261222);
  std::vector<std::string> seeds = {OleDocument(), noksi_test::PdfDocument(), noksi_test::PeExecutable()};
  const std::vector<Placement> placements = Placements();
  for (const Fixture& archive : Archives()) {
    // Alone, behind the 64 KiB PE stub, appended to the OLE document and to the PDF, and in gzip.
    // With the three plain documents that makes 3 + 19 * 5 = 98 seeds, and 2940 mutants at 30
    // each.
    for (size_t p : {0, 1, 4, 5, 6}) seeds.push_back(placements[p].place(archive.bytes));
  }
  int mutants = 0;
  for (const std::string& seed : seeds) {
    for (int i = 0; i < 30; ++i, ++mutants) {
      const std::string bytes = Mutated(seed, &random);
      const std::string what = "mutant " + std::to_string(mutants);
      // The two checks complement each other: the first asks libarchive directly about each reader
      // left out, on the outer bytes only; the second compares full readings, including what lies
      // inside filters.
      ExpectNoMiss(bytes, what);
      ExpectSameReading(bytes, what);
      // The checks are not fatal by themselves, so this stops at the first bad mutant, before one
      // cause fills the log; its number stands in the message.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
