/*
 * shimLegacy.cpp --
 *
 *    The legacy path of the 3D shim: before a legacy clear or draw the
 *    SVGA3D render
 *    states, render targets, texture stages, viewport, scissor and clip
 *    planes of the caller's LegacyContextState are turned into the
 *    DX-level ShimContextState, with what changed marked in its
 *    ShimDirtyState. A draw then gets its vertex, geometry and pixel
 *    programs from the program caches (generated or translated on a
 *    miss), builds the element layout of its declarations and draws each
 *    primitive range.
 *
 *    The block comes from the guest. Every surface it binds must be
 *    defined, a depth target must have a depth format and a target or
 *    texture a colour format; otherwise the operation is refused with a
 *    throttled warning before anything changes. Dirty bits that name no
 *    render state (99 and up) or no texture-stage state (33 and up) are
 *    ignored.
 */

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "shaderTrans.h"
#include "shimInt.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "zarnEmit.h"
#include "zarnParse.h"

namespace {

const uint32 NONE = SHIM_ID_NONE;

// A state kept by one of the forwarded masks must either have a case in CopyRenderState or be
// removed from the set earlier in RenderStates; otherwise the VERIFY there fails. The two variants
// of the first word differ in bits 3, 37 and 42, which are dropped when the host has no alpha
// test.
const uint64 FORWARDED_RS0 = 0x3e808fffa800e92eull;
const uint64 FORWARDED_RS0_NO_HOST_ALPHA = 0x3e808bdfa800e926ull;
// Bits 35 to 63 of this word are all set, so states 99 to 127 pass the mask. The loop in
// RenderStates skips them by its own test against FIRST_UNNAMED_RS.
const uint64 FORWARDED_RS1 = 0xfffffffdfc600002ull;
const uint32 FIRST_UNNAMED_RS = 99;
const uint64 TEXTURE_STATE_BITS = (1ull << LEGACY_NUM_TEXTURE_STATES) - 1;

/* Legacy render targets: depth, stencil, then colour 0-7. */
const uint32 DEPTH_TARGET = 0;
const uint32 FIRST_COLOUR_TARGET = 2;

const uint32 SURFACE_KIND_CUBE = 4;

/* Legacy dirty flags. */
const uint32 L_VIEWPORT = 0x1 | 0x4;
const uint32 L_SCISSOR = 0x2;
const uint32 L_TARGETS = 0x8;
const uint32 L_RENDER_STATES = LEGACY_DIRTY_RENDER_STATES;
const uint32 L_TEXTURES = LEGACY_DIRTY_TEXTURE_STAGES;
const uint32 L_CLIP_PLANES = 0x80;
const uint32 L_TRANSFORMS = 0x100;
const uint32 L_CONSTANTS = LEGACY_DIRTY_CONSTANTS;

const uint32 PS_GAMMA_OUTPUT = 0x8; /* bit of the pixel key's psBits */


/* The changed render states as a bit set over both words. */
struct RSMask {
   uint64 w[2];

