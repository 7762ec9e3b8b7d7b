/*
 * sm4Encoder.h --
 *
 *    A small encoder of SM4/5 token streams for the parser's tests: operands
 *    are word vectors, instructions get their length computed, and a program
 *    gets its length word when its words are taken. A broken case is a valid
 *    program with one instruction or word changed.
 */

#ifndef SM4_ENCODER_H
#define SM4_ENCODER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sm4 {

using W = std::vector<uint32_t>;

inline W
operator+(W a, const W &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

/* Operand types used by the tests. */
enum : uint32_t {
   TEMP = 0, INPUT = 1, OUTPUT = 2, ITEMP = 3, IMM32 = 4, IMM64 = 5,
   SAMPLER = 6, RESOURCE = 7, CB = 8, ICB = 9, LABEL = 10, PRIMID = 11,
   ODEPTH = 12, NUL = 13, STREAM = 16, OCP_ID = 22, FORK_ID = 23, ICP = 25, OCP = 26,
   PATCH = 27, UAV = 30, TGSM = 31, TID_FLAT = 36, ODEPTH_LE = 39,
};

constexpr uint32_t XYZW = 0xE4, XXXX = 0x00, XYXY = 0x44;

inline uint32_t
Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   return x | y << 2 | z << 4 | w << 6;
}

/* A destination register in mask mode. */
inline W
Dst(uint32_t type, uint32_t n, uint32_t mask = 0xF)
{
   return {2u | mask << 4 | type << 12 | 1u << 20, n};
}

/* A two-dimensional destination in mask mode. */
inline W
Dst2(uint32_t type, uint32_t a, uint32_t b, uint32_t mask = 0xF)
{
   return {2u | mask << 4 | type << 12 | 2u << 20, a, b};
}

/* A source register with a swizzle. */
inline W
Src(uint32_t type, uint32_t n, uint32_t swizzle = XYZW)
{
   return {2u | 1u << 2 | swizzle << 4 | type << 12 | 1u << 20, n};
}

/* A source register selecting one component. */
inline W
Sel(uint32_t type, uint32_t n, uint32_t comp = 0)
{
   return {2u | 2u << 2 | comp << 4 | type << 12 | 1u << 20, n};
}

inline W
Src2(uint32_t type, uint32_t a, uint32_t b, uint32_t swizzle = XYZW)
{
   return {2u | 1u << 2 | swizzle << 4 | type << 12 | 2u << 20, a, b};
}

/* cb[slot][rel + imm]: index 1 immediate plus a relative r<reg>.x. */
inline W
SrcCbRel(uint32_t slot, uint32_t imm, uint32_t reg)
{
   return W{2u | 1u << 2 | XYZW << 4 | CB << 12 | 2u << 20 | 3u << 25, slot, imm} +
          Sel(TEMP, reg, 0);
}

/* o[r<reg>.x + imm]: a destination indexed relatively. */
inline W
DstRel(uint32_t type, uint32_t imm, uint32_t reg, uint32_t mask = 0xF)
{
   return W{2u | mask << 4 | type << 12 | 1u << 20 | 3u << 22, imm} + Sel(TEMP, reg, 0);
}

/* A special input read as one component (vOutputControlPointID, vPrim). */
inline W
Special(uint32 type)
{
   return {1u | type << 12};
}

/* A special input read with a swizzle (vThreadIDInGroupFlattened, vForkInstanceID). */
inline W
Special4(uint32 type, uint32 swizzle = XYZW)
{
   return {2u | 1u << 2 | swizzle << 4 | type << 12};
}

/*
 * A two-dimensional source whose outer index is relative to the operand rel
 * and whose register index is immediate: v[vOutputControlPointID][reg].
 */
inline W
Src2RelOuter(uint32 type, const W &rel, uint32 reg, uint32 swizzle = XYZW)
{
   return W{2u | 1u << 2 | swizzle << 4 | type << 12 | 2u << 20 | 2u << 22} + rel + W{reg};
}

/* A register without components and one index (samplers, resources, labels). */
inline W
Res(uint32_t type, uint32_t n)
{
   return {type << 12 | 1u << 20, n};
}

