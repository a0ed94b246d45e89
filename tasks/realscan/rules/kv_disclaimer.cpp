// kv_disclaimer.cpp - a mail rule's disclaimer settings and their insertion
// into a mail, once per disclaimer name.
#include "KvDisclaimer.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvPolicyMailRule.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"
#include "KvText.h"
#include "notes/nsfitem.h"

namespace {

// Loads a rule's disclaimer settings from its "Disclaimer" subkey and puts the subject and body
// texts into a mail. Loading has to come first, since the insertion works from the setting object
// the rule hands out and does nothing while its enabled flag is 0. For a named disclaimer, a
// ";"-separated item on the note carries the names already inserted: it is read before the
// insertion and written back after a successful one, so a second pass over the same mail adds
// nothing.
constexpr uint32_t kTextBuffer = 65536;

// True when name is one of the ";"-separated entries (case ignored).
bool HasEntry(const std::string& entries, const std::string& name) {
  // The bound is <= so that an empty list still yields one empty entry; the last entry moves start
  // to size + 1, which ends the loop. With "A;BC" (size 4), start goes 0, 2, 5.
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(';', start);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(start, end - start);
    if (entry.size() == name.size() && strcasecmp(entry.c_str(), name.c_str()) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

KvDisclaimer::KvDisclaimer() : m_enabled(0), m_atBottom(0), m_insertIntoSigned(1) {}

uint16_t KvDisclaimer::_loadSetting(KvRegKey* rule) {
  m_enabled = 0;
  KvRegKey* key = nullptr;
  uint16_t status = rule == nullptr ? KV_REG_ERR_NO_SUBKEY : rule->GetSubkey("Disclaimer", &key);
  if (status != 0 || key == nullptr) {
    KVLOG(2, "[%s:%d] Can't get the disclaimer subkey!", __FILE__, __LINE__);
    return status != 0 ? status : KV_REG_ERR_NO_SUBKEY;
  }
  char value = '\0';
  // An unreadable switch leaves the disclaimer off and still returns 0, so a caller cannot tell
  // from the status whether it is on. The fields below keep their previous values on this path.
  if (KvRuleValues::ReadSwitch(key, "Enabled", &value) != 0) {
    KVLOG(2, "[%s:%d] Can't get the enabled value!", __FILE__, __LINE__);
    return 0;
  }
  if (value != '1' && value != 'Y') return 0;
  m_enabled = 1;

  std::string text;
  KvRuleValues::ReadText(key, "Location", &text, kTextBuffer);
  // Every text other than "2" means top, and so does a failed read, which leaves text empty.
  m_atBottom = text == "2" ? 1 : 0;

  KvRuleValues::ReadText(key, "Name", &text, kTextBuffer);
  for (char& c : text) c = static_cast<char>(lmbcs_toupper(static_cast<unsigned char>(c)));
  m_name = text;

  // The 65536-byte limit leaves at most 65535 bytes of text, the largest length the WORD cast in
  // InsertDisclaimer can carry.
  if (KvRuleValues::ReadText(key, "Subject", &m_subject, kTextBuffer) != 0)
    KVLOG(2, "[%s:%d] Can't get the subject value!", __FILE__, __LINE__);

  m_body.clear();
  KvTextList* body = nullptr;
  if (KvRuleValues::ReadList(key, "Body", &body) != 0 || body == nullptr) {
    KVLOG(2, "[%s:%d] Can't get the body value!", __FILE__, __LINE__);
  } else {
    for (const std::string& line : body->GetEntries()) m_body.append(line).append("\r\n");
  }
  // The mail model takes 16-bit lengths: a longer text would be cut at an
  // arbitrary byte, so it is refused whole.
  if (m_body.size() > kMaxTextLength) {
    KVLOG(0, "[%s:%d] The disclaimer body of %u bytes is longer than %u bytes and is not inserted!", __FILE__, __LINE__,
          static_cast<unsigned>(m_body.size()), static_cast<unsigned>(kMaxTextLength));
    m_body.clear();
  }

  value = '\0';
  if (KvRuleValues::ReadSwitch(key, "NoDisclaimerOnSignedMail", &value) != 0)
    KVLOG(2, "[%s:%d] Can't get the m_bInsertDisc4Signed value!", __FILE__, __LINE__);
  // The stored switch forbids while the field permits, so the value is inverted. A switch that
  // cannot be read leaves value at zero and gives 1: signed mail gets the disclaimer too.
  m_insertIntoSigned = (value == '1' || value == 'Y') ? 0 : 1;
  return 0;
}

int KvDisclaimer::InsertDisclaimer(KvMailMessage* mail, KvPolicyMailRule* rule, char*) {
  if (mail == nullptr || rule == nullptr) return 0;
  const KvDisclaimer* disclaimer = rule->GetDisclaimerSetting();
  if (!disclaimer->m_enabled) return 0;
  if (!disclaimer->m_insertIntoSigned && mail->IsSigned()) return 0;

  NOTEHANDLE note = mail->GetNotehandle();
  std::string names;
  if (!disclaimer->m_name.empty()) {
    char buffer[kNameItemMax + 1] = {0};
    if (mail->HasItem(kNameItem)) {
      WORD length = NSFItemGetText(note, kNameItem, buffer, sizeof(buffer));
      names.assign(buffer, length);
    }
    // A recorded name ends the call before subject and body are touched. A disclaimer without a
    // name skips both this test and the recording below.
    if (HasEntry(names, disclaimer->m_name)) return 0;
  }

  int result = 0;
  if (!disclaimer->m_subject.empty()) {
    result = mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, disclaimer->m_subject.data(),
                                    static_cast<WORD>(disclaimer->m_subject.size()), nullptr);
  }
  if (!disclaimer->m_body.empty()) {
    WORD type = disclaimer->m_atBottom ? KV_INSERT_BODY_BOTTOM : KV_INSERT_BODY_TOP;
    WORD length = static_cast<WORD>(disclaimer->m_body.size());
    int bodyResult;
    if (mail->IsRFC822Message()) {
      KvMIMEBodies bodies;
      mail->GetMIMEBodies(&bodies);
      for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
        KvMIMEbody& part = bodies[i];
        // Body parts with content are parsed before the insertion, which receives this same
        // collection; other parts and empty ones are passed over.
        if (part.IsRealBody() && part.GetRawContentLen() != 0) part.ParseRawContent(bodies.bIsSimpleMIMEMail());
      }
      bodyResult = mail->InsertDisclaimer(type, disclaimer->m_body.data(), length, &bodies);
    } else {
      bodyResult = mail->InsertDisclaimer(type, disclaimer->m_body.data(), length, nullptr);
    }
    // The body is tried even after a failed subject, and the first error is the one returned.
    // Either failure keeps the name off the note.
    if (result == 0) result = bodyResult;
  }
  // The name says the disclaimer is in the mail: recorded only once it is.
  if (result == 0 && !disclaimer->m_name.empty()) {
    names = names.empty() ? disclaimer->m_name : names + ";" + disclaimer->m_name;
    if (names.size() > kNameItemMax) names.resize(kNameItemMax);
    NSFItemSetText(note, kNameItem, names.data(), static_cast<WORD>(names.size()));
  } else if (result != 0) {
    KVLOG(1, "the disclaimer could not be inserted (%d); its name is not recorded", result);
  }
  return result;
}

int InsertDisclaimer(KvMailMessage* mail, KvPolicyMailRule* rule, char* unused) {
  return KvDisclaimer::InsertDisclaimer(mail, rule, unused);
}
