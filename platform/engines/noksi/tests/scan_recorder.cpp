// scan_recorder.cpp - callbacks that record the engine's reports.
#include "scan_recorder.h"

#include <fstream>
#include <sstream>

namespace noksi_test {

namespace {

// The user pointer must point to a live Recorder, since the cast is unchecked. A call on a thread
// other than the one that constructed the recorder sets wrongThread, which then stays set; the
// event is still recorded.
Recorder* Self(void* user) {
  auto* recorder = static_cast<Recorder*>(user);
  if (recorder->thread != std::this_thread::get_id()) recorder->wrongThread = true;
  return recorder;
}

int OnProcessFile(NKCONTEXT, NKPFCB* block, int stage, int* action) {
  Recorder* recorder = Self(block->userData);
  Event event;
  event.kind = stage == NK_STAGE_BEFORE ? "pf1" : "pf2";
  event.status = block->status;
  event.layer = block->layer;
  event.name = block->fileName != nullptr ? block->fileName : "";
  event.virus = block->virusName;
  event.action = *action;
  event.type = {block->dataType, block->dataSubtype};
  recorder->events.push_back(event);
  // The event keeps the action as it came in, because the answer is written only after recording.
  // A zero or negative status leaves *action untouched.
  if (stage == NK_STAGE_BEFORE && block->status > 0) *action = recorder->requestAction;
  return 0;
}

int OnPreExtract(NKCONTEXT, RESOURCE* archive, void* user, int*) {
  Recorder* recorder = Self(user);
  Event event;
  event.kind = "pre";
  event.name = archive->name != nullptr ? archive->name : "";
  recorder->events.push_back(event);
  return recorder->preExtractAnswer;
}

int OnPostExtract(NKCONTEXT h, RESOURCE* member, void* user) {
  Recorder* recorder = Self(user);
  Event event;
  event.kind = "post";
  event.name = member->name != nullptr ? member->name : "";
  event.resourceKind = member->kind;
  // The bytes are copied during the callback, from disk or from the handle's memory, so the event
  // does not depend on the member afterwards. A file that cannot be opened gives empty data.
  if (member->kind == NK_RESOURCE_FILE) {
    std::ifstream in(member->path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    event.data = buffer.str();
  } else if (member->handle != nullptr) {
    event.data.assign(reinterpret_cast<const char*>(member->handle->data), member->handle->size);
  }
  // Without a handle, or if the call does not return NK_OK, the type stays {0, 0}.
  if (member->handle != nullptr && NKDataTypeFD(h, member->handle) == NK_OK) {
    event.type = {member->handle->dataType, member->handle->dataSubtype};
  }
  recorder->events.push_back(event);
  return recorder->postExtractAnswer;
}

int OnOleEmbed(NKCONTEXT, NK_OEI* object, void* user) {
  Recorder* recorder = Self(user);
  Event event;
  event.kind = "ole";
  event.layer = object->layer;
  event.type = {object->type, object->subtype};
  event.name = object->resource != nullptr && object->resource->name != nullptr ? object->resource->name : "";
  recorder->events.push_back(event);
  return 0;
}

}  // namespace

// No recorder is bound here: each callback finds its own through the user pointer it receives.
void Recorder::Install(NKCONTEXT h) {
  NKSetProcessFileCallBackFunc(h, OnProcessFile);
  NKSetPreExtractArchFunc(h, OnPreExtract);
  NKSetPostExtractArchFunc(h, OnPostExtract);
  NKSetOleEmbedCallBackFunc(h, OnOleEmbed);
}

std::vector<Event> Recorder::Of(const std::string& kind) const {
  std::vector<Event> found;
  for (const Event& event : events) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

// The result points into events, so recording another event may invalidate it. With pf1 statuses
// 0, 2, 1 it is the second event.
const Event* Recorder::Detection() const {
  for (const Event& event : events) {
    if (event.kind == "pf1" && event.status > 0) return &event;
  }
  return nullptr;
}

// Matches exactly, so it also finds the zero and negative statuses that Detection passes over.
const Event* Recorder::Status(int status) const {
  for (const Event& event : events) {
    if (event.kind == "pf1" && event.status == status) return &event;
  }
  return nullptr;
}

}  // namespace noksi_test
