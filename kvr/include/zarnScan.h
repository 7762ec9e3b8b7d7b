/*
 * zarnScan.h --
 *
 *    One pass over a whole program, before it is turned into GLSL, that
 *    sums up what the generator needs to know up front: which registers
 *    and semantics are declared, which resources are sampled with which
 *    samplers, which special features occur. A program that is malformed
 *    or names registers outside the summary's arrays is refused; nothing
 *    is ever stored outside the caller's records.
 */

#ifndef ZARN_SCAN_H
#define ZARN_SCAN_H

#include "zarnParse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_SCAN_UNDECLARED   35u       /* "#": no semantic */
#define ZARN_SCAN_NO_INDEX     0xFFFFu
#define ZARN_SCAN_NO_SAMPLER   255u
/* Every pair a program can make: 128 resources, each with 16 samplers, compared or not. */
#define ZARN_SCAN_MAX_PAIRS    (128u * 16u * 2u)
#define ZARN_SCAN_MAX_INTERFACES 256u

typedef struct ZarnScanInfo {
   uint32 end;                        /* header length + body length */
   uint8 inputSemantics[32][4];       /* per register and component */
   uint8 inputSemanticIndices[32][4];
   uint8 outputSemantics[32][4];
   uint8 outputSemanticIndices[32][4];
   uint32 inputRegisters;             /* IN and INPUT_PATCH_CONSTANT */
   uint32 outputRegisters;            /* OUT outside the control-point phase */
   uint32 inputControlPoints;
   uint32 controlPointOutputs;        /* OUT in the control-point phase */
   uint32 indexableArrays;            /* highest TEMPX array + 1 */
   uint64 comparisonResources[2];     /* RES read by the comparing samples */
   /* Highest declared register per file; ordinal of the last IMM / IMMX token. */
   uint16 highestIndex[ZARN_FILE_COUNT];
   uint16 constantBufferSlots;
   uint16 constantBufferSizes[16];    /* in vectors */
   uint32 calls;                      /* CAL and CALLC */
   uint32 conditionalCalls;           /* CALLC */
   uint32 subroutines;                /* BGNSUB */
   uint8 resourceDims[128];           /* ZarnResourceDim; raw 11, structured 12 */
   uint8 viewDims[64];
   uint8 relativeInput;
   uint8 relativeOutput;
   uint8 relativePatchConstant;
   uint8 relativeControlPoint;
   uint8 samplePosition;              /* SAMPLE_POS occurs */
   uint8 levelOfDetail;               /* LOD occurs */
   uint8 perSampleInput;
   uint8 controlPointPhase;
   uint64 counterViews;               /* bit (register mod 64) */
   uint64 atomicViews;
   uint16 dynamicConstantBuffers;
   uint64 indexRangeFiles;
   uint8 gsOutputPrimitive;
} ZarnScanInfo;

typedef struct ZarnScanInterface {
   uint16 number;
   uint16 secondSize;
   uint16 tableCount;
} ZarnScanInterface;

typedef struct ZarnScanInterfaceTable {
   ZarnScanInterface interfaces[ZARN_SCAN_MAX_INTERFACES]; /* declaration order */
   uint32 interfaceCount;
   uint32 functionTableCount;
} ZarnScanInterfaceTable;

typedef struct ZarnScanSamplerPair {
   uint8 resource;
   uint8 sampler;                     /* ZARN_SCAN_NO_SAMPLER: unknown */
   uint8 comparison;
} ZarnScanSamplerPair;

typedef struct ZarnScanBindingTable {
   uint8 resourceReturnClass[128];    /* x return type; UINT for raw and structured */
   ZarnScanSamplerPair samplerPairs[ZARN_SCAN_MAX_PAIRS];
   uint32 pairCount;
   uint64 usedResources[2];
   uint64 usedViews;                  /* bit (register mod 64) */
   uint8 viewReturnTypes[64];
} ZarnScanBindingTable;

/*
 * Fills info, and the tables that are given, from the program. False for
 * an invalid header, another program type, an opcode above 174, a token
 * of kind 5-7 or a malformed one, an IN source above register 31, a
 * register file above 40, a DCL of IN, OUT, INPUT_CONTROL_POINT or
 * INPUT_PATCH_CONSTANT above register 31, of RES above 127 or of UAV
 * above 63, a RES source above 127, a constant-buffer slot above 15 and a
 * pair beyond the table (a resource with more than 32 pairs, which only
 * samplers beyond the 16 a program declares make); what was filled so far
 * stays.
 */
Bool ZarnScan_Program(const uint32 *words, uint32 programType, ZarnScanInfo *info,
                      ZarnScanInterfaceTable *interfaces, ZarnScanBindingTable *bindings);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_SCAN_H */
