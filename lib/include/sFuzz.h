/*
 * sFuzz.h --
 *
 *    The SVGA3D library's mutation module. Given a command field, a byte
 *    buffer or an SM1-3 program, it changes it at random into a value
 *    that is still plausible (a register in range, a valid object id, a
 *    boundary value), so that the 3D pipeline can be driven with malformed
 *    but structured input. Test tools call it; the display process does
 *    not, and no command, option or setting reaches it.
 *
 *    Every decision draws from the context's random source; with rate 0
 *    nothing changes and with rate 10000 every mutator replaces its field.
 */

#ifndef S_FUZZ_H
#define S_FUZZ_H

#include <stddef.h>

#include "svgaCmdUtil.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SFUZZ_RATE_MAX       10000u /* rate is in units of 1/10000 */
#define SFUZZ_GENERATOR_COUNT 15

typedef struct SFuzzContext SFuzzContext;
typedef uint32 (*SFuzzDrawFn)(SFuzzContext *context);

/*
 * Filled by the caller before any call. A caller that needs state of its
 * own for its callbacks embeds the context as the first member of a
 * larger record.
 */
struct SFuzzContext {
   uint32 rate;          /* chance of each single mutation, per 10000 */
   SFuzzDrawFn random;   /* the random source of every decision */
   /* generators[n - 1] returns a valid id of object kind n, n = 1..15 */
   SFuzzDrawFn generators[SFUZZ_GENERATOR_COUNT];
   /* per 3D command id (index id - SVGA3D_CMD_BASE): percent chosen */
   uint32 commandPercent[SVGA3D_CMD_COUNT];
};

/* An image of a surface: its id, cube face and mipmap level. */
typedef struct SFuzzImageId {
   uint32 sid;
   uint32 face;
   uint32 mipmap;
} SFuzzImageId;

/*
 * The module's own random source, usable as a context's random: a 64-bit
 * linear congruential generator in one static word, state := state *
 * 77777777 + 1; returns the low 32 bits of the new state. Not thread-safe.
 */
uint32 SFuzz_Random(SFuzzContext *context);

/* Decisions. */
Bool SFuzz_Chance(SFuzzContext *context);        /* random % 10000 < rate */
/* random % 100 < commandPercent of a 3D command; false for any other id. */
Bool SFuzz_ChooseCommand(SFuzzContext *context, uint32 commandId);

/* A value likely to find boundary faults (small, masks, single bits). */
uint32 SFuzz_InterestingValue(SFuzzContext *context);

/*
 * Field mutators: each asks SFuzz_Chance first and leaves its field
 * alone when it says no.
 */

/* Flips bits, then replaces bytes, then replaces whole u32s, each by chance. */
void SFuzz_Buffer(SFuzzContext *context, void *bytes, size_t length);
void SFuzz_U32(SFuzzContext *context, uint32 *field);
void SFuzz_U16(SFuzzContext *context, uint16 *field);
void SFuzz_U8(SFuzzContext *context, uint8 *field);
void SFuzz_U32Pair(SFuzzContext *context, uint32 pair[2]);
/* Mostly a value in lo..hi (inclusive), rarely an interesting one. */
void SFuzz_U32Range(SFuzzContext *context, uint32 *field, uint32 lo, uint32 hi);
void SFuzz_U8Range(SFuzzContext *context, uint8 *field, uint8 lo, uint8 hi);
/* By chance a value in lo..hi (inclusive), else value. */
uint32 SFuzz_PickRange(SFuzzContext *context, uint32 value, uint32 lo, uint32 hi);
void SFuzz_Float(SFuzzContext *context, float *field);
/* An id of object kind n (1..15) from its generator, sometimes an odd one. */
void SFuzz_Id(SFuzzContext *context, uint32 n, uint32 *id);
void SFuzz_ImageId(SFuzzContext *context, SFuzzImageId *image);

/*
 * SM1-3 operand tokens: the register number sits in bits 0-10, the type
 * in bits 28-30 (low three bits) and 11-12 (high two). The mutators keep
 * every other bit and keep numbers within the ranges of the register's
 * type; a changed type is written into both bit groups. shaderModel3
 * selects the wider ranges of 3.0 programs.
 */
uint32 SFuzz_RegisterType(uint32 token);
void SFuzz_SrcRegister14(SFuzzContext *context, uint32 *token);
void SFuzz_TexRegister14(SFuzzContext *context, uint32 *token);
void SFuzz_DstRegister(SFuzzContext *context, uint32 *token);
void SFuzz_SrcRegister(SFuzzContext *context, uint32 *token, Bool shaderModel3);
void SFuzz_VSDstRegister(SFuzzContext *context, uint32 *token, Bool shaderModel3);
void SFuzz_VSSrcRegister(SFuzzContext *context, uint32 *token);

/*
 * Mutates the operands of an SM1-3 program of length bytes in place,
 * walking it with the token walker. Returns 0 when the walk reached the
 * end token cleanly, non-zero when it stopped on an error or the version
 * is not one the walker accepts (the program is then left unchanged).
 */
int SFuzz_Shader(SFuzzContext *context, uint32 *tokens, uint32 length);

#ifdef __cplusplus
}
#endif

#endif /* S_FUZZ_H */
