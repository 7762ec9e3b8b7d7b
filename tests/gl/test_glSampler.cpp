/*
 * test_glSampler.cpp --
 *
 *    Sampler objects on llvmpipe: the guest conversion, sharing in the
 *    cache and what happens when every entry is held, and the border of
 *    alpha-only textures copied into texture state.
 */

#include "glTest.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLTextureView.h"

namespace {

/* Whether name is a live sampler object: a query on any other name fails. */
bool
SamplerExists(GLuint name)
{
   // GL can hold several error flags and hands back one per call, so the loop runs until none is
   // left. Without it an error from earlier calls would make a live name look dead.
   while (ulvo_glGetError() != GL_NO_ERROR) {
   }
   GLint value = 0;
   ulvo_glGetSamplerParameteriv(name, GL_TEXTURE_MIN_FILTER, &value);
   return ulvo_glGetError() == GL_NO_ERROR;
}

} // namespace

// Begin starts EGL and the manager inside the test body, and begun records that both came up.
// TearDown stops the manager only then, so a failed start does not lead to stopping something that
// never ran.
class GLSamplerTest : public GLTest {
protected:
   bool Begin()
   {
      if (!StartEGL() || !StartManager()) {
         return false;
      }
      begun = true;
      return true;
   }
   void TearDown() override
   {
      if (begun) {
         StopManager();
         // Cached samplers are counted globally, so the count is read after the manager has
         // stopped and has to be back at zero.
         EXPECT_EQ(GLSampler_CacheUsed(), 0u);
      }
      GLTest::TearDown();
   }
   bool begun = false;
};


// The conversion only goes from struct to struct, so this runs as a plain TEST without a GL
// context.
TEST(GLSamplerDesc, FromGuest)
{
   struct Row {
      uint8 mip, min, mag;
      uint32 anisotropy;
      GLenum minFilter, magFilter;
      float maxAnisotropy;
   };
   // The min filter combines two guest fields: mip 1 with min 2 gives GL_LINEAR_MIPMAP_NEAREST,
   // while mip 0 gives a filter without mipmaps. The mag filter follows its own field alone.
   // Anisotropy 0 and 1 both become 1.0; larger values pass through.
   const Row rows[] = {
      { 0, 1, 1, 0, GL_NEAREST, GL_NEAREST, 1.0f },
      { 0, 2, 2, 1, GL_LINEAR, GL_LINEAR, 1.0f },
      { 1, 1, 2, 2, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR, 2.0f },
      { 1, 2, 1, 16, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, 16.0f },
      { 2, 1, 1, 0, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, 1.0f },
      { 2, 2, 2, 0, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1.0f },
   };
   for (const Row &r : rows) {
      ShimSamplerDesc guest = {};
      guest.mipFilter = r.mip;
      guest.minFilter = r.min;
      guest.magFilter = r.mag;
      guest.maxAnisotropy = r.anisotropy;
      // Each axis gets a different mode, so a conversion that mixed up the axes would fail the
      // wrap checks below.
      guest.addressU = 1;
      guest.addressV = 3;
      guest.addressW = 4;
      guest.borderColor[3] = 0.5f;
      guest.minLOD = 2.0f;
      GLSamplerDesc desc;
      GLSampler_DescFromGuest(&guest, &desc);
      SCOPED_TRACE(testing::Message() << int(r.mip) << int(r.min) << int(r.mag));
      EXPECT_EQ(desc.minFilter, r.minFilter);
      EXPECT_EQ(desc.magFilter, r.magFilter);
      EXPECT_EQ(desc.maxAnisotropy, r.maxAnisotropy);
      EXPECT_EQ(desc.wrapS, (uint32)GL_REPEAT);
      EXPECT_EQ(desc.wrapT, (uint32)GL_CLAMP_TO_EDGE);
      EXPECT_EQ(desc.wrapR, (uint32)GL_CLAMP_TO_BORDER);
      EXPECT_EQ(desc.compareMode, (uint32)GL_NONE);
      EXPECT_EQ(desc.srgbDecode, (uint32)GL_SKIP_DECODE_EXT);
      EXPECT_EQ(desc.borderColor[3], 0.5f);
      EXPECT_EQ(desc.minLOD, 2.0f);
   }
   // The rows above left comparison and decoding at zero and expected GL_NONE and
   // GL_SKIP_DECODE_EXT; this description covers the enabled side of both.
   ShimSamplerDesc guest = {};
   guest.comparison = 1;
   guest.comparisonFunc = 2;      /* less */
   guest.srgbDecode = 1;
   GLSamplerDesc desc;
   GLSampler_DescFromGuest(&guest, &desc);
   EXPECT_EQ(desc.compareMode, (uint32)GL_COMPARE_REF_TO_TEXTURE);
   EXPECT_EQ(desc.compareFunc, (uint32)GL_LESS);
   EXPECT_EQ(desc.srgbDecode, (uint32)GL_DECODE_EXT);
}


