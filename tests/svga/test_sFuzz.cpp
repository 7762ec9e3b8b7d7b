/*
 * sFuzz: the mutators under a scripted random source, and many seeded
 * program mutations that must walk afterwards as the originals did.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <random>
#include <vector>

#include "sFuzz.h"
#include "shaderFixtures.h"

namespace {

/* A context whose random source plays a script, then a fixed value. */
struct Script {
   SFuzzContext context{};
   std::deque<uint32> draws;
   uint32 after = 0;
   uint32 drawn = 0;

   explicit Script(uint32 rate, std::initializer_list<uint32> script = {})
      : draws(script)
   {
      context.rate = rate;
      context.random = [](SFuzzContext *c) {
         Script *s = reinterpret_cast<Script *>(c);
         s->drawn++;
         if (s->draws.empty()) {
            return s->after;
         }
         uint32 v = s->draws.front();
         s->draws.pop_front();
         return v;
      };
      for (SFuzzDrawFn &g : context.generators) {
         g = [](SFuzzContext *) { return 0x1D1Du; };
      }
   }
   SFuzzContext *operator&() { return &context; }
};

static_assert(offsetof(Script, context) == 0, "the context leads the script");

/* Draws of a chance that says yes and one that says no, at any rate 1-9999. */
constexpr uint32 YES = 0;
constexpr uint32 NO = 9999;

TEST(SFuzz, RateZeroChangesNothing)
{
   Script s(0);
   s.after = 0; /* every draw would say yes if the rate allowed */
   uint32 u32 = 7, pair[2] = { 1, 2 };
   uint16 u16 = 7;
   uint8 u8 = 7;
   float f = 1.5f;
   SFuzzImageId image = { 3, 4, 5 };
   SFuzz_U32(&s, &u32);
   SFuzz_U16(&s, &u16);
   SFuzz_U8(&s, &u8);
   SFuzz_U32Pair(&s, pair);
   SFuzz_U32Range(&s, &u32, 100, 200);
   SFuzz_U8Range(&s, &u8, 100, 200);
   SFuzz_Float(&s, &f);
   SFuzz_ImageId(&s, &image);
   for (uint32 n = 1; n <= 15; n++) {
      SFuzz_Id(&s, n, &u32);
   }
   EXPECT_EQ(SFuzz_PickRange(&s, 7, 100, 200), 7u);
   EXPECT_EQ(u32, 7u);
   EXPECT_EQ(u16, 7);
   EXPECT_EQ(u8, 7);
   EXPECT_EQ(pair[0], 1u);
   EXPECT_EQ(pair[1], 2u);
   EXPECT_EQ(f, 1.5f);
   EXPECT_EQ(image.sid, 3u);
   EXPECT_EQ(image.face, 4u);
   EXPECT_EQ(image.mipmap, 5u);

   uint32 reg = 0x80E40005;
   SFuzz_SrcRegister(&s, &reg, true);
   SFuzz_DstRegister(&s, &reg);
   SFuzz_VSSrcRegister(&s, &reg);
   SFuzz_VSDstRegister(&s, &reg, true);
   SFuzz_SrcRegister14(&s, &reg);
   EXPECT_EQ(reg, 0x80E40005u);

   std::vector<uint32> program = LoadShaderFixture("vs_2_0");
   std::vector<uint32> copy = program;
   EXPECT_EQ(SFuzz_Shader(&s, program.data(), (uint32)program.size() * 4), 0);
   EXPECT_EQ(program, copy);

   /* The buffer mutator returns before it draws anything. */
   uint32 drawnBefore = s.drawn;
   uint8 bytes[16] = { 1, 2, 3 };
   SFuzz_Buffer(&s, bytes, sizeof bytes);
   EXPECT_EQ(s.drawn, drawnBefore);
   EXPECT_EQ(bytes[0], 1);
}

