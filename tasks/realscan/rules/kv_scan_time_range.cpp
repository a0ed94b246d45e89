// kv_scan_time_range.cpp - the time scope of a rule: days of the week and a
// window of minutes, in local time or GMT, optionally negated.
#include "KvScanTimeRange.h"

#include <string.h>

#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"
#include "KvText.h"
#include "notes/timedate.h"

namespace {

// Loads the time scope of a rule and tells whether a moment lies within it. _loadTimeRangeSetting
// fills the day flags, the minute window, the negation and the choice between local time and GMT.
// _isInRange passes the current time to IsInRangeAt, which tests the day, then the minute, and
// applies the negation last. A newly built object is always in range.
constexpr uint32_t kMinutesPerDay = 1440;

uint32_t LocalMinuteOf(const TIMEDATE& when) {
  TIME parts;
  memset(&parts, 0, sizeof(parts));
  parts.GM = when;
  TimeGMToLocal(&parts);
  return static_cast<uint32_t>(parts.hour * 60 + parts.minute);
}

}  // namespace

KvScanTimeRange::KvScanTimeRange()
    : m_always(1), m_negate(0), m_local(1), m_startMinute(0), m_endMinute(kMinutesPerDay) {
  memset(m_days, 0, sizeof(m_days));
}

uint16_t KvScanTimeRange::_loadTimeRangeSetting(KvRegKey* rule) {
  KvRegKey* scope = nullptr;
  uint16_t status = rule == nullptr ? KV_REG_ERR_NO_SUBKEY : rule->GetSubkey("TimeScope", &scope);
  if (status != 0 || scope == nullptr) {
    KVLOG(1, "[%s:%d] Can't get the setting of time scope!", __FILE__, __LINE__);
    m_always = 1;
    // The non-zero status only reports the missing scope; the rule itself then applies at any
    // time.
    return status != 0 ? status : KV_REG_ERR_NO_SUBKEY;
  }
  char value = '0';
  if (KvRuleValues::ReadSwitch(scope, "AlwaysEnabled", &value) != 0) value = '0';
  m_always = value != '1';
  value = '0';
  KvRuleValues::ReadSwitch(scope, "TimeNegate", &value);
  m_negate = value == '1';

  KvTextList* days = nullptr;
  if (KvRuleValues::ReadList(scope, "DaysRange", &days) != 0 || days == nullptr) {
    // Without a readable list of days, none is ruled out.
    for (uint32_t& day : m_days) day = 1;
  } else {
    memset(m_days, 0, sizeof(m_days));
    for (const std::string& entry : days->GetEntries()) {
      // The first character alone counts, and its digit is the index that IsInRangeAt looks up
      // with parts.weekday.
      if (!entry.empty() && entry[0] >= '0' && entry[0] <= '7') m_days[entry[0] - '0'] = 1;
    }
  }

  KvDateTimeRange* window = nullptr;
  uint16_t windowStatus = scope->GetValue("TimeRange", &window, KV_REG_TIMERANGE, sizeof(window), nullptr);
  if (windowStatus != 0 || window == nullptr) {
    // Minutes of the day run from 0 to 1439, so this window holds them all.
    m_startMinute = 0;
    m_endMinute = kMinutesPerDay;
  } else {
    // The first pair gives the window; single times before it are skipped.
    for (WORD i = 0; i < window->GetCount(); ++i) {
      if (!(*window)[i].IsPairValue()) continue;
      TIMEDATE_PAIR pair = (*window)[i].GetPairValue();
      m_startMinute = LocalMinuteOf(pair.Lower);
      m_endMinute = LocalMinuteOf(pair.Upper);
      break;
    }
  }

  value = '\0';
  KvRuleValues::ReadSwitch(scope, "TimeZone", &value);
  // A missing TimeZone leaves '\0' in value and therefore means local time.
  m_local = !(value == '1' || value == 'Y');
  return 0;
}

int KvScanTimeRange::_isInRange() const {
  if (m_always) return 1;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  return IsInRangeAt(now);
}

int KvScanTimeRange::IsInRangeAt(const TIMEDATE& now) const {
  if (m_always) return 1;
  TIME parts;
  memset(&parts, 0, sizeof(parts));
  if (m_local)
    GetLocalTimeFromGMT(&parts, &now);
  else
    GetGMTTimeFromGMT(&parts, &now);
  // A day that is not set lies outside the scope whatever the hour, so a negated scope returns 1
  // for all of it.
  if (parts.weekday < 1 || parts.weekday > 7 || m_days[parts.weekday] == 0) return m_negate ? 1 : 0;
  uint32_t minute = static_cast<uint32_t>(parts.hour * 60 + parts.minute);
  bool inside;
  if (m_startMinute <= m_endMinute) {
    // Both ends belong to the window: 09:00 to 17:00 is 540 to 1020, so 17:00 is inside and 17:01,
    // minute 1021, is not.
    inside = m_startMinute <= minute && minute <= m_endMinute;
  } else {
    // A window such as 22:00 to 06:00 runs across midnight, as the hold and
    // sending windows of the product do.
    inside = minute >= m_startMinute || minute <= m_endMinute;
  }
  return (inside != (m_negate != 0)) ? 1 : 0;
}
