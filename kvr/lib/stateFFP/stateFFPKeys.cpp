/*
 * stateFFPKeys.cpp --
 *
 *    The shader keys of a legacy context: the builder that brings them up
 *    to date from the fixed-function state before every draw, the two
 *    setters the shim calls, and the hash and equality pairs of the three
 *    program caches.
 *
 *    The builder is on the per-draw path. A change record that names
 *    nothing a key depends on leaves after at most a comparison of the
 *    declaration; otherwise the keys are rebuilt in place. The fields
 *    that are taken only from changed sources (projection and texture-
 *    coordinate words of the stages, the stage records, the wrap nibbles)
 *    keep what earlier draws put there.
 */

#include <string.h>

#include <bit>
#include <span>

#include "cityHash.h"
#include "stateFFP.h"
#include "stateFFPTransTSS.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

namespace {

constexpr uint32 VERSION_VS_3_0 = 0xFFFE0300;
constexpr uint32 VERSION_PS_3_0 = 0xFFFF0300;
constexpr uint32 FOG_TYPE_PIXEL = 2;
constexpr uint32 FILL_POINT = 1;

constexpr uint64
RenderStateBit(uint32 rs, uint32 word)
{
   // States outside the asked word give 0, which also keeps the shift below 64. With rs 70, word 1
   // gets bit 6 and word 0 gets nothing.
   return rs / 64 == word ? 1ull << (rs % 64) : 0;
}

/* The render states a key depends on, as the two words of a change mask. */
constexpr uint64
RelevantRenderStates(uint32 word)
{
   // A render state that Rebuild reads has to be listed here. If it is missing, a change record
   // naming only that state can leave the keys as they were. The wrap states are added by the loop
   // below.
   constexpr uint32 states[] = {
      SVGA3D_RS_ALPHATESTENABLE, SVGA3D_RS_FOGENABLE,
      SVGA3D_RS_SPECULARENABLE, SVGA3D_RS_LIGHTINGENABLE,
      SVGA3D_RS_NORMALIZENORMALS, SVGA3D_RS_POINTSPRITEENABLE,
      SVGA3D_RS_POINTSCALEENABLE, SVGA3D_RS_POINTSIZE,
      SVGA3D_RS_CLIPPLANEENABLE, SVGA3D_RS_FOGMODE, SVGA3D_RS_FILLMODE,
      SVGA3D_RS_SHADEMODE, SVGA3D_RS_CULLMODE, SVGA3D_RS_ALPHAFUNC,
      SVGA3D_RS_VERTEXMATERIALENABLE, SVGA3D_RS_DIFFUSEMATERIALSOURCE,
      SVGA3D_RS_SPECULARMATERIALSOURCE, SVGA3D_RS_AMBIENTMATERIALSOURCE,
      SVGA3D_RS_EMISSIVEMATERIALSOURCE, SVGA3D_RS_LOCALVIEWER,
      SVGA3D_RS_VERTEXBLEND, SVGA3D_RS_OUTPUTGAMMA,
   };
   uint64 mask = 0;
   for (uint32 rs : states) {
      mask |= RenderStateBit(rs, word);
   }
   for (uint32 rs = SVGA3D_RS_WRAP0; rs <= SVGA3D_RS_WRAP15; rs++) {
      mask |= RenderStateBit(rs, word);
   }
   return mask;
}

constexpr uint64 RELEVANT_RS[2] = { RelevantRenderStates(0),
                                    RelevantRenderStates(1) };
// Pins the masks computed from the list, so editing the list stops the build until these two words
// are updated as well.
static_assert(RELEVANT_RS[0] == 0x405F002878081EC8ull &&
              RELEVANT_RS[1] == 0x1FFFE2ull);

/* Change categories: render states, texture stages, and the three the
 * shim uses for shaders, declarations, lights and transforms. */
constexpr uint16 CATEGORY_RENDER_STATES = LEGACY_DIRTY_RENDER_STATES;
constexpr uint16 CATEGORY_TEXTURE_STAGES = LEGACY_DIRTY_TEXTURE_STAGES;
// One of these bits alone is enough for a rebuild; the render-state mask is not consulted for
// them.
constexpr uint16 CATEGORIES_ALWAYS_RELEVANT =
   LEGACY_DIRTY_TEXTURE_STAGES | 0x100 | 0x200 | 0x400;

/* What one call works on. */
struct Build {
   // The members are references to the caller's data, so a Build lives no longer than the call.
   // The two keys at the end are edited in place.
   const LegacyContextState &state;
   std::span<const SVGA3dVertexDecl> decls;
   // Tells a null declaration from one with no elements, since the span is empty in both cases.
   bool haveDecls;
   bool transformed;
   const LegacyDirtyState &changes;
   StateFFPSurfaceQuery getSurfaceKind;
   StateFFPSurfaceQuery getSurfaceFormat;
   uint32 primitiveType;
   const ShaderTransOptions &options;
   StateFFPVSKey &vs;
   StateFFPPSKey &ps;

