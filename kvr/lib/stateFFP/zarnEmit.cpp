/*
 * zarnEmit.cpp --
 *
 *    The program builder's token buffers, instruction and operand
 *    encoding, labels, sections, and create, finish and destroy.
 *
 *    The declaration buffer starts with the header and collects every
 *    finished section; the body buffer holds the current section's
 *    instructions until the section closes, when its declarations are
 *    written and the body is appended behind them. Label words are patched
 *    in place when their label is defined; a reference moves with the
 *    body it points into.
 */

#include <string.h>

#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"
#include "zarnEmitInt.h"

namespace {

// Each allocation and release in this code names this pool, including the finished program's
// words, so memory from here must go back through it.
constexpr uint32 kPool = KVRMEMPOOL_SHIM3DEMIT;

// Makes room for n more words, at least doubling the capacity when it grows. With 6 of 8 words
// used and n = 20, 26 are needed: exponent 4 gives 16, so 5 is taken, for 32 words. Growth may
// move the buffer, so callers keep indices across an append, not pointers.
void
Reserve(ZarnTokenBuffer *buffer, uint32 n)
{
   // The sum is made in 64 bits so that a large n cannot wrap and pass as fitting.
   uint64 need = uint64(buffer->count) + n;
   if (need <= buffer->capacity) {
      return;
   }
   uint32 exponent = buffer->exponent + 1;
   while ((uint64(1) << exponent) < need) {
      exponent++;
   }
   // Keeps 1 << exponent within a uint32, which the capacity is stored in.
   VERIFY(exponent < 32);
   buffer->words = static_cast<uint32 *>(
      KVRMemMgr_SafeRealloc(kPool, buffer->words, (uint64(1) << exponent) * sizeof(uint32)));
   buffer->exponent = exponent;
   buffer->capacity = uint32(1) << exponent;
}


// Zeroing count, capacity and exponent with the pointer leaves an empty buffer that Reserve can
// grow again, which AppendBody relies on when the next section starts.
void
FreeBuffer(ZarnTokenBuffer *buffer)
{
   KVRMemMgr_Free(kPool, buffer->words);
   memset(buffer, 0, sizeof *buffer);
}


/* The relative word of an index, and its outer word when it has one. */
void
AppendRelative(ZarnTokenBuffer *body, uint8 reg, uint8 flags, uint32 index,
               uint32 outer)
{
   // The top two bits of reg pick the component and the low six the register. Multiplying by 0x55
   // repeats the component in four 2-bit fields: reg 0x85 is register 5, component 2, swizzle
   // 0xAA.
   uint32 component = uint32(reg) >> 6;
   uint32 word = (reg & 0x3Fu) | (component * 0x55u) << 23;
   uint32 indices = ZARN_REL_INDEX_COUNT(flags);
   if (indices >= 1) {
      word |= (index & 0x7FFFu) << 8;
   }
   if (indices >= 2) {
      ZarnEmitAppend(body, { word | ZARN_REL_OUTER, (outer & 0xFFFFu) << 16 });
   } else {
      ZarnEmitAppend(body, { word });
   }
}


/*
 * The words of an operand after its word 0 (and word 1 of a source):
 * the first index's relative words, then the second index's.
 */
void
AppendIndexWords(ZarnTokenBuffer *body, const ZarnOperand &op)
{
   // The first index's constant part is already in word 0, so a word follows for it only when it
   // is relative. The second index has no room there and takes a word of its own, even when
   // constant.
   if ((op.rel0Flags & ZARN_REL_RELATIVE) != 0) {
      AppendRelative(body, op.rel0Register, op.rel0Flags, op.rel0Index, op.rel0Outer);
   }
   if (ZARN_OPERAND_INDEX_COUNT(op.file) >= 2) {
      bool relative = (op.rel1Flags & ZARN_REL_RELATIVE) != 0;
      ZarnEmitAppend(body, { (op.index1 & 0xFFFFu) << 16 |
                             (relative ? ZARN_DIM1_RELATIVE : 0) });
      if (relative) {
         AppendRelative(body, op.rel1Register, op.rel1Flags, op.rel1Index, op.rel1Outer);
      }
   }
}


/*
 * References into the body move with it into the declaration buffer,
 * behind what that buffer held.
 */
void
AppendBody(ZarnEmitter *builder)
{
   // Taken before the append, since it is where the body's first word will land. With 40 words
   // already there, a reference at body position 7 becomes position 47, and a label defined later
   // still patches the right word.
   uint32 offset = builder->declarations.count;
   for (ZarnLabelRef *ref = builder->labels; ref != nullptr; ref = ref->next) {
      if (ref->buffer == ZARN_BUFFER_BODY) {
         ref->buffer = ZARN_BUFFER_DECLARATIONS;
         ref->position += offset;
      }
   }
   ZarnEmitAppendWords(&builder->declarations, builder->body.words, builder->body.count);
   FreeBuffer(&builder->body);
}


} // namespace


