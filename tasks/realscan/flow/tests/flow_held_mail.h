// flow_held_mail.h - a deposited mail marked the way the hook holds it in
// mail.box: RoutingState HOLD and the product's application lock, with any
// further text items a test wants on it.
#ifndef TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H
#define TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <cstdio>

#include "EventInfo.h"
#include "KvMailPolicyFlow.h"
#include "KvScanThreadContext.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

inline void HoldAsTheHookDoes(NOTEHANDLE note, const std::vector<std::pair<std::string, std::string>>& items) {
  NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
  NSFItemSetText(note, "Mailbox_AppLock", "Quorvantix_ZRN", MAXWORD);
  for (const auto& item : items) NSFItemSetText(note, item.first.c_str(), item.second.c_str(), MAXWORD);
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, UPDATE_FORCE));
}

// Runs the mail flow over the held mail `id` of `mailBox` as a scan thread
// does with the event record of it; the counters are zeroed first.
inline void RunFlowOverHeldMail(KvScanThreadContext* context, NOTEID id, const char* mailBox,
                                uint32_t (&counters)[KV_MAIL_RECORD_COUNTERS]) {
  ScanEventInfo record = {};
  record.noteId = id;
  snprintf(record.dbPath, sizeof(record.dbPath), "%s", mailBox);
  for (uint32_t& counter : counters) counter = 0;
  EXPECT_EQ(0, KvMailPolicyFlow::DoPostsift(nullptr, context, &record, counters));
}

#endif  // TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H
