// Null name-value stores: stand-ins for a store that cannot be opened.
//
// They hold no state and may be used from any thread. Every operation
// answers at once, logs nothing and leaves its arguments untouched: valid,
// add, set, get, del and touch give false, every count gives -1. Callers
// recognise them by valid() being false.
#ifndef QFNVMAP_QFINVALIDNVMAP_H
#define QFNVMAP_QFINVALIDNVMAP_H

#include "qfnvmap/QFNVMap.h"

namespace qfbasic {

// Answers the plain and the timed store interface with fixed failure values, so a caller can hold
// a working object where no store could be opened. Control ends in the method called: parameters
// are unnamed because none is read, and no call changes what a later one returns, so no order of
// calls is needed. The two classes are siblings, each derived straight from its own interface, and
// so the timed one repeats the untimed overrides instead of inheriting them.
class QFInvalidNVMap : public QFNVMap {
 public:
  bool valid() override { return false; }
  bool add(const std::string&, const std::string&) override { return false; }
  // Fails for an empty map too, although there is no pair that could fail to be added.
  bool add(const QFNVMapEntries&) override { return false; }
  bool set(const std::string&, const std::string&) override { return false; }
  bool set(const QFNVMapEntries&) override { return false; }
  // False separates this from a missing name, for which the interface promises true. The value
  // stays as it was in both cases, so only the return value tells them apart.
  bool get(const std::string&, std::string&) override { return false; }
  bool get(const std::string&, std::vector<std::string>&) override { return false; }
  bool get(const std::string&, const std::string&, QFNVMapEntries&) override { return false; }
  bool get(const std::string&, QFNVMapEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del() override { return false; }
  bool del(const std::string&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del(const std::string&, const std::string&) override { return false; }
  // The result is -1 and not 0, so failure differs from an empty store. Compare with > 0 to test
  // for presence: -1 > 0 is false, but -1 used directly as a condition counts as true.
  long count() override { return -1; }
  long count(const std::string&, QFNVMAP_MATCH_TYPE) override { return -1; }
  long count(const std::string&, const std::string&) override { return -1; }
};

// Every pure virtual method of both interface levels needs an override here, or the class turns
// abstract and the shared object below can't be defined.
class QFInvalidTimedNVMap : public QFTimedNVMap {
 public:
  bool valid() override { return false; }
  bool add(const std::string&, const std::string&) override { return false; }
  bool add(const QFNVMapEntries&) override { return false; }
  bool set(const std::string&, const std::string&) override { return false; }
  bool set(const QFNVMapEntries&) override { return false; }
  // Declaring any get in this class hides the inherited ones for calls made through this type, so
  // the untimed forms must stand beside the timed ones. The same holds for del and count.
  bool get(const std::string&, std::string&) override { return false; }
  bool get(const std::string&, std::vector<std::string>&) override { return false; }
  bool get(const std::string&, const std::string&, QFNVMapEntries&) override { return false; }
  bool get(const std::string&, QFNVMapEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del() override { return false; }
  bool del(const std::string&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del(const std::string&, const std::string&) override { return false; }
  long count() override { return -1; }
  long count(const std::string&, QFNVMAP_MATCH_TYPE) override { return -1; }
  long count(const std::string&, const std::string&) override { return -1; }

  bool get(const std::string&, time_t, time_t, std::string&) override { return false; }
  // No clock is read: an age of 3600 would select the window [0, now - 3600], but that window is
  // never worked out here.
  bool get(const std::string&, time_t, std::string&) override { return false; }
  bool get(const std::string&, time_t, time_t, std::vector<std::string>&) override { return false; }
  bool get(const std::string&, time_t, std::vector<std::string>&) override { return false; }
  bool get(const std::string&, const std::string&, time_t, time_t, QFNVMapEntries&) override { return false; }
  bool get(const std::string&, const std::string&, time_t, QFNVMapEntries&) override { return false; }
  bool get(const std::string&, time_t, time_t, QFNVMapEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool get(const std::string&, time_t, QFNVMapEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  // The bounds aren't compared, so a reversed window gives the same false as a proper one.
  bool del(time_t, time_t) override { return false; }
  bool del(time_t) override { return false; }
  bool del(const std::string&, time_t, time_t, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del(const std::string&, time_t, QFNVMAP_MATCH_TYPE) override { return false; }
  bool del(const std::string&, const std::string&, time_t, time_t) override { return false; }
  bool del(const std::string&, const std::string&, time_t) override { return false; }
  long count(time_t, time_t) override { return -1; }
  long count(time_t) override { return -1; }
  long count(const std::string&, time_t, time_t, QFNVMAP_MATCH_TYPE) override { return -1; }
  long count(const std::string&, time_t, QFNVMAP_MATCH_TYPE) override { return -1; }
  long count(const std::string&, const std::string&, time_t, time_t) override { return -1; }
  long count(const std::string&, const std::string&, time_t) override { return -1; }
  // Overloads with the same selection arguments differ only in the type of the output container,
  // which decides whether a call lands here or on the form without times.
  bool get(const std::string&, time_t, time_t, QFNVMapTimedEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool get(const std::string&, time_t, QFNVMapTimedEntries&, QFNVMAP_MATCH_TYPE) override { return false; }
  bool get(const std::string&, const std::string&, time_t, time_t, QFNVMapTimedEntries&) override { return false; }
  bool get(const std::string&, const std::string&, time_t, QFNVMapTimedEntries&) override { return false; }
  bool get(time_t, time_t, QFNVMapTimedEntries&) override { return false; }
  bool get(time_t, QFNVMapTimedEntries&) override { return false; }
  bool touch(const std::string&) override { return false; }
};

// The one null store of each kind, handed out by the store factory.
extern QFInvalidNVMap invalidNVMap;
// Non-const because the interface methods, even valid(), are non-const. The object has static
// storage, so a pointer to it must never be passed to delete, despite the virtual destructor of
// the base.
extern QFInvalidTimedNVMap invalidTimedNVMap;

}  // namespace qfbasic

#endif
