/*
 * GLShaderZarnBodyInt.h --
 *
 *    What the translation of instructions shares between its files: the
 *    fixed text buffers, the walk's state and a handler's context, the
 *    operand helpers the handlers call, and the handlers of resources,
 *    views, atomics, barriers and streams that the op table names.
 */

#ifndef GL_SHADER_ZARN_BODY_INT_H
#define GL_SHADER_ZARN_BODY_INT_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <vector>

#include "GLShaderZarnInt.h"
#include "zarnParse.h"

namespace GLShaderZarnGen {


inline constexpr uint32 kFlowStackSize = 255;
constexpr uint32 kMaxInstructions = 9599;
constexpr const char kComponents[] = "xyzw";
constexpr uint32 kIdentitySwizzle = 0xE4;

/* A fixed text buffer whose appends stop silently at its capacity. */
template <size_t N>
struct Text {
   char s[N];
   size_t n;

   Text() { Clear(); }
   void Clear() { n = 0; s[0] = '\0'; }
   bool Empty() const { return n == 0; }
   void Put(const char *t) { PutN(t, strlen(t)); }
   void PutN(const char *t, size_t len)
   {
      size_t room = N - 1 - n;
      if (len > room) {
         len = room;
      }
      memcpy(s + n, t, len);
      n += len;
      s[n] = '\0';
   }
   void PutChar(char c) { PutN(&c, 1); }
   void Printf(const char *fmt, ...) PRINTF_LIKE(2, 3)
   {
      va_list args;
      va_start(args, fmt);
      int r = vsnprintf(s + n, N - n, fmt, args);
      va_end(args);
      if (r > 0) {
         n = n + size_t(r) < N - 1 ? n + size_t(r) : N - 1;
      }
   }
   /* Replaces the text by prefix + text + suffix. */
   void Wrap(const char *prefix, const char *suffix)
   {
      Text copy;
      copy.Put(prefix);
      copy.PutN(s, n);
      copy.Put(suffix);
      *this = copy;
   }
};

using Operand = Text<1024>;
using Statement = Text<1255>;
using Helper = Text<1023>;

/* A number as decimal text into buf (at least 12 bytes); answers buf. */
inline const char *
Decimal(char *buf, int64 value)
{
   char *end = std::to_chars(buf, buf + 11, value).ptr;
   *end = '\0';
   return buf;
}


/* A component selection over a source's own swizzle. */
struct Selection {
   uint8 c[4];
   uint8 count;
};

constexpr Selection kAll = { { 0, 1, 2, 3 }, 4 };
constexpr Selection kFirst = { { 0, 0, 0, 0 }, 1 };

constexpr Selection
One(uint8 c)
{
   return { { c, c, c, c }, 1 };
}

/* Literal modes of immediates. */
constexpr uint32 kLiteralDefault = 0;
constexpr uint32 kLiteralUnsigned = 1;
constexpr uint32 kLiteralSigned = 2;

struct FlowEntry {
   uint32 endOp;
   uint32 elseOp;             /* 0: no ELSE */
   const char *endText;
   const char *elseText;
};

struct ImmEntry {
   uint32 type;
   uint32 w[4];
};

struct HullCall {
   uint32 callerPhase;        /* ZarnSection of the caller, 0 outside the phases */
   uint32 label;
};


struct AtomicOp {
   uint32 opcode;
   const char *name;
   bool immediate;            /* the IMM_ form: a result destination */
   bool signedOp;
   bool minMax;
};

inline constexpr AtomicOp kAtomics[] = {
   { ZARN_OP_ATOMIC_AND, "And", false, false, false },
   { ZARN_OP_ATOMIC_OR, "Or", false, false, false },
   { ZARN_OP_ATOMIC_XOR, "Xor", false, false, false },
   { ZARN_OP_ATOMIC_CMP_STORE, "CompSwap", false, false, false },
   { ZARN_OP_ATOMIC_IADD, "Add", false, true, false },
   { ZARN_OP_ATOMIC_IMAX, "Max", false, true, true },
   { ZARN_OP_ATOMIC_IMIN, "Min", false, true, true },
   { ZARN_OP_ATOMIC_UMAX, "Max", false, false, true },
   { ZARN_OP_ATOMIC_UMIN, "Min", false, false, true },
   { ZARN_OP_IMM_ATOMIC_IADD, "Add", true, true, false },
   { ZARN_OP_IMM_ATOMIC_AND, "And", true, false, false },
   { ZARN_OP_IMM_ATOMIC_OR, "Or", true, false, false },
   { ZARN_OP_IMM_ATOMIC_XOR, "Xor", true, false, false },
   { ZARN_OP_IMM_ATOMIC_EXCH, "Exchange", true, false, false },
   { ZARN_OP_IMM_ATOMIC_CMP_EXCH, "CompSwap", true, false, false },
   { ZARN_OP_IMM_ATOMIC_IMAX, "Max", true, true, true },
   { ZARN_OP_IMM_ATOMIC_IMIN, "Min", true, true, true },
   { ZARN_OP_IMM_ATOMIC_UMAX, "Max", true, false, true },
   { ZARN_OP_IMM_ATOMIC_UMIN, "Min", true, false, true },
};

} // namespace GLShaderZarnGen