TEST(SFuzz, FullRateReplacesEveryField)
{
   /* Every draw is 0x123455B9 (% 100 = 5): yes to every chance, r & 0xF. */
   Script s(SFUZZ_RATE_MAX);
   s.after = 0x123455B9;
   uint32 u32 = 0xAAAAAAAA, pair[2] = { 0xAAAAAAAA, 0xAAAAAAAA };
   uint16 u16 = 0xAAAA;
   uint8 u8 = 0xAA;
   float f = 1.5f;
   SFuzz_U32(&s, &u32);
   SFuzz_U16(&s, &u16);
   SFuzz_U8(&s, &u8);
   SFuzz_U32Pair(&s, pair);
   SFuzz_Float(&s, &f);
   EXPECT_EQ(u32, 0x9u);
   EXPECT_EQ(u16, 0x9);
   EXPECT_EQ(u8, 0x9);
   EXPECT_EQ(pair[0], 0x9u);
   EXPECT_EQ(pair[1], 0x9u);
   EXPECT_EQ(f, (float)0x123455B9);

   uint32 ranged = 0xAAAAAAAA;
   SFuzz_U32Range(&s, &ranged, 100, 200);
   EXPECT_EQ(ranged, 100 + 0x123455B9u % 101);
   uint8 ranged8 = 0xAA;
   SFuzz_U8Range(&s, &ranged8, 10, 20);
   EXPECT_EQ(ranged8, 10 + 0x123455B9u % 11);
   EXPECT_EQ(SFuzz_PickRange(&s, 0xAAAAAAAA, 5, 6), 5 + 0x123455B9u % 2);

   SFuzzImageId image = { 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA };
   SFuzz_ImageId(&s, &image);
   EXPECT_EQ(image.sid, 0x9u); /* c = 5: kind 1 takes an odd id */
   EXPECT_EQ(image.face, 0x123455B9u % 7);
   EXPECT_EQ(image.mipmap, 0x9u);
}

TEST(SFuzz, BufferPasses)
{
   /* Bits only: every flip says yes, every later chance no. */
   {
      Script s(5000);
      for (int i = 0; i < 48; i++) {
         s.draws.push_back(YES);
      }
      s.after = NO;
      uint8 bytes[6] = { 0x00, 0xFF, 0x5A, 0x01, 0x80, 0x33 };
      SFuzz_Buffer(&s, bytes, sizeof bytes);
      const uint8 flipped[6] = { 0xFF, 0x00, 0xA5, 0xFE, 0x7F, 0xCC };
      EXPECT_EQ(memcmp(bytes, flipped, 6), 0);
      /* 48 flips, 6 byte chances, 1 word chance (6 / 4). */
      EXPECT_EQ(s.drawn, 48u + 6 + 1);
   }
   {
      /* Full rate: flips, then bytes replaced, then the one aligned u32. */
      Script s(SFUZZ_RATE_MAX);
      for (int i = 0; i < 48; i++) {
         s.draws.push_back(YES);
      }
      for (uint32 i = 0; i < 6; i++) {
         s.draws.push_back(YES);
         s.draws.push_back(0xA0 + i);
      }
      s.draws.push_back(YES);
      s.draws.push_back(90);         /* c: r as it is */
      s.draws.push_back(0x11223344); /* r */
      uint8 bytes[6] = {};
      SFuzz_Buffer(&s, bytes, sizeof bytes);
      const uint8 expected[6] = { 0x44, 0x33, 0x22, 0x11, 0xA4, 0xA5 };
      EXPECT_EQ(memcmp(bytes, expected, 6), 0);
      EXPECT_TRUE(s.draws.empty());
   }
}

TEST(SFuzz, InterestingValues)
{
   const uint32 r = 0x87654329;
   const struct {
      uint32 c;
      uint32 value;
   } rows[] = {
      { 0, r & 0xF },  { 24, r & 0xF },  { 124, r & 0xF },
      { 25, r & 0xFF }, { 34, r & 0xFF },
      { 35, (r & 0xFF) | 0xF0 }, { 39, (r & 0xFF) | 0xF0 },
      { 40, r & 0x7F }, { 44, r & 0x7F },
      { 45, r & 0xFFF }, { 49, r & 0xFFF },
      { 50, r & 0xFFFF }, { 66, r & 0xFFFF },
      { 67, (r & 0xFFFF) | 0xFFF0 }, { 69, (r & 0xFFFF) | 0xFFF0 },
      { 70, r | 0xFFFF }, { 72, r | 0xFFFF },
      { 73, r | 0xFFFF0000 }, { 74, r | 0xFFFF0000 },
      { 75, r | 0xFFFFFFF0 }, { 77, r | 0xFFFFFFF0 },
      { 78, 1u << (r & 31) }, { 84, 1u << (r & 31) },
      { 85, ~(1u << (r & 31)) }, { 89, ~(1u << (r & 31)) },
      { 90, r }, { 99, r }, { 4099, r },
   };
   for (const auto &row : rows) {
      Script s(0, { row.c, r });
      EXPECT_EQ(SFuzz_InterestingValue(&s), row.value) << row.c;
      EXPECT_EQ(s.drawn, 2u);
   }
}

