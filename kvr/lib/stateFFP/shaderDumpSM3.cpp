/*
 * shaderDumpSM3.cpp --
 *
 *    Assembly-like text of an SM1-3 token array, one instruction per line,
 *    and the logging of it; beside it the helpers every dump of this
 *    folder shares. The disassembler keeps its own cursor over the guest's
 *    words and never fails: a word past the end reads as 0, a comment
 *    longer than what is left ends the walk, and whatever has no name
 *    prints with question marks. Names, operand counts and block flags
 *    come from the SVGA3D opcode table.
 */

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "shaderDump.h"
#include "shaderDumpInt.h"
#include "str.h"
#include "svga3dShaderTokens.h"

// Prints SM1-3 token words as text and supplies the append and log helpers.
// ShaderDumpSM3_Disassemble walks the words with a Dumper; the handlers for declarations,
// constants and table instructions pull their operands through the same cursor, so each must read
// exactly its own words or an operand is taken for an opcode. The first word fixes the version and
// the shader stage, which decide operand counts and some register names. The disassembly gathers
// in one DynBuf through Print, is detached as a string and, when logged, freed by
// ShaderDump_LogText.
void
ShaderDump_AppendV(DynBuf *buf, size_t pieceSize, bool dropLong, const char *fmt,
                   va_list args)
{
   char piece[2048];
   if (pieceSize > sizeof piece) {
      pieceSize = sizeof piece;
   }
   int n = Str_Vsnprintf(piece, pieceSize, fmt, args);
   // A negative result means the piece was cut. What did fit is still in the buffer and is
   // appended unless dropLong is set.
   if (n < 0 && dropLong) {
      return;
   }
   DynBuf_Append(buf, piece, strlen(piece));
}

void
ShaderDump_LogText(char *text)
{
   if (text == nullptr) {
      return;
   }
   size_t length = strlen(text);
   if (length <= size_t(Log_MaxMessageLength())) {
      Log_Info("%s", text);
   } else {
      const char *line = text;
      while (*line != '\0') {
         const char *nl = strchr(line, '\n');
         // The newline stays with its line, and a last line without one is logged as well.
         size_t n = nl ? size_t(nl - line + 1) : strlen(line);
         Log_Info("%.*s", int(n), line);
         line += n;
      }
   }
   free(text);
}

namespace {

/* Register types of the token format. */
enum : uint32 {
   REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_RASTOUT = 4,
   REG_ATTROUT = 5, REG_OUTPUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8,
   REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONSTBOOL = 14, REG_LOOP = 15,
   REG_MISC = 17, REG_LABEL = 18, REG_PREDICATE = 19,
};

constexpr uint32 OP_IFC = 41, OP_BREAKC = 45, OP_SETP = 94;

struct Dumper {
   const uint32 *cursor;
   const uint32 *end;
   uint32 version;
   uint8 pixel;
   int32 indent;
   DynBuf text;