   uint32 RS(uint32 rs) const { return state.renderStates[rs]; }
   // Float render states are stored as raw 32-bit words, so the bits are reinterpreted, not
   // converted.
   float RSFloat(uint32 rs) const { return std::bit_cast<float>(RS(rs)); }
   uint32 TS(uint32 stage, uint32 ts) const
   {
      return state.textureStages[stage][ts];
   }
   // Reads the id in the key, not the one in the state, so it holds only after Rebuild has set
   // vsId. A transformed draw counts as generated even while a guest vertex shader is bound.
   bool Generated() const { return vs.vsId == SHIM_ID_NONE; }
};

bool
Relevant(const LegacyDirtyState &changes)
{
   if ((changes.flags & CATEGORIES_ALWAYS_RELEVANT) != 0) {
      return true;
   }
   // The mask words count only when the render-state category is flagged; one listed state in
   // either word is then enough.
   return (changes.flags & CATEGORY_RENDER_STATES) != 0 &&
          ((changes.renderStateMask[0] & RELEVANT_RS[0]) != 0 ||
           (changes.renderStateMask[1] & RELEVANT_RS[1]) != 0);
}

uint32
PrimitiveClass(uint32 type)
{
   switch (type) {
   case SVGA3D_PRIMITIVE_TRIANGLELIST:
   case SVGA3D_PRIMITIVE_TRIANGLESTRIP:
   case SVGA3D_PRIMITIVE_TRIANGLEFAN:
      return STATE_FFP_CLASS_TRIANGLES;
   case SVGA3D_PRIMITIVE_POINTLIST:
      return STATE_FFP_CLASS_POINTS;
   case SVGA3D_PRIMITIVE_LINELIST:
   case SVGA3D_PRIMITIVE_LINESTRIP:
      return STATE_FFP_CLASS_LINES;
   default:
      return STATE_FFP_CLASS_NONE;
   }
}

// Packs the parts of an element that matter to a generated vertex program: usage from bit 8, usage
// index in bits 16 to 23 and, for texture coordinates, a component count in the low bits. Elements
// that differ in anything else give the same word and can share a program.
uint32
ElementWord(const SVGA3dVertexDecl &e)
{
   uint32 usage = e.identity.usage;
   // Usages past the known range all collapse to SVGA3D_DECLUSAGE_MAX, so they cannot spill into
   // the usage index.
   uint32 word = (usage >= SVGA3D_DECLUSAGE_MAX ? SVGA3D_DECLUSAGE_MAX : usage) << 8;
   word |= (e.identity.usageIndex & 0xFF) << 16;
   // Types 0 to 3 are the one- to four-component floats, so type 1 is stored as 2 components.
   // Other types leave 0.
   if (usage == SVGA3D_DECLUSAGE_TEXCOORD && e.identity.type < 4) {
      word |= e.identity.type + 1;
   }
   return word;
}

/* The declaration's count as the key holds it, with the overflow bit. */
uint32
DeclCountBits(size_t count)
{
   // A declaration longer than the key can hold is stored as the maximum plus the overflow bit,
   // which keeps it distinct from one of exactly the maximum length. Its further elements do not
   // enter the key.
   return count > STATE_FFP_MAX_DECL_ELEMENTS ?
          STATE_FFP_MAX_DECL_ELEMENTS | STATE_FFP_DECL_OVERFLOW :
          static_cast<uint32>(count);
}

bool
DeclMatches(const Build &b)
{
   const StateFFPVSKey &vs = b.vs;
   uint32 bits = DeclCountBits(b.decls.size());
   // Comparing count and overflow bit first means the loop below indexes no further than either
   // the declaration or the key's array reaches.
   if ((vs.ffpBits & (STATE_FFP_DECL_COUNT_MASK | STATE_FFP_DECL_OVERFLOW)) != bits) {
      return false;
   }
   for (uint32 i = 0; i < (bits & STATE_FFP_DECL_COUNT_MASK); i++) {
      if (vs.declElement[i] != ElementWord(b.decls[i])) {
         return false;
      }
   }
   return true;
}

/* Step 2: whether the keys already describe this draw. */
bool
Unchanged(const Build &b)
{
   // Without a declaration there is nothing to compare the keys with, and the primitive type is
   // not looked at either.
   if (!b.haveDecls) {
      return true;
   }
   bool keyTransformed = (b.vs.clipFlags & STATE_FFP_TRANSFORMED) != 0;
   if (b.transformed != keyTransformed) {
      return false;
   }
   // Elements matter only when the vertex program is generated. With a guest shader on
   // untransformed vertices, the key's element words are not maintained and would give false
   // differences.
   if ((b.state.vertexShader.id == SHIM_ID_NONE || b.transformed) &&
       !DeclMatches(b)) {
      return false;
   }
   // Compares classes, not types: going from a triangle list to a triangle strip keeps the keys,
   // going to a line list rebuilds them.
   return (b.vs.gsFlags & STATE_FFP_PRIMITIVE_CLASS_MASK) ==
          PrimitiveClass(b.primitiveType);
}

bool
IsModel3(const LegacyShader &shader)
{
   // The size check comes before the version token is read, so a missing or too short shader
   // counts as not model 3.
   if (shader.bytecode == NULL || shader.size < sizeof(uint32)) {
      return false;
   }
   uint32 version = shader.bytecode[0];
   return version == VERSION_VS_3_0 || version == VERSION_PS_3_0;
}

uint32
FogCode(uint32 fogMode)
{
   switch (fogMode & 0xFFFF) {
   case 1:
      return STATE_FFP_FOG_EXP;
   case 2:
      return STATE_FFP_FOG_EXP2;
   case 3:
      return STATE_FFP_FOG_LINEAR;
   default:
      return STATE_FFP_FOG_NONE;
   }
}

void
BuildFog(Build &b)
{
   // An early return means no fog at all in the keys, because Rebuild has already cleared the flag
   // words. A 3.0 shader in either stage is enough.
   if (b.RS(SVGA3D_RS_FOGENABLE) == 0 || IsModel3(b.state.pixelShader) ||
       IsModel3(b.state.vertexShader)) {
      return;
   }
   b.vs.flags |= STATE_FFP_VS_FOG_ENABLE;

   const float *proj = b.state.matrices[SVGA3D_TRANSFORM_PROJECTION];
   // These four elements are the projection's w column. At 0, 0, 0, 1 the projection is affine and
   // w stays 1; a perspective matrix with 1 in proj[11] and 0 in proj[15] sets the flag.
   if (proj[3] != 0.0f || proj[7] != 0.0f || proj[11] != 0.0f ||
       proj[15] != 1.0f) {
      b.vs.flags |= STATE_FFP_VS_FOG_PROJECTIVE;
   }

   // The word packs the fog function in its low 16 bits and the fog type in bits 16 to 23:
   // 0x00020003 is linear fog computed per pixel.
   uint32 fogMode = b.RS(SVGA3D_RS_FOGMODE);
   uint32 code = FogCode(fogMode);
   if (((fogMode >> 16) & 0xFF) == FOG_TYPE_PIXEL) {
      // Exactly one of the two places gets the code. For vertex fog under a guest shader neither
      // does: ffpBits lies inside the short key too, so a code there would split otherwise equal
      // keys.
      b.vs.flags |= code << STATE_FFP_VS_PIXEL_FOG_SHIFT;
   } else if (b.Generated()) {
      b.vs.ffpBits |= code << STATE_FFP_VERTEX_FOG_SHIFT;
   }
}

/* Steps 6 and 7; returns whether the declaration has a point size. */
bool
BuildVertexProgramBits(Build &b)
{
   uint32 &bits = b.vs.ffpBits;
   // The fields are only ORed in, so this relies on Rebuild having zeroed ffpBits; each source and
   // the blend mode is masked to two bits to stay clear of its neighbours.
   bits |= (b.RS(SVGA3D_RS_VERTEXBLEND) & 3) << STATE_FFP_VERTEX_BLEND_SHIFT;
   if (b.RS(SVGA3D_RS_LIGHTINGENABLE) != 0) {
      bits |= STATE_FFP_LIGHTING;
   }
   if (b.RS(SVGA3D_RS_NORMALIZENORMALS) != 0) {
      bits |= STATE_FFP_NORMALIZE_NORMALS;
   }
   if (b.RS(SVGA3D_RS_LOCALVIEWER) != 0) {
      bits |= STATE_FFP_LOCAL_VIEWER;
   }
   if (b.RS(SVGA3D_RS_POINTSCALEENABLE) != 0) {
      bits |= STATE_FFP_POINT_SCALE;
   }
   // With per-vertex material sources off, the four source fields stay 0, so stale source settings
   // do not create distinct keys.
   if (b.RS(SVGA3D_RS_VERTEXMATERIALENABLE) != 0) {
      bits |= (b.RS(SVGA3D_RS_AMBIENTMATERIALSOURCE) & 3) << STATE_FFP_AMBIENT_SOURCE_SHIFT;
      bits |= (b.RS(SVGA3D_RS_DIFFUSEMATERIALSOURCE) & 3) << STATE_FFP_DIFFUSE_SOURCE_SHIFT;
      bits |= (b.RS(SVGA3D_RS_SPECULARMATERIALSOURCE) & 3) << STATE_FFP_SPECULAR_SOURCE_SHIFT;
      bits |= (b.RS(SVGA3D_RS_EMISSIVEMATERIALSOURCE) & 3) << STATE_FFP_EMISSIVE_SOURCE_SHIFT;
   }

   bool pointSize = false;
   if (b.haveDecls) {
      uint32 countBits = DeclCountBits(b.decls.size());
      bits |= countBits;
      for (size_t i = 0; i < b.decls.size(); i++) {
         if (i < STATE_FFP_MAX_DECL_ELEMENTS) {
            b.vs.declElement[i] = ElementWord(b.decls[i]);
         }
         // Checked for every element, including those past the key's limit, so a point size late
         // in a long declaration still counts.
         pointSize |= b.decls[i].identity.usage == SVGA3D_DECLUSAGE_PSIZE;
      }
   }
   return pointSize;
}

/*
 * Step 9. Only lights the vertex program can place are counted: point
 * lights first, then two-cone spot lights, then directional ones; a one-
 * cone spot light has no place in that order and is not lit.
 */
void
BuildLights(Build &b)
{
   uint32 count = 0, point = 0, pointSpot = 0;
   for (const LegacyLight &light : b.state.lights) {
      if (light.enabled == 0) {
         continue;
      }
      switch (light.type) {
      case SVGA3D_LIGHTTYPE_POINT:
         point++;
         pointSpot++;
         count++;
         break;
      case SVGA3D_LIGHTTYPE_SPOT2:
         pointSpot++;
         count++;
         break;
      case SVGA3D_LIGHTTYPE_DIRECTIONAL:
         count++;
         break;
      default:
         break;
      }
   }
   b.vs.ffpBits |= count << STATE_FFP_LIGHT_COUNT_SHIFT;
   // The low nibble counts point lights, the high nibble point and spot lights together, so the
   // two are running bounds in the lighting order. With 2 point, 1 two-cone spot and 3 directional
   // lights the total is 6 and the byte is 0x32: lights 0 and 1 are points, 2 is a spot, 3 to 5
   // are directional.
   b.vs.lightTypeCounts = static_cast<uint8>(point | pointSpot << 4);
}

void
BuildWrap(Build &b)
{
   for (uint32 k = 0; k < 16; k++) {
      uint32 rs = SVGA3D_RS_WRAP0 + k;
      // The mask is indexed by the state's own number, as the wrap states need not start on a word
      // boundary.
      if ((b.changes.renderStateMask[rs / 64] >> (rs % 64) & 1) != 0) {
         // Replaces one nibble of the 64-bit mask: value 3 for k = 2 lands in bits 8 to 11. The
         // widening has to precede the shift, which reaches 60 for k = 15.
         b.vs.wrapMask = (b.vs.wrapMask & ~(0xFull << 4 * k)) |
                         static_cast<uint64>(b.RS(rs) & 0xF) << 4 * k;
      }
   }
}

/* Steps 11 and 12. */
void
BuildGeometryFlags(Build &b, bool declPointSize)
{
   bool sized;
   // A per-vertex size is not known here, so its mere presence counts as sized. Otherwise point
   // scaling yields not sized, and only without it does the fixed size decide, with 1.0 itself not
   // counting.
   if (b.Generated() && declPointSize) {
      sized = true;
   } else if (b.RS(SVGA3D_RS_POINTSCALEENABLE) != 0) {
      sized = false;
   } else {
      sized = b.RSFloat(SVGA3D_RS_POINTSIZE) > 1.0f;
   }
   bool hostSprites = b.options.hostPointSprites != 0;
   bool sprite = b.RS(SVGA3D_RS_POINTSPRITEENABLE) != 0 && !hostSprites;
   uint32 primClass = PrimitiveClass(b.primitiveType);
   bool expand = false;

   // Triangles drawn as points are expanded when the host has no point fill, or when it has no
   // point sprites and the points are sized. With host point fill but no host sprites, a size of 4
   // expands and a size of 1 does not.
   if ((b.RS(SVGA3D_RS_FILLMODE) & 0xFFFF) == FILL_POINT &&
       primClass == STATE_FFP_CLASS_TRIANGLES) {
      expand = b.options.hostPointFill == 0 || (!hostSprites && sized);
   } else if (b.primitiveType == SVGA3D_PRIMITIVE_POINTLIST) {
      expand = !hostSprites && sized;
   } else {
      // Neither points nor point-filled triangles: the sprite render state may still be on, but it
      // must not mark lines or solid triangles.
      sprite = false;
   }
   // The whole byte is rewritten, so a class put there earlier by StateFFP_SetKeyPrimitiveClass
   // does not survive a rebuild.
   b.vs.gsFlags = static_cast<uint8>(primClass |
                                     (sprite ? STATE_FFP_POINT_SPRITE : 0) |
                                     (expand ? STATE_FFP_POINT_EXPAND : 0));
}

void
BuildPixelBits(Build &b)
{
   uint64 bits = 0;
   // With the alpha test off the function bits stay 0, so a leftover function does not split the
   // key.
   if (b.RS(SVGA3D_RS_ALPHATESTENABLE) != 0) {
      bits |= b.RS(SVGA3D_RS_ALPHAFUNC) & STATE_FFP_ALPHA_FUNC_MASK;
   }
   float gamma = b.RSFloat(SVGA3D_RS_OUTPUTGAMMA);
   // A gamma of 1 changes nothing, and zero, negative or NaN values fail the first test, so none
   // of these asks for gamma code.
   if (gamma > 0.0f && gamma != 1.0f) {
      bits |= STATE_FFP_GAMMA_OUTPUT;
   }
   if (b.RS(SVGA3D_RS_SHADEMODE) == SVGA3D_SHADEMODE_FLAT) {
      bits |= STATE_FFP_FLAT_SHADE;
   }
   b.ps.psBits |= bits;
}


uint32
SamplerKind(const Build &b, uint32 sid)
{
   // The surface's shape is asked first: the format is queried only for surfaces that are neither
   // cube nor volume, so a depth format is reported only there.
   switch (b.getSurfaceKind(sid)) {
   case SHIM_SURFACE_CUBE:
      return STATE_FFP_SAMPLER_CUBE;
   case SHIM_SURFACE_VOLUME:
      return STATE_FFP_SAMPLER_VOLUME;
   default:
      break;
   }
   switch (b.getSurfaceFormat(sid)) {
   case SVGA3D_Z_D16:
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D24X8:
      return STATE_FFP_SAMPLER_DEPTH;
   default:
      return STATE_FFP_SAMPLER_2D;
   }
}

void
BuildSamplerKinds(Build &b)
{
   for (uint32 s = 0; s < STATE_FFP_PS_SAMPLERS; s++) {
      uint32 sid = b.TS(s, SVGA3D_TS_BIND_TEXTURE);
      // Each sampler has a three-bit field, and an unbound one leaves its field at 0 without a
      // surface query.
      if (sid != SHIM_ID_NONE) {
         b.ps.psBits |= static_cast<uint64>(SamplerKind(b, sid))
                        << (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * s);
      }
   }
}

void
BuildStage(Build &b, uint32 s)
{
   auto ts = [&b, s](uint32 name) { return b.TS(s, name); };
   uint32 transformFlags = ts(SVGA3D_TS_TEXTURETRANSFORMFLAGS);

   // Bit s is cleared before it is set again, since projectedMask is not reset by Rebuild and
   // other stages' bits must survive.
   b.vs.projectedMask = static_cast<uint8>(
      (b.vs.projectedMask & ~(1u << s)) |
      ((transformFlags & SVGA3D_TEX_PROJECTED) != 0 ? 1u << s : 0));

   uint32 stage[3];
   stage[0] = (ts(SVGA3D_TS_COLOROP) & 0x1F) << STATE_FFP_STAGE_COLOROP_SHIFT |
              (ts(SVGA3D_TS_COLORARG0) & 0x3F) << STATE_FFP_STAGE_COLORARG0_SHIFT |
              (ts(SVGA3D_TS_COLORARG1) & 0x3F) << STATE_FFP_STAGE_COLORARG1_SHIFT |
              (ts(SVGA3D_TS_COLORARG2) & 0x3F) << STATE_FFP_STAGE_COLORARG2_SHIFT |
              (ts(SVGA3D_TS_ALPHAOP) & 0x1F) << STATE_FFP_STAGE_ALPHAOP_SHIFT;
   bool colorKey = ts(SVGA3D_TS_COLOR_KEY_ENABLE) != 0;
   stage[1] = (ts(SVGA3D_TS_ALPHAARG0) & 0x3F) << STATE_FFP_STAGE_ALPHAARG0_SHIFT |
              (ts(SVGA3D_TS_ALPHAARG1) & 0x3F) << STATE_FFP_STAGE_ALPHAARG1_SHIFT |
              (ts(SVGA3D_TS_ALPHAARG2) & 0x3F) << STATE_FFP_STAGE_ALPHAARG2_SHIFT |
              (colorKey ? STATE_FFP_STAGE_COLOR_KEY : 0);
   uint32 sid = ts(SVGA3D_TS_BIND_TEXTURE);
   // The format enters the key only when colour keying is on and a texture is bound; otherwise it
   // is 0, so textures of different formats share a program.
   stage[2] = colorKey && sid != SHIM_ID_NONE ? b.getSurfaceFormat(sid) : 0;
   memcpy(b.ps.stage[s], stage, sizeof stage);

   uint32 gen = ts(SVGA3D_TS_TEXCOORDGEN);
   // Index, transform flags and generator share one word. Generators beyond the sphere map fall
   // back to 0 so that they cannot overrun the field.
   b.vs.stageTexCoord[s] =
      (ts(SVGA3D_TS_TEXCOORDINDEX) & STATE_FFP_TEXCOORD_INDEX_MASK) |
      (transformFlags & 0xF) << STATE_FFP_TEXTRANSFORM_SHIFT |
      (gen <= SVGA3D_TEXCOORD_GEN_SPHERE ? gen : 0) << STATE_FFP_TEXCOORDGEN_SHIFT;
}

void
Rebuild(Build &b)
{
   StateFFPVSKey &vs = b.vs;
   StateFFPPSKey &ps = b.ps;

   /* Reset. */
   vs.vsId = b.state.vertexShader.id;
   // The keys are hashed and compared as raw bytes, so what the steps below only OR together has
   // to start from zero. Element words past the new count may stay stale, because the key length
   // ends before them.
   vs.flags = 0;
   vs.ffpBits = 0;
   vs.texCoordStageMask = 0;
   vs.lightTypeCounts = 0;
   vs.clipFlags = 0;
   vs.spare1 = 0;
   ps.psBits = 0;
   ps.psId = b.state.pixelShader.id;
   // Pre-transformed vertices bypass the guest's vertex shader. Overwriting vsId here makes
   // Generated() true for all the steps that follow.
   if (b.haveDecls && b.transformed) {
      vs.clipFlags = STATE_FFP_TRANSFORMED;
      vs.vsId = SHIM_ID_NONE;
   }

   if (b.RS(SVGA3D_RS_SPECULARENABLE) != 0) {
      vs.flags |= STATE_FFP_VS_SPECULAR_ENABLE;
   }
   BuildFog(b);
   bool declPointSize = false;
   if (b.Generated()) {
      declPointSize = BuildVertexProgramBits(b);
      BuildLights(b);
   }
   BuildWrap(b);
   BuildGeometryFlags(b, declPointSize);
   BuildPixelBits(b);
   if (b.haveDecls) {
      BuildSamplerKinds(b);
   }
   if ((b.changes.flags & CATEGORY_TEXTURE_STAGES) != 0) {
      for (uint32 s = 0; s < STATE_FFP_TSS_STAGES; s++) {
         // Only stages named in the unit mask are repacked; the records of the others are still
         // those of earlier draws.
         if ((b.changes.textureUnitMask >> s & 1) != 0) {
            BuildStage(b, s);
         }
      }
   }

   // Has to follow the stage records, which the scan reads. The count found also sets how many
   // stage records PSKeyLength covers.
   if (ps.psId == SHIM_ID_NONE) {
      uint32 count = 0;
      vs.texCoordStageMask = static_cast<uint8>(StateFFPTransTSS_ScanStages(&ps, &count));
      ps.psBits |= static_cast<uint64>(count & 0xF) << STATE_FFP_STAGE_COUNT_SHIFT;
   } else {
      // A guest pixel shader has no stages to scan, so all eight bits are set.
      vs.texCoordStageMask = 0xFF;
   }

   // What the host does itself is taken out of the pixel key, so draws that differ only in that
   // state share one program.
   if (b.options.hostGammaOutput != 0) {
      ps.psBits &= ~STATE_FFP_GAMMA_OUTPUT;
   }
   if (b.options.hostAlphaTest != 0) {
      ps.psBits &= ~STATE_FFP_ALPHA_FUNC_MASK;
   }
   if (b.options.hostClipPlanes == 0) {
      // ORed in, because clipFlags may already hold the transformed flag. Six planes are kept, and
      // only when the host cannot clip by itself.
      vs.clipFlags |= static_cast<uint8>((b.RS(SVGA3D_RS_CLIPPLANEENABLE) & 0x3F)
                                         << STATE_FFP_CLIP_PLANE_SHIFT);
   }

   // Copies the first four bytes of the vertex key, so this must come after the last change to
   // them. Fog and specular settings thereby separate pixel programs too.
   memcpy(&ps.vsFlags, &vs, sizeof ps.vsFlags);
}

size_t
VSKeyLength(const StateFFPVSKey *key)
{
   // With a guest shader the 20-byte head identifies the program. A generated one adds the stage
   // words and used elements: 3 elements give 52 + 12 = 64 bytes.
   if (key->vsId != SHIM_ID_NONE) {
      return STATE_FFP_KEY_SHORT_SIZE;
   }
   return offsetof(StateFFPVSKey, declElement) +
          sizeof(uint32) * (key->ffpBits & STATE_FFP_DECL_COUNT_MASK);
}

size_t
PSKeyLength(const StateFFPPSKey *key)
{
   if (key->psId != SHIM_ID_NONE) {
      return STATE_FFP_KEY_SHORT_SIZE;
   }
   uint32 count = static_cast<uint32>(key->psBits >> STATE_FFP_STAGE_COUNT_SHIFT) & 0xF;
   // The count field can hold up to 15, so it is clamped to the array. Two stages give 20 + 2 * 12
   // = 44 bytes.
   return offsetof(StateFFPPSKey, stage) +
          sizeof key->stage[0] * (count < STATE_FFP_TSS_STAGES ? count : STATE_FFP_TSS_STAGES);
}

/*
 * The guest pixel shader's translators also read the colour-key enable
 * and format of every stage, which lie beyond the 20 bytes of a key with
 * a shader bound: they are part of such a key's identity too.
 */
struct ColorKeys {
   // Zero defaults matter: the struct is hashed and compared whole, and a stage without colour key
   // must look the same whatever format its record holds.
   uint32 enabled = 0;       /* bit s: stage s */
   uint32 format[STATE_FFP_TSS_STAGES] = {};
};

ColorKeys
ShaderColorKeys(const StateFFPPSKey *key)
{
   ColorKeys keys;
   for (uint32 s = 0; s < STATE_FFP_TSS_STAGES; s++) {
      if ((key->stage[s][1] & STATE_FFP_STAGE_COLOR_KEY) != 0) {
         keys.enabled |= 1u << s;
         keys.format[s] = key->stage[s][2];
      }
   }
   return keys;
}

} // namespace


