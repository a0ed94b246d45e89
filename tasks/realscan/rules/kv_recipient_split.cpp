// kv_recipient_split.cpp - splitting a held mail between the recipients a
// rule covers (they stay on the mail) and the others (copies that go on to
// the next rules), with a limit on the length of one recipient list.
#include <stdlib.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvRecipientSplit.h"
#include "KvRuleMatchCalls.h"
#include "KvText.h"

namespace {

// A held copy of the mail with the given recipients, or null.
KvMailMessage* CopyWithRecipients(KvMailMessage* mail, const std::string& recipients) {
  KvMailMessage* copy = new KvMailMessage();
  if (mail->Split(copy) != 0) {
    delete copy;
    return nullptr;
  }
  if (copy->SetRecipients(recipients.c_str(), static_cast<int>(recipients.size())) != 0) {
    copy->Close();
    delete copy;
    return nullptr;
  }
  return copy;
}

void Discard(std::vector<KvMailMessage*>* copies, size_t from) {
  for (size_t i = from; i < copies->size(); ++i) {
    // Never saved: closing the copy leaves nothing behind.
    (*copies)[i]->Close();
    delete (*copies)[i];
  }
  copies->resize(from);
}

}  // namespace

int KvRecipientSplit::BoundOf(KvRACache* cache, KvMailMessage* mail, const std::string& sender,
                              const std::string& recipients) {
  int bound = 0;
  if (mail->GetRuleBounds().FindBound(sender, recipients, &bound)) return bound;
  bound = KvRuleMatchCalls::Bound(cache, sender.c_str(), recipients.c_str());
  mail->GetRuleBounds().KeepBound(sender, recipients, bound);
  return bound;
}

std::vector<std::string> KvRecipientSplit::CutIntoChunks(const std::string& recipients) {
  std::vector<std::string> chunks;
  size_t start = 0;
  while (recipients.size() - start > kChunkLimit) {
    size_t comma = recipients.find(',', start + kChunkLimit);
    if (comma == std::string::npos) break;
    chunks.push_back(recipients.substr(start, comma - start));
    start = comma + 1;
  }
  chunks.push_back(recipients.substr(start));
  return chunks;
}

int KvRecipientSplit::SplitMail(KvRACache* cache, KvRegKey* rule, KvMailMessage* mail,
                                std::vector<KvMailMessage*>* coveredCopies, std::vector<KvMailMessage*>* otherCopies,
                                uint16_t* matchCode, int splitFlag, KvRuleCacheKey* known) {
  const KvMailRuleParties::Parties* parties = nullptr;
  if (mail == nullptr || coveredCopies == nullptr || otherCopies == nullptr || matchCode == nullptr ||
      mail->GetRuleParties(&parties) != 0)
    return 1;
  // The mail keeps its parties until its recipients change: a split below
  // works on copies of the two it still needs.
  const std::string& recipients = parties->recipients;
  const size_t coveredStart = coveredCopies->size();
  const size_t otherStart = otherCopies->size();

  char* covered = nullptr;
  char* other = nullptr;
  int answer = KvRuleMatchCalls::Match(cache, parties->sender.c_str(), recipients.c_str(), rule, &covered, &other, known);
  int result = 0;
  bool recipientsChanged = false;
  std::string wholeList;  // the recipients before the split, to undo it
  if (answer == 2) {
    *matchCode = kMatchNone;
  } else if (answer == 1 || (answer == 3 && !splitFlag)) {
    mail->SetBound(BoundOf(cache, mail, parties->directionSender, recipients));
    *matchCode = kMatchAll;
  } else if (answer == 3) {
    *matchCode = kMatchSome;
    const std::string directionSender = parties->directionSender;
    wholeList = recipients;
    if (other != nullptr && *other != '\0') {
      for (const std::string& chunk : CutIntoChunks(other)) {
        KvMailMessage* copy = CopyWithRecipients(mail, chunk);
        if (copy == nullptr) {
          result = 1;
          break;
        }
        otherCopies->push_back(copy);
      }
    }
    if (result == 0 && covered != nullptr) {
      std::vector<std::string> chunks = CutIntoChunks(covered);
      if (mail->SetRecipients(chunks[0].c_str(), static_cast<int>(chunks[0].size())) != 0) {
        result = 1;
      } else {
        recipientsChanged = true;
        for (size_t i = 1; i < chunks.size() && result == 0; ++i) {
          KvMailMessage* copy = CopyWithRecipients(mail, chunks[i]);
          if (copy == nullptr)
            result = 1;
          else
            coveredCopies->push_back(copy);
        }
      }
      if (result == 0) {
        int bound = BoundOf(cache, mail, directionSender, chunks[0]);
        mail->SetBound(bound);
        for (size_t i = coveredStart; i < coveredCopies->size(); ++i) (*coveredCopies)[i]->SetBound(bound);
      }
    }
  } else {
    result = 1;
  }

  if (result != 0) {
    // Undo a partial split: the caller applies the rule to the whole mail.
    Discard(otherCopies, otherStart);
    Discard(coveredCopies, coveredStart);
    if (recipientsChanged && mail->SetRecipients(wholeList.c_str(), static_cast<int>(wholeList.size())) != 0)
      KVLOG(0, "SplitMail\t\t\tCan't restore the recipients of the mail!");
  }
  // Only a mail whose recipients were changed is written: the mail is ten
  // kilobytes or more and every rule asks, while most mails need no split.
  if (recipientsChanged) mail->Save(0);
  if (result != 0) KVLOG(0, "SplitMail\t\t\tSplit mail error!(%d)", answer);
  free(covered);
  free(other);
  return result;
}
