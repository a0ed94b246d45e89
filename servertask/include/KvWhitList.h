// KvWhitList.h - the sender lists of zrn/zrlists.nsf for one configuration
// load: approved and blocked anti-spam senders, web-reputation approved
// entries and graymail gateway addresses, each read at its first request.
#ifndef SERVERTASK_KVWHITLIST_H
#define SERVERTASK_KVWHITLIST_H

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"

struct KvReadFailure;

class KvWhitList {
 public:
  // Opens the lists database; throws std::logic_error("Can not open
  // database") when it does not open (the loader catches it). A database
  // that cannot be opened or read goes into failure (when given).
  explicit KvWhitList(KvReadFailure* failure = nullptr);
  ~KvWhitList();
  KvWhitList(const KvWhitList&) = delete;
  KvWhitList& operator=(const KvWhitList&) = delete;

  // Appends the "ApprovedList" texts of every document of the form and
  // sorts the list; always 0.
  int GetWhiteList(const char* form, std::vector<std::string>& list);

  const std::vector<std::string>& GetAntiSpamApprovedSenders();
  const std::vector<std::string>& GetAntiSpamBlockedSenders();
  const std::vector<std::string>& GetZQVApprovedSenders();
  const std::vector<std::string>& GetGreyMailGatewayAddresses();

 private:
  const std::vector<std::string>& Cached(int index, const char* form);

  char m_path[256];
  std::vector<std::string> m_lists[4];  // approved, blocked, web reputation, graymail gateways
  DBHANDLE m_db = NULLHANDLE;
  KvReadFailure* m_failure = nullptr;
  unsigned char m_loaded[4] = {0, 0, 0, 0};
};

#endif  // SERVERTASK_KVWHITLIST_H
