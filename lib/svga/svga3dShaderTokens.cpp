/*
 * svga3dShaderTokens.cpp --
 *
 *    The SM1-3 token walker. Every read goes through ReadTokens, which
 *    checks the count against the end before touching a token, so no
 *    stream, however broken, is read past its last whole token. The
 *    opcode table is generated from svga3dShaderOps.tab.
 */

#include <string.h>

#include "svga3dShaderTokens.h"
#include "svga3dShaderTokensInt.h"

namespace {

constexpr uint32 VERTEX_VERSIONS[] = {
   0xFFFE0100, 0xFFFE0101, 0xFFFE0200, 0xFFFE0201, 0xFFFE0300,
};
constexpr uint32 PIXEL_VERSIONS[] = {
   0xFFFF0100, 0xFFFF0101, 0xFFFF0102, 0xFFFF0103, 0xFFFF0104,
   0xFFFF0200, 0xFFFF0201, 0xFFFF0300,
};

bool
HasError(const SVGA3dShaderTokenReader *reader)
{
   return (reader->readerFlags & SVGA3D_SHADER_READER_ERROR) != 0;
}

void
SetError(SVGA3dShaderTokenReader *reader)
{
   reader->readerFlags |= SVGA3D_SHADER_READER_ERROR;
}

/* Reads one token into slot, noting where it sat. */
bool
ReadSlot(SVGA3dShaderTokenReader *reader, SVGA3dShaderInstruction *instruction,
         SVGA3dShaderTokenPlaces *places, uint32 slot)
{
   uint32 at = (uint32)(reader->cursor - reader->start);
   if (!SVGA3dShader_ReadTokens(reader, 4, &instruction->tokens[slot])) {
      return false;
   }
   if (places != nullptr) {
      places->index[slot] = at;
   }
   return true;
}

/* Reads count raw operand tokens into slots 1 onwards (def, dcl and friends). */
bool
ReadRaw(SVGA3dShaderTokenReader *reader, SVGA3dShaderInstruction *instruction,
        SVGA3dShaderTokenPlaces *places, uint32 count)
{
   for (uint32 slot = 1; slot <= count; slot++) {
      if (!ReadSlot(reader, instruction, places, slot)) {
         return false;
      }
   }
   return true;
}

/* The table's source count adjusted for the program's version. */
uint32
SourceCount(const SVGA3dShaderTokenReader *reader, uint32 opcode, uint32 count)
{
   bool pixel = (reader->readerFlags & SVGA3D_SHADER_READER_PIXEL) != 0;
   uint32 major = SVGA3dShaderMajor(reader);
   uint32 minor = SVGA3dShaderMinor(reader);

   if (opcode == SVGA3D_SHADER_OP_SINCOS) {
      return major >= 3 ? 1 : 3;
   }
   if (pixel && major == 1 && minor == 4 &&
       (opcode == SVGA3D_SHADER_OP_TEXCOORD || opcode == SVGA3D_SHADER_OP_TEX)) {
      return 1;
   }
   if (pixel && major >= 2 && opcode == SVGA3D_SHADER_OP_TEX) {
      return 2;
   }
   return count;
}

} // namespace

const SVGA3dShaderOpcodeInfo *
SVGA3dShader_LookupOpcode(uint32 opcode)
{
   if (opcode >= SVGA3D_SHADER_OPCODE_COUNT ||
       svga3dShaderOpcodeTable[opcode].irOpcode == SVGA3D_SHADER_IR_INVALID) {
      return nullptr;
   }
   return &svga3dShaderOpcodeTable[opcode];
}

Bool
SVGA3dShader_ReadTokens(SVGA3dShaderTokenReader *reader, uint32 byteCount, void *out)
{
   if (HasError(reader)) {
      return false;
   }
   size_t count = ((size_t)byteCount + 3) / 4;
   if (count > (size_t)(reader->end - reader->cursor)) {
      SetError(reader);
      return false;
   }
   if (out != nullptr) {
      memcpy(out, reader->cursor, byteCount);
   }
   reader->cursor += count;
   return true;
}