inline W
Imm(uint32_t v)
{
   return {1u | IMM32 << 12, v};
}

inline W
Imm4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   return {2u | IMM32 << 12, a, b, c, d};
}

inline W
Null()
{
   return {NUL << 12};
}

/* Adds an extended operand token with a modifier to an operand. */
inline W
Mod(W op, uint32_t modifier)
{
   op[0] |= 0x80000000u;
   op.insert(op.begin() + 1, 1u | modifier << 6);
   return op;
}

struct Program {
   W w;

   /* type: 0 pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 compute. */
   Program(uint32_t type, uint32_t version) : w{version | type << 16, 0} {}

   /* One instruction: the opcode token's low bits and its body. */
   Program &
   I(uint32_t opcode, const W &body = {})
   {
      w.push_back(opcode | uint32_t(body.size() + 1) << 24);
      w.insert(w.end(), body.begin(), body.end());
      return *this;
   }
   Program &
   Repeat(uint32_t count, uint32_t opcode, const W &body = {})
   {
      for (uint32_t i = 0; i < count; i++) {
         I(opcode, body);
      }
      return *this;
   }
   Program &
   Raw(const W &words)
   {
      w.insert(w.end(), words.begin(), words.end());
      return *this;
   }
   /* The words with the length word set; trailing words follow. */
   W
   Words(const W &trailer = {}) const
   {
      W out = w;
      out[1] = uint32_t(w.size());
      return out + trailer;
   }
};

/* A signature block of SM4SignatureEntry rows {reg, name, mask, type, prec}. */
inline W
Signatures(const std::vector<W> &in, const std::vector<W> &out,
           const std::vector<W> &patch = {})
{
   W w{0x08A92D12u, uint32_t(in.size()), uint32_t(out.size()), uint32_t(patch.size())};
   for (const auto *list : {&in, &out, &patch}) {
      for (const W &e : *list) {
         w = w + e;
      }
   }
   return w;
}

/* Opcodes used by the tests. */
enum : uint32_t {
   ADD = 0, BREAK = 2, CALL = 4, CASE = 6, CONTINUE = 7, DEFAULT = 10,
   ENDIF = 21, ENDLOOP = 22, ENDSWITCH = 23, IF = 31, LABEL_OP = 44, LOOP = 48,
   MOV = 54, NOP = 58, RET = 62, SAMPLE = 69, SWITCH = 76,
   DCL_RESOURCE = 88, DCL_CB = 89, DCL_SAMPLER = 90, DCL_INDEX_RANGE = 91, DCL_OUTPUT_TOPOLOGY = 92,
   DCL_INPUT = 95, DCL_INPUT_PS = 98, DCL_OUTPUT = 101, DCL_OUTPUT_SIV = 103,
   DCL_TEMPS = 104, DCL_INDEXABLE_TEMP = 105, TESSIL = 107, HS_DECLS = 113,
   HS_CP_PHASE = 114, HS_FORK_PHASE = 115, HS_JOIN_PHASE = 116, DCL_STREAM = 143,
   DCL_ICP_COUNT = 147, DCL_OCP_COUNT = 148, DCL_TESS_DOMAIN = 149,
   DCL_TESS_PARTITIONING = 150, DCL_TESS_OUTPUT_PRIMITIVE = 151, DCL_HS_MAX_TESSFACTOR = 152,
   DCL_FORK_INSTANCE_COUNT = 153,
   DCL_TGSM_RAW = 159, DCL_RESOURCE_RAW = 161, DCL_RESOURCE_STRUCTURED = 162, LD_RAW = 165,
   STORE_RAW = 166, LD_STRUCTURED = 167, DADD = 191,
   /* Full opcode tokens of the geometry fixture. */
   DCL_INPUT_PRIMITIVE_TRIANGLE = 93 | 3u << 11, DCL_INPUT_OP = 95,
   DCL_INPUT_SIV_OP = 97, DCL_MAX_OUTPUT = 94, MOV_OP = 54, ILT_GE = 33,
   BREAKC_Z = 3, EMIT = 19, CUT = 9, IADD = 30,
};

}  // namespace sm4

#endif  // SM4_ENCODER_H
