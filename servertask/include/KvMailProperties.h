// KvMailProperties.h - what the message-property checks of a mail's rules
// read of the mail, kept with the mail while it stays as it is: its size on
// the open note (with the scanning mark set and with it removed), whether it
// is encrypted, whether it has MIME parts, whether it is a partial message
// and the charsets of its text parts. Every rule with a message filter asks
// for them; read once, a rule whose checks cannot hit does no reading at all.
//
// They are kept only while the rule flow asks for it (Kept): the flow knows
// every step that may write the note through its handle (a filter other
// than the message filter, a detection's action, a disclaimer) and drops
// them after each; every writer of KvMailMessage drops them too (Forget).
// Anyone else reads the mail afresh at every question.
#ifndef SERVERTASK_KVMAILPROPERTIES_H
#define SERVERTASK_KVMAILPROPERTIES_H

#include <string>
#include <vector>

#include "notes/global.h"

class KvMailProperties {
 public:
  // Where the scanning mark stands on the open note as far as the mail
  // knows: a size is kept only for a known state of the mark (the mark is
  // an item and counts in the size).
  enum class Mark { kUnknown, kSet, kRemoved };

  // The charsets of the mail's MIME text parts, upper case, in the order
  // the parts and their entities come; `unreadableAfter` when the bodies
  // could not be had or a part after those listed could not be parsed.
  struct CharsetReading {
    std::vector<std::string> charsets;
    bool unreadableAfter = false;
  };

  // The mail changed: nothing read of it holds, nor the mark's state.
  void Forget() {
    const bool keep = m_keep;
    *this = KvMailProperties();
    m_keep = keep;
  }
  // Whether what is read is kept from now on; either way nothing read
  // before is.
  void SetKeep(bool keep) {
    Forget();
    m_keep = keep;
  }

  Mark GetMark() const { return m_mark; }
  // The flow set or removed the mark (sizes for the other state stay).
  void SetMark(Mark mark) { m_mark = mark; }

  // The size kept for the mark's present state: false when there is none.
  bool FindSize(DWORD* size) const;
  // Kept only while the mark's state is known.
  void KeepSize(DWORD size);
  // The size kept for the mark removed, whatever its present state: false
  // when there is none.
  bool FindSizeWithoutMark(DWORD* size) const {
    if (!m_keep || !m_sizeRemovedKnown) return false;
    *size = m_sizeRemoved;
    return true;
  }

  const bool* FindEncrypted() const { return m_keep && m_encryptedKnown ? &m_encrypted : nullptr; }
  void KeepEncrypted(bool value) {
    m_encrypted = value;
    m_encryptedKnown = true;
  }
  const bool* FindMime() const { return m_keep && m_mimeKnown ? &m_mime : nullptr; }
  void KeepMime(bool value) {
    m_mime = value;
    m_mimeKnown = true;
  }
  const bool* FindPartial() const { return m_keep && m_partialKnown ? &m_partial : nullptr; }
  void KeepPartial(bool value) {
    m_partial = value;
    m_partialKnown = true;
  }
  const CharsetReading* FindCharsets() const { return m_keep && m_charsetsKnown ? &m_charsets : nullptr; }
  // The reading as kept (held for the caller even when nothing is kept).
  const CharsetReading& KeepCharsets(CharsetReading reading);

 private:
  bool m_keep = false;
  Mark m_mark = Mark::kUnknown;
  bool m_sizeMarkedKnown = false;
  bool m_sizeRemovedKnown = false;
  DWORD m_sizeMarked = 0;
  DWORD m_sizeRemoved = 0;
  bool m_encryptedKnown = false;
  bool m_encrypted = false;
  bool m_mimeKnown = false;
  bool m_mime = false;
  bool m_partialKnown = false;
  bool m_partial = false;
  bool m_charsetsKnown = false;
  CharsetReading m_charsets;
};

#endif  // SERVERTASK_KVMAILPROPERTIES_H