void
ZarnEmitAppendWords(ZarnTokenBuffer *buffer, const uint32 *words, uint32 n)
{
   // An empty section has a null body pointer, and returning here keeps it away from memcpy.
   if (n == 0) {
      return;
   }
   // words must not point into this same buffer, because growing it may move the storage before
   // the copy.
   Reserve(buffer, n);
   memcpy(buffer->words + buffer->count, words, n * sizeof *words);
   buffer->count += n;
}


void
ZarnEmitAppend(ZarnTokenBuffer *buffer, std::initializer_list<uint32> words)
{
   ZarnEmitAppendWords(buffer, words.begin(), uint32(words.size()));
}


void
ZarnEmitAppendProperty(ZarnTokenBuffer *buffer, uint32 id, std::initializer_list<uint32> values)
{
   // The length counts the property token itself: a bare property has length 1, and one with three
   // values has length 4.
   uint32 length = uint32(values.size()) + 1;
   ZarnEmitAppend(buffer, { ZARN_TOKEN_PROPERTY | length << 3 | id << 11 });
   ZarnEmitAppendWords(buffer, values.begin(), uint32(values.size()));
}


// Records the first reason and logs it once; later ones are dropped. The pointer is stored and not
// the text, so what must outlive the builder. Emission can go on, and the caller learns of the
// refusal through ZarnEmit_Refused.
void
ZarnEmitRefuse(ZarnEmitter *builder, const char *what)
{
   if (builder->refusal == nullptr) {
      builder->refusal = what;
      Log_Warning("ZarnEmit: %s; the program is refused.\n", what);
   }
}


ZarnEmitter *
ZarnEmit_Create(uint32 programType)
{
   ZarnEmitter *builder =
      static_cast<ZarnEmitter *>(KVRMemMgr_SafeMalloc(kPool, sizeof(ZarnEmitter)));
   /*
    * Zero all but the tables read only below their counts: most of the
    * builder. The section's tables are emptied by the reset below.
    */
   auto clear = [](void *from, const void *to) {
      memset(from, 0, size_t(static_cast<const uint8 *>(to) - static_cast<uint8 *>(from)));
   };
   // These ranges follow the order of the members in ZarnEmitter. The stretches from inputs to
   // immediateCount and from functionBodies to refusal are skipped, so a member added there starts
   // out uninitialized unless it is set by hand, as indexableTempEnd is.
   clear(builder, &builder->inputs);
   builder->indexableTempEnd = 0;
   clear(&builder->immediateCount, &builder->functionBodies);
   clear(&builder->refusal, builder + 1);
   builder->programType = programType;
   StateRef_Init(&builder->stateRefs);
   ZarnEmitResetDeclarations(builder);
   // The header goes in first so that it stays at word 0. Its length field is still empty and
   // ZarnEmit_Finish fills it in.
   ZarnEmitAppend(&builder->declarations, { ZARN_HEADER_LENGTH, programType & 0xFu });
   return builder;
}


// Closes the last section and hands the words and state references to the program. Labels must be
// defined before this, since the buffers they would patch are no longer the builder's. The builder
// itself still has to be destroyed; inputs and outputs may be null.
void
ZarnEmit_Finish(ZarnEmitter *builder, ZarnCompiledProgram *program,
                ZarnSemanticRecord *inputs, ZarnOutputList *outputs)
{
   ZarnEmitWriteDeclarations(builder);
   AppendBody(builder);
   ZarnTokenBuffer &words = builder->declarations;
   // Patched last, when the count is final and no append can move the buffer. The value above bit
   // 8 is the number of words behind the header.
   words.words[0] = ZARN_HEADER_LENGTH | (words.count - ZARN_HEADER_LENGTH) << 8;

   program->words = words.words;
   program->capacity = words.capacity;
   // The program owns the words now. Without this reset ZarnEmit_Destroy would free them under it.
   memset(&words, 0, sizeof words);
   StateRef_Move(&builder->stateRefs, &program->stateRefs);

   if (inputs != nullptr) {
      memset(inputs, 0, ZARN_EMIT_INPUT_LIST_SIZE * sizeof *inputs);
      for (uint32 i = 0; i < builder->inputs.count; i++) {
         const ZarnIOEntry &in = builder->inputs.entries[i];
         // The input list is indexed by register, and registers beyond its size are left out. The
         // third field is 1 for a declared register, while the fill above leaves 0 for the rest.
         // Outputs below keep the order of their entries instead.
         if (in.reg < ZARN_EMIT_INPUT_LIST_SIZE) {
            inputs[in.reg] = { uint8(in.semantic), uint8(in.semanticIndex), 1 };
         }
      }
   }
   if (outputs != nullptr) {
      outputs->count = builder->outputs.count;
      for (uint32 i = 0; i < builder->outputs.count; i++) {
         const ZarnIOEntry &out = builder->outputs.entries[i];
         outputs->records[i] = { uint8(out.semantic), uint8(out.semanticIndex), out.mask };
      }
   }
}


