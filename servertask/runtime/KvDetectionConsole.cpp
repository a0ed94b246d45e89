// KvDetectionConsole.cpp - the console line of one detection (see the header).
#include "KvDetectionConsole.h"

#include <stdio.h>

#include "KvI18NMessage.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/nsfitem.h"

namespace {

constexpr WORD kMaxName = 255;  // longest Message-ID or subject shown

// A value from outside (a subject, a Message-ID, an engine's or an
// analysis server's detection name) shown on one console line: a control
// character (a line end decoded from a subject) would start a line of its
// own that the console shows as the product's; it is shown as a blank.
std::string OneLine(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

std::string ItemText(NOTEHANDLE note, const char* item) {
  char text[kMaxName + 1] = {0};
  WORD length = NSFItemGetText(note, item, text, sizeof text);
  return std::string(text, length < sizeof text ? length : kMaxName);
}

}  // namespace

std::string KvDetectionConsole::Line(const std::string& catalogueText, const std::string& detection,
                                     const std::string& action, const std::string& mailName, const char* label) {
  const std::string shownDetection = OneLine(detection), shownAction = OneLine(action);
  const std::string* values[] = {&shownDetection, &shownAction};
  size_t used = 0;
  std::string line;
  for (size_t i = 0; i < catalogueText.size(); ++i) {
    if (catalogueText[i] == '%' && i + 1 < catalogueText.size()) {
      char next = catalogueText[i + 1];
      if (next == '%') {
        line += '%';
        ++i;
        continue;
      }
      if (next == 's' && used < 2) {
        line += *values[used++];
        ++i;
        continue;
      }
    }
    line += catalogueText[i];
  }
  for (; used < 2; ++used) line += " " + *values[used];
  if (!mailName.empty()) line += std::string(" (") + (label ? label : "mail") + " " + OneLine(mailName) + ")";
  return line;
}

std::string KvDetectionConsole::MailName(NOTEHANDLE note) {
  if (note == NULLHANDLE) return std::string();
  std::string messageId = ItemText(note, KV_MAIL_ID_ITEM);
  if (!messageId.empty()) return messageId;
  std::string subject = ItemText(note, "Subject");
  return subject.empty() ? std::string() : "\"" + subject + "\"";
}

std::string KvDetectionConsole::DocumentName(NOTEHANDLE note, const std::string& database) {
  if (note == NULLHANDLE) return std::string();
  std::string subject = ItemText(note, "Subject");
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  char number[32];
  snprintf(number, sizeof number, "note %X", static_cast<unsigned>(id));
  std::string name = subject.empty() ? std::string(number) : "\"" + subject + "\"";
  return database.empty() ? name : name + " in " + database;
}

void KvDetectionConsole::Show(int number, const std::string& detection, const std::string& action,
                              const std::string& mailName, const char* label) {
  std::string line = Line(KvI18NMessage::GetMessage(number), detection, action, mailName, label);
  AddInLogMessageText("%s", NOERROR, line.c_str());
}
