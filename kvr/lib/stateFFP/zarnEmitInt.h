/*
 * zarnEmitInt.h --
 *
 *    The program builder's record, shared by its two sources: zarnEmit.cpp
 *    (token buffers, instructions, labels, sections, finish) and
 *    zarnEmitDecl.cpp (the declaration tables, the operand constructors
 *    and the declaration writer).
 *
 *    Every table has a fixed capacity inside the one record, so emitting
 *    allocates only when a token buffer grows or a label is referenced.
 */

#ifndef ZARN_EMIT_INT_H
#define ZARN_EMIT_INT_H

#include <initializer_list>

#include "zarnEmit.h"

#define ZARN_EMIT_MAX_INPUTS         32u
#define ZARN_EMIT_MAX_INPUT_REGISTER 31u
#define ZARN_EMIT_MAX_CONTROL_POINTS 128u
#define ZARN_EMIT_MAX_TEMPS          4160u
/* The highest temporary a source operand encodes (a signed 15-bit index). */
#define ZARN_EMIT_MAX_TEMP_INDEX     0x3FFFu
#define ZARN_EMIT_MAX_SAMPLERS       16u
#define ZARN_EMIT_MAX_RESOURCES      128u
#define ZARN_EMIT_MAX_VIEWS          64u
#define ZARN_EMIT_MAX_IMMEDIATES     4096u
#define ZARN_EMIT_MAX_ICB_WORDS      4096u
#define ZARN_EMIT_MAX_RANGES         32u
#define ZARN_EMIT_MAX_CB_SLOTS       15u
#define ZARN_EMIT_MAX_TEMPX          4096u
#define ZARN_EMIT_MAX_INDEX_RANGES   16u
#define ZARN_EMIT_MAX_TGSM           8192u
#define ZARN_EMIT_MAX_BODIES         256u
#define ZARN_EMIT_MAX_TABLES         256u
#define ZARN_EMIT_MAX_INTERFACES     253u

#define ZARN_EMIT_UNSET              0xFFFFFFFFu

/* A growing array of words; capacities are powers of two. */
typedef struct ZarnTokenBuffer {
   uint32 *words;
   uint32 capacity;
   uint32 exponent;
   uint32 count;
} ZarnTokenBuffer;

enum {
   ZARN_BUFFER_DECLARATIONS = 0,
   ZARN_BUFFER_BODY = 1,
};

typedef struct ZarnLabelRef {
   uint8 buffer;             /* ZARN_BUFFER_* */
   uint8 resolved;
   uint32 position;          /* of the label word in its buffer */
   uint32 label;
   struct ZarnLabelRef *next;
} ZarnLabelRef;

/* A label already defined, with the ordinal of its instruction. */
typedef struct ZarnLabelDef {
   uint32 label;
   uint32 ordinal;
   struct ZarnLabelDef *next;
} ZarnLabelDef;

/* One entry of the input-like tables. */
typedef struct ZarnIOEntry {
   uint32 semantic;
   uint32 semanticIndex;
   uint32 reg;
   uint32 attribute;         /* outer size of an input array */
   uint32 interpolation;     /* pixel inputs */
   uint8 mask;
   uint8 stream;             /* geometry outputs */
} ZarnIOEntry;

typedef struct ZarnIOTable {
   ZarnIOEntry entries[ZARN_EMIT_MAX_OUTPUTS];
   uint32 count;
   uint32 nextFree;          /* inputs and outputs */
} ZarnIOTable;

typedef struct ZarnBindingEntry {
   ZarnOperand operand;
   uint32 word;              /* sampler mode, resource word or view word */
   uint32 stride;
} ZarnBindingEntry;

typedef struct ZarnBindingTable {
   ZarnBindingEntry entries[ZARN_EMIT_MAX_RESOURCES];
   uint32 count;
} ZarnBindingTable;

typedef struct ZarnImmediate {
   uint32 values[4];
   uint32 used;
   uint32 type;              /* ZarnImmType */
} ZarnImmediate;

/*
 * Where the immediates' values stand, so that sharing finds its entry
 * without a walk over every entry: for each (type, value) the entries
 * holding it, and the entries not yet written that still have room, in
 * order. From the builder's pool; freed with the builder.
 */
typedef struct ZarnImmNode {
   uint32 entry;
   uint32 next;              /* node index + 1, 0 at the end */
} ZarnImmNode;

typedef struct ZarnImmSlot {
   uint64 key;               /* type << 32 | value */
   uint32 head;              /* node index + 1; 0 for an empty slot */
   uint32 length;
} ZarnImmSlot;

typedef struct ZarnImmIndex {
   ZarnImmSlot *slots;
   uint32 slotCapacity;      /* a power of two, or 0 */
   uint32 slotCount;
   ZarnImmNode *nodes;
   uint32 nodeCount;
   uint32 nodeCapacity;
   uint16 *open;             /* entries at or above the written mark with room */
   uint32 openCount;
   uint32 openCapacity;
   uint32 openWritten;       /* the written mark the open list was made for */
} ZarnImmIndex;

typedef struct ZarnUsedRange {
   uint32 first;
   uint32 last;
} ZarnUsedRange;

typedef struct ZarnUsedRangeList {
   ZarnUsedRange ranges[ZARN_EMIT_MAX_RANGES];
   uint32 count;
} ZarnUsedRangeList;

/* The used-range lists, in the order they are declared. */
enum {
   ZARN_RANGES_CONST = 0,
   ZARN_RANGES_CONSTSCRATCH = 1,
   ZARN_RANGES_CONSTINT = 2,
   ZARN_RANGES_CONSTBOOL = 3,
   ZARN_RANGES_COUNT = 4,
};

