// server_statistics.cpp - statistics through the runtime's Stat calls.
#include "server_statistics.h"

#include <cstdio>
#include <ctime>

#include "notes/stats.h"
#include "notes/timedate.h"

namespace domsim {
namespace {

// Publishes the server's own statistics in the runtime's table and turns that table into console
// text. PublishStart sets the values at start and Clear removes the same two names at shutdown, so
// the lists must stay in step. Format walks the table, and the runtime calls AppendStatistic for
// each entry, which adds one line to the string passed as context.
STATUS AppendStatistic(void* context, const char* facility, const char* name, WORD type, void* value) {
  std::string* text = static_cast<std::string*>(context);
  char line[1200];
  switch (type) {
    case VT_LONG:
      std::snprintf(line, sizeof line, "  %s.%s = %d\n", facility, name, *static_cast<LONG*>(value));
      break;
    case VT_NUMBER:
      std::snprintf(line, sizeof line, "  %s.%s = %g\n", facility, name, *static_cast<NUMBER*>(value));
      break;
    case VT_TIMEDATE: {
      // Julian day and hundredths of a second since midnight GMT.
      const TIMEDATE* td = static_cast<TIMEDATE*>(value);
      // The low 24 bits hold the day, and day 2440588 is 1 January 1970. Day 2440589 with 360000
      // hundredths gives 86400 + 3600 = 90000 seconds.
      long long seconds = (static_cast<long long>(td->Innards[1] & 0xFFFFFF) - 2440588) * 86400 + td->Innards[0] / 100;
      time_t utc = static_cast<time_t>(seconds);
      struct tm local;
      localtime_r(&utc, &local);
      char stamp[32];
      strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);
      std::snprintf(line, sizeof line, "  %s.%s = %s\n", facility, name, stamp);
      break;
    }
    default:
      std::snprintf(line, sizeof line, "  %s.%s = %.1024s\n", facility, name, static_cast<const char*>(value));
  }
  *text += line;
  return NOERROR;
}

}  // namespace

void ServerStatistics::PublishStart(int mailBoxes) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  StatUpdate("Server", "Time.Start", 0, VT_TIMEDATE, &now);
  LONG boxes = mailBoxes;
  StatUpdate("Server", "MailBoxes", 0, VT_LONG, &boxes);
}

void ServerStatistics::Clear() {
  StatDelete("Server", "Time.Start");
  StatDelete("Server", "MailBoxes");
}

std::string ServerStatistics::Format(const std::string& facility) {
  std::string text;
  // A null facility asks for all of them, so an empty name must not be passed on as text.
  StatTraverse(facility.empty() ? nullptr : facility.c_str(), nullptr, AppendStatistic, &text);
  if (text.empty()) return facility.empty() ? "No statistics\n" : "No statistics for facility " + facility + "\n";
  return text;
}

}  // namespace domsim
