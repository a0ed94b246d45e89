// corpus.cpp - see corpus.h.
#include "corpus.h"

#include <stdlib.h>

#include <fstream>
#include <random>

namespace road_peer {

namespace {

// Writes a reproducible set of test mails to disk and later maps results back to them. The
// constructor decides by number which mails are infected, builds each text from a random generator
// seeded by that number and saves it, so that a path's position in files_ is the mail's number.
// Tag and number go into both the subject and the file name, so either one is enough to recover
// the number. The tag and the infected set must be filled before a mail is built, because the
// builder reads both.
const char* const kWords[] = {"quarterly", "report",   "figures", "customer", "delivery", "invoice",  "meeting",
                              "schedule",  "budget",   "contract", "review",  "regards",  "the",      "of",
                              "and",       "for",      "with",    "sales",    "office",   "project",  "team",
                              "update",    "numbers",  "order",   "shipment", "account",  "payment",  "monday",
                              "tuesday",   "forecast", "region",  "north",    "south",    "supplier", "product"};

// Takes three bytes at a time as one 24-bit value and writes four 6-bit digits, with '=' where
// bytes are missing: the single byte 'M' (77) gives digits 19 and 16, so "TQ==". The result is one
// line without breaks.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(value >> 18) & 63];
    out += kDigits[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return out;
}

const char kSmallPdf[] =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> "
    "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

}  // namespace

// Stored reversed, so that no scanner finds it in the benchmark's sources.
std::string Corpus::Eicar() {
  std::string reversed = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
  return std::string(reversed.rbegin(), reversed.rend());
}

Corpus::Corpus(const std::string& folder, const std::string& tag, int count, size_t bytes) : tag_(tag) {
  for (int i = 0; i < count; ++i) {
    // Has to come before Mail(i), which looks the number up in infected_. It picks 7, 27, 47 and
    // so on.
    if (i % 20 == 7) infected_.insert(i);
    files_.push_back(folder + "/" + tag + "-" + std::to_string(i) + ".eml");
    std::ofstream out(files_.back(), std::ios::binary);
    out << Mail(i, bytes, 1000u + static_cast<unsigned>(i));
    ok_ = ok_ && out.good();
  }
}

std::string Corpus::Mail(int number, size_t bytes, unsigned seed) const {
  std::mt19937 random(seed);
  std::string head = "From: Pat Lee <pat@outside.test>\r\nTo: Alice Able <alice@example.test>\r\nSubject: " + tag_ +
                     " " + std::to_string(number) + "\r\nMessage-ID: <" + tag_ + "." + std::to_string(number) +
                     "@outside.test>\r\nDate: Mon, 14 Dec 2026 09:30:00 +0000\r\nMIME-Version: 1.0\r\n";
  std::string body;
  // Leaves 200 bytes for the part headers: with a 250-byte head, 4096 asked gives 3646 of body.
  // The comparison comes first because the unsigned subtraction would wrap for small sizes, which
  // get 64 instead.
  size_t want = bytes > head.size() + 200 ? bytes - head.size() - 200 : 64;
  std::string line;
  while (body.size() < want) {
    std::string word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
    if (line.size() + word.size() + 1 > 72) {
      body += line + "\r\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  body += line + "\r\n";
  bool infected = infected_.count(number) != 0;
  bool withPdf = !infected && number % 10 == 3;
  if (!infected && !withPdf) return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
  std::string name = infected ? "eicar.com" : "figures.pdf";
  std::string type = infected ? "application/octet-stream" : "application/pdf";
  std::string content = infected ? Eicar() : std::string(kSmallPdf);
  return head + "Content-Type: multipart/mixed; boundary=\"part-boundary\"\r\n\r\n--part-boundary\r\n" +
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "--part-boundary\r\nContent-Type: " + type +
         "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(content) + "\r\n--part-boundary--\r\n";
}

int Corpus::NumberOf(const std::string& subject) const {
  std::string key = tag_ + " ";
  size_t at = subject.rfind(key);
  // The tag must start the subject or follow a space or ']': with the tag "road", "[x] road 12"
  // gives 12 and "offroad 12" gives -1.
  if (at == std::string::npos || (at > 0 && subject[at - 1] != ' ' && subject[at - 1] != ']')) return -1;
  char* end = nullptr;
  long number = strtol(subject.c_str() + at + key.size(), &end, 10);
  return *end == '\0' && end != subject.c_str() + at + key.size() ? static_cast<int>(number) : -1;
}

int Corpus::NumberOfFile(const std::string& path) const {
  std::string key = "/" + tag_ + "-";
  size_t at = path.rfind(key);
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  long number = strtol(path.c_str() + at + key.size(), &end, 10);
  if (std::string(end) != ".eml" || number < 0 || number >= static_cast<long>(files_.size())) return -1;
  // Comparing the whole path rejects other folders and other spellings: "road-07.eml" parses as 7,
  // but files_[7] ends in "road-7.eml".
  return files_[static_cast<size_t>(number)] == path ? static_cast<int>(number) : -1;
}

}  // namespace road_peer
