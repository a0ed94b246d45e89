// server_statistics.h - the statistics the server keeps and shows.
//
// At start the server sets facility "Server" statistics "Time.Start" (a
// time) and "MailBoxes" (a number), which the tasks read; "show stat"
// lists the statistics of one facility or of all.
#ifndef PLATFORM_SERVER_SERVER_STATISTICS_H
#define PLATFORM_SERVER_SERVER_STATISTICS_H

#include <string>

namespace domsim {

class ServerStatistics {
 public:
  static void PublishStart(int mailBoxes);
  static void Clear();
  // "Facility.Name = value" lines; facility empty for all.
  static std::string Format(const std::string& facility);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_SERVER_STATISTICS_H
