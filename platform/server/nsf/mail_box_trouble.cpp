// mail_box_trouble.cpp - the router's back-off from a mail box it cannot read.
#include "mail_box_trouble.h"

#include "notes/timedate.h"

namespace domsim {

// Remembers which mail boxes failed and when each may be tried again. The caller asks MayTry
// before a try and reports the outcome with Failed or Worked, which queue console lines until
// TakeNotices collects them. A mail box without an entry in troubles_ is not in trouble. All times
// are seconds since this object was made.
MailBoxTrouble::MailBoxTrouble() { OSCurrentTIMEDATE(&origin_); }

long MailBoxTrouble::Now() const {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  return static_cast<long>(TimeDateDifference(&now, &origin_));
}

bool MailBoxTrouble::MayTry(const std::string& mailBox, std::string* lastError) const {
  auto found = troubles_.find(mailBox);
  if (found == troubles_.end() || Now() >= found->second.retryAt) return true;
  *lastError = found->second.error;
  return false;
}

void MailBoxTrouble::Failed(const std::string& mailBox, const std::string& error) {
  long now = Now();
  auto found = troubles_.find(mailBox);
  if (found == troubles_.end()) {
    // The first failure is said by the caller with its error.
    Trouble trouble;
    trouble.pauseSeconds = kFirstPauseSeconds;
    trouble.retryAt = now + trouble.pauseSeconds;
    trouble.saidAt = now;
    trouble.since = now;
    trouble.error = error;
    troubles_[mailBox] = trouble;
    return;
  }
  Trouble& trouble = found->second;
  // Successive failures give pauses of 1, 2, 4, 8, 16 and then 30 seconds, since 32 exceeds the
  // limit.
  trouble.pauseSeconds = trouble.pauseSeconds * 2 > kLongestPauseSeconds ? kLongestPauseSeconds : trouble.pauseSeconds * 2;
  trouble.retryAt = now + trouble.pauseSeconds;
  // A different error is said at once; the same one waits for kRepeatSeconds.
  if (error != trouble.error || now - trouble.saidAt >= kRepeatSeconds) {
    notices_.push_back(error + " (for " + std::to_string(now - trouble.since) + " seconds; tried again every " +
                       std::to_string(trouble.pauseSeconds) + " seconds at most)");
    trouble.saidAt = now;
  }
  trouble.error = error;
}

void MailBoxTrouble::Worked(const std::string& mailBox) {
  auto found = troubles_.find(mailBox);
  if (found == troubles_.end()) return;
  notices_.push_back("Router: " + mailBox + " can be read again after " + std::to_string(Now() - found->second.since) +
                     " seconds");
  troubles_.erase(found);
}

std::vector<std::string> MailBoxTrouble::TakeNotices() {
  std::vector<std::string> taken;
  // The swap also empties notices_, so each line is handed out once.
  taken.swap(notices_);
  return taken;
}

}  // namespace domsim
