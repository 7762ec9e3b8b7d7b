/*
 * stateDumpD3D9.cpp --
 *
 *    A self-contained snapshot of a legacy (DX9-level) context's state and
 *    its JSON-like text, with the render states, texture-stage states and
 *    transforms under their SVGA3D names and the bound shaders
 *    disassembled; and the three name tables with lookups both ways.
 */

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "shaderDump.h"
#include "shaderDumpInt.h"
#include "util.h"

namespace {

// The position of a name is the numeric value of the state, so entries can't be reordered or
// dropped without shifting the meaning of those that follow. Slot 0 and the last slot hold the
// INVALID and MAX markers, which the lookups treat like other names.
const char *const kRenderStates[] = {
   "SVGA3D_RS_INVALID", "SVGA3D_RS_ZENABLE", "SVGA3D_RS_ZWRITEENABLE",
   "SVGA3D_RS_ALPHATESTENABLE", "SVGA3D_RS_DITHERENABLE", "SVGA3D_RS_BLENDENABLE",
   "SVGA3D_RS_FOGENABLE", "SVGA3D_RS_SPECULARENABLE", "SVGA3D_RS_STENCILENABLE",
   "SVGA3D_RS_LIGHTINGENABLE", "SVGA3D_RS_NORMALIZENORMALS", "SVGA3D_RS_POINTSPRITEENABLE",
   "SVGA3D_RS_POINTSCALEENABLE", "SVGA3D_RS_STENCILREF", "SVGA3D_RS_STENCILMASK",
   "SVGA3D_RS_STENCILWRITEMASK", "SVGA3D_RS_FOGSTART", "SVGA3D_RS_FOGEND",
   "SVGA3D_RS_FOGDENSITY", "SVGA3D_RS_POINTSIZE", "SVGA3D_RS_POINTSIZEMIN",
   "SVGA3D_RS_POINTSIZEMAX", "SVGA3D_RS_POINTSCALE_A", "SVGA3D_RS_POINTSCALE_B",
   "SVGA3D_RS_POINTSCALE_C", "SVGA3D_RS_FOGCOLOR", "SVGA3D_RS_AMBIENT",
   "SVGA3D_RS_CLIPPLANEENABLE", "SVGA3D_RS_FOGMODE", "SVGA3D_RS_FILLMODE",
   "SVGA3D_RS_SHADEMODE", "SVGA3D_RS_LINEPATTERN", "SVGA3D_RS_SRCBLEND",
   "SVGA3D_RS_DSTBLEND", "SVGA3D_RS_BLENDEQUATION", "SVGA3D_RS_CULLMODE",
   "SVGA3D_RS_ZFUNC", "SVGA3D_RS_ALPHAFUNC", "SVGA3D_RS_STENCILFUNC",
   "SVGA3D_RS_STENCILFAIL", "SVGA3D_RS_STENCILZFAIL", "SVGA3D_RS_STENCILPASS",
   "SVGA3D_RS_ALPHAREF", "SVGA3D_RS_FRONTWINDING", "SVGA3D_RS_COORDINATETYPE",
   "SVGA3D_RS_ZBIAS", "SVGA3D_RS_RANGEFOGENABLE", "SVGA3D_RS_COLORWRITEENABLE",
   "SVGA3D_RS_VERTEXMATERIALENABLE", "SVGA3D_RS_DIFFUSEMATERIALSOURCE",
   "SVGA3D_RS_SPECULARMATERIALSOURCE", "SVGA3D_RS_AMBIENTMATERIALSOURCE",
   "SVGA3D_RS_EMISSIVEMATERIALSOURCE", "SVGA3D_RS_TEXTUREFACTOR", "SVGA3D_RS_LOCALVIEWER",
   "SVGA3D_RS_SCISSORTESTENABLE", "SVGA3D_RS_BLENDCOLOR", "SVGA3D_RS_STENCILENABLE2SIDED",
   "SVGA3D_RS_CCWSTENCILFUNC", "SVGA3D_RS_CCWSTENCILFAIL", "SVGA3D_RS_CCWSTENCILZFAIL",
   "SVGA3D_RS_CCWSTENCILPASS", "SVGA3D_RS_VERTEXBLEND", "SVGA3D_RS_SLOPESCALEDEPTHBIAS",
   "SVGA3D_RS_DEPTHBIAS", "SVGA3D_RS_OUTPUTGAMMA", "SVGA3D_RS_ZVISIBLE",
   "SVGA3D_RS_LASTPIXEL", "SVGA3D_RS_CLIPPING", "SVGA3D_RS_WRAP0", "SVGA3D_RS_WRAP1",
   "SVGA3D_RS_WRAP2", "SVGA3D_RS_WRAP3", "SVGA3D_RS_WRAP4", "SVGA3D_RS_WRAP5",
   "SVGA3D_RS_WRAP6", "SVGA3D_RS_WRAP7", "SVGA3D_RS_WRAP8", "SVGA3D_RS_WRAP9",
   "SVGA3D_RS_WRAP10", "SVGA3D_RS_WRAP11", "SVGA3D_RS_WRAP12", "SVGA3D_RS_WRAP13",
   "SVGA3D_RS_WRAP14", "SVGA3D_RS_WRAP15", "SVGA3D_RS_MULTISAMPLEANTIALIAS",
   "SVGA3D_RS_MULTISAMPLEMASK", "SVGA3D_RS_INDEXEDVERTEXBLENDENABLE",
   "SVGA3D_RS_TWEENFACTOR", "SVGA3D_RS_ANTIALIASEDLINEENABLE",
   "SVGA3D_RS_COLORWRITEENABLE1", "SVGA3D_RS_COLORWRITEENABLE2",
   "SVGA3D_RS_COLORWRITEENABLE3", "SVGA3D_RS_SEPARATEALPHABLENDENABLE",
   "SVGA3D_RS_SRCBLENDALPHA", "SVGA3D_RS_DSTBLENDALPHA", "SVGA3D_RS_BLENDEQUATIONALPHA",
   "SVGA3D_RS_TRANSPARENCYANTIALIAS", "SVGA3D_RS_LINEWIDTH", "SVGA3D_RS_MAX",
};
// Checks the number of entries only; two swapped names would still compile. It does catch a
// forgotten comma, since adjacent string literals merge into one entry and the count drops to 99.
static_assert(ARRAYSIZE(kRenderStates) == 100, "render-state names");

// Indexed by texture-stage state value in the same way: SVGA3D_TS_COLOROP sits at 2, so stage[2]
// is printed under that name.
const char *const kTextureStates[] = {
   "SVGA3D_TS_INVALID", "SVGA3D_TS_BIND_TEXTURE", "SVGA3D_TS_COLOROP",
   "SVGA3D_TS_COLORARG1", "SVGA3D_TS_COLORARG2", "SVGA3D_TS_ALPHAOP",
   "SVGA3D_TS_ALPHAARG1", "SVGA3D_TS_ALPHAARG2", "SVGA3D_TS_ADDRESSU",
   "SVGA3D_TS_ADDRESSV", "SVGA3D_TS_MIPFILTER", "SVGA3D_TS_MAGFILTER",
   "SVGA3D_TS_MINFILTER", "SVGA3D_TS_BORDERCOLOR", "SVGA3D_TS_TEXCOORDINDEX",
   "SVGA3D_TS_TEXTURETRANSFORMFLAGS", "SVGA3D_TS_TEXCOORDGEN", "SVGA3D_TS_BUMPENVMAT00",
   "SVGA3D_TS_BUMPENVMAT01", "SVGA3D_TS_BUMPENVMAT10", "SVGA3D_TS_BUMPENVMAT11",
   "SVGA3D_TS_TEXTURE_MIPMAP_LEVEL", "SVGA3D_TS_TEXTURE_LOD_BIAS",
   "SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL", "SVGA3D_TS_ADDRESSW", "SVGA3D_TS_GAMMA",
   "SVGA3D_TS_BUMPENVLSCALE", "SVGA3D_TS_BUMPENVLOFFSET", "SVGA3D_TS_COLORARG0",
   "SVGA3D_TS_ALPHAARG0", "SVGA3D_TS_CONSTANT", "SVGA3D_TS_COLOR_KEY_ENABLE",
   "SVGA3D_TS_COLOR_KEY", "SVGA3D_TS_MAX",
};
static_assert(ARRAYSIZE(kTextureStates) == 34, "texture-stage names");

// The order is not by kind: WORLD is 1, while WORLD1 to WORLD3 follow the texture transforms at 12
// to 14. Texture transform n is at 4 + n.
const char *const kTransforms[] = {
   "SVGA3D_TRANSFORM_INVALID", "SVGA3D_TRANSFORM_WORLD", "SVGA3D_TRANSFORM_VIEW",
   "SVGA3D_TRANSFORM_PROJECTION", "SVGA3D_TRANSFORM_TEXTURE0", "SVGA3D_TRANSFORM_TEXTURE1",
   "SVGA3D_TRANSFORM_TEXTURE2", "SVGA3D_TRANSFORM_TEXTURE3", "SVGA3D_TRANSFORM_TEXTURE4",
   "SVGA3D_TRANSFORM_TEXTURE5", "SVGA3D_TRANSFORM_TEXTURE6", "SVGA3D_TRANSFORM_TEXTURE7",
   "SVGA3D_TRANSFORM_WORLD1", "SVGA3D_TRANSFORM_WORLD2", "SVGA3D_TRANSFORM_WORLD3",
   "SVGA3D_TRANSFORM_MAX",
};
static_assert(ARRAYSIZE(kTransforms) == 16, "transform names");

// N is deduced from the table, so the bounds check follows its size. With the 16 transforms, 15
// gives the MAX name, and 16 gives null with *found false. found may be null when the caller
// relies on the returned pointer alone.
template <size_t N>
const char *
NameOf(const char *const (&table)[N], uint32 value, Bool *found)
{
   const char *name = value < N ? table[value] : nullptr;
   if (found != nullptr) {
      *found = name != nullptr;
   }
   return name;
}

// Linear, case-sensitive search that returns the index of the first match. A miss or a null name
// returns 0, which is also the index of the INVALID entry, so only *found tells the two apart.
template <size_t N>
uint32
ValueOf(const char *const (&table)[N], const char *name, Bool *found)
{
   for (uint32 i = 0; name != nullptr && i < N; i++) {
      if (strcmp(table[i], name) == 0) {
         if (found != nullptr) {
            *found = TRUE;
         }
         return i;
      }
   }
   if (found != nullptr) {
      *found = FALSE;
   }
   return 0;
}

/* The text with its open containers: each knows whether a member was written. */
struct Json {
   // Has no initializer here; DynBuf_Init must run on it before the first Print.
   DynBuf buf;
   // Number of containers now open; it also sets the indentation and selects the entry of first in
   // use.
   uint32 level = 0;
   // True while the container at that depth is still empty. Indexed by level without a check, so
   // nesting may not go past 7; the deepest path used is 4: root, shaderConsts, vertexShader,
   // fValues.
   bool first[8] = {};
};

// The two numbers are the one-based positions of the format and of its first argument.
void Print(Json &j, const char *fmt, ...) PRINTF_LIKE(2, 3);

void
Print(Json &j, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ShaderDump_AppendV(&j.buf, 256, false, fmt, args);
   va_end(args);
}

/* Starts a member or an element of the innermost container. */
void
Next(Json &j)
{
   // The comma is written before a member rather than after it, so the last member of a container
   // gets none and the writer needn't know in advance which one is last.
   if (!j.first[j.level]) {
      Print(j, ",\n");
   }
   j.first[j.level] = false;
   for (uint32 i = 0; i < j.level; i++) {
      Print(j, "    ");
   }
}

// The key goes out between quotes without escaping, so it has to be a plain name. The format
// supplies the whole value, including brackets where the value is a list.
void Member(Json &j, const char *key, const char *fmt, ...) PRINTF_LIKE(3, 4);

/* "key" : value */
void
Member(Json &j, const char *key, const char *fmt, ...)
{
   Next(j);
   Print(j, "\"%s\" : ", key);
   va_list args;
   // The arguments go straight to ShaderDump_AppendV because Print takes a variable argument list
   // of its own and can't accept a va_list.
   va_start(args, fmt);
   ShaderDump_AppendV(&j.buf, 256, false, fmt, args);
   va_end(args);
}

/* Opens a container: after a member key when key is given, else as an element. */
void
Open(Json &j, const char *key, char bracket)
{
   // Must run before level goes up: the comma and indentation of the opening line belong to the
   // parent container.
   Next(j);
   if (key != nullptr) {
      Print(j, "\"%s\" : ", key);
   }
   Print(j, "%c\n", bracket);
   j.level++;
   // Set on each opening because siblings share a depth; otherwise the second one would inherit
   // the cleared flag and start with a comma.
   j.first[j.level] = true;
}

// Ends the container opened last; the caller passes the bracket that matches its Open. No comma is
// written here, as the next call to Next in the parent adds it when another member follows.
void
Close(Json &j, char bracket)
{
   Print(j, "\n");
   // Lowered before indenting so that the closing bracket lines up with the line that opened the
   // container.
   j.level--;
   for (uint32 i = 0; i < j.level; i++) {
      Print(j, "    ");
   }
   Print(j, "%c", bracket);
}

// Writes four consecutive floats, as a named member or, with a null key, as a list element. Nine
// significant digits are enough to recover a 32-bit float exactly; 0.1f prints as 0.100000001.
void
Vector(Json &j, const char *key, const float *v)
{
   const char *fmt = "[%.9g, %.9g, %.9g, %.9g]";
   if (key != nullptr) {
      Member(j, key, fmt, double(v[0]), double(v[1]), double(v[2]), double(v[3]));
   } else {
      Next(j);
      Print(j, fmt, double(v[0]), double(v[1]), double(v[2]), double(v[3]));
   }
}

// Writes one shader stage's constants: floats and integers as lists of four-component rows, one
// row to a line, and the booleans as a single flat list.
void
Constants(Json &j, const char *key, const LegacyShaderConstants &c)
{
   Open(j, key, '{');
   Open(j, "fValues", '[');
   for (const auto &v : c.floats) {
      Vector(j, nullptr, v);
   }
   Close(j, ']');
   Open(j, "iValues", '[');
   for (const auto &v : c.ints) {
      Next(j);
      Print(j, "[%d, %d, %d, %d]", v[0], v[1], v[2], v[3]);
   }
   Close(j, ']');
   Next(j);
   // The list is written by hand instead of through Open, so that its elements stay on one line
   // without the line break and indentation Next would add.
   Print(j, "\"bValues\" : [");
   for (uint32 i = 0; i < ARRAYSIZE(c.bools); i++) {
      Print(j, "%s%u", i == 0 ? "" : ", ", c.bools[i]);
   }
   Print(j, "]");
   Close(j, '}');
}

// Writes the word count, then the disassembly between quotes, starting on the line after its key.
// The text is inserted as returned, with no escaping. Without tokens the quotes are still written,
// with nothing between them.
void
Shader(Json &j, const char *countKey, const char *tokensKey, const uint32 *tokens,
       uint32 count)
{
   Member(j, countKey, "%u", count);
   Next(j);
   Print(j, "\"%s\" :\n\"", tokensKey);
   if (tokens != nullptr && count > 0) {
      char *text = ShaderDumpSM3_Disassemble(tokens, count);
      // Appended by length and not used as a format, so a percent sign in the text has no effect.
      DynBuf_Append(&j.buf, text, strlen(text));
      free(text);
   }
   Print(j, "\"");
}

// Duplicates the bytecode into a block the caller must free. Every early return leaves a null
// pointer paired with a count of 0, which Shader relies on.
uint32 *
CopyTokens(const LegacyShader &shader, uint32 *count)
{
   *count = 0;
   // The size is in bytes and the count in 32-bit words, with a trailing partial word dropped: 10
   // bytes give 2 words and 8 bytes copied. Anything under 4 bytes has no whole word and counts as
   // no shader.
   if (shader.id == SHIM_ID_NONE || shader.bytecode == nullptr || shader.size < 4) {
      return nullptr;
   }
   *count = shader.size / 4;
   uint32 *copy = static_cast<uint32 *>(Util_MallocOrPanic(size_t(*count) * 4));
   memcpy(copy, shader.bytecode, size_t(*count) * 4);
   return copy;
}

}  // namespace