int
StateFFP_BuildShaderKeys(const LegacyContextState *state, uint32 declCount,
                         const SVGA3dVertexDecl *decls, Bool transformed,
                         const LegacyDirtyState *changes,
                         StateFFPSurfaceQuery getSurfaceKind,
                         StateFFPSurfaceQuery getSurfaceFormat,
                         uint32 primitiveType,
                         const ShaderTransOptions *options,
                         StateFFPShaderKeys *keys)
{
   bool haveDecls = decls != NULL;
   Build b{ *state,
            haveDecls ? std::span<const SVGA3dVertexDecl>(decls, declCount) :
                        std::span<const SVGA3dVertexDecl>(),
            haveDecls, transformed != FALSE, *changes, getSurfaceKind,
            getSurfaceFormat, primitiveType, *options, keys->vs, keys->ps };

   // The cheap test of the change record comes first; the declaration is compared only when that
   // finds nothing. The result 1 means the keys were rebuilt, not that they differ from before.
   if (!Relevant(*changes) && Unchanged(b)) {
      return 0;
   }
   Rebuild(b);
   return 1;
}


void
StateFFP_SetKeyContext(StateFFPShaderKeys *keys, uint32 contextId)
{
   // The id is stored once for each part that is hashed separately. Rebuild leaves all three
   // alone, so they need setting only when the context changes.
   keys->vs.contextId = contextId;
   keys->vs.gsContextId = contextId;
   keys->ps.contextId = contextId;
}