TEST(SFuzz, RangesAndTheWholeWord)
{
   /* One in a hundred an interesting value instead. */
   Script s(1, { YES, 300, 90, 0xCAFEF00D });
   uint32 v = 0;
   SFuzz_U32Range(&s, &v, 1, 2);
   EXPECT_EQ(v, 0xCAFEF00Du);

   /* The whole 32-bit range takes the draw as it is. */
   Script w(1, { YES, 1, 0xDEADBEEF, YES, 0xFEEDFACE });
   SFuzz_U32Range(&w, &v, 0, 0xFFFFFFFF);
   EXPECT_EQ(v, 0xDEADBEEFu);
   EXPECT_EQ(SFuzz_PickRange(&w, 0, 0, 0xFFFFFFFF), 0xFEEDFACEu);

   Script n(1, { NO });
   EXPECT_EQ(SFuzz_PickRange(&n, 42, 0, 3), 42u);
   EXPECT_EQ(n.drawn, 1u);
}

TEST(SFuzz, IdsAndCommands)
{
   const struct {
      uint32 n, c;
      bool generated;
   } rows[] = {
      { 1, 9, false }, { 1, 10, true }, { 3, 109, false }, { 3, 99, true },
      { 2, 97, true }, { 2, 98, false }, { 15, 0, true }, { 15, 99, false },
   };
   for (const auto &row : rows) {
      Script s(1, { YES, row.c, 50, 0x77 });
      uint32 id = 0;
      SFuzz_Id(&s, row.n, &id);
      EXPECT_EQ(id, row.generated ? 0x1D1Du : (uint32)(0x77 & 0xFF)) << row.n << " " << row.c;
   }
   Script gen(1, { YES, 50 });
   gen.context.generators[4] = [](SFuzzContext *) { return 0x5555u; };
   uint32 id = 0;
   SFuzz_Id(&gen, 5, &id);
   EXPECT_EQ(id, 0x5555u);

   Script c(0, { 49, 50, 149 });
   c.context.commandPercent[0] = 50;
   EXPECT_TRUE(SFuzz_ChooseCommand(&c, 1040));
   EXPECT_FALSE(SFuzz_ChooseCommand(&c, 1040));
   EXPECT_TRUE(SFuzz_ChooseCommand(&c, 1040));
   EXPECT_FALSE(SFuzz_ChooseCommand(&c, 1039));
   EXPECT_FALSE(SFuzz_ChooseCommand(&c, 1294));
   EXPECT_EQ(c.drawn, 3u);

   Script chance(7, { 6, 7, 10006 });
   EXPECT_TRUE(SFuzz_Chance(&chance));
   EXPECT_FALSE(SFuzz_Chance(&chance));
   EXPECT_TRUE(SFuzz_Chance(&chance));
}

TEST(SFuzz, ModuleRandomStepsItsState)
{
   uint32 a = SFuzz_Random(nullptr);
   uint32 b = SFuzz_Random(nullptr);
   uint32 c = SFuzz_Random(nullptr);
   EXPECT_EQ(b, a * 77777777u + 1);
   EXPECT_EQ(c, b * 77777777u + 1);
}

uint32
Type(uint32 token)
{
   return SFuzz_RegisterType(token);
}

uint32
WithType(uint32 token, uint32 type)
{
   return (token & ~0x70001800u) | ((type & 7) << 28) | (((type >> 3) & 3) << 11);
}

TEST(SFuzz, RegisterTypeChangesWriteBothBitGroups)
{
   /* Colour output (8: high group 1) becomes temporary 3 of the low group. */
   uint32 token = WithType(0x80E40003, 8);
   ASSERT_EQ(Type(token), 8u);
   Script s(1, { YES, 3, NO });
   SFuzz_DstRegister(&s, &token);
   EXPECT_EQ(Type(token), 3u);
   EXPECT_EQ(token, 0xB0E40003u);

   /* Temporary becomes input, number within 0-2. */
   token = 0x80E40005;
   Script t(1, { YES, 10, YES, 1, 100 });
   SFuzz_SrcRegister(&t, &token, false);
   EXPECT_EQ(token, 0x90E40001u);

   /* A changed type keeps its high bits when they are the new type's. */
   token = WithType(0x800F0002, 10);
   Script u(1, { YES, 8 + 9 * 7, YES, 1, 13 });
   SFuzz_SrcRegister(&u, &token, true);
   EXPECT_EQ(Type(token), 8u);
   EXPECT_EQ(token, WithType(0x800F0002, 8));
}