void
ZarnEmit_Destroy(ZarnEmitter *builder)
{
   if (builder == nullptr) {
      return;
   }
   FreeBuffer(&builder->declarations);
   FreeBuffer(&builder->body);
   while (builder->labels != nullptr) {
      // The link is read before its node is freed.
      ZarnLabelRef *next = builder->labels->next;
      KVRMemMgr_Free(kPool, builder->labels);
      builder->labels = next;
   }
   while (builder->labelDefs != nullptr) {
      ZarnLabelDef *next = builder->labelDefs->next;
      KVRMemMgr_Free(kPool, builder->labelDefs);
      builder->labelDefs = next;
   }
   ZarnEmitFreeImmediateIndex(builder);
   StateRef_Free(&builder->stateRefs);
   KVRMemMgr_Free(kPool, builder);
}


void
ZarnEmit_FreeProgram(uint32 *words)
{
   KVRMemMgr_Free(kPool, words);
}


Bool
ZarnEmit_Refused(const ZarnEmitter *builder)
{
   return builder->refusal != nullptr;
}


// Starts an instruction: appends its token and the optional extension words, and returns the
// token's index. Operands come next, and ZarnEmit_EndInstruction must then fill in the length,
// which is still 0 here.
uint32
ZarnEmit_BeginInstruction(ZarnEmitter *builder, uint32 opcode, Bool saturate,
                          Bool testNonZero, uint32 dstCount, uint32 srcCount,
                          ZarnInstructionExt ext)
{
   ZarnTokenBuffer *body = &builder->body;
   uint32 tokenIndex = body->count;
   uint32 token = ZARN_TOKEN_INSTRUCTION | (opcode & 0xFFu) << 11 |
                  (saturate ? ZARN_INST_SATURATE : 0) | (dstCount & 3u) << 20 |
                  (srcCount & 0xFu) << 22 | (testNonZero ? ZARN_INST_TEST_NONZERO : 0);
   // Holds the token's place; its value is not complete until the extension words below are
   // decided.
   ZarnEmitAppend(body, { 0 });

   // Each offset is packed as a 4-bit two's complement value: (-1, 2, 0) becomes 0x02F. If the
   // three are zero, neither the word nor its flag is emitted.
   uint32 offsets = (uint32(ext.texelOffsets[0]) & 0xFu) |
                    (uint32(ext.texelOffsets[1]) & 0xFu) << 4 |
                    (uint32(ext.texelOffsets[2]) & 0xFu) << 8;
   if (offsets != 0) {
      token |= ZARN_INST_TEXEL_OFFSETS;
      ZarnEmitAppend(body, { offsets });
   }
   if (ext.hasDimension) {
      token |= ZARN_INST_RESOURCE_DIM;
      ZarnEmitAppend(body, { ext.dimension & 0xFu });
   }
   if (ext.hasReturnTypes) {
      token |= ZARN_INST_RETURN_TYPES;
      ZarnEmitAppend(body, { ext.returnTypes });
   }
   /*
    * BGNSUB always carries the flags word, which holds its function-body
    * bit; readers take one flags word, so it holds the operation flags too.
    */
   uint32 flags = ext.hasFlags ? ext.flags & 0xFu : 0;
   if (opcode == ZARN_OP_BGNSUB) {
      flags |= ext.functionBody ? ZARN_INST_FLAG_FUNCTION_BODY : 0;
   }
   if (ext.hasFlags || opcode == ZARN_OP_BGNSUB) {
      token |= ZARN_INST_FLAGS;
      ZarnEmitAppend(body, { flags });
   }
   // Indexed anew through body->words, because the appends above may have moved the buffer.
   body->words[tokenIndex] = token;
   builder->instructionCount++;
   return tokenIndex;
}


