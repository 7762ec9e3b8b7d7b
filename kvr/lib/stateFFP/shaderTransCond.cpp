/*
 * shaderTransCond.cpp --
 *
 *    The nesting stack of the SM1-3 translators: it checks that the
 *    guest's loop, rep and if blocks are closed in order and by the
 *    instruction of their own kind, and that every call found its label.
 */

#include "shaderTransInstInt.h"

Bool
ShaderTransCond_Push(ShaderTransCondStack *stack, uint32 opcode)
{
   if (stack->count >= SHADER_TRANS_COND_DEPTH) {
      return FALSE;
   }
   stack->entries[stack->count++] = opcode;
   return TRUE;
}


/* The closing instruction of each kind of block. */
static uint32
ShaderTransCondCloser(uint32 opcode)
{
   switch (opcode) {
   case SHADER_TRANS_OP_LOOP:
      return SHADER_TRANS_OP_ENDLOOP;
   case SHADER_TRANS_OP_REP:
      return SHADER_TRANS_OP_ENDREP;
   case SHADER_TRANS_OP_IF:
   case SHADER_TRANS_OP_IFC:
      return SHADER_TRANS_OP_ENDIF;
   default:
      return ~0u;
   }
}


Bool
ShaderTransCond_Pop(ShaderTransCondStack *stack, uint32 closingOpcode)
{
   if (stack->count == 0) {
      return FALSE;
   }
   /* The block is closed also when the kinds differ: the program is refused anyway. */
   uint32 open = stack->entries[--stack->count];
   return ShaderTransCondCloser(open) == closingOpcode;
}


Bool
ShaderTransCond_IsEmpty(const ShaderTransCondStack *stack)
{
   return stack->count == 0;
}


Bool
ShaderTransCond_LabelsResolved(const ShaderTransContext *ctx)
{
   return ZarnEmit_AllLabelsResolved(ctx->builder);
}
