// demo_samples.cpp - writing the demo's sample mails.
#include "demo_samples.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

#include "document_corpus.h"

namespace domsim {
namespace {

// Builds the demo's mails as complete message texts in memory and stores them as files for later
// depositing. Write drives it: it makes the nested archives and test documents first, has Compose
// wrap them into MIME mails, and touches the folder only after that, so a sample that cannot be
// built leaves no file behind. Zip, TarGz and MacroDocument go through Pack, which has libarchive
// write into a string. No state is kept between calls; results travel through return values and
// output pointers, and failures through false.
const char kBoundary[] = "demo-part-5e1d";
// Has the same domain as the recipients. Compose puts it into the From line as it stands, display
// name and all.
const char kColleague[] = "Bob Baker <bob@example.test>";

// The write callback libarchive calls with each finished block. The data pointer is the string
// Pack gave to archive_write_open, so that string must outlive the writer.
la_ssize_t AppendToString(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  // libarchive takes the return value as the number of bytes consumed, so the full length means
  // success; zero or less would be treated as a failed write.
  return static_cast<la_ssize_t>(length);
}

}  // namespace

// Packs three input bytes into a 24-bit number and reads it back as four 6-bit indexes into the
// alphabet. Empty input gives a lone CR LF.
std::string DemoSamples::Base64Lines(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast to unsigned char matters: with a signed char, a byte such as 0x90 would extend to a
    // negative number, and its high one bits would overwrite the neighbouring bytes when combined.
    unsigned value = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) value |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) value |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    // Missing input bytes at the end become padding. The single byte "M" (0x4D) gives the value
    // 0x4D0000, the indexes 19 and 16, and so "TQ==".
    out += i + 1 < data.size() ? kAlphabet[(value >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[value & 63] : '=';
    // A line holds 19 groups of four characters, which is 57 input bytes.
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // Ends the last, partly filled line, so that the boundary Compose appends next starts on a line
  // of its own. When the data is a multiple of 57 bytes the loop has already ended the line, and
  // this adds an empty one.
  return out + "\r\n";
}

// Joins the parts as they are, without escaping or folding. Addresses, subjects and attachment
// names must therefore be plain text without line breaks, and names without double quotes. The
// text is declared us-ascii and is not encoded either, so it has to be ASCII.
std::string DemoSamples::Compose(const std::string& id, const std::string& to, const std::string& subject,
                                 const std::string& text, const std::vector<DemoAttachment>& attachments,
                                 const std::string& from, const std::string& headers) {
  // The date is fixed and the Message-ID comes from the id alone, so each sample needs its own id
  // to be told apart. The extra headers run straight into MIME-Version; without their closing CR
  // LF the two would merge into one line.
  std::string mail = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
                     "\r\nDate: Mon, 02 Mar 2026 10:00:00 +0000\r\nMessage-ID: <" + id +
                     "@outside.test>\r\n" + headers + "MIME-Version: 1.0\r\n";
  // Without attachments the mail stays a single text part and has no boundary at all. The empty
  // line after Content-Type separates the headers from the body.
  if (attachments.empty()) return mail + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n";
  // The boundary is a constant, so no line of the text may start with it after two hyphens.
  // Attachments cannot collide with it, since the Base64 alphabet has no hyphen.
  mail += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
  mail += std::string("--") + kBoundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n";
  for (const DemoAttachment& a : attachments) {
    mail += std::string("--") + kBoundary + "\r\nContent-Type: " + a.type + "; name=\"" + a.name +
            "\"\r\nContent-Disposition: attachment; filename=\"" + a.name +
            "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(a.content);
  }
  // The two hyphens after the boundary mark the end of the last part; without them a reader would
  // take the message as cut short.
  return mail + "--" + kBoundary + "--\r\n";
}

// The literal is turned round at run time, so a change to it has to be made back to front. The
// doubled backslash in it stands for one character.
std::string DemoSamples::Eicar() {
  std::string reversed = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
  return std::string(reversed.rbegin(), reversed.rend());
}

// Wraps the pair in a one-element list; with two arguments the call goes to the overload for
// several members, not back to this one.
bool DemoSamples::Zip(const std::string& name, const std::string& content, std::string* zip) {
  return Zip({{name, content}}, zip);
}

bool DemoSamples::Zip(const std::vector<std::pair<std::string, std::string>>& members, std::string* zip) {
  return Pack(members, false, zip);
}

bool DemoSamples::TarGz(const std::vector<std::pair<std::string, std::string>>& members, std::string* tarGz) {
  return Pack(members, true, tarGz);
}

// Configures the writer, adds the members one after the other and closes it. After a failure the
// output string may hold part of an archive, so callers must look at the result before using it.
bool DemoSamples::Pack(const std::vector<std::pair<std::string, std::string>>& members, bool tarGz,
                       std::string* packed) {
  packed->clear();
  archive* writer = archive_write_new();
  if (!writer) return false;
  // The steps are chained, so the first failure skips the rest and the member loop as well. One
  // byte as the last block's size turns off libarchive's padding of the output to a full block,
  // which would leave extra bytes after the archive's end.
  bool ok = (tarGz ? archive_write_set_format_pax_restricted(writer) == ARCHIVE_OK &&
                         archive_write_add_filter_gzip(writer) == ARCHIVE_OK
                   : archive_write_set_format_zip(writer) == ARCHIVE_OK) &&
            archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
            archive_write_open(writer, packed, nullptr, AppendToString, nullptr) == ARCHIVE_OK;
  for (const auto& member : members) {
    if (!ok) break;
    // An entry describes one member and is made anew for each. Its size has to be set before the
    // header is written, because the tar header records it and the data that follows is held to
    // it.
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.first.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.second.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The count written is compared with the member's size, so a short write counts as a failure.
    // An empty member passes, with zero on both sides.
    ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
         archive_write_data(writer, member.second.data(), member.second.size()) ==
             static_cast<la_ssize_t>(member.second.size());
    // Freed whether or not the write succeeded; the loop leaves only at the check on the next
    // round.
    archive_entry_free(entry);
  }
  // Closing writes the archive's trailing records (the central directory of a zip, the end of a
  // tar) and flushes the compressor. A failure here means an incomplete archive even if every
  // member went in.
  if (archive_write_close(writer) != ARCHIVE_OK) ok = false;
  archive_write_free(writer);
  return ok;
}

// Only the parts needed to look like a macro document are present, and the relationships are
// empty, so it is material for a scanner rather than a file meant to open in Word.
bool DemoSamples::MacroDocument(std::string* document) {
  // The explicit length of the macro part must match its literal: 4 leading bytes and 31
  // characters of text make 35. A larger number would read past the literal.
  return Zip({{"[Content_Types].xml",
               "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
              {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
              {"word/document.xml",
               "<?xml version=\"1.0\"?><w:document><w:body>Invoice, enable content</w:body></w:document>"},
              {"word/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 Attribute VB_Name = \"AutoOpen\"", 35)}},
             document);
}

// Entries are added to the list one by one as their files are written. After a failure part way,
// both the list and the folder keep the samples done so far.
bool DemoSamples::Write(const std::string& folder, std::vector<DemoSample>* written, std::string* error) {
  std::string inner, outer;
  std::string macro;
  // The order of the calls counts: the inner zip must be filled before it becomes the member of
  // the outer one, and evaluation from left to right ensures that.
  if (!Zip("eicar.com", Eicar(), &inner) || !Zip("inner.zip", inner, &outer) || !MacroDocument(&macro)) {
    *error = "cannot build the nested zip sample";
    return false;
  }
  // Documents for the shipped content-filter rule (its keywords are
  // "strictly confidential" and "do not distribute") and DLP rule.
  const std::string secret = "These papers are strictly confidential; do not distribute them.";
  const std::string minutes = dts_corpus::Docx({"Minutes of the board meeting", secret});
  std::string papersZip, papers;
  // Nests the wording three levels down: a PDF inside papers.zip inside the tar.gz, beside a
  // harmless text file. It can only be found by unpacking both archives and reading the PDF.
  if (!Zip("report.pdf", dts_corpus::Pdf({"Quarterly report\n" + secret}), &papersZip) ||
      !TarGz({{"papers/readme.txt", "The papers of the quarter.\n"}, {"papers/papers.zip", papersZip}}, &papers)) {
    *error = "cannot build the tar.gz sample";
    return false;
  }
  // The two tables differ only in their numbers. An SSN never starts with 666, and the second card
  // number fails the Luhn check: the digit sum is 30 for the card ending in 1111 and 31 for the
  // one ending in 1112, which 10 does not divide.
  const dts_corpus::Rows validStaff = {{"Name", "SSN", "Card"}, {"Pat Lee", "536-22-8726", "4111 1111 1111 1111"}};
  const dts_corpus::Rows invalidStaff = {{"Name", "SSN", "Card"}, {"Pat Lee", "666-22-8726", "4111 1111 1111 1112"}};
  const char kXlsxType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  // The locked PDF also carries the confidential wording, but the mail does not give the password,
  // so the text stays out of reach of a filter that reads documents.
  dts_corpus::PdfOptions locked;
  locked.encrypt = true;
  locked.userPassword = "demo-password";
  // The engine's cleanable test infection inside an ordinary document.
  std::string cleanable = "Quarterly figures\n NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A \nend of report\n";
  std::string oversized;
  // Stops at the first whole line that reaches 300 * 1024 = 307200 bytes, here after 4818 lines
  // with 307242 bytes. Base64 makes the attachment in the mail about a third larger still.
  for (int line = 0; oversized.size() < 300 * 1024; ++line) {
    oversized += "Line " + std::to_string(line) + " of the monthly export, padded to a long line of data.\n";
  }
  // File name and expectation point to string literals, while the mail is held as a finished text.
  struct Entry {
    const char* file;
    const char* expects;
    std::string mail;
  };
  // The order here is the order of depositing. The expectation is a text passed on to the caller;
  // nothing here checks it, so it has to be kept in step with the rules by hand. Binary contents
  // with zero bytes, such as the start of setup.exe, need their explicit length, or the string
  // would end at the first zero.
  std::vector<Entry> entries = {
      {"10-clean.eml", "delivered",
       Compose("demo-clean", "alice@example.test", "Demo: clean mail", "Nothing to find here.", {})},
      // A colleague's mails: the anti-spam filter leaves the own domain's
      // senders alone (shipped approved list), so the virus scan and the
      // attachment filter act on what they carry.
      {"11-eicar-attached.eml", "attachment deleted, delivered",
       Compose("demo-eicar", "alice@example.test", "Demo: EICAR attached", "The test file is attached.",
               {{"eicar.com", "application/octet-stream", Eicar()}}, kColleague)},
      {"12-eicar-nested-zip.eml", "attachment deleted, delivered",
       Compose("demo-eicar-zip", "alice@example.test", "Demo: EICAR in a nested zip", "A zip in a zip.",
               {{"archive.zip", "application/zip", outer}})},
      {"13-cleanable.eml", "cleaned and delivered",
       Compose("demo-cleanable", "alice@example.test", "Demo: cleanable infection", "The report is attached.",
               {{"report.doc", "application/msword", cleanable}})},
      {"14-blocked-type.eml", "quarantined, rest delivered",
       Compose("demo-exe", "alice@example.test", "Demo: blocked file type", "Run this program.",
               {{"setup.exe", "application/octet-stream", std::string("MZ\x90\0\x03\0\0\0", 8) + "demo program"}},
               kColleague)},
      {"15-oversized.eml", "blocked",
       Compose("demo-oversized", "alice@example.test", "Demo: oversized mail", "The export is attached.",
               {{"export.txt", "text/plain", oversized}})},
      {"16-delayed.eml", "delayed",
       Compose("demo-delayed", "kenji@example.test", "Demo: backup for the delay rule", "Tonight's backup.",
               {{"nightly.bak", "application/octet-stream", "backup data\n"}})},
      {"17-approval.eml", "waiting for approval",
       Compose("demo-approval", "carol@example.test", "Demo: budget for the approval rule", "The budget.",
               {{"budget.xlsx", "application/octet-stream", "budget figures\n"}})},
      {"18-disclaimer.eml", "delivered with the disclaimer",
       Compose("demo-disclaimer", "bob@example.test", "Demo: mail for the disclaimer rule", "Hello Bob.", {})},
      {"19-sandbox-macro.eml", "sandbox: risky, document removed",
       Compose("demo-sandbox", "carol@example.test", "Demo: invoice with a macro document", "The invoice.",
               {{"invoice.docm", "application/vnd.ms-word.document.macroEnabled.12", macro}})},
      // The shipped content-filter rule ("Confidential wording") quarantines.
      {"20-content-keyword.eml", "content filter: quarantined (CT)",
       Compose("demo-content", "alice@example.test", "Demo: plans for the board",
               "These plans are strictly confidential; do not distribute them.", {})},
      // The shipped DLP rule acts on outgoing mail (alice writes to a partner
      // outside and to bob): a valid SSN is quarantined, an invalid one passes.
      {"21-dlp-valid-ssn.eml", "DLP: quarantined (DP)",
       ComposeFrom("alice@example.test", "demo-dlp-valid", "bob@example.test, partner@outside.test",
                   "Demo: employee record", "The SSN you asked for is 536-22-8726.", {})},
      {"22-dlp-invalid-ssn.eml", "DLP: passed (no valid number)",
       ComposeFrom("alice@example.test", "demo-dlp-invalid", "bob@example.test, partner@outside.test",
                   "Demo: test record", "A test value that was never issued: 666-22-8726.", {})},
      // The demo's outbreak policy (data/demo) blocks by subject.
      {"23-outbreak.eml", "outbreak policy: blocked",
       Compose("demo-outbreak", "alice@example.test", "Demo: outbreak sample, open now", "Open the link.", {})},
      // The same rules read the text of attachments: a Word document, a PDF
      // inside a zip inside a tar.gz, a workbook; a locked PDF cannot be read.
      {"24-content-docx.eml", "content filter: quarantined (CT)",
       Compose("demo-content-docx", "alice@example.test", "Demo: board minutes", "The minutes are attached.",
               {{"minutes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", minutes}})},
      {"25-content-tar-gz.eml", "content filter: quarantined (CT)",
       Compose("demo-content-targz", "alice@example.test", "Demo: papers of the quarter", "The papers are attached.",
               {{"papers.tar.gz", "application/gzip", papers}})},
      {"26-dlp-xlsx-valid.eml", "DLP: quarantined (DP)",
       ComposeFrom("alice@example.test", "demo-dlp-xlsx-valid", "bob@example.test, partner@outside.test",
                   "Demo: staff list", "The staff list is attached.",
                   {{"staff.xlsx", kXlsxType, dts_corpus::Xlsx(validStaff)}})},
      {"27-dlp-xlsx-invalid.eml", "DLP: passed (no valid number)",
       ComposeFrom("alice@example.test", "demo-dlp-xlsx-invalid", "bob@example.test, partner@outside.test",
                   "Demo: test staff list", "Test values only.",
                   {{"test-staff.xlsx", kXlsxType, dts_corpus::Xlsx(invalidStaff)}})},
      {"28-encrypted-pdf.eml", "unscannable file: its action",
       Compose("demo-encrypted-pdf", "alice@example.test", "Demo: locked statement", "The statement is attached.",
               {{"statement.pdf", "application/pdf", dts_corpus::Pdf({"Statement " + secret}, locked)}})},
      // The anti-spam filter (the demo blocks spam and moves graymail into
      // the junk folder) and the URL filter (the demo's rating server rates
      // malware.test malicious).
      {"30-spam.eml", "spam: blocked",
       Compose("demo-spam", "alice@example.test", "Cheap meds and replica watches",
               "Online pharmacy, no prescription needed! Act now.", {}, "Best Deals <offers@deals.test>")},
      {"31-approved-sender.eml", "approved sender: delivered",
       Compose("demo-approved", "alice@example.test", "Replica watches: the price list you asked for",
               "Our online pharmacy price list, as agreed.", {}, "Partner Sales <sales@partner.test>")},
      {"32-blocked-sender.eml", "blocked sender: blocked",
       Compose("demo-blocked-sender", "alice@example.test", "Demo: hello", "Just saying hello.", {},
               "Someone <someone@spam.example.invalid>")},
      {"33-graymail.eml", "graymail: moved to junk folder",
       Compose("demo-graymail", "alice@example.test", "Weekly digest: garden news",
               "Our tips for the season. To unsubscribe click below.", {}, "Garden Shop <news@garden.test>",
               "List-Unsubscribe: <mailto:leave@garden.test>\r\nPrecedence: bulk\r\n")},
      {"34-malicious-url.eml", "malicious URL: quarantined (UR)",
       Compose("demo-url", "alice@example.test", "Demo: your parcel",
               "Track your parcel at http://malware.test/track?id=42 today.", {})},
  };
  for (const Entry& entry : entries) {
    std::string path = folder + "/" + entry.file;
    // Binary mode keeps the CR LF line ends as composed; text mode on Windows would turn each into
    // CR CR LF. If the file cannot be opened, the stream is in a failed state, which the check
    // below reports.
    std::ofstream out(path, std::ios::binary);
    out << entry.mail;
    if (!out) {
      *error = "cannot write " + path;
      return false;
    }
    written->push_back({entry.file, entry.expects});
  }
  return true;
}

}  // namespace domsim
