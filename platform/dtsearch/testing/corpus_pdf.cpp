// corpus_pdf.cpp - PDF test documents: pages of Helvetica text lines, with
// an optional encryption dictionary of the standard security handler
// (revision 2: RC4 with a 40-bit key derived by MD5 from the passwords).
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document_corpus.h"

namespace dts_corpus {

namespace {

// The padding string of the standard security handler.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Returns the raw 16-byte digest, not hex text. The bytes can include zeros, so the string is
// built with an explicit length.
std::string md5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// RC4 is its own inverse, and the output is as long as the input. The state is rebuilt on each
// call, so each string gets a keystream from its beginning. The key must not be empty, because its
// size is the divisor in i % key.size().
std::string rc4(const std::string& key, const std::string& data) {
  unsigned char state[256];
  for (int i = 0; i < 256; ++i) state[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + state[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(state[i], state[j]);
  }
  std::string out(data);
  for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + state[i]) & 0xFF;
    std::swap(state[i], state[j]);
    out[n] = static_cast<char>(out[n] ^ state[(state[i] + state[j]) & 0xFF]);
  }
  return out;
}

// The result is 32 bytes long for a password of any length: "secret" gives its 6 bytes plus the
// first 26 of kPadding, an empty password gives kPadding itself, and a longer one is cut at 32.
std::string padded(const std::string& password) {
  std::string out = password.substr(0, 32);
  out.append(reinterpret_cast<const char*>(kPadding), 32 - out.size());
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  // The unsigned loop variable matters: a signed char of 0xE9 would be promoted to a negative int
  // and printed as FFFFFFE9.
  for (unsigned char c : bytes) {
    snprintf(pair, sizeof pair, "%02X", c);
    out += pair;
  }
  return out;
}

// Parentheses delimit a PDF literal string and the backslash starts an escape in it, so each gets
// a backslash in front.
std::string pdfString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct Security {
  bool on = false;
  std::string key;  // the document key (5 bytes)
  std::string owner;
  std::string user;
  std::string id;
  // In two's complement -4 has all bits set but the lowest two. The value goes into the key and
  // into /P, and the two must agree.
  int32_t permissions = -4;

  // Mixes the document key with the object number, low byte first, and two zero bytes for
  // generation 0, the generation Pdf writes. For object 6 the added bytes are 06 00 00 00 00. A
  // 5-byte document key gives a 10-byte object key.
  std::string ObjectKey(int number) const {
    std::string material = key;
    material += static_cast<char>(number & 0xFF);
    material += static_cast<char>((number >> 8) & 0xFF);
    material += static_cast<char>((number >> 16) & 0xFF);
    material += '\0';
    material += '\0';
    return md5(material).substr(0, key.size() + 5);
  }
};

// The order of steps is fixed: the key is hashed from the owner entry, the permissions and the id,
// and the user entry is encrypted with that key.
Security makeSecurity(const std::string& userPassword) {
  Security security;
  security.on = true;
  security.id = md5("corpus document id");
  const std::string ownerKey = md5(padded("owner-password")).substr(0, 5);
  security.owner = rc4(ownerKey, padded(userPassword));
  std::string material = padded(userPassword) + security.owner;
  // Appends the permissions as four bytes, low byte first: -4 gives FC FF FF FF.
  for (int shift = 0; shift < 32; shift += 8) material += static_cast<char>((security.permissions >> shift) & 0xFF);
  material += security.id;
  security.key = md5(material).substr(0, 5);
  // A reader checks a password by deriving the key from it and comparing this value with its own
  // result.
  security.user = rc4(security.key, std::string(reinterpret_cast<const char*>(kPadding), 32));
  return security;
}

}  // namespace

// Collects the object bodies first, then writes them out while noting their offsets for the
// cross-reference table. Object numbers are fixed by position in the vector, so a new object among
// the first four would shift the references to all that follow.
std::string Pdf(const std::vector<std::string>& pages, const PdfOptions& options) {
  Security security;
  if (options.encrypt) security = makeSecurity(options.userPassword);
  std::vector<std::string> objects;  // object n at index n - 1
  // 1 catalog, 2 page tree, 3 font, 4 info, then per page: page and contents.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Pages take the odd numbers from 5 and their contents the even numbers from 6: page 0 is
  // objects 5 and 6, page 1 is 7 and 8.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string title = options.title;
  // Strings are encrypted under the number of the object that holds them, here 4, and before the
  // hex step, so the hex digits stay readable.
  if (security.on) title = rc4(security.ObjectKey(4), title);
  objects.push_back("<< /Title <" + hex(title) + "> /Producer (corpus) >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const int contentNumber = static_cast<int>(6 + 2 * i);
    std::string stream = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    std::istringstream lines(pages[i]);
    // A blank line still emits an empty string and T*, which keeps its 14-point step down the
    // page.
    for (std::string line; std::getline(lines, line);) stream += "(" + pdfString(line) + ") Tj T*\n";
    stream += "ET\n";
    // Encryption covers the whole stream body and must use the number under which the stream is
    // stored.
    if (security.on) stream = rc4(security.ObjectKey(contentNumber), stream);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " +
                      std::to_string(contentNumber) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  // Added last, so that the trailer can name it by objects.size(). Its own strings stay
  // unencrypted, since a reader needs them to derive the key.
  if (security.on)
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /O <" + hex(security.owner) + "> /U <" +
                      hex(security.user) + "> /P " + std::to_string(security.permissions) + " >>");
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the "n 0 obj" header is appended, because the table must point at
    // that header.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t offset : offsets) {
    // Each entry must be exactly 20 bytes, the space before the newline included, because readers
    // compute an entry's position from its number.
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R";
  if (security.on)
    out += " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<" + hex(security.id) + "> <" +
           hex(security.id) + ">]";
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace dts_corpus