// Fills the snapshot by value and duplicates the shader words, so they outlive the context's
// bytecode. Release it with StateDumpD3D9_FreeSnapshot.
Bool
StateDumpD3D9_TakeSnapshot(const LegacyContextState *state, StateDumpD3D9Snapshot *snap)
{
   // Overwrites old contents without freeing them, so a snapshot that still owns tokens must be
   // freed before it is reused.
   memset(snap, 0, sizeof *snap);
   const LegacyRect &vp = state->viewport, &sc = state->scissor;
   // Goes through a local array to fix the order as x, y, width, height; the scissor likewise
   // stores a size and not a right and bottom edge.
   const int32 viewport[4] = {vp.x, vp.y, vp.width, vp.height};
   const int32 scissor[4] = {sc.x, sc.y, sc.width, sc.height};
   memcpy(snap->viewport, viewport, sizeof viewport);
   memcpy(snap->scissorRect, scissor, sizeof scissor);
   snap->zRange[0] = state->minZ;
   snap->zRange[1] = state->maxZ;
   // The length comes from the destination, here and in the copies below, so each source array
   // must be at least as large and have the same element layout.
   memcpy(snap->renderStates, state->renderStates, sizeof snap->renderStates);
   snap->numTextureStages = STATE_DUMP_D3D9_TEXTURE_STAGES;
   for (uint32 i = 0; i < STATE_DUMP_D3D9_TEXTURE_STAGES; i++) {
      memcpy(snap->textureStages[i], state->textureStages[i], sizeof snap->textureStages[i]);
   }
   snap->face = state->face;
   memcpy(snap->material, state->material, sizeof snap->material);
   snap->shininess = state->shininess;
   memcpy(snap->clipPlanes, state->clipPlanes, sizeof snap->clipPlanes);
   memcpy(snap->matrices, state->matrices, sizeof snap->matrices);
   snap->numLights = STATE_DUMP_D3D9_LIGHTS;
   memcpy(snap->lights, state->lights, sizeof snap->lights);
   memcpy(snap->shaderConsts, state->constants, sizeof snap->shaderConsts);
   // The id is recorded even when CopyTokens finds no bytecode, so a non-null id doesn't imply
   // tokens. The text output leaves both ids out.
   snap->vertexShaderId = state->vertexShader.id;
   snap->vertexShaderTokens = CopyTokens(state->vertexShader, &snap->vertexShaderNumTokens);
   snap->pixelShaderId = state->pixelShader.id;
   snap->pixelShaderTokens = CopyTokens(state->pixelShader, &snap->pixelShaderNumTokens);
   return TRUE;
}

