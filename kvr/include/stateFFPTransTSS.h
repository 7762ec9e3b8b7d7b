/*
 * stateFFPTransTSS.h --
 *
 *    The texture-stage emulation's view of a stage: every texture
 *    operation reduced to a small descriptor (which arithmetic, on which
 *    sources in which order, with which modifiers and scale, and whether
 *    it premodulates the next stage), whether a stage takes part in the
 *    chain and whether it samples its texture, and the scan that the key
 *    builder runs over the stages of a pixel key. Everything here is a
 *    pure function of the key and the arguments.
 */

#ifndef STATE_FFP_TRANS_TSS_H
#define STATE_FFP_TRANS_TSS_H

#include "vm_basic_types.h"
#include "stateFFPKeys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATE_FFP_TSS_STAGES 8

/* What a descriptor computes, with the number of sources it takes. */
typedef enum StateFFPTSSOpKind {
   TSS_OP_NONE = 0,      /* 0: nothing */
   TSS_OP_MOV = 1,       /* 1: s0 */
   TSS_OP_MUL = 2,       /* 2: s0 * s1 */
   TSS_OP_ADD = 3,       /* 2: s0 + s1 */
   TSS_OP_SUB = 4,       /* 2: s0 - s1 */
   TSS_OP_MAD = 5,       /* 3: s0 * s1 + s2 */
   TSS_OP_LRP = 6,       /* 3: s0 * s1 + (1 - s0) * s2 */
   TSS_OP_DP3 = 7,       /* 2: three-component dot product */
   TSS_OP_BUMPENV = 8,   /* 1: coordinate offset for the next stage */
   TSS_OP_BUMPENVL = 9,  /* 1: the same with a luminance factor */
} StateFFPTSSOpKind;

/* Where a descriptor's source comes from. */
typedef enum StateFFPTSSSource {
   TSS_SRC_ARG0 = 1,     /* the half's argument 0, 1 or 2 */
   TSS_SRC_ARG1 = 2,
   TSS_SRC_ARG2 = 3,
   TSS_SRC_DIFFUSE = 4,  /* fixed arguments without modifiers */
   TSS_SRC_TEXTURE = 5,
   TSS_SRC_TFACTOR = 6,
   TSS_SRC_PREVIOUS = 7,
} StateFFPTSSSource;

typedef struct StateFFPTSSOpSource {
   uint32 id;            /* StateFFPTSSSource */
   uint8 bias;           /* subtract 0.5 */
   uint8 complement;     /* one minus the value */
   uint8 alphaReplicate; /* the fourth component in all four */
   uint8 spare;
} StateFFPTSSOpSource;

/* One texture operation; every field not set by its row is zero. */
typedef struct StateFFPTSSOpDesc {
   uint32 kind;          /* StateFFPTSSOpKind */
   uint8 scale2x;
   uint8 scale4x;        /* wins over scale2x */
   uint8 spare[2];
   uint32 sourceCount;   /* 0-3 */
   StateFFPTSSOpSource sources[3]; /* in emission order */
   uint8 premodulate;    /* the next stage's CURRENT times its texel */
   uint8 writesAlpha;    /* all four components: no alpha operation */
   uint8 spare1[2];
} StateFFPTSSOpDesc;

/* One texture stage. */
typedef struct StateFFPTSSStageInfo {
   StateFFPTSSOpDesc color;
   StateFFPTSSOpDesc alpha;  /* valid only while alphaFromColor is 0 */
   uint8 alphaFromColor;     /* color.writesAlpha */
   uint8 readsTexture;       /* a used source is the stage's texture */
   uint8 spare[2];
   uint32 premodulateMask;   /* 7 colour, 8 alpha: premodulated next */
} StateFFPTSSStageInfo;

/* Fills a descriptor for a texture operation (any 32-bit value). */
void StateFFPTransTSS_DescribeOp(uint32 op, StateFFPTSSOpDesc *desc);

/*
 * The 6-bit argument of a source for one stage record (three words of a
 * pixel key) and half; 0 (no source) for an id that names none.
 */
uint32 StateFFPTransTSS_ArgValue(uint32 source, const uint32 stage[3],
                                 Bool alphaHalf);

/* Fills the description of a stage (0-7) of a pixel key; always TRUE. */
Bool StateFFPTransTSS_DescribeStage(StateFFPTSSStageInfo *info,
                                    const StateFFPPSKey *key, uint32 stage);

/*
 * Whether a stage takes part in the chain. Stages are walked from 0 and
 * the chain ends at the first stage that does not, or after stage 7.
 */
Bool StateFFPTransTSS_StageEnabled(const StateFFPPSKey *key, uint32 stage);

/*
 * Walks the stages of the chain: bit s of the result is set when stage s
 * samples its texture in the generated program (it reads it, or the stage
 * before it premodulates); *stageCount gets the number of stages walked.
 */
uint32 StateFFPTransTSS_ScanStages(const StateFFPPSKey *key,
                                   uint32 *stageCount);

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_TRANS_TSS_H */
