/*
 * random.h --
 *
 *    Random bytes from the operating system and three small deterministic
 *    generators (PCG32, minimal standard, TT800). The generators keep no
 *    hidden state: the caller owns it and locks it when it is shared.
 */

#ifndef RANDOM_H
#define RANDOM_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buf from the system's random device; failures are logged. */
Bool Random_Crypto(size_t size, void *buf);

/* PCG32 whose stream is chosen by the address of its one state word. */
uint32 Random_Pcg32AddrStream(uint64 *state);
/* Two consecutive outputs, the first in the high half. */
uint64 Random_Pcg32AddrStream64(uint64 *state);

typedef struct RandomPcg32 {
   uint64 state;
   uint64 inc; /* always odd */
} RandomPcg32;

void Random_Pcg32Seed(RandomPcg32 *rng, uint64 initState, uint64 sequence);
uint32 Random_Pcg32Next(RandomPcg32 *rng);
uint64 Random_Pcg32Next64(RandomPcg32 *rng);

/* The next value (1 to 2^31 - 2) of the minimal-standard generator. */
uint32 Random_MinStdNext(uint32 seed);

typedef struct RandomTT800 {
   uint32 x[25];
   int32 i;
   int32 j;
} RandomTT800;

/* A new TT800 state (released with free). */
RandomTT800 *Random_TT800Create(uint32 seed);
uint32 Random_TT800Next(RandomTT800 *rng);

/* Nothing to set up; kept so that start-up code can call it. */
void Random_Init(void);

#ifdef __cplusplus
}
#endif

#endif /* RANDOM_H */
