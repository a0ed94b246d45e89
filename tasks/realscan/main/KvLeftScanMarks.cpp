// KvLeftScanMarks: one process-wide set of {mailbox file name, note id}
// under a mutex.
#include "KvLeftScanMarks.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace {

using Entry = std::pair<std::string, NOTEID>;

std::mutex& MarksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<Entry>& Marks() {
  static std::set<Entry> marks;
  return marks;
}

// The mailbox's file name, in lower case: records name it with or without
// a folder, and file names of the data directory are not case-sensitive.
std::string MailBoxKey(const char* mailBox) {
  if (mailBox == nullptr) return std::string();
  const char* slash = strrchr(mailBox, '/');
  const char* backslash = strrchr(mailBox, '\\');
  const char* name = slash ? slash + 1 : mailBox;
  if (backslash && backslash + 1 > name) name = backslash + 1;
  std::string key = name;
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

}  // namespace

void KvLeftScanMarks::Left(const char* mailBox, NOTEID noteId) {
  std::lock_guard<std::mutex> guard(MarksMutex());
  Marks().insert(Entry(MailBoxKey(mailBox), noteId));
}

void KvLeftScanMarks::ScanBegins(const char* mailBox, NOTEID noteId) {
  std::lock_guard<std::mutex> guard(MarksMutex());
  Marks().erase(Entry(MailBoxKey(mailBox), noteId));
}

bool KvLeftScanMarks::IsLeft(const char* mailBox, NOTEID noteId) {
  std::lock_guard<std::mutex> guard(MarksMutex());
  return Marks().count(Entry(MailBoxKey(mailBox), noteId)) > 0;
}

void KvLeftScanMarks::KeepOnly(const char* mailBox, const std::vector<NOTEID>& documents) {
  std::string key = MailBoxKey(mailBox);
  std::vector<NOTEID> sorted(documents);
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard<std::mutex> guard(MarksMutex());
  std::set<Entry>& marks = Marks();
  for (auto it = marks.lower_bound(Entry(key, 0)); it != marks.end() && it->first == key;) {
    if (std::binary_search(sorted.begin(), sorted.end(), it->second)) {
      ++it;
    } else {
      it = marks.erase(it);
    }
  }
}

size_t KvLeftScanMarks::Count() {
  std::lock_guard<std::mutex> guard(MarksMutex());
  return Marks().size();
}
