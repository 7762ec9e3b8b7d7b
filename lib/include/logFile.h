/*
 * logFile.h --
 *
 *    The log file: the output kind of the log that writes to a file. It
 *    reads its "log." keys from a dictionary of the caller's defaults and
 *    from the configuration (a "<prefix>." form of each key wins), opens
 *    the file without following a symbolic link, writes a header, and then
 *    the prefixed lines of the log. It rotates the file by size, throttles
 *    floods of lines and reports bytes lost on write errors in the next
 *    line it can write.
 *
 *    Without a configured path the file is
 *    <per-user safe temporary directory>/tessil[-<suffix>]-<pid>.log.
 */

#ifndef LOGFILE_H
#define LOGFILE_H

#include "vm_basic_types.h"
#include "log.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Dictionary;

/*
 * Counters a file output keeps up to date once handed to it through
 * Log_ControlOutput (NULL stops it).
 */
typedef struct LogFileStatistics {
   uint64 *incompleteWrites;   /* writes that wrote less than asked */
   uint64 *bytesDropped;
   uint64 *bytesWritten;
} LogFileStatistics;

/* Accepts a directory entry name as a log file of this program. */
typedef Bool (*LogFileStaleMatcher)(void *data, const char *name);

/*
 * A new file output, not yet opened (attaching opens it), or NULL. The key
 * prefix is NULL or not empty; dict and accessors may be NULL.
 */
LogOutput *LogFileVariables(const char *prefix, const char *kindName,
                            struct Dictionary *dict,
                            const LogConfigAccessors *accessors);

/*
 * Makes, optionally cleans up after, and attaches a file output; with
 * accessors also reads the per-module filters. NULL on failure.
 */
LogOutput *Log_SetupFileOutput(const char *prefix, struct Dictionary *dict,
                               const LogConfigAccessors *accessors,
                               Bool removeStale);
/* The same with "log.fileName" = path. */
LogOutput *Log_SetupFileOutputForPath(const char *prefix,
                                      const LogConfigAccessors *accessors,
                                      const char *path);

/*
 * Deletes log files of ended processes beside a default-named output's
 * file, keeping the newest keep-old count of them. Without a matcher a
 * name matches when it starts with the file name's part before its last
 * "-". TRUE when a deletion failed.
 */
Bool LogFile_RemoveStaleLogs(LogOutput *output, LogFileStaleMatcher matcher,
                             void *matcherData);

/* The output's file path, or NULL for an output that is not a file. */
const char *LogFile_GetFileName(LogOutput *output);

#ifdef __cplusplus
}
#endif

#endif /* LOGFILE_H */
