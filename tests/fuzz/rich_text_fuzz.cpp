// Fuzz target: a mail's rich-text "Body" as the server tasks read it: the
// script scan (LotusScript, formula hotspots and simple actions, auto-launch),
// the cleaning walk that rewrites it without the code, its plain text, and
// the file attachments whose icons and names live in it.
//
// Input: byte 0 flags (bit 0: the note also carries a file attachment
// "report.txt", so file hotspots in the body name a real attachment; bit 1:
// warn instead of removing silently), then the Body item's CD records (the
// value after its type word).
#include <cstdint>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvRichText.h"
#include "fuzz_data_dir.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

void ScanAndClean(NOTEHANDLE note, bool warn) {
  KvRichText body;
  if (body.Initialize(note, "Body", 0) != NOERROR) return;
  KvScripts scripts;
  if (body.GetScript(&scripts) == NOERROR) {
    for (size_t i = 0; i < scripts.GetCount(); ++i) {
      scripts[i].remove = 1;
      scripts[i].warn = warn ? 1 : 0;
      scripts[i].state = KV_SCRIPT_STATE_CLEAN;
      scripts[i].warningTitle = "Warning";
      scripts[i].warningMessage = "Code removed";
    }
    body.CleanScriptBomb(&scripts);
  }
}

void ReadText(NOTEHANDLE note) {
  KvRichTexts bodies;
  if (bodies.Initialize(note, "Body", 0) != NOERROR) return;
  unsigned length = 0;
  if (bodies.GetTotalTextLen(length) != NOERROR || length > (1u << 20)) return;
  std::vector<char> text(length + 1);
  bodies.GetBodyContent2Buf(text.data(), length);
}

void ReadAttachments(NOTEHANDLE note) {
  KvAttachments attachments;
  attachments.Initialize(note);
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    char name[256];
    attachment.GetOriginalAttachmentName(name);
    attachment.GetAttachmentName();
    attachment.DeleteIcon();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  FuzzDataDir& dir = FuzzDataDir::Get();
  static const std::string file = dir.WriteFile("report.txt", "quarterly figures\n", 18);
  const uint8_t flags = data[0];
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteCreate(dir.Database(), &note) != NOERROR) return 0;
  if (flags & 1) NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "report.txt", 0);
  NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, data + 1, static_cast<DWORD>(size - 1));
  ReadText(note);
  ReadAttachments(note);
  ScanAndClean(note, flags & 2);
  ReadText(note);  // the rewritten body reads as any other
  NSFNoteClose(note);
  return 0;
}
