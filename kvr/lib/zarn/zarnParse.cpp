/*
 * zarnParse.cpp --
 *
 *    The token iterator of the intermediate form. Programs reach it from
 *    the builder, but a reader of a guest's shader must hold even when a
 *    stream is not what the builder writes: every word is taken through a
 *    cursor bounded by the end the header declares, and the first word
 *    that is missing, or a count the records cannot hold, turns the token
 *    into a malformed one at the end of the body.
 */

#include <string.h>

#include "zarnParse.h"

namespace {

// Keeps position_ at or below end_. A failure is remembered and not cleared, so the decoders can
// read on without testing each word, and ZarnParse_Next asks Bad once at the end.
class Cursor {
public:
   Cursor(const uint32 *words, uint32 position, uint32 end)
      : words_(words), position_(position), end_(end) {}

   uint32 Take()
   {
      // The 0 returned here reads as a word with no flags set, so little further decoding follows
      // from it.
      if (position_ >= end_) {
         bad_ = true;
         return 0;
      }
      return words_[position_++];
   }

   /* The next n words in place, or NULL when fewer remain. */
   const uint32 *Span(uint32 n)
   {
      // Comparing with the words left cannot wrap, because position_ does not pass end_; adding a
      // huge n to position_ could.
      if (n > end_ - position_) {
         bad_ = true;
         return nullptr;
      }
      const uint32 *span = words_ + position_;
      position_ += n;
      return span;
   }

   // For words that are present but hold a value the decoders cannot accept.
   void Refuse() { bad_ = true; }
   bool Bad() const { return bad_; }
   uint32 Position() const { return position_; }

private:
   const uint32 *words_;
   uint32 position_;
   uint32 end_;
   bool bad_ = false;
};


/* The relative word of an index and, when it says so, its outer word. */
void
DecodeRelative(Cursor &cursor, uint32 &rel, uint32 &outer)
{
   rel = cursor.Take();
   if ((rel & ZARN_REL_OUTER) != 0) {
      outer = cursor.Take();
   }
}


// The order in the stream is the first index's relative words, then dim1, then the relative words
// that dim1 asks for. Fields whose flag is unset keep the zeros from ZarnParse_Next.
template <typename Operand>
void
DecodeIndices(Cursor &cursor, Operand &op, bool relative, bool second)
{
   if (relative) {
      DecodeRelative(cursor, op.rel0, op.rel0Outer);
   }
   if (second) {
      op.dim1 = cursor.Take();
      if ((op.dim1 & ZARN_DIM1_RELATIVE) != 0) {
         DecodeRelative(cursor, op.rel1, op.rel1Outer);
      }
   }
}


// The range comes first, then the optional extra and semantic words, then the words of the
// register file. Each file must take exactly its own words, or the next token would start in the
// wrong place.
void
DecodeDcl(Cursor &cursor, uint32 token, ZarnIterDcl &dcl)
{
   dcl.range = cursor.Take();
   if ((token & ZARN_DCL_EXTRA) != 0) {
      dcl.extra = cursor.Take();
   }
   if ((token & ZARN_DCL_SEMANTIC) != 0) {
      dcl.semantic = cursor.Take();
   }
   switch (ZARN_DCL_FILE(token)) {
   case ZARN_FILE_RES:
      dcl.resource = cursor.Take();
      dcl.value0 = cursor.Take();
      break;
   case ZARN_FILE_UAV:
      dcl.view = cursor.Take();
      dcl.value0 = cursor.Take();
      break;
   case ZARN_FILE_THREAD_GROUP_SHARED_MEMORY:
      dcl.tgsmKind = cursor.Take();
      switch (dcl.tgsmKind & 0xF) {
      case ZARN_TGSM_RAW:
         dcl.value0 = cursor.Take();
         break;
      case ZARN_TGSM_STRUCTURED:
         dcl.value0 = cursor.Take();
         dcl.value1 = cursor.Take();
         break;
      default:
         cursor.Refuse();
         break;
      }
      break;
   case ZARN_FILE_FUNCTION_TABLE:
      dcl.value0 = cursor.Take();
      // The list stays in the program's words and is not copied, so it is usable only as long as
      // they are.
      dcl.list = cursor.Span(dcl.value0);
      break;
   case ZARN_FILE_INTERFACE:
      dcl.interfaceDynamic = cursor.Take();
      dcl.interfaceFirstSize = cursor.Take();
      // The table count comes before the second size in the stream, although the list it measures
      // comes after both.
      dcl.value0 = cursor.Take();
      dcl.interfaceTableCount = dcl.value0;
      dcl.interfaceSecondSize = cursor.Take();
      dcl.list = cursor.Span(dcl.value0);
      break;
   default:
      break;
   }
}


void
DecodeInstruction(Cursor &cursor, uint32 token, ZarnIterInst &inst)
{
   uint32 dsts = ZARN_INST_DST_COUNT(token);
   uint32 srcs = ZARN_INST_SRC_COUNT(token);
   // Tested before anything is stored, because the operand arrays in the record have fixed sizes.
   if (dsts > ZARN_ITER_MAX_DSTS || srcs > ZARN_ITER_MAX_SRCS) {
      cursor.Refuse();
      return;
   }
   // The optional words follow in this fixed order, each present only if its flag is set.
   // Reordering these reads would give words to the wrong fields.
   if ((token & ZARN_INST_LABEL) != 0) {
      inst.label = cursor.Take();
   }
   if ((token & ZARN_INST_TEXEL_OFFSETS) != 0) {
      inst.texelOffsets = cursor.Take();
   }
   if ((token & ZARN_INST_RESOURCE_DIM) != 0) {
      inst.resourceDim = cursor.Take();
   }
   if ((token & ZARN_INST_RETURN_TYPES) != 0) {
      inst.returnTypes = cursor.Take();
   }
   if ((token & ZARN_INST_FLAGS) != 0) {
      inst.flags = cursor.Take();
   }
   for (uint32 i = 0; i < dsts && !cursor.Bad(); i++) {
      ZarnIterDst &dst = inst.dst[i];
      dst.token = cursor.Take();
      DecodeIndices(cursor, dst, (dst.token & ZARN_DST_RELATIVE) != 0,
                    (dst.token & ZARN_DST_SECOND_INDEX) != 0);
   }
   for (uint32 i = 0; i < srcs && !cursor.Bad(); i++) {
      ZarnIterSrc &src = inst.src[i];
      src.token = cursor.Take();
      src.token1 = cursor.Take();
      DecodeIndices(cursor, src, (src.token & ZARN_SRC_RELATIVE) != 0,
                    (src.token & ZARN_SRC_SECOND_INDEX) != 0);
   }
}


/* A block of value words: its length field counts word 0. */
const uint32 *
DecodeValues(Cursor &cursor, uint32 length, uint32 &count)
{
   // A length of 0 would wrap to a huge count in the subtraction below.
   if (length == 0) {
      cursor.Refuse();
      return nullptr;
   }
   count = length - 1;
   return cursor.Span(count);
}

} // namespace


