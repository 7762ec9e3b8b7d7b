/*
 * stateFFPDoubles.h --
 *
 *    Recording stand-ins for the fixed-function emulation's calls that
 *    the shim makes, until the emulation itself exists. The keys hash and
 *    compare their first 20 bytes (the shader and context ids), the
 *    geometry key those and its 16-byte part.
 */

#ifndef STATE_FFP_DOUBLES_H
#define STATE_FFP_DOUBLES_H

#include <map>
#include <string>

struct StateFFPRecorder {
   std::map<std::string, int> calls;
   void Reset() { calls.clear(); }
};

extern StateFFPRecorder stateFFPRecorder;

#endif /* STATE_FFP_DOUBLES_H */
