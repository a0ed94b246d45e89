// url_filter.h - the engine's objects: engine state, containers, contexts.
//
// The engine state (started flag, the rating table read at start) is
// process-wide; containers hold one owner's settings and may have their own
// rating table (a container made with a folder other than "." reads
// "<folder>/delva.ratings"); a context rates one URL at a time for one thread.
#ifndef DELVA_URL_FILTER_H
#define DELVA_URL_FILTER_H

#include <atomic>
#include <memory>
#include <utility>
#include <mutex>
#include <string>

#include "delva/delva_api.h"
#include "rating_cache.h"
#include "rating_client.h"
#include "rating_table.h"

namespace delva {

class Engine {
 public:
  static Engine& Get();
  int Start();
  void Stop();
  bool started();
  // The table read at start (shared, immutable), or null.
  std::shared_ptr<const RatingTable> table();
  std::string tableVersion();

 private:
  std::atomic<bool> started_{false};  // read on every rating, without the lock
  std::mutex lock_;                   // guards start, stop and the table
  std::shared_ptr<const RatingTable> table_;
};

class Container {
 public:
  // KV_UF_OK or an error; folder "." means the engine's own table.
  int Init(const KV_UF_CONTAINER_INIT& init);
  int SetOption(int option, const void* value, int size);
  int GetOption(int option, void* value, int* size);
  void SetCache(RatingCache* cache);
  // The settings for one rating: an immutable snapshot, replaced (never
  // changed) by SetOption, so a rating on another thread keeps its own.
  std::shared_ptr<const ServerSettings> Settings();
  RatingCache* cache();
  std::shared_ptr<const RatingTable> table() const { return table_; }

 private:
  // Applies one option to settings (the other members directly); under lock_.
  int ChangeSetting(ServerSettings* settings, int option, const void* value, int size);

  std::mutex lock_;  // guards the members below
  std::shared_ptr<const ServerSettings> settings_ = std::make_shared<const ServerSettings>();
  unsigned ratingType_ = 3;
  unsigned protocol_ = 1;
  unsigned contextFlags_ = 0;
  RatingCache* cache_ = nullptr;
  std::shared_ptr<const RatingTable> table_;
  std::string product_;
};

class Context {
 public:
  explicit Context(Container* container) : container_(container) {}
  int Rate(const KV_UF_URLREQ_INFO& request);
  int GetResult(KV_UF_RATING_DATA_EX* out) const;
  void Clean(bool dropConnection);
  Container* container() const { return container_; }

 private:
  Container* container_;
  RatingClient client_;
  bool haveResult_ = false;
  Rating result_;
  std::string key_;
};

}  // namespace delva

#endif  // DELVA_URL_FILTER_H
