/*
 * stateFFPTransGSInt.h --
 *
 *    The generator of the fixed-function geometry program and its pieces.
 *    The output table is the vertex program's, as ZarnEmit_Finish listed
 *    it (a ZarnOutputList).
 */

#ifndef STATE_FFP_TRANS_GS_INT_H
#define STATE_FFP_TRANS_GS_INT_H

#include "stateFFPKeys.h"
#include "zarnEmit.h"

/*
 * Writes the whole geometry program for the geometry part of the key.
 * FALSE when the table has more entries than a geometry program takes
 * inputs (32), or quads are asked for without a position output.
 */
Bool StateFFPTransGS_Translate(ZarnEmitter *builder, const StateFFPVSKey *key,
                               const StateFFPVSKey *geometryKey,
                               const void *vertexOutputs);
/* Input register reg (IN[reg][vertex], the vertex left 0): its components packed first. */
ZarnOperand StateFFPTransGSInput(const void *vertexOutputs, uint32 reg);
/* The sprite coordinate of quad corner 0-3 into dst. */
void StateFFPTransGSSpriteCoord(ZarnEmitter *builder, uint32 corner, ZarnOperand dst);

#endif /* STATE_FFP_TRANS_GS_INT_H */
