/*
 * backtrace.h --
 *
 *    Diagnostics for a process about to die: the backtrace of the calling
 *    thread (first the registers of every frame, then the frames resolved
 *    to functions and objects) and the code ranges of the loaded objects.
 *    Both are written line by line and allocate nothing on the way.
 */

#ifndef BACKTRACE_H
#define BACKTRACE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one printf-style line of a backtrace. */
typedef void Util_OutputFunc(void *data, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

/* Logs the backtrace of the calling thread; bugNr 0 means none. */
void Util_Backtrace(int bugNr);
/* The same, handing each line to outFunc. At most 500 frames per pass. */
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc *outFunc,
                            void *outFuncData);
/* A line function that logs at info; a line keeps at most 508 bytes and
 * always ends in a line feed. */
void Util_LogBacktraceLine(void *data, const char *fmt, ...) PRINTF_LIKE(2, 3);

/*
 * Logs the code range of the program itself and, when verbose, of every
 * other loaded object, as "[0x<start>-0x<end>): <name>".
 */
void Panic_LogLoadedObjects(Bool verbose);

#ifdef __cplusplus
}
#endif

#endif /* BACKTRACE_H */