Bool
SVGA3dShaderIsAcceptedVersion(uint32 version, Bool isPixelShader)
{
   if (isPixelShader) {
      for (uint32 v : PIXEL_VERSIONS) {
         if (v == version) {
            return true;
         }
      }
      return false;
   }
   for (uint32 v : VERTEX_VERSIONS) {
      if (v == version) {
         return true;
      }
   }
   return false;
}

Bool
SVGA3dShader_BeginTokens(const uint32 *tokens, uint32 byteSize, Bool isPixelShader,
                         SVGA3dShaderTokenReader *reader)
{
   memset(reader, 0, sizeof *reader);
   if (byteSize < 4) {
      SetError(reader);
      return false;
   }
   reader->start = tokens;
   reader->end = tokens + byteSize / 4;
   reader->cursor = tokens + 1;
   reader->versionToken = tokens[0];
   if (isPixelShader) {
      reader->readerFlags |= SVGA3D_SHADER_READER_PIXEL;
   }
   if (!SVGA3dShaderIsAcceptedVersion(reader->versionToken, isPixelShader)) {
      SetError(reader);
      return false;
   }
   return true;
}

Bool
SVGA3dShaderNextInstructionAt(SVGA3dShaderTokenReader *reader,
                              SVGA3dShaderInstruction *instruction,
                              SVGA3dShaderOpcodeInfo *info,
                              SVGA3dShaderTokenPlaces *places)
{
   memset(instruction, 0, sizeof *instruction);
   memset(info, 0, sizeof *info);
   if (places != nullptr) {
      memset(places, 0xFF, sizeof *places);
   }

   if (!ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_INSTRUCTION)) {
      return false;
   }
   uint32 token = instruction->tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION];
   uint32 opcode = token & 0xFFFF;

   switch (opcode) {
   case SVGA3D_SHADER_OP_DEF:
   case SVGA3D_SHADER_OP_DEFI:
      return ReadRaw(reader, instruction, places, 5);
   case SVGA3D_SHADER_OP_DEFB:
   case SVGA3D_SHADER_OP_DCL:
      return ReadRaw(reader, instruction, places, 2);
   case SVGA3D_SHADER_OP_COMMENT:
      return SVGA3dShader_ReadTokens(reader, (token >> 16) * 4, nullptr);
   case SVGA3D_SHADER_OP_END:
      if (reader->cursor != reader->end) {
         SetError(reader);
      }
      return false;
   case SVGA3D_SHADER_OP_PHASE:
      return true;
   default:
      break;
   }

   const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_LookupOpcode(opcode);
   if (row == nullptr) {
      SetError(reader);
      return false;
   }
   *info = *row;
   info->srcCount = SourceCount(reader, opcode, row->srcCount) & 7;

   bool pixel = (reader->readerFlags & SVGA3D_SHADER_READER_PIXEL) != 0;
   uint32 major = SVGA3dShaderMajor(reader);

   if (info->dstCount != 0) {
      ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_DST);
      if (!pixel &&
          (instruction->tokens[SVGA3D_SHADER_TOKEN_DST] & SVGA3D_SHADER_RELATIVE) != 0) {
         if (major >= 3) {
            ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_DST_RELATIVE);
         } else {
            /* Vertex programs before 3.0 have no relative destinations. */
            SetError(reader);
         }
      }
   }
   if ((token & SVGA3D_SHADER_PREDICATED) != 0) {
      ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_PREDICATE);
   }
   for (uint32 i = 0; i < info->srcCount; i++) {
      if (!ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_SRC(i))) {
         break;
      }
      if ((instruction->tokens[SVGA3D_SHADER_TOKEN_SRC(i)] & SVGA3D_SHADER_RELATIVE) == 0) {
         continue;
      }
      if (major >= 2) {
         ReadSlot(reader, instruction, places, SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i));
      } else {
         /* Before 2.0 the address register a0 is implied. */
         instruction->tokens[SVGA3D_SHADER_TOKEN_SRC_RELATIVE(i)] = SVGA3D_SHADER_ADDRESS_A0;
      }
   }
   return !HasError(reader);
}

Bool
SVGA3dShader_NextInstruction(SVGA3dShaderTokenReader *reader,
                             SVGA3dShaderInstruction *instruction,
                             SVGA3dShaderOpcodeInfo *info)
{
   return SVGA3dShaderNextInstructionAt(reader, instruction, info, nullptr);
}
