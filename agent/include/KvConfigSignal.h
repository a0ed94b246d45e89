// The configuration-change signal on KV_CONFIG_QUEUE: one 8-byte time value
// that the watchers of every task take and put back, reloading when it is
// newer than the last one they saw.
#ifndef AGENT_KVCONFIGSIGNAL_H
#define AGENT_KVCONFIGSIGNAL_H

// Replaces whatever KV_CONFIG_QUEUE holds by the current time (priority 1)
// and logs "INFO: Got ZRN Configuration update event." to the event-hook
// log. 0, or -25535 when the queue cannot be opened.
int SendConfigUpdate2Scan();

#endif  // AGENT_KVCONFIGSIGNAL_H