   // State 99, for example, is bit 35 of word 1. The index is not tested, so it must be below 128.
   bool Has(uint32 rs) const { return (w[rs / 64] >> (rs % 64)) & 1; }
   void Remove(uint32 rs) { w[rs / 64] &= ~(1ull << (rs % 64)); }
   template <size_t N>
   bool Any(const uint32 (&list)[N]) const
   {
      return std::any_of(list, list + N, [this](uint32 rs) { return Has(rs); });
   }
   template <size_t N>
   void RemoveAll(const uint32 (&list)[N])
   {
      for (uint32 rs : list) {
         Remove(rs);
      }
   }
};


float
AsFloat(uint32 bits)
{
   float f;
   // Legacy states carry floats as raw 32-bit patterns, 0x3F800000 being 1.0. Copying the bytes
   // reads the pattern without a pointer cast, which would break the aliasing rules.
   memcpy(&f, &bits, sizeof f);
   return f;
}


/* A colour A8R8G8B8 as red, green, blue, alpha in 0..1. */
void
ColourToFloats(uint32 colour, float out[4])
{
   // 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about 0.502.
   out[0] = (float)((colour >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((colour >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(colour & 0xFF) / 255.0f;
   out[3] = (float)(colour >> 24) / 255.0f;
}


/*
 * Copies a render state into its slot by the table of states copied as
 * they are; the slot, or -1 for a state the table does not hold.
 */
int
CopyRenderState(ShimRenderState *rs, uint32 state, uint32 value)
{
   // States held in eight bits take only the low byte of the value, so 0x101 is stored as 1.
   uint8 low = (uint8)value;

   switch (state) {
   case SVGA3D_RS_ZENABLE: rs->zEnable = (int8)low; return SHIM_RS_ZENABLE;
   case SVGA3D_RS_ZWRITEENABLE: rs->zWriteEnable = (int8)low; return SHIM_RS_ZWRITEENABLE;
   case SVGA3D_RS_ALPHATESTENABLE: rs->alphaTestEnable = low; return SHIM_RS_ALPHATESTENABLE;
   case SVGA3D_RS_STENCILENABLE: rs->stencilEnable = (int8)low; return SHIM_RS_STENCILENABLE;
   case SVGA3D_RS_POINTSPRITEENABLE: rs->pointSpriteEnable = low; return SHIM_RS_POINTSPRITEENABLE;
   case SVGA3D_RS_STENCILREF: rs->stencilRef = value; return SHIM_RS_STENCILREF;
   case SVGA3D_RS_STENCILMASK: rs->stencilMask = value; return SHIM_RS_STENCILMASK;
   case SVGA3D_RS_STENCILWRITEMASK: rs->stencilWriteMask = value; return SHIM_RS_STENCILWRITEMASK;
   case SVGA3D_RS_CLIPPLANEENABLE: rs->clipPlaneEnable = low; return SHIM_RS_CLIPPLANEENABLE;
   case SVGA3D_RS_FILLMODE: rs->fillMode = low; return SHIM_RS_FILLMODE;
   case SVGA3D_RS_LINEPATTERN:
      rs->linePattern.enabled = value != 0;
      // The low byte is the repeat factor and the high half the pattern: 0x00FF0003 gives
      // factorMinusOne 2 and pattern 0x00FF. A value of 0 turns the pattern off and clears both
      // fields, so equal states stay equal in the slot.
      rs->linePattern.factorMinusOne = value != 0 ? (uint8)(low - 1) : 0;
      rs->linePattern.pattern = value != 0 ? (uint16)(value >> 16) : 0;
      return SHIM_RS_LINEPATTERN;
   case SVGA3D_RS_CULLMODE: rs->cullMode = low; return SHIM_RS_CULLMODE;
   case SVGA3D_RS_ZFUNC: rs->zFunc = low; return SHIM_RS_ZFUNC;
   case SVGA3D_RS_ALPHAFUNC: rs->alphaFunc = low; return SHIM_RS_ALPHAFUNC;
   case SVGA3D_RS_STENCILFUNC: rs->stencilFunc = low; return SHIM_RS_STENCILFUNC;
   case SVGA3D_RS_STENCILFAIL: rs->stencilFail = low; return SHIM_RS_STENCILFAIL;
   case SVGA3D_RS_STENCILZFAIL: rs->stencilZFail = low; return SHIM_RS_STENCILZFAIL;
   case SVGA3D_RS_STENCILPASS: rs->stencilPass = low; return SHIM_RS_STENCILPASS;
   case SVGA3D_RS_ALPHAREF: rs->alphaRef = AsFloat(value); return SHIM_RS_ALPHAREF;
   case SVGA3D_RS_FRONTWINDING: rs->frontWinding = low; return SHIM_RS_FRONTWINDING;
   case SVGA3D_RS_SCISSORTESTENABLE: rs->scissorTestEnable = (int8)low; return SHIM_RS_SCISSORTESTENABLE;
   case SVGA3D_RS_MULTISAMPLEANTIALIAS: rs->multiSampleAA = low; return SHIM_RS_MULTISAMPLEAA;
   case SVGA3D_RS_MULTISAMPLEMASK: rs->multiSampleMask = value; return SHIM_RS_MULTISAMPLEMASK;
   case SVGA3D_RS_LINEWIDTH: rs->lineWidth = AsFloat(value); return SHIM_RS_LINEWIDTH;
   default: return -1;
   }
}


/* Whether forceSrgb may be set for a format; -1 for a format with no colour. */
int
SrgbCapable(uint32 format, bool texture)
{
   switch (format) {
   case SVGA3D_FORMAT_DEAD1:
   case SVGA3D_BUFFER:
      // The refusal is reported here, so Check only needs to test for a negative result and
      // return.
      ShimRefuse("format", format);
      return -1;
   case SVGA3D_X8R8G8B8: case SVGA3D_A8R8G8B8: case SVGA3D_R5G6B5:
   case SVGA3D_DXT1: case SVGA3D_DXT2: case SVGA3D_DXT3: case SVGA3D_DXT4:
   case SVGA3D_DXT5: case SVGA3D_R8G8B8A8_UNORM: case SVGA3D_B5G6R5_UNORM:
   case SVGA3D_B8G8R8A8_UNORM: case SVGA3D_B8G8R8X8_UNORM:
      return 1;
   case SVGA3D_X1R5G5B5: case SVGA3D_A1R5G5B5: case SVGA3D_A4R4G4B4:
   case SVGA3D_LUMINANCE8: case SVGA3D_LUMINANCE4_ALPHA4:
   case SVGA3D_LUMINANCE16: case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_A2R10G10B10:
      // These formats may be read as sRGB when sampled but not written as sRGB when bound as a
      // target, so the same surface can get a forced view in BindTexture and a plain one in
      // Targets.
      return texture ? 1 : 0;
   default:
      return 0;
   }
}


/* The factor of DEPTHBIAS for a depth format; 0 for no depth format. */
double
DepthBiasScale(uint32 format)
{
   switch (format) {
   case SVGA3D_Z_D16: case SVGA3D_Z_DF16:
      return 65536.0;
   case SVGA3D_Z_D24S8: case SVGA3D_Z_D15S1: case SVGA3D_Z_D24X8:
   case SVGA3D_Z_DF24: case SVGA3D_Z_D24S8_INT:
      // The factors are 2^16, 2^24 and 2^32. They turn a bias given as a fraction of the depth
      // range into steps of the format: 0.0001 on a D24S8 target becomes about 1678. The default
      // of 0 doubles as the sign that Check uses to refuse a format.
      return 16777216.0;
   case SVGA3D_Z_D32:
      return 4294967296.0;
   default:
      return 0;
   }
}


uint32
SurfaceFormat(uint32 sid)
{
   const KVRRenderOpsState *core = &kvrRenderOpsState;
   // An id past the surface table reads as format 0 instead of indexing beyond it. This matters
   // because the function is also handed to StateFFP_BuildShaderKeys as a callback.
   return sid < core->surfaceCount ? core->surfaces[sid].format : 0;
}


SurfaceExtent
MipSize(const KVRSurfaceRecord *s, uint32 mip)
{
   // A 32-bit dimension has shrunk to at most 1 by level 31, so higher levels are read as level
   // 31.
   return KVRRenderOps_MipExtent(s, std::min(mip, 31u));
}


bool
SameSize(SurfaceExtent a, SurfaceExtent b)
{
   return a.width == b.width && a.height == b.height && a.depth == b.depth;
}


/* A legacy operation in progress on one context. */
class LegacySync {
public:
   LegacySync(ShimContext *ctx, LegacyContextState *legacy,
              const LegacyDirtyState *in)
      : ctx(ctx), st(&ctx->state), dirty(&ctx->dirty),
        rs(&ctx->state.renderState), legacy(legacy), in(in),
        states(legacy->renderStates)
   {
      // Flags left pending on the context join the caller's. They are taken here, while Run clears
      // them on the context only after Check has passed, so a refused operation leaves them
      // pending for the next one.
      flags = in->flags | ctx->pendingLegacyFlags;
      changed = { { in->renderStateMask[0], in->renderStateMask[1] } };
   }

   // Must return true before Run is called: the binding steps use the records of the block's
   // surfaces without testing for NULL again. It changes no context state itself.
   bool Check();
   void Run();

private:
   ShimContext *ctx;
   ShimContextState *st;
   ShimDirtyState *dirty;
   ShimRenderState *rs;
   LegacyContextState *legacy;
   const LegacyDirtyState *in;
   const uint32 *states;
   uint32 flags;
   // Kept without the forwarded masks, because Targets and DepthBias test states that are not
   // simply copied into a slot. Run empties it when the caller did not flag render states.
   RSMask changed;           /* as the caller gave it */
   // Set by RenderStates and read by Targets, which must then look up its views again.
   bool gammaChanged = false;
   // Set by Targets and read by DepthBias, since a new depth target can change the scale of the
   // bias.
   bool targetsBound = false;

   void MergeConstants();
   void RenderStates();
   void Viewport();
   void Targets();
   void DepthBias();
   void TextureStages();
   void BindTexture(uint32 unit, uint32 stage, uint32 slot);
   void BindSampler(uint32 unit, uint32 stage, uint32 slot);

   void MarkState(int slot)
   {
      // A slot is a bit position in a 64-bit mask. The flag must go with it, as it is what
      // announces that the mask holds anything.
      dirty->renderStateMask |= 1ull << slot;
      dirty->flags |= SHIM_DIRTY_RENDER_STATES;
   }

   const LegacyRenderTarget &Target(uint32 i) const
   {
      return legacy->renderTargets[i];
   }
};


/* Every surface the block binds is defined and of a usable format. */
bool
LegacySync::Check()
{
   for (const LegacyRenderTarget &t : legacy->renderTargets) {
      if (t.sid != NONE && ShimFindSurface(t.sid) == NULL) {
         return false;
      }
   }
   /* The depth bias scales DEPTHBIAS by the depth format. */
   uint32 depth = Target(DEPTH_TARGET).sid;
   // These tests mirror DepthBias, which multiplies by the format's factor only when ZBIAS is 0,
   // DEPTHBIAS is not 0 and a depth target is bound. In the other cases the format does not enter
   // the bias and is not tested here.
   if (depth != NONE && states[SVGA3D_RS_ZBIAS] == 0 &&
       AsFloat(states[SVGA3D_RS_DEPTHBIAS]) != 0 &&
       DepthBiasScale(SurfaceFormat(depth)) == 0) {
      ShimRefuse("depth format", SurfaceFormat(depth));
      return false;
   }
   for (uint32 i = FIRST_COLOUR_TARGET; i < LEGACY_NUM_RENDER_TARGETS; i++) {
      if (Target(i).sid != NONE && SrgbCapable(SurfaceFormat(Target(i).sid),
                                               false) < 0) {
         return false;
      }
   }
   // Every unit is tested, not just those in the caller's textureUnitMask, because TextureStages
   // also binds units left pending on the context from earlier.
   for (uint32 unit = 0; unit < SHIM_NUM_TEXTURE_UNITS; unit++) {
      uint32 sid = legacy->textureStages[unit][SVGA3D_TS_BIND_TEXTURE];
      if (sid != NONE && (ShimFindSurface(sid) == NULL ||
                          SrgbCapable(SurfaceFormat(sid), true) < 0)) {
         return false;
      }
   }
   return true;
}


void
LegacySync::Run()
{
   // The constructor has already folded these into flags, so nothing is lost by clearing them.
   // Pending texture units are kept separately and are cleared by TextureStages when it runs.
   ctx->pendingLegacyFlags = 0;
   if (flags & L_CONSTANTS) {
      MergeConstants();
   }
   if (flags & L_RENDER_STATES) {
      RenderStates();
   } else {
      // Without the render state flag the mask is not to be acted on. Emptying it keeps Targets
      // and DepthBias, which test it directly, from reacting to its bits.
      changed = {};
   }
   // The order matters from here on: Targets needs gammaChanged and outputGammaAbove1 from
   // RenderStates, and DepthBias needs targetsBound from Targets.
   Viewport();
   Targets();
   DepthBias();
   if (flags & L_TEXTURES) {
      TextureStages();
   }
   if ((flags & L_CLIP_PLANES) && shim3D.caps.hostClipPlanes) {
      memcpy(st->clipPlanes, legacy->clipPlanes, sizeof st->clipPlanes);
      dirty->flags |= SHIM_DIRTY_CLIP_PLANES;
   }
}


/* The caller's ranges, within the registers there are, widen the context's. */
void
LegacySync::MergeConstants()
{
   auto merge = [](ShimRange *into, ShimRange from, int32 last) {
      // The range is inclusive and is cut to the existing registers first: {-4, 300} over the
      // floats becomes {0, 255}. One that lies wholly outside, such as {260, 270}, ends with first
      // above last and is dropped, as an empty range is.
      from.first = std::max(from.first, 0);
      from.last = std::min(from.last, last);
      if (from.first > from.last) {
         return;
      }
      // One range is kept per register kind, so a gap between two ranges is covered too: {0, 3}
      // and {10, 12} merge to {0, 12}.
      into->first = std::min(into->first, from.first);
      into->last = std::max(into->last, from.last);
   };
   for (uint32 s = 0; s < 2; s++) {
      merge(&dirty->ranges[s].floats, in->ranges[s].floats, 255);
      merge(&dirty->ranges[s].ints, in->ranges[s].ints, 15);
      merge(&dirty->ranges[s].bools, in->ranges[s].bools, 15);
   }
}


void
LegacySync::RenderStates()
{
   static const uint32 pointSize[] = { SVGA3D_RS_POINTSIZE,
                                       SVGA3D_RS_POINTSIZEMIN,
                                       SVGA3D_RS_POINTSIZEMAX };
   static const uint32 blend[] = {
      SVGA3D_RS_BLENDENABLE, SVGA3D_RS_SRCBLEND, SVGA3D_RS_DSTBLEND,
      SVGA3D_RS_BLENDEQUATION, SVGA3D_RS_COLORWRITEENABLE,
      SVGA3D_RS_COLORWRITEENABLE1, SVGA3D_RS_COLORWRITEENABLE2,
      SVGA3D_RS_COLORWRITEENABLE3, SVGA3D_RS_SEPARATEALPHABLENDENABLE,
      SVGA3D_RS_SRCBLENDALPHA, SVGA3D_RS_DSTBLENDALPHA,
      SVGA3D_RS_BLENDEQUATIONALPHA,
   };
   static const uint32 stencil[] = {
      SVGA3D_RS_STENCILFUNC, SVGA3D_RS_STENCILFAIL, SVGA3D_RS_STENCILZFAIL,
      SVGA3D_RS_STENCILPASS, SVGA3D_RS_STENCILENABLE2SIDED,
      SVGA3D_RS_CCWSTENCILFUNC, SVGA3D_RS_CCWSTENCILFAIL,
      SVGA3D_RS_CCWSTENCILZFAIL, SVGA3D_RS_CCWSTENCILPASS,
   };
   static const uint32 twoSided[] = {
      SVGA3D_RS_STENCILENABLE2SIDED, SVGA3D_RS_CCWSTENCILFUNC,
      SVGA3D_RS_CCWSTENCILFAIL, SVGA3D_RS_CCWSTENCILZFAIL,
      SVGA3D_RS_CCWSTENCILPASS,
   };

   // This working copy loses states as the groups below deal with them; what remains is copied one
   // by one in the loop at the end.
   RSMask m = changed;
   m.w[0] &= shim3D.caps.hostAlphaTest ? FORWARDED_RS0
                                       : FORWARDED_RS0_NO_HOST_ALPHA;
   m.w[1] &= FORWARDED_RS1;
   if (!shim3D.caps.hostClipPlanes) {
      m.Remove(SVGA3D_RS_CLIPPLANEENABLE);
   }
   // With either of these key bits set, the fill mode is copied again whether or not the caller
   // marked it. The bit is added after the masking, so the masks cannot take it away.
   if (ctx->keys.vs.gsFlags & 0xC) {
      m.w[SVGA3D_RS_FILLMODE / 64] |= 1ull << (SVGA3D_RS_FILLMODE % 64);
   }

   // Point size and blend colour are tested in the caller's set, not the masked one, because their
   // results are computed here and CopyRenderState has no case for them.
   if (changed.Any(pointSize)) {
      float size = AsFloat(states[SVGA3D_RS_POINTSIZE]);
      size = std::max(size, AsFloat(states[SVGA3D_RS_POINTSIZEMIN]));
      // The maximum is applied last and so wins over a larger minimum: size 5 with minimum 10 and
      // maximum 4 gives 4.
      size = std::min(size, AsFloat(states[SVGA3D_RS_POINTSIZEMAX]));
      rs->pointSize = size;
      MarkState(SHIM_RS_POINTSIZE);
   }
   if (changed.Has(SVGA3D_RS_BLENDCOLOR)) {
      ColourToFloats(states[SVGA3D_RS_BLENDCOLOR], rs->blendFactor);
      // The blend factor has no slot of its own in the render state mask and is announced by the
      // blend state flag instead.
      dirty->flags |= SHIM_DIRTY_BLEND_STATE;
   }
   // A change to one of these states rebuilds the whole key from the legacy block, because the
   // blend state is a single cached object. All of them leave the set, since none has a case in
   // CopyRenderState.
   if (m.Any(blend)) {
      m.RemoveAll(blend);
      ShimBlendStateKey key;
      ShimMakeBlendKey(legacy, &key);
      st->blendState = ShimLookupBlendState(&key);
      dirty->flags |= SHIM_DIRTY_BLEND_STATE;
   }
   // The counter-clockwise fields depend on both groups. With two-sided stencil off they repeat
   // the ordinary states, so a change of STENCILFUNC must update ccwStencilFunc as well. Only the
   // two-sided states are removed here; the ordinary ones stay in the set, and the loop below
   // copies them to their own slots.
   if (m.Any(stencil)) {
      m.RemoveAll(twoSided);
      bool two = states[SVGA3D_RS_STENCILENABLE2SIDED] != 0;
      rs->ccwStencilFunc = (uint8)states[two ? SVGA3D_RS_CCWSTENCILFUNC
                                             : SVGA3D_RS_STENCILFUNC];
      rs->ccwStencilFail = (uint8)states[two ? SVGA3D_RS_CCWSTENCILFAIL
                                             : SVGA3D_RS_STENCILFAIL];
      rs->ccwStencilZFail = (uint8)states[two ? SVGA3D_RS_CCWSTENCILZFAIL
                                              : SVGA3D_RS_STENCILZFAIL];
      rs->ccwStencilPass = (uint8)states[two ? SVGA3D_RS_CCWSTENCILPASS
                                             : SVGA3D_RS_STENCILPASS];
      for (int slot : { SHIM_RS_CCWSTENCILFUNC, SHIM_RS_CCWSTENCILFAIL,
                        SHIM_RS_CCWSTENCILZFAIL, SHIM_RS_CCWSTENCILPASS }) {
         MarkState(slot);
      }
   }
   if (m.Has(SVGA3D_RS_OUTPUTGAMMA)) {
      m.Remove(SVGA3D_RS_OUTPUTGAMMA);
      // Only the side of 1.0 on which the gamma lies is kept, as that is all the views depend on.
      // Going from 1.8 to 2.2 changes nothing, while 1.0 to 2.2 makes Targets look up its views
      // again.
      uint8 above = AsFloat(states[SVGA3D_RS_OUTPUTGAMMA]) > 1.0f;
      gammaChanged = above != ctx->outputGammaAbove1;
      ctx->outputGammaAbove1 = above;
   }
   for (uint32 w = 0; w < 2; w++) {
      // Each round takes the lowest set bit and then clears it with bits & (bits - 1). Bit 2 of
      // word 1 is state 66.
      for (uint64 bits = m.w[w]; bits != 0; bits &= bits - 1) {
         uint32 state = 64 * w + (uint32)__builtin_ctzll(bits);
         // The test comes before the read of the state, so the array is indexed with 98 at most.
         if (state >= FIRST_UNNAMED_RS) {
            continue;
         }
         int slot = CopyRenderState(rs, state, states[state]);
         // Fails when the forwarded masks let through a state that no group above consumed and
         // CopyRenderState does not know. The masks and that table must be changed together.
         VERIFY(slot >= 0);
         MarkState(slot);
      }
   }
   dirty->flags |= SHIM_DIRTY_RENDER_STATES;
}


void
LegacySync::Viewport()
{
   if (flags & L_VIEWPORT) {
      const LegacyRect &v = legacy->viewport;
      st->viewports[0] = { (float)v.x, (float)v.y, (float)v.width,
                           (float)v.height, legacy->minZ, legacy->maxZ };
      dirty->flags |= SHIM_DIRTY_VIEWPORTS;
      // The count is only raised, so a larger count already waiting to be sent is not cut down.
      dirty->viewportCount = std::max<uint8>(dirty->viewportCount, 1);
      // The caller's own depth range is now in place, so the next pre-transformed draw has to
      // override it again.
      ctx->depthRangeOverridden = 0;
   }
   if (flags & L_SCISSOR) {
      const LegacyRect &r = legacy->scissor;
      // The legacy rectangle holds a size and the new one its far edges: x 10 with width 20 gives
      // a right edge of 30. Adding as unsigned makes an overflow wrap, where signed addition would
      // be undefined.
      st->scissorRects[0] = { r.x, r.y, (int32)((uint32)r.x + (uint32)r.width),
                              (int32)((uint32)r.y + (uint32)r.height) };
      dirty->flags |= SHIM_DIRTY_SCISSOR_RECTS;
      dirty->scissorRectCount = std::max<uint8>(dirty->scissorRectCount, 1);
   }
}


void
LegacySync::Targets()
{
   const LegacyRenderTarget &colour = Target(FIRST_COLOUR_TARGET);
   const LegacyRenderTarget &depth = Target(DEPTH_TARGET);

   if (flags & L_TARGETS) {
      const KVRSurfaceRecord *c =
         colour.sid != NONE ? ShimFindSurface(colour.sid) : NULL;
      const KVRSurfaceRecord *d =
         depth.sid != NONE ? ShimFindSurface(depth.sid) : NULL;
      // The first colour target decides the sample count, then the depth target; with neither
      // bound it is 0. The value and the flags below stay on the context, because later operations
      // use them without new targets.
      ctx->renderTargetSampleCount = c != NULL ? c->multisampleCount
                                   : d != NULL ? d->multisampleCount : 0;
      ctx->colorTargetTiny = ctx->colorTargetSmall = 0;
      ctx->sampleCountMismatch = 0;
      if (c != NULL && d != NULL) {
         SurfaceExtent cs = MipSize(c, colour.mip);
         // All three flags can be set only when colour and depth differ in size. Targets of equal
         // size leave sampleCountMismatch at 0 even if their sample counts differ.
         if (!SameSize(cs, MipSize(d, depth.mip))) {
            ctx->colorTargetTiny = SameSize(cs, SurfaceExtent{ 1, 1, 1 });
            ctx->colorTargetSmall = SameSize(cs, SurfaceExtent{ 8, 8, 1 });
            ctx->sampleCountMismatch =
               c->multisampleCount != d->multisampleCount;
         }
      }
   }
   if ((flags & L_TARGETS) || changed.Has(SVGA3D_RS_MULTISAMPLEANTIALIAS) ||
       changed.Has(SVGA3D_RS_ANTIALIASEDLINEENABLE)) {
      // Multisampling comes first: with 4 samples and MULTISAMPLEANTIALIAS on, the mode is 1
      // whatever ANTIALIASEDLINEENABLE says. With one sample, only the line state decides between
      // 2 and 0.
      rs->lineMode =
         ctx->renderTargetSampleCount > 1 &&
               states[SVGA3D_RS_MULTISAMPLEANTIALIAS] != 0 ? 1
         : states[SVGA3D_RS_ANTIALIASEDLINEENABLE] != 0 ? 2 : 0;
      MarkState(SHIM_RS_LINEMODE);
   }
   bool writeMaskChanged = changed.Has(SVGA3D_RS_COLORWRITEENABLE);
   // The views are bound again for new targets, for a gamma that crossed 1.0, and for a changed
   // write mask while the tiny colour target is bound, as that mask decides whether its view is
   // kept. While sampleCountMismatch is set, they are bound on every operation.
   if (!(flags & L_TARGETS) && !gammaChanged && !ctx->sampleCountMismatch &&
       !(writeMaskChanged && ctx->colorTargetTiny)) {
      return;
   }
   for (uint32 i = 0; i < SHIM_MAX_RENDER_TARGETS; i++) {
      const LegacyRenderTarget &t = Target(FIRST_COLOUR_TARGET + i);
      if (t.sid == NONE) {
         st->renderTargetViews[i] = 0;
         continue;
      }
      uint32 format = SurfaceFormat(t.sid);
      // The view covers one mip level and one face of the surface. sRGB is forced only with the
      // output gamma above 1.0 and a format that may be written that way, which A1R5G5B5, for
      // example, may not.
      ShimViewKey key = { SHIM_VIEW_RENDER_TARGET, t.sid, format,
                          ctx->outputGammaAbove1 &&
                             SrgbCapable(format, false) == 1,
                          t.mip, 1, t.face, 1 };
      st->renderTargetViews[i] = ShimLookupView(&key);
   }
   if (depth.sid == NONE || ctx->sampleCountMismatch) {
      st->depthStencilView = 0;
   } else {
      ShimViewKey key = { SHIM_VIEW_DEPTH_STENCIL, depth.sid,
                          SurfaceFormat(depth.sid), 0, depth.mip, 1,
                          depth.face, 1 };
      st->depthStencilView = ShimLookupView(&key);
   }
   // This must follow the loop, which has just filled view 0. A mismatched 8x8x1 colour target is
   // always left out; a 1x1x1 one only when colour writes are off, so that nothing meant for it is
   // lost.
   if (ctx->colorTargetSmall ||
       (ctx->colorTargetTiny && states[SVGA3D_RS_COLORWRITEENABLE] == 0)) {
      st->renderTargetViews[0] = 0;
   }
   dirty->flags |= SHIM_DIRTY_RENDER_TARGETS;
   // The full count is given, so the views set to 0 above reach the host as well and targets of an
   // earlier operation do not stay bound.
   dirty->renderTargetCount = SHIM_MAX_RENDER_TARGETS;
   targetsBound = true;
}


void
LegacySync::DepthBias()
{
   // Newly bound targets count as a change because the same DEPTHBIAS scales differently with
   // another depth format.
   if (!targetsBound && !changed.Has(SVGA3D_RS_ZBIAS) &&
       !changed.Has(SVGA3D_RS_SLOPESCALEDEPTHBIAS) &&
       !changed.Has(SVGA3D_RS_DEPTHBIAS)) {
      return;
   }
   uint32 zBias = states[SVGA3D_RS_ZBIAS];
   if (zBias == 0) {
      float bias = AsFloat(states[SVGA3D_RS_DEPTHBIAS]);
      uint32 depth = Target(DEPTH_TARGET).sid;
      rs->slopeScaleDepthBias = AsFloat(states[SVGA3D_RS_SLOPESCALEDEPTHBIAS]);
      // On a D24S8 target a DEPTHBIAS of 0.00001 becomes about 167.8. With no bias or no depth
      // target the format is not consulted.
      rs->depthBias = bias == 0 || depth == NONE
                         ? 0.0f
                         : (float)(bias * DepthBiasScale(SurfaceFormat(depth)));
   } else {
      // A ZBIAS that is not 0 replaces both DX9-style biases. It counts towards the viewer, hence
      // the minus sign, and is capped: 3 gives -3 and 20 gives -16.
      rs->slopeScaleDepthBias = -1.1f;
      rs->depthBias = -(float)std::min(zBias, 16u);
   }
   MarkState(SHIM_RS_SLOPESCALEDEPTHBIAS);
   MarkState(SHIM_RS_DEPTHBIAS);
}


void
LegacySync::TextureStages()
{
   const uint64 textureBits = 1ull << SVGA3D_TS_BIND_TEXTURE |
                              1ull << SVGA3D_TS_GAMMA;
   // The bound texture and the gamma appear in both sets, because the sampler also depends on the
   // kind and format of the surface and on the sRGB decision.
   const uint64 samplerBits =
      1ull << SVGA3D_TS_BIND_TEXTURE | 1ull << SVGA3D_TS_ADDRESSU |
      1ull << SVGA3D_TS_ADDRESSV | 1ull << SVGA3D_TS_ADDRESSW |
      1ull << SVGA3D_TS_MIPFILTER | 1ull << SVGA3D_TS_MAGFILTER |
      1ull << SVGA3D_TS_MINFILTER | 1ull << SVGA3D_TS_BORDERCOLOR |
      1ull << SVGA3D_TS_TEXTURE_MIPMAP_LEVEL |
      1ull << SVGA3D_TS_TEXTURE_LOD_BIAS |
      1ull << SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL | 1ull << SVGA3D_TS_GAMMA;
   uint32 units = (in->textureUnitMask | ctx->pendingTextureUnits) &
                  ((1u << SHIM_NUM_TEXTURE_UNITS) - 1);

   // Both the pending unit mask and, below, the pending changes of each unit are taken over and
   // then cleared, so an earlier change is applied once.
   ctx->pendingTextureUnits = 0;
   for (uint32 unit = 0; unit < SHIM_NUM_TEXTURE_UNITS; unit++) {
      if (!(units & (1u << unit))) {
         continue;
      }
      // Cutting off the higher bits keeps only real texture-stage states. Units not in the mask
      // keep their pending changes for a later operation.
      uint64 unitChanged =
         (in->textureStageMask[unit] | ctx->unitChanges[unit]) &
         TEXTURE_STATE_BITS;
      ctx->unitChanges[unit] = 0;
      // The first SHIM_PIXEL_UNITS units belong to the pixel stage and the rest to the vertex
      // stage, counted from slot 0 again. Unit SHIM_PIXEL_UNITS + 1 is therefore vertex slot 1.
      uint32 stage = unit < SHIM_PIXEL_UNITS ? SHIM_STAGE_PS : SHIM_STAGE_VS;
      uint32 slot = unit < SHIM_PIXEL_UNITS ? unit : unit - SHIM_PIXEL_UNITS;
      if (unitChanged & textureBits) {
         BindTexture(unit, stage, slot);
      }
      if (unitChanged & samplerBits) {
         BindSampler(unit, stage, slot);
      }
   }
}


void
LegacySync::BindTexture(uint32 unit, uint32 stage, uint32 slot)
{
   const uint32 *ts = legacy->textureStages[unit];
   uint32 sid = ts[SVGA3D_TS_BIND_TEXTURE];
   uint64 view = 0;

   if (sid != NONE) {
      // Check has already found this surface for the same unit, so the record is used without a
      // test.
      const KVRSurfaceRecord *s = ShimFindSurface(sid);
      bool cube = ShimHost().hostGetSurfaceKind(sid) == SURFACE_KIND_CUBE;
      // The view spans the whole mip chain and, for a cube, its six faces, unlike the one-level
      // views of Targets.
      ShimViewKey key = { SHIM_VIEW_SHADER_RESOURCE, sid, s->format,
                          AsFloat(ts[SVGA3D_TS_GAMMA]) > 1.0f &&
                             SrgbCapable(s->format, true) == 1,
                          0, s->numMipLevels, 0, cube ? 6u : 1u };
      view = ShimLookupView(&key);
   }
   // With no texture bound the view is 0, and it is still stored and marked, so the earlier
   // texture is unbound at the host.
   st->resources[stage][slot].view = view;
   dirty->flags |= SHIM_DIRTY_SHADER_RESOURCES;
   dirty->stages[stage].shaderResourceMask[0] |= 1ull << slot;
}


uint8
FilterBits(uint32 filter)
{
   // Filters 0 and 1 give 1 and the higher ones give 2, so the result fits the two bits it gets in
   // the sampler key. Filter 3 also gives 2; what sets it apart is the anisotropy that BindSampler
   // works out.
   return filter < 2 ? 1 : 2;
}


void
LegacySync::BindSampler(uint32 unit, uint32 stage, uint32 slot)
{
   const uint32 *ts = legacy->textureStages[unit];
   uint32 sid = ts[SVGA3D_TS_BIND_TEXTURE];
   uint64 sampler = 0;

   if (sid != NONE) {
      const KVRSurfaceRecord *s = ShimFindSurface(sid);
      bool cube = ShimHost().hostGetSurfaceKind(sid) == SURFACE_KIND_CUBE;
      // A cube ignores the guest's address modes and uses the same mode on all axes. Otherwise the
      // low three bits are kept, which is the width of each field in the key.
      uint32 u = cube ? 6 : ts[SVGA3D_TS_ADDRESSU] & 7;
      uint32 v = cube ? 6 : ts[SVGA3D_TS_ADDRESSV] & 7;
      uint32 w = cube ? 6 : ts[SVGA3D_TS_ADDRESSW] & 7;
      uint32 mipFilter = ts[SVGA3D_TS_MIPFILTER];
      uint32 magFilter = ts[SVGA3D_TS_MAGFILTER];
      uint32 minFilter = ts[SVGA3D_TS_MINFILTER];
      // A mip filter of 0 must stay 0, since FilterBits would turn it into 1 and make it the same
      // as filter 1.
      uint8 mip = mipFilter == 0 ? 0 : FilterBits(mipFilter);
      uint8 mag = FilterBits(magFilter);
      uint8 min = FilterBits(minFilter);
      bool comparison = s->format == SVGA3D_Z_D16 ||
                        s->format == SVGA3D_Z_D24S8 ||
                        s->format == SVGA3D_Z_D24X8;
      bool srgbFormat =
         (SVGA3dSurface_GetDesc(s->format)->blockFlags & SVGA3D_BLOCK_SRGB) != 0;
      // For a persistent buffer decoding follows the guest's gamma, but only if the format is not
      // already sRGB: gamma 2.2 on a plain format gives true, on an sRGB format false. For other
      // surfaces the format alone decides.
      bool decode = ShimHost().hostIsPersistentBuffer(sid)
                       ? AsFloat(ts[SVGA3D_TS_GAMMA]) > 1.0f && !srgbFormat
                       : srgbFormat;
      float bias = AsFloat(ts[SVGA3D_TS_TEXTURE_LOD_BIAS]);
      // An infinity or NaN from the guest is replaced before it enters both the key and the
      // description.
      if (!isfinite(bias)) {
         bias = 0;
      }
      uint32 anisotropy = 1;
      // The anisotropy level counts only when one of the filters is 3. Otherwise it is fixed at 1,
      // so samplers that differ just in an unused level share one key.
      if (mipFilter == 3 || magFilter == 3 || minFilter == 3) {
         anisotropy = std::max(ts[SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL], 1u);
      }

      // The key starts as zeros so that bytes not written below, such as key[3], are equal for
      // equal samplers.
      uint8 key[SHIM_SAMPLER_KEY_SIZE] = {};
      // Bits 0 to 8 hold the address modes, 9 to 14 the mip, mag and min filters and bit 15 the
      // comparison. Modes 1, 1, 1 with all three filters 2 and no comparison give 73 + 1024 + 4096
      // + 16384 = 0x5449.
      uint16 word = (uint16)(u | v << 3 | w << 6 | mip << 9 | mag << 11 |
                             min << 13 | (comparison ? 1u << 15 : 0));
      uint32 border = ts[SVGA3D_TS_BORDERCOLOR];
      uint32 level = ts[SVGA3D_TS_TEXTURE_MIPMAP_LEVEL];
      memcpy(key, &word, 2);
      key[2] = decode;
      memcpy(key + 4, &border, 4);
      memcpy(key + 8, &bias, 4);
      memcpy(key + 12, &level, 4);
      memcpy(key + 16, &anisotropy, 4);

      // Each value that varies here is also in the key, while comparisonFunc and maxLOD are
      // constant. A new field that can vary must be added to the key too, or two different
      // samplers would share one cache entry.
      ShimSamplerDesc desc = {};
      desc.addressU = u;
      desc.addressV = v;
      desc.addressW = w;
      desc.mipFilter = mip;
      desc.magFilter = mag;
      desc.minFilter = min;
      desc.comparison = comparison;
      desc.comparisonFunc = 4;
      desc.srgbDecode = decode;
      ColourToFloats(border, desc.borderColor);
      desc.minLOD = (float)level;
      desc.maxLOD = 1000.0f;
      desc.mipLODBias = bias;
      desc.maxAnisotropy = anisotropy;
      sampler = ShimLookupSampler(ctx, key, &desc);
   }
   st->resources[stage][slot].sampler = sampler;
   dirty->flags |= SHIM_DIRTY_SAMPLERS;
   dirty->stages[stage].samplerMask |= (uint16)(1u << slot);
}


// Gives the host call the plain function form that StateFFP_BuildShaderKeys takes as a callback.
uint32
SurfaceKind(uint32 sid)
{
   return ShimHost().hostGetSurfaceKind(sid);
}


/* Programs whose state references read what changed are looked up again. */
void
InvalidatePrograms(ShimContext *ctx, uint32 flags)
{
   // A change of constants alone does not call for a new evaluation; it is passed on through the
   // constants flag further down.
   uint32 f = flags & ~L_CONSTANTS;
   auto reads = [ctx](uint32 stage, uint32 mask) {
      const ShimProgram *p = ctx->programs[stage];
      return p != NULL && (p->refs.usage & mask) != 0;
   };

   // Clearing a valid flag does not discard the program. GetPrograms then evaluates its state
   // references again and compiles only where the program pointer is NULL.
   if (reads(SHIM_STAGE_VS, f)) {
      ctx->vertexProgramValid = 0;
   }
   if (reads(SHIM_STAGE_GS, f)) {
      ctx->geometryProgramValid = 0;
   }
   // The pixel stage leaves bit 12 of the flags out of the test, so that flag alone does not cause
   // its references to be evaluated again.
   if (reads(SHIM_STAGE_PS, f & 0xefff)) {
      ctx->pixelProgramValid = 0;
   }
   if (flags & L_CONSTANTS) {
      ctx->dirty.flags |= SHIM_DIRTY_CONSTANTS;
   }
   if (flags & L_TRANSFORMS) {
      // The matrices cached on the context are marked for recomputing. Evaluate passes this cache
      // to StateRef_Evaluate.
      ctx->matrixCache.dirty = 0x7F;
   }
}

} // namespace


/*
 * Steps shared by a legacy draw and clear: the context, its caches, its
 * shader keys and its state. NULL when the operation is refused.
 */
ShimContext *
ShimPrepareLegacy(uint32 cid, LegacyContextState *legacy,
                  const LegacyDirtyState *in, uint32 numDecls,
                  const SVGA3dVertexDecl *decls, uint8 preTransformed,
                  uint32 primitiveType)
{
   ShimContext *ctx = ShimSelectContext(cid);
   if (ctx == NULL) {
      return NULL;
   }
   LegacySync sync(ctx, legacy, in);
   // Comes before the state, keys and caches are touched, so a refusal leaves the pending flags
   // and changes as they were.
   if (!sync.Check()) {
      return NULL;
   }
   // The context only borrows the caller's block. Both callers of this function set the pointer
   // back to NULL when they finish, including when a draw is dropped.
   ctx->state.legacyState = legacy;
   ShimTrimCaches(ctx);
   // A nonzero result means the keys changed. The current programs then no longer match, so all
   // three are looked up again and must be evaluated before use.
   if (StateFFP_BuildShaderKeys(legacy, numDecls, decls, preTransformed, in,
                                SurfaceKind, SurfaceFormat, primitiveType,
                                &shim3D.caps, &ctx->keys)) {
      ctx->vertexProgramValid = 0;
      ctx->geometryProgramValid = 0;
      ctx->pixelProgramValid = 0;
      ShimLookupPrograms(ctx);
   }
   // Read before Run, which clears the pending flags; taken afterwards, they would be missing from
   // InvalidatePrograms.
   uint32 flags = in->flags | ctx->pendingLegacyFlags;
   sync.Run();
   // Follows the lookup above because it inspects the state references of the programs that are
   // current now.
   InvalidatePrograms(ctx, flags);
   return ctx;
}


void
Shim3D_Clear(uint32 cid, LegacyContextState *legacy, LegacyDirtyState *in,
             uint32 flags, uint32 colour, uint32 stencil, uint32 rectCount,
             const SurfaceRect *rects, float depth)
{
   // A clear has no declarations and no primitive type, and it does not call GetPrograms, so no
   // program is compiled or bound for it.
   ShimContext *ctx = ShimPrepareLegacy(cid, legacy, in, 0, NULL, 0, 0);
   if (ctx == NULL) {
      return;
   }
   float rgba[4];
   ColourToFloats(colour, rgba);
   // No pixel program runs for a clear, so the gamma conversion asked for by the pixel key is
   // applied to the colour here. Otherwise cleared and drawn pixels would not match.
   if ((flags & 1) && (ctx->keys.ps.psBits & PS_GAMMA_OUTPUT)) {
      StateFFP_LinearToSRGB(rgba);
   }
   ShimHost().hostClear(ctx->id, &ctx->state, &ctx->dirty, flags, rgba,
                        stencil, depth, rectCount, rects);
   ctx->state.legacyState = NULL;
}


namespace {

// The limit fits the 32 bits of the layout's slotMask and sizes the copy of the declarations in
// Shim3D_DrawPrimitives.
const uint32 MAX_DECLS = 32;
const uint32 USAGE_POSITION = 0;
const uint32 USAGE_POSITIONT = 9;
const uint32 FORMAT_R16_UINT = 89;
const uint32 FORMAT_R32_UINT = 77;
const uint8 FILL_SOLID = 3;
const uint8 FILL_POINT = 1;
const uint8 GS_CLASS_MASK = STATE_FFP_PRIMITIVE_CLASS_MASK;
const uint8 GS_EXPAND = STATE_FFP_POINT_SPRITE | STATE_FFP_POINT_EXPAND;
// A divisor holds two flags in its top bits and a 30-bit value below them. 0x40000064 asks for 100
// instances; 0x80000001 marks data that advances once per instance.
const uint32 DIVISOR_INSTANCES = 1u << 30;
const uint32 DIVISOR_PER_INSTANCE = 1u << 31;
const uint32 DIVISOR_VALUE = DIVISOR_INSTANCES - 1;

enum {
   PRIM_TRIANGLELIST = 1, PRIM_POINTLIST, PRIM_LINELIST, PRIM_LINESTRIP,
   PRIM_TRIANGLESTRIP, PRIM_TRIANGLEFAN,
};

/* SVGA3D formats of the declaration types 0-16. */
const uint32 declFormats[] = {
   131, 125, 50, 122, 141, 70, 74, 56, 68, 130, 55, 129, 124, 65, 126, 128, 123,
};


uint32
VertexCount(uint32 primType, uint32 n)
{
   // Ten triangles need 30 vertices as a list and 12 as a strip or fan. An unknown type gives a
   // count of 0.
   switch (primType) {
   case PRIM_TRIANGLELIST: return 3 * n;
   case PRIM_POINTLIST: return n;
   case PRIM_LINELIST: return 2 * n;
   case PRIM_LINESTRIP: return n + 1;
   case PRIM_TRIANGLESTRIP:
   case PRIM_TRIANGLEFAN: return n + 2;
   default: return 0;
   }
}


uint32
PrimitiveClass(uint32 primType)
{
   switch (primType) {
   case PRIM_POINTLIST: return STATE_FFP_CLASS_POINTS;
   case PRIM_LINELIST:
   case PRIM_LINESTRIP: return STATE_FFP_CLASS_LINES;
   // Types this function does not know count as triangles too.
   default: return STATE_FFP_CLASS_TRIANGLES;
   }
}


/* Binds a stage's shader id, marking it when it changes. */
void
BindShader(ShimContext *ctx, uint32 stage, uint32 shaderId)
{
   // Binding the id that is already bound marks nothing, so consecutive draws with the same
   // programs cause no shader update.
   if (ctx->state.shaders[stage].shaderId != shaderId) {
      ctx->state.shaders[stage].shaderId = shaderId;
      ctx->dirty.flags |= SHIM_DIRTY_SHADERS;
      ctx->dirty.stageMask |= (uint8)(1u << stage);
   }
}


void
Widen(ShimRange *range, uint32 min, uint32 max)
{
   // A minimum above the maximum means the program uses no register of that kind. Without this
   // test such an empty pair would still widen the range.
   if (min > max) {
      return;
   }
   range->first = std::min(range->first, (int32)min);
   range->last = std::max(range->last, (int32)max);
}


void
Evaluate(ShimContext *ctx, uint32 stage, const ShimProgram *program)
{
   const StateRefBlock *refs = &program->refs;
   ShimDirtyState *dirty = &ctx->dirty;

   // Reads the legacy block through the context, so it works only between ShimPrepareLegacy and
   // the point where legacyState is set to NULL.
   StateRef_Evaluate(stage, refs, ctx->state.legacyState, &ctx->keys,
                     &ctx->matrixCache, ctx->state.derivedConstants[stage]);
   dirty->flags |= SHIM_DIRTY_CONSTANTS;
   Widen(&dirty->ranges[stage].floats, refs->floatMin, refs->floatMax);
   Widen(&dirty->ranges[stage].ints, refs->intMin, refs->intMax);
   Widen(&dirty->ranges[stage].bools, refs->boolMin, refs->boolMax);
   // Replaced, not widened like the ranges above: it describes the derived slots that this program
   // has just filled.
   dirty->derivedRanges[stage] = { (int32)refs->slotMin, (int32)refs->slotMax };
}


/* A compiled program into its cache entry and to the host. */
ShimProgram *
Install(uint32 stage, const void *key, ZarnCompiledProgram *compiled,
        ShimProgram *entry)
{
   // A vertex program comes with an entry that already owns an id; the other stages pass NULL and
   // get a new id and entry. Callers test for exhausted ids before they come here.
   uint32 id = entry != NULL ? entry->shaderId : ShimAllocShaderId();
   if (entry == NULL) {
      entry = ShimInsertProgram(stage, key, id);
   }
   ShimHost().hostDefineShader(stage, id, compiled, NULL);
   // The references go to the cache entry because Evaluate reads them there on later draws, while
   // the callers free the compiled program right after this call.
   StateRef_Move(&compiled->stateRefs, &entry->refs);
   return entry;
}


ShimProgram *
CompileVertexProgram(ShimContext *ctx)
{
   const LegacyShader &vs = ctx->state.legacyState->vertexShader;
   // The key names a guest shader but the block has no bytecode for it. There is nothing to
   // translate, so the draw is dropped.
   if (ctx->keys.vs.vsId != NONE && vs.bytecode == NULL) {
      return NULL;
   }
   ZarnEmitter *builder = ZarnEmit_Create(SHIM_STAGE_VS);
   // A guest shader is translated from its bytecode; without one, a program is generated from the
   // key alone. The size is in bytes and the translator counts 32-bit tokens, so 64 bytes are 16
   // tokens.
   bool ok = ctx->keys.vs.vsId != NONE
                ? ShaderTransVS_TranslateVS(builder, vs.size / 4, vs.bytecode,
                                            &ctx->keys.vs, &shim3D.caps)
                : StateFFPTransVS_Translate(builder, &ctx->keys.vs,
                                            &ctx->keys.vs);
   // Tested before an entry is inserted, so a failure leaves nothing half-built in the cache.
   if (!ok || ShimShaderIdsExhausted()) {
      ZarnEmit_Destroy(builder);
      return NULL;
   }
   // Inserted before the program is finished, because StateFFP_FinishVertexProgram writes the
   // inputs and outputs straight into the entry. BuildLayout later matches declarations against
   // the inputs, and the geometry program is compiled against the outputs.
   ShimProgram *entry =
      ShimInsertProgram(SHIM_STAGE_VS, &ctx->keys.vs, ShimAllocShaderId());
   entry->outputs =
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof(ShimOutputList));
   ZarnCompiledProgram compiled = {};
   StateFFP_FinishVertexProgram(builder, &compiled, entry->inputs,
                                entry->outputs);
   ZarnEmit_Destroy(builder);
   Install(SHIM_STAGE_VS, &ctx->keys.vs, &compiled, entry);
   StateFFP_FreeVertexProgram(&compiled);
   /*
    * The wide-line record lists the outputs but the position in their
    * order and one position last, as a DX program's record does; a program
    * without a position has none.
    */
   const ShimOutputList *outputs =
      static_cast<const ShimOutputList *>(entry->outputs);
   uint8 records[SHIM_MAX_PROGRAM_OUTPUTS][3];
   uint32 count = 0;
   bool position = false;
   for (uint32 i = 0; i < std::min<uint32>(outputs->count, SHIM_MAX_PROGRAM_OUTPUTS); i++) {
      if (outputs->records[i][0] == ZARN_SEMANTIC_POSITION) {
         // The last record is held back for the position. Outputs of colour, position and texture
         // coordinate are thus listed as colour, texture coordinate, position.
         position = true;
      } else if (count < SHIM_MAX_PROGRAM_OUTPUTS - 1) {
         memcpy(records[count++], outputs->records[i], 3);
      }
   }
   if (position) {
      records[count][0] = ZARN_SEMANTIC_POSITION;
      records[count][1] = 0;
      records[count][2] = 0xF;
      count++;
   }
   ShimWideLinesRecord(entry->shaderId, position ? count : 0, records);
   return entry;
}


bool
GeometryNeeded(const ShimContext *ctx)
{
   const StateFFPVSKey &k = ctx->keys.vs;
   // A geometry program is used when the configuration demands it, when the key asks for points to
   // be expanded, or when texture wrapping is set for a primitive class other than 1.
   return kvrConfig.kvr_gl_alwaysUsePassThroughGeometryShader ||
          (k.gsFlags & GS_EXPAND) != 0 ||
          ((k.gsFlags & GS_CLASS_MASK) != 1 && k.wrapMask != 0);
}


/* Gets, evaluates and binds the three programs; false drops the draw. */
bool
GetPrograms(ShimContext *ctx)
{
   ShimProgram **programs = ctx->programs;

   // Two conditions are kept apart: a NULL pointer means the cache missed and the program must be
   // compiled, a cleared valid flag means its constants must be evaluated again. A new program
   // needs both.
   if (!ctx->vertexProgramValid || programs[SHIM_STAGE_VS] == NULL) {
      if (programs[SHIM_STAGE_VS] == NULL) {
         programs[SHIM_STAGE_VS] = CompileVertexProgram(ctx);
         if (programs[SHIM_STAGE_VS] == NULL) {
            return false;
         }
      }
      if (programs[SHIM_STAGE_VS]->refs.count != 0) {
         Evaluate(ctx, SHIM_STAGE_VS, programs[SHIM_STAGE_VS]);
      }
      ctx->vertexProgramValid = 1;
   }
   BindShader(ctx, SHIM_STAGE_VS, programs[SHIM_STAGE_VS]->shaderId);

   // Binding NONE removes a geometry program left by an earlier draw, which would otherwise run
   // for this one too.
   if (!shim3D.caps.geometryPrograms || !GeometryNeeded(ctx)) {
      BindShader(ctx, SHIM_STAGE_GS, NONE);
   } else {
      if (!ctx->geometryProgramValid || programs[SHIM_STAGE_GS] == NULL) {
         // The vertex program is settled first because the geometry program is compiled against
         // its list of outputs.
         if (programs[SHIM_STAGE_GS] == NULL) {
            ZarnCompiledProgram compiled = {};
            if (!StateFFP_CompileGeometryProgram(
                   &ctx->keys.vs, &ctx->keys.vs, &compiled,
                   programs[SHIM_STAGE_VS]->outputs) ||
                ShimShaderIdsExhausted()) {
               // The compiled program starts zeroed, so the same release serves a failed compile
               // and a successful one refused for lack of ids.
               StateFFP_FreeGeometryProgram(&compiled);
               return false;
            }
            programs[SHIM_STAGE_GS] =
               Install(SHIM_STAGE_GS, &ctx->keys.vs, &compiled, NULL);
            StateFFP_FreeGeometryProgram(&compiled);
         }
         if (programs[SHIM_STAGE_GS]->refs.count != 0) {
            Evaluate(ctx, SHIM_STAGE_GS, programs[SHIM_STAGE_GS]);
         }
         ctx->geometryProgramValid = 1;
      }
      BindShader(ctx, SHIM_STAGE_GS, programs[SHIM_STAGE_GS]->shaderId);
   }

   if (!ctx->pixelProgramValid || programs[SHIM_STAGE_PS] == NULL) {
      if (programs[SHIM_STAGE_PS] == NULL) {
         const LegacyShader &ps = ctx->state.legacyState->pixelShader;
         // Unlike the vertex stage, a pixel shader without bytecode does not drop the draw: the
         // compiler gets no tokens and works from the keys.
         bool bound = ps.id != NONE && ps.bytecode != NULL;
         ZarnCompiledProgram compiled = {};
         if (!StateFFP_CompilePixelProgram(&ctx->keys.vs, &ctx->keys.ps,
                                           bound ? ps.size / 4 : 0,
                                           bound ? ps.bytecode : NULL,
                                           &compiled, &shim3D.caps) ||
             ShimShaderIdsExhausted()) {
            StateFFP_FreePixelProgram(&compiled);
            return false;
         }
         programs[SHIM_STAGE_PS] =
            Install(SHIM_STAGE_PS, &ctx->keys.ps, &compiled, NULL);
         StateFFP_FreePixelProgram(&compiled);
      }
      if (programs[SHIM_STAGE_PS]->refs.count != 0) {
         Evaluate(ctx, SHIM_STAGE_PS, programs[SHIM_STAGE_PS]);
      }
      ctx->pixelProgramValid = 1;
   }
   BindShader(ctx, SHIM_STAGE_PS, programs[SHIM_STAGE_PS]->shaderId);
   return true;
}


/* The surfaces a draw reads: its vertex and index arrays. */
bool
DrawSurfacesDefined(uint32 numDecls, const SVGA3dVertexDecl *decls,
                    uint32 numRanges, const SVGA3dPrimitiveRange *ranges)
{
   for (uint32 i = 0; i < numDecls; i++) {
      if (ShimFindSurface(decls[i].array.surfaceId) == NULL) {
         return false;
      }
   }
   for (uint32 i = 0; i < numRanges; i++) {
      const SVGA3dPrimitiveRange &r = ranges[i];
      if (r.indexArray.surfaceId == NONE) {
         continue;
      }
      if (ShimFindSurface(r.indexArray.surfaceId) == NULL) {
         return false;
      }
      // DrawRange picks the index format by testing for 2 and takes everything else as 32-bit, so
      // other widths have to be refused here.
      if (r.indexWidth != 2 && r.indexWidth != 4) {
         ShimRefuse("index width", r.indexWidth);
         return false;
      }
   }
   return true;
}


struct Instancing {
   uint32 instances = 1;
   // Kept apart from the count, as per-instance data needs an instanced draw even for a single
   // instance.
   bool perInstance = false;
};


/* The context's own element layout and vertex buffers from the declarations. */
Instancing
BuildLayout(ShimContext *ctx, uint32 numDecls, const SVGA3dVertexDecl *decls,
            const uint32 *divisors)
{
   ShimContextState *st = &ctx->state;
   ShimElementLayout *layout = &ctx->emptyLayout;
   const ShimProgram *vs = ctx->programs[SHIM_STAGE_VS];
   Instancing inst;

   // The context has one layout for legacy draws, and it is written anew each time. The state only
   // points to it, so its contents hold until the next legacy draw.
   memset(layout, 0, sizeof *layout);
   for (uint32 i = 0; i < numDecls; i++) {
      const SVGA3dVertexDecl &d = decls[i];
      SVGA3dInputElementDesc &e = layout->elements[i];
      // Each declaration gets a slot of its own, with its surface, stride and offset in the vertex
      // buffer binding. The element's own offset can therefore stay 0, even when several
      // declarations share a surface.
      e.inputSlot = i;
      e.format = d.identity.type < std::size(declFormats)
                    ? declFormats[d.identity.type] : 0;
      // Stays -1 when the vertex program does not read this element.
      e.inputRegister = -1;
      /*
       * The program's input records hold the semantics its declarations
       * carry. A screen position left in a draw that is not pre-transformed
       * is bound to none, as before.
       */
      uint32 semantic, index;
      if (d.identity.usage != USAGE_POSITIONT &&
          ZarnScan_DeclUsageToSemantic(d.identity.usage, d.identity.usageIndex,
                                       &semantic, &index)) {
         for (uint32 r = 0; r < 16; r++) {
            // Only records with a nonzero spare take part in the search; the first one with the
            // same semantic and index gives the register.
            if (vs->inputs[r].spare && vs->inputs[r].usage == semantic &&
                vs->inputs[r].usageIndex == index) {
               e.inputRegister = (int32)r;
               break;
            }
         }
      }
      if (divisors != NULL) {
         uint32 divisor = divisors[i];
         if (divisor & DIVISOR_INSTANCES) {
            // The largest count among the declarations wins, and a value of 0 counts as 1.
            inst.instances =
               std::max(inst.instances, std::max(divisor & DIVISOR_VALUE, 1u));
         }
         if (divisor & DIVISOR_PER_INSTANCE) {
            e.inputSlotClass = 1;
            e.instanceDataStepRate = divisor & DIVISOR_VALUE;
            inst.perInstance = true;
         }
      }
      layout->slotMask |= 1u << i;
      st->vertexBuffers[i] = { d.array.surfaceId, (uint32)d.array.stride,
                               d.array.offset, 0 };
   }
   layout->count = (uint8)numDecls;
   layout->valid = 1;
   // Slots used by an earlier draw but not by this one are emptied. After a draw with 5
   // declarations, one with 3 clears slots 3 and 4, and the count stays at 5 so that the host is
   // told of them.
   for (uint32 i = numDecls; i < ctx->dirty.vertexBufferCount; i++) {
      st->vertexBuffers[i] = { NONE, 0, 0, 0 };
   }
   st->elementLayout = layout;
   // Marked on every draw: the layout keeps its address while its contents change, so comparing
   // pointers would not reveal the change.
   ctx->dirty.flags |= SHIM_DIRTY_BUFFERS | SHIM_DIRTY_ELEMENT_LAYOUT |
                       SHIM_DIRTY_TOPOLOGY;
   ctx->dirty.vertexBufferCount =
      std::max<uint8>(ctx->dirty.vertexBufferCount, (uint8)numDecls);
   return inst;
}


void
DrawRange(ShimContext *ctx, const SVGA3dPrimitiveRange &r,
          const Instancing &inst)
{
   ShimContextState *st = &ctx->state;
   ShimDirtyState *d = &ctx->dirty;
   uint32 count = VertexCount(r.primType, r.primitiveCount);
   bool indexed = r.indexArray.surfaceId != NONE;

   if (!indexed) {
      // Only the change from indexed to not indexed is marked; a run of ranges without indices
      // does not mark the buffers again.
      if (st->indexBuffer.sid != NONE) {
         d->flags |= SHIM_DIRTY_BUFFERS;
      }
      st->indexBuffer.sid = NONE;
   } else {
      st->indexBuffer = { r.indexArray.surfaceId, r.indexWidth,
                          r.indexArray.offset, 0 };
      st->indexBufferFormat =
         r.indexWidth == 2 ? FORMAT_R16_UINT : FORMAT_R32_UINT;
      d->flags |= SHIM_DIRTY_BUFFERS | SHIM_DIRTY_ELEMENT_LAYOUT;
   }

   ShimWideLineUndo undo;
   // The check may alter the context for this one draw. The undo record must be applied before the
   // next range, which expects the ordinary bindings.
   bool replaced = ShimWideLineCheck(ctx, &undo);
   const KVRHostOps &host = ShimHost();
   uint32 cid = ctx->id;
   if (inst.instances > 1 || inst.perInstance) {
      if (indexed) {
         host.hostDrawIndexedInstanced(cid, st, d, count, inst.instances, 0,
                                       r.indexBias, 0);
      } else {
         host.hostDrawInstanced(cid, st, d, count, 1, (uint32)r.indexBias, 0);
      }
   } else if (indexed) {
      host.hostDrawIndexed(cid, st, d, count, 0, r.indexBias);
   } else {
      host.hostDraw(cid, st, d, count, (uint32)r.indexBias);
   }
   if (replaced) {
      ShimWideLineRestore(ctx, &undo);
   }
}


void
SetFillMode(ShimContext *ctx, uint8 mode)
{
   // Used both to force a mode and to put the guest's back, so the slot is marked each time and
   // the host sees both changes.
   ctx->state.renderState.fillMode = mode;
   ctx->dirty.renderStateMask |= 1ull << SHIM_RS_FILLMODE;
   ctx->dirty.flags |= SHIM_DIRTY_RENDER_STATES;
}

} // namespace


void
Shim3D_DrawPrimitives(uint32 cid, LegacyContextState *legacy,
                      LegacyDirtyState *in, uint32 numDecls,
                      const SVGA3dVertexDecl *decls, uint8 preTransformed,
                      const uint32 *divisors, uint32 numRanges,
                      const SVGA3dPrimitiveRange *ranges)
{
   // Comes first because the declarations are later copied into a fixed array of MAX_DECLS
   // entries.
   if (numDecls > MAX_DECLS) {
      ShimRefuse("declaration count", numDecls);
      return;
   }
   // Tested before the context is prepared, so a draw with an undefined surface leaves the context
   // as it was.
   if (!DrawSurfacesDefined(numDecls, decls, numRanges, ranges)) {
      return;
   }
   ShimContext *ctx =
      ShimPrepareLegacy(cid, legacy, in, numDecls, decls, preTransformed,
                        numRanges > 0 ? ranges[0].primType : 0);
   if (ctx == NULL) {
      return;
   }
   ShimContextState *st = &ctx->state;
   ShimRenderState *rs = &st->renderState;
   if (!GetPrograms(ctx)) {
      st->legacyState = NULL;
      return;
   }

   // Depth clipping is off only for pre-transformed vertices with the depth test disabled; the
   // other three combinations keep it on.
   int8 depthClip = rs->zEnable != 0 || !preTransformed;
   if (rs->depthClipEnable != depthClip) {
      rs->depthClipEnable = depthClip;
      ctx->dirty.renderStateMask |= 1ull << SHIM_RS_DEPTHCLIPENABLE;
      ctx->dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   }

   // The caller's declarations are const, so the change is made in a local copy. The first screen
   // position with index 0 becomes an ordinary position, which BuildLayout can match to an input.
   // ShimPrepareLegacy has already built the keys from the original declarations.
   SVGA3dVertexDecl copy[MAX_DECLS];
   if (preTransformed) {
      memcpy(copy, decls, numDecls * sizeof copy[0]);
      for (uint32 i = 0; i < numDecls; i++) {
         if (copy[i].identity.usage == USAGE_POSITIONT &&
             copy[i].identity.usageIndex == 0) {
            copy[i].identity.usage = USAGE_POSITION;
            break;
         }
      }
      decls = copy;
      // Pre-transformed vertices carry their final depth, so the viewport must not scale it. The
      // flag avoids repeating the change: of two such draws and an ordinary one, the first sets 0
      // to 1, the second does nothing and the third restores minZ and maxZ.
      if (!ctx->depthRangeOverridden) {
         st->viewports[0].minDepth = 0.0f;
         st->viewports[0].maxDepth = 1.0f;
         ctx->dirty.flags |= SHIM_DIRTY_VIEWPORTS;
         ctx->dirty.viewportCount = std::max<uint8>(ctx->dirty.viewportCount, 1);
         ctx->depthRangeOverridden = 1;
      }
   } else if (ctx->depthRangeOverridden) {
      st->viewports[0].minDepth = legacy->minZ;
      st->viewports[0].maxDepth = legacy->maxZ;
      ctx->dirty.flags |= SHIM_DIRTY_VIEWPORTS;
      ctx->depthRangeOverridden = 0;
   }

   // Has to follow GetPrograms, since it reads the inputs of the current vertex program.
   Instancing inst = BuildLayout(ctx, numDecls, decls, divisors);
   for (uint32 i = 0; i < numRanges; i++) {
      const SVGA3dPrimitiveRange &r = ranges[i];
      if (st->topology != r.primType) {
         st->topology = r.primType;
         ctx->dirty.flags |= SHIM_DIRTY_TOPOLOGY;
      }
      uint8 before = ctx->keys.vs.gsFlags;
      // The keys were built for the primitive type of the first range. A later range of another
      // class changes gsFlags, and the programs for the new key are then fetched before it is
      // drawn.
      StateFFP_SetKeyPrimitiveClass(&ctx->keys, PrimitiveClass(r.primType));
      if (ctx->keys.vs.gsFlags != before) {
         ctx->vertexProgramValid = 0;
         ctx->geometryProgramValid = 0;
         ctx->pixelProgramValid = 0;
         ShimLookupPrograms(ctx);
         if (!GetPrograms(ctx)) {
            // The remaining ranges are dropped, but the loop is left normally, so the borrowed
            // legacy block is still released below.
            break;
         }
      }
      bool points = r.primType == PRIM_POINTLIST;
      uint8 fill = rs->fillMode;
      // Expanded points come out as filled areas, so for a point list each mode but solid is
      // replaced. For other primitives only point fill is: mode 2 is forced to solid for points
      // and left alone for triangles.
      bool forced = (ctx->keys.vs.gsFlags & GS_EXPAND) != 0 &&
                    (points ? fill != FILL_SOLID : fill == FILL_POINT);
      if (forced) {
         SetFillMode(ctx, FILL_SOLID);
      }
      DrawRange(ctx, r, inst);
      if (forced) {
         // The guest's mode is put back at once, because the next range decides afresh from this
         // field and later operations may not copy the state again.
         SetFillMode(ctx, fill);
      }
   }
   st->legacyState = NULL;
}
