/*
 * zarnEmit.h --
 *
 *    The builder of a program in the shader intermediate form, as the 3D
 *    shim and the translators use it: create one for a program type, let
 *    a translator fill it, finish it into a token array with its
 *    state-reference block, destroy it. The token array is the caller's
 *    and is freed with ZarnEmit_FreeProgram.
 */

#ifndef ZARN_EMIT_H
#define ZARN_EMIT_H

#include "vm_basic_types.h"
#include "stateRef.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnEmitter ZarnEmitter;

/* What a finished builder hands over. */
typedef struct ZarnCompiledProgram {
   uint32 *tokens;
   uint32 capacity;          /* of tokens, in words */
   StateRefBlock refs;
} ZarnCompiledProgram;

/* programType: 0 vertex, 1 pixel, 2 geometry, 3 hull, 4 domain, 5 compute. */
ZarnEmitter *ZarnEmit_Create(uint32 programType);
void ZarnEmit_Destroy(ZarnEmitter *builder);
void ZarnEmit_SetFSKind(ZarnEmitter *builder, uint32 kind);
void ZarnEmit_EnablePackedRegisters(ZarnEmitter *builder);
/* The input and output lists may be NULL. */
void ZarnEmit_Finish(ZarnEmitter *builder, ZarnCompiledProgram *out,
                     void *inputList, void *outputList);
void ZarnEmit_FreeProgram(uint32 *tokens);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_EMIT_H */
