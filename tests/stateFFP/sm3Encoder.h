/*
 * sm3Encoder.h --
 *
 *    A small encoder of SM1-3 token streams for the translators' tests:
 *    register tokens by type and number, instructions whose length field
 *    is filled for version 2.0 and later, def/defi/defb and dcl, and the
 *    end token when the words are taken. The committed fixtures check it
 *    against the assembler's own bytes.
 */

#ifndef SM3_ENCODER_H
#define SM3_ENCODER_H

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sm3 {

/* Register types. */
enum : uint32_t {
   TEMP = 0, INPUT = 1, CONST = 2, ADDR = 3, TEXTURE = 3, RASTOUT = 4, ATTROUT = 5,
   OUTPUT = 6, CONSTINT = 7, COLOROUT = 8, DEPTHOUT = 9, SAMPLER = 10, CONSTBOOL = 14,
   LOOP = 15, MISCTYPE = 17, LABEL = 18, PREDICATE = 19,
};

/* Opcodes used by the tests. */
enum : uint32_t {
   MOV = 1, ADD = 2, CALL = 25, CALLNZ = 26, LOOP_OP = 27, RET = 28, ENDLOOP = 29,
   LABEL_OP = 30, DCL = 31, REP = 38, ENDREP = 39, IF = 40, IFC = 41, ELSE = 42,
   ENDIF = 43, BREAKP = 96, SETP = 94, TEXKILL = 65, TEX = 66, DEF = 81, DEFB = 47,
   DEFI = 48, TEXLDD = 93, TEXLDL = 95,
};

/* Source modifiers, and the texture types of a sampler's declaration. */
enum : uint32_t { NEGATE = 1, NOT = 13 };
enum : uint32_t { TEX_2D = 2u << 27, TEX_CUBE = 3u << 27, TEX_VOLUME = 4u << 27 };

/* Comparisons and texld kinds, bits 16-18 of the instruction token. */
enum : uint32_t { GT = 1, EQ = 2, GE = 3, LT = 4, NE = 5, LE = 6 };
enum : uint32_t { PROJECTIVE = 1, BIAS = 2 };

constexpr uint32_t XYZW = 0xE4;
constexpr uint32_t PREDICATED = 1u << 28;
constexpr uint32_t RELATIVE = 1u << 13;

constexpr uint32_t
Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   return x | y << 2 | z << 4 | w << 6;
}

/* The register part of an operand token: bit 31, the type split in two. */
constexpr uint32_t
Reg(uint32_t type, uint32_t n)
{
   return 0x80000000u | (type & 7u) << 28 | (type & 0x18u) << 8 | (n & 0x7FFu);
}

/* A destination: write mask in bits 16-19, result modifiers in 20-23. */
constexpr uint32_t
Dst(uint32_t type, uint32_t n, uint32_t mask = 0xF, uint32_t modifiers = 0)
{
   return Reg(type, n) | mask << 16 | modifiers << 20;
}

/* A source: swizzle in bits 16-23, source modifier in 24-27 (1 negate). */
constexpr uint32_t
Src(uint32_t type, uint32_t n, uint32_t swizzle = XYZW, uint32_t modifier = 0)
{
   return Reg(type, n) | swizzle << 16 | modifier << 24;
}

class Program {
public:
   explicit Program(uint32_t version) : words_{ version } {}

   /* control: bits 16-23 of the instruction token (comparison, texld kind). */
   Program &Op(uint32_t opcode, std::initializer_list<uint32_t> operands,
               uint32_t control = 0, uint32_t flags = 0)
   {
      uint32_t length = (words_[0] & 0xFFFFu) >= 0x0200u ? uint32_t(operands.size()) : 0;
      words_.push_back(opcode | control << 16 | length << 24 | flags);
      words_.insert(words_.end(), operands);
      return *this;
   }

   Program &Def(uint32_t reg, float x, float y, float z, float w)
   {
      return Op(DEF, { Dst(CONST, reg), std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
                       std::bit_cast<uint32_t>(z), std::bit_cast<uint32_t>(w) });
   }

   Program &Defi(uint32_t reg, int32_t x, int32_t y, int32_t z, int32_t w)
   {
      return Op(DEFI, { Dst(CONSTINT, reg), uint32_t(x), uint32_t(y), uint32_t(z), uint32_t(w) });
   }

   Program &Defb(uint32_t reg, bool value)
   {
      return Op(DEFB, { Dst(CONSTBOOL, reg), value ? 1u : 0u });
   }

   /* usage in bits 0-4, usage index in 16-19; texture type in bits 27-30 for samplers. */
   Program &Dcl(uint32_t declaration, uint32_t reg)
   {
      return Op(DCL, { 0x80000000u | declaration, reg });
   }

   std::vector<uint32_t> Words() const
   {
      std::vector<uint32_t> w = words_;
      w.push_back(0x0000FFFFu);
      return w;
   }

private:
   std::vector<uint32_t> words_;
};

} // namespace sm3

#endif /* SM3_ENCODER_H */
