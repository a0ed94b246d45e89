// KvScanCrashRecord: the table of mails in scan, the fatal-signal handler
// that writes it (async-signal-safe calls only) and the gathering read by
// the hand-over.
#include "KvScanCrashRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

// Remembers which mails were being scanned when the process died, so that a later run can
// recognise them. InScan objects hold a slot of a fixed global table for the length of a scan, and
// on a fatal signal the handler writes the occupied slots to a file named after the process.
// Gather later sorts those files into one list per mailbox, which Crashed searches and Consumed
// removes. Install has to run first, since it sets the file name and the handlers.
const int kSlots = 256;
const size_t kNameRoom = 128;
const char kPrefix[] = "zrnreal_crash_";
const char kGathered[] = "zrnreal_crashed_";

// state: 0 free, 1 being filled, 2 in scan.
struct Slot {
  std::atomic<int> state{0};
  uint32_t noteId = 0;
  char mailbox[kNameRoom] = {0};
};
Slot g_slots[kSlots];
char g_crashFile[512] = {0};

const char* BaseName(const char* path) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (path != nullptr ? path : "");
}

// "<mailbox>\t<hex id>\n" into out (room for kNameRoom + 12 bytes).
size_t FormatLine(char* out, const char* mailbox, uint32_t noteId) {
  size_t n = 0;
  // The longest line is 127 name bytes, a tab, 8 digits and a newline, 137 bytes in total. The id
  // has no leading zeros: 0x1A2B gives "1A2B", and 0 gives "0".
  for (const char* p = mailbox; *p != '\0' && n < kNameRoom - 1; ++p) out[n++] = *p;
  out[n++] = '\t';
  char digits[8];
  int count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[noteId & 0xF];
    noteId >>= 4;
  } while (noteId != 0 && count < 8);
  while (count > 0) out[n++] = digits[--count];
  out[n++] = '\n';
  return n;
}

void OnFatalSignal(int signalNumber) {
  int fd = open(g_crashFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    char line[kNameRoom + 16];
    for (Slot& slot : g_slots) {
      // Slots in state 1 are passed over because their name and id may be half written. Every mail
      // in scan is recorded, not just the one whose thread failed.
      if (slot.state.load() != 2) continue;
      size_t n = FormatLine(line, slot.mailbox, slot.noteId);
      if (write(fd, line, n) < 0) break;
    }
    close(fd);
  }
  // With the default action restored, the second raise ends the process by the original signal, so
  // its parent sees the true cause.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

std::string KvScanCrashRecord::GatheredPath(const char* tempDir, const char* mailbox) {
  return std::string(tempDir) + "/" + kGathered + BaseName(mailbox) + ".ids";
}

void KvScanCrashRecord::Install(const char* tempDir) {
  // The name is built now because snprintf is not on the list of calls allowed in a signal
  // handler.
  snprintf(g_crashFile, sizeof g_crashFile, "%s/%s%d.ids", tempDir, kPrefix, static_cast<int>(getpid()));
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND keeps a second fault of the same kind inside the handler from entering it again;
  // SA_NODEFER leaves the signal unblocked, so the raise there takes effect at once.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signalNumber, &action, nullptr);
}

void KvScanCrashRecord::Gather(const char* tempDir) {
  DIR* folder = opendir(tempDir);
  while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
    std::string name = entry->d_name;
    // The gathered lists start with "zrnreal_crashed_", which differs from this prefix at its last
    // character, so Gather does not read its own output.
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    std::string path = std::string(tempDir) + "/" + name;
    if (path == g_crashFile) continue;  // this process's own, should it ever exist
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos || tab == 0) continue;
      std::string mailbox = line.substr(0, tab);
      std::ofstream(GatheredPath(tempDir, mailbox.c_str()), std::ios::binary | std::ios::app) << line << "\n";
    }
    unlink(path.c_str());
  }
  if (folder != nullptr) closedir(folder);
}

bool KvScanCrashRecord::Crashed(const char* tempDir, const char* mailbox, uint32_t noteId) {
  char wanted[kNameRoom + 16];
  size_t n = FormatLine(wanted, BaseName(mailbox), noteId);
  // The newline is left off because getline strips it from the lines read. A missing list simply
  // yields no lines, hence false.
  std::string line(wanted, n - 1);
  std::ifstream in(GatheredPath(tempDir, mailbox));
  std::string read;
  while (std::getline(in, read)) {
    if (read == line) return true;
  }
  return false;
}

void KvScanCrashRecord::Consumed(const char* tempDir, const char* mailbox) {
  unlink(GatheredPath(tempDir, mailbox).c_str());
}

bool KvScanCrashRecord::Append(const char* path, const char* mailbox, uint32_t noteId) {
  char line[kNameRoom + 16];
  size_t n = FormatLine(line, BaseName(mailbox), noteId);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(line, static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

KvScanCrashRecord::InScan::InScan(const char* mailbox, uint32_t noteId) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // The exchange from 0 to 1 lets just one thread claim a free slot. With all 256 taken the loop
    // ends without a slot and the mail goes unrecorded.
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    g_slots[i].noteId = noteId;
    snprintf(g_slots[i].mailbox, kNameRoom, "%s", BaseName(mailbox));
    // State 2 must come last: it tells the signal handler that id and name are complete.
    g_slots[i].state.store(2);
    m_slot = i;
    return;
  }
}

KvScanCrashRecord::InScan::~InScan() {
  if (m_slot >= 0) g_slots[m_slot].state.store(0);
}
