// kv_group_filter.cpp - the group filter: recipient groups whose "$Readers"
// do not include the sender are taken off the mail before the rules run
// and go on a copy of their own; usable groups are opened into members.
#include <string.h>

#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvMemNAB.h"
#include "KvRWLock.h"
#include "KvRecipientSplit.h"
#include "KvRuleMatchCalls.h"
#include "KvText.h"
#include "notes/names.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace {

// Frees a directory-cache lookup result on every path out.
class LookupResultGuard {
 public:
  // The result starts out zeroed, because the destructor hands it to the free call even when no
  // lookup was made or the lookup failed.
  explicit LookupResultGuard(KvMemNAB* nab) : m_nab(nab), m_result{nullptr, 0, 0} {}
  ~LookupResultGuard() { KvMemNABFreeLookupResult(m_nab, &m_result); }
  LookupResultGuard(const LookupResultGuard&) = delete;
  LookupResultGuard& operator=(const LookupResultGuard&) = delete;
  KvNABLookupResult* Get() { return &m_result; }

 private:
  KvMemNAB* m_nab;
  KvNABLookupResult m_result;
};

// Holds the rule-applicability cache's writer lock.
class CacheWriteGuard {
 public:
  // A null lock and a failed StartWriting both end as not held, so callers must test Held() before
  // they rely on the lock. The destructor ends writing just when it was started here.
  explicit CacheWriteGuard(kv_LOG_CRWLock* lock) : m_lock(lock), m_held(lock != nullptr && lock->StartWriting() == 0) {}
  ~CacheWriteGuard() {
    if (m_held) m_lock->EndWriting();
  }
  CacheWriteGuard(const CacheWriteGuard&) = delete;
  CacheWriteGuard& operator=(const CacheWriteGuard&) = delete;
  bool Held() const { return m_held; }

 private:
  kv_LOG_CRWLock* m_lock;
  bool m_held;
};

// Building a std::string from a null pointer is undefined, so a text without data becomes an empty
// string.
std::string TextOf(KvString& text) { return text.len() == 0 || text.data() == nullptr ? "" : text.data(); }

// The text without the trailing "," the list appends leave.
std::string ListOf(KvString& text) {
  std::string list = TextOf(text);
  while (!list.empty() && list.back() == ',') list.pop_back();
  return list;
}

}  // namespace

void KvRecipientSplit::GetGroupApprovedReaders(const char* group, KvString& out) {
  DHANDLE buffer = NULLHANDLE;
  const char items[] = "$Readers";
  // One name space, one name and one item are asked for, so each count is 1 and each packed list
  // is a single zero-terminated string.
  STATUS status = NAMELookup2(nullptr, 0, 1, "Groups", 1, group, 1, items, &buffer);
  if (status != NOERROR) {
    KVLOG(0, "%s:%d\t Domino Directory lookup failed(%d, %s).", __FILE__, __LINE__, static_cast<int>(status),
          KvCommonUtil::GetAPIError(status).c_str());
    return;
  }
  void* lookup = OSLockObject(buffer);
  // A null previous name or match asks for the first one. The pointers point into the locked
  // buffer, so the walk has to finish before OSUnlockObject.
  for (void* name = NAMELocateNextName2(lookup, nullptr, nullptr); name != nullptr;
       name = NAMELocateNextName2(lookup, name, nullptr)) {
    for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match != nullptr;
         match = NAMELocateNextMatch2(lookup, name, match)) {
      char entry[1024];
      // An item may hold several texts: i counts up until the call stops returning NOERROR, which
      // is the normal end of the list.
      for (WORD i = 0; NAMEGetTextItem2(match, 0, i, entry, sizeof(entry)) == NOERROR; ++i) {
        if (entry[0] != '\0') out.cat(entry, ',');
      }
    }
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
}

int KvRecipientSplit::SenderCanAccessGroup(const char* sender, const char* group, KvRACache* cache) {
  KvString readers;
  GetGroupApprovedReaders(group, readers);
  std::string readerList = ListOf(readers);
  if (readerList.empty()) return 1;  // no reader restriction
  // "*" among the readers, as in a reader field, admits everyone.
  std::string padded = "," + readerList + ",";
  if (padded.find(",*,") != std::string::npos) return 1;
  // From here on the group is known to be restricted, so a missing directory or a failed lookup
  // refuses the sender. Unrestricted groups and "*" were settled above without needing the
  // directory.
  if (KvRuleMatchCalls::Directory(cache) == nullptr) return 0;

  LookupResultGuard allowed(KvRuleMatchCalls::Directory(cache));
  if (!KvMemNABLookup(KvRuleMatchCalls::Directory(cache), readerList.c_str(), 9, allowed.Get())) return 0;
  LookupResultGuard self(KvRuleMatchCalls::Directory(cache));
  if (!KvMemNABLookup(KvRuleMatchCalls::Directory(cache), sender, 0, self.Get())) return 0;
  // Full names: a hierarchical name with its domain, an Internet address in
  // full; a bare common name or local part never stands for another entry.
  for (int32_t i = 0; i < self.Get()->count; ++i) {
    // Both sides can hold several elements, and one equal pair is enough. Null elements are
    // skipped.
    const KvNABElement* who = self.Get()->items[i];
    for (int32_t j = 0; j < allowed.Get()->count; ++j) {
      const KvNABElement* reader = allowed.Get()->items[j];
      if (who != nullptr && reader != nullptr && _DNcmpi(who->name, reader->name) == 0) return 1;
    }
  }
  return 0;
}

