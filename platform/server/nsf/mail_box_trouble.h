// mail_box_trouble.h - the router's back-off from a mail box it cannot
// read (damaged, cut, on a full disk).
//
// A mail box that fails is tried again after a pause that doubles from
// kFirstPauseSeconds up to kLongestPauseSeconds, not on every pass of the
// router's loop (which runs every few milliseconds: a damaged mail box
// would cost a whole core and a flood of error lines). The trouble is said
// when it starts and then once per kRepeatSeconds while it lasts, and its
// end is said too. Times are those of the server clock (test time scale).
#ifndef PLATFORM_SERVER_MAIL_BOX_TROUBLE_H
#define PLATFORM_SERVER_MAIL_BOX_TROUBLE_H

#include <map>
#include <string>
#include <vector>

#include "notes/global.h"

namespace domsim {

class MailBoxTrouble {
 public:
  static constexpr long kFirstPauseSeconds = 1;
  static constexpr long kLongestPauseSeconds = 30;
  static constexpr long kRepeatSeconds = 60;

  MailBoxTrouble();
  // False while the mail box waits out its pause; *lastError is then its
  // last error.
  bool MayTry(const std::string& mailBox, std::string* lastError) const;
  // A failed try: the pause grows; a console line is kept for TakeNotices
  // when the trouble has lasted another kRepeatSeconds since it was said.
  void Failed(const std::string& mailBox, const std::string& error);
  // A try that worked: a mail box that was in trouble is said to be back.
  void Worked(const std::string& mailBox);
  // The console lines due since the last call.
  std::vector<std::string> TakeNotices();

 private:
  struct Trouble {
    long pauseSeconds = 0;
    long retryAt = 0;  // seconds on this object's clock
    long saidAt = 0;
    long since = 0;
    std::string error;
  };
  long Now() const;

  TIMEDATE origin_;
  std::map<std::string, Trouble> troubles_;
  std::vector<std::string> notices_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MAIL_BOX_TROUBLE_H