void
ZarnEmit_DstOperand(ZarnEmitter *builder, ZarnOperand op)
{
   uint32 word = ZARN_OPERAND_FILE(op.file) | (op.modifiers & ZARN_MOD_MASK) << 6;
   // A file without an index leaves the field zero. A destination has 16 bits for the index, a
   // source 15, because the layouts of the two words differ.
   if (ZARN_OPERAND_INDEX_COUNT(op.file) >= 1) {
      word |= (op.index0 & 0xFFFFu) << 12;
   }
   if ((op.rel0Flags & ZARN_REL_RELATIVE) != 0) {
      word |= ZARN_DST_RELATIVE;
   }
   if (ZARN_OPERAND_INDEX_COUNT(op.file) >= 2) {
      word |= ZARN_DST_SECOND_INDEX;
   }
   ZarnEmitAppend(&builder->body, { word });
   AppendIndexWords(&builder->body, op);
}


void
ZarnEmit_SrcOperand(ZarnEmitter *builder, ZarnOperand op)
{
   uint32 swizzle = op.swizzle;
   uint32 word1 = (op.modifiers & ZARN_MOD_NEGATE) != 0 ? ZARN_SRC1_NEGATE : 0;
   // A single-component operand uses the low two swizzle bits and repeats them: component 1
   // becomes 0x55, so each lane reads the same one.
   if ((op.single & 1) != 0) {
      swizzle = (swizzle & 3u) * 0x55u;
      word1 |= ZARN_SRC1_SINGLE;
   }
   uint32 word = ZARN_OPERAND_FILE(op.file) | swizzle << 23 |
                 ((op.modifiers & ZARN_MOD_ABSOLUTE) != 0 ? ZARN_SRC_ABSOLUTE : 0);
   if (ZARN_OPERAND_INDEX_COUNT(op.file) >= 1) {
      word |= (op.index0 & 0x7FFFu) << 8;
   }
   if ((op.rel0Flags & ZARN_REL_RELATIVE) != 0) {
      word |= ZARN_SRC_RELATIVE;
   }
   if (ZARN_OPERAND_INDEX_COUNT(op.file) >= 2) {
      word |= ZARN_SRC_SECOND_INDEX;
   }
   ZarnEmitAppend(&builder->body, { word, word1 });
   AppendIndexWords(&builder->body, op);
}


// Sets the length, counted from the token to the current end of the body. It must follow the last
// operand or label word, and no other instruction may be started in between, or its words would be
// counted too.
void
ZarnEmit_EndInstruction(ZarnEmitter *builder, uint32 tokenIndex)
{
   uint32 length = (builder->body.count - tokenIndex) & 0xFFu;
   uint32 &token = builder->body.words[tokenIndex];
   token = (token & ~(0xFFu << 3)) | length << 3;
}


void
ZarnEmit_Instruction(ZarnEmitter *builder, uint32 opcode, uint32 dstCount,
                     const ZarnOperand *dsts, uint32 srcCount,
                     const ZarnOperand *srcs, ZarnInstructionExt ext)
{
   // Saturation is a property of the instruction, so it is taken from the first destination, and
   // the nonzero test likewise from the first source. The count checks let a caller pass no array
   // when a count is 0.
   Bool saturate = dstCount > 0 && (dsts[0].modifiers & ZARN_MOD_SATURATE) != 0;
   Bool test = srcCount > 0 && (srcs[0].modifiers & ZARN_MOD_TEST_NONZERO) != 0;
   uint32 token = ZarnEmit_BeginInstruction(builder, opcode, saturate, test,
                                            dstCount, srcCount, ext);
   for (uint32 i = 0; i < dstCount; i++) {
      ZarnEmit_DstOperand(builder, dsts[i]);
   }
   for (uint32 i = 0; i < srcCount; i++) {
      ZarnEmit_SrcOperand(builder, srcs[i]);
   }
   ZarnEmit_EndInstruction(builder, token);
}


// Attaches a label to the instruction at tokenIndex, between its begin and its end so that the
// length includes the label word. A known label is written at once; otherwise a reference is
// queued for ZarnEmit_DefineLabel to patch.
void
ZarnEmit_LabelReference(ZarnEmitter *builder, uint32 tokenIndex, uint32 label)
{
   /* A label defined before its call is known already. */
   for (const ZarnLabelDef *def = builder->labelDefs; def != nullptr; def = def->next) {
      if (def->label == label) {
         ZarnEmitLabelWord(builder, tokenIndex, def->ordinal);
         return;
      }
   }
   ZarnLabelRef *ref =
      static_cast<ZarnLabelRef *>(KVRMemMgr_SafeCalloc(kPool, 1, sizeof *ref));
   ref->buffer = ZARN_BUFFER_BODY;
   // Noted before the label word is appended, so this is the position that word is about to take.
   ref->position = builder->body.count;
   ref->label = label;
   ref->next = builder->labels;
   builder->labels = ref;
   ZarnEmitLabelWord(builder, tokenIndex, 0);
}