// Expects a snapshot that was filled or zeroed, since both pointers go to free. Clearing it
// afterwards means a repeated call frees only null pointers.
void
StateDumpD3D9_FreeSnapshot(StateDumpD3D9Snapshot *snap)
{
   free(snap->vertexShaderTokens);
   free(snap->pixelShaderTokens);
   memset(snap, 0, sizeof *snap);
}

// Builds the text in one pass, in a fixed member order, without changing the snapshot. The caller
// takes over the returned string.
char *
StateDumpD3D9_ToJSON(const StateDumpD3D9Snapshot *s)
{
   Json j;
   DynBuf_Init(&j.buf);
   Print(j, "{\n");
   // The root is opened by hand: first[0] is false, so Open would begin the text with a comma. The
   // last Close ends it like any other container.
   j.level = 1;
   j.first[1] = true;

   Member(j, "zero", "%u", 0u);
   Member(j, "viewport", "[%d, %d, %d, %d]", s->viewport[0], s->viewport[1], s->viewport[2],
          s->viewport[3]);
   Member(j, "scissorRect", "[%d, %d, %d, %d]", s->scissorRect[0], s->scissorRect[1],
          s->scissorRect[2], s->scissorRect[3]);
   Member(j, "zRange", "[%.9g, %.9g]", double(s->zRange[0]), double(s->zRange[1]));

   Open(j, "renderStates", '{');
   // Slot 0, the INVALID entry, is skipped, as is the last slot. Values print as raw words, so a
   // state holding a float shows its bit pattern: 1.0 reads as 1065353216.
   for (uint32 i = 1; i < STATE_DUMP_D3D9_RENDER_STATES - 1; i++) {
      Member(j, kRenderStates[i], "%u", s->renderStates[i]);
   }
   Close(j, '}');

   Member(j, "numTextureStages", "%u", s->numTextureStages);
   Open(j, "textureStages", '[');
   // Walks the whole array; numTextureStages is printed but doesn't limit the loop. The lights
   // below work the same way, so disabled ones are listed too.
   for (const auto &stage : s->textureStages) {
      Open(j, nullptr, '{');
      for (uint32 i = 1; i < STATE_DUMP_D3D9_TEXTURE_STATES; i++) {
         Member(j, kTextureStates[i], "%u", stage[i]);
      }
      Close(j, '}');
   }
   Close(j, ']');

   Member(j, "face", "%u", s->face);
   Open(j, "material", '{');
   // The order must match the first index of material, which carries no labels of its own.
   static const char *const colours[] = {"diffuse", "ambient", "specular", "emissive"};
   for (uint32 i = 0; i < 4; i++) {
      Vector(j, colours[i], s->material[i]);
   }
   Member(j, "shininess", "%.9g", double(s->shininess));
   Close(j, '}');

   Open(j, "clipPlanes", '[');
   for (const auto &plane : s->clipPlanes) {
      Vector(j, nullptr, plane);
   }
   Close(j, ']');

   Open(j, "matrices", '{');
   for (uint32 t = 1; t < STATE_DUMP_D3D9_MATRICES; t++) {
      Open(j, kTransforms[t], '[');
      for (uint32 row = 0; row < 4; row++) {
         // Each matrix is 16 consecutive floats, printed four to a line; row 2 starts at element
         // 8.
         Vector(j, nullptr, &s->matrices[t][4 * row]);
      }
      Close(j, ']');
   }
   Close(j, '}');

   Member(j, "numLights", "%u", s->numLights);
   Open(j, "lights", '[');
   for (const LegacyLight &l : s->lights) {
      Open(j, nullptr, '{');
      Member(j, "enabled", "%u", l.enabled);
      Member(j, "type", "%u", l.type);
      Member(j, "inWorldSpace", "%u", l.inWorldSpace);
      Vector(j, "diffuse", l.diffuse);
      Vector(j, "specular", l.specular);
      Vector(j, "ambient", l.ambient);
      Vector(j, "position", l.position);
      Vector(j, "direction", l.direction);
      const struct { const char *key; float value; } scalars[] = {
         {"range", l.range}, {"falloff", l.falloff}, {"attenuation0", l.attenuation0},
         {"attenuation1", l.attenuation1}, {"attenuation2", l.attenuation2},
         {"theta", l.theta}, {"phi", l.phi},
      };
      for (const auto &f : scalars) {
         Member(j, f.key, "%.9g", double(f.value));
      }
      Close(j, '}');
   }
   Close(j, ']');

   Open(j, "shaderConsts", '{');
   // Index 0 of shaderConsts holds the vertex constants and index 1 the pixel constants.
   Constants(j, "vertexShader", s->shaderConsts[0]);
   Constants(j, "fragmentShader", s->shaderConsts[1]);
   Close(j, '}');

   Shader(j, "pixelShaderNumTokens", "pixelShaderTokens", s->pixelShaderTokens,
          s->pixelShaderNumTokens);
   Shader(j, "vertexShaderNumTokens", "vertexShaderTokens", s->vertexShaderTokens,
          s->vertexShaderNumTokens);
   Close(j, '}');
   Print(j, "\n");
   return DynBuf_DetachString(&j.buf);
}

// The returned name points into the static table and must not be freed.
const char *
StateDumpD3D9_RenderStateName(uint32 value, Bool *found)
{
   return NameOf(kRenderStates, value, found);
}

const char *
StateDumpD3D9_TextureStateName(uint32 value, Bool *found)
{
   return NameOf(kTextureStates, value, found);
}

const char *
StateDumpD3D9_TransformName(uint32 value, Bool *found)
{
   return NameOf(kTransforms, value, found);
}

// SVGA3D_RS_ZENABLE gives 1. Pass found when the name may be unknown, as 0 alone is ambiguous.
uint32
StateDumpD3D9_RenderStateFromName(const char *name, Bool *found)
{
   return ValueOf(kRenderStates, name, found);
}

uint32
StateDumpD3D9_TextureStateFromName(const char *name, Bool *found)
{
   return ValueOf(kTextureStates, name, found);
}

// Names must match in full, prefix included: SVGA3D_TRANSFORM_VIEW gives 2, while VIEW alone is a
// miss.
uint32
StateDumpD3D9_TransformFromName(const char *name, Bool *found)
{
   return ValueOf(kTransforms, name, found);
}