TEST_F(GLSamplerTest, CacheSharesAndOverflowsUncached)
{
   ASSERT_TRUE(Begin());
   // The internal samplers already hold cache entries once the manager runs, so later counts start
   // from 4 and not from zero.
   EXPECT_EQ(GLSampler_CacheUsed(), 4u);
   for (GLSampler *s : glInternalSamplers) {
      ASSERT_NE(s, nullptr);
      EXPECT_NE(s->cacheSlot, GLSAMPLER_NO_SLOT);
   }
   GLint filter = 0;
   ulvo_glGetSamplerParameteriv(glInternalSamplers[GLSAMPLER_POINT_MIP_RAW]->glName,
                                GL_TEXTURE_MIN_FILTER, &filter);
   EXPECT_EQ(filter, GL_NEAREST_MIPMAP_NEAREST);

   /* Byte-identical descriptions share one handle. */
   GLSamplerDesc desc;
   GLSampler_DefaultDesc(&desc);
   desc.lodBias = 0.25f;
   GLSampler *a = GLSampler_Get(&desc, TRUE);
   GLSampler *b = GLSampler_Get(&desc, TRUE);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(a, b);
   // Each GLSampler_Get adds a reference even when it returns an existing handle, so a and b need
   // one release each.
   EXPECT_EQ(GLSampler_CacheRefCount(a->cacheSlot), 2u);
   GLfloat bias = 0;
   ulvo_glGetSamplerParameterfv(a->glName, GL_TEXTURE_LOD_BIAS, &bias);
   EXPECT_EQ(bias, 0.25f);

   /* Fill the cache with held entries: the next request is served uncached. */
   std::vector<GLSampler *> held = { a, b };
   // With the four internal entries and the shared one in use, i starts at 5 and the first bias is
   // 6.0. Every pass has a new bias, so each request misses and takes one more slot.
   for (uint32 i = GLSampler_CacheUsed(); i < GLSAMPLER_CACHE_SIZE; i++) {
      desc.lodBias = 1.0f + (float)i;
      held.push_back(GLSampler_Get(&desc, TRUE));
      ASSERT_NE(held.back(), nullptr);
   }
   EXPECT_EQ(GLSampler_CacheUsed(), GLSAMPLER_CACHE_SIZE);
   desc.lodBias = -5.0f;
   GLSampler *extra = GLSampler_Get(&desc, TRUE);
   ASSERT_NE(extra, nullptr);
   EXPECT_EQ(extra->cacheSlot, GLSAMPLER_NO_SLOT);
   EXPECT_EQ(GLSampler_CacheUsed(), GLSAMPLER_CACHE_SIZE);
   // Serving the extra request must not have evicted a held entry, so every held name is still
   // looked up in GL.
   for (GLSampler *s : held) {
      EXPECT_TRUE(SamplerExists(s->glName));
   }
   GLSampler_Release(extra);

   /* Once one entry is free of references, a new description takes its slot. */
   GLSampler *victim = held.back();
   // The slot is read while the reference is still held; victim must not be used after the
   // release.
   uint16 slot = victim->cacheSlot;
   GLSampler_Release(victim);
   held.pop_back();
   desc.lodBias = -6.0f;
   GLSampler *recycled = GLSampler_Get(&desc, TRUE);
   ASSERT_NE(recycled, nullptr);
   EXPECT_EQ(recycled->cacheSlot, slot);
   EXPECT_EQ(GLSampler_CacheUsed(), GLSAMPLER_CACHE_SIZE);
   held.push_back(recycled);
   for (GLSampler *s : held) {
      GLSampler_Release(s);
   }
   // SamplerExists empties the error flags, so this check covers the calls made since its last
   // use.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLSamplerTest, GuestSamplersAndBorrowedHandles)
{
   ASSERT_TRUE(Begin());
   ShimSamplerDesc guest = {};
   guest.addressU = 4;
   // The handle is the GLSampler pointer widened to 64 bits, which is why it can be cast back.
   // Guest samplers take no cache slot, even though they come from the same kind of description.
   uint64 handle = GLSampler_HostDefine(&guest);
   GLSampler *s = reinterpret_cast<GLSampler *>((uintptr_t)handle);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->cacheSlot, GLSAMPLER_NO_SLOT);
   EXPECT_TRUE(s->clampToBorder);
   // The name is copied because s is gone after GLSampler_HostDestroy, and the last check still
   // needs it.
   GLuint name = s->glName;

   EXPECT_EQ(GLSampler_WrapBound(), nullptr);
   ulvo_glBindSampler(0, name);
   // Each call makes its own borrowed handle for the bound name. Releasing one frees the handle
   // but leaves the GL sampler to its owner, so the name outlives both releases.
   GLSampler *w1 = GLSampler_WrapBound();
   GLSampler *w2 = GLSampler_WrapBound();
   ASSERT_NE(w1, nullptr);
   ASSERT_NE(w2, nullptr);
   EXPECT_NE(w1, w2);
   EXPECT_EQ(w1->glName, name);
   EXPECT_TRUE(w2->borrowed);
   GLSampler_Release(w1);
   GLSampler_Release(w2);
   EXPECT_TRUE(SamplerExists(name));
   ulvo_glBindSampler(0, 0);

   GLSampler_HostDestroy(handle);
   EXPECT_FALSE(SamplerExists(name));
}


