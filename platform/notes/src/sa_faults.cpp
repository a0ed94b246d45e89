// sa_faults.cpp - failures armed on purpose for tests (sa_faults.h).
#include "notes/sa_faults.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sa_faults_internal.h"

namespace notes_sa {
namespace {

// Keeps a table of planned failures by call name, which ShouldFail uses up one call at a time.
// Entries come from the environment, read on first use, or from NotesSAFailCall, which replaces
// the entry of that name. One mutex covers lookup and countdown, so concurrent callers cannot use
// up the same failure twice.
const char* const kCalls[] = {"NSFDbCopyNote",     "NSFNoteUpdate",  "NSFNoteDelete",  "NSFNoteHardDelete",
                              "NSFNoteAttachFile", "MIMEStreamOpen", "MIMEStreamRead", "MailAddMessageAttachment",
                              "NSFTransactionCommitEvents"};

struct Armed {
  DWORD skip = 0;
  DWORD count = 0;
  STATUS status = NOERROR;
};

std::mutex g_mutex;  // guards g_armed and g_loaded
std::map<std::string, Armed> g_armed;
bool g_loaded = false;

bool Known(const std::string& name) {
  for (const char* call : kCalls) {
    if (name == call) return true;
  }
  return false;
}

// NOTES_SA_FAIL, read once per process.
void LoadEnvironmentLocked() {
  if (g_loaded) return;
  g_loaded = true;
  const char* spec = std::getenv("NOTES_SA_FAIL");
  if (!spec) return;
  std::string all = spec;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last entry, start goes one past the end, which stops the loop.
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    char name[64] = {0};
    unsigned long skip = 0, count = 0, status = 0;
    // Malformed entries and unknown names are skipped silently; a repeated name keeps its last
    // entry.
    if (std::sscanf(entry.c_str(), "%63[^:]:%lu:%lu:%lu", name, &skip, &count, &status) == 4 && Known(name) &&
        status != 0) {
      g_armed[name] = Armed{static_cast<DWORD>(skip), static_cast<DWORD>(count), static_cast<STATUS>(status)};
    }
  }
}

}  // namespace

bool ShouldFail(const char* call, STATUS* status) {
  std::lock_guard<std::mutex> guard(g_mutex);
  LoadEnvironmentLocked();
  auto found = g_armed.find(call);
  if (found == g_armed.end() || found->second.count == 0) return false;
  // Skips run out before failures do: with skip 2 and count 1, calls one and two pass, the third
  // fails and later ones pass.
  if (found->second.skip > 0) {
    --found->second.skip;
    return false;
  }
  --found->second.count;
  *status = found->second.status;
  LogDbError("%s fails on purpose with status %u", call, static_cast<unsigned>(*status));
  return true;
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS NotesSAFailCall(const char* CallName, DWORD Skip, DWORD Count, STATUS Status) {
  // A zero Count needs no status, and disarms the call.
  if (!CallName || !Known(CallName) || (Count && Status == NOERROR)) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_mutex);
  // Loaded first, or a later load could overwrite this entry.
  LoadEnvironmentLocked();
  g_armed[CallName] = Armed{Skip, Count, Status};
  return NOERROR;
}

void NotesSAClearFailures(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Marked as loaded so that the next check does not arm the environment's failures again.
  g_loaded = true;
  g_armed.clear();
}
