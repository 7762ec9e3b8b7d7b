/*
 * shaderDumpSM4.cpp --
 *
 *    The text form of a parsed SM4/5 program in the format's usual
 *    assembly notation: the signature lists, the program line, then one
 *    line per instruction with its operands and declaration details.
 *    Values without a name print as "UNKNOWN_..." forms, so any program
 *    record prints, whatever the parser let through.
 */

#include <stdarg.h>
#include <string.h>

#include "shaderDump.h"
#include "shaderDumpInt.h"
#include "shaderParseSM4Int.h"
#include "str.h"

namespace {

// Turns a parsed program record into assembly text in one growing buffer. The disassembler writes
// the signature lists, then the program line, then walks the instruction array. The mnemonic of an
// instruction comes from its opcode row; suffixes, texel offsets, operands and declaration details
// follow it in that order. The tables below are indexed by the raw numbers the parser stored, so
// the order of their entries is part of the format, and lookups in them pass a bounds check that
// leads to a fallback text. The program is read here and not changed.
const char *const kOperandTypes[] = {
   "r", "v", "o", "x", "immediate32", "immediate64", "s", "t", "cb", "icb", "label",
   "vPrim", "oDepth", "null", "rasterizer", "oMask", "stream", "function_body",
   "function_table", "fp", "function_input", "function_output", "vOutputControlPointId",
   "vForkInstanceId", "vJoinInstanceId", "vicp", "vocp", "vpc", "vDomain", "this_pointer",
   "u", "g", "vThreadId", "vThreadGroupId", "vThreadIdInGroup", "vCoverageMask",
   "vThreadIdInGroupFlattened", "vInstanceId", "output_depth_greater_equal",
   "output_depth_less_equal", "cycle_counter",
};

// Shared by the signature lists and the system-value declarations. The 23 entries cover 0 to 22,
// the same range the parser admits for a signature name.
const char *const kSystemValues[] = {
   "undefined", "position", "clipDistance", "cullDistance", "renderTargetArrayIndex",
   "viewportArrayIndex", "vertexId", "primitiveId", "instanceId", "isFrontFace",
   "sampleIndex", "finalQuadUeq0EdgeTessFactor", "finalQuadVeq0EdgeTessFactor",
   "finalQuadUeq1EdgeTessFactor", "finalQuadVeq1EdgeTessFactor",
   "finalQuadUInsideTessFactor", "finalQuadVInsideTessFactor",
   "finalTriUeq0EdgeTessFactor", "finalTriVeq0EdgeTessFactor",
   "finalTriWeq0EdgeTessFactor", "finalTriInsideTessFactor",
   "finalLineDetailTessFactor", "finalLineDensityTessFactor",
};

// Thirteen names, so 0 to 12 resolve; the parser's extended opcodes admit 1 to 12. Entries 4 and 9
// are the multisampled forms, for which PrintDeclaration adds a sample count.
const char *const kDimensions[] = {
   "unknown", "buffer", "texture1d", "texture2d", "texture2dms", "texture3d",
   "texturecube", "texture1darray", "texture2darray", "texture2dmsarray",
   "texturecubearray", "raw_buffer", "structured_buffer",
};

// The parser admits 1 to 9, with 7 to 9 bound to version 50 in resource declarations. Entry 0 is a
// filler that keeps "unorm" at 1.
const char *const kReturnTypes[] = {
   "???", "unorm", "snorm", "sint", "uint", "float", "mixed", "double", "<continued>",
   "<unused>",
};

const char *const kTopologies[] = {
   "undefined", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip",
   "???", "???", "???", "???", "linelist_adj", "linestrip_adj", "trianglelist_adj",
   "trianglestrip_adj",
};

const char *const kInterpolations[] = {
   "undefined", "constant", "linear", "linearCentroid", "linearNoperspective",
   "linearNoperspectiveCentroid", "linearSample", "linearNoperspectiveSample",
};

const char *const kProgramTypes[] = {"vs", "ps", "gs", "hs", "ds", "cs"};

template <size_t N>
const char *
Name(const char *const (&table)[N], uint32 value)
{
   // N is deduced from the array, so the bound follows the table when entries are added. The null
   // result is the signal for the callers to print or build a fallback.
   return value < N ? table[value] : nullptr;
}

void Print(DynBuf *buf, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
Print(DynBuf *buf, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ShaderDump_AppendV(buf, 256, false, fmt, args);
   va_end(args);
}

/* A table name, or the fallback form with the value. */
template <size_t N>
void
PrintName(DynBuf *buf, const char *before, const char *const (&table)[N], uint32 value,
          const char *unknown)
{
   // The fallback is a format string and has to hold exactly one unsigned conversion, while the
   // text before it is printed through "%s". Value 13 in the dimension table with ", " before it
   // gives ", UNKNOWN_DIMENSION_13".
   const char *name = Name(table, value);
   if (name != nullptr) {
      Print(buf, "%s%s", before, name);
   } else {
      Print(buf, "%s", before);
      Print(buf, unknown, value);
   }
}

void
PrintModifier(DynBuf *buf, uint32 modifier)
{
   // Forms 2 and 3 open a bar that PrintSelection closes after the components, so both functions
   // must be given the same modifier. Modifier 3 on component x of temp 0 comes out as
   // "-|r[0].x|".
   static const char *const prefixes[] = {"", "-", "|", "-|"};
   if (modifier < 4) {
      Print(buf, "%s", prefixes[modifier]);
   } else {
      Print(buf, "(UNKNOWN_MODIFIER_%u)", modifier);
   }
}

void
PrintOperandType(DynBuf *buf, uint32 type)
{
   PrintName(buf, "", kOperandTypes, type, "UNKNOWN_OPERAND_%u");
}

void
PrintSelection(DynBuf *buf, uint32 numComponents, uint32 mode, const uint32 *component,
               uint32 modifier)
{
   static const char letters[] = "xyzw";
   auto letter = [](uint32 c) { return c < 4 ? letters[c] : '?'; };
   // The count is the token's raw code, where 2 stands for four components. Codes 0 and 1 have no
   // selection to show and print nothing here.
   if (numComponents == 2) {
      switch (mode) {
      // Mode 0 is a write mask with one bit per component: 5 has bits 0 and 2 set and prints
      // ".xz".
      case 0: {
         uint32 mask = component[0];
         Print(buf, ".%s%s%s%s", mask & 1 ? "x" : "", mask & 2 ? "y" : "", mask & 4 ? "z" : "",
               mask & 8 ? "w" : "");
         break;
      }
      // Mode 1 is a swizzle with four separate component numbers, so 0, 0, 1, 1 prints ".xxyy".
      // Mode 2 below uses just the first of them.
      case 1:
         Print(buf, ".%c%c%c%c", letter(component[0]), letter(component[1]),
               letter(component[2]), letter(component[3]));
         break;
      case 2:
         Print(buf, ".%c", letter(component[0]));
         break;
      default:
         Print(buf, ".UNEXPECTED_SELECTION_%u", mode);
         break;
      }
   } else if (numComponents > 2) {
      Print(buf, ".UNEXPECTED_COMPONENTS_%u", numComponents);
   }
   // This closes the bar from PrintModifier. It stands outside the component branches, so that an
   // operand without a selection gets its closing bar too.
   if (modifier == 2 || modifier == 3) {
      Print(buf, "|");
   }
}

void
PrintIndex(DynBuf *buf, const SM4OperandIndex &index)
{
   Print(buf, "[");
   // Form 0 is a plain number, 2 a register, and 3 a register plus a number. Form 3 with temp 1,
   // component x and immediate 4 prints "[r[1].x + 4]".
   switch (index.representation) {
   case 0:
      Print(buf, "%u", index.immediate);
      break;
   case 2: case 3: {
      const SM4RelativeOperand &rel = index.relative;
      PrintModifier(buf, rel.modifier);
      // A relative record has no room for immediate words, so an immediate type cannot be shown as
      // a value and gets a marker instead. The parser refuses such an address.
      if (rel.type == 4) {
         Print(buf, "UNEXPECTED_IMMEDIATE_OPERAND_TYPE");
      } else {
         PrintOperandType(buf, rel.type);
      }
      if (rel.indexDimension >= 1) {
         Print(buf, "[%u]", rel.index0);
      }
      if (rel.indexDimension >= 2) {
         Print(buf, "[%u]", rel.index1);
      }
      PrintSelection(buf, rel.numComponents, rel.selectionMode, rel.component, rel.modifier);
      if (index.representation == 3) {
         Print(buf, " + %u", index.immediate);
      }
      break;
   }
   default:
      Print(buf, "UNKNOWN_REPRESENTATION_%u", index.representation);
      break;
   }
   Print(buf, "]");
}

void
PrintImmediate(DynBuf *buf, const SM4Operand &o, uint32 numericType)
{
   // The words carry no type of their own; the numeric type of the opcode row selects the reading:
   // 1 float, 2 unsigned, 3 signed, 4 double. The word 0x3F800000 prints as 1 under type 1 and as
   // 1065353216 under type 2.
   const uint32 *v = o.immediate;
   auto f = [](uint32 w) {
      float x;
      // The bits are copied instead of read through a cast pointer, which would break the aliasing
      // rules. The same is done for doubles and for the tessellation factor.
      memcpy(&x, &w, sizeof x);
      return double(x);
   };
   if (o.indexDimension != 0) {
      Print(buf, "UNKNOWN_IMMEDIATE_INDEX_%u", o.indexDimension);
   } else if (o.numComponents == 1 && o.type == 4 && numericType >= 1 && numericType <= 3) {
      if (numericType == 2) {
         Print(buf, "%u", v[0]);
      } else if (numericType == 3) {
         Print(buf, "%d", int32(v[0]));
      } else {
         // Nine significant digits are enough to get the same float back from the text; doubles
         // need the seventeen used further down.
         Print(buf, "%.9g", f(v[0]));
      }
   } else if (o.numComponents == 1 && o.type == 5) {
      Print(buf, "UNEXPECTED_SCALAR_IMMEDIATE64");
   } else if (o.numComponents == 2 && o.type == 4 && numericType == 2) {
      Print(buf, "{%u, %u, %u, %u}", v[0], v[1], v[2], v[3]);
   } else if (o.numComponents == 2 && o.type == 4 && numericType == 3) {
      Print(buf, "{%d, %d, %d, %d}", int32(v[0]), int32(v[1]), int32(v[2]), int32(v[3]));
   } else if (o.numComponents == 2 && o.type == 4 && numericType == 1) {
      Print(buf, "{%.9g, %.9g, %.9g, %.9g}", f(v[0]), f(v[1]), f(v[2]), f(v[3]));
   } else if (o.numComponents == 2 && o.type == 5 && numericType == 4) {
      double d[2];
      // The low word comes first in each pair, so the words 0 and 0x3FF00000 combine to
      // 0x3FF0000000000000, which is 1.0. The words are widened before the shift, since shifting a
      // 32-bit value by 32 is undefined.
      uint64 bits[2] = {uint64(v[0]) | uint64(v[1]) << 32, uint64(v[2]) | uint64(v[3]) << 32};
      memcpy(d, bits, sizeof d);
      Print(buf, "{%.17g, %.17g}", d[0], d[1]);
   } else if (o.numComponents == 1 || o.numComponents == 2) {
      Print(buf, "UNKNOWN_IMMEDIATE_TYPE_%u", numericType);
   } else {
      Print(buf, "UNKNOWN_IMMEDIATE_COMPONENTS_%u", o.numComponents);
   }
}

void
PrintOperand(DynBuf *buf, const SM4Operand &o, uint32 numericType)
{
   PrintModifier(buf, o.modifier);
   // Immediates carry no register name, index or selection, so they leave before those parts. The
   // check on the index dimension is made in PrintImmediate.
   if (o.type == 4 || o.type == 5) {
      PrintImmediate(buf, o, numericType);
      return;
   }
   PrintOperandType(buf, o.type);
   // The index slots the parser fills are 0 and 1. A larger dimension is printed as a marker and
   // never used as a loop bound.
   if (o.indexDimension > 2) {
      Print(buf, "[UNKNOWN_OPERAND_INDEX_%u]", o.indexDimension);
   } else {
      for (uint32 i = 0; i < o.indexDimension; i++) {
         PrintIndex(buf, o.index[i]);
      }
   }
   PrintSelection(buf, o.numComponents, o.selectionMode, o.component, o.modifier);
}

void
PrintReturnTypes(DynBuf *buf, const uint32 *types, uint32 count)
{
   Print(buf, ", {");
   for (uint32 i = 0; i < count; i++) {
      PrintName(buf, i == 0 ? "" : ", ", kReturnTypes, types[i], "UNKNOWN_RETURN_TYPE_%u");
   }
   Print(buf, "}");
}

void
PrintSuffixes(DynBuf *buf, const SM4Instruction &inst)
{
   // The meaning of the first value word depends on the opcode: a data class, a test, a return
   // type or packed flags. Each case reads it as ParseInstruction or ReadControls stored it.
   const uint32 v = inst.value[0];
   switch (inst.opcode) {
   case OP_CUSTOMDATA: {
      static const char *const classes[] = {"comment", "debuginfo", "opaque",
                                            "dcl_immediateConstantBuffer"};
      PrintName(buf, " ", classes, v, "UNKNOWN_CLASS_%u");
      if (v == 3) {
         const uint32 *words = ShaderParseSM4_GetAttachment(&inst, 0);
         // Value word 4 holds the payload length in words, while the pointer sits in words 2 and
         // 3. A line break goes before words 0, 16, 32 and so on, and a null attachment prints no
         // words.
         for (uint32 i = 0; words != nullptr && i < inst.value[4]; i++) {
            Print(buf, "%s%08x,", i % 16 == 0 ? "\n" : "", words[i]);
         }
      }
      break;
   }
   case OP_BREAKC: case OP_CALLC: case OP_CONTINUEC: case OP_DISCARD: case OP_IF:
   case OP_RETC: {
      static const char *const tests[] = {"_z", "_nz"};
      PrintName(buf, "", tests, v, "_UNKNOWN_TEST_%u");
      break;
   }
   case OP_RESINFO: {
      static const char *const types[] = {"", "_rcpFloat", "_uint"};
      PrintName(buf, "", types, v, "_UNKNOWN_RETURN_TYPE_%u");
      break;
   }
   case OP_SAMPLEINFO: {
      static const char *const types[] = {"", "_uint"};
      PrintName(buf, "", types, v, "_UNKNOWN_RETURN_TYPE_%u");
      break;
   }
   case OP_DCL_GLOBAL_FLAGS: {
      static const char *const flags[] = {" refactoringAllowed",
                                          " enableDoublePrecisionFloatOps",
                                          " forceEarlyDepthStencil",
                                          " enableRawAndStructuredBuffers"};
      // ReadControls spreads the flags over the bytes of one word. 0x00010001 has bytes 0 and 2
      // set and prints " refactoringAllowed forceEarlyDepthStencil".
      for (uint32 i = 0; i < 4; i++) {
         if ((v >> (8 * i)) & 0xFF) {
            Print(buf, "%s", flags[i]);
         }
      }
      break;
   }
   case OP_SYNC: {
      /* Bytes: shared memory, threads in group, UAV global, UAV group. */
      static const struct { uint32 shift; const char *name; } flags[] = {
         {16, "_uglobal"}, {24, "_ugroup"}, {0, "_g"}, {8, "_t"},
      };
      // The table order sets the order of the suffixes, not the byte order. A value of 0x00000101
      // prints "_g_t".
      for (const auto &f : flags) {
         if ((v >> f.shift) & 0xFF) {
            Print(buf, "%s", f.name);
         }
      }
      break;
   }
   default:
      // The parser sets this for opcodes whose row has the saturate class, and those have no case
      // of their own above.
      if (inst.saturate) {
         Print(buf, "_sat");
      }
      break;
   }
}

/* The ids of an attachment as "<prefix>%d" separated by ", " and closed by "}". */
void
PrintIdList(DynBuf *buf, const uint32 *ids, uint32 count, const char *prefix)
{
   // The callers have already printed the opening brace, so the closing one is written even when
   // the list is null or empty.
   for (uint32 i = 0; ids != nullptr && i < count; i++) {
      Print(buf, "%s%s%d", i == 0 ? "" : ", ", prefix, int32(ids[i]));
   }
   Print(buf, "}");
}

void
PrintDeclaration(DynBuf *buf, const SM4Instruction &inst)
{
   // The slots are laid out by ReadControls before the operands and by Declare after them. A
   // change to a slot there has to be matched in the case for that opcode here.
   const uint32 *v = inst.value;
   switch (inst.opcode) {
   case OP_DCL_RESOURCE:
      PrintName(buf, ", ", kDimensions, v[0], "UNKNOWN_DIMENSION_%u");
      // Just the two multisampled dimensions show their sample count; for the others the parser
      // insists that it is zero.
      if (v[0] == 4 || v[0] == 9) {
         Print(buf, "(%u)", v[1] & 0xFF);
      }
      PrintReturnTypes(buf, &v[2], 4);
      break;
   case OP_DCL_CONSTANT_BUFFER: {
      static const char *const patterns[] = {"immediateIndexed", "dynamicIndexed"};
      PrintName(buf, ", ", patterns, v[0], "UNKNOWN_ACCESS_PATTERN_%u");
      break;
   }
   case OP_DCL_SAMPLER: {
      static const char *const modes[] = {"default", "comparison", "mono"};
      PrintName(buf, ", ", modes, v[0], "UNKNOWN_MODE_%u");
      break;
   }
   case OP_DCL_INDEX_RANGE:
      Print(buf, ", %u", v[0]);
      break;
   case OP_DCL_OUTPUT_TOPOLOGY:
      PrintName(buf, " ", kTopologies, v[0], "UNKNOWN_PRIMITIVE_TOPOLOGY_%u");
      break;
   case OP_DCL_INPUT_PRIMITIVE: {
      static const char *const primitives[] = {
         "undefined", "point", "line", "triangle", "unknown_4", "unknown_5", "line_adj",
         "triangle_adj", "patch1", "patch2", "patch3", "patch4", "patch5", "patch6",
         "patch7", "patch8", "patch9", "patch10", "patch11", "patch12", "patch13",
         "patch14", "patch15", "patch16", "patch17", "patch18", "patch19", "patch20",
         "patch21", "patch22", "patch23", "patch24", "patch25", "patch26", "patch27",
         "patch28", "patch29", "patch30", "patch31", "patch32",
      };
      // Control-point patches start at 8, so a value n from 8 to 39 names a patch of n - 7 points:
      // 10 is "patch3".
      PrintName(buf, " ", primitives, v[0], "unknown_%u");
      break;
   }
   case OP_DCL_MAX_OUTPUT_VERTEX_COUNT: case OP_DCL_TEMPS:
   case OP_DCL_INPUT_CONTROL_POINT_COUNT: case OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
   case OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT: case OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
   case OP_DCL_GS_INSTANCE_COUNT:
      Print(buf, " %u", v[0]);
      break;
   case OP_DCL_INPUT_PS: case OP_DCL_INPUT_PS_SIV:
      PrintName(buf, ", ", kInterpolations, v[0], "UNKNOWN_INTERPOLATION_%u");
      break;
   case OP_DCL_INDEXABLE_TEMP:
      Print(buf, " %s[%u][%u].", "x", v[0], v[1]);
      // The third word is a component count, not a mask: 3 prints ".xyz". The bound of 8 keeps the
      // line short for a count the parser would have refused.
      for (uint32 i = 0; i < v[2] && i < 8; i++) {
         Print(buf, "%c", i < 4 ? "xyzw"[i] : '?');
      }
      break;
   case OP_INTERFACE_CALL:
      Print(buf, "[%d]", int32(v[0]));
      break;
   case OP_DCL_FUNCTION_BODY:
      Print(buf, " fb%d", int32(v[0]));
      break;
   case OP_DCL_FUNCTION_TABLE:
      Print(buf, " ft%d = {", int32(v[0]));
      PrintIdList(buf, ShaderParseSM4_GetAttachment(&inst, 0), v[1], "fb");
      break;
   case OP_DCL_INTERFACE:
      // The last word packs two numbers: the array size in the high half and the number of tables
      // in the low half. 0x00020003 means an array of 2 with 3 table ids following.
      Print(buf, "%s fp%d[%d][%d] = {", (v[0] & 0xFF) ? "_dynamicindexed" : "", int32(v[1]),
            int32(v[3] >> 16), int32(v[2]));
      PrintIdList(buf, ShaderParseSM4_GetAttachment(&inst, 1), v[3] & 0xFFFF, "ft");
      break;
   case OP_DCL_TESS_DOMAIN: {
      static const char *const names[] = {"undefined", "isoline", "tri", "quad"};
      PrintName(buf, " ", names, v[0], "UNKNOWN_DOMAIN_%u");
      break;
   }
   case OP_DCL_TESS_PARTITIONING: {
      static const char *const names[] = {"undefined", "integer", "pow2", "fractional_odd",
                                          "fractional_even"};
      PrintName(buf, " ", names, v[0], "UNKNOWN_PARTITIONING_%u");
      break;
   }
   case OP_DCL_TESS_OUTPUT_PRIMITIVE: {
      static const char *const names[] = {"output_undefined", "output_point", "output_line",
                                          "output_triangle_cw", "output_triangle_ccw"};
      PrintName(buf, " ", names, v[0], "UNKNOWN_TESS_OUTPUT_%u");
      break;
   }
   case OP_DCL_HS_MAX_TESSFACTOR: {
      float f;
      // The factor was read as a plain token word, so its bits have to be reinterpreted as a
      // float, not converted.
      memcpy(&f, &v[0], sizeof f);
      Print(buf, " %.9g", double(f));
      break;
   }
   case OP_DCL_THREAD_GROUP:
      Print(buf, " %u %u %u", v[0], v[1], v[2]);
      break;
   case OP_DCL_UAV_TYPED:
      Print(buf, "%s", (v[1] & 0xFF) ? "_glc" : "");
      PrintName(buf, ", ", kDimensions, v[0], "UNKNOWN_DIMENSION_%u");
      // One type is enough, because Declare demands four equal types for a typed UAV and stores
      // one of them in this slot.
      PrintReturnTypes(buf, &v[2], 1);
      break;
   case OP_DCL_UAV_RAW:
      Print(buf, "%s", (v[0] & 0xFF) ? "_glc" : "");
      break;
   case OP_DCL_UAV_STRUCTURED:
      // Byte 0 is the "_glc" flag and byte 1 the "_opc" flag, so 0x0101 prints both. The stride
      // follows from the next slot.
      Print(buf, "%s%s, %u", (v[0] & 0xFF) ? "_glc" : "", ((v[0] >> 8) & 0xFF) ? "_opc" : "",
            v[1]);
      break;
   case OP_DCL_TGSM_RAW: case OP_DCL_RESOURCE_STRUCTURED:
      Print(buf, ", %u", v[0]);
      break;
   case OP_DCL_TGSM_STRUCTURED:
      Print(buf, ", %u, %u", v[0], v[1]);
      break;
   default:
      break;
   }
}

void
PrintInstruction(DynBuf *buf, const SM4Program &program, const SM4Instruction &inst)
{
   // The lookup takes the first value word as well as the opcode, the same pair the parser used to
   // choose the row.
   const SM4OpcodeInfo *row = ShaderParseSM4_GetOpcodeInfo(inst.opcode, inst.value[0]);
   if (row == nullptr) {
      Print(buf, "UNKNOWN_OPCODE_%u\n", inst.opcode);
      return;
   }
   Print(buf, "%s", row->name);
   PrintSuffixes(buf, inst);
   const int8 *t = inst.texelOffset;
   if (t[0] != 0 || t[1] != 0 || t[2] != 0) {
      Print(buf, "_AOFFIMMI(%d, %d, %d)", t[0], t[1], t[2]);
   }
   // The counts are capped before they index the operand slots, so a record with larger counts is
   // cut off at two destinations and five sources.
   uint32 dstCount = inst.dstCount < 2 ? inst.dstCount : 2;
   uint32 srcCount = inst.srcCount < 5 ? inst.srcCount : 5;
   // One running index covers both lists, so the separator is chosen in one place. With one
   // destination, index 2 is source 1.
   for (uint32 i = 0; i < dstCount + srcCount; i++) {
      Print(buf, "%s", i == 0 ? " " : ", ");
      PrintOperand(buf, i < dstCount ? inst.dst[i] : inst.src[i - dstCount], row->numericType);
   }
   PrintDeclaration(buf, inst);
   // Dimension and return type come from extended opcode tokens, which the parser takes for
   // version 50 alone. The flags tell a decoded value from a zeroed field.
   if (program.version == 50) {
      if (inst.hasResourceDimension) {
         PrintName(buf, ", ", kDimensions, inst.resourceDimension, "UNKNOWN_DIMENSION_%u");
      }
      if (inst.hasReturnType) {
         PrintReturnTypes(buf, inst.returnType, 4);
      }
   }
   switch (inst.opcode) {
   case OP_DCL_INPUT_SGV: case OP_DCL_INPUT_SIV: case OP_DCL_INPUT_PS_SGV:
   case OP_DCL_INPUT_PS_SIV: case OP_DCL_OUTPUT_SGV: case OP_DCL_OUTPUT_SIV:
      PrintName(buf, ", ", kSystemValues, inst.systemValue, "UNKNOWN_SYSTEM_NAME_%u");
      break;
   default:
      break;
   }
   Print(buf, "\n");
}

void
PrintSignatureList(DynBuf *buf, const char *heading, const SM4SignatureEntry *entries,
                   uint32 count)
{
   // An empty list prints nothing, its heading included.
   if (count == 0 || entries == nullptr) {
      return;
   }
   Print(buf, "%s", heading);
   for (uint32 i = 0; i < count; i++) {
      const SM4SignatureEntry &e = entries[i];
      // The longest fallback is 20 characters of text, ten digits and the terminator, 31 bytes in
      // all, so it fits.
      char unknown[40];
      const char *name = Name(kSystemValues, e.semanticName);
      if (name == nullptr) {
         Str_Sprintf(unknown, sizeof unknown, "UNKNOWN_SYSTEM_NAME_%u", e.semanticName);
         name = unknown;
      }
      Print(buf, "  %35s: registerIndex=%u, semanticName=%2u, mask=0x%x, componentType=%u, "
            "minPrecision=%u\n", name, e.registerIndex, e.semanticName, e.mask,
            e.componentType, e.minPrecision);
   }
}

}  // namespace

void
ShaderDumpSM4_PrintSignatures(DynBuf *buf, const SM4Program *program)
{
   PrintSignatureList(buf, "input signatures:\n", program->inputSignature,
                      program->inputSignatureCount);
   PrintSignatureList(buf, "output signatures:\n", program->outputSignature,
                      program->outputSignatureCount);
   PrintSignatureList(buf, "patch constant signatures:\n", program->patchConstantSignature,
                      program->patchConstantSignatureCount);
}

char *
ShaderDumpSM4_Disassemble(const SM4Program *program)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   ShaderDumpSM4_PrintSignatures(&buf, program);
   PrintName(&buf, "", kProgramTypes, program->programType, "_UNKNOWN_SHADER_TYPE_%u");
   // The version is kept as major times ten plus minor: 41 prints "4_1" and 50 prints "5_0".
   Print(&buf, "_%u_%u\n", program->version / 10, program->version % 10);
   for (uint32 i = 0; program->instructions != nullptr && i < program->instructionCount; i++) {
      PrintInstruction(&buf, *program, program->instructions[i]);
   }
   // The text leaves the local buffer here and belongs to the caller, which is why no destroy call
   // follows.
   return DynBuf_DetachString(&buf);
}

void
ShaderDumpSM4_Log(const SM4Program *program)
{
   ShaderDump_LogText(ShaderDumpSM4_Disassemble(program));
}
