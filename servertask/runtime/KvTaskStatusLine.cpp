// KvTaskStatusLine: the task's status line from catalogue messages.
#include "KvTaskStatusLine.h"

#include "KvI18NMessage.h"
#include "notes/addin.h"

// Replaces the task's default status line with a new one named from the message catalogue, then
// sets its text; KvShowTaskStatus later changes just that text.
void KvStartTaskStatusLine(int nameMessage, int textMessage) {
  HMODULE module = NULLHANDLE;
  DHANDLE old = NULLHANDLE;
  AddInQueryDefaults(&module, &old);
  AddInDeleteStatusLine(old);
  AddInSetDefaults(module, AddInCreateStatusLine(KvI18NMessage::GetMessage(nameMessage)));
  KvShowTaskStatus(textMessage);
}

void KvShowTaskStatus(int number) { AddInSetStatusText(KvI18NMessage::GetMessage(number)); }
