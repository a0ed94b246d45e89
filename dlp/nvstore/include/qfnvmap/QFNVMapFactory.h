// QFNVMapFactory: one shared name-value store per file path.
//
// A path (compared bytewise, exactly as the caller wrote it) has at most one
// store, plain or timed, from the create call that opened it until destroy.
// There is no reference count: every create call for the path returns the
// same object and one destroy closes it for all holders. A file that cannot
// be opened yields the null store of the requested kind (valid() false);
// nothing is registered then, so the next call tries again. The factory
// never throws and never returns a null reference.
//
// A path already registered with a plain store is refused by
// createDefaultTimedNVMap (the null timed store is returned): a plain store
// must never be handed out as a timed one. createDefaultNVMap hands out
// either kind, since a timed store is a plain store too.
//
// Lock order: the factory lock is taken before any store lock; the store's
// constructor and destructor run inside it.
#ifndef QFNVMAP_QFNVMAPFACTORY_H
#define QFNVMAP_QFNVMAPFACTORY_H

#include <map>
#include <string>

#include "qfnvmap/QFNVMap.h"

namespace qfbasic {

class QFNVMapFactory {
 public:
  // The store registered for path, or a new QFNVMapBySQLite3(path, readWrite,
  // keepFiles); invalidNVMap when it cannot be opened. The flags of a call
  // that finds a registered store are not applied.
  static QFNVMap& createDefaultNVMap(const std::string& path, bool readWrite, bool keepFiles);
  // The same with QFTimedNVMapBySQLite3 and invalidTimedNVMap.
  static QFTimedNVMap& createDefaultTimedNVMap(const std::string& path, bool keepFiles);
  // Unregisters and deletes a store from either create call; the null
  // stores are ignored, an unknown store is logged and left alone.
  static void destroy(QFNVMap& store);
};

}  // namespace qfbasic

#endif