   // At the end the cursor stays put, so handlers can read the operands of a cut-off instruction
   // without checks of their own.
   uint32 Read()
   {
      return cursor < end ? *cursor++ : 0;
   }
   /* The version as 0xMMmm. */
   uint32 Version() const { return version & 0xFFFF; }
};

void Print(Dumper &d, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
Print(Dumper &d, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   // One call adds at most 255 characters, so longer lines have to be put together from several
   // calls.
   ShaderDump_AppendV(&d.text, 256, false, fmt, args);
   va_end(args);
}

uint32
RegType(uint32 token)
{
   // The type is split: its low three bits sit in bits 28 to 30, its high two in bits 11 and 12.
   // Token 0x20000800 gives 2 | 8 = 10, a sampler.
   return ((token >> 28) & 7) | ((token >> 8) & 0x18);
}

uint32
RegNumber(uint32 token)
{
   // Bits 11 and 12 belong to the type, so the mask must not be wider.
   return token & 0x7FF;
}

/* A register with its relative form when the type allows one. */
void
PrintRelative(Dumper &d, const char *prefix, uint32 token, uint32 relative)
{
   uint32 n = RegNumber(token);
   if (!(token & SVGA3D_SHADER_RELATIVE)) {
      Print(d, "%s%u", prefix, n);
   } else if (RegType(relative) == REG_LOOP) {
      Print(d, "%s[aL+%u]", prefix, n);
   } else {
      // Number 5 in the constant file, indexed by address register 0, prints as c[a0.x+5]. Callers
      // without an address word of their own pass SVGA3D_SHADER_ADDRESS_A0.
      Print(d, "%s[a%u.x+%u]", prefix, RegNumber(relative), n);
   }
}

/* A numbered register that never takes a relative form. */
void
PrintNumbered(Dumper &d, const char *prefix, uint32 token)
{
   if (token & SVGA3D_SHADER_RELATIVE) {
      Print(d, "ERROR");
   } else {
      Print(d, "%s%u", prefix, RegNumber(token));
   }
}

void
PrintRegister(Dumper &d, uint32 token, uint32 relative)
{
   static const char *const rastOut[] = {"oPos", "oFog", "oPts"};
   const uint32 n = RegNumber(token);
   const bool rel = (token & SVGA3D_SHADER_RELATIVE) != 0;
   switch (RegType(token)) {
   case REG_TEMP: PrintNumbered(d, "r", token); break;
   case REG_INPUT: PrintRelative(d, "v", token, relative); break;
   case REG_CONST: PrintRelative(d, "c", token, relative); break;
   case REG_ADDR:
      if (rel) {
         Print(d, "t???");
      } else {
         // One type number serves two register files: texture registers in pixel shaders, address
         // registers in vertex shaders.
         Print(d, "%s%u", d.pixel ? "t" : "a", n);
      }
      break;
   case REG_RASTOUT:
      Print(d, "%s", !rel && n < 3 ? rastOut[n] : "ro???");
      break;
   case REG_ATTROUT:
      if (!rel && n > 1) {
         Print(d, "oD???");
      } else {
         PrintNumbered(d, "oD", token);
      }
      break;
   case REG_OUTPUT:
      // Vertex shaders from 3.0 on have general outputs that can be indexed; otherwise this type
      // names the texture coordinate outputs.
      if (!d.pixel && d.Version() >= 0x300) {
         PrintRelative(d, "o", token, relative);
      } else {
         PrintNumbered(d, "oT", token);
      }
      break;
   case REG_CONSTINT: PrintNumbered(d, "i", token); break;
   case REG_COLOROUT: PrintNumbered(d, "oC", token); break;
   case REG_DEPTHOUT: Print(d, "%s", n == 0 && !rel ? "oDepth" : "oDepth???"); break;
   case REG_SAMPLER: PrintNumbered(d, "s", token); break;
   case REG_CONSTBOOL: PrintNumbered(d, "b", token); break;
   case REG_LOOP: Print(d, "%s", n == 0 && !rel ? "aL" : "aL???"); break;
   case REG_MISC:
      Print(d, "%s", rel || n > 1 ? "misc???" : n == 0 ? "vPos" : "vFace");
      break;
   case REG_LABEL: PrintNumbered(d, "l", token); break;
   case REG_PREDICATE: PrintNumbered(d, "p", token); break;
   default: Print(d, "unk???"); break;
   }
}

void
PrintDestination(Dumper &d, uint32 token, uint32 relative)
{
   static const char *const modifiers[] = {"_sat", "_pp", "_centroid", "_???"};
   for (uint32 i = 0; i < 4; i++) {
      // The bits are independent, so several suffixes can follow each other, as in _sat_pp.
      if (token & (1u << (20 + i))) {
         Print(d, "%s", modifiers[i]);
      }
   }
   // A signed four-bit shift: 1 to 3 multiply by 2, 4 and 8, while 15, 14 and 13 stand for -1, -2
   // and -3 and divide by 2, 4 and 8.
   uint32 shift = (token >> 24) & 0xF;
   static const char *const shifts[] = {"", "_x2", "_x4", "_x8", "_???", "_???", "_???", "_???",
                                        "_???", "_???", "_???", "_???", "_???", "_d8", "_d4",
                                        "_d2"};
   Print(d, "%s ", shifts[shift]);
   PrintRegister(d, token, relative);
   uint32 mask = (token >> 16) & 0xF;
   // A full mask is the default and is not printed; 0x3 gives .xy.
   if (mask != 0xF) {
      Print(d, ".%s%s%s%s", mask & 1 ? "x" : "", mask & 2 ? "y" : "", mask & 4 ? "z" : "",
            mask & 8 ? "w" : "");
   }
}

void
PrintSource(Dumper &d, uint32 token, uint32 relative)
{
   static const char *const prefixes[16] = {"", "-", "", "-", "", "-", "1-", "", "-", "",
                                            "", "", "-", "!", "", ""};
   static const char *const suffixes[16] = {"", "", "_bias", "_bias", "_bx2", "_bx2", "",
                                            "_x2", "_x2", "_dz", "_dw", "_abs", "_abs", "",
                                            "_???", "_???"};
   // One number picks both the prefix and the suffix: 3 puts a minus in front and _bias behind.
   uint32 modifier = (token >> 24) & 0xF;
   Print(d, "%s", prefixes[modifier]);
   PrintRegister(d, token, relative);
   Print(d, "%s", suffixes[modifier]);
   uint32 swizzle = (token >> 16) & 0xFF;
   // Two bits per component, x lowest. 0xE4 is the identity and is left out, 0x55 repeats one
   // component and prints .y, and 0x1B prints .wzyx.
   if (swizzle != 0xE4) {
      static const char letters[] = "xyzw";
      if (swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF) {
         Print(d, ".%c", letters[swizzle & 3]);
      } else {
         Print(d, ".%c%c%c%c", letters[swizzle & 3], letters[(swizzle >> 2) & 3],
               letters[(swizzle >> 4) & 3], letters[(swizzle >> 6) & 3]);
      }
   }
}

void
PrintDeclaration(Dumper &d)
{
   static const char *const usages[] = {
      "_position", "_blendweight", "_blendindices", "_normal", "_psize", "_texcoord",
      "_tangent", "_binormal", "_tessfactor", "_positiont", "_color", "_fog", "_depth",
      "_sample",
   };
   uint32 decl = d.Read();
   uint32 reg = d.Read();
   uint32 type = RegType(reg);
   Print(d, "dcl");
   if ((type == REG_INPUT && d.Version() >= 0x300) ||
       (type == REG_OUTPUT && !d.pixel && d.Version() >= 0x300)) {
      // Usage 5 with index 1 prints dcl_texcoord1; index 0 is left out.
      uint32 usage = decl & 0x1F;
      Print(d, "%s", usage < ARRAYSIZE(usages) ? usages[usage] : "_???");
      uint32 index = (decl >> 16) & 0xF;
      if (index != 0) {
         Print(d, "%u", index);
      }
   } else if (type == REG_SAMPLER) {
      uint32 textureType = (decl >> 27) & 0xF;
      Print(d, "%s", textureType == 2 ? "_2d" : textureType == 3 ? "_cube"
                     : textureType == 4 ? "_volume" : "_???");
   }
   // Also prints the space after the mnemonic, and before it any modifier suffix such as
   // _centroid.
   PrintDestination(d, reg, SVGA3D_SHADER_ADDRESS_A0);
   Print(d, "\n");
}

void
PrintComparison(Dumper &d, uint32 control)
{
   static const char *const names[] = {"_???", "_gt", "_eq", "_ge", "_lt", "_ne", "_le",
                                       "_???"};
   Print(d, "%s", names[control & 7]);
}

void
PrintInstruction(Dumper &d, uint32 token, const SVGA3dShaderOpcodeInfo &row)
{
   const uint32 op = token & 0xFFFF;
   const uint32 control = (token >> 16) & 7;
   uint32 dstCount = row.dstCount;
   uint32 srcCount = row.srcCount;
   const char *name = row.name;
   // These opcodes change their operand count with the version, so the table's count does not fit
   // them all. A wrong count would shift every word read afterwards.
   if (op == SVGA3D_SHADER_OP_TEXCOORD && d.pixel && d.Version() >= 0x104) {
      srcCount = 1;
   } else if (op == SVGA3D_SHADER_OP_TEX && d.pixel && d.Version() == 0x104) {
      srcCount = 1;
   } else if (op == SVGA3D_SHADER_OP_TEX && d.pixel && d.Version() >= 0x200) {
      srcCount = 2;
      name = "texld";
   } else if (op == SVGA3D_SHADER_OP_SINCOS && d.Version() >= 0x300) {
      srcCount = 1;
   }

   // Closing acts before the line is indented and opening after it, so a row with both flags
   // prints one level further out and leaves the depth unchanged. An unmatched close takes indent
   // below 0, which just prints no indentation.
   if (row.blockKind & SVGA3D_SHADER_BLOCK_CLOSE) {
      d.indent--;
   }
   for (int32 i = 0; i < d.indent; i++) {
      Print(d, "  ");
   }
   if (row.blockKind & SVGA3D_SHADER_BLOCK_OPEN) {
      d.indent++;
   }

   uint32 dst = 0, dstRelative = SVGA3D_SHADER_ADDRESS_A0, predicate = 0;
   // There is room for seven sources, so no opcode row may have a larger srcCount.
   uint32 src[7], srcRelative[7];
   // All operands are read before anything is printed, because the predicate follows the
   // destination in the words but comes first in the text. The order is destination, its address
   // word, predicate, then each source with its address word.
   if (dstCount > 0) {
      dst = d.Read();
      if (!d.pixel && d.Version() >= 0x300 && (dst & SVGA3D_SHADER_RELATIVE)) {
         dstRelative = d.Read();
      }
   }
   const bool predicated = (token & SVGA3D_SHADER_PREDICATED) != 0;
   if (predicated) {
      predicate = d.Read();
   }
   // Older versions have no address word after a source; for them the index is taken to be a0.
   const bool relativeTokens = d.pixel ? d.Version() >= 0x300 : d.Version() >= 0x200;
   for (uint32 i = 0; i < srcCount; i++) {
      src[i] = d.Read();
      srcRelative[i] = SVGA3D_SHADER_ADDRESS_A0;
      if (relativeTokens && (src[i] & SVGA3D_SHADER_RELATIVE)) {
         srcRelative[i] = d.Read();
      }
   }

   if (predicated) {
      Print(d, "(");
      PrintSource(d, predicate, SVGA3D_SHADER_ADDRESS_A0);
      Print(d, ") ");
   }
   // Bit 30 marks an instruction that is issued together with the one before it.
   if (token & (1u << 30)) {
      Print(d, "+");
   }
   Print(d, "%s", name);
   if (op == OP_IFC || op == OP_BREAKC || op == OP_SETP) {
      PrintComparison(d, control);
   } else if (op == SVGA3D_SHADER_OP_TEX) {
      // For texture loads the control bits pick a variant: with the name texld, 1 gives texldp and
      // 2 gives texldb.
      Print(d, "%s", control == 0 ? "" : control == 1 ? "p" : control == 2 ? "b" : "???");
   } else if (control != 0) {
      Print(d, "_???");
   }
   if (dstCount > 0) {
      PrintDestination(d, dst, dstRelative);
   }
   for (uint32 i = 0; i < srcCount; i++) {
      Print(d, "%s", i > 0 || dstCount > 0 ? ", " : " ");
      PrintSource(d, src[i], srcRelative[i]);
   }
   Print(d, "\n");
}

float
WordAsFloat(uint32 w)
{
   float f;
   // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0.
   memcpy(&f, &w, sizeof f);
   return f;
}

}  // namespace

char *
ShaderDumpSM3_Disassemble(const uint32 *tokens, uint32 wordCount)
{
   Dumper d = {};
   DynBuf_Init(&d.text);
   d.cursor = tokens;
   // Null tokens give an empty range whatever wordCount says; the version then reads as 0 and the
   // text is just vs_0_0.
   d.end = tokens ? tokens + wordCount : tokens;
   d.version = d.Read();
   // The upper half tells the stage and the lower half the version: 0xFFFF0300 prints ps_3_0.
   d.pixel = (d.version >> 16) == 0xFFFF;
   Print(d, "%s_%u_%u\n", d.pixel ? "ps" : "vs", (d.version >> 8) & 0xFF, d.version & 0xFF);

   while (d.cursor < d.end) {
      uint32 token = d.Read();
      uint32 op = token & 0xFFFF;
      switch (op) {
      case SVGA3D_SHADER_OP_END:
         // Does not end the walk; words behind the end token are decoded too, up to wordCount.
         Print(d, "end\n");
         break;
      case SVGA3D_SHADER_OP_COMMENT: {
         uint32 skip = token >> 16;
         // The upper half of the token is the comment's length in words. With 10 announced and 4
         // left, the cursor moves by 4 and stops at the end.
         d.cursor += skip < uint32(d.end - d.cursor) ? skip : uint32(d.end - d.cursor);
         break;
      }
      case SVGA3D_SHADER_OP_PHASE:
         Print(d, "phase\n");
         break;
      case SVGA3D_SHADER_OP_DEF: {
         uint32 reg = d.Read();
         Print(d, "def ");
         PrintRegister(d, reg, SVGA3D_SHADER_ADDRESS_A0);
         float v[4];
         for (float &f : v) {
            f = WordAsFloat(d.Read());
         }
         // Nine significant digits are enough to tell any two float values apart.
         Print(d, ", %.9g, %.9g, %.9g, %.9g\n", double(v[0]), double(v[1]), double(v[2]),
               double(v[3]));
         break;
      }
      case SVGA3D_SHADER_OP_DEFB: {
         uint32 reg = d.Read();
         Print(d, "defb ");
         PrintRegister(d, reg, SVGA3D_SHADER_ADDRESS_A0);
         Print(d, ", %s\n", d.Read() != 0 ? "TRUE" : "FALSE");
         break;
      }
      case SVGA3D_SHADER_OP_DEFI: {
         uint32 reg = d.Read();
         Print(d, "defi ");
         PrintRegister(d, reg, SVGA3D_SHADER_ADDRESS_A0);
         int32 v[4];
         for (int32 &i : v) {
            i = int32(d.Read());
         }
         Print(d, ", %d, %d, %d, %d\n", v[0], v[1], v[2], v[3]);
         break;
      }
      case SVGA3D_SHADER_OP_DCL:
         PrintDeclaration(d);
         break;
      default: {
         const SVGA3dShaderOpcodeInfo *row = SVGA3dShader_LookupOpcode(op);
         // An opcode without a row prints nothing, and since its length is unknown the walk goes
         // on with the very next word.
         if (row != nullptr) {
            PrintInstruction(d, token, *row);
         }
         break;
      }
      }
   }
   // The caller owns the string and has to free it; ShaderDumpSM3_Log leaves that to
   // ShaderDump_LogText.
   return DynBuf_DetachString(&d.text);
}

void
ShaderDumpSM3_Log(const uint32 *tokens, uint32 wordCount)
{
   ShaderDump_LogText(ShaderDumpSM3_Disassemble(tokens, wordCount));
}
