// KvTaskStatusLine - a task's own status line on the server console: the
// default line the runtime made is replaced by one named by a catalogue
// message, which becomes the default for the status texts that follow.
#ifndef SERVERTASK_KVTASKSTATUSLINE_H
#define SERVERTASK_KVTASKSTATUSLINE_H

// Replaces the default status line by one named by catalogue message
// `nameMessage` and shows catalogue message `textMessage` in it.
void KvStartTaskStatusLine(int nameMessage, int textMessage);
// Shows catalogue message `number` in the default status line.
void KvShowTaskStatus(int number);

#endif  // SERVERTASK_KVTASKSTATUSLINE_H
