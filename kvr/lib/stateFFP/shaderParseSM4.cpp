/*
 * shaderParseSM4.cpp --
 *
 *    One forward pass over an SM4/5 token stream that decodes every
 *    instruction into an SM4Program and checks the stream's structure,
 *    operands and declarations on the way. The first broken rule stops the
 *    pass: the stream is rejected whole. Every extent is checked in 64-bit
 *    word counts against what remains of its container before it is read.
 *
 *    The scratch state of one parse lives in a record on the caller's stack;
 *    its lists (case sets, labels and their calls) come from pool 65 like
 *    the program and are freed before the entry point returns.
 */

#include <stddef.h>
#include <string.h>

#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderParseSM4Int.h"
#include "vm_assert.h"

// Decodes and validates a shader token stream in a single walk. The main loop reads the header,
// copies the signatures that lie behind the program, sizes the instruction array and gives each
// instruction to ParseInstruction, which applies flow, phase, control, operand and declaration
// rules in a fixed order. The steps share one Parser record: declarations fill its masks and
// sizes, and later operands are checked against them. Copied word lists are attached to their
// instruction at once, so that ShaderParseSM4_FreeProgram can release a program whose parse
// stopped halfway.
Bool shaderInterfacesEnabled = FALSE;

namespace {

constexpr uint32 kPool = KVRMEMPOOL_SHIM3DPARSE;

enum OperandType : uint32 {
   T_TEMP = 0, T_INPUT = 1, T_OUTPUT = 2, T_INDEXABLE_TEMP = 3, T_IMM32 = 4,
   T_IMM64 = 5, T_SAMPLER = 6, T_RESOURCE = 7, T_CB = 8, T_ICB = 9,
   T_LABEL = 10, T_PRIMID = 11, T_ODEPTH = 12, T_NULL = 13, T_RASTERIZER = 14,
   T_OMASK = 15, T_STREAM = 16, T_FUNCTION_BODY = 17, T_FUNCTION_TABLE = 18,
   T_INTERFACE = 19, T_FUNCTION_INPUT = 20, T_FUNCTION_OUTPUT = 21,
   T_OCP_ID = 22, T_FORK_ID = 23, T_JOIN_ID = 24, T_ICP = 25, T_OCP = 26,
   T_IPC = 27, T_DOMAIN_POINT = 28, T_THIS = 29, T_UAV = 30, T_TGSM = 31,
   T_THREAD_ID = 32, T_GROUP_ID = 33, T_THREAD_IN_GROUP = 34, T_ICOVERAGE = 35,
   T_THREAD_IN_GROUP_FLAT = 36, T_GS_INSTANCE = 37, T_ODEPTH_GE = 38,
   T_ODEPTH_LE = 39, T_CYCLE = 40,
};

// This is the size of the block stack. Opening a block while 64 are open rejects the program.
constexpr uint32 kMaxNesting = 64;
constexpr uint32 kMaxCases = 1000;
// The limit covers plain temps and the elements of indexable temps together, over all scopes of a
// program; ConsumeTemps keeps the sum.
constexpr uint32 kMaxTemps = 4096;

enum BlockKind : uint8 { BLOCK_LOOP, BLOCK_SWITCH, BLOCK_IF, BLOCK_ELSE };

/* The case values of one switch, with an open-addressing index over them. */
constexpr uint32 kCaseSlots = 2048;

// At most 1000 values go into 2048 slots, so a probe always meets an empty slot and ends. Storing
// the index plus one lets a zeroed record mean an empty set.
struct CaseSet {
   uint32 count;
   bool hasDefault;
   uint32 values[kMaxCases];
   uint16 slots[kCaseSlots];   /* value index + 1; 0 empty */
};

// A switch block owns its case set, and for the other kinds the pointer is null. The set is freed
// at the end of the switch, or by FreeCaseSets when the parse stops inside it.
struct Block {
   BlockKind kind;
   CaseSet *cases;
};

// Size 0 marks an indexable temp as undeclared. A separate flag records the temp declaration,
// because a declared count of 0 is accepted and would otherwise look like none.
struct Scope {
   uint16 indexableSize[4096];
   uint32 temps;
   bool tempsSeen;
};

/* A growable array of trivially copyable items from the parse pool. */
template <typename T>
struct PoolList {
   T *items = nullptr;
   uint32 count = 0;
   uint32 capacity = 0;

   T *Append()
   {
      // The capacity goes 16, 32, 64 and on. Growing may move the array, so a pointer returned
      // earlier must not be used after another append.
      if (count == capacity) {
         capacity = capacity ? capacity * 2 : 16;
         items = static_cast<T *>(
            KVRMemMgr_SafeRealloc(kPool, items, uint64(capacity) * sizeof(T)));
      }
      T *item = &items[count++];
      memset(static_cast<void *>(item), 0, sizeof(T));
      return item;
   }
   void Free()
   {
      KVRMemMgr_Free(kPool, items);
      items = nullptr;
      count = capacity = 0;
   }
};

// A label is entered at its first mention, be it a call or its definition. EndOfProgram refuses a
// program in which one was called but not defined.
struct Label {
   uint32 id;
   bool defined;
};

struct Call {
   uint32 caller;   /* label indices */
   uint32 callee;
};

// The record starts zeroed, and zero means "not declared" in the masks, sizes and counts. A
// register limit that the header leaves at 0 therefore refuses every register of that kind.
struct Parser {
   SM4Program *program;
   bool allowSM5;
   bool allowExtensions;
   uint32 stageBit;

   const uint32 *words;
   uint64 programEnd;

   Scope mainScope;
   Scope phaseScope;
   Scope *scope;
   // StartPhase does not reset this sum, so the phases of a hull program draw on one budget.
   uint32 tempBudget;

   uint32 inputLimit, outputLimit, patchConstantLimit;
   uint16 declaredSamplers;
   uint8 declaredResources[16];
   uint64 declaredUAVs;
   uint8 declaredTGSM[1024];
   uint8 declaredStreams;
   uint32 streamLimit;
   // These two flags exclude each other's order: once an output has been declared outside a
   // stream, no stream may be declared any more.
   bool outputsOutsideStream;
   bool streamDeclared;
   uint32 icbSize;
   bool icbSeen;
   uint16 cbSize[15];

   // One byte per register with a bit per declared component. Declarations refuse to set a bit
   // twice, and reads are checked against it.
   uint8 inputMask[32];
   uint8 patchConstantMask[32];
   uint8 outputMask[32];
   // This starts afresh at each stream declaration, while outputMask keeps the union. That way two
   // streams can declare the same register and writes still see all declared components.
   uint8 streamOutputMask[32];
   uint8 ocpMask[32];
   uint8 interpolation[32];
   // Bit n is set when input register n lies in a declared index range. For outputs the same is
   // kept per component.
   uint32 inputRanges;
   uint32 outputRanges[4];
   bool outputRangeExists;
   uint32 inputControlPointCount;
   uint32 outputControlPointCount;
   uint32 inputVertexCount;
   uint32 ocpVertexCount;
   // One bit per operand type. The type numbers go up to 40, so the set needs 64 bits.
   uint64 declaredSpecial;
   uint8 depthOutputs;      /* bit 0 depth, 1 ge, 2 le, 3 coverage */

   Block blocks[kMaxNesting];
   uint32 depth, loopDepth, switchDepth;
   // The index of the last return outside any block, or -1. A label is accepted directly behind
   // such a return.
   int64 lastTopLevelRet;
   // The value is 0 before the declarations phase, 1 in it, 2 in the control point phase, 3 in a
   // fork phase, 4 in a join phase and 5 after a return outside any block.
   uint32 hullPhase;
   bool hadHsDecls, hadControlPointPhase;

   PoolList<Label> labels;
   PoolList<uint32> labelHash;   /* label index + 1 by hashed id; 0 empty */
   PoolList<Call> calls;
   // The index of the subroutine being read, or -1 in the main program and in function bodies,
   // whose calls add no edges to the call graph.
   int64 currentLabel;

   uint8 bodyDeclared[256];
   uint8 bodyDefined[256];
   // The number of bodies in each table; 0 means undeclared, which is unambiguous because a table
   // needs at least one body.
   uint16 tableBodies[256];
   uint16 interfaceRange[256];   /* array size of a range starting here */
   uint8 interfaceUsed[256];
};

inline bool IsPixel(const Parser &p) { return p.program->programType == SM4_PROGRAM_PIXEL; }
inline uint32 Stage(const Parser &p) { return p.program->programType; }

/* A cursor over the words [pos, end) of one container. */
struct Reader {
   const uint32 *words;
   uint64 pos;
   uint64 end;

