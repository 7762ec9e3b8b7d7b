/*
 * zarnParse.h --
 *
 *    The one token decoder of the shader intermediate form, the opcode
 *    table and its accessors, and the mapping of vertex-declaration usages
 *    to semantics.
 *
 *    An iteration decodes one token per ZarnParse_Next into the caller's
 *    ZarnIterator and never reads past the body that the header declares:
 *    a token that would (an operand count beyond the two destination and
 *    five source records, a list, value block or operand running past the
 *    end, a shared-memory kind the format does not know) decodes as a
 *    kind-5 token and ends the iteration. The caller's array must hold the
 *    header length plus the body length words. Nothing is allocated and no
 *    state is kept between calls; any thread may iterate.
 */

#ifndef ZARN_PARSE_H
#define ZARN_PARSE_H

#include "zarn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of the token that stands for a malformed stream. */
#define ZARN_TOKEN_MALFORMED 5u

#define ZARN_ITER_MAX_DSTS 2u
#define ZARN_ITER_MAX_SRCS 5u
#define ZARN_ITER_MAX_PROPERTY_VALUES 4u

/* The words of one decoded operand; words it does not carry are 0. */
typedef struct ZarnIterDst {
   uint32 token;             /* word 0 */
   uint32 rel0;              /* first-index relative word */
   uint32 rel0Outer;         /* its outer word */
   uint32 dim1;              /* second-index word */
   uint32 rel1;              /* its relative word */
   uint32 rel1Outer;         /* and outer word */
} ZarnIterDst;

typedef struct ZarnIterSrc {
   uint32 token;             /* word 0 */
   uint32 token1;            /* word 1: single, negate */
   uint32 rel0;
   uint32 rel0Outer;
   uint32 dim1;
   uint32 rel1;
   uint32 rel1Outer;
} ZarnIterSrc;

typedef struct ZarnIterDcl {
   uint32 range;             /* word 1: first and last register */
   uint32 extra;             /* outer size, CB slot or TEMPX array number */
   uint32 semantic;          /* the semantic word */
   uint32 resource;          /* RES */
   uint32 view;              /* UAV */
   uint32 tgsmKind;          /* THREAD_GROUP_SHARED_MEMORY */
   /*
    * Stride of RES and UAV, size or stride of shared memory, entry count
    * of a function table or an interface.
    */
   uint32 value0;
   uint32 value1;            /* element count of structured shared memory */
   const uint32 *list;       /* bodies of a table, tables of an interface */
   uint32 interfaceTableCount;
   uint32 interfaceSecondSize;
   uint32 interfaceFirstSize;
   uint32 interfaceDynamic;  /* non-zero: dynamically indexed */
} ZarnIterDcl;

typedef struct ZarnIterImm {
   const uint32 *values;
   uint32 count;             /* token length - 1 */
} ZarnIterImm;

typedef struct ZarnIterInst {
   uint32 label;
   uint32 texelOffsets;
   uint32 returnTypes;
   uint32 resourceDim;
   uint32 flags;
   ZarnIterDst dst[ZARN_ITER_MAX_DSTS];
   ZarnIterSrc src[ZARN_ITER_MAX_SRCS];
} ZarnIterInst;

typedef struct ZarnIterProperty {
   uint32 values[ZARN_ITER_MAX_PROPERTY_VALUES];
} ZarnIterProperty;

typedef struct ZarnIterator {
   const uint32 *words;
   uint32 position;          /* index of the next token */
   uint32 header0;
   uint32 header1;
   uint32 token;             /* word 0 of the token last decoded */
   union {                   /* by the kind of token */
      ZarnIterDcl dcl;
      ZarnIterImm imm;
      ZarnIterInst inst;
      ZarnIterProperty property;
   } u;
} ZarnIterator;


/* Iterating over a program. */

/*
 * Stores header word 0; false when its header length is below 2.
 * Otherwise stores the words, header word 1 and the position of the first
 * body token.
 */
Bool ZarnParse_Begin(ZarnIterator *iterator, const uint32 *words);

/*
 * Decodes the token at the position into the iterator and steps past it;
 * the kind is ZARN_TOKEN_KIND(iterator->token). A token of kind 5-7 steps
 * one word; a malformed one (see the top of this file) leaves the
 * position at the end.
 */
void ZarnParse_Next(ZarnIterator *iterator);

/* The position has reached the end of the body. */
Bool ZarnParse_Done(const ZarnIterator *iterator);

/* Header length + body length. */
uint32 ZarnParse_EndPosition(const ZarnIterator *iterator);

/* Ends an iteration; nothing is held. */
void ZarnParse_End(ZarnIterator *iterator);

/* Bits 0-3 of header word 1. */
uint32 ZarnParse_GetProgramType(const ZarnIterator *iterator);


/* The opcode table. */

/* The row of the opcode, or NULL above 174. */
const ZarnOpcodeInfo *ZarnParse_GetOpcodeInfo(uint32 opcode);

/* The ZarnDataClass of the opcode; ZARN_DATA_NONE above 174. */
uint32 ZarnParse_GetDataClass(uint32 opcode);

/* The double-precision operations, and those whose result is a double. */
Bool ZarnParse_IsDoubleOp(uint32 opcode);
Bool ZarnParse_HasDoubleResult(uint32 opcode);


/* Vertex-declaration usages. */

/*
 * The semantic of a vertex-declaration usage 0-13 (POSITION,
 * BLENDWEIGHT, BLENDINDICES, NORMAL, PSIZE, TEXCOORD, TANGENT, BINORMAL,
 * TESSFACTOR, POSITIONT, COLOR, FOG, DEPTH, SAMPLE) and its index: the
 * usage index, but 0 for PSIZE and POSITIONT. False, and nothing stored,
 * for a usage above 13.
 */
Bool ZarnScan_DeclUsageToSemantic(uint32 usage, uint32 usageIndex,
                                  uint32 *semantic, uint32 *semanticIndex);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_PARSE_H */
