/*
 * test_scene3dTranslationFaults.cpp --
 *
 *    Two programs that once translated into GLSL that did not compile,
 *    drawn through the live road and checked by value: one output
 *    register written on three streams of a geometry program, and one
 *    texture read through a comparison sampler and a plain one.
 */

#include "sceneProgramCheck.h"
#include "sceneTranslationFaults.h"
#include "sceneTypes.h"

namespace scene {

/*
 * Stream 0 (the positions) rasterised as white points, stream 2 (three
 * times each colour, where streams 1 and 3 write the same register with
 * two and four times it) captured.
 */
TEST_F(SceneTest, StreamOutputOfTheThirdOfFourStreamsWritingOneRegister)
{
   ASSERT_TRUE(StartRig()) << log.All();
   StreamOut(true, false, 2);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/* Red: sample_c of the column's depth against 0.5; green: the depth itself, sampled plainly. */
TEST_F(SceneTest, OneTextureThroughAComparisonSamplerAndAPlainOne)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DepthComparisons(true);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

SCENE_CHECKED_DX_PROGRAM(FourStreamsGS, dx::FourStreamsGS());
SCENE_CHECKED_DX_PROGRAM(CompareAndPlainPS, dx::CompareAndPlainPS());

} // namespace scene
