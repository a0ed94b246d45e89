// flow_held_mail.h - a deposited mail marked the way the hook holds it in
// mail.box: RoutingState HOLD and the product's application lock, with any
// further text items a test wants on it.
#ifndef TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H
#define TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

inline void HoldAsTheHookDoes(NOTEHANDLE note, const std::vector<std::pair<std::string, std::string>>& items) {
  NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
  NSFItemSetText(note, "Mailbox_AppLock", "Quorvantix_ZRN", MAXWORD);
  for (const auto& item : items) NSFItemSetText(note, item.first.c_str(), item.second.c_str(), MAXWORD);
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, UPDATE_FORCE));
}

#endif  // TASKS_REALSCAN_FLOW_TESTS_FLOW_HELD_MAIL_H
