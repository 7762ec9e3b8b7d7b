/*
 * stateFFPDoubles.cpp --
 *
 *    Recording stand-ins for the fixed-function emulation.
 */

#include <string.h>

#include "cityHash.h"
#include "stateFFP.h"
#include "stateFFPDoubles.h"

// Gives shader keys a context, a hash and a comparison from their leading bytes alone, and counts
// the context and hash calls by name.
StateFFPRecorder stateFFPRecorder;

namespace {

const size_t SHORT_KEY = 20;

void
Note(const char *name)
{
   stateFFPRecorder.calls[name]++;
}

} // namespace

void
StateFFP_SetKeyContext(StateFFPShaderKeys *keys, uint32 contextId)
{
   Note("StateFFP_SetKeyContext");
   keys->vs.contextId = contextId;
   keys->vs.gsContextId = contextId;
   keys->ps.contextId = contextId;
}

uint64
StateFFP_HashVSKey(const StateFFPVSKey *key)
{
   Note("StateFFP_HashVSKey");
   return CityHash64(key, SHORT_KEY);
}

uint64
StateFFP_HashGSKey(const StateFFPVSKey *key)
{
   Note("StateFFP_HashGSKey");
   // The 16 bytes from wrapMask also count for geometry keys, so this hash and CompareGSKey must
   // cover the same bytes, or equal keys could hash apart.
   return CityHash64(&key->wrapMask, 16) + CityHash64(key, SHORT_KEY);
}

uint64
StateFFP_HashPSKey(const StateFFPPSKey *key)
{
   Note("StateFFP_HashPSKey");
   return CityHash64(key, SHORT_KEY);
}

Bool
StateFFP_CompareVSKey(const StateFFPVSKey *a, const StateFFPVSKey *b)
{
   // Comparisons are not counted.
   return memcmp(a, b, SHORT_KEY) == 0;
}

Bool
StateFFP_CompareGSKey(const StateFFPVSKey *a, const StateFFPVSKey *b)
{
   return memcmp(a, b, SHORT_KEY) == 0 &&
          memcmp(&a->wrapMask, &b->wrapMask, 16) == 0;
}

Bool
StateFFP_ComparePSKey(const StateFFPPSKey *a, const StateFFPPSKey *b)
{
   return memcmp(a, b, SHORT_KEY) == 0;
}
