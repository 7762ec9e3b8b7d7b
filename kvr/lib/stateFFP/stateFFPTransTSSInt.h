/*
 * stateFFPTransTSSInt.h --
 *
 *    The texture-operation table of the texture-stage emulation, one row
 *    per value of the 5-bit operation field of a stage record, generated
 *    by gen/gen_tss_ops.py; the combiner that emits a stage half from its
 *    descriptor, and the generator of the texture-stage pixel program.
 */

#ifndef STATE_FFP_TRANS_TSS_INT_H
#define STATE_FFP_TRANS_TSS_INT_H

#include "stateFFPTransTSS.h"
#include "zarnEmit.h"

#define STATE_FFP_TSS_OP_COUNT 32

extern const StateFFPTSSOpDesc StateFFPTransTSSOps[STATE_FFP_TSS_OP_COUNT];

/* The sampler kind (STATE_FFP_SAMPLER_*) a pixel key gives a sampler. */
static inline uint32
StateFFPTransTSS_SamplerKind(const StateFFPPSKey *key, uint32 sampler)
{
   return (uint32)(key->psBits >> (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * sampler)) & 7;
}

/*
 * The running state of one generated texture-stage program. An operand
 * is empty while its register file is NULL (0).
 */
typedef struct StateFFPTSSContext {
   ZarnEmitter *emitter;
   uint32 colorInputMode;     /* interpolation of the COLOR inputs */
   ZarnOperand texel;         /* this stage's sampled texture */
   ZarnOperand premodulated;  /* CURRENT times this stage's texel */
   ZarnOperand bumpCoordOffset; /* made by a bump stage for the next */
   ZarnOperand bumpLuminance;   /* x: its luminance factor */
   ZarnOperand current;       /* the running CURRENT value */
   uint32 writtenMask;        /* components written by finished halves */
   uint32 stageWrittenMask;   /* components of the half being emitted */
} StateFFPTSSContext;

/*
 * Emits one half (colour or alpha) of stage 0-7 from its descriptor.
 * premodMask: the components of CURRENT that the previous stage
 * premodulates. FALSE when an argument names no source; what was
 * emitted before stays.
 */
Bool StateFFPTransTSS_EmitCombiner(StateFFPTSSContext *ctx,
                                   const StateFFPTSSOpDesc *desc,
                                   const StateFFPPSKey *key, uint32 stage,
                                   Bool alphaHalf, uint32 premodMask);
/* The operand through which CURRENT is read for the components of mask. */
ZarnOperand StateFFPTransTSS_CurrentSource(StateFFPTSSContext *ctx, uint32 mask,
                                           uint32 premodMask);
/* The current register as the destination of mask, allocated on first use. */
ZarnOperand StateFFPTransTSS_CurrentDest(StateFFPTSSContext *ctx, uint32 mask);
/* Returns an operand's temporary and empties it. */
void StateFFPTransTSS_FreeOperand(StateFFPTSSContext *ctx, ZarnOperand *operand);

/*
 * Writes the texture-stage pixel program of a pixel key that names no
 * pixel shader, up to and including END. FALSE (no END) when a stage's
 * combiner refused an argument; the caller discards the builder.
 */
Bool StateFFPTransTSS_Translate(ZarnEmitter *emitter, const StateFFPVSKey *vertexKey,
                                const StateFFPPSKey *pixelKey);

#endif /* STATE_FFP_TRANS_TSS_INT_H */
