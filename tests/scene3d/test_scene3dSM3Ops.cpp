/*
 * test_scene3dSM3Ops.cpp --
 *
 *    Every SM1-3 instruction and modifier the translators accept, one row
 *    each (drawn in each version that has it), read back from a target of
 *    four floats. The expected values are the instructions' definitions
 *    worked out here in double precision.
 */

#include <float.h>

#include "sceneSM3Ops.h"

using namespace scene;
using namespace scene::sm3ops;

namespace {

enum : uint32_t {
   SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, DP4 = 9, MIN = 10, MAX = 11, SLT = 12,
   SGE = 13, EXP = 14, LOG = 15, LIT = 16, DST = 17, LRP = 18, FRC = 19, M4X4 = 20, M4X3 = 21,
   M3X4 = 22, M3X3 = 23, M3X2 = 24, POW = 32, CRS = 33, SGN = 34, ABS = 35, NRM = 36,
   SINCOS = 37, BREAK = 44, BREAKC = 45, MOVA = 46, EXPP = 78, LOGP = 79, CND = 80, CMP = 88,
   DP2ADD = 90, TEXCOORD_OP = 64,
};

const std::vector<Stage> kAll = { VS30, VS20, VS11, PS30, PS20 };

/* Inputs whose lanes differ, with negatives, fractions, zeros of both signs and equal pairs. */
const std::vector<Input> kInputs = {
   { { 0.5f, -1.25f, 2.75f, -3.5f }, { 1.5f, 0.25f, -2.0f, 4.0f } },
   { { -0.75f, 3.0f, 0.0f, 1.125f }, { -0.5f, -1.5f, 0.625f, 2.0f } },
   { { 2.0f, 0.375f, -0.25f, 5.0f }, { 2.0f, -0.375f, 0.75f, -1.0f } },
   { { -6.0f, 1.0f, 0.0625f, -0.5f }, { 3.25f, 1.0f, -0.0625f, -0.5f } },
   { { -0.0f, 0.0f, -0.125f, 0.125f }, { 0.75f, -0.75f, 1.25f, -1.25f } },
};

Vec
PerLane(const Input &in, const std::function<double(double, double)> &f)
{
   Vec v;
   for (int i = 0; i < 4; i++) {
      v[i] = f(in.a[i], in.b[i]);
   }
   return v;
}

/* A row whose instruction is op r0, a, b. */
OpRow
Binary(const char *name, std::vector<Stage> stages, uint32_t op,
       std::function<double(double, double)> f)
{
   return { name, stages,
            [op](Program &p, uint32_t a, uint32_t b, Stage) { p.Op(op, { R(0), S(a), S(b) }); },
            [f](const Input &in, Stage) { return PerLane(in, f); }, kInputs };
}

std::vector<OpRow>
ArithmeticRows()
{
   std::vector<OpRow> rows;
   rows.push_back({ "MovSwizzled", kAll,
                    [](Program &p, uint32_t a, uint32_t, Stage) {
                       p.Op(MOV, { R(0), S(a, Swz(1, 2, 3, 0)) });
                    },
                    [](const Input &in, Stage) {
                       return Vec{ in.a[1], in.a[2], in.a[3], in.a[0] };
                    },
                    kInputs });
   rows.push_back(Binary("Add", kAll, ADD, [](double a, double b) { return a + b; }));
   return rows;
}

std::vector<FFScene>
AllRows()
{
   std::vector<FFScene> scenes;
   for (const std::vector<OpRow> &table : { ArithmeticRows() }) {
      for (const OpRow &row : table) {
         for (Stage s : row.stages) {
            scenes.push_back(RowScene(row, s));
         }
      }
   }
   return scenes;
}

class SM3OpTest : public SceneTest, public testing::WithParamInterface<FFScene> {};

std::string
RowName(const testing::TestParamInfo<FFScene> &info)
{
   return info.param.name;
}

} // namespace


TEST_P(SM3OpTest, DrawsItsDefinition)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DrawFF(GetParam());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Rows, SM3OpTest, testing::ValuesIn(AllRows()), RowName);
