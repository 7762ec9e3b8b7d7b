/*
 * sFuzzInput.h --
 *
 *    An sFuzz random source that draws from the fuzz input: its words in
 *    order, then a fixed generator once they run out.
 */

#ifndef SFUZZ_INPUT_H
#define SFUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "sFuzz.h"

/* The context first, so that the random source finds the rest. */
struct SFuzzInputDraws {
   SFuzzContext context;
   const uint8_t *data;
   size_t left;
   uint32 fallback;
};

static inline uint32
SFuzzDrawFromInput(SFuzzContext *context)
{
   SFuzzInputDraws *d = reinterpret_cast<SFuzzInputDraws *>(context);
   if (d->left >= 4) {
      uint32 v;
      memcpy(&v, d->data, 4);
      d->data += 4;
      d->left -= 4;
      return v;
   }
   d->fallback = d->fallback * 1664525u + 1013904223u;
   return d->fallback;
}

#endif /* SFUZZ_INPUT_H */
