// KvRecipientSplit.h - splitting a held mail between the recipients a rule
// covers and the others, and the group filter that takes groups the sender
// may not write to off a mail before the rules run.
//
// The scan thread's rule-applicability cache (KvScanThreadContext's
// pRACache) and split switch (bSplitMail) are passed in.
#ifndef REALSCAN_KVRECIPIENTSPLIT_H
#define REALSCAN_KVRECIPIENTSPLIT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "KvString.h"

class KvMailMessage;
class KvRegKey;
struct KvRACache;

class KvRecipientSplit {
 public:
  // Match codes of SplitMail.
  static constexpr uint16_t kMatchAll = 1;
  static constexpr uint16_t kMatchNone = 2;
  static constexpr uint16_t kMatchSome = 3;
  // Recipient lists longer than this are cut at the next ",".
  static constexpr size_t kChunkLimit = 8192;

  // 0 success, 1 failure (the caller applies the rule to the whole mail).
  // Copies in both vectors are the caller's to process and free; after a
  // failure part-way they are still handed out so no recipient is lost.
  static int SplitMail(KvRACache* cache, KvRegKey* rule, KvMailMessage* mail,
                       std::vector<KvMailMessage*>* coveredCopies, std::vector<KvMailMessage*>* otherCopies,
                       uint16_t* matchCode, int splitFlag);

  // 0 success (handled 1: the mail itself was deleted, no rule applies),
  // -1 cache lock not taken, 1 copy not made, or a read's status.
  static int FilterUnaccessGroups(KvMailMessage* mail, KvRACache* cache, int& handled);

  // 1 success, 0 when a directory lookup failed.
  static int SplitAccPersonAndUnaccgroups(const char* sender, const char* names, KvRACache* cache, KvString& usable,
                                          KvString& refused, int depth);
  // 1 when the sender may write to the group.
  static int SenderCanAccessGroup(const char* sender, const char* group, KvRACache* cache);
  // The group's "$Readers" entries, comma-separated; empty on failure.
  static void GetGroupApprovedReaders(const char* group, KvString& out);

  // The common name of a name (CN= part, address local part, first part).
  static std::string GetNameInfoWithoutDomain(const std::string& name);
  // Canonicalizes a hierarchical name in place; left as it is on failure.
  static void DNCanonicalizeName(std::string& name);

  // Cuts a ","-joined list into chunks of at least kChunkLimit characters
  // ending at a recipient boundary.
  static std::vector<std::string> CutIntoChunks(const std::string& recipients);
};

#endif  // REALSCAN_KVRECIPIENTSPLIT_H