   bool Read(uint32 *out)
   {
      // A failed read leaves the output word untouched. Every instruction gets a reader that ends
      // at its own length, so operands cannot run on into the next instruction.
      if (pos >= end) {
         return false;
      }
      *out = words[pos++];
      return true;
   }
};


bool
IsImmAtomic(uint32 op)
{
   // The range test relies on the numeric order of the opcodes; so do the other range tests in the
   // helpers below.
   return op >= OP_IMM_ATOMIC_ALLOC && op <= OP_IMM_ATOMIC_UMIN;
}

bool
IsAtomic(uint32 op)
{
   return op >= OP_ATOMIC_AND && op <= OP_ATOMIC_UMIN;
}

bool
IsSampleLike(uint32 op)
{
   return (op >= OP_SAMPLE && op <= OP_SAMPLE_B) || op == OP_LOD ||
          op == OP_GATHER4 || op == OP_GATHER4_C;
}

bool
IsDclUAV(uint32 op)
{
   return op == OP_DCL_UAV_TYPED || op == OP_DCL_UAV_RAW || op == OP_DCL_UAV_STRUCTURED;
}

bool
IsDclTGSM(uint32 op)
{
   return op == OP_DCL_TGSM_RAW || op == OP_DCL_TGSM_STRUCTURED;
}

bool
IsDclResource(uint32 op)
{
   return op == OP_DCL_RESOURCE || op == OP_DCL_RESOURCE_RAW ||
          op == OP_DCL_RESOURCE_STRUCTURED;
}

bool
IsDclInput(uint32 op)
{
   return op >= OP_DCL_INPUT && op <= OP_DCL_INPUT_PS_SIV;
}

bool
IsDclOutput(uint32 op)
{
   return op >= OP_DCL_OUTPUT && op <= OP_DCL_OUTPUT_SIV;
}

bool
IsSpecialInput(uint32 type)
{
   // These registers have no index. Their declaration is kept as a bit in declaredSpecial, and a
   // use without that bit is refused.
   switch (type) {
   case T_PRIMID: case T_OCP_ID: case T_FORK_ID: case T_JOIN_ID:
   case T_DOMAIN_POINT: case T_THREAD_ID: case T_GROUP_ID:
   case T_THREAD_IN_GROUP: case T_ICOVERAGE: case T_THREAD_IN_GROUP_FLAT:
   case T_GS_INSTANCE: case T_CYCLE:
      return true;
   default:
      return false;
   }
}

/* Opcodes whose operands take no relative index. */
bool
ShaderParseSM4ForbidsRelativeIndex(uint32 op)
{
   return op == OP_CALL || op == OP_LABEL || op == OP_DCL_RESOURCE ||
          op == OP_DCL_CONSTANT_BUFFER || op == OP_DCL_SAMPLER ||
          op == OP_DCL_INDEX_RANGE || IsDclInput(op) || IsDclOutput(op) ||
          op == OP_DCL_STREAM || IsDclUAV(op) || IsDclTGSM(op) ||
          op == OP_DCL_RESOURCE_RAW || op == OP_DCL_RESOURCE_STRUCTURED;
}

bool
ShaderParseSM4OperandTypeSupported(const Parser &p, uint32 type)
{
   if ((type >= T_FUNCTION_BODY && type <= T_FUNCTION_OUTPUT) || type == T_THIS) {
      // The interface operand types depend on the global switch, whatever the version.
      if (!shaderInterfacesEnabled) {
         return false;
      }
   }
   // Compute programs get the full list at any version. Otherwise version 40 ends at the null
   // register and version 41 at the coverage output.
   if (Stage(p) == SM4_PROGRAM_COMPUTE || p.program->version == 50) {
      return type <= T_CYCLE;
   }
   return p.program->version == 40 ? type <= T_NULL : type <= T_OMASK;
}

/* Where an operand type may stand: position counts destinations, then sources. */
bool
ShaderParseSM4OperandTypeAllowed(const Parser &p, uint32 op, uint32 pos, uint32 type)
{
   // Each special type lists the places where it may stand and returns at once; the general
   // register types fall out of this switch to the rules below. With one destination, position 2
   // is the second source.
   switch (type) {
   case T_IMM64:
      switch (op) {
      case OP_DADD: case OP_DMAX: case OP_DMIN: case OP_DMUL: case OP_DEQ:
      case OP_DGE: case OP_DLT: case OP_DNE: case OP_DMOV: case OP_DTOF:
      case OP_DDIV: case OP_DFMA: case OP_DRCP: case OP_DTOI: case OP_DTOU:
         // Position 0 is the destination, where an immediate cannot stand. The conditional move
         // also has its condition at position 1, so its 64-bit values begin at 2.
         return pos != 0;
      case OP_DMOVC:
         return pos >= 2;
      default:
         return false;
      }
   case T_SAMPLER:
      return (pos == 3 && IsSampleLike(op)) ||
             (pos == 4 && (op == OP_GATHER4_PO || op == OP_GATHER4_PO_C)) ||
             (pos == 0 && op == OP_DCL_SAMPLER);
   case T_RESOURCE:
      if (pos == 2 && (op == OP_LD || op == OP_LD_MS || op == OP_RESINFO ||
                       IsSampleLike(op) || op == OP_LD_RAW)) {
         return true;
      }
      if (pos == 1 && (op == OP_SAMPLEPOS || op == OP_SAMPLEINFO || op == OP_BUFINFO)) {
         return true;
      }
      if (pos == 3 && (op == OP_GATHER4_PO || op == OP_GATHER4_PO_C || op == OP_LD_STRUCTURED)) {
         return true;
      }
      return pos == 0 && IsDclResource(op);
   case T_LABEL:
      return op == OP_CALL || op == OP_LABEL || (op == OP_CALLC && pos == 1);
   case T_RASTERIZER:
      return pos == 1 && (op == OP_SAMPLEPOS || op == OP_SAMPLEINFO);
   case T_STREAM:
      return op == OP_EMIT_STREAM || op == OP_CUT_STREAM ||
             op == OP_EMIT_THEN_CUT_STREAM || op == OP_DCL_STREAM;
   case T_FUNCTION_BODY:
      return op == OP_LABEL;
   case T_INTERFACE:
      return op == OP_INTERFACE_CALL;
   case T_THIS:
      return op == OP_MOV && pos == 1;
   case T_UAV:
      if (pos == 0 && (IsDclUAV(op) || op == OP_STORE_UAV_TYPED || op == OP_STORE_RAW ||
                       op == OP_STORE_STRUCTURED || IsAtomic(op))) {
         return true;
      }
      if (pos == 1 && (op == OP_BUFINFO || IsImmAtomic(op))) {
         return true;
      }
      if (pos == 2 && (op == OP_RESINFO || op == OP_LD_UAV_TYPED || op == OP_LD_RAW)) {
         return true;
      }
      return pos == 3 && op == OP_LD_STRUCTURED;
   case T_TGSM:
      if (Stage(p) != SM4_PROGRAM_COMPUTE) {
         return false;
      }
      if (pos == 0 && (IsDclTGSM(op) || op == OP_STORE_RAW || op == OP_STORE_STRUCTURED ||
                       IsAtomic(op))) {
         return true;
      }
      // The range starts one step later than IsImmAtomic does, which leaves out the append and
      // consume counters; those work on a UAV.
      if (pos == 1 && op >= OP_IMM_ATOMIC_IADD && op <= OP_IMM_ATOMIC_UMIN) {
         return true;
      }
      return (pos == 2 && op == OP_LD_RAW) || (pos == 3 && op == OP_LD_STRUCTURED);
   case T_FUNCTION_TABLE: case T_FUNCTION_INPUT: case T_FUNCTION_OUTPUT:
      return false;
   default:
      break;
   }
   if (type > T_CYCLE) {
      return false;
   }
   /* The general register types. */
   switch (op) {
   case OP_CALL: case OP_LABEL: case OP_DCL_RESOURCE: case OP_DCL_SAMPLER:
   case OP_EMIT_STREAM: case OP_CUT_STREAM: case OP_EMIT_THEN_CUT_STREAM:
   case OP_INTERFACE_CALL: case OP_DCL_STREAM: case OP_DCL_UAV_TYPED:
   case OP_DCL_UAV_RAW: case OP_DCL_UAV_STRUCTURED: case OP_DCL_TGSM_RAW:
   case OP_DCL_TGSM_STRUCTURED: case OP_DCL_RESOURCE_RAW:
   case OP_DCL_RESOURCE_STRUCTURED:
      return false;
   case OP_CASE:
      return type == T_IMM32;
   case OP_DCL_CONSTANT_BUFFER:
      return type == T_CB;
   case OP_EVAL_SNAPPED: case OP_EVAL_SAMPLE_INDEX: case OP_EVAL_CENTROID:
      return pos != 1 || type == T_INPUT;
   default:
      break;
   }
   // From here on, general types are refused at the positions the switch above reserves for
   // resources, samplers, labels and UAVs. A new reserved position has to be entered in both
   // places.
   if (pos == 1 && (op == OP_CALLC || op == OP_SAMPLEPOS || op == OP_SAMPLEINFO ||
                    op == OP_BUFINFO || IsImmAtomic(op))) {
      return false;
   }
   if (pos == 2 && (op == OP_LD || op == OP_LD_MS || op == OP_RESINFO ||
                    op == OP_LD_UAV_TYPED || op == OP_LD_RAW)) {
      return false;
   }
   if ((pos == 2 || pos == 3) && IsSampleLike(op)) {
      return false;
   }
   if ((pos == 3 || pos == 4) && (op == OP_GATHER4_PO || op == OP_GATHER4_PO_C)) {
      return false;
   }
   if (pos == 0 && (op == OP_STORE_UAV_TYPED || op == OP_STORE_RAW ||
                    op == OP_STORE_STRUCTURED || IsAtomic(op))) {
      return false;
   }
   return !(pos == 3 && op == OP_LD_STRUCTURED);
}

/* The form a destination of each type must take; false rejects. */
bool
CheckDstForm(const Parser &p, uint32 op, const SM4Operand &o)
{
   const uint32 st = Stage(p);
   const bool vsps = st == SM4_PROGRAM_VERTEX || st == SM4_PROGRAM_PIXEL;
   const bool gshs = st == SM4_PROGRAM_GEOMETRY || st == SM4_PROGRAM_HULL;
   // The expected form is gathered per type and compared once at the end. Component counts are the
   // token's raw codes: 0 none, 1 one, 2 four.
   uint32 dim = 0;
   uint32 comps = 2;   /* four with a non-zero mask */
   bool allowed = true;

   switch (o.type) {
   case T_TEMP: case T_OUTPUT:
      dim = 1;
      break;
   case T_INPUT:
      if (!vsps && !gshs) {
         return false;
      }
      // Geometry and hull inputs are arrays over vertices, so they take a vertex index before the
      // register index.
      dim = vsps ? 1 : 2;
      switch (st) {
      case SM4_PROGRAM_VERTEX: case SM4_PROGRAM_GEOMETRY:
         allowed = op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT ||
                   op == OP_DCL_INPUT_SGV || op == OP_DCL_INPUT_SIV;
         break;
      case SM4_PROGRAM_PIXEL:
         allowed = op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT_SGV ||
                   op == OP_DCL_INPUT_SIV || op == OP_DCL_INPUT_PS ||
                   op == OP_DCL_INPUT_PS_SGV || op == OP_DCL_INPUT_PS_SIV;
         break;
      default:
         allowed = op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT;
         break;
      }
      break;
   case T_INDEXABLE_TEMP:
      dim = 2;
      break;
   case T_ICP:
      dim = 2;
      allowed = (st == SM4_PROGRAM_HULL || st == SM4_PROGRAM_DOMAIN) &&
                (op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT);
      break;
   case T_OCP:
      dim = 2;
      allowed = st == SM4_PROGRAM_HULL && op == OP_DCL_INPUT;
      break;
   case T_IPC:
      dim = 1;
      allowed = (st == SM4_PROGRAM_HULL && op == OP_DCL_INPUT) ||
                (st == SM4_PROGRAM_DOMAIN &&
                 (op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT || op == OP_DCL_INPUT_SIV));
      break;
   case T_DOMAIN_POINT:
      allowed = st == SM4_PROGRAM_DOMAIN && op == OP_DCL_INPUT;
      break;
   case T_THREAD_ID: case T_GROUP_ID: case T_THREAD_IN_GROUP:
      allowed = st == SM4_PROGRAM_COMPUTE && op == OP_DCL_INPUT;
      break;
   case T_CYCLE:
      break;
   case T_UAV: case T_TGSM:
      dim = 1;
      // An atomic names its target without a component mask, while stores carry one.
      if (op >= OP_ATOMIC_AND && op <= OP_IMM_ATOMIC_UMIN) {
         comps = 0;
      }
      break;
   case T_PRIMID:
      comps = 0;
      allowed = (st == SM4_PROGRAM_GEOMETRY || st == SM4_PROGRAM_HULL ||
                 st == SM4_PROGRAM_DOMAIN) && op == OP_DCL_INPUT;
      break;
   case T_NULL:
      comps = 0;
      break;
   case T_OCP_ID: case T_FORK_ID: case T_JOIN_ID:
      comps = 0;
      allowed = st == SM4_PROGRAM_HULL && op == OP_DCL_INPUT;
      break;
   case T_THREAD_IN_GROUP_FLAT:
      comps = 0;
      allowed = st == SM4_PROGRAM_COMPUTE && op == OP_DCL_INPUT;
      break;
   case T_GS_INSTANCE:
      comps = 0;
      allowed = st == SM4_PROGRAM_GEOMETRY && op == OP_DCL_INPUT;
      break;
   case T_ODEPTH: case T_ODEPTH_GE: case T_ODEPTH_LE:
      comps = 1;
      allowed = st == SM4_PROGRAM_PIXEL;
      break;
   case T_ICOVERAGE:
      comps = 1;
      allowed = st == SM4_PROGRAM_PIXEL && op == OP_DCL_INPUT;
      break;
   case T_OMASK:
      // The coverage output is declared without components but written as a single one, so the
      // expected code depends on the opcode.
      comps = op == OP_DCL_OUTPUT ? 0 : 1;
      allowed = st == SM4_PROGRAM_PIXEL;
      break;
   default:
      return false;
   }
   if (!allowed || o.indexDimension != dim || o.numComponents != comps) {
      return false;
   }
   // A four-component destination must write something, and the other forms must leave the mask
   // bits zero. A temp with an empty mask is refused here.
   if (comps == 2) {
      return o.component[0] != 0;
   }
   return o.component[0] == 0;
}

/* The form a source (or a relative operand) of each type must take. */
bool
CheckSrcForm(const Parser &p, uint32 op, const SM4Operand &o)
{
   const uint32 st = Stage(p);
   const bool hsds = st == SM4_PROGRAM_HULL || st == SM4_PROGRAM_DOMAIN;
   uint32 dim = 0;
   // Each flag admits one component code: none for 0, one for 1, four for 2. Several may be set,
   // as for a 32-bit immediate, which can be one value or four.
   bool none = false, one = false, four = false;
   bool allowed = true;

   switch (o.type) {
   case T_TEMP: case T_ICB: case T_THIS:
      dim = 1; four = true;
      break;
   case T_IPC:
      dim = 1; four = true; allowed = hsds;
      break;
   case T_INPUT:
      if (st == SM4_PROGRAM_DOMAIN || st == SM4_PROGRAM_COMPUTE) {
         return false;
      }
      dim = (st == SM4_PROGRAM_VERTEX || st == SM4_PROGRAM_PIXEL) ? 1 : 2;
      four = true;
      break;
   case T_INDEXABLE_TEMP: case T_CB:
      dim = 2; four = true;
      break;
   case T_INTERFACE:
      dim = 2; none = true;
      break;
   case T_ICP:
      dim = 2; four = true; allowed = hsds;
      break;
   case T_OCP:
      dim = 2; four = true; allowed = st == SM4_PROGRAM_HULL;
      break;
   case T_SAMPLER:
      dim = 1;
      if (op == OP_GATHER4 || op == OP_GATHER4_C || op == OP_GATHER4_PO ||
          op == OP_GATHER4_PO_C) {
         four = true;
         // With extensions allowed, a gather may name its sampler without components. ReadOperand
         // then rewrites the operand to the four-component form.
         none = p.allowExtensions;
      } else {
         none = true;
      }
      break;
   case T_RESOURCE:
      dim = 1;
      (IsDclResource(op) ? none : four) = true;
      break;
   case T_LABEL: case T_FUNCTION_BODY:
      dim = 1; none = true;
      break;
   case T_STREAM:
      dim = 1; none = true; four = true; allowed = st == SM4_PROGRAM_GEOMETRY;
      break;
   case T_UAV:
      dim = 1;
      (IsDclUAV(op) || op == OP_IMM_ATOMIC_ALLOC || op == OP_IMM_ATOMIC_CONSUME
          ? none : four) = true;
      break;
   case T_TGSM:
      dim = 1;
      (IsDclTGSM(op) ? none : four) = true;
      allowed = st == SM4_PROGRAM_COMPUTE;
      break;
   case T_IMM32:
      one = true; four = true;
      break;
   case T_IMM64:
      four = true;
      break;
   case T_PRIMID:
      one = true; none = p.allowExtensions;
      allowed = st == SM4_PROGRAM_GEOMETRY || hsds;
      break;
   case T_RASTERIZER: case T_CYCLE:
      four = true;
      break;
   case T_OCP_ID:
      one = true; allowed = st == SM4_PROGRAM_HULL;
      break;
   case T_FORK_ID: case T_JOIN_ID:
      none = true; four = true; allowed = st == SM4_PROGRAM_HULL;
      break;
   case T_DOMAIN_POINT:
      four = true; allowed = st == SM4_PROGRAM_DOMAIN;
      break;
   case T_THREAD_ID: case T_GROUP_ID: case T_THREAD_IN_GROUP: case T_THREAD_IN_GROUP_FLAT:
      four = true; allowed = st == SM4_PROGRAM_COMPUTE;
      break;
   case T_ICOVERAGE:
      four = true; allowed = st == SM4_PROGRAM_PIXEL;
      break;
   case T_GS_INSTANCE:
      four = true; allowed = st == SM4_PROGRAM_GEOMETRY;
      break;
   default:
      return false;
   }
   if (!allowed || o.indexDimension != dim) {
      return false;
   }
   // Code 3 has no meaning and is refused, though ReadOperandToken has already turned it away.
   switch (o.numComponents) {
   case 0: return none;
   case 1: return one;
   case 2: return four;
   default: return false;
   }
}

/* Reads one operand token and its extended token; fills the form fields. */
bool
ReadOperandToken(Reader &r, bool isDst, SM4Operand *o, uint32 *indexRep)
{
   uint32 tok;
   if (!r.Read(&tok)) {
      return false;
   }
   // Bits 0-1 hold the component code, 2-3 the selection mode, 4-11 the components, 12-19 the
   // type, 20-21 the dimension and 22-27 two index forms. Token 0x00100E46 gives code 2, mode 1,
   // components 0, 1, 2, 3, type 0 and dimension 1: a temp with swizzle xyzw.
   o->numComponents = tok & 3;
   o->selectionMode = (tok >> 2) & 3;
   o->type = (tok >> 12) & 0xFF;
   o->indexDimension = (tok >> 20) & 3;
   indexRep[0] = (tok >> 22) & 7;
   indexRep[1] = (tok >> 25) & 7;
   // The token has room for a third index dimension, but the arrays here hold two, so dimension 3
   // has to stop at this point.
   if (o->numComponents == 3 || o->indexDimension == 3) {
      return false;
   }
   if (o->numComponents == 2) {
      switch (o->selectionMode) {
      case 0:
         o->component[0] = (tok >> 4) & 0xF;
         break;
      case 1:
         for (uint32 i = 0; i < 4; i++) {
            // Each component takes two bits, lowest first: 0xE4 yields 0, 1, 2, 3.
            o->component[i] = (tok >> (4 + 2 * i)) & 3;
         }
         break;
      case 2:
         o->component[0] = (tok >> 4) & 3;
         break;
      default:
         return false;
      }
   } else {
      /* Without four components the field carries nothing but its mask bits. */
      o->component[0] = (tok >> 4) & 0xF;
      if (!isDst && ((tok >> 2) & 0x3F) != 0) {
         return false;
      }
   }
   // A destination can be masked but not swizzled.
   if (isDst && o->selectionMode != 0) {
      return false;
   }
   if (tok & 0x80000000u) {
      uint32 ext;
      if (!r.Read(&ext)) {
         return false;
      }
      if (isDst) {
         // The extended word of a destination must be exactly 1, so it can carry no modifier. A
         // source may carry one from 0 to 3, in bits 6 to 13, and no further extension.
         if (ext != 1) {
            return false;
         }
      } else {
         if ((ext & 0x3F) != 1 || (ext & 0x80000000u)) {
            return false;
         }
         o->modifier = (ext >> 6) & 0xFF;
         if (o->modifier >= 4) {
            return false;
         }
      }
   }
   return true;
}

bool
RangeAllowsComponents(uint8 declared, uint32 readMask)
{
   // Bits that are read but not declared survive the mask: declared 0x3 and read 0x5 leave 0x4,
   // which refuses the operand.
   return (readMask & ~uint32(declared)) == 0;
}

/* The components a source reads, as a mask. */
uint32
ReadMask(const SM4Operand &o)
{
   // Select-one reads a single component. A swizzle reads the union of its four, so xxyy gives
   // 0x3.
   if (o.selectionMode == 2) {
      return 1u << o.component[0];
   }
   return (1u << o.component[0]) | (1u << o.component[1]) |
          (1u << o.component[2]) | (1u << o.component[3]);
}

/* Register check of a one-dimensional operand with immediate index n. */
bool
ShaderParseSM4CheckRegister(const Parser &p, uint32 op, const SM4Operand &o,
                            uint32 n, bool isDst)
{
   switch (o.type) {
   case T_TEMP:
      // The count belongs to the current scope; a program without a temp declaration in that scope
      // has no valid temp.
      return n < p.scope->temps;
   case T_INPUT:
      if (n >= p.inputLimit) {
         return false;
      }
      // A declaration is what adds the components, so its register is held to the limit and not to
      // the mask.
      if (op == OP_DCL_INDEX_RANGE || IsDclInput(op)) {
         return true;
      }
      // A read has to select its components; a mask form or another component count gives ReadMask
      // nothing it could use.
      if (o.numComponents != 2 || o.selectionMode == 0) {
         return false;
      }
      return RangeAllowsComponents(p.inputMask[n], ReadMask(o));
   case T_OUTPUT:
      if (n >= p.outputLimit) {
         return false;
      }
      if (op == OP_DCL_INDEX_RANGE || IsDclOutput(op)) {
         return true;
      }
      return isDst && RangeAllowsComponents(p.outputMask[n], o.component[0]);
   case T_SAMPLER:
      return n <= 15 && (op == OP_DCL_SAMPLER || (p.declaredSamplers >> n) & 1);
   case T_RESOURCE:
      // The set is a byte array with one bit per register: register 19 is bit 3 of byte 2. A
      // declaration passes without the bit, because MarkBit sets it later and refuses repeats.
      return n <= 127 && (IsDclResource(op) || (p.declaredResources[n / 8] >> (n % 8)) & 1);
   case T_ICB:
      // The size counts four-component registers and stays 0 until the data block has been read.
      return n < p.icbSize;
   case T_STREAM:
      return n < p.streamLimit && (op == OP_DCL_STREAM || (p.declaredStreams >> n) & 1);
   case T_UAV:
      return n <= 63 && (IsDclUAV(op) || (p.declaredUAVs >> n) & 1);
   case T_TGSM:
      return n <= 8191 && (IsDclTGSM(op) || (p.declaredTGSM[n / 8] >> (n % 8)) & 1);
   default:
      return true;
   }
}

bool
StrictRelative(const Parser &p)
{
   // Under the strict rule, a relatively addressed register must lie in a declared index range.
   // The loose rule holds for older versions with extensions on, and ends as soon as any range is
   // declared.
   return p.program->version == 50 || p.outputRangeExists || !p.allowExtensions ||
          p.inputRanges != 0;
}

/* A one-dimensional operand indexed relatively from n. */
bool
ShaderParseSM4CheckRelativeRange(const Parser &p, uint32 op, const SM4Operand &o,
                                 uint32 n, bool isDst)
{
   if (o.type == T_INPUT) {
      if (n >= p.inputLimit) {
         return false;
      }
      // The loose rule asks merely that the base register has some declared component.
      return StrictRelative(p) ? ((p.inputRanges >> n) & 1) != 0 : p.inputMask[n] != 0;
   }
   if (o.type == T_OUTPUT) {
      if (n >= p.outputLimit) {
         return false;
      }
      // A destination is checked for the components it writes, and each of them must have the
      // register in its own range set.
      uint32 mask = isDst ? o.component[0] : 0xF;
      if (StrictRelative(p)) {
         for (uint32 c = 0; c < 4; c++) {
            if ((mask >> c) & 1 && !((p.outputRanges[c] >> n) & 1)) {
               return false;
            }
         }
         return true;
      }
      return RangeAllowsComponents(p.outputMask[n], mask);
   }
   /*
    * The immediate part of any other relatively indexed register is still
    * a register number; keep it within what the register check admits.
    */
   return ShaderParseSM4CheckRegister(p, op, o, n, isDst);
}

/* Checks of the two-dimensional operand types. */
bool
CheckTwoDimensional(const Parser &p, uint32 op, const SM4Operand &o)
{
   // For the array types the first index picks a vertex, array or buffer and the second an element
   // in it. In a declaration the indices mean counts or sizes, so declarations leave these checks
   // early.
   const SM4OperandIndex &i0 = o.index[0];
   const SM4OperandIndex &i1 = o.index[1];
   switch (o.type) {
   case T_INPUT: case T_ICP: {
      if (op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT || op == OP_DCL_INPUT_SIV) {
         return true;
      }
      // A relative vertex index has no value yet at parse time, so the comparison applies to the
      // immediate form.
      if (i0.representation == 0 && i0.immediate >= p.inputVertexCount) {
         return false;
      }
      uint32 reg = i1.immediate;
      // The register index is bounded before it is used as an array index or a shift count below.
      if (reg >= p.inputLimit) {
         return false;
      }
      if (i1.representation != 0 && StrictRelative(p)) {
         return (p.inputRanges >> reg) & 1;
      }
      return p.inputMask[reg] != 0;
   }
   case T_INDEXABLE_TEMP:
      if (op == OP_DCL_INDEXABLE_TEMP) {
         return true;
      }
      // The array number must be a plain number, because the size to check against depends on it.
      if (i0.representation != 0 || i0.immediate > 4095) {
         return false;
      }
      if (i1.representation == 0) {
         return i1.immediate < p.scope->indexableSize[i0.immediate];
      }
      // With a relative element index, all that can be settled here is that the array was
      // declared.
      return p.scope->indexableSize[i0.immediate] != 0;
   case T_CB:
      if (op == OP_DCL_CONSTANT_BUFFER || i0.representation != 0) {
         return true;
      }
      if (i0.immediate > 14) {
         return false;
      }
      if (i1.representation == 0) {
         return i1.immediate < p.cbSize[i0.immediate];
      }
      return p.cbSize[i0.immediate] != 0;
   case T_OCP:
      if (op == OP_DCL_INDEX_RANGE || op == OP_DCL_INPUT || op == OP_DCL_INPUT_SGV ||
          op == OP_DCL_INPUT_SIV) {
         return true;
      }
      if (i0.representation == 0 && i0.immediate >= p.ocpVertexCount) {
         return false;
      }
      return i1.immediate <= 31 && p.ocpMask[i1.immediate] != 0;
   default:
      return true;
   }
}

/* One index of an operand: its immediate word and/or relative operand. */
bool
ShaderParseSM4ParseIndex(Parser &p, Reader &r, uint32 op, uint32 rep,
                         SM4OperandIndex *index)
{
   index->representation = rep;
   // The forms are 0 for an immediate, 2 for a register and 3 for both. The remaining codes are
   // refused.
   if (rep != 0 && rep != 2 && rep != 3) {
      return false;
   }
   // The immediate word comes before the relative operand in the stream. Form 2 has none and keeps
   // the cleared 0, so the register checks see base register 0.
   if (rep != 2 && !r.Read(&index->immediate)) {
      return false;
   }
   if (rep == 0) {
      return true;
   }
   if (ShaderParseSM4ForbidsRelativeIndex(op)) {
      return false;
   }
   SM4Operand rel = {};
   uint32 reps[2];
   if (!ReadOperandToken(r, false, &rel, reps) || !CheckSrcForm(p, op, rel)) {
      return false;
   }
   /*
    * A relative address is one component: a four-component register in
    * select-one mode, or a register that has one component only (the
    * output control point id, read so by every hull program that copies
    * its own control point).
    */
   if (rel.type == T_IMM32 || rel.type == T_IMM64 ||
       !(rel.numComponents == 1 || (rel.numComponents == 2 && rel.selectionMode == 2))) {
      return false;
   }
   for (uint32 i = 0; i < rel.indexDimension; i++) {
      // The index of a relative operand must itself be a plain number, which keeps the nesting at
      // one level and this function free of recursion.
      if (reps[i] != 0 || !r.Read(&rel.index[i].immediate)) {
         return false;
      }
   }
   if (rel.indexDimension == 2) {
      if (rel.type != T_INPUT && rel.type != T_INDEXABLE_TEMP && rel.type != T_CB) {
         return false;
      }
      if (!CheckTwoDimensional(p, op, rel)) {
         return false;
      }
   } else if (rel.indexDimension == 1) {
      // The address register passes the same check as an ordinary source, so it has to be declared
      // and within its limit.
      if (!ShaderParseSM4CheckRegister(p, op, rel, rel.index[0].immediate, false)) {
         return false;
      }
   } else if (IsSpecialInput(rel.type) && !((p.declaredSpecial >> rel.type) & 1)) {
      return false;
   }
   // Just the fields needed to describe the address are kept. Indices that were not read are still
   // zero from the initialisation.
   SM4RelativeOperand &out = index->relative;
   out.numComponents = rel.numComponents;
   out.selectionMode = rel.selectionMode;
   memcpy(out.component, rel.component, sizeof out.component);
   out.type = rel.type;
   out.indexDimension = rel.indexDimension;
   out.modifier = rel.modifier;
   out.index0 = rel.index[0].immediate;
   out.index1 = rel.index[1].immediate;
   return true;
}

/*
 * Zeroes an operand before it is read, in parts: GCC makes a string store
 * of one memset of the whole, which costs more than reading a register
 * operand does.
 */
void
ClearOperand(SM4Operand *o)
{
   memset(static_cast<void *>(o), 0, offsetof(SM4Operand, index));
   o->index[0] = SM4OperandIndex{};
   o->index[1] = SM4OperandIndex{};
   memset(o->immediate, 0, sizeof o->immediate);
   static_assert(offsetof(SM4Operand, immediate) ==
                 offsetof(SM4Operand, index) + sizeof o->index);
   static_assert(sizeof(SM4Operand) == offsetof(SM4Operand, immediate) + sizeof o->immediate);
}

/* Reads an operand with its immediates and indices and checks its register. */
bool
ReadOperand(Parser &p, Reader &r, uint32 op, bool isDst, SM4Operand *o,
            const SM4OpcodeInfo &row, uint32 pos)
{
   uint32 reps[2];
   ClearOperand(o);
   // The token comes first, since the type and form in it decide which words follow. Immediate
   // words are read before index words.
   if (!ReadOperandToken(r, isDst, o, reps)) {
      return false;
   }
   if (!ShaderParseSM4OperandTypeSupported(p, o->type) ||
       !ShaderParseSM4OperandTypeAllowed(p, op, pos, o->type)) {
      return false;
   }
   if (isDst) {
      // With extensions allowed, stray mask bits on these two registers are dropped. CheckDstForm,
      // which expects them to be zero, would refuse the operand otherwise.
      if (p.allowExtensions && (o->type == T_PRIMID || o->type == T_ODEPTH) &&
          o->numComponents != 2) {
         o->component[0] = 0;
      }
      if (!CheckDstForm(p, op, *o)) {
         return false;
      }
   } else {
      if (!CheckSrcForm(p, op, *o)) {
         return false;
      }
      if (o->numComponents == 2 && o->type != T_IMM32 && o->type != T_IMM64) {
         // A stream operand with four components must have the full mask. It is the one
         // non-immediate source type that may use mask mode here.
         if (o->type == T_STREAM) {
            if (o->selectionMode != 0 || o->component[0] != 0xF) {
               return false;
            }
         } else if (o->selectionMode == 0) {
            return false;
         }
      }
      /* Class bits of the row for this position, on the operand as written. */
      uint32 cls = row.srcClass[pos - row.dstCount];
      if (cls & SM4_CLASS_ONE) {
         if (o->numComponents != 1) {
            return false;
         }
      } else if ((cls & SM4_CLASS_SCALAR) && o->numComponents == 2 && o->selectionMode != 2) {
         return false;
      }
      /* The relaxed forms are read as the full ones. */
      if ((o->type == T_SAMPLER && o->numComponents == 0 && p.allowExtensions &&
           (op == OP_GATHER4 || op == OP_GATHER4_C || op == OP_GATHER4_PO ||
            op == OP_GATHER4_PO_C)) ||
          (o->type == T_PRIMID && o->numComponents == 0)) {
         // The rewrite happens after the form and class checks, so those judge the token as
         // written, while readers of the program see one uniform form.
         o->numComponents = o->type == T_SAMPLER ? 2 : 1;
      }
   }
   // The current instruction is the last one counted, because the main loop raises the count
   // before parsing it. With control value 0, position 1 must be the null register.
   if (op == OP_TESSIL && p.program->instructions[p.program->instructionCount - 1].value[0] == 0 &&
       pos == 1 && o->type != T_NULL) {
      return false;
   }
   /* Immediates. */
   if (o->type == T_IMM32 || o->type == T_IMM64) {
      if (isDst) {
         return false;
      }
      // An immediate needs a row with a numeric type, since the dump reads its bits by that type.
      // Type 4, the double, is open to 64-bit immediates alone.
      uint32 maxType = o->type == T_IMM32 ? 3 : 4;
      if (row.numericType < 1 || row.numericType > maxType) {
         return false;
      }
      uint32 n = o->numComponents == 2 ? 4 : 1;
      if (o->type == T_IMM64 && n != 4) {
         return false;
      }
      for (uint32 i = 0; i < n; i++) {
         if (!r.Read(&o->immediate[i])) {
            return false;
         }
      }
   }
   /* Indices. */
   if (o->indexDimension == 2 && isDst && reps[0] != 0) {
      return false;
   }
   for (uint32 i = 0; i < o->indexDimension; i++) {
      if (!ShaderParseSM4ParseIndex(p, r, op, reps[i], &o->index[i])) {
         return false;
      }
   }
   // Before version 50 a sampler register must be named by a fixed number.
   if (o->type == T_SAMPLER && o->indexDimension == 1 && p.program->version != 50 &&
       reps[0] != 0) {
      return false;
   }
   /* Register checks. */
   if (o->indexDimension == 1) {
      // For a relative operand this is the constant part of the address, and a different check
      // applies to it.
      uint32 n = o->index[0].immediate;
      if (o->index[0].representation == 0) {
         return ShaderParseSM4CheckRegister(p, op, *o, n, isDst);
      }
      return ShaderParseSM4CheckRelativeRange(p, op, *o, n, isDst);
   }
   if (o->indexDimension == 2) {
      return CheckTwoDimensional(p, op, *o);
   }
   // The declaring opcode itself is exempt, as its bit is set in Declare after the operands have
   // been read.
   if (IsSpecialInput(o->type) && op != OP_DCL_INPUT &&
       !((p.declaredSpecial >> o->type) & 1)) {
      return false;
   }
   return true;
}


/* Labels: a small open-addressing table from id to list index. */

uint32
HashId(uint32 id)
{
   // Unsigned multiplication wraps, and the factor is odd, so different ids keep different
   // products. Labels use the low bits of the product and case values the high ones.
   return id * 2654435761u;
}

void
RehashLabels(Parser &p, uint32 capacity)
{
   // The old table is dropped before the new one is built, because the label list holds all that
   // is needed to rebuild it. The capacity must be a power of two for the mask to work as a
   // remainder.
   KVRMemMgr_Free(kPool, p.labelHash.items);
   p.labelHash.items = static_cast<uint32 *>(KVRMemMgr_SafeCalloc(kPool, capacity, sizeof(uint32)));
   p.labelHash.capacity = capacity;
   for (uint32 i = 0; i < p.labels.count; i++) {
      uint32 slot = HashId(p.labels.items[i].id) & (capacity - 1);
      while (p.labelHash.items[slot] != 0) {
         slot = (slot + 1) & (capacity - 1);
      }
      p.labelHash.items[slot] = i + 1;
   }
}

/* The index of label id, entered when new. */
uint32
FindLabel(Parser &p, uint32 id)
{
   if (p.labelHash.capacity == 0) {
      RehashLabels(p, 64);
   }
   // The table is created on first use. An id that is not found ends at an empty slot, and that
   // slot is where the new entry goes.
   uint32 mask = p.labelHash.capacity - 1;
   uint32 slot = HashId(id) & mask;
   while (p.labelHash.items[slot] != 0) {
      uint32 index = p.labelHash.items[slot] - 1;
      if (p.labels.items[index].id == id) {
         return index;
      }
      slot = (slot + 1) & mask;
   }
   Label *l = p.labels.Append();
   l->id = id;
   uint32 index = p.labels.count - 1;
   p.labelHash.items[slot] = index + 1;
   // The table doubles once it is more than half full, so an empty slot remains and probes end.
   // The slot found above is stale after that, but the list index returned is not.
   if (uint64(p.labels.count) * 2 > p.labelHash.capacity) {
      RehashLabels(p, p.labelHash.capacity * 2);
   }
   return index;
}

void
ShaderParseSM4AddCall(Parser &p, uint32 id)
{
   // The label is entered even for a call from the main program, so that EndOfProgram notices a
   // missing definition. The edge is skipped there, since no label leads back to the main program.
   uint32 callee = FindLabel(p, id);
   if (p.currentLabel >= 0) {
      Call *c = p.calls.Append();
      c->caller = uint32(p.currentLabel);
      c->callee = callee;
   }
}

/*
 * TRUE when some subroutine reaches itself through its calls: one
 * iterative three-colour depth-first pass over the call graph.
 */
bool
ShaderParseSM4ReachesBody(Parser &p)
{
   const uint32 n = p.labels.count;
   // Without calls there is no cycle, and leaving here avoids the five work arrays.
   if (n == 0 || p.calls.count == 0) {
      return false;
   }
   uint32 *start = static_cast<uint32 *>(KVRMemMgr_SafeCalloc(kPool, uint64(n) + 1, sizeof(uint32)));
   uint32 *edges = static_cast<uint32 *>(KVRMemMgr_SafeMalloc(kPool, uint64(p.calls.count) * sizeof(uint32)));
   uint8 *colour = static_cast<uint8 *>(KVRMemMgr_SafeCalloc(kPool, n, 1));
   uint32 *stack = static_cast<uint32 *>(KVRMemMgr_SafeMalloc(kPool, uint64(n) * sizeof(uint32)));
   uint32 *next = static_cast<uint32 *>(KVRMemMgr_SafeMalloc(kPool, uint64(n) * sizeof(uint32)));

   for (uint32 i = 0; i < p.calls.count; i++) {
      // Counts are stored one place ahead, so that the running sum turns them into start offsets.
      // Calls 0 to 1, 0 to 2 and 1 to 2 among three labels give 0, 2, 1, 0 and then 0, 2, 3, 3:
      // label 0 owns edges 0 and 1, label 1 owns edge 2.
      start[p.calls.items[i].caller + 1]++;
   }
   for (uint32 i = 0; i < n; i++) {
      start[i + 1] += start[i];
   }
   for (uint32 i = 0; i < n; i++) {
      // This array first serves as the fill cursor for the edges and later as the search cursor.
      // It has to be set back to the start of a node when the search enters that node.
      next[i] = start[i];
   }
   for (uint32 i = 0; i < p.calls.count; i++) {
      edges[next[p.calls.items[i].caller]++] = p.calls.items[i].callee;
   }

   bool cycle = false;
   for (uint32 root = 0; root < n && !cycle; root++) {
      // Colour 0 is unvisited, 1 on the current path and 2 finished. A node is pushed when it
      // leaves colour 0, so once at most, and a stack of n entries suffices.
      if (colour[root] != 0) {
         continue;
      }
      uint32 top = 0;
      stack[top++] = root;
      colour[root] = 1;
      next[root] = start[root];
      while (top > 0 && !cycle) {
         uint32 v = stack[top - 1];
         if (next[v] == start[v + 1]) {
            colour[v] = 2;
            top--;
            continue;
         }
         uint32 w = edges[next[v]++];
         // Meeting a node that is still on the path closes a cycle; a finished one is merely
         // shared by two callers. A label that calls itself is caught here too.
         if (colour[w] == 1) {
            cycle = true;
         } else if (colour[w] == 0) {
            colour[w] = 1;
            next[w] = start[w];
            stack[top++] = w;
         }
      }
   }
   KVRMemMgr_Free(kPool, start);
   KVRMemMgr_Free(kPool, edges);
   KVRMemMgr_Free(kPool, colour);
   KVRMemMgr_Free(kPool, stack);
   KVRMemMgr_Free(kPool, next);
   return cycle;
}


/* Declarations. */

bool
ShaderParseSM4DeclareInputMask(Parser &p, const SM4Operand &o)
{
   uint32 reg = o.index[0].immediate;
   uint8 mask = uint8(o.component[0]);
   uint8 *masks;
   if (o.type == T_INPUT) {
      // Domain programs have no plain inputs, and hull programs declare them in the control point
      // phase alone.
      if (Stage(p) == SM4_PROGRAM_DOMAIN ||
          (Stage(p) == SM4_PROGRAM_HULL && p.hullPhase != 2) || reg >= p.inputLimit) {
         return false;
      }
      masks = p.inputMask;
   } else if (o.type == T_IPC) {
      if (!(Stage(p) == SM4_PROGRAM_DOMAIN ||
            (Stage(p) == SM4_PROGRAM_HULL && p.hullPhase == 4)) ||
          reg >= p.patchConstantLimit) {
         return false;
      }
      masks = p.patchConstantMask;
   } else {
      return false;
   }
   // Several declarations may share a register as long as their components differ: 0x3 and then
   // 0xC is accepted, 0x3 and then 0x2 is not.
   if (masks[reg] & mask) {
      return false;
   }
   masks[reg] |= mask;
   return true;
}

bool
ConsistentCount(uint32 *stored, uint32 count, uint32 limit)
{
   // All declarations of one kind must name the same vertex count. A stored 0 means none seen yet,
   // so the first one sets it, and a limit of 0 refuses any count.
   if (count == 0 || count > limit || (*stored != 0 && *stored != count)) {
      return false;
   }
   *stored = count;
   return true;
}

bool
ShaderParseSM4DeclareIndexedInput(Parser &p, const SM4Operand &o)
{
   uint32 count = o.index[0].immediate;
   uint32 reg = o.index[1].immediate;
   uint8 mask = uint8(o.component[0]);
   const uint32 st = Stage(p);
   // Input and output control points are readable in both fork and join phases.
   const bool forkJoin = st == SM4_PROGRAM_HULL && (p.hullPhase == 3 || p.hullPhase == 4);
   uint8 *masks;
   if (o.type == T_ICP) {
      // The bound is the declared number of input control points, so that declaration has to come
      // earlier in the stream.
      if (!(st == SM4_PROGRAM_DOMAIN || forkJoin) ||
          !ConsistentCount(&p.inputVertexCount, count, p.inputControlPointCount) ||
          reg >= p.inputLimit) {
         return false;
      }
      masks = p.inputMask;
   } else if (o.type == T_OCP) {
      if (!forkJoin ||
          !ConsistentCount(&p.ocpVertexCount, count, p.outputControlPointCount) ||
          reg > 31) {
         return false;
      }
      masks = p.ocpMask;
   } else if (o.type == T_INPUT) {
      bool ok = (st != SM4_PROGRAM_HULL && st != SM4_PROGRAM_DOMAIN) ||
                (st == SM4_PROGRAM_HULL && p.hullPhase == 2);
      // No separate maximum applies here, so the limit is the largest number; the count must still
      // be non-zero and the same throughout.
      if (!ok || !ConsistentCount(&p.inputVertexCount, count, ~0u) || reg >= p.inputLimit) {
         return false;
      }
      masks = p.inputMask;
   } else {
      return false;
   }
   if (masks[reg] & mask) {
      return false;
   }
   masks[reg] |= mask;
   return true;
}

bool
DeclareIndexRange(Parser &p, const SM4Operand &o, uint32 count)
{
   if (o.indexDimension == 1) {
      // The sum is formed in 64 bits, so that a large count cannot wrap around and slip under the
      // register limit.
      uint64 start = o.index[0].immediate;
      uint64 end = start + count;
      if (end > 0xFFFFFFFFull) {
         return false;
      }
      uint32 mask = o.component[0];
      if (o.type == T_OUTPUT) {
         if (end > p.outputLimit) {
            return false;
         }
         // Ranges of one component may not overlap. Start 1, count 3 and mask 0x3 set bits 1 to 3,
         // the value 0x0E, in the sets of components x and y.
         for (uint64 reg = start; reg < end; reg++) {
            for (uint32 c = 0; c < 4; c++) {
               if ((mask >> c) & 1) {
                  if ((p.outputRanges[c] >> reg) & 1) {
                     return false;
                  }
                  p.outputRanges[c] |= 1u << reg;
               }
            }
         }
         p.outputRangeExists = true;
         return true;
      }
      if (o.type == T_IPC) {
         return (Stage(p) == SM4_PROGRAM_DOMAIN ||
                 (Stage(p) == SM4_PROGRAM_HULL && p.hullPhase == 4)) &&
                end <= p.patchConstantLimit;
      }
      if (o.type == T_INPUT) {
         if (end > p.inputLimit) {
            return false;
         }
         for (uint64 reg = start; reg < end; reg++) {
            // The range must cover components that every register in it has already declared, so
            // input declarations come before their index range.
            if (!RangeAllowsComponents(p.inputMask[reg], mask) ||
                (p.inputRanges >> reg) & 1) {
               return false;
            }
            p.inputRanges |= 1u << reg;
         }
         return true;
      }
      return false;
   }
   if (o.indexDimension == 2 && (o.type == T_INPUT || o.type == T_ICP)) {
      // For arrays over vertices the range runs over the register index, the second one; the first
      // is the vertex count.
      uint64 start = o.index[1].immediate;
      uint64 end = start + count;
      if (end > p.inputLimit) {
         return false;
      }
      for (uint64 reg = start; reg < end; reg++) {
         if ((p.inputRanges >> reg) & 1) {
            return false;
         }
         p.inputRanges |= 1u << reg;
      }
      return true;
   }
   return o.indexDimension == 2;
}

bool
DeclareOutput(Parser &p, uint32 op, const SM4Operand &o)
{
   const uint32 version = p.program->version;
   switch (o.type) {
   case T_OMASK:
      // Bit 3 of the depth set records the coverage output, which may be declared once and needs
      // version 41 or later.
      if (version < 41 || op != OP_DCL_OUTPUT || !IsPixel(p) || (p.depthOutputs & 8)) {
         return false;
      }
      p.depthOutputs |= 8;
      break;
   case T_ODEPTH: case T_ODEPTH_GE: case T_ODEPTH_LE:
      if (op != OP_DCL_OUTPUT || !IsPixel(p) || (o.type != T_ODEPTH && version != 50) ||
          (p.depthOutputs & 7)) {
         return false;
      }
      p.depthOutputs |= o.type == T_ODEPTH ? 1 : o.type == T_ODEPTH_GE ? 2 : 4;
      break;
   case T_OUTPUT: {
      if (op == OP_DCL_OUTPUT_SGV && Stage(p) != SM4_PROGRAM_GEOMETRY) {
         return false;
      }
      uint32 reg = o.index[0].immediate;
      uint8 mask = uint8(o.component[0]);
      // The overlap test uses the mask of the current stream, not the union, so another stream may
      // reuse these components.
      if (reg >= p.outputLimit || (p.streamOutputMask[reg] & mask)) {
         return false;
      }
      p.streamOutputMask[reg] |= mask;
      p.outputMask[reg] |= mask;
      break;
   }
   default:
      return false;
   }
   // An output declared before any stream blocks later stream declarations, as Declare tests this
   // flag.
   if (!p.streamDeclared) {
      p.outputsOutsideStream = true;
   }
   return true;
}

bool
DoubleMask(uint32 mask)
{
   // A double takes two neighbouring components, so a destination may write xy, zw or all four.
   return mask == 0x3 || mask == 0xC || mask == 0xF;
}

bool
OneOrTwoComponents(uint32 mask)
{
   // These are the masks with one or two bits set, meant for opcodes that turn each double into
   // one 32-bit result.
   switch (mask) {
   case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 12:
      return true;
   default:
      return false;
   }
}

bool
ConsumeTemps(Parser &p, uint64 count)
{
   // The sum is taken in 64 bits. After 100 temps, an indexable temp of 3996 elements still fits
   // and one of 3997 does not.
   if (p.tempBudget + count > kMaxTemps) {
      return false;
   }
   p.tempBudget += uint32(count);
   return true;
}

bool
MarkBit(uint8 *bits, uint32 n)
{
   // The return value reports whether the bit was free, so a second declaration of the same
   // register fails. The caller has to have bounded n to the array.
   if ((bits[n / 8] >> (n % 8)) & 1) {
      return false;
   }
   bits[n / 8] |= uint8(1u << (n % 8));
   return true;
}

bool
ValidReturnTypes(uint32 word, uint32 version, uint32 out[4])
{
   for (uint32 i = 0; i < 4; i++) {
      // Four types of four bits each, lowest first: 0x5555 is float for all four components. Types
      // 7 to 9 need version 50.
      out[i] = (word >> (4 * i)) & 0xF;
      if (out[i] < 1 || out[i] > 9 || (out[i] > 6 && version != 50)) {
         return false;
      }
   }
   return true;
}

/* Declaration effects once the operands passed; r holds the words after them. */
bool
Declare(Parser &p, Reader &r, SM4Instruction &inst)
{
   // The operands have passed their register checks by now, so the indices used below are within
   // their arrays. A case may set its mark before its last test, because a failure ends the whole
   // parse.
   const uint32 op = inst.opcode;
   const uint32 version = p.program->version;
   const SM4Operand &d = inst.dst[0];
   const SM4Operand &s = inst.src[0];
   uint32 word;

   switch (op) {
   case OP_DCL_RESOURCE: {
      uint32 types[4];
      if (!r.Read(&word) || !ValidReturnTypes(word, version, types)) {
         return false;
      }
      for (uint32 i = 0; i < 4; i++) {
         // Slots 0 and 1 already hold the dimension and sample count from the opcode token, so the
         // types go into slots 2 to 5.
         inst.value[2 + i] = types[i];
      }
      if (!MarkBit(p.declaredResources, s.index[0].immediate)) {
         return false;
      }
      uint32 dim = inst.value[0];
      uint32 samples = inst.value[1] & 0xFF;
      // A sample count is tied to the two multisampled dimensions, where it may be up to 8. Raw
      // and structured buffers have no place in this declaration before version 50.
      switch (dim) {
      case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 10:
         return samples == 0;
      case 4: case 9:
         return samples <= 8;
      case 11: case 12:
         return version == 50 && samples == 0;
      default:
         return false;
      }
   }
   case OP_DCL_CONSTANT_BUFFER: {
      uint32 slot = s.index[0].immediate;
      uint32 size = s.index[1].immediate;
      // Slot and size arrive as the two indices of the operand. A non-zero stored size doubles as
      // the mark of an earlier declaration.
      if (slot > 14 || size > 4096 || p.cbSize[slot] != 0) {
         return false;
      }
      // A declared size of 0 is taken as the full 4096 registers. It could not be stored as 0,
      // which means undeclared.
      p.cbSize[slot] = uint16(size == 0 ? 4096 : size);
      return true;
   }
   case OP_DCL_SAMPLER: {
      uint32 n = s.index[0].immediate;
      if (inst.value[0] > 1 || (p.declaredSamplers >> n) & 1) {
         return false;
      }
      p.declaredSamplers |= uint16(1u << n);
      return true;
   }
   case OP_DCL_INDEX_RANGE:
      // The register count follows the operand as a word of its own, so it is read here and not
      // with the controls.
      if (!r.Read(&inst.value[0])) {
         return false;
      }
      return DeclareIndexRange(p, d, inst.value[0]);
   case OP_DCL_INPUT:
      // The number of indices tells the kinds apart: one for a register, two for an array over
      // vertices and none for a special input, which may be declared once.
      if (d.indexDimension == 1) {
         return ShaderParseSM4DeclareInputMask(p, d);
      }
      if (d.indexDimension == 2) {
         return ShaderParseSM4DeclareIndexedInput(p, d);
      }
      if (!IsSpecialInput(d.type) || (p.declaredSpecial >> d.type) & 1) {
         return false;
      }
      p.declaredSpecial |= 1ull << d.type;
      return true;
   case OP_DCL_INPUT_SGV: case OP_DCL_INPUT_SIV:
      if (d.indexDimension == 1) {
         return ShaderParseSM4DeclareInputMask(p, d);
      }
      return d.indexDimension == 2 && ShaderParseSM4DeclareIndexedInput(p, d);
   case OP_DCL_INPUT_PS: case OP_DCL_INPUT_PS_SGV: case OP_DCL_INPUT_PS_SIV: {
      if (!ShaderParseSM4DeclareInputMask(p, d)) {
         return false;
      }
      if (d.type == T_INPUT) {
         uint32 reg = d.index[0].immediate;
         // Inputs that share a register must share the interpolation mode. ReadControls admits
         // modes from 1 upwards, so 0 can mean not yet set.
         if (p.interpolation[reg] == 0) {
            p.interpolation[reg] = uint8(inst.value[0]);
         } else if (p.interpolation[reg] != inst.value[0]) {
            return false;
         }
      }
      return true;
   }
   case OP_DCL_OUTPUT: case OP_DCL_OUTPUT_SGV: case OP_DCL_OUTPUT_SIV:
      return DeclareOutput(p, op, d);
   case OP_DCL_TEMPS:
      // One temp declaration is allowed per scope, and StartPhase gives each fork or join phase a
      // fresh scope.
      if (p.scope->tempsSeen || inst.value[0] > kMaxTemps || !ConsumeTemps(p, inst.value[0])) {
         return false;
      }
      p.scope->tempsSeen = true;
      p.scope->temps = inst.value[0];
      return true;
   case OP_DCL_INDEXABLE_TEMP: {
      uint32 reg = inst.value[0], size = inst.value[1], comps = inst.value[2];
      // The size is at least 1 and at most 4096, so it fits the 16-bit entry and never collides
      // with the 0 that marks an undeclared array.
      if (size < 1 || size > 4096 || reg > 4095 || p.scope->indexableSize[reg] != 0 ||
          comps < 1 || comps > 4 || !ConsumeTemps(p, size)) {
         return false;
      }
      p.scope->indexableSize[reg] = uint16(size);
      return true;
   }
   case OP_DCL_STREAM: {
      uint32 n = s.index[0].immediate;
      if ((p.declaredStreams >> n) & 1 || p.outputsOutsideStream) {
         return false;
      }
      // A new stream may declare the same output registers again, so its overlap mask starts
      // empty.
      memset(p.streamOutputMask, 0, sizeof p.streamOutputMask);
      p.declaredStreams |= uint8(1u << n);
      p.streamDeclared = true;
      return true;
   }
   case OP_DCL_UAV_TYPED: {
      uint32 types[4];
      // The limit for version 50 is used for the type numbers here, and the four must agree
      // because a single one is stored for the dump.
      if (!r.Read(&word) || !ValidReturnTypes(word, 50, types) ||
          types[0] != types[1] || types[0] != types[2] || types[0] != types[3]) {
         return false;
      }
      inst.value[2] = types[0];
      uint32 n = s.index[0].immediate;
      if ((p.declaredUAVs >> n) & 1) {
         return false;
      }
      p.declaredUAVs |= 1ull << n;
      uint32 dim = inst.value[0];
      // Typed UAVs take buffers and the one-, two- and three-dimensional textures with their
      // arrays, but no cube or multisampled forms.
      return dim == 1 || dim == 2 || dim == 3 || dim == 5 || dim == 7 || dim == 8;
   }
   case OP_DCL_UAV_RAW: case OP_DCL_UAV_STRUCTURED: {
      // The structured form carries one extra word, the stride, and it cannot be zero. It goes
      // into slot 1 because slot 0 holds the flags.
      if (op == OP_DCL_UAV_STRUCTURED && (!r.Read(&inst.value[1]) || inst.value[1] == 0)) {
         return false;
      }
      uint32 n = s.index[0].immediate;
      if ((p.declaredUAVs >> n) & 1) {
         return false;
      }
      p.declaredUAVs |= 1ull << n;
      return true;
   }
   case OP_DCL_TGSM_RAW:
      // The size is in bytes, a multiple of 4 and at most 32768. The register number was held to
      // 8191 by the register check, which suits the bit set.
      if (!r.Read(&inst.value[0]) || inst.value[0] % 4 != 0 || inst.value[0] > 32768) {
         return false;
      }
      return MarkBit(p.declaredTGSM, s.index[0].immediate);
   case OP_DCL_TGSM_STRUCTURED:
      if (!r.Read(&inst.value[0]) || !r.Read(&inst.value[1]) || inst.value[0] % 4 != 0 ||
          inst.value[0] > 32768 || inst.value[1] > 8192) {
         return false;
      }
      return MarkBit(p.declaredTGSM, s.index[0].immediate);
   case OP_DCL_RESOURCE_RAW:
      if (inst.value[0] != 0) {
         return false;
      }
      // No return types are written in the stream for this form, so the "mixed" type, number 6, is
      // filled in for all four components.
      for (uint32 i = 0; i < 4; i++) {
         inst.returnType[i] = 6;
      }
      return MarkBit(p.declaredResources, s.index[0].immediate);
   case OP_DCL_RESOURCE_STRUCTURED:
      if (!r.Read(&inst.value[0]) || inst.value[0] < 1 || inst.value[0] > 2048 ||
          inst.value[0] % 4 != 0) {
         return false;
      }
      return MarkBit(p.declaredResources, s.index[0].immediate);
   case OP_DADD: case OP_DMAX: case OP_DMIN: case OP_DMUL: case OP_DMOV:
   case OP_DMOVC: case OP_FTOD: case OP_DDIV: case OP_DFMA: case OP_DRCP:
   case OP_ITOD: case OP_UTOD:
      return DoubleMask(d.component[0]);
   case OP_TESSIL:
      // With control value 0 the result is not a double, so any mask that passed the form check is
      // accepted.
      return inst.value[0] == 0 || DoubleMask(d.component[0]);
   case OP_DEQ: case OP_DGE: case OP_DLT: case OP_DNE: case OP_DTOF:
   case OP_DTOI: case OP_DTOU:
      return OneOrTwoComponents(d.component[0]);
   default:
      return true;
   }
}

void
FreeCaseSets(Parser &p)
{
   // Blocks that were closed properly have freed their sets already, so just those still open at
   // the point of failure remain.
   for (uint32 i = 0; i < p.depth; i++) {
      KVRMemMgr_Free(kPool, p.blocks[i].cases);
      p.blocks[i].cases = nullptr;
   }
}

void
FreeLists(Parser &p)
{
   FreeCaseSets(p);
   p.labels.Free();
   p.labelHash.Free();
   p.calls.Free();
}

void
SetAttachment(SM4Instruction &inst, int which, const void *ptr)
{
   // A pointer is split over two value words: pair 0 uses words 2 and 3, pair 1 words 4 and 5. The
   // interface declaration needs words 0 to 3 for its own numbers and hence takes pair 1.
   uint64 bits = uint64(uintptr_t(ptr));
   inst.value[2 + 2 * which] = uint32(bits);
   inst.value[3 + 2 * which] = uint32(bits >> 32);
}

uint32 *
CopyWords(Reader &r, uint32 count)
{
   // The check against the end of the instruction comes before the allocation, so a false count
   // cannot ask for more memory than the stream justifies.
   if (count > r.end - r.pos) {
      return nullptr;
   }
   // The extra word keeps the request above zero bytes for a count of 0, which an interface
   // without tables has. Null is then left to mean a list that does not fit.
   uint32 *copy = static_cast<uint32 *>(KVRMemMgr_SafeMalloc(kPool, uint64(count) * 4 + 4));
   memcpy(copy, r.words + r.pos, uint64(count) * 4);
   r.pos += count;
   return copy;
}

/* The flow-control rules that come before the operands. */
bool
CheckFlow(Parser &p, uint32 op, uint32 index)
{
   // This looks at the innermost open block; it is null at the top level, which the cases test
   // first.
   Block *top = p.depth ? &p.blocks[p.depth - 1] : nullptr;
   switch (op) {
   case OP_BREAK: case OP_BREAKC:
      // A break may stand in an if inside a loop or switch, so the counters of open loops and
      // switches are asked and not the innermost block.
      return p.loopDepth != 0 || p.switchDepth != 0;
   case OP_CONTINUE: case OP_CONTINUEC:
      return p.loopDepth != 0;
   case OP_CASE:
      return top && top->kind == BLOCK_SWITCH;
   case OP_DEFAULT:
      if (!top || top->kind != BLOCK_SWITCH || top->cases->hasDefault) {
         return false;
      }
      top->cases->hasDefault = true;
      return true;
   case OP_ELSE:
      if (!top || top->kind != BLOCK_IF) {
         return false;
      }
      // Changing the kind in place makes a second else fail the test above, while the end of the
      // if accepts both kinds.
      top->kind = BLOCK_ELSE;
      return true;
   case OP_ENDIF:
      if (!top || (top->kind != BLOCK_IF && top->kind != BLOCK_ELSE)) {
         return false;
      }
      p.depth--;
      return true;
   case OP_ENDLOOP:
      if (!top || top->kind != BLOCK_LOOP) {
         return false;
      }
      p.depth--;
      p.loopDepth--;
      return true;
   case OP_ENDSWITCH:
      if (!top || top->kind != BLOCK_SWITCH) {
         return false;
      }
      KVRMemMgr_Free(kPool, top->cases);
      // The depth drops next, so this entry is out of reach for FreeCaseSets and has to be freed
      // here.
      top->cases = nullptr;
      p.depth--;
      p.switchDepth--;
      return true;
   case OP_IF: case OP_LOOP: case OP_SWITCH: {
      // The stack is tested for room before the push, so the entry written below is inside the
      // array.
      if (p.depth == kMaxNesting) {
         return false;
      }
      Block &b = p.blocks[p.depth++];
      b.kind = op == OP_IF ? BLOCK_IF : op == OP_LOOP ? BLOCK_LOOP : BLOCK_SWITCH;
      b.cases = nullptr;
      if (op == OP_LOOP) {
         p.loopDepth++;
      } else if (op == OP_SWITCH) {
         b.cases = static_cast<CaseSet *>(KVRMemMgr_SafeCalloc(kPool, 1, sizeof(CaseSet)));
         p.switchDepth++;
      }
      return true;
   }
   case OP_LABEL:
      // The test for index 0 is needed because the start value -1 would match it: a program cannot
      // open with a label.
      return p.depth == 0 && index != 0 && p.lastTopLevelRet == int64(index) - 1;
   case OP_RET:
      if (p.depth == 0) {
         // A return outside any block ends the current subroutine or hull phase, so the main scope
         // applies again. A return inside a block changes nothing here.
         p.scope = &p.mainScope;
         if (Stage(p) == SM4_PROGRAM_HULL) {
            p.hullPhase = 5;
         }
         p.lastTopLevelRet = index;
      }
      return true;
   default:
      return true;
   }
}

void
StartPhase(Parser &p, bool join)
{
   // Each fork or join phase declares its own inputs, outputs and temps. Without this reset, its
   // declarations would clash with those of the phase before it.
   memset(p.inputMask, 0, sizeof p.inputMask);
   p.inputVertexCount = 0;
   p.inputRanges = 0;
   memset(p.outputMask, 0, sizeof p.outputMask);
   memset(p.streamOutputMask, 0, sizeof p.streamOutputMask);
   memset(p.ocpMask, 0, sizeof p.ocpMask);
   p.ocpVertexCount = 0;
   memset(p.outputRanges, 0, sizeof p.outputRanges);
   p.outputRangeExists = false;
   // These three inputs may be declared again in every phase; the other special inputs keep their
   // bits.
   p.declaredSpecial &= ~((1ull << T_PRIMID) | (1ull << T_FORK_ID) | (1ull << T_JOIN_ID));
   memset(&p.phaseScope, 0, sizeof p.phaseScope);
   p.scope = &p.phaseScope;
   // The patch constants a join phase declares as inputs are collected afresh each time.
   if (join) {
      memset(p.patchConstantMask, 0, sizeof p.patchConstantMask);
   }
   p.hullPhase = join ? 4 : 3;
}

/* The hull-shader phase rules of one opcode. */
bool
CheckHullPhase(Parser &p, uint32 op, uint32 dataClass)
{
   const uint32 s = p.hullPhase;
   switch (op) {
   case OP_CUSTOMDATA:
      // The immediate constant buffer, class 3, belongs to the declarations phase; comments and
      // other data may stand anywhere.
      return dataClass != 3 || s == 1;
   case OP_DCL_RESOURCE: case OP_DCL_CONSTANT_BUFFER: case OP_DCL_SAMPLER:
   case OP_DCL_GLOBAL_FLAGS: case OP_DCL_FUNCTION_BODY: case OP_DCL_FUNCTION_TABLE:
   case OP_DCL_INTERFACE: case OP_DCL_INPUT_CONTROL_POINT_COUNT:
   case OP_DCL_OUTPUT_CONTROL_POINT_COUNT: case OP_DCL_TESS_DOMAIN:
   case OP_DCL_TESS_PARTITIONING: case OP_DCL_TESS_OUTPUT_PRIMITIVE:
   case OP_DCL_HS_MAX_TESSFACTOR: case OP_DCL_UAV_TYPED: case OP_DCL_UAV_RAW:
   case OP_DCL_UAV_STRUCTURED: case OP_DCL_RESOURCE_RAW: case OP_DCL_RESOURCE_STRUCTURED:
      // Resources and the settings of the whole hull program are declared once, before any phase
      // begins.
      return s == 1;
   case OP_DCL_INDEX_RANGE: case OP_DCL_INPUT: case OP_DCL_INPUT_SIV:
   case OP_DCL_OUTPUT: case OP_DCL_OUTPUT_SIV: case OP_DCL_TEMPS:
   case OP_DCL_INDEXABLE_TEMP:
      return s >= 2 && s <= 4;
   case OP_HS_DECLS:
      if (s != 0 || p.hadHsDecls) {
         return false;
      }
      p.hadHsDecls = true;
      p.hullPhase = 1;
      return true;
   case OP_HS_CONTROL_POINT_PHASE:
      if (s != 1 || p.hadControlPointPhase) {
         return false;
      }
      p.hadControlPointPhase = true;
      p.hullPhase = 2;
      return true;
   case OP_HS_FORK_PHASE:
      // A fork phase may follow the declarations, another phase or a return, but not come straight
      // from an open join phase, which is state 4.
      if (s != 1 && s != 2 && s != 3 && s != 5) {
         return false;
      }
      StartPhase(p, false);
      return true;
   case OP_HS_JOIN_PHASE:
      if (s < 1 || s > 5) {
         return false;
      }
      StartPhase(p, true);
      return true;
   case OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
      return s == 3;
   case OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      return s == 4;
   default:
      // All remaining opcodes need a phase that has started; state 5 is included, as subroutines
      // follow the final return of a phase.
      return s >= 2 && s <= 5;
   }
}

/* Opcode-specific controls and the extra words before the operands. */
bool
ReadControls(Parser &p, Reader &r, SM4Instruction &inst, uint32 tok, const SM4OpcodeInfo &row)
{
   const uint32 op = inst.opcode;
   const uint32 version = p.program->version;
   uint32 v;
   switch (op) {
   case OP_RESINFO:
      // Small settings are packed into the opcode token from bit 11 upwards. Codes that have no
      // meaning are refused, so the dump's tables have an entry for what passes.
      inst.value[0] = (tok >> 11) & 3;
      return inst.value[0] <= 2;
   case OP_SAMPLEINFO:
      inst.value[0] = (tok >> 11) & 3;
      return inst.value[0] <= 1;
   case OP_DCL_RESOURCE:
      inst.value[0] = (tok >> 11) & 0x1F;
      inst.value[1] = (tok >> 16) & 0x7F;
      return true;
   case OP_DCL_CONSTANT_BUFFER:
      inst.value[0] = (tok >> 11) & 1;
      return true;
   case OP_DCL_SAMPLER:
      inst.value[0] = (tok >> 11) & 0xF;
      return true;
   case OP_DCL_OUTPUT_TOPOLOGY:
      inst.value[0] = (tok >> 11) & 0x7F;
      // A geometry program emits points, line strips or triangle strips, numbers 1, 3 and 5.
      if (inst.value[0] != 1 && inst.value[0] != 3 && inst.value[0] != 5) {
         return false;
      }
      // A topology given before any stream counts as output state outside a stream, just like an
      // output declaration.
      if (!p.streamDeclared) {
         p.outputsOutsideStream = true;
      }
      return true;
   case OP_DCL_INPUT_PRIMITIVE:
      v = inst.value[0] = (tok >> 11) & 0x3F;
      // Patches of 1 to 32 control points have the numbers 8 to 39 and need version 50; the small
      // numbers work for all versions.
      return v == 1 || v == 2 || v == 3 || v == 6 || v == 7 ||
             (version == 50 && v >= 8 && v <= 39);
   case OP_DCL_MAX_OUTPUT_VERTEX_COUNT: case OP_INTERFACE_CALL:
   case OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT: case OP_DCL_TEMPS:
   case OP_DCL_HS_MAX_TESSFACTOR: case OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
   case OP_DCL_GS_INSTANCE_COUNT:
      return r.Read(&inst.value[0]);
   case OP_DCL_INPUT_PS: case OP_DCL_INPUT_PS_SGV: case OP_DCL_INPUT_PS_SIV:
      v = inst.value[0] = (tok >> 11) & 0xF;
      // The two per-sample modes, 6 and 7, come with version 41.
      return (v >= 1 && v <= 5) || ((v == 6 || v == 7) && version >= 41);
   case OP_DCL_INDEXABLE_TEMP:
      return r.Read(&inst.value[0]) && r.Read(&inst.value[1]) && r.Read(&inst.value[2]);
   case OP_DCL_GLOBAL_FLAGS:
      // Each flag bit goes into a byte of its own: token bits 11 and 13 give 0x00010001. Before
      // version 50 just the first is read.
      inst.value[0] = (tok >> 11) & 1;
      if (version == 50) {
         inst.value[0] |= ((tok >> 12) & 1) << 8 | ((tok >> 13) & 1) << 16 |
                          ((tok >> 14) & 1) << 24;
      }
      return true;
   case OP_DCL_FUNCTION_BODY:
      if (!r.Read(&inst.value[0]) || inst.value[0] > 255 || p.bodyDeclared[inst.value[0]]) {
         return false;
      }
      p.bodyDeclared[inst.value[0]] = 1;
      return true;
   case OP_DCL_FUNCTION_TABLE: {
      if (!r.Read(&inst.value[0]) || !r.Read(&inst.value[1])) {
         return false;
      }
      uint32 id = inst.value[0], count = inst.value[1];
      // The id is bounded before it indexes the table array. A count of 0 is refused, as it would
      // read back as undeclared.
      if (count < 1 || count > 256 || id > 255 || p.tableBodies[id] != 0) {
         return false;
      }
      uint32 *bodies = CopyWords(r, count);
      if (!bodies) {
         return false;
      }
      // The list is attached before its entries are checked, so a program refused below still owns
      // the copy and frees it.
      SetAttachment(inst, 0, bodies);
      for (uint32 i = 0; i < count; i++) {
         // Every body in the table must have been declared earlier in the stream.
         if (bodies[i] > 255 || !p.bodyDeclared[bodies[i]]) {
            return false;
         }
      }
      p.tableBodies[id] = uint16(count);
      return true;
   }
   case OP_DCL_INTERFACE: {
      inst.value[0] = (tok >> 11) & 1;
      if (!r.Read(&inst.value[1]) || !r.Read(&inst.value[2]) || !r.Read(&inst.value[3])) {
         return false;
      }
      uint32 id = inst.value[1], length = inst.value[2];
      // One word holds both numbers: 0x00020003 means an array of 2 and 3 tables.
      uint32 tables = inst.value[3] & 0xFFFF, arraySize = inst.value[3] >> 16;
      // The end of the range is held below 254, so the highest entry used is 252 and the loops
      // stay inside the arrays. The sum is formed in 64 bits.
      if (tables > 256 || arraySize < 1 || id > 252 || uint64(id) + arraySize >= 254) {
         return false;
      }
      for (uint32 i = id; i < id + arraySize; i++) {
         if (p.interfaceUsed[i]) {
            return false;
         }
      }
      for (uint32 i = id; i < id + arraySize; i++) {
         p.interfaceUsed[i] = 1;
      }
      // The size is stored at the first id of the range alone, so an interface call has to name
      // that id.
      p.interfaceRange[id] = uint16(arraySize);
      uint32 *ids = CopyWords(r, tables);
      if (!ids) {
         return false;
      }
      SetAttachment(inst, 1, ids);
      for (uint32 i = 0; i < tables; i++) {
         // Each table must exist and hold as many bodies as the interface has call sites, so one
         // site number is valid for all of them.
         if (ids[i] > 255 || p.tableBodies[ids[i]] == 0 || p.tableBodies[ids[i]] != length) {
            return false;
         }
      }
      return true;
   }
   case OP_DCL_INPUT_CONTROL_POINT_COUNT:
      // The count is kept in the parser too, because the control point declarations of the later
      // phases are limited by it.
      p.inputControlPointCount = inst.value[0] = (tok >> 11) & 0x3F;
      return true;
   case OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
      p.outputControlPointCount = inst.value[0] = (tok >> 11) & 0x3F;
      return inst.value[0] <= 32;
   case OP_DCL_TESS_DOMAIN:
      inst.value[0] = (tok >> 11) & 3;
      return inst.value[0] != 0;
   case OP_DCL_TESS_PARTITIONING: case OP_DCL_TESS_OUTPUT_PRIMITIVE:
      inst.value[0] = (tok >> 11) & 7;
      return inst.value[0] >= 1 && inst.value[0] <= 4;
   case OP_DCL_THREAD_GROUP:
      if (!r.Read(&inst.value[0]) || !r.Read(&inst.value[1]) || !r.Read(&inst.value[2])) {
         return false;
      }
      return inst.value[0] >= 1 && inst.value[0] <= 1024 && inst.value[1] >= 1 &&
             inst.value[1] <= 1024 && inst.value[2] >= 1 && inst.value[2] <= 64;
   case OP_DCL_UAV_TYPED:
      inst.value[0] = (tok >> 11) & 0x1F;
      inst.value[1] = (tok >> 16) & 1;
      return true;
   case OP_DCL_UAV_RAW:
      inst.value[0] = (tok >> 16) & 1;
      return true;
   case OP_DCL_UAV_STRUCTURED:
      // Token bit 16 lands in byte 0 and bit 23 in byte 1, the two places the dump reads.
      inst.value[0] = ((tok >> 16) & 1) | ((tok >> 23) & 1) << 8;
      return true;
   case OP_DCL_RESOURCE_RAW:
      inst.value[0] = (tok >> 11) & 0x1F;
      return true;
   default:
      // The same bit means other things for the opcodes handled above, so it is read as saturate
      // just where the row allows it.
      if (row.dstClass & SM4_CLASS_SATURATE) {
         inst.saturate = (tok >> 13) & 1;
      }
      return true;
   }
}

bool
ReadExtendedOpcodes(Parser &p, Reader &r, SM4Instruction &inst, uint32 tok)
{
   const uint32 op = inst.opcode;
   if (!(tok & 0x80000000u)) {
      return true;
   }
   // These two opcodes cannot carry extended tokens, so the top bit on them is an error.
   if (op == OP_DCL_FUNCTION_TABLE || op == OP_DCL_INTERFACE) {
      return false;
   }
   uint32 chain = 0;
   uint32 ext;
   do {
      // Each extended token says with its top bit whether another follows. Versions before 50
      // allow one, and the read fails at the end of the instruction, which bounds the loop.
      if (!r.Read(&ext) || (++chain > 1 && p.program->version != 50)) {
         return false;
      }
      switch (ext & 0x3F) {
      case 0:
         break;
      case 1:
         for (uint32 i = 0; i < 3; i++) {
            // Each offset is a signed four-bit number: 0x7 stays 7, 0x8 becomes -8 and 0xF becomes
            // -1.
            int32 v = int32((ext >> (9 + 4 * i)) & 0xF);
            inst.texelOffset[i] = int8(v >= 8 ? v - 16 : v);
         }
         break;
      case 2:
         if (p.program->version != 50) {
            return false;
         }
         inst.resourceDimension = (ext >> 6) & 0x1F;
         if (inst.resourceDimension < 1 || inst.resourceDimension > 12) {
            return false;
         }
         inst.hasResourceDimension = 1;
         break;
      case 3:
         if (p.program->version != 50) {
            return false;
         }
         for (uint32 i = 0; i < 4; i++) {
            // All four types have to be valid before the flag is set, so a set flag vouches for
            // the whole array.
            inst.returnType[i] = (ext >> (6 + 4 * i)) & 0xF;
            if (inst.returnType[i] < 1 || inst.returnType[i] > 9) {
               return false;
            }
         }
         inst.hasReturnType = 1;
         break;
      default:
         return false;
      }
   } while (ext & 0x80000000u);
   return true;
}

/* The rules of step 10 that are not declarations. */
bool
CheckAfterOperands(Parser &p, Reader &r, SM4Instruction &inst)
{
   const uint32 op = inst.opcode;
   switch (op) {
   case OP_DCL_INPUT_SGV: case OP_DCL_INPUT_SIV: case OP_DCL_INPUT_PS_SGV:
   case OP_DCL_INPUT_PS_SIV: case OP_DCL_OUTPUT_SGV: case OP_DCL_OUTPUT_SIV: {
      uint32 word;
      if (!r.Read(&word)) {
         return false;
      }
      // The name follows the operand in the low 16 bits. Numbers from 11 up are the tessellation
      // factors and need version 50.
      inst.systemValue = word & 0xFFFF;
      if (inst.systemValue < 1 || inst.systemValue > 22 ||
          (inst.systemValue >= 11 && p.program->version != 50)) {
         return false;
      }
      break;
   }
   case OP_CASE: {
      // CheckFlow has made sure that the innermost block is a switch, so the depth is not zero and
      // the set exists.
      CaseSet *set = p.blocks[p.depth - 1].cases;
      uint32 value = inst.src[0].immediate[0];
      // The top 11 bits of the hash give a start slot from 0 to 2047, the exact size of the index.
      uint32 slot = HashId(value) >> 21;
      while (set->slots[slot] != 0) {
         if (set->values[set->slots[slot] - 1] == value) {
            return false;
         }
         slot = (slot + 1) % kCaseSlots;
      }
      // The duplicate search runs first, so a repeated value and a value too many both refuse the
      // program. The count is raised before it is stored, which gives the index plus one.
      if (set->count == kMaxCases) {
         return false;
      }
      set->values[set->count++] = value;
      set->slots[slot] = uint16(set->count);
      break;
   }
   case OP_INTERFACE_CALL: {
      const SM4Operand &s = inst.src[0];
      if (s.index[0].representation != 0 || s.index[0].immediate > 255 ||
          p.interfaceRange[s.index[0].immediate] == 0) {
         return false;
      }
      break;
   }
   case OP_CALL: case OP_CALLC: {
      // A conditional call has its test as source 0 and the label as source 1.
      const SM4Operand &l = inst.src[op == OP_CALL ? 0 : 1];
      if (l.index[0].representation != 0) {
         return false;
      }
      ShaderParseSM4AddCall(p, l.index[0].immediate);
      break;
   }
   case OP_IF:
      // The test must be a single value: a one-component operand or one selected component.
      if (inst.src[0].numComponents != 1 &&
          !(inst.src[0].numComponents == 2 && inst.src[0].selectionMode == 2)) {
         return false;
      }
      break;
   case OP_LABEL: {
      const SM4Operand &l = inst.src[0];
      if (l.selectionMode != 0) {
         return false;
      }
      uint32 id = l.index[0].immediate;
      if (l.type == T_LABEL) {
         // A call may have entered this label already, so the entry is looked up and then marked.
         // A second definition is an error.
         uint32 index = FindLabel(p, id);
         if (p.labels.items[index].defined) {
            return false;
         }
         p.labels.items[index].defined = true;
         // Calls from here to the next label count as made by this subroutine.
         p.currentLabel = index;
      } else {
         // A function body has to be declared first and may be defined once. It has no place among
         // the labels, so its calls are not recorded as edges.
         if (id > 255 || !p.bodyDeclared[id] || p.bodyDefined[id]) {
            return false;
         }
         p.bodyDefined[id] = 1;
         p.currentLabel = -1;
      }
      break;
   }
   default:
      break;
   }
   // The words read above come before those a declaration reads itself, so the order of the two
   // steps matters for opcodes that need both.
   return Declare(p, r, inst);
}

bool
GrowInstructions(SM4Program *program, uint32 *capacity)
{
   if (program->instructionCount < *capacity) {
      return true;
   }
   if (*capacity >= SM4_MAX_INSTRUCTIONS) {
      return false;
   }
   // The array is made at its counted size, so this growth is the fallback. It doubles and is then
   // cut to the maximum, at which further instructions are refused.
   uint32 next = *capacity ? *capacity * 2 : 16;
   if (next > SM4_MAX_INSTRUCTIONS) {
      next = SM4_MAX_INSTRUCTIONS;
   }
   program->instructions = static_cast<SM4Instruction *>(KVRMemMgr_SafeRealloc(
      kPool, program->instructions, uint64(next) * sizeof(SM4Instruction)));
   *capacity = next;
   return true;
}

/*
 * The largest program's instruction array stays below 32 MiB, the most
 * the C allocator serves from its heap; above that every parse would map
 * fresh pages and fault each one in.
 */
static_assert(uint64(SM4_MAX_INSTRUCTIONS) * sizeof(SM4Instruction) + 65536 <= 32u << 20);

/*
 * The number of instructions the stream's lengths walk through, up to
 * the first unusable length and at most the most a program holds: the
 * instruction array is made once at its size instead of grown and copied.
 */
uint32
CountInstructions(const Reader &program)
{
   uint32 count = 0;
   uint64 pos = program.pos;
   while (pos < program.end && count < SM4_MAX_INSTRUCTIONS) {
      uint32 tok = program.words[pos];
      // The length rule is the one ParseInstruction applies: custom data has its length in the
      // second word, other opcodes in seven bits of the first.
      uint64 length = (tok & 0x7FF) == OP_CUSTOMDATA
                         ? (program.end - pos >= 2 ? program.words[pos + 1] : 0)
                         : (tok >> 24) & 0x7F;
      // The count goes up before the length is judged, so an instruction that will be refused has
      // a slot to be parsed into as well.
      count++;
      if (length == 0 || length > program.end - pos) {
         break;
      }
      pos += length;
   }
   return count;
}

bool
ParseInstruction(Parser &p, Reader &program, uint32 index)
{
   SM4Instruction &inst = p.program->instructions[index];
   // The main loop calls this while words remain, so the first one can be read without a test.
   uint32 tok = p.words[program.pos];
   uint64 begin = program.pos;
   uint64 length;
   inst.opcode = tok & 0x7FF;
   const uint32 op = inst.opcode;

   if (op == OP_CUSTOMDATA) {
      if (program.end - begin < 2) {
         return false;
      }
      // Custom data can be longer than seven bits allow, so its length has a word of its own and
      // includes the two header words.
      length = p.words[begin + 1];
      if (length < 2) {
         return false;
      }
   } else {
      length = (tok >> 24) & 0x7F;
      if (length == 0) {
         return false;
      }
   }
   // Comparing with what is left, instead of adding to the position, keeps the test free of
   // overflow.
   if (length > program.end - begin) {
      return false;
   }
   // The outer cursor moves to the next instruction at once; all further reading goes through a
   // reader of its own.
   program.pos = begin + length;
   Reader r = {p.words, begin + (op == OP_CUSTOMDATA ? 2 : 1), begin + length};

   if (op == OP_CUSTOMDATA) {
      inst.value[0] = tok >> 11;
      if (Stage(p) == SM4_PROGRAM_HULL && !CheckHullPhase(p, op, inst.value[0])) {
         return false;
      }
      if (inst.value[0] == 3) {
         uint64 payload = length - 2;
         // The payload is compared as a 64-bit number before it is narrowed for the copy. It must
         // consist of whole registers of four words, at most 1024 of them, and may occur once.
         if (payload < 1 || payload > 4096 || payload % 4 != 0 || p.icbSeen) {
            return false;
         }
         uint32 *copy = CopyWords(r, uint32(payload));
         // Word 4 is free for the length, since the pointer takes words 2 and 3. A payload of 8
         // words makes 2 registers.
         SetAttachment(inst, 0, copy);
         inst.value[4] = uint32(payload);
         p.icbSeen = true;
         p.icbSize = uint32(payload / 4);
      }
      // Other classes, such as comments, keep their number but not their words.
      return true;
   }

   switch (op) {
   case OP_BREAKC: case OP_CALLC: case OP_CONTINUEC: case OP_DISCARD: case OP_IF: case OP_RETC:
      inst.value[0] = (tok >> 18) & 1;
      break;
   case OP_TESSIL:
      inst.value[0] = (tok >> 11) & 0xF;
      if (inst.value[0] > 2 || !p.allowExtensions) {
         return false;
      }
      break;
   case OP_SYNC:
      // Four token bits are spread over four bytes, as the dump reads them. Outside compute
      // programs just byte 2, the UAV global flag, may be set.
      inst.value[0] = ((tok >> 12) & 1) | ((tok >> 11) & 1) << 8 | ((tok >> 14) & 1) << 16 |
                      ((tok >> 13) & 1) << 24;
      if (Stage(p) != SM4_PROGRAM_COMPUTE && (inst.value[0] & ~0x00FF0000u)) {
         return false;
      }
      break;
   default:
      break;
   }
   // Flow comes before the operands, so a case value finds its switch confirmed, and a return
   // outside any block has already ended the hull phase when the phase rules are asked.
   if (!CheckFlow(p, op, index)) {
      return false;
   }
   if (!ReadExtendedOpcodes(p, r, inst, tok)) {
      return false;
   }
   // The first value word takes part in choosing the row, so the controls that affect it are
   // decoded above, before the lookup.
   const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(op, inst.value[0]);
   if (!row || (op != OP_TESSIL && op >= SM4_OPCODE_COUNT)) {
      return false;
   }
   if (Stage(p) == SM4_PROGRAM_HULL && !CheckHullPhase(p, op, 0)) {
      return false;
   }
   if (!ReadControls(p, r, inst, tok, *row)) {
      return false;
   }
   if ((op == OP_INTERFACE_CALL || op == OP_DCL_FUNCTION_BODY ||
        op == OP_DCL_FUNCTION_TABLE || op == OP_DCL_INTERFACE) && !shaderInterfacesEnabled) {
      return false;
   }
   // With extensions allowed, the two plain sample opcodes pass in any stage. Others need the bit
   // of the current stage and version in their row.
   bool skipStage = (op == OP_SAMPLE || op == OP_SAMPLE_C) && p.allowExtensions;
   if (!skipStage && !(row->stageMask & p.stageBit)) {
      return false;
   }
   for (uint32 i = 0; i < row->dstCount; i++) {
      if (!ReadOperand(p, r, op, true, &inst.dst[i], *row, i)) {
         return false;
      }
      // The count goes up after each operand that was accepted, so a refused instruction does not
      // count a slot that is half read.
      inst.dstCount++;
   }
   for (uint32 i = 0; i < row->srcCount; i++) {
      // Source positions continue after the destinations, which is how the type rules and source
      // classes count them.
      if (!ReadOperand(p, r, op, false, &inst.src[i], *row, row->dstCount + i)) {
         return false;
      }
      inst.srcCount++;
   }
   if (!CheckAfterOperands(p, r, inst)) {
      return false;
   }
   // Words left over in the instruction are accepted as padding if they are zero; anything else
   // means the operands did not fill the stated length.
   while (r.pos < r.end) {
      if (r.words[r.pos++] != 0) {
         return false;
      }
   }
   return true;
}

/*
 * One signature list. Two entries may not share a component of a register,
 * except where they stand for different things: entries without a register
 * (depth and coverage outputs, both written with mask x and, having no
 * system-value number of their own here, as the same entry), and a
 * geometry program's outputs, which each stream declares again on the
 * same registers (the entries carry no stream).
 */
bool
SignatureList(const uint32 *words, uint32 count, SM4SignatureEntry **out, bool streams = false)
{
   uint8 byRegister[32] = {};
   for (uint32 i = 0; i < count; i++) {
      // An entry is five words: register, name, mask, component type and minimum precision. The
      // last two have to be zero here.
      const uint32 *e = words + 5 * i;
      uint32 reg = e[0], name = e[1], mask = e[2];
      if (name > 22 || mask < 1 || mask > 15 || e[3] != 0 || e[4] != 0) {
         return false;
      }
      if (reg == 0xFFFFFFFFu) {
         continue;
      }
      // The overlap mask has 32 entries, so the register is bounded before it is used as an index.
      if (reg > 31 || ((byRegister[reg] & mask) != 0 && !streams)) {
         return false;
      }
      byRegister[reg] |= uint8(mask);
   }
   if (count) {
      *out = static_cast<SM4SignatureEntry *>(
         KVRMemMgr_SafeMalloc(kPool, uint64(count) * sizeof(SM4SignatureEntry)));
      // The words are copied in one piece, which relies on the entry type being laid out as the
      // same five words.
      memcpy(*out, words, uint64(count) * sizeof(SM4SignatureEntry));
   }
   return true;
}

bool
ShaderParseSM4CopySignature(Parser &p, uint64 totalWords)
{
   SM4Program *prog = p.program;
   // The signature block starts right where the program ends. Fewer than four words there cannot
   // hold its header, and the program is accepted without signatures.
   uint64 remaining = totalWords - p.programEnd;
   if (remaining < 4) {
      return true;
   }
   const uint32 *h = p.words + p.programEnd;
   if (h[0] != SM4_SIGNATURE_MAGIC || h[1] > SM4_SIGNATURE_MAX_ENTRIES ||
       h[2] > SM4_SIGNATURE_MAX_ENTRIES || h[3] > SM4_SIGNATURE_MAX_ENTRIES) {
      return false;
   }
   uint64 entries = uint64(h[1]) + h[2] + h[3];
   // The header has 4 words and each entry 5: two inputs and one output need 19. The entry counts
   // are added in 64 bits before the comparison.
   if (4 + 5 * entries > remaining) {
      return false;
   }
   if (h[3] != 0 && prog->programType != SM4_PROGRAM_HULL &&
       prog->programType != SM4_PROGRAM_DOMAIN) {
      return false;
   }
   const uint32 *e = h + 4;
   if (!SignatureList(e, h[1], &prog->inputSignature)) {
      return false;
   }
   prog->inputSignatureCount = h[1];
   // Every count is stored after its list was accepted, so a failed list leaves its count at zero.
   if (!SignatureList(e + 5 * h[1], h[2], &prog->outputSignature,
                      prog->programType == SM4_PROGRAM_GEOMETRY)) {
      return false;
   }
   prog->outputSignatureCount = h[2];
   if (!SignatureList(e + 5 * (h[1] + h[2]), h[3], &prog->patchConstantSignature)) {
      return false;
   }
   prog->patchConstantSignatureCount = h[3];
   return true;
}

bool
ParseHeader(Parser &p, uint64 totalWords)
{
   SM4Program *prog = p.program;
   if (totalWords < 1) {
      return false;
   }
   uint32 version = p.words[0];
   uint32 group;
   switch (version & 0xFF) {
   // The group selects the bits that belong to this version; the column chosen below selects those
   // of the program type.
   case 0x40: prog->version = 40; group = 0x000F; break;
   case 0x41: prog->version = 41; group = 0x00F0; break;
   case 0x50:
      if (!p.allowSM5) {
         return false;
      }
      prog->version = 50;
      group = 0x3F00;
      break;
   default:
      return false;
   }
   uint32 type = version >> 16;
   const bool v50 = prog->version == 50;
   uint32 column;
   switch (type) {
   case 0:
      prog->programType = SM4_PROGRAM_PIXEL; column = 0x1044;
      // The limits are the sizes of the register files, and each is at most 32, the length of the
      // mask arrays and the width of the range sets.
      p.inputLimit = 32; p.outputLimit = 8;
      break;
   case 1:
      prog->programType = SM4_PROGRAM_VERTEX; column = 0x0111;
      p.inputLimit = p.outputLimit = prog->version == 40 ? 16 : 32;
      break;
   case 2:
      prog->programType = SM4_PROGRAM_GEOMETRY; column = 0x0822;
      p.inputLimit = prog->version == 40 ? 16 : 32;
      p.outputLimit = 32;
      // Output streams exist for geometry programs: four in version 50, otherwise one. The limit
      // stays 0 elsewhere.
      p.streamLimit = v50 ? 4 : 1;
      break;
   case 3: case 4: case 5:
      if (v50 && type != 5) {
         prog->programType = type == 3 ? SM4_PROGRAM_HULL : SM4_PROGRAM_DOMAIN;
         column = type == 3 ? 0x0200 : 0x0400;
         p.inputLimit = p.outputLimit = p.patchConstantLimit = 32;
         break;
      }
      if (!p.allowSM5) {
         return false;
      }
      prog->programType = SM4_PROGRAM_COMPUTE;
      column = 0x2088;
      break;
   default:
      return false;
   }
   // Group and column meet in one bit: a version 41 pixel program has 0x00F0 and 0x1044, which
   // leaves 0x0040. That bit is tested against the stage mask of every row.
   p.stageBit = group & column;
   if (totalWords < 2) {
      return false;
   }
   uint32 length = p.words[1];
   /* A length below 2 cannot hold its own header. */
   if (length < 2 || length > totalWords) {
      return false;
   }
   // The stated length counts words and includes the two header words; what lies beyond it is the
   // signature block.
   p.programEnd = length;
   return true;
}

bool
EndOfProgram(Parser &p)
{
   if (p.depth != 0) {
      return false;
   }
   // A call may come before its label, so missing definitions can be found only at the end.
   for (uint32 i = 0; i < p.labels.count; i++) {
      if (!p.labels.items[i].defined) {
         return false;
      }
   }
   if (ShaderParseSM4ReachesBody(p)) {
      return false;
   }
   const SM4Program *prog = p.program;
   if (prog->programType == SM4_PROGRAM_HULL) {
      if (!p.hadHsDecls) {
         return false;
      }
      // Without a control point phase the input points pass through unchanged. Their number and
      // signature must then match on both sides, apart from the semantic names, which are not
      // compared.
      if (!p.hadControlPointPhase) {
         if (p.outputControlPointCount != 0 &&
             p.outputControlPointCount != p.inputControlPointCount) {
            return false;
         }
         if (prog->inputSignatureCount != prog->outputSignatureCount) {
            return false;
         }
         for (uint32 i = 0; i < prog->inputSignatureCount; i++) {
            const SM4SignatureEntry &a = prog->inputSignature[i];
            const SM4SignatureEntry &b = prog->outputSignature[i];
            if (a.registerIndex != b.registerIndex || a.mask != b.mask ||
                a.componentType != b.componentType || a.minPrecision != b.minPrecision) {
               return false;
            }
         }
      }
   }
   return true;
}

/*
 * Zeroes all of an instruction but its operands, which ReadOperand clears
 * as it reads them: a record is over a kilobyte, most of it operand slots
 * an instruction leaves unused and no reader looks at (they go by dstCount
 * and srcCount), and zeroing every slot of a long program's array was most
 * of its parse.
 */
void
ClearInstruction(SM4Instruction *inst)
{
   static_assert(offsetof(SM4Instruction, src) ==
                 offsetof(SM4Instruction, dst) + sizeof inst->dst);
   static_assert(sizeof(SM4Instruction) == offsetof(SM4Instruction, src) + sizeof inst->src);
   // The cleared part includes the value words. FreeProgram reads attachment pointers from them,
   // so they have to be zero before the first step that can fail.
   memset(static_cast<void *>(inst), 0, offsetof(SM4Instruction, dst));
}

/* The main loop. */
bool
ShaderParseSM4ParseTokens(Parser &p, const void *tokens, uint32 byteLength)
{
   // Bytes beyond the last whole word are ignored here; the checking entry point refuses such a
   // length beforehand.
   const uint64 totalWords = byteLength / 4;
   p.words = static_cast<const uint32 *>(tokens);
   p.scope = &p.mainScope;
   p.lastTopLevelRet = -1;
   p.currentLabel = -1;

   // The header has to come first, since it tells where the program ends and the signatures begin.
   // The signatures are needed by EndOfProgram.
   if (!ParseHeader(p, totalWords) || !ShaderParseSM4CopySignature(p, totalWords)) {
      return false;
   }
   Reader program = {p.words, 2, p.programEnd};
   SM4Program *prog = p.program;
   uint32 capacity = CountInstructions(program);
   if (capacity != 0) {
      prog->instructions = static_cast<SM4Instruction *>(
         KVRMemMgr_SafeMalloc(kPool, uint64(capacity) * sizeof(SM4Instruction)));
   }
   while (program.pos < program.end) {
      if (!GrowInstructions(prog, &capacity)) {
         return false;
      }
      // The instruction is counted before it is parsed, so that freeing the program also covers
      // the one that failed.
      uint32 index = prog->instructionCount++;
      ClearInstruction(&prog->instructions[index]);
      if (!ParseInstruction(p, program, index)) {
         return false;
      }
   }
   return EndOfProgram(p);
}

Bool
Parse(const void *tokens, uint32 byteLength, SM4Program *program, bool allowSM5,
      bool allowExtensions)
{
   Parser p{};
   p.program = program;
   p.allowSM5 = allowSM5;
   p.allowExtensions = allowExtensions;
   bool ok = ShaderParseSM4ParseTokens(p, tokens, byteLength);
   // The lists and open case sets are released on success and on failure alike. The program is not
   // touched, so after a failure it still holds what was decoded.
   FreeLists(p);
   return ok;
}

} // namespace