void
ZarnEmitLabelWord(ZarnEmitter *builder, uint32 tokenIndex, uint32 label)
{
   builder->body.words[tokenIndex] |= ZARN_INST_LABEL;
   ZarnEmitAppend(&builder->body, { label & 0xFFFFFFu });
}


// Binds a label to the next instruction to be started: after 12 instructions its ordinal is 12,
// counting from 0. References queued so far are patched, and later ones find the definition. A
// second definition returns FALSE and changes nothing.
Bool
ZarnEmit_DefineLabel(ZarnEmitter *builder, uint32 label)
{
   for (const ZarnLabelDef *def = builder->labelDefs; def != nullptr; def = def->next) {
      if (def->label == label) {
         return FALSE;
      }
   }
   ZarnLabelDef *def =
      static_cast<ZarnLabelDef *>(KVRMemMgr_SafeCalloc(kPool, 1, sizeof *def));
   def->label = label;
   def->ordinal = builder->instructionCount;
   def->next = builder->labelDefs;
   builder->labelDefs = def;
   for (ZarnLabelRef *ref = builder->labels; ref != nullptr; ref = ref->next) {
      if (ref->label != label || ref->resolved) {
         continue;
      }
      // A reference from a section already closed has moved to the declaration buffer, and one
      // from the current section is still in the body.
      ZarnTokenBuffer &buffer = ref->buffer == ZARN_BUFFER_BODY ?
                                builder->body : builder->declarations;
      uint32 &word = buffer.words[ref->position];
      word = (word & ~0xFFFFFFu) | (builder->instructionCount & 0xFFFFFFu);
      ref->resolved = 1;
   }
   return TRUE;
}


// Looks at references, not definitions, so a label that is never used does not matter and a
// program without references passes.
Bool
ZarnEmit_AllLabelsResolved(const ZarnEmitter *builder)
{
   for (const ZarnLabelRef *ref = builder->labels; ref != nullptr; ref = ref->next) {
      if (!ref->resolved) {
         return FALSE;
      }
   }
   return TRUE;
}


void
ZarnEmit_BeginSection(ZarnEmitter *builder, uint32 section)
{
   // The order matters: the closing section's declarations are written from its tables before the
   // tables are reset, its body goes behind them, and the new section's token comes last.
   ZarnEmitWriteDeclarations(builder);
   ZarnEmitResetDeclarations(builder);
   AppendBody(builder);
   ZarnEmitAppend(&builder->declarations, { ZARN_TOKEN_SECTION | section << 3 });
}


void
ZarnEmit_SetRefactoringAllowed(ZarnEmitter *builder)
{
   // Properties go straight to the declaration buffer, at its current end. The body is appended
   // later, so a property set while a section is open lands ahead of that section's instructions
   // even if some were already emitted.
   ZarnEmitAppendProperty(&builder->declarations, ZARN_PROPERTY_REFACTORING_ALLOWED, {});
}


void
ZarnEmit_SetRawAndStructuredBuffers(ZarnEmitter *builder)
{
   ZarnEmitAppendProperty(&builder->declarations, ZARN_PROPERTY_ENABLE_RAW_AND_STRUCTURED_BUFFERS, {});
}


void
ZarnEmit_SetDoublePrecision(ZarnEmitter *builder)
{
   ZarnEmitAppendProperty(&builder->declarations, ZARN_PROPERTY_ENABLE_DOUBLE_PRECISION_FLOAT_OPS, {});
}


void
ZarnEmit_SetForceEarlyDepthStencil(ZarnEmitter *builder)
{
   ZarnEmitAppendProperty(&builder->declarations, ZARN_PROPERTY_FORCE_EARLY_DEPTH_STENCIL, {});
}


void
ZarnEmit_SetThreadGroupCount(ZarnEmitter *builder, uint32 x, uint32 y, uint32 z)
{
   // The three counts follow the token as one word each, making the property four words long.
   ZarnEmitAppendProperty(&builder->declarations, ZARN_PROPERTY_THREAD_GROUP_COUNT, { x, y, z });
}