/* Draws that never pick the interesting-value path of a range. */
struct NoOddDraws {
   Script script{ SFUZZ_RATE_MAX };
   std::mt19937 engine{ 12345 };

   NoOddDraws()
   {
      script.context.random = [](SFuzzContext *c) {
         NoOddDraws *self = reinterpret_cast<NoOddDraws *>(c);
         uint32 v = self->engine();
         return v % 100 == 0 ? v + 1 : v;
      };
   }
};

TEST(SFuzz, RegisterMutatorsStayInTheirRanges)
{
   struct Limits {
      int32 hi[32]; /* by type, after the change; -1 unchanged */
   };
   auto limits = [](std::initializer_list<std::pair<uint32, int32>> rows) {
      Limits l;
      for (int32 &h : l.hi) {
         h = -1;
      }
      for (auto [type, hi] : rows) {
         l.hi[type] = hi;
      }
      return l;
   };
   const struct {
      const char *what;
      void (*mutate)(SFuzzContext *, uint32 *);
      int32 typeHi; /* types after a change lie in 0..typeHi; -1 kept */
      Limits l;
   } rows[] = {
      { "SrcRegister14", SFuzz_SrcRegister14, -1, limits({ { 0, 6 }, { 1, 2 }, { 2, 8 }, { 3, 6 } }) },
      { "TexRegister14", SFuzz_TexRegister14, -1, limits({ { 0, 6 }, { 3, 6 } }) },
      { "DstRegister", SFuzz_DstRegister, 3, limits({ { 9, 0 }, { 0, 32 }, { 8, 4 } }) },
      { "SrcRegister", [](SFuzzContext *c, uint32 *t) { SFuzz_SrcRegister(c, t, false); }, 8,
        limits({ { 15, 0 }, { 0, 32 }, { 1, 2 }, { 3, 8 }, { 2, 256 }, { 7, 16 }, { 10, 16 },
                 { 14, 16 }, { 17, 1 } }) },
      { "SrcRegister 3.0", [](SFuzzContext *c, uint32 *t) { SFuzz_SrcRegister(c, t, true); }, 8,
        limits({ { 15, 0 }, { 0, 32 }, { 1, 12 }, { 3, 8 }, { 2, 256 }, { 7, 16 }, { 10, 16 },
                 { 14, 16 }, { 17, 1 } }) },
      { "VSDstRegister", [](SFuzzContext *c, uint32 *t) { SFuzz_VSDstRegister(c, t, false); }, 5,
        limits({ { 3, 0 }, { 0, 32 }, { 4, 3 }, { 5, 2 }, { 8, 2 }, { 6, 8 } }) },
      { "VSDstRegister 3.0", [](SFuzzContext *c, uint32 *t) { SFuzz_VSDstRegister(c, t, true); }, 5,
        limits({ { 3, 0 }, { 0, 32 }, { 4, 3 }, { 5, 2 }, { 8, 2 }, { 6, 12 } }) },
      { "VSSrcRegister", SFuzz_VSSrcRegister, 7,
        limits({ { 3, 0 }, { 15, 0 }, { 0, 32 }, { 1, 16 }, { 2, 256 }, { 7, 16 }, { 14, 16 },
                 { 10, 4 } }) },
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.what);
      NoOddDraws draws;
      for (uint32 type = 0; type < 32; type++) {
         for (uint32 round = 0; round < 40; round++) {
            /* Every other bit set or clear, number at its widest. */
            uint32 others = (round & 1) != 0 ? 0x8FFFE000u : 0x80000000u;
            uint32 before = WithType(others | 0x7FF, type);
            uint32 token = before;
            row.mutate(&draws.script.context, &token);
            EXPECT_EQ(token & ~0x70001FFFu, before & ~0x70001FFFu) << type;
            uint32 now = Type(token);
            if (row.typeHi < 0) {
               EXPECT_EQ(now, type);
            } else if (now != type) {
               EXPECT_LE(now, (uint32)row.typeHi) << type;
            }
            int32 hi = row.l.hi[now];
            if (hi < 0) {
               EXPECT_EQ(token & 0x7FF, 0x7FFu) << type << " -> " << now;
            } else {
               EXPECT_LE(token & 0x7FF, (uint32)hi) << type << " -> " << now;
            }
         }
      }
   }
}

