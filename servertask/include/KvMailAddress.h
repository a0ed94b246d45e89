// KvMailAddress.h - the address of the first mailbox of an address header
// value (a From item, a reply's sender): display names, quoted strings,
// comments, group names and encoded words that decoding left unquoted are
// taken apart the way a mail client reads them. A value that is no Internet
// address (a Notes name such as "Alice Able/SimOrg") comes back trimmed.
#ifndef SERVERTASK_KVMAILADDRESS_H
#define SERVERTASK_KVMAILADDRESS_H

#include <string>

class KvMailAddress {
 public:
  // "Alice Able <alice@example.test>", "\"Able, Alice\" <alice@example.test>"
  // and "alice@example.test (Alice Able)" all give "alice@example.test".
  static std::string Of(const std::string& value);
  // The sender as the one recipient of a mail the product sends back to it
  // (a notification, a rejected mail): an address list splits at every ','
  // and ';', so a value holding one (a display name "a@x, b@y" <c@z>, a
  // second mailbox) is taken down to the address of its first mailbox. The
  // value itself when it holds none; empty when even the address would split.
  static std::string SingleRecipient(const std::string& value);
  // The same for a value that is the decoded form of the From field as
  // received (`field`, its encoded words intact; empty: no such field). A
  // decoded encoded word is display text: where decoding added a list
  // separator or an address special ("victim@x, " <a@y>), the recipient is
  // the address of the field's first mailbox, or nobody when that is no
  // address; otherwise as above.
  static std::string SingleRecipient(const std::string& value, const std::string& field);

 private:
  // One addr-spec word: an '@', no blank outside a quoted string.
  static bool IsAddrSpec(const std::string& text);
  static std::string Trim(const std::string& text);
  // The characters that give an address value its structure, in order.
  static std::string Specials(const std::string& text);
};

#endif  // SERVERTASK_KVMAILADDRESS_H
