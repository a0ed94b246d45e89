// ZelkMimeExtraction - the MIME side of the hand-off to the sandbox: the
// files of a parked MIME mail that the virus scanner marked, found in the
// parts' trees (matched by name and the raw length of their part) and in
// the other readings of each part (KvMimeReadings, the walk every scanner
// uses; matched by name and decoded size, as the scanner recorded them),
// written into the temp folder for the upload.
#ifndef TASKS_SANDBOX_ZELKMIMEEXTRACTION_H
#define TASKS_SANDBOX_ZELKMIMEEXTRACTION_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZelkCommands.h"

class KvMailMessage;
class KvMIMEbody;
class KvMsgEntity;

class ZelkMimeExtraction {
 public:
  enum Result {
    kExtracted,   // every part and every reading looked at
    kUnreadable,  // a part or a reading cannot be read: the mail cannot be analysed whole
  };
  ZelkMimeExtraction(const std::vector<std::string>& list, const std::string& prefix, MailInfo* info)
      : m_list(list), m_prefix(prefix), m_info(info) {}
  Result Extract(KvMailMessage& mail);

 private:
  // Dumps one entity when (name, number) is on the list.
  void Take(KvMsgEntity* entity, uint32_t number);
  // The files of the part's other readings; false when one cannot be made.
  bool TakeReadings(KvMIMEbody& part);

  const std::vector<std::string>& m_list;
  const std::string m_prefix;
  MailInfo* m_info;
  int m_counter = 0;
  // Readings overlap (a part after the closing delimiter is in the text
  // reading and in the parts reading): a file of them is handed over once.
  std::set<std::pair<std::string, uint32_t>> m_fromReadings;
};

#endif  // TASKS_SANDBOX_ZELKMIMEEXTRACTION_H
