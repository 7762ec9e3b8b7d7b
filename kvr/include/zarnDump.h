/*
 * zarnDump.h --
 *
 *    The text form of the intermediate form: a walker that drives a set of
 *    callbacks over a program's tokens, the writer that prints one line
 *    per token with them, and the names of every enumeration as the text
 *    form spells them. The text parser (zarnText.h) reads the same form.
 */

#ifndef ZARN_DUMP_H
#define ZARN_DUMP_H

#include "dynbuf.h"
#include "zarnParse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The enumerations with names in the text form. */
typedef enum ZarnNameKind {
   ZARN_NAMES_PROGRAM_TYPE,
   ZARN_NAMES_REGISTER_FILE,
   ZARN_NAMES_SEMANTIC,
   ZARN_NAMES_SYSTEM_VALUE,
   ZARN_NAMES_RESOURCE_DIM,
   ZARN_NAMES_RETURN_TYPE,
   ZARN_NAMES_UAV_KIND,
   ZARN_NAMES_INTERPOLATION,
   ZARN_NAMES_GS_INPUT_PRIMITIVE,
   ZARN_NAMES_GS_OUTPUT_PRIMITIVE,
   ZARN_NAMES_PIXEL_CENTER,
   ZARN_NAMES_TESS_DOMAIN,
   ZARN_NAMES_TESS_PARTITIONING,
   ZARN_NAMES_TESS_OUTPUT_PRIMITIVE,
   ZARN_NAMES_PROPERTY,
   ZARN_NAMES_SECTION,
   ZARN_NAMES_IMM_TYPE,
   ZARN_NAMES_COUNT,
} ZarnNameKind;

/* The name of value, or NULL when the enumeration has none for it. */
const char *ZarnDump_Name(ZarnNameKind kind, uint32 value);
/* The number of values with names (GS input primitives: 37, PATCH_1 .. PATCH_32 included). */
uint32 ZarnDump_NameCount(ZarnNameKind kind);

typedef struct ZarnSignatureEntry {
   uint32 reg;
   uint32 systemValue;       /* ZarnSystemValue */
   uint32 mask;
   uint32 zero0;
   uint32 zero1;
} ZarnSignatureEntry;

typedef struct ZarnSignature {
   uint32 inCount;
   uint32 outCount;
   uint32 pcCount;
   ZarnSignatureEntry *in;
   ZarnSignatureEntry *out;
   ZarnSignatureEntry *pc;
} ZarnSignature;

typedef struct ZarnWalkCallbacks ZarnWalkCallbacks;

/* A callback answers whether the walk goes on. */
typedef Bool (*ZarnWalkHeaderFn)(ZarnWalkCallbacks *walk, const uint32 *words);
typedef Bool (*ZarnWalkTokenFn)(ZarnWalkCallbacks *walk, const ZarnIterator *token);
typedef Bool (*ZarnWalkEndFn)(ZarnWalkCallbacks *walk);

struct ZarnWalkCallbacks {
   ZarnWalkHeaderFn header;  /* each may be NULL: the token is skipped */
   ZarnWalkTokenFn instruction;
   ZarnWalkTokenFn dcl;
   ZarnWalkTokenFn imm;
   ZarnWalkTokenFn property;
   ZarnWalkTokenFn section;
   ZarnWalkEndFn end;
   /* The writer's state. */
   uint32 programType;       /* set by the walk */
   uint32 ordinal;           /* of the next instruction */
   int32 indent;
   DynBuf text;
   const ZarnSignature *signature;
};

/*
 * Calls the callbacks over the program: the header, every token by kind
 * (kinds 5-7 and malformed tokens are skipped), the end. False for an
 * invalid header and when a callback said to stop.
 */
Bool ZarnDump_Walk(const uint32 *words, ZarnWalkCallbacks *walk);

/* The program as text, the caller frees it; "" for an invalid header. */
char *ZarnDump_ProgramWithSignature(const uint32 *words, const ZarnSignature *signature);
char *ZarnDump_Program(const uint32 *words);
/* The text at level info, line by line when one message cannot hold it. */
void ZarnDump_Log(const uint32 *words);

/* One line each, in the state's text, which keeps it. */
const char *ZarnDump_DclLine(ZarnWalkCallbacks *state, const ZarnIterator *token);
const char *ZarnDump_PropertyLine(ZarnWalkCallbacks *state, const ZarnIterator *token);
const char *ZarnDump_ImmLine(ZarnWalkCallbacks *state, const ZarnIterator *token);
const char *ZarnDump_InstructionLine(ZarnWalkCallbacks *state, const ZarnIterator *token);
const char *ZarnDump_SectionLine(ZarnWalkCallbacks *state, const ZarnIterator *token);

/* The writer's callbacks, for walks that print part of a program. */
Bool ZarnDumpHeader(ZarnWalkCallbacks *walk, const uint32 *words);
Bool ZarnDumpInstruction(ZarnWalkCallbacks *walk, const ZarnIterator *token);
Bool ZarnDumpDcl(ZarnWalkCallbacks *walk, const ZarnIterator *token);
Bool ZarnDumpImm(ZarnWalkCallbacks *walk, const ZarnIterator *token);
Bool ZarnDumpProperty(ZarnWalkCallbacks *walk, const ZarnIterator *token);
Bool ZarnDumpSection(ZarnWalkCallbacks *walk, const ZarnIterator *token);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_DUMP_H */
