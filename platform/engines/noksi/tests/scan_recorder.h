// scan_recorder.h - records what the engine reports through its callbacks
// during one call, in order, for the engine tests.
#ifndef NOKSI_TESTS_SCAN_RECORDER_H
#define NOKSI_TESTS_SCAN_RECORDER_H

#include <string>
#include <thread>
#include <vector>

#include "noksi/nkapi.h"

namespace noksi_test {

struct Event {
  std::string kind;  // "pf1", "pf2", "pre", "post", "ole", "afi"
  int status = 0;    // process-file status
  unsigned layer = 0;
  std::string name;  // file or member name
  std::string virus;
  int action = 0;  // stage 2: action taken
  NKDTYPE type = {0, 0};
  std::string data;  // post-extract: the member's bytes
  uint32_t resourceKind = 0;
  unsigned afiType = 0, afiFileType = 0;
};

class Recorder {
 public:
  std::vector<Event> events;
  int requestAction = NK_ACTION_NONE;  // answered at stage 1 for detections
  int postExtractAnswer = 0;
  int preExtractAnswer = 0;
  std::thread::id thread = std::this_thread::get_id();
  bool wrongThread = false;

  // Installs every callback on the handle; the recorder is the user data.
  static void Install(NKCONTEXT h);
  std::vector<Event> Of(const std::string& kind) const;
  const Event* Detection() const;  // first stage-1 report with status > 0
  const Event* Status(int status) const;
};

}  // namespace noksi_test

#endif  // NOKSI_TESTS_SCAN_RECORDER_H
