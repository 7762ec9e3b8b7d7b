/*
 * panicInt.h --
 *
 *    The loop option, which a debugger clears to let a looping panic go
 *    on (the tests clear it the same way).
 */

#ifndef PANIC_INT_H
#define PANIC_INT_H

#include <atomic>

#include "vm_basic_types.h"

extern std::atomic<Bool> panicLoopOption;

#endif /* PANIC_INT_H */