int KvRecipientSplit::SplitAccPersonAndUnaccgroups(const char* sender, const char* names, KvRACache* cache,
                                                   KvString& usable, KvString& refused, int depth) {
  // The depth limit ends the recursion for groups that contain each other. Starting at 9, nine
  // levels are looked up; names handed on at depth 0 go to the usable list as they stand,
  // unopened.
  if (depth <= 0) {
    usable.cat(names, ',');
    return 1;
  }
  if (KvRuleMatchCalls::Directory(cache) == nullptr) return 0;
  LookupResultGuard found(KvRuleMatchCalls::Directory(cache));
  if (!KvMemNABLookup(KvRuleMatchCalls::Directory(cache), names, 0, found.Get())) return 0;
  for (int32_t i = 0; i < found.Get()->count; ++i) {
    const KvNABElement* entry = found.Get()->items[i];
    if (entry == nullptr) continue;
    if (entry->kind != KV_NAB_GROUP) {
      usable.catDN(entry->name, ',');
      continue;
    }
    KvString groupName;
    groupName.catDN(entry->name, 0);
    std::string group = TextOf(groupName);
    // The test is repeated for nested groups, so a refused group inside a usable one is refused by
    // itself while the other members stay usable.
    if (!SenderCanAccessGroup(sender, group.c_str(), cache)) {
      refused.cat(group.c_str(), ',');
      continue;
    }
    LookupResultGuard members(KvRuleMatchCalls::Directory(cache));
    if (!KvMemNABLookup(KvRuleMatchCalls::Directory(cache), group.c_str(), 1, members.Get())) return 0;
    KvString joined;
    for (int32_t m = 0; m < members.Get()->count; ++m) {
      if (members.Get()->items[m] != nullptr) joined.catDN(members.Get()->items[m]->name, ',');
    }
    std::string memberList = ListOf(joined);
    if (memberList.empty()) continue;
    // The recursion appends to the same two lists, so the results of all levels end up side by
    // side. Nothing here looks for duplicates: a person in two groups is added twice.
    if (!SplitAccPersonAndUnaccgroups(sender, memberList.c_str(), cache, usable, refused, depth - 1)) return 0;
  }
  return 1;
}

// Opens the recipients into a usable and a refused list, gives the refused groups a copy of the
// mail, then cuts the original down to the usable names. handled becomes 1 when no usable name is
// left and the original is destroyed, so the caller must check it before going on with the mail. A
// return of 0 also covers the cases where nothing had to change.
int KvRecipientSplit::FilterUnaccessGroups(KvMailMessage* mail, KvRACache* cache, int& handled,
                                           std::vector<KvMailMessage*>* refusedCopies) {
  handled = 0;
  if (mail == nullptr) return 1;
  if (refusedCopies == nullptr) {
    // Nobody would scan the copy of the refused groups: leave the groups on
    // the mail for the rules and the router.
    KVLOG(1, "Group filter without a list for the refused copy; the mail keeps its recipients.");
    return 0;
  }
  KvTextList list;
  int status = mail->GetRecipients(&list);
  if (status != 0) return status;
  // The address is kept in a local string because sender points into it for the rest of the
  // method.
  const std::string senderAddress = mail->GetSenderAddress();
  const char* sender = senderAddress.c_str();
  std::string recipients;
  for (const std::string& entry : list.GetEntries()) {
    if (!recipients.empty()) recipients.push_back(',');
    recipients.append(entry);
  }
  if (recipients.empty()) return 0;

  // The guard lives until the method returns, so the lock covers the directory lookups as well as
  // the splitting and saving of the mail.
  CacheWriteGuard lock(KvRuleMatchCalls::Lock(cache));
  if (!lock.Held()) return -1;
  KvString usable;
  KvString refused;
  if (!SplitAccPersonAndUnaccgroups(sender, recipients.c_str(), cache, usable, refused, 9))
    KVLOG(1, "Directory lookup failed while opening the recipient groups; going on with what was found.");
  std::string refusedList = ListOf(refused);
  // With nothing refused, the opened member list is dropped and the mail keeps its recipients as
  // they were, groups included.
  if (refusedList.empty()) return 0;

  KvMailMessage* copy = new KvMailMessage();
  // The copy is finished before the original's recipients are set, so a failure here or in the
  // next step returns without having narrowed them. Until push_back this method owns the copy and
  // must delete it on each error path; afterwards it is reached through refusedCopies.
  if (mail->Split(copy) != 0) {
    delete copy;
    return 1;
  }
  if (copy->SetRecipients(refusedList.c_str(), static_cast<int>(refusedList.size())) != 0) {
    copy->Close();
    delete copy;
    return 1;
  }
  // Still held: the copy is scanned by the rules before the router sees it.
  copy->Save(0);
  refusedCopies->push_back(copy);

  std::string usableList = ListOf(usable);
  if (usableList.empty()) {
    handled = 1;
    mail->Destroy();
  } else {
    mail->SetRecipients(usableList.c_str(), static_cast<int>(usableList.size()));
  }
  return 0;
}