void
StateFFP_SetKeyPrimitiveClass(StateFFPShaderKeys *keys, uint32 primClass)
{
   // The sprite and expansion bits are kept. The next build compares this class with its draw's
   // and rebuilds if they differ.
   keys->vs.gsFlags = static_cast<uint8>(
      (keys->vs.gsFlags & ~STATE_FFP_PRIMITIVE_CLASS_MASK) |
      (primClass & STATE_FFP_PRIMITIVE_CLASS_MASK));
}


uint64
StateFFP_HashVSKey(const StateFFPVSKey *key)
{
   return CityHash64(key, VSKeyLength(key));
}


uint64
StateFFP_HashGSKeyPart(const StateFFPVSKey *key, uint64 h)
{
   // Takes a vertex hash already computed and adds the geometry part, so a caller that has looked
   // up the vertex program need not hash that key again.
   return CityHash64(&key->wrapMask, STATE_FFP_VS_KEY_GS_SIZE) + h;
}


uint64
StateFFP_HashGSKey(const StateFFPVSKey *key)
{
   return StateFFP_HashGSKeyPart(key, StateFFP_HashVSKey(key));
}


uint64
StateFFP_HashPSKey(const StateFFPPSKey *key)
{
   uint64 h = CityHash64(key, PSKeyLength(key));
   // The colour keys are added only if a stage has one enabled; otherwise the hash is that of the
   // short key alone. StateFFP_ComparePSKey uses the same summary, so equal keys hash alike.
   if (key->psId != SHIM_ID_NONE) {
      ColorKeys colorKeys = ShaderColorKeys(key);
      if (colorKeys.enabled != 0) {
         h += CityHash64(&colorKeys, sizeof colorKeys);
      }
   }
   return h;
}