Bool
ShaderParseSM4_ParseProgram(const void *tokens, uint32 byteLength, SM4Program *program)
{
   // The record is overwritten without being freed, so it must not own an earlier program. After a
   // failure the caller still has to free it.
   memset(program, 0, sizeof *program);
   return Parse(tokens, byteLength, program, true, true);
}


Bool
ShaderParseSM4_CheckProgram(uint32 expectedProgramType, const void *tokens,
                            uint32 byteLength, uint32 flags)
{
   if (byteLength % 4 != 0) {
      return FALSE;
   }
   SM4Program program = {};
   program.programType = ~0u;
   // The flag bits turn into booleans here, so any non-zero bit counts as allowed.
   bool ok = Parse(tokens, byteLength, &program, flags & SM4_CHECK_ALLOW_SM5,
                   flags & SM4_CHECK_ALLOW_EXTENSIONS);
   ok = ok && program.programType == expectedProgramType;
   // Just the verdict leaves this function, so the decoded program is freed in both cases.
   ShaderParseSM4_FreeProgram(&program);
   return ok;
}


void
ShaderParseSM4_FreeProgram(SM4Program *program)
{
   if (program == NULL) {
      return;
   }
   for (uint32 i = 0; i < program->instructionCount; i++) {
      SM4Instruction &inst = program->instructions[i];
      const void *a = nullptr;
      // Three kinds of instruction own a copied word list. An interface declaration keeps it in
      // pair 1 and the other two in pair 0, matching SetAttachment.
      if ((inst.opcode == OP_CUSTOMDATA && inst.value[0] == 3) ||
          inst.opcode == OP_DCL_FUNCTION_TABLE) {
         a = ShaderParseSM4_GetAttachment(&inst, 0);
      } else if (inst.opcode == OP_DCL_INTERFACE) {
         a = ShaderParseSM4_GetAttachment(&inst, 1);
      }
      KVRMemMgr_Free(kPool, const_cast<void *>(a));
   }
   KVRMemMgr_Free(kPool, program->instructions);
   // Pointers and counts are cleared after freeing, so freeing the same record again finds nothing
   // left.
   program->instructions = NULL;
   program->instructionCount = 0;
   KVRMemMgr_Free(kPool, program->inputSignature);
   KVRMemMgr_Free(kPool, program->outputSignature);
   KVRMemMgr_Free(kPool, program->patchConstantSignature);
   program->inputSignature = program->outputSignature = program->patchConstantSignature = NULL;
   program->inputSignatureCount = program->outputSignatureCount = 0;
   program->patchConstantSignatureCount = 0;
}


uint32
ShaderParseSM4_SystemValueToSemantic(uint32 systemValue)
{
   switch (systemValue) {
   case 1: return 0;    /* POSITION */
   case 2: return 20;   /* CLIP_DISTANCE */
   case 3: return 21;   /* CULL_DISTANCE */
   case 4: return 19;   /* LAYER */
   case 5: return 17;   /* VIEWPORTINDEX */
   case 6: return 18;   /* VERTEXID */
   case 7: return 7;    /* PRIM_ID */
   case 8: return 8;    /* INSTANCEID */
   case 9: return 22;   /* IS_FRONTFACE */
   case 10: return 16;  /* SAMPLE */
   default:
      if (systemValue >= 11 && systemValue <= 22) {
         // The twelve factors keep their order: 11 becomes 23 and 22 becomes 34. Any other number,
         // 0 included, must not be passed in.
         return systemValue + 12;   /* the final tessellation factors */
      }
      NOT_REACHED();
   }
}