TEST(SFuzz, ShaderRefusesOtherVersions)
{
   Script s(SFUZZ_RATE_MAX);
   for (uint32 version : { 0xFFFF0105u, 0xFFFE0102u, 0xFFFD0200u, 0u }) {
      uint32 program[] = { version, 0x02000001, 0x800F0000, 0x80E40001, 0x0000FFFF };
      uint32 copy[5];
      memcpy(copy, program, sizeof copy);
      EXPECT_NE(SFuzz_Shader(&s, program, sizeof program), 0) << std::hex << version;
      EXPECT_EQ(memcmp(program, copy, sizeof copy), 0);
   }
   uint32 tiny = 0xFFFE0300;
   EXPECT_NE(SFuzz_Shader(&s, &tiny, 3), 0);

   /* A broken stream gives the walker's error. */
   uint32 broken[] = { 0xFFFE0300, 50, 0x0000FFFF };
   EXPECT_NE(SFuzz_Shader(&s, broken, sizeof broken), 0);
}

TEST(SFuzz, ShaderMutatesOperandsInPlace)
{
   /* vs_2_0: add r40, r1, c300. Full rate, no interesting values. */
   NoOddDraws draws;
   uint32 program[] = { 0xFFFE0200, 0x03000002, 0x800F0028, 0x80E40001, 0xA0E4012C, 0x0000FFFF };
   bool changed = false;
   for (int round = 0; round < 50; round++) {
      uint32 p[6];
      memcpy(p, program, sizeof p);
      EXPECT_EQ(SFuzz_Shader(&draws.script.context, p, sizeof p), 0);
      EXPECT_EQ(p[0], program[0]);
      EXPECT_EQ(p[1], program[1]);
      EXPECT_EQ(p[5], program[5]);
      for (int i = 2; i < 5; i++) {
         EXPECT_EQ(p[i] & ~0x70001FFFu, program[i] & ~0x70001FFFu);
      }
      EXPECT_LE(Type(p[2]), 5u);
      EXPECT_LE(Type(p[3]), 7u);
      changed |= memcmp(p, program, sizeof p) != 0;
   }
   EXPECT_TRUE(changed);
}

/* 10^5 seeded mutations of the fixtures walk as the originals did. */
TEST(SFuzz, SeededShaderMutationsWalk)
{
   struct Seeded {
      SFuzzContext context{};
      std::mt19937 engine{ 78 };
   } seeded;
   seeded.context.random = [](SFuzzContext *c) {
      return (uint32) reinterpret_cast<Seeded *>(c)->engine();
   };
   for (SFuzzDrawFn &g : seeded.context.generators) {
      g = [](SFuzzContext *) { return 1u; };
   }

   const std::vector<ShaderFixture> &fixtures = ShaderFixtures();
   std::vector<std::vector<uint32>> programs;
   std::vector<ShaderWalk> walks;
   for (const ShaderFixture &f : fixtures) {
      programs.push_back(LoadShaderFixture(f.name));
      walks.push_back(WalkShader(programs.back().data(),
                                 (uint32)programs.back().size() * 4, f.pixel));
   }
   /* Each program is mutated again and again, back to the original now and then. */
   std::vector<std::vector<uint32>> current = programs;
   const uint32 rates[] = { 1, 100, 2500, 10000 };
   uint32 mutated = 0;
   for (uint32 i = 0; i < 100000; i++) {
      uint32 which = i % fixtures.size();
      seeded.context.rate = rates[(i / fixtures.size()) % 4];
      std::vector<uint32> &p = current[which];
      if (i % 1000 < fixtures.size()) {
         p = programs[which];
      }
      ASSERT_EQ(SFuzz_Shader(&seeded.context, p.data(), (uint32)p.size() * 4), 0)
         << fixtures[which].name;
      mutated += p != programs[which];
      if (i % 97 == 0) {
         ShaderWalk walk = WalkShader(p.data(), (uint32)p.size() * 4, fixtures[which].pixel);
         ASSERT_FALSE(walk.error) << fixtures[which].name;
         ASSERT_EQ(walk.instructions.size(), walks[which].instructions.size());
         for (size_t k = 0; k < walk.instructions.size(); k++) {
            ASSERT_EQ(walk.instructions[k].consumed, walks[which].instructions[k].consumed);
         }
      }
   }
   EXPECT_GT(mutated, 50000u);
}

} // namespace
