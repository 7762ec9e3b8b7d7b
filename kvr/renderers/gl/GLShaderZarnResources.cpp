/*
 * GLShaderZarnResources.cpp --
 *
 *    The GLSL of the instructions that reach resources, views and shared
 *    memory: samples, gathers, loads and queries of textures and buffers,
 *    loads and stores of raw, structured and typed views and of
 *    group-shared memory, atomics with their compare-and-swap emulation,
 *    barriers and geometry-stream output.
 *
 *    The resource macros the statements call (SAMPLE_<dim>, LOAD_<dim>,
 *    GATHER4_<dim>, LOD_<dim>, ConvertTextureFormat<slot>, G_u<slot>,
 *    CL_u<slot>, CS_u<slot>, ldbounded_<stage>c_<slot>, ld_tb_, FetchDirect_,
 *    QuerySamplerInfo<slot>, QueryImageInfo<slot>, SAMPLE_POS) are defined
 *    by the link step for the families the stage info says are used. Their
 *    arguments: the coordinate, the extra operands of the family (bias,
 *    derivatives, level, reference), the sampler variable and the texel
 *    offset (ivec3 for samples and loads, ivec2 for gathers, then the
 *    gathered component); loads pass the resource slot in place of a
 *    sampler.
 */

#include <bit>

#include "GLManager.h"
#include "GLShaderZarnBodyInt.h"
#include "GLShaderZarnLinkInt.h"
#include "log.h"
#include "vm_assert.h"

