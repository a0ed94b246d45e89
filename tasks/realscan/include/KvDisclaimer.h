// KvDisclaimer.h - a mail rule's disclaimer: texts added to the subject and
// to the top or bottom of the body of the mails the rule lets through, at
// most once per disclaimer name and mail.
#ifndef REALSCAN_KVDISCLAIMER_H
#define REALSCAN_KVDISCLAIMER_H

#include <stdint.h>

#include <string>

class KvMailMessage;
class KvPolicyMailRule;
class KvRegKey;

class KvDisclaimer {
 public:
  // Mail item with the ";"-separated names of the disclaimers it received.
  static constexpr const char* kNameItem = "KvZRNDisclaimerName";
  static constexpr size_t kNameItemMax = 1023;
  // Longest text the mail model takes in one insertion (16-bit lengths).
  static constexpr size_t kMaxTextLength = 65535;

  KvDisclaimer();

  // Reads the rule's "Disclaimer" subkey; 0 or the failed lookup's status.
  uint16_t _loadSetting(KvRegKey* rule);

  // Adds the rule's disclaimer to the mail (nothing when the rule has none,
  // it is off, the mail is signed and signed mail is spared, or the mail
  // has this named disclaimer already). 0, or the mail model's status.
  static int InsertDisclaimer(KvMailMessage* mail, KvPolicyMailRule* rule, char* unused);

  uint32_t IsEnabled() const { return m_enabled; }
  const std::string& GetSubject() const { return m_subject; }
  const std::string& GetBody() const { return m_body; }
  const std::string& GetName() const { return m_name; }
  uint32_t AtBottom() const { return m_atBottom; }
  uint32_t InsertIntoSigned() const { return m_insertIntoSigned; }

 private:
  uint32_t m_enabled;
  std::string m_subject;
  std::string m_body;  // entries of "Body", each followed by "\r\n"
  std::string m_name;  // upper-cased
  uint32_t m_atBottom;
  uint32_t m_insertIntoSigned;
};

// The flow's call: KvDisclaimer::InsertDisclaimer.
int InsertDisclaimer(KvMailMessage* mail, KvPolicyMailRule* rule, char* unused);

#endif  // REALSCAN_KVDISCLAIMER_H
