// kv_whit_list.cpp - the sender lists of zrn/zrlists.nsf (read once per load
// and list) and the web-reputation key "ZQV" whose approved URLs they feed.
#include "KvWhitList.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "KvCommonUtil.h"
#include "KvConfigSchema.h"
#include "KvLMBCS.h"
#include "KvPolicy.h"
#include "KvText.h"
#include "StringPool.h"
#include "kv_policy_internal.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"

namespace {
// Reads lists of senders from the lists database, one list for each form name, and uses one of
// them to fill the approved URLs of the web-reputation key. The constructor opens the database or
// throws, so a constructed object has an open handle until its destructor closes it. The getters
// go through one cache indexed like kListForms, and the first call for a slot does the reading.
// CreateZQVKey first stores the note's own values and then swaps the URL list if the stored switch
// is on.
const char* const kListForms[4] = {"AntiSpamApprovedList", "AntiSpamBlockedList", "ZQVWhiteList", "fm_GreyMailGateway"};
const char kApprovedListItem[] = "ApprovedList";
}  // namespace

// The status is noted before the throw because the exception itself carries no Notes status.
KvWhitList::KvWhitList(KvReadFailure* failure) : m_failure(failure) {
  nls_strncpy(m_path, sizeof(m_path), KV_WHITE_DB_NAME, strlen(KV_WHITE_DB_NAME), sizeof(m_path), nullptr);
  STATUS status = NSFDbOpen(m_path, &m_db);
  if (status != NOERROR) {
    m_db = NULLHANDLE;
    if (m_failure != nullptr) m_failure->Note(m_path, status);
    throw std::logic_error("Can not open database");
  }
}

KvWhitList::~KvWhitList() {
  if (m_db != NULLHANDLE) NSFDbClose(m_db);
}

// Returns 0 in every case; failures reach the caller only through m_failure. Notes that cannot be
// opened and empty values are skipped, duplicates stay.
int KvWhitList::GetWhiteList(const char* form, std::vector<std::string>& list) {
  if (m_db == NULLHANDLE) return 0;
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Run(m_db, KvPolicySearch::Plain(form), &keys, m_failure)) return 0;
  for (const NoteKey& key : keys) {
    NOTEHANDLE note = NULLHANDLE;
    if (!KvPolicySearch::OpenNote(m_db, key.noteId, &note, m_failure)) continue;
    KvText text;
    std::string value;
    if (text.Initialize(note, kApprovedListItem, 0) == 0) text.GetValue(&value);
    if (!value.empty()) list.push_back(value);
    NSFNoteClose(note);
  }
  std::sort(list.begin(), list.end());
  return 0;
}

// The slot is marked loaded even if the read failed or found nothing, so it is not retried.
const std::vector<std::string>& KvWhitList::Cached(int index, const char* form) {
  if (!m_loaded[index]) {
    m_lists[index].clear();
    GetWhiteList(form, m_lists[index]);
    m_loaded[index] = 1;
  }
  return m_lists[index];
}

const std::vector<std::string>& KvWhitList::GetAntiSpamApprovedSenders() { return Cached(0, kListForms[0]); }
const std::vector<std::string>& KvWhitList::GetAntiSpamBlockedSenders() { return Cached(1, kListForms[1]); }
const std::vector<std::string>& KvWhitList::GetZQVApprovedSenders() { return Cached(2, kListForms[2]); }
const std::vector<std::string>& KvWhitList::GetGreyMailGatewayAddresses() { return Cached(3, kListForms[3]); }

int KvPolicy::CreateZQVKey(KvRegKey* key, NOTEHANDLE note, KvWhitList* lists) {
  KVLOG(3, "Enter CreateZQVKey");
  KvRegKey* zqv = nullptr;
  if (key != nullptr && key->CreateKey(PRK_FILTER_ZQV_STR, &zqv) == 0) {
    KvConfigSchema::Store(zqv, note, "ZQV", KV_VARIANT_ALL);
    KvRegKey* notify = nullptr;
    if (zqv->CreateKey(PRK_NOTIFY_STR, &notify) == 0) KvConfigSchema::Store(notify, note, "ZQVNotify", KV_VARIANT_ALL);
    char enabled[1024] = {0};
    KvTextList* urls = nullptr;
    // Both reads see what Store has just put into the key. An empty sender list also replaces the
    // policy's own URLs; a null lists pointer leaves them.
    if (zqv->GetValue(PRK_FILTER_ZQV_WHITELISTEN_STR, enabled, KV_REG_TEXT, sizeof(enabled), nullptr) == 0 &&
        KvStartsYes(enabled) &&
        zqv->GetValue(PRK_FILTER_ZQV_WHITELIST_STR, &urls, KV_REG_TEXTLIST, sizeof(urls), nullptr) == 0 &&
        urls != nullptr && lists != nullptr) {
      urls->ResetValue(lists->GetZQVApprovedSenders());  // the tree is not published yet
    }
  }
  KVLOG(3, "Leave CreateZQVKey");
  return 0;
}
