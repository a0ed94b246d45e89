// The foundation services the name-value store builds on, gathered in one
// place: locks (mutex, read/write lock), lock-location texts, millisecond
// sleep, the substring search and the text forms of times.
#ifndef QFNVMAP_SRC_QFNVDEPS_H
#define QFNVMAP_SRC_QFNVDEPS_H

#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"
#include "qfbasic/mutex.h"
#include "qfbasic/rwlock.h"
#include "qfbasic/thread.h"
#include "qfbasic/QFUtility.h"

#endif
