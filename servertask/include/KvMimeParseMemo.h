// KvMimeParseMemo.h - the parse status of the MIME bytes a mail's bodies
// gave, kept with the mail: every rule that checks the same mail for a
// partial message would otherwise parse the same bytes again.
#ifndef SERVERTASK_KVMIMEPARSEMEMO_H
#define SERVERTASK_KVMIMEPARSEMEMO_H

#include <stddef.h>

#include <string>
#include <vector>

class KvMimeParseMemo {
 public:
  // True with *status when exactly these bytes were parsed before.
  bool Find(const char* bytes, size_t length, int* status) const;
  // Keeps the status of these bytes; the oldest entry goes past kEntries.
  void Keep(const char* bytes, size_t length, int status);
  size_t Size() const { return m_entries.size(); }

  // A mail has one body or a few; an entry holds a copy of its bytes.
  static constexpr size_t kEntries = 4;

 private:
  struct Entry {
    std::string bytes;
    int status;
  };
  std::vector<Entry> m_entries;
};

#endif  // SERVERTASK_KVMIMEPARSEMEMO_H
