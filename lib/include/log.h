/*
 * log.h --
 *
 *    Logging entry points. (A stand-in that writes to standard error until
 *    the logging library replaces this file.)
 */

#ifndef LOG_H
#define LOG_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void Log_Info(const char *fmt, ...);
void Log_Warning(const char *fmt, ...);
void Log_Level(uint32 levelWord, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif /* LOG_H */
