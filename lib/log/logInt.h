/*
 * logInt.h --
 *
 *    Private parts of the logging core shared by its source files.
 */

#ifndef LOGINT_H
#define LOGINT_H

#include <atomic>

#include "log.h"
#include "logFile.h"

/*
 * One threshold pair: the global one or a module row. Every thread reads
 * them without the lock, so they are loaded and stored atomically
 * (relaxed: a threshold only needs to be seen eventually).
 */
struct LogThresholds {
   int32 fileLevel;
   int32 stderrLevel;
};

static inline int32
LogLoadLevel(const int32 *level)
{
   return __atomic_load_n(level, __ATOMIC_RELAXED);
}

static inline void
LogStoreLevel(int32 *level, int32 value)
{
   __atomic_store_n(level, value, __ATOMIC_RELAXED);
}

struct LogModuleRow {
   const char *name;
   LogThresholds levels;
};

/* Rows 1..LOG_NUM_MODULES; row 0 is unused. */
extern LogModuleRow *const logModules;
extern LogThresholds logGlobalLevels;

/*
 * The largest threshold anywhere (at least 0, for audit): a level above
 * it is dropped by one comparison before anything else happens.
 */
extern std::atomic<int32> logGate;
void LogRecomputeGate(void);

/* Fills the operation id from the installed hook, or leaves it empty. */
void LogFillOpID(char *opID, size_t size);

/* The log-file output's copy of an old file into a new one on replacement. */
void LogFileCopyOnReplace(LogOutput *oldOutput, LogOutput *newOutput);

#endif /* LOGINT_H */