Bool
StateFFP_CompareVSKey(const StateFFPVSKey *a, const StateFFPVSKey *b)
{
   // Taking the length from a alone is enough: the shader id and element count that determine it
   // lie in the first 20 bytes, so keys of different lengths already differ there.
   return memcmp(a, b, VSKeyLength(a)) == 0;
}


Bool
StateFFP_CompareGSKey(const StateFFPVSKey *a, const StateFFPVSKey *b)
{
   // The geometry part is compared separately because it lies past the end of the vertex key's
   // compared length.
   return StateFFP_CompareVSKey(a, b) &&
          memcmp(&a->wrapMask, &b->wrapMask, STATE_FFP_VS_KEY_GS_SIZE) == 0;
}


Bool
StateFFP_ComparePSKey(const StateFFPPSKey *a, const StateFFPPSKey *b)
{
   if (memcmp(a, b, PSKeyLength(a)) != 0) {
      return FALSE;
   }
   // For a generated program the compared length already took in the records of the stages in use,
   // colour keys included.
   if (a->psId == SHIM_ID_NONE) {
      return TRUE;
   }
   ColorKeys ka = ShaderColorKeys(a);
   ColorKeys kb = ShaderColorKeys(b);
   return memcmp(&ka, &kb, sizeof ka) == 0;
}


uint32
StateFFP_TexTransformComponentCount(const StateFFPVSKey *key, uint32 stage)
{
   VERIFY(stage < STATE_FFP_TSS_STAGES);
   // Neighbouring fields may remain in the shifted word, which does no harm as each test below
   // masks a single flag.
   uint32 flags = key->stageTexCoord[stage] >> STATE_FFP_TEXTRANSFORM_SHIFT;
   if ((flags & SVGA3D_TEX_TRANSFORM_Q) != 0) {
      return 4;
   }
   if ((flags & SVGA3D_TEX_TRANSFORM_R) != 0) {
      return 3;
   }
   if ((flags & SVGA3D_TEX_TRANSFORM_S) != 0) {
      return 2;
   }
   if ((flags & SVGA3D_TEX_TRANSFORM_T) != 0) {
      return 1;
   }
   return 0;
}
