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
class KvRuleCacheKey;
struct KvRACache;

class KvRecipientSplit {
 public:
  // Match codes of SplitMail.
  static constexpr uint16_t kMatchAll = 1;
  static constexpr uint16_t kMatchNone = 2;
  static constexpr uint16_t kMatchSome = 3;
  // Recipient lists longer than this are cut at the next ",".
  static constexpr size_t kChunkLimit = 8192;

  // 0 success, 1 failure. On success the copies in both vectors are held,
  // not yet saved, and the caller's to scan, save and free. A failure leaves
  // both vectors empty and the mail with all its recipients (copies made
  // part-way are discarded), so the caller applies the rule to the whole
  // mail and no recipient is lost or served twice. `known`, when given, is
  // the rule's cache key read at its load.
  static int SplitMail(KvRACache* cache, KvRegKey* rule, KvMailMessage* mail,
                       std::vector<KvMailMessage*>* coveredCopies, std::vector<KvMailMessage*>* otherCopies,
                       uint16_t* matchCode, int splitFlag, KvRuleCacheKey* known = nullptr);

  // 0 success (handled 1: the mail itself was deleted, no rule applies),
  // -1 cache lock not taken, 1 copy not made, or a read's status.
  // The copy that carries the refused groups is never released unscanned:
  // it is appended, still held and saved, to refusedCopies for the caller
  // to run through the rules like a split copy (and free); the router then
  // handles the groups as it would for this sender. Without refusedCopies
  // the mail keeps every recipient (groups included) for the rules, and the
  // refusal is left to the router.
  static int FilterUnaccessGroups(KvMailMessage* mail, KvRACache* cache, int& handled,
                                  std::vector<KvMailMessage*>* refusedCopies = nullptr);

  // 1 success, 0 when a directory lookup failed.
  static int SplitAccPersonAndUnaccgroups(const char* sender, const char* names, KvRACache* cache, KvString& usable,
                                          KvString& refused, int depth);
  // 1 when the sender may write to the group: the group has no "$Readers",
  // or the sender is one of them (or a member of a group among them), the
  // full names compared through the directory cache (hierarchical name with
  // its domain, Internet address in full).
  static int SenderCanAccessGroup(const char* sender, const char* group, KvRACache* cache);
  // The group's "$Readers" entries, comma-separated; empty on failure.
  static void GetGroupApprovedReaders(const char* group, KvString& out);

  // The direction class of a sender and ","-joined recipients, found once
  // per mail for the same two: the anti-spam scan asks for the whole mail,
  // then every rule that covers it whole asks again.
  static int BoundOf(KvRACache* cache, KvMailMessage* mail, const std::string& sender, const std::string& recipients);

  // Cuts a ","-joined list into chunks of at least kChunkLimit characters
  // ending at a recipient boundary.
  static std::vector<std::string> CutIntoChunks(const std::string& recipients);
};

#endif  // REALSCAN_KVRECIPIENTSPLIT_H
