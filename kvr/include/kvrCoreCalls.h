/*
 * kvrCoreCalls.h --
 *
 *    What the core powers on and off, drains and ticks in modules that
 *    are not built yet. The calls without arguments are rows of
 *    kvrCoreCalls.def; each module takes its rows over when it arrives.
 */

#ifndef KVR_CORE_CALLS_H
#define KVR_CORE_CALLS_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_CALL_VOID(name) void name(void);
#define KVR_CALL_BOOL(name) Bool name(void);
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL

#ifdef __cplusplus
}
#endif

#endif /* KVR_CORE_CALLS_H */