typedef struct ZarnSizedEntry {
   uint32 size;
   uint8 mask;               /* indexable temporaries */
   uint8 declared;
} ZarnSizedEntry;

/* Special registers: flags and masks of the current section. */
typedef struct ZarnSpecials {
   uint8 primitiveId;
   uint8 inputCoverageMask;
   uint8 gsInstanceId;
   uint32 depthOutput;       /* 15, 29 or 30; 0 none */
   uint8 outputCoverageMask;
   uint8 outputControlPointId;
   uint8 forkInstanceId;
   uint8 joinInstanceId;
   uint8 domainPoint;        /* masks */
   uint8 threadId;
   uint8 threadGroupId;
   uint8 threadIdInGroup;
   uint8 threadIdInGroupFlattened;
   uint8 cycleCounter;
} ZarnSpecials;

typedef struct ZarnProperties {
   uint32 gsInputPrimitive;
   uint32 gsOutputPrimitive[4];
   uint32 gsMaxOutputVertices;
   uint32 pixelCenter;
   uint32 fsKind;
   uint32 inputControlPointCount;
   uint32 outputControlPointCount;
   uint32 tessDomain;
   uint32 tessPartitioning;
   uint32 tessOutputPrimitive;
   float maxTessFactor;
   uint32 forkInstanceCount;
   uint32 joinInstanceCount;
   uint32 gsInstanceCount;
} ZarnProperties;

typedef struct ZarnIndexRange {
   uint32 rangeWord;
   uint32 first;
   uint32 outer;
   uint32 count;
} ZarnIndexRange;

typedef struct ZarnTGSMEntry {
   uint32 word;              /* bit 0 declared, bit 1 raw, bits 2-17 register */
   uint32 sizeOrStride;
   uint32 count;
} ZarnTGSMEntry;

typedef struct ZarnFunctionTable {
   uint32 number;
   uint32 bodyCount;
   uint32 bodies[ZARN_EMIT_MAX_BODIES];
} ZarnFunctionTable;

typedef struct ZarnInterface {
   uint32 dynamicIndexing;
   uint32 number;
   uint32 firstSize;
   uint16 tableCount;
   uint16 secondSize;
   uint32 tables[ZARN_EMIT_MAX_TABLES];
} ZarnInterface;

struct ZarnEmitter {
   uint32 programType;
   uint32 instructionCount;  /* over the whole program */
   ZarnTokenBuffer declarations; /* header, finished sections, properties */
   ZarnTokenBuffer body;     /* the current section's instructions */
   ZarnLabelRef *labels;     /* newest first */
   ZarnLabelDef *labelDefs;  /* newest first */

   /* Emptied at every section change (ZarnEmitResetDeclarations). */
   ZarnIOTable inputs;       /* 32 entries */
   ZarnIOTable inputControlPoints;
   ZarnIOTable outputControlPoints;
   ZarnIOTable patchConstants;
   ZarnIOTable outputs;
   uint32 tempCount;         /* high-water mark */
   uint32 tempMap[ZARN_EMIT_MAX_TEMPS / 32];
   ZarnBindingTable samplers; /* 16 entries */
   ZarnBindingTable resources;
   ZarnBindingTable views;   /* 64 entries */
   ZarnSpecials specials;
   uint32 icb[ZARN_EMIT_MAX_ICB_WORDS];
   uint32 icbCount;
   ZarnUsedRangeList ranges[ZARN_RANGES_COUNT];
   ZarnSizedEntry constantBuffers[ZARN_EMIT_MAX_CB_SLOTS];
   ZarnSizedEntry indexableTemps[ZARN_EMIT_MAX_TEMPX];
   uint32 indexableTempEnd;  /* one past the highest array declared */
   ZarnProperties properties;
   ZarnIndexRange indexRanges[ZARN_EMIT_MAX_INDEX_RANGES];
   uint32 indexRangeCount;
   uint32 functionBodyCount;
   uint32 functionTableCount;
   uint32 interfaceCount;

   /*
    * Kept for the whole program. The immediates, function bodies, function
    * tables and interfaces are only read below their counts, so they are
    * never zero-filled.
    */
   ZarnImmediate immediates[ZARN_EMIT_MAX_IMMEDIATES];
   uint32 immediateCount;
   uint32 immediatesWritten;
   ZarnImmIndex immIndex;
   StateRefBlock stateRefs;
   ZarnTGSMEntry tgsm[ZARN_EMIT_MAX_TGSM];
   uint8 packed;
   uint32 functionBodies[ZARN_EMIT_MAX_BODIES];
   ZarnFunctionTable functionTables[ZARN_EMIT_MAX_TABLES];
   ZarnInterface interfaces[ZARN_EMIT_MAX_INTERFACES];

   /* The first limit refused, or NULL. */
   const char *refusal;
};

/* Appends the words to a buffer, growing it first. */
void ZarnEmitAppend(ZarnTokenBuffer *buffer, std::initializer_list<uint32> words);
void ZarnEmitAppendWords(ZarnTokenBuffer *buffer, const uint32 *words, uint32 n);
/* A PROPERTY token with its values. */
void ZarnEmitAppendProperty(ZarnTokenBuffer *buffer, uint32 id,
                            std::initializer_list<uint32> values);

/* Records the first refused limit and logs it. */
void ZarnEmitRefuse(ZarnEmitter *builder, const char *what);

void ZarnEmitResetDeclarations(ZarnEmitter *builder);
void ZarnEmitFreeImmediateIndex(ZarnEmitter *builder);
void ZarnEmitWriteDeclarations(ZarnEmitter *builder);

/* A constructor's operand: FILE[reg] with the defaults. */
ZarnOperand ZarnEmitOperand(uint32 file, uint32 indices, uint32 reg);

#endif /* ZARN_EMIT_INT_H */
