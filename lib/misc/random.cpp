/*
 * random.cpp --
 *
 *    Random bytes from the system's random device and the deterministic
 *    generators.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "err.h"
#include "log.h"
#include "random.h"
#include "util.h"

// Supplies random bytes read from the kernel's random device and three deterministic generators
// whose state the caller holds. The generators never touch the device, so equal seeds give equal
// sequences, except in the address-stream variant, where the location of the state also matters.
// The 64-bit variants join two 32-bit draws, the first one becoming the high half. No generator
// takes a lock, so threads sharing one state must serialize their calls.
#define RANDOM_DEVICE "/dev/urandom"

static const char randomBytesName[] = "RandomBytesPosix";

Bool
Random_Crypto(size_t size, void *buf)
{
   // Short reads are normal, so p and missing advance together until the request is filled; on
   // FALSE the buffer may be partly written.
   uint8 *p = (uint8 *)buf;
   size_t missing = size;
   int fd;

   if (size == 0) {
      return TRUE;
   }
   fd = open(RANDOM_DEVICE, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      Log_Info("%s: failed to open %s: %s\n", randomBytesName, RANDOM_DEVICE,
               Err_ErrnoToString(errno));
      return FALSE;
   }
   while (missing > 0) {
      ssize_t n = read(fd, p, missing);

      // A zero-length read makes no progress, so it is an error rather than a reason to loop
      // again.
      if (n == 0) {
         Log_Info("%s: zero length read while reading from %s\n",
                  randomBytesName, RANDOM_DEVICE);
         close(fd);
         return FALSE;
      }
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         Log_Info("%s: %zu byte read failed while reading from %s: %s\n",
                  randomBytesName, missing, RANDOM_DEVICE,
                  Err_ErrnoToString(errno));
         close(fd);
         return FALSE;
      }
      p += n;
      missing -= (size_t)n;
   }
   // The bytes are already complete here, so a failing close is logged but does not change the
   // result.
   if (close(fd) < 0) {
      Log_Info("%s: failed to close %s: %s\n", randomBytesName, RANDOM_DEVICE,
               Err_ErrnoToString(errno));
   }
   return TRUE;
}

/* One XSH RR step: advances the state and returns the output. */
static inline uint32
RandomPcg32Step(uint64 *state, uint64 inc)
{
   uint64 old = *state;
   uint32 xorshifted = (uint32)(((old >> 18) ^ old) >> 27);
   uint32 rot = (uint32)(old >> 59);

   *state = old * 6364136223846793005ull + inc;
   // Masking with 31 keeps the left shift defined when rot is 0: both halves are then xorshifted
   // itself.
   return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

uint32
Random_Pcg32AddrStream(uint64 *state)
{
   // The state's address, made odd, selects the stream, so moving the state to another address
   // changes the sequence.
   return RandomPcg32Step(state, (uint64)(uintptr_t)state | 1);
}

uint64
Random_Pcg32AddrStream64(uint64 *state)
{
   uint64 hi = Random_Pcg32AddrStream(state);
   return (hi << 32) | Random_Pcg32AddrStream(state);
}

void
Random_Pcg32Seed(RandomPcg32 *rng, uint64 initState, uint64 sequence)
{
   rng->state = 0;
   // The increment must be odd for the generator to reach its full period; sequence 5 gives 11.
   rng->inc = (sequence << 1) | 1;
   RandomPcg32Step(&rng->state, rng->inc);
   rng->state += initState;
   RandomPcg32Step(&rng->state, rng->inc);
}

uint32
Random_Pcg32Next(RandomPcg32 *rng)
{
   return RandomPcg32Step(&rng->state, rng->inc);
}

uint64
Random_Pcg32Next64(RandomPcg32 *rng)
{
   uint64 hi = Random_Pcg32Next(rng);
   return (hi << 32) | Random_Pcg32Next(rng);
}

uint32
Random_MinStdNext(uint32 seed)
{
   /* seed * 16807 mod (2^31 - 1), folded without a division. */
   uint64 p = (uint64)seed * 33614;
   // The doubled product puts bits 31 and up in the high word, so high word plus halved low word
   // is the fold; seed 1 gives 16807.
   int32 q = (int32)((uint32)(p >> 32) + ((uint32)(p & 0xFFFFFFFF) >> 1));

   // A sum of 2^31 or more turns negative, and clearing the top bit and adding 1 subtracts 2^31 -
   // 1. Seed 0 returns 1.
   if (q < 1) {
      return ((uint32)q & 0x7FFFFFFF) + 1;
   }
   return (uint32)q;
}

static const uint32 randomTT800Initial[25] = {
   0x95F24DAB, 0x0B685215, 0xE76CCAE7, 0xAF3EC239, 0x715FAD23,
   0x24A590AD, 0x69E4B5EF, 0xBF456141, 0x96BC1B7B, 0xA7BDF825,
   0xC1DE75B7, 0x8858A9C9, 0x2DA87693, 0xB657F9DD, 0xFFDC8A9F,
   0x8121DA71, 0x8B823ECB, 0x885D05F5, 0x4E20CD47, 0x5A9AD5D9,
   0x512C0C03, 0xEA857CCD, 0x4CC1D30F, 0x8891A8A1, 0xA6B7AADB,
};

RandomTT800 *
Random_TT800Create(uint32 seed)
{
   RandomTT800 *rng = (RandomTT800 *)Util_MallocOrPanic(sizeof *rng);

   for (int k = 0; k < 25; k++) {
      rng->x[k] = randomTT800Initial[k] ^ seed;
   }
   // Next advances both indexes before use, so the first draw combines words 0 and 7.
   rng->i = 24;
   rng->j = 6;
   return rng;
}

uint32
Random_TT800Next(RandomTT800 *rng)
{
   uint32 y;

   rng->i = (rng->i + 1) % 25;
   rng->j = (rng->j + 1) % 25;
   y = (rng->x[rng->i] >> 1) ^ rng->x[rng->j];
   if (rng->x[rng->i] & 1) {
      y ^= 0x8EBFD028;
   }
   rng->x[rng->i] = y;

   y ^= (y << 7) & 0x2B5B2500;
   y ^= (y << 15) & 0xDB8B0000;
   y ^= y >> 16;
   return y;
}

void
Random_Init(void)
{
}