namespace GLShaderZarnGen {

/* Resources. */

const char *
DimName(uint32 dim, bool shadow)
{
   switch (dim) {
   case ZARN_DIM_1D: return shadow ? "1DShadow" : "1D";
   case ZARN_DIM_2D: return shadow ? "2DShadow" : "2D";
   case ZARN_DIM_3D: return "3D";
   case ZARN_DIM_CUBE: return shadow ? "CubeShadow" : "Cube";
   case ZARN_DIM_1DARRAY: return shadow ? "1DArrayShadow" : "1DArray";
   case ZARN_DIM_2DARRAY: return shadow ? "2DArrayShadow" : "2DArray";
   case ZARN_DIM_BUFFER: return "Buffer";
   case ZARN_DIM_2DMS: return "2DMS";
   case ZARN_DIM_2DMSARRAY: return "2DMSArray";
   case ZARN_DIM_CUBEARRAY: return shadow ? "CubeArrayShadow" : "CubeArray";
   default: return "";
   }
}


uint32
UsageBit(uint32 opcode)
{
   switch (opcode) {
   case ZARN_OP_SAMPLE: return GLSHADER_USE_SAMPLE;
   case ZARN_OP_SAMPLE_B: return GLSHADER_USE_SAMPLE_B;
   case ZARN_OP_SAMPLE_C: return GLSHADER_USE_SAMPLE_C;
   case ZARN_OP_SAMPLE_C_LZ: return GLSHADER_USE_SAMPLE_C_LZ;
   case ZARN_OP_SAMPLE_D: return GLSHADER_USE_SAMPLE_D;
   case ZARN_OP_SAMPLE_L: return GLSHADER_USE_SAMPLE_L;
   case ZARN_OP_GATHER4: return GLSHADER_USE_GATHER4;
   case ZARN_OP_GATHER4_C: return GLSHADER_USE_GATHER4_C;
   case ZARN_OP_GATHER4_PO: return GLSHADER_USE_GATHER4_PO;
   case ZARN_OP_GATHER4_PO_C: return GLSHADER_USE_GATHER4_PO_C;
   case ZARN_OP_LOD: return GLSHADER_USE_LOD;
   default: NOT_REACHED();
   }
}


void
MarkUsage(State &st, uint32 opcode, uint32 dim)
{
   uint32 bit = UsageBit(opcode);
   st.info->samplerUsage |= bit;
   st.info->samplerUsageDims[std::countr_zero(bit)] |= uint16(1u << (dim & 15));
}


/* The slot of the RES source i, or -1 when it is none. */
int32
ResourceSlot(const Ctx *ctx, uint32 i)
{
   const ZarnIterSrc &s = ctx->inst->src[i];
   int32 slot = ZARN_SRC_INDEX(s.token);
   if (ZARN_SRC_FILE(s.token) != ZARN_FILE_RES || slot < 0 ||
       slot >= int32(GLSHADER_MAX_RESOURCES)) {
      return -1;
   }
   return slot;
}


inline bool
IsTextureOrBuffer(uint32 dim)
{
   return dim >= ZARN_DIM_1D && dim <= ZARN_DIM_CUBEARRAY;
}


/* The wrapper of an integer return type, or NULL for a converted float. */
const char *
IntegerWrap(uint32 returnType)
{
   return returnType == ZARN_RETURN_SINT ? "intBitsToFloat(" :
          returnType == ZARN_RETURN_UINT ? "uintBitsToFloat(" : NULL;
}


/*
 * The sampler variable that reads resource slot `slot`. A GL sampler
 * variable is a texture and its sampling state together, so it is named by
 * the resource; the guest's sampler, SAMP source i, only chooses the state
 * bound with it on the variable's unit. Reads through a comparison sampler
 * go through a shadow variable of their own (the name with "_c"), so that
 * a program may read one resource both ways.
 */
void
SamplerVariable(Operand &out, const Ctx *ctx, int32 slot, uint32 i)
{
   int32 sampler = ZARN_SRC_INDEX(ctx->inst->src[i].token);
   PlainRegister(out, *ctx->st, ZARN_FILE_SAMP, slot, -1);
   if (sampler >= 0 && sampler < int32(GLSHADER_MAX_SAMPLERS) &&
       (ctx->st->info->comparisonSamplers >> sampler & 1) != 0) {
      ctx->st->info->comparedResources[slot / 64] |= uint64(1) << (slot % 64);
      out.Put("_c");
   }
}


void
TexelOffset(Operand &out, const Ctx *ctx, uint32 components)
{
   uint32 word = (ctx->it->token & ZARN_INST_TEXEL_OFFSETS) != 0 ? ctx->inst->texelOffsets : 0;
   int32 u = int32(word << 28) >> 28, v = int32(word << 24) >> 28, w = int32(word << 20) >> 28;
   if (components == 3) {
      out.Printf("ivec3(%d, %d, %d)", u, v, w);
   } else {
      out.Printf("ivec2(%d, %d)", u, v);
   }
}


/* Opens "ConvertTextureFormat<slot>(" or the integer form of the return type. */
void
OpenResult(Operand &out, const State &st, int32 slot)
{
   const char *wrap = IntegerWrap(st.info->resourceReturns[slot]);
   if (wrap != NULL) {
      out.Put(wrap);
   } else {
      out.Printf("ConvertTextureFormat%d(", slot);
   }
}


/*
 * The texture or buffer slot and dimension of RES source i; false, with
 * the handler's message, for anything else.
 */
bool
TextureResource(const Ctx *ctx, uint32 i, const char *handler, int32 *slot, uint32 *dim)
{
   *slot = ResourceSlot(ctx, i);
   *dim = *slot >= 0 ? ctx->st->info->resourceDims[*slot] : 0;
   if (*slot < 0 || !IsTextureOrBuffer(*dim)) {
      Log_Warning("%s: Unexpected resource type.\n", handler);
      return false;
   }
   return true;
}


void
TranslateSample(Ctx *ctx)
{
   State &st = *ctx->st;
   int32 slot;
   uint32 dim;
   if (!TextureResource(ctx, 1, "TranslateSample", &slot, &dim)) {
      return;
   }
   MarkUsage(st, ctx->opcode, dim);
   bool shadow = ctx->opcode == ZARN_OP_SAMPLE_C || ctx->opcode == ZARN_OP_SAMPLE_C_LZ;
   Operand &out = *ctx->expr;
   OpenResult(out, st, slot);
   out.Printf("%s_%s(", ctx->op->glslName, DimName(dim, shadow));
   Operand coord;
   Src(coord, ctx, 0);
   out.Put(coord.s);
   for (uint32 i = 3; i < ctx->op->sourceCount; i++) {
      /* Derivatives are vectors; a bias, level or reference is one value. */
      Operand extra;
      Src(extra, ctx, i, ctx->opcode == ZARN_OP_SAMPLE_D ? kAll : kFirst);
      out.Printf(", %s", extra.s);
   }
   Operand sampler, offset;
   SamplerVariable(sampler, ctx, slot, 2);
   TexelOffset(offset, ctx, 3);
   out.Printf(", %s, %s))", sampler.s, offset.s);
}


void
TranslateGather4(Ctx *ctx)
{
   State &st = *ctx->st;
   bool offsetOperand = ctx->opcode == ZARN_OP_GATHER4_PO || ctx->opcode == ZARN_OP_GATHER4_PO_C;
   bool compare = ctx->opcode == ZARN_OP_GATHER4_C || ctx->opcode == ZARN_OP_GATHER4_PO_C;
   uint32 res = offsetOperand ? 2 : 1;
   int32 slot;
   uint32 dim;
   if (!TextureResource(ctx, res, "TranslateGather4", &slot, &dim)) {
      return;
   }
   if ((ctx->inst->src[0].token & ZARN_SRC_SECOND_INDEX) != 0) {
      Log_Warning("%s: unsupported source register dimension\n", "TranslateGather4");
      return;
   }
   MarkUsage(st, ctx->opcode, dim);
   Operand &out = *ctx->expr;
   const char *wrap = IntegerWrap(st.info->resourceReturns[slot]);
   if (wrap != NULL) {
      out.Put(wrap);
   }
   out.Printf("ConvertTextureFormat%d((%s_%s(", slot, ctx->op->glslName, DimName(dim, compare));
   Operand coord;
   Src(coord, ctx, 0);
   out.Put(coord.s);
   if (compare) {
      Operand ref;
      Src(ref, ctx, res + 2, kFirst);
      out.Printf(", %s", ref.s);
   }
   Operand sampler;
   SamplerVariable(sampler, ctx, slot, res + 1);
   out.Printf(", %s, ", sampler.s);
   if (offsetOperand) {
      Operand offset;
      Src(offset, ctx, 1);
      out.Printf("bitfieldExtract(floatBitsToInt(%s).xy, 0, 6)", offset.s);
   } else {
      Operand offset;
      TexelOffset(offset, ctx, 2);
      out.Put(offset.s);
   }
   uint32 component = ZARN_SRC_SWIZZLE(ctx->inst->src[res + 1].token) & 3;
   out.Printf(", %u)))", component);
   if (wrap != NULL) {
      out.PutChar(')');
   }
}


/* Integer coordinate components of a view or resource dimension. */
uint32
CoordinateCount(uint32 dim)
{
   switch (dim) {
   case ZARN_DIM_2D: case ZARN_DIM_1DARRAY: case ZARN_DIM_2DMS: return 2;
   case ZARN_DIM_3D: case ZARN_DIM_2DARRAY: case ZARN_DIM_CUBE: case ZARN_DIM_2DMSARRAY:
   case ZARN_DIM_CUBEARRAY: return 3;
   default: return 1;
   }
}


Selection
FirstN(uint32 n)
{
   return { { 0, 1, 2, 3 }, uint8(n) };
}


void
OpLoad(Ctx *ctx)
{
   State &st = *ctx->st;
   int32 slot;
   uint32 dim;
   if (!TextureResource(ctx, 1, "TranslateLoad", &slot, &dim)) {
      return;
   }
   Operand &out = *ctx->expr;
   Operand coord;
   Src(coord, ctx, 0);
   if (dim == ZARN_DIM_BUFFER) {
      const char *wrap = IntegerWrap(st.info->resourceReturns[slot]);
      Operand load;
      load.Printf("ld_tb_%c%d(floatBitsToInt(%s.x))", GLShaderZarnStageLetter(st.stage), slot,
                  coord.s);
      if (wrap != NULL) {
         load.Wrap(wrap, ")");
      }
      out = load;
      return;
   }
   bool ms = ctx->opcode == ZARN_OP_LOAD_MS;
   const char *dimName = ms ? (dim == ZARN_DIM_2DMSARRAY ? "2DMSArray" : "2DMS") :
                              DimName(dim, false);
   OpenResult(out, st, slot);
   out.Printf("LOAD_%s(floatBitsToInt(%s)", dimName, coord.s);
   if (ms) {
      Operand sample;
      Src(sample, ctx, 2, kFirst);
      out.Printf(", floatBitsToInt(%s)", sample.s);
   }
   Operand offset;
   TexelOffset(offset, ctx, 3);
   out.Printf(", %d, %s))", slot, offset.s);
}


void
OpLod(Ctx *ctx)
{
   State &st = *ctx->st;
   int32 slot;
   uint32 dim;
   if (!TextureResource(ctx, 1, "TranslateLod", &slot, &dim)) {
      return;
   }
   MarkUsage(st, ctx->opcode, dim);
   Operand coord, sampler;
   Src(coord, ctx, 0);
   SamplerVariable(sampler, ctx, slot, 2);
   ctx->expr->Printf("LOD_%s(%s, %s)", DimName(dim, false), coord.s, sampler.s);
}


void
OpResInfo(Ctx *ctx)
{
   /*
    * The sizes and level count are integers whatever the resource's return
    * type: the program converts them to floats itself where it wants them.
    */
   const ZarnIterSrc &res = ctx->inst->src[1];
   uint32 slot = uint32(ZARN_SRC_INDEX(res.token));
   Operand &out = *ctx->expr;
   out.Put("intBitsToFloat(");
   if (ZARN_SRC_FILE(res.token) == ZARN_FILE_UAV) {
      out.Printf("QueryImageInfo%u())", slot);
   } else {
      Operand level;
      Src(level, ctx, 0);
      out.Printf("QuerySamplerInfo%u(floatBitsToInt((%s).x)))", slot, level.s);
   }
}


void
OpBufInfo(Ctx *ctx)
{
   const State &st = *ctx->st;
   const ZarnIterSrc &res = ctx->inst->src[0];
   uint32 slot = uint32(ZARN_SRC_INDEX(res.token));
   bool view = ZARN_SRC_FILE(res.token) == ZARN_FILE_UAV;
   const char *fn = view ? "QueryImageInfo" : "QuerySamplerInfo";
   const char *arg = view ? "" : "0";
   uint32 dim = view ? (slot < GLSHADER_MAX_VIEWS ? st.info->viewDims[slot] : 0) :
                       (slot < GLSHADER_MAX_RESOURCES ? st.info->resourceDims[slot] : 0);
   uint32 stride = view ? (slot < GLSHADER_MAX_VIEWS ? st.info->viewStrides[slot] : 0) :
                          (slot < GLSHADER_MAX_RESOURCES ? st.info->resourceStrides[slot] : 0);
   Operand &out = *ctx->expr;
   out.Put("intBitsToFloat(");
   if (dim == ZARN_DIM_RAW_BUFFER) {
      out.Printf("ivec4(4 * %s%u(%s).x))", fn, slot, arg);
   } else if (dim == ZARN_DIM_STRUCTURED_BUFFER) {
      out.Printf("ivec4(%s%u(%s).x * 4 / %d))", fn, slot, arg, int32(stride == 0 ? 4 : stride));
   } else {
      out.Printf("ivec4(%s%u(%s).x))", fn, slot, arg);
   }
}


void
OpSampleInfo(Ctx *ctx)
{
   State &st = *ctx->st;
   st.info->usesSampleInfo = 1;
   const ZarnIterSrc &res = ctx->inst->src[0];
   bool rasterizer = ZARN_SRC_FILE(res.token) == ZARN_FILE_RASTERIZER;
   uint32 slot = uint32(ZARN_SRC_INDEX(res.token));
   Operand &out = *ctx->expr;
   if (ctx->opcode == ZARN_OP_SAMPLE_INFO) {
      if (rasterizer) {
         out.Put("intBitsToFloat(ivec4(numRTSamples, 0.0, 0.0, 0.0))");
      } else {
         out.Printf("intBitsToFloat(ivec4(num%uSamples%u, 0.0, 0.0, 0.0))", st.stage, slot);
      }
   } else {
      Operand index;
      Src(index, ctx, 1);
      if (rasterizer) {
         out.Printf("SAMPLE_POS(numRTSamples, samplePatternRT, floatBitsToInt(%s).x)", index.s);
      } else {
         out.Printf("SAMPLE_POS(num%uSamples%u, samplePattern%u_%u, floatBitsToInt(%s).x)",
                    st.stage, slot, st.stage, slot, index.s);
      }
   }
   /* The resource operand's swizzle picks the result's components, as a source's would. */
   uint32 swizzle = ZARN_SRC_SWIZZLE(res.token);
   if (swizzle != kIdentitySwizzle) {
      out.Wrap("(", ").");
      for (uint32 k = 0; k < 4; k++) {
         out.PutChar(kComponents[(swizzle >> (2 * k)) & 3]);
      }
   }
}


/* Views, raw and structured buffers, shared memory. */

enum class Target { Nothing, View, Resource, Shared };

struct Memory {
   Target target;
   uint32 reg;
   uint32 dim;                /* view or resource kind */
   uint32 strideWords;        /* structured */
   uint32 lastWord;           /* shared memory */
   uint32 returnType;
};


Memory
MemoryOf(const State &st, uint32 file, int32 index)
{
   Memory m = { Target::Nothing, 0, 0, 0, 0, 0 };
   if (index < 0) {
      return m;
   }
   m.reg = uint32(index);
   if (file == ZARN_FILE_UAV && m.reg < GLSHADER_MAX_VIEWS) {
      m.target = Target::View;
      m.dim = st.info->viewDims[m.reg];
      m.strideWords = st.info->viewStrides[m.reg] / 4;
      m.returnType = st.info->viewReturns[m.reg];
   } else if (file == ZARN_FILE_RES && m.reg < GLSHADER_MAX_RESOURCES) {
      m.target = Target::Resource;
      m.dim = st.info->resourceDims[m.reg];
      m.strideWords = st.info->resourceStrides[m.reg] / 4;
      m.returnType = st.info->resourceReturns[m.reg];
   } else if (file == ZARN_FILE_THREAD_GROUP_SHARED_MEMORY) {
      m.target = Target::Shared;
      uint32 words = m.reg < st.tgsmWords.size() ? st.tgsmWords[m.reg] : 0;
      m.lastWord = words == 0 ? 0 : words - 1;
   }
   return m;
}


/* The view's first element, for the buffer kinds whose offset the shader adds itself. */
void
ViewOffset(Operand &out, const Memory &m)
{
   if (m.target == Target::View &&
       (glManager.shaderOffsetBufferKinds & GLShaderZarnOffsetKind(m.dim)) != 0) {
      out.Printf("U%u_st + ", m.reg);
   }
}


/*
 * The word address of a raw (one operand: bytes) or structured (index and
 * byte offset) access, plus the component.
 */
void
Address(Operand &out, Ctx *ctx, uint32 first, bool structured, uint32 strideWords,
        uint32 component)
{
   Operand a;
   Src(a, ctx, first, kFirst);
   if (structured) {
      Operand b;
      Src(b, ctx, first + 1, kFirst);
      out.Printf("floatBitsToInt(%s)*%u + floatBitsToInt(%s)/4 + %u", a.s, strideWords, b.s,
                 component);
   } else {
      out.Printf("floatBitsToInt(%s)/4 + %u", a.s, component);
   }
}


void
OpStoreMemory(Ctx *ctx)
{
   State &st = *ctx->st;
   const ZarnIterDst &d = ctx->inst->dst[0];
   Memory m = MemoryOf(st, ZARN_DST_FILE(d.token), ZARN_DST_INDEX(d.token));
   bool structured = ctx->opcode == ZARN_OP_STORE_STRUCTURED;
   uint32 valueIndex = structured ? 2 : 1;
   uint32 mask = ZARN_DST_MASK(d.token);
   Operand name;
   PlainRegister(name, st, ZARN_DST_FILE(d.token), ZARN_DST_INDEX(d.token), -1);
   uint32 written = 0;
   for (uint32 c = 0; c < 4; c++) {
      if ((mask & (1u << c)) == 0) {
         continue;
      }
      Operand address, value;
      ViewOffset(address, m);
      Address(address, ctx, 0, structured, m.strideWords, c);
      Src(value, ctx, valueIndex, One(uint8(written++)));
      if (m.target == Target::View) {
         /* The view is an unsigned image: the value's bits, in all four components. */
         ctx->stmt->Printf("G_u%u( , imageStore(U%u, %s, floatBitsToUint(vec4(%s))));\n", m.reg,
                           m.reg, address.s, value.s);
      } else if (m.target == Target::Shared) {
         ctx->stmt->Printf("%s[min(%s, %u)] = floatBitsToUint(%s);\n", name.s, address.s,
                           m.lastWord, value.s);
      }
   }
}


void
OpLoadMemory(Ctx *ctx)
{
   State &st = *ctx->st;
   bool structured = ctx->opcode == ZARN_OP_LD_STRUCTURED;
   uint32 srcIndex = structured ? 2 : 1;
   const ZarnIterSrc &s = ctx->inst->src[srcIndex];
   Memory m = MemoryOf(st, ZARN_SRC_FILE(s.token), ZARN_SRC_INDEX(s.token));
   uint32 swizzle = ZARN_SRC_SWIZZLE(s.token);
   Operand name;
   PlainRegister(name, st, ZARN_SRC_FILE(s.token), ZARN_SRC_INDEX(s.token), -1);
   Operand &out = *ctx->expr;
   out.Put("uintBitsToFloat(uvec4(");
   for (uint32 k = 0; k < 4; k++) {
      Operand address;
      ViewOffset(address, m);
      Address(address, ctx, 0, structured, m.strideWords, (swizzle >> (2 * k)) & 3);
      out.Put(k != 0 ? ", " : "");
      if (m.target == Target::View) {
         out.Printf("G_u%u(vec4(0), imageLoad(U%u, %s)).x", m.reg, m.reg, address.s);
      } else if (m.target == Target::Resource) {
         /* A word of the buffer: the first component of its texel. */
         out.Printf("FetchDirect_%c%u(%s).x", GLShaderZarnStageLetter(st.stage), m.reg, address.s);
      } else {
         out.Printf("%s[min(%s, %u)]", name.s, address.s, m.lastWord);
      }
   }
   out.Put("))");
}


/* floatBitsToInt(coordinate) over the components of the view's dimension. */
void
ViewCoordinate(Operand &out, Ctx *ctx, uint32 i, uint32 dim)
{
   Operand coord;
   Src(coord, ctx, i, FirstN(CoordinateCount(dim)));
   out.Printf("floatBitsToInt(%s)", coord.s);
}


void
OpStoreTyped(Ctx *ctx)
{
   State &st = *ctx->st;
   const ZarnIterDst &d = ctx->inst->dst[0];
   Memory m = MemoryOf(st, ZARN_DST_FILE(d.token), ZARN_DST_INDEX(d.token));
   Operand coord, value, offset;
   Src(coord, ctx, 0, FirstN(CoordinateCount(m.dim)));
   Src(value, ctx, 1);
   /* Integer images store the value's bits. */
   if (m.returnType == ZARN_RETURN_SINT) {
      value.Wrap("floatBitsToInt(", ")");
   } else if (m.returnType == ZARN_RETURN_UINT) {
      value.Wrap("floatBitsToUint(", ")");
   }
   ViewOffset(offset, m);
   ctx->stmt->Printf("G_u%u( , imageStore(U%u, %sfloatBitsToInt(%s), CS_u%u(%s)));\n", m.reg,
                     m.reg, offset.s, coord.s, m.reg, value.s);
}


void
OpLoadTyped(Ctx *ctx)
{
   State &st = *ctx->st;
   const ZarnIterSrc &s = ctx->inst->src[1];
   Memory m = MemoryOf(st, ZARN_SRC_FILE(s.token), ZARN_SRC_INDEX(s.token));
   Operand coord;
   ViewOffset(coord, m);
   ViewCoordinate(coord, ctx, 0, m.dim);
   Operand load;
   const char *wrap = IntegerWrap(m.returnType);
   /* The default has the image's type, as the access it stands for. */
   const char *zero = m.returnType == ZARN_RETURN_SINT ? "ivec4(0)" :
                      m.returnType == ZARN_RETURN_UINT ? "uvec4(0)" : "vec4(0)";
   load.Printf("G_u%u(%s, CL_u%u(imageLoad(U%u, %s)))", m.reg, zero, m.reg, m.reg, coord.s);
   if (wrap != NULL) {
      load.Wrap(wrap, ")");
   }
   *ctx->expr = load;
}


/* Atomics. */



/* The address of an atomic access: a view coordinate, or words of a buffer or shared memory. */
void
AtomicAddress(Operand &out, Ctx *ctx, const Memory &m)
{
   ViewOffset(out, m);
   if (m.target == Target::View && m.dim != ZARN_DIM_RAW_BUFFER &&
       m.dim != ZARN_DIM_STRUCTURED_BUFFER) {
      ViewCoordinate(out, ctx, 0, m.dim);
      return;
   }
   Operand a;
   if (m.dim == ZARN_DIM_STRUCTURED_BUFFER) {
      Operand b;
      Src(a, ctx, 0, One(0));
      Src(b, ctx, 0, One(1));
      out.Printf("floatBitsToInt(%s)*%u + floatBitsToInt(%s)/4", a.s, m.strideWords, b.s);
   } else {
      Src(a, ctx, 0, kFirst);
      out.Printf("floatBitsToInt(%s)/4", a.s);
   }
}


const char *
CoordinateType(uint32 dim)
{
   static const char *const kTypes[] = { "int", "int", "ivec2", "ivec3" };
   return kTypes[CoordinateCount(dim)];
}


void
OpAtomic(Ctx *ctx)
{
   State &st = *ctx->st;
   const AtomicOp *a = NULL;
   for (const AtomicOp &row : kAtomics) {
      if (row.opcode == ctx->opcode) {
         a = &row;
      }
   }
   if (a == NULL) {
      NOT_REACHED();
   }
   const ZarnIterDst &target = ctx->inst->dst[a->immediate ? 1 : 0];
   Memory m = MemoryOf(st, ZARN_DST_FILE(target.token), ZARN_DST_INDEX(target.token));
   bool imageSigned = m.target == Target::View && m.returnType == ZARN_RETURN_SINT;
   bool loop = a->minMax && a->signedOp != imageSigned;
   /*
    * Only minimum and maximum depend on the sign, and take the memory's
    * when they are not emulated: every call has the type of the memory it
    * changes (signed images; unsigned images, buffers and shared memory).
    */
   bool valueSigned = loop ? a->signedOp : imageSigned;
   const char *conv = valueSigned ? "floatBitsToInt" : "floatBitsToUint";
   const char *valueType = valueSigned ? "int" : "uint";
   bool compare = ctx->opcode == ZARN_OP_ATOMIC_CMP_STORE ||
                  ctx->opcode == ZARN_OP_IMM_ATOMIC_CMP_EXCH;
   Operand values;
   Operand v1;
   Src(v1, ctx, 1, kFirst);
   values.Printf("%s(%s)", conv, v1.s);
   if (compare) {
      Operand v2;
      Src(v2, ctx, 2, kFirst);
      values.Printf(", %s(%s)", conv, v2.s);
   }
   Operand address;
   AtomicAddress(address, ctx, m);
   Operand name;
   PlainRegister(name, st, ZARN_DST_FILE(target.token), ZARN_DST_INDEX(target.token), -1);

   bool hasResult = a->immediate && ZARN_DST_FILE(ctx->inst->dst[0].token) != ZARN_FILE_NULL;
   if (loop) {
      const char *imageType = imageSigned ? "int" : "uint";
      ctx->stmt->Put(st.stage == ZARN_PROGRAM_PIXEL ? "   if (gl_SampleMaskIn[0] != 0) " : "   ");
      if (m.target == Target::View) {
         ctx->stmt->Printf("{\n   %s p = %s;\n   %s s = %s(%s);\n   %s c, a = "
                           "G_u%u(0, imageLoad(U%u, p).x);\n",
                           CoordinateType(m.dim), address.s, valueType, conv, v1.s, imageType,
                           m.reg, m.reg);
         ctx->stmt->Printf("   do {\n      c = a;\n      a = G_u%u(0, imageAtomicCompSwap(U%u, "
                           "p, c, %s(m%s(%s(c), s))));\n   } while (a != c);\n",
                           m.reg, m.reg, imageType, a->name[1] == 'a' ? "ax" : "in",
                           valueType);
      } else {
         ctx->stmt->Printf("{\n   uint p = min(uint(%s), %uu);\n   %s s = %s(%s);\n"
                           "   uint c, a = %s[p];\n",
                           address.s, m.lastWord, valueType, conv, v1.s, name.s);
         ctx->stmt->Printf("   do {\n      c = a;\n      a = atomicCompSwap(%s[p], c, "
                           "uint(m%s(%s(c), s)));\n   } while (a != c);\n",
                           name.s, a->name[1] == 'a' ? "ax" : "in", valueType);
      }
      if (hasResult) {
         EmitAssignment(ctx, 0, "uintBitsToFloat(a)", true);
      }
      ctx->stmt->Put("}\n");
      return;
   }

   Operand call;
   if (m.target == Target::Shared) {
      call.Printf("atomic%s(%s[min(uint(%s), %uu)], %s)", a->name, name.s, address.s,
                  m.lastWord, values.s);
   } else {
      call.Printf("G_u%u(%c, imageAtomic%s(U%u, %s, %s))", m.reg, a->immediate ? '0' : ' ',
                  a->name, m.reg, address.s, values.s);
   }
   if (hasResult) {
      /* The old value is one word, whatever component the destination names. */
      call.Wrap(valueSigned ? "intBitsToFloat(" : "uintBitsToFloat(", ")");
      EmitAssignment(ctx, 0, call.s, true);
   } else {
      ctx->stmt->Printf("%s;\n", call.s);
   }
   if (glManager.quirks.barrierAfterAtomics && st.flowDepth == 0) {
      ctx->stmt->Put("barrier();\n");
   }
}


void
OpCounter(Ctx *ctx)
{
   const ZarnIterSrc &s = ctx->inst->src[0];
   uint32 slot = uint32(ZARN_SRC_INDEX(s.token));
   /* One word, or the view's default 0 when no view is bound: assigned as a scalar. */
   Operand call;
   call.Printf("G_u%u(0, uintBitsToFloat(atomicCounter%screment(U%u_counter)))", slot,
               ctx->opcode == ZARN_OP_IMM_ATOMIC_ALLOC ? "In" : "De", slot);
   EmitAssignment(ctx, 0, call.s, true);
}


/* Barriers and streams. */

void
OpSync(Ctx *ctx)
{
   if (ctx->st->stage != ZARN_PROGRAM_COMPUTE) {
      ctx->stmt->Put("memoryBarrier();\n");
      return;
   }
   uint32 flags = (ctx->it->token & ZARN_INST_FLAGS) != 0 ? ctx->inst->flags : 0;
   static const char *const kBarriers[4] = {
      "memoryBarrierImage();\n", "groupMemoryBarrier();\n", "memoryBarrierShared();\n",
      "barrier();\n",
   };
   for (uint32 bit = 0; bit < 4; bit++) {
      if ((flags & (1u << bit)) != 0) {
         ctx->stmt->Put(kBarriers[bit]);
      }
   }
}


void
OpStream(Ctx *ctx)
{
   int32 stream = ZARN_SRC_INDEX(ctx->inst->src[0].token);
   if (ctx->opcode != ZARN_OP_CUT_STREAM) {
      ctx->stmt->Printf("EMITSTREAMVERTEX_STREAM%d();\n", stream);
   }
   if (ctx->opcode != ZARN_OP_EMIT_STREAM) {
      if (stream == 0) {
         ctx->stmt->Put("EndPrimitive();\n");
      } else {
         ctx->stmt->Printf("EndStreamPrimitive(%d);\n", stream);
      }
   }
}

} // namespace GLShaderZarnGen
