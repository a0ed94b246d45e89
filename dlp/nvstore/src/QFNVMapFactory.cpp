// The store factory (see QFNVMapFactory.h): a registry path -> store and its
// reverse, guarded by one recursive mutex held for each whole operation.
#include "qfnvmap/QFNVMapFactory.h"

#include <exception>

#include "QFNVDeps.h"
#include "QFNVLog.h"
#include "qfnvmap/QFInvalidNVMap.h"
#include "qfnvmap/QFNVMapBySQLite3.h"
#include "qfnvmap/QFTimedNVMapBySQLite3.h"

namespace qfbasic {

namespace {

// The registry. It lives as long as the process: stores still registered
// when the library is unloaded are not closed.
struct Registry {
  QFMutex mutex{true};
  // Both maps describe the same set of stores and change together under the mutex: each registered
  // path has one store here, and that store has the same path in the reverse map. The key is the
  // path text as given, so two spellings of one file count as two stores.
  std::map<std::string, QFNVMap*> mapFilepathToDefaultNVMap;
  std::map<QFNVMap*, std::string> mapDefaultNVMapToFilepath;
};

// The instance is built on first use and never deleted, so static objects destroyed at exit can
// still call the factory.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

// Opens a store of type Store, registers it when valid, else deletes it.
// Caller holds the registry lock.
template <class Store, class Make>
QFNVMap* openAndRegister(Registry& reg, const std::string& path, Make make) {
  // An exception from make leaves both maps untouched and ends in the caller's catch block. A
  // store that was built but could not open is deleted before anyone else can see it.
  Store* store = make();
  if (!store->valid()) {
    delete store;
    return nullptr;
  }
  reg.mapDefaultNVMapToFilepath[store] = path;
  reg.mapFilepathToDefaultNVMap[path] = store;
  return store;
}

}  // namespace

// A path that is already registered returns the existing store, and readWrite and keepFiles then
// have no effect: they count only for the call that opens it. That store may also be a timed one,
// since it is handed out through the base type.
QFNVMap& QFNVMapFactory::createDefaultNVMap(const std::string& path, bool readWrite, bool keepFiles) {
  Registry& reg = registry();
  QFAutoMutex guard(reg.mutex);
  guard.lock(getLocationWithThreadName("createDefaultNVMap", __FILE__, __LINE__), 0);
  try {
    std::map<std::string, QFNVMap*>::iterator found = reg.mapFilepathToDefaultNVMap.find(path);
    if (found != reg.mapFilepathToDefaultNVMap.end()) return *found->second;
    QFNVMap* store = openAndRegister<QFNVMapBySQLite3>(
        reg, path, [&]() { return new QFNVMapBySQLite3(path, readWrite, keepFiles); });
    if (store != nullptr) return *store;
  } catch (const std::exception& e) {
    QFLOG_ERR("%s", e.what());
  } catch (...) {
    QFLOG_ERR("Unknown exception");
  }
  // Failed opens and caught exceptions both end here. The result is a reference, so failure is a
  // shared sentinel object instead of null, and destroy ignores it.
  return invalidNVMap;
}

QFTimedNVMap& QFNVMapFactory::createDefaultTimedNVMap(const std::string& path, bool keepFiles) {
  Registry& reg = registry();
  QFAutoMutex guard(reg.mutex);
  guard.lock(getLocationWithThreadName("createDefaultTimedNVMap", __FILE__, __LINE__), 0);
  try {
    std::map<std::string, QFNVMap*>::iterator found = reg.mapFilepathToDefaultNVMap.find(path);
    if (found != reg.mapFilepathToDefaultNVMap.end()) {
      // The path map holds base pointers, so the cast finds out which kind is open. A plain store
      // is not replaced, because earlier callers still hold references to it.
      QFTimedNVMap* timed = dynamic_cast<QFTimedNVMap*>(found->second);
      if (timed != nullptr) return *timed;
      QFLOG_WARN("(%s) is open as a plain nvMap", path.c_str());
      return invalidTimedNVMap;
    }
    QFNVMap* store =
        openAndRegister<QFTimedNVMapBySQLite3>(reg, path, [&]() { return new QFTimedNVMapBySQLite3(path, keepFiles); });
    // The downcast holds because openAndRegister was instantiated with this very type just above.
    if (store != nullptr) return *static_cast<QFTimedNVMapBySQLite3*>(store);
  } catch (const std::exception& e) {
    QFLOG_ERR("%s", e.what());
  } catch (...) {
    QFLOG_ERR("Unknown exception");
  }
  return invalidTimedNVMap;
}

void QFNVMapFactory::destroy(QFNVMap& store) {
  Registry& reg = registry();
  QFAutoMutex guard(reg.mutex);
  guard.lock(getLocationWithThreadName("destroy", __FILE__, __LINE__), 0);
  // The sentinels are shared and were never registered, so they must not reach the delete below.
  if (&store == &invalidNVMap || &store == &invalidTimedNVMap) return;
  std::map<QFNVMap*, std::string>::iterator found = reg.mapDefaultNVMapToFilepath.find(&store);
  if (found == reg.mapDefaultNVMapToFilepath.end()) {
    QFLOG_WARN("un-registered nvMap");
    return;
  }
  // The path is read through found, so the reverse entry has to stay until this lookup is done.
  std::map<std::string, QFNVMap*>::iterator byPath = reg.mapFilepathToDefaultNVMap.find(found->second);
  if (byPath != reg.mapFilepathToDefaultNVMap.end()) {
    reg.mapFilepathToDefaultNVMap.erase(byPath);
  } else {
    QFLOG_WARN("un-registered filepath for nvMap");
  }
  reg.mapDefaultNVMapToFilepath.erase(found);
  // The store is deleted while the registry lock is still held, so a create call for the same path
  // waits until the destructor has finished.
  delete &store;
}

}  // namespace qfbasic