TEST_F(GLSamplerTest, AlphaBorderBecomesTextureState)
{
   ASSERT_TRUE(Begin());
   ShimSamplerDesc guest = {};
   guest.addressU = guest.addressV = guest.addressW = 4;
   guest.mipFilter = 1;
   guest.minFilter = 1;
   guest.magFilter = 1;
   // Red and alpha differ so that the copy can be traced: the texture's red border must read 0.75,
   // the alpha value, and not the sampler's own 0.
   guest.borderColor[0] = 0.0f;
   guest.borderColor[3] = 0.75f;
   guest.minLOD = 1.0f;
   guest.maxLOD = 3.0f;
   GLSampler *s = reinterpret_cast<GLSampler *>((uintptr_t)GLSampler_HostDefine(&guest));
   ASSERT_NE(s, nullptr);

   GLTextureView view = {};
   struct Row {
      uint32 format;
      GLenum target;
      bool needs;
   };
   // An alpha-only format needs the copy, except on a buffer texture, which has no filtering or
   // wrap state in GL.
   const Row rows[] = {
      { SVGA3D_ALPHA8, GL_TEXTURE_2D, true },
      { SVGA3D_A8_UNORM, GL_TEXTURE_2D, true },
      { SVGA3D_A8_UNORM, GL_TEXTURE_BUFFER, false },
      { SVGA3D_A8R8G8B8, GL_TEXTURE_2D, false },
   };
   for (const Row &r : rows) {
      view.storageFormat = r.format;
      EXPECT_EQ(GLSampler_NeedsTextureState(&view, r.target, s), r.needs) << r.format;
   }
   view.storageFormat = SVGA3D_ALPHA8;
   // Format and target are those of the first row, so here only the sampler decides the answer.
   EXPECT_FALSE(GLSampler_NeedsTextureState(&view, GL_TEXTURE_2D,
                                            glInternalSamplers[GLSAMPLER_POINT]));

   GLuint tex = 0;
   ulvo_glGenTextures(1, &tex);
   // Texture binds and the queries below act on the active unit, so unit 3 has to be selected
   // first and match the unit given to the copy.
   ulvo_glActiveTexture(GL_TEXTURE3);
   ulvo_glBindTexture(GL_TEXTURE_2D, tex);
   ulvo_glBindSampler(3, s->glName);
   GLSampler_CopyToTexture(s, GL_TEXTURE_2D, 3);
   // A bound sampler object overrides the texture's own parameters, so the copy has to unbind it.
   // Starting bound at -1 shows that the 0 came from the query.
   GLint bound = -1, wrap = 0, minFilter = 0, minLod = 0;
   ulvo_glGetIntegerv(GL_SAMPLER_BINDING, &bound);
   EXPECT_EQ(bound, 0);
   GLfloat border[4] = {};
   ulvo_glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, &minLod);
   EXPECT_EQ(border[0], 0.75f);
   EXPECT_EQ(border[3], 0.75f);
   EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
   EXPECT_EQ(minFilter, GL_NEAREST_MIPMAP_NEAREST);
   EXPECT_EQ(minLod, 1);
   ulvo_glDeleteTextures(1, &tex);
   ulvo_glActiveTexture(GL_TEXTURE0);
   GLSampler_Release(s);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