// On failure words stays null, so ZarnParse_Done reports the end at once and ZarnParse_Next gives
// a malformed token.
Bool
ZarnParse_Begin(ZarnIterator *iterator, const uint32 *words)
{
   memset(iterator, 0, sizeof *iterator);
   iterator->header0 = words[0];
   uint32 headerLength = words[0] & 0xFF;
   if (headerLength < ZARN_HEADER_LENGTH) {
      return FALSE;
   }
   iterator->words = words;
   iterator->header1 = words[1];
   // Starts after the declared header length, not the minimum one, so a longer header is stepped
   // over.
   iterator->position = headerLength;
   return TRUE;
}


void
ZarnParse_Next(ZarnIterator *iterator)
{
   uint32 end = ZarnParse_EndPosition(iterator);
   // Clears the previous token's record. The printers rely on this, as optional words that are
   // absent then read as zero.
   memset(&iterator->u, 0, sizeof iterator->u);
   if (iterator->words == nullptr || iterator->position >= end) {
      iterator->token = ZARN_TOKEN_MALFORMED;
      iterator->position = end;
      return;
   }
   Cursor cursor(iterator->words, iterator->position, end);
   uint32 token = cursor.Take();
   iterator->token = token;

   switch (ZARN_TOKEN_KIND(token)) {
   case ZARN_TOKEN_DCL:
      DecodeDcl(cursor, token, iterator->u.dcl);
      break;
   case ZARN_TOKEN_IMM:
      iterator->u.imm.values =
         DecodeValues(cursor, ZARN_IMM_LENGTH(token), iterator->u.imm.count);
      break;
   case ZARN_TOKEN_INSTRUCTION:
      DecodeInstruction(cursor, token, iterator->u.inst);
      break;
   case ZARN_TOKEN_PROPERTY: {
      uint32 count = 0;
      const uint32 *values =
         DecodeValues(cursor, ZARN_PROPERTY_LENGTH(token), count);
      if (values != nullptr) {
         // Values beyond the array are not kept, but the cursor has passed them all, so the next
         // token still starts in the right place.
         uint32 held = count < ZARN_ITER_MAX_PROPERTY_VALUES ?
                       count : ZARN_ITER_MAX_PROPERTY_VALUES;
         memcpy(iterator->u.property.values, values, held * sizeof *values);
      }
      break;
   }
   default:
      /* SECTION is the token alone; kinds 5-7 step one word. */
      break;
   }

   // A half-read record is cleared, so no caller sees some of its fields. Moving to the end stops
   // the iteration, since the start of the next token is unknown.
   if (cursor.Bad()) {
      memset(&iterator->u, 0, sizeof iterator->u);
      iterator->token = ZARN_TOKEN_MALFORMED;
      iterator->position = end;
      return;
   }
   iterator->position = cursor.Position();
}


Bool
ZarnParse_Done(const ZarnIterator *iterator)
{
   return iterator->words == nullptr ||
          iterator->position >= ZarnParse_EndPosition(iterator);
}


// The low 8 bits of the first header word are the header length and the upper 24 the body length,
// both in words: 0x00000A02 gives 2 + 10 = 12. The sum cannot overflow 32 bits.
uint32
ZarnParse_EndPosition(const ZarnIterator *iterator)
{
   return (iterator->header0 & 0xFF) + (iterator->header0 >> 8);
}


// There is nothing to release, because the iterator only points into the caller's words.
void
ZarnParse_End(ZarnIterator *iterator)
{
   (void)iterator;
}


uint32
ZarnParse_GetProgramType(const ZarnIterator *iterator)
{
   return iterator->header1 & 0xF;
}