/* The state of one walk. */
struct GLShaderZarnTranslateState {
   DynBuf decls;
   DynBuf body;
   const ZarnGLSLOpInfo *ops;
   uint32 stage;
   const char *const *names;
   GLShaderZarnShader *shader;
   GLShaderZarnStageInfo *info;
   const SM4Program *signatures;

   GLShaderZarnGen::FlowEntry flow[GLShaderZarnGen::kFlowStackSize];
   uint32 flowDepth;
   uint32 maxFlowDepth;
   uint32 switchDepth;
   uint32 maxSwitchDepth;
   uint32 loopDepth;
   uint32 maxLoopDepth;

   uint32 instructionCount;
   uint32 prevOpcode;

   /* Hull phases. */
   uint32 phase;
   bool phaseFnOpen;
   bool instanceLoopOpen;
   bool mainOpen;
   bool inSubroutine;
   bool subroutinePhaseNaming;
   uint32 phaseNumber;
   std::vector<GLShaderZarnGen::HullCall> calls;

   std::vector<GLShaderZarnGen::ImmEntry> imms;
   uint32 immxCount;
   std::vector<uint32> tgsmWords;
   bool helperEmitted[ZARN_OPCODE_COUNT];

   uint32 temps;
   uint32 scratchInUse;
   uint32 scratchMax;
   bool registerRangeLogged;
};

/* The context of one instruction's handler. */
struct GLShaderZarnOpCtx {
   GLShaderZarnTranslateState *st;
   const ZarnIterator *it;
   const ZarnIterInst *inst;
   uint32 opcode;
   const ZarnGLSLOpInfo *op;
   uint32 dstIndex;
   GLShaderZarnGen::Statement *stmt;
   GLShaderZarnGen::Operand *expr;
   GLShaderZarnGen::Helper *protos;
};


namespace GLShaderZarnGen {

using State = GLShaderZarnTranslateState;
using Ctx = GLShaderZarnOpCtx;

/* Operands (GLShaderZarnBody). */
void PlainRegister(Operand &out, const State &st, uint32 file, int32 index, int32 outer);
void Src(Operand &out, Ctx *ctx, uint32 i, Selection sel = kAll,
         uint32 literal = kLiteralDefault);
void EmitAssignment(Ctx *ctx, uint32 dst, const char *expression, bool scalar);

/* Resources, views, atomics, barriers and streams (GLShaderZarnResources). */
void TranslateSample(Ctx *ctx);
void TranslateGather4(Ctx *ctx);
void OpLoad(Ctx *ctx);
void OpLod(Ctx *ctx);
void OpResInfo(Ctx *ctx);
void OpBufInfo(Ctx *ctx);
void OpSampleInfo(Ctx *ctx);
void OpStoreMemory(Ctx *ctx);
void OpLoadMemory(Ctx *ctx);
void OpStoreTyped(Ctx *ctx);
void OpLoadTyped(Ctx *ctx);
void OpAtomic(Ctx *ctx);
void OpCounter(Ctx *ctx);
void OpSync(Ctx *ctx);
void OpStream(Ctx *ctx);

} // namespace GLShaderZarnGen

#endif /* GL_SHADER_ZARN_BODY_INT_H */
