// Fuzz target: any stored "Body" items of type MIME part (what any process
// that can write a document may store) read through the mail model.
//
// The input is a list of records, each a 16-bit length and that many bytes:
// a record starting with "$FILE" becomes an attachment (stored name
// "ATT" and a number) holding the rest; any other record becomes one "Body"
// item of type MIME part with exactly these bytes after the type word (a
// MIME_PART record and what follows, or anything at all). The note is then
// read as the scanners read it: the parts collected, every length and read
// of each part, its parse, a text inserted and the part written back, and
// the whole mail streamed and parsed. No read may go past an item or
// object, and no length may wrap.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvTaskGlobals.h"
#include "fuzz_data_dir.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

void ReadPart(KvMIMEbody& part) {
  DWORD length = part.GetRawContentLen();
  if (length > (16u << 20)) std::abort();  // no wrapped length: the items hold far less
  std::vector<char> raw(length + 1u);
  part.GetRawContent(raw.data());
  std::vector<char> body(part.GetRealBodyLen() + 1u);
  part.GetRealBody(body.data());
  std::vector<char> headers(part.GetHeaderLen() + 1u);
  part.GetHeaderInfo(headers.data());
  part.ParseRawContent(false);
  if (part.IsInsertable() && part.InsertDisclaimer(8, "fuzz text", 9, "utf-8") == 0) {
    std::vector<char> output(1 << 20);
    if (part.CreateOuputResource(output.data(), static_cast<DWORD>(output.size()), 1, nullptr) == 0)
      part.WriteTo(output.data(), 0, 1, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return 0;
  FuzzDataDir& dir = FuzzDataDir::Get();
  static bool started = [&dir] {
    snprintf(g_szNativeMailTempDir, sizeof g_szNativeMailTempDir, "%s", dir.path().c_str());
    return KvEnsureMimeLibrary();
  }();
  if (!started) std::abort();
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteCreate(dir.Database(), &note) != NOERROR) std::abort();
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFItemSetText(note, "$SMTPNotFromNotes", "1", 1);
  int files = 0;
  for (size_t at = 0; at + 2 <= size;) {
    size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    length = std::min(length, size - at);
    const char* record = reinterpret_cast<const char*>(data + at);
    at += length;
    if (length >= 5 && std::memcmp(record, "$FILE", 5) == 0) {
      std::string name = "ATT" + std::to_string(files++);
      NSFNoteAttachMemorySA(note, "$FILE", name.c_str(), record + 5, static_cast<DWORD>(length - 5), 0, nullptr, 0);
    } else {
      NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, record, static_cast<DWORD>(length));
    }
  }
  {
    KvMIMEBodies parts;
    parts.Initialize(note);
    for (size_t i = 0; i < parts.GetItemCount(); ++i) ReadPart(parts[i]);
    KvMailMessage mail;
    mail.Initialize(note);
    mail.GetMimeMsg();
  }
  NSFNoteClose(note);
  return 0;
}
