/*
 * GLShaderZarnMain.cpp --
 *
 *    The GLSL generator's link-time half: the text compiled in front of a
 *    shader record's declarations and body. It holds the version and
 *    extension lines, the register and system-value variables, the
 *    varyings named so that neighbouring stages agree, the constant
 *    uniforms, main() around the translated body and the definitions of
 *    the resource macros that the body calls.
 *
 *    All six stages are assembled here; the tessellation stages add the
 *    patch constants, the hull phase driver and the tessellation layout.
 */

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "GLShaderZarnLinkInt.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "ulvo.h"
#include "ulvoInt.h"
#include "vm_assert.h"

namespace {

/* One entry of an interface name table, by semantic. */
struct SemanticName {
   const char *name;     /* NULL: named from the register */
   uint8 integer;        /* an int varying */
   uint8 builtIn;        /* a GL built-in: not declared */
   uint8 indexed;        /* the semantic index goes in brackets */
   uint8 components;     /* 1, 2 or 4 */
   uint8 unindexed = 0;  /* one varying for every semantic index */
};

// Entry tests semantics against this bound before it indexes a table, and
// GLShaderZarn_InitSemanticTables writes its rows without a test. A semantic numbered 35 or higher
// needs a larger value here.
constexpr uint32 kSemantics = 35;
using NameTable = SemanticName[kSemantics];

/* The tables, built by GLShaderZarn_InitSemanticTables. */
NameTable gVSInputs, gGSInputs, gVSToGS, gVSToPS, gGSToPS, gPSInputs, gPSInputsAfterGS,
   gPSOutputs, gVSToHS, gHSToDS, gPSInputsSprite, gPSInputsSpriteAfterGS;


/* The semantics every stage pairing names alike, with prefix p. */
void
FillNames(NameTable &t, const char *p)
{
   // Semantics without a row keep a NULL name, and VaryingOf then names the varying from its
   // register. A row added here takes effect in all tables that FillNames fills.
   static const struct { uint32 semantic; const char *name; uint8 components; } kRows[] = {
      { ZARN_SEMANTIC_POSITION, "position", 4 }, { ZARN_SEMANTIC_COLOR, "color", 4 },
      { ZARN_SEMANTIC_FOG, "fog", 4 }, { ZARN_SEMANTIC_PSIZE, "pointSize", 1 },
      { ZARN_SEMANTIC_GENERIC, "generic", 4 }, { ZARN_SEMANTIC_NORMAL, "normal", 4 },
      { ZARN_SEMANTIC_BLENDWEIGHT, "blendweight", 4 },
      { ZARN_SEMANTIC_BLENDINDICES, "blendindices", 4 },
      { ZARN_SEMANTIC_TANGENT, "tangent", 4 }, { ZARN_SEMANTIC_BINORMAL, "binormal", 4 },
      { ZARN_SEMANTIC_TESSFACTOR, "tessfactor", 4 }, { ZARN_SEMANTIC_DEPTH, "depth", 4 },
      { ZARN_SEMANTIC_CULL_DISTANCE, "culldistance", 4 },
   };
   /* Names live as long as the process: one arena per prefix. */
   static std::string storage[6][ARRAYSIZE(kRows)];
   // A prefix seen before gets its old storage row again: the second call with "gs_" finds row 0
   // and stores the same strings. The search compares the first five rows, so six different
   // prefixes are the most that keep rows of their own.
   static const char *prefixes[6];
   uint32 k = 0;
   while (k < 5 && prefixes[k] != NULL && strcmp(prefixes[k], p) != 0) {
      k++;
   }
   prefixes[k] = p;
   // The whole table is reset here, so a caller's special rows have to be assigned after
   // FillNames, not before.
   std::fill(t, t + kSemantics, SemanticName{});
   for (uint32 i = 0; i < ARRAYSIZE(kRows); i++) {
      storage[k][i] = std::string(p) + kRows[i].name;
      t[kRows[i].semantic] = { storage[k][i].c_str(), 0, 0, 0, kRows[i].components };
   }
}

/* Rows of the extension lines: the extension and the stages (bit per stage) it serves. */
struct ExtensionRow {
   const UlvoExtension *ext;
   uint32 stages;
};

// These bits are local to the extension table and differ from the stage numbers; kStageBits maps
// one to the other.
constexpr uint32 kVS = 1, kPS = 2, kGS = 4, kHS = 8, kDS = 16, kCS = 32, kAll = 63;

const ExtensionRow kExtensionRows[] = {
   { &ulvoExt_GL_ARB_fragment_layer_viewport, kPS | kGS },
   { &ulvoExt_GL_ARB_shader_bit_encoding, kAll },
   { &ulvoExt_GL_ARB_texture_query_levels, kAll },
   { &ulvoExt_GL_ARB_viewport_array, kGS },
   { &ulvoExt_GL_ARB_sample_shading, kPS },
   { &ulvoExt_GL_ARB_texture_query_lod, kPS },
   { &ulvoExt_GL_ARB_gpu_shader5, kAll },
   { &ulvoExt_GL_ARB_shading_language_packing, kAll },
   { &ulvoExt_GL_ARB_tessellation_shader, kHS | kDS },
   { &ulvoExt_GL_ARB_shader_atomic_counters, kAll },
   { &ulvoExt_GL_ARB_shader_image_size, kAll },
   { &ulvoExt_GL_ARB_compute_shader, kCS },
   { &ulvoExt_GL_ARB_arrays_of_arrays, kAll },
   { &ulvoExt_GL_ARB_shader_draw_parameters, kVS },
   { &ulvoExt_GL_ARB_conservative_depth, kPS },
   { &ulvoExt_GL_ARB_separate_shader_objects, kAll & ~kCS },
   { &ulvoExt_GL_ARB_enhanced_layouts, kAll & ~kCS },
   { &ulvoExt_GL_ARB_bindless_texture, kAll },
   { &ulvoExt_GL_ARB_shader_storage_buffer_object, kAll },
   { &ulvoExt_GL_ARB_ES3_1_compatibility, kVS | kPS | kGS | kCS },
   { &ulvoExt_GL_ARB_shading_language_420pack, kAll },
   { &ulvoExt_GL_ARB_shader_image_load_store, kAll },
};

/* The stage bit of the table above, by stage number. */
constexpr uint32 kStageBits[6] = { kVS, kPS, kGS, kHS, kDS, kCS };

// Bit 0 of a mask is x and bit 3 is w, so mask 5 gives ".xz". Mask 0 gives an empty suffix, which
// GLSL reads as the whole value. Packed varyings index this with a shifted mask: register
// components .zw are mask 12, and 12 >> 2 gives ".xy" on the varying.
const char *const kMaskSuffix[16] = {
   "", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
   ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", ".xyzw",
};

/* The coordinate and offset components of a dimension in the macro families. */
struct DimRow {
   uint32 dim;
   const char *name;
   const char *coord;
   const char *offset;   /* NULL: no offset form */
   const char *shadowCoord;
};

// The shadow forms follow GLSL's samplers: 1D takes the reference as third component behind an
// unused one, and cube arrays have no component left, so their text holds two arguments,
// coordinate and reference. 3D has no shadow sampler, hence NULL. Array rows leave the layer out
// of the offset.
const DimRow kDims[] = {
   { ZARN_DIM_1D, "1D", ".x", ".x", "vec3((v).x, 0, (r).x)" },
   { ZARN_DIM_2D, "2D", ".xy", ".xy", "vec3((v).xy, (r).x)" },
   { ZARN_DIM_3D, "3D", ".xyz", ".xyz", NULL },
   { ZARN_DIM_CUBE, "Cube", ".xyz", NULL, "vec4((v).xyz, (r).x)" },
   { ZARN_DIM_CUBEARRAY, "CubeArray", ".xyzw", NULL, "(v).xyzw, (r).x" },
   { ZARN_DIM_1DARRAY, "1DArray", ".xy", ".x", "vec3((v).xy, (r).x)" },
   { ZARN_DIM_2DARRAY, "2DArray", ".xyz", ".xy", "vec4((v).xyz, (r).x)" },
};


using Text = GLShaderZarnText;


/* The context of one stage's assembly. */
struct Link {
   uint32 stage;
   const GLShaderZarnShader *shader;
   const GLShaderZarnStageInfo *info;
   const GLShaderZarnStageInfo *prev;      /* NULL: no previous stage */
   const GLShaderZarnStageInfo *pixel;     /* NULL: no pixel stage */
   const GLShaderZarnPipelineKey *key;
   const GLShaderZarnLinkRecord *link;
   const char *const *names;
   const SemanticName *inputs;
   // Which table this points to also carries meaning: PositionIsVarying and Qualifier compare the
   // address, so a copy of a table would not be recognised.
   const SemanticName *outputs;
   const char *inPrefix;
   const char *outPrefix;
   uint32 vertexCount;                     /* input vertices of arrayed inputs */
   // Normally the program's own output register count; AssembleStage lowers it to 31 under the
   // driver workaround, and hull, domain and similar output code then skips registers at or above
   // it.
   uint32 outputLimit;                     /* O registers declared */
   Text out;
};

/* The pieces of the hull, domain and compute stages, at the end of this file. */
void EmitThreadIdVariables(Link &ctx);
void EmitTessDeclarations(Link &ctx);
void EmitHullPassThroughOutputs(Link &ctx);
void EmitTessPrologue(Link &ctx);
void EmitHullMain(Link &ctx);


// Mask 5 (x and z) gives 3 and mask 0 gives 0. The loop shifts by n until nothing is left, so the
// top bit of mask has to be clear, as it is in component masks.
uint32
HighestBitPlusOne(uint32 mask)
{
   uint32 n = 0;
   while (mask >> n) {
      n++;
   }
   return n;
}


/* The whole-vector mask that covers mask (a mask reaching z is xyz). */
uint32
Widened(uint32 mask)
{
   return (1u << HighestBitPlusOne(mask)) - 1;
}


/* The output tables whose position is a varying rather than gl_Position. */
bool
PositionIsVarying(const Link &ctx)
{
   // In these tables the next stage reads the position as an ordinary varying such as
   // gs_position0, so it is declared and copied like the others and gets no coordinate adjustment
   // yet.
   return ctx.outputs == gVSToGS || ctx.outputs == gVSToHS || ctx.outputs == gHSToDS;
}


/* A geometry stage, bound or generated for sprites and lines, takes the vertex outputs. */
bool
GeometryFollows(const GLShaderZarnPipelineKey &key)
{
   return key.shaders[ZARN_PROGRAM_GEOMETRY] != NULL || key.pointSprites || key.wideLines ||
          key.lineAA || key.lineStipple;
}


/* The vertex program of a patch list's first pass: its outputs go to the patch buffer. */
bool
Capturing(const Link &ctx)
{
   // The key is tested because GLShaderZarnPassVaryings and GLShaderZarnAttribName work with a
   // context that has none.
   return ctx.stage == ZARN_PROGRAM_VERTEX && ctx.key != NULL &&
          ctx.key->patchMode == GLSHADER_PATCH_CAPTURE;
}


/* The geometry program of a patch list's second pass: it loads its vertices from there. */
bool
Routed(const Link &ctx)
{
   return ctx.stage == ZARN_PROGRAM_GEOMETRY && ctx.key != NULL &&
          ctx.key->patchMode == GLSHADER_PATCH_ROUTED;
}


/* The stage that ends the geometry pipeline writes the final position and clip distances. */
bool
HasFinalPosition(const Link &ctx)
{
   // One stage of a pipeline has to do the final work, or the host adjustment would be applied
   // twice. A vertex program does it when neither a geometry stage nor a hull program follows and
   // its outputs are not captured; a domain program when no geometry stage follows; a geometry
   // program in any case. Vertex and domain contexts need a key here.
   switch (ctx.stage) {
   case ZARN_PROGRAM_VERTEX:
      return !GeometryFollows(*ctx.key) && ctx.key->shaders[ZARN_PROGRAM_HULL] == NULL &&
             !Capturing(ctx);
   case ZARN_PROGRAM_DOMAIN:
      return !GeometryFollows(*ctx.key);
   default:
      return ctx.stage == ZARN_PROGRAM_GEOMETRY;
   }
}


/*
 * The slot among slots[0 .. count) with the semantic and index, or NULL;
 * of several (a register packed from one signature) the one that shares a
 * component with mask.
 */
const GLShaderZarnSlot *
FindSlot(const GLShaderZarnSlot *slots, uint32 count, uint32 semantic, uint32 index, uint32 mask)
{
   // With COLOR 0 split into slots .xy and .zw, a mask of .z finds the second slot. If no slot
   // overlaps the mask, the first one with the right semantic is returned, so a mismatch of masks
   // alone does not lose the link.
   const GLShaderZarnSlot *first = NULL;
   for (uint32 i = 0; i < count; i++) {
      if (GLSHADER_SLOT_SEMANTIC(slots[i]) == semantic && slots[i].semanticIndex == index) {
         if ((GLSHADER_SLOT_MASK(slots[i]) & mask) != 0) {
            return &slots[i];
         }
         first = first != NULL ? first : &slots[i];
      }
   }
   return first;
}


const GLShaderZarnSlot *
FindOutput(const GLShaderZarnStageInfo *info, uint32 semantic, uint32 index, uint32 mask = 15)
{
   return info != NULL ? FindSlot(info->outputs, info->outputCount, semantic, index, mask) : NULL;
}


const GLShaderZarnSlot *
FindInput(const GLShaderZarnStageInfo *info, uint32 semantic, uint32 index, uint32 mask = 15)
{
   return info != NULL ? FindSlot(info->inputs, info->inputCount, semantic, index, mask) : NULL;
}


/* The position output of a stream; with one stream, the program's. */
const GLShaderZarnSlot *
PositionOf(const Link &ctx, uint32 stream)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   for (uint32 i = 0; i < info.outputCount; i++) {
      const GLShaderZarnSlot &slot = info.outputs[i];
      if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_POSITION && slot.semanticIndex == 0 &&
          (!info.multipleStreams || GLSHADER_SLOT_STREAM(slot) == stream)) {
         return &slot;
      }
   }
   return NULL;
}


/*
 * gl_Position and the clip distances belong to the rasterised stream 0:
 * a geometry program's position on another stream goes through tempPos,
 * which leaves only through the stream output's capture.
 */
bool
ThroughTempPos(const Link &ctx, const GLShaderZarnSlot &position)
{
   return ctx.stage == ZARN_PROGRAM_GEOMETRY && ctx.info->multipleStreams &&
          GLSHADER_SLOT_STREAM(position) != 0;
}


bool
UsesTempPos(const Link &ctx)
{
   // Stream 0 writes gl_Position directly, so the search starts at 1. The result decides whether
   // the tempPos variable is declared.
   for (uint32 stream = 1; stream < 4 && ctx.stage == ZARN_PROGRAM_GEOMETRY; stream++) {
      const GLShaderZarnSlot *p = PositionOf(ctx, stream);
      if (p != NULL && ThroughTempPos(ctx, *p)) {
         return true;
      }
   }
   return false;
}


/* A slot of info whose register carries another slot of its kind (and stream). */
bool
IsPackedSlot(const GLShaderZarnStageInfo *info, const GLShaderZarnSlot *slot)
{
   // The slot is told apart by its address, so it has to point into the arrays of this very info.
   // A copied slot would be searched among the inputs and could find its own original as a
   // neighbour.
   const GLShaderZarnSlot *slots = info->inputs;
   uint32 count = info->inputCount;
   if (slot >= info->outputs && slot < info->outputs + GLSHADER_MAX_OUTPUT_SLOTS) {
      slots = info->outputs;
      count = info->outputCount;
   }
   for (uint32 i = 0; i < count; i++) {
      if (&slots[i] != slot && slots[i].reg == slot->reg &&
          GLSHADER_SLOT_STREAM(slots[i]) == GLSHADER_SLOT_STREAM(*slot)) {
         return true;
      }
   }
   return false;
}


/*
 * The output of the previous stage that feeds a slot: one it writes, or
 * an input control point that a hull program without a control-point
 * phase hands on.
 */
const GLShaderZarnSlot *
ProducedBy(const GLShaderZarnStageInfo *prev, uint32 semantic, uint32 index, uint32 mask = 15)
{
   // The fallback to the hull program's inputs matches IsPassedThrough, which turns those inputs
   // into outputs under the same semantic.
   const GLShaderZarnSlot *p = FindOutput(prev, semantic, index, mask);
   if (p == NULL && prev != NULL && prev->stage == ZARN_PROGRAM_HULL &&
       !prev->hasControlPointPhase) {
      p = FindInput(prev, semantic, index, mask);
   }
   return p;
}


/* A semantic that names its varying by table; GENERIC and none by register. */
const SemanticName *
Entry(const SemanticName *table, uint32 semantic)
{
   // The bound is tested first, so semantics beyond the tables count as unnamed rather than
   // reading past the end.
   if (semantic >= kSemantics || table[semantic].name == NULL) {
      return NULL;
   }
   return &table[semantic];
}


bool
IsTessStage(uint32 stage)
{
   return stage == ZARN_PROGRAM_HULL || stage == ZARN_PROGRAM_DOMAIN;
}


/*
 * The semantic and index an input's varying is named by. The tessellation
 * stages meet the stage before them by register: a hull program declares
 * the vertex program's position as a plain register, so an input the
 * previous stage writes under no like semantic takes the semantic of the
 * output it writes in that register.
 */
void
LinkedSemantic(const Link &ctx, const GLShaderZarnSlot &slot, uint32 *semantic, uint32 *index)
{
   *semantic = GLSHADER_SLOT_SEMANTIC(slot);
   *index = slot.semanticIndex;
   // Suppose a hull program declares register 0 as GENERIC 0 and the vertex program writes
   // POSITION 0 there, with no GENERIC 0 of its own. The lookup by semantic fails, the register
   // and a shared component match, and the input is named hs_position0, as the vertex program
   // writes it. Without such a match the slot's own semantic stays.
   const uint32 mask = GLSHADER_SLOT_MASK(slot);
   if (!IsTessStage(ctx.stage) || ctx.prev == NULL ||
       ProducedBy(ctx.prev, *semantic, *index, mask) != NULL) {
      return;
   }
   for (uint32 i = 0; i < ctx.prev->outputCount; i++) {
      const GLShaderZarnSlot &o = ctx.prev->outputs[i];
      if (o.reg == slot.reg && (GLSHADER_SLOT_MASK(o) & mask) != 0) {
         *semantic = GLSHADER_SLOT_SEMANTIC(o);
         *index = o.semanticIndex;
         return;
      }
   }
}


/*
 * The varying of a slot: its name and the mask both sides use. Pixel
 * inputs take the producer's mask. A packed varying holds only the
 * components of its slot, from component first on, at the location of
 * the producer's register; copyMask is what the copy moves between it
 * and the register.
 */
struct Varying {
   char name[256];
   uint32 mask;
   const SemanticName *entry;
   uint32 copyMask;
   uint32 first;
   bool packed;
   uint32 location;
};

/*
 * Registers packed from several varyings keep one varying per slot, named
 * with its components, as the producer packs them. A consumer register
 * packed from varyings the producer keeps apart copies only its slot's
 * components.
 */
void
PackVarying(const Link &ctx, const GLShaderZarnSlot &slot, bool input, uint32 semantic,
            uint32 index, Varying &v)
{
   // Built-ins have fixed names, vertex inputs are attributes, pixel outputs are render targets
   // and compute programs have no varyings, so none of them takes a component suffix.
   if ((v.entry != NULL && v.entry->builtIn) || (input && ctx.stage == ZARN_PROGRAM_VERTEX) ||
       (!input && ctx.stage == ZARN_PROGRAM_PIXEL) || ctx.stage == ZARN_PROGRAM_COMPUTE) {
      return;
   }
   uint32 mask = GLSHADER_SLOT_MASK(slot);
   const GLShaderZarnStageInfo *owner = ctx.info;
   const GLShaderZarnSlot *def = &slot;
   // The producer decides how an input is packed, so its slot and its register are looked up.
   // Without a previous stage the slot speaks for itself.
   if (input && ctx.prev != NULL) {
      owner = ctx.prev;
      def = ProducedBy(ctx.prev, semantic, index, mask);
   }
   bool consumerPacked = input && IsPackedSlot(ctx.info, &slot);
   // The producer keeps this varying whole, or has none for it. If the consumer's register also
   // holds other varyings, the copy is cut to this slot's components, as it would otherwise
   // overwrite the neighbours in the register.
   if (def == NULL || !IsPackedSlot(owner, def)) {
      if (consumerPacked) {
         v.copyMask = v.mask & mask;
      }
      return;
   }
   // Producer and consumer both derive mask, name and location from the producer's slot, which is
   // what makes their declarations agree.
   v.mask = GLSHADER_SLOT_MASK(*def);
   if (v.entry != NULL && v.entry->components < 4) {
      v.mask &= (1u << v.entry->components) - 1;
   }
   if (v.mask == 0) {
      return;
   }
   // For a producer slot with components .zw of register 3, the mask is 12, first is 2, location
   // is 3 and the name gains "_zw". A consumer that reads just z keeps that name and copies with
   // mask 4. The + 1 below skips the dot of the suffix text.
   v.packed = true;
   v.first = uint32(__builtin_ctz(v.mask));
   v.location = def->reg;
   v.copyMask = input ? v.mask & mask : v.mask;
   size_t n = strlen(v.name);
   snprintf(v.name + n, sizeof v.name - n, "_%s", kMaskSuffix[v.mask] + 1);
}


// Each side of an interface calls this by itself, and the linker matches the varyings by name and
// type. A change to one branch therefore needs its counterpart for the other side, or the stages
// no longer link. Declarations and copies of one stage also rely on getting the same answer.
Varying
VaryingOf(const Link &ctx, const GLShaderZarnSlot &slot, bool input)
{
   Varying v = {};
   uint32 semantic = GLSHADER_SLOT_SEMANTIC(slot);
   uint32 index = slot.semanticIndex;
   if (input) {
      LinkedSemantic(ctx, slot, &semantic, &index);
   }
   const SemanticName *table = input ? ctx.inputs : ctx.outputs;
   v.entry = Entry(table, semantic);
   v.mask = GLSHADER_SLOT_MASK(slot);
   if (v.entry != NULL) {
      // Indexed entries become array elements such as gl_ClipDistance[1]; the others get the
      // number appended, as in fs_color1.
      const char *pattern = v.entry->indexed ? "%s[%u]" : "%s%u";
      // Single-component entries outside GENERIC and COLOR use 0 whatever their index, which gives
      // gs_pointSize0. Unindexed entries use 0 as well, so several slots can end up sharing one
      // varying.
      snprintf(v.name, sizeof v.name, pattern, v.entry->name,
               !v.entry->unindexed && (v.entry->indexed || semantic == ZARN_SEMANTIC_GENERIC ||
                                       semantic == ZARN_SEMANTIC_COLOR || v.entry->components > 1) ?
                  index : 0u);
      // A plain built-in must appear under its exact name, so the number added above is dropped
      // again.
      if (v.entry->builtIn && !v.entry->indexed) {
         snprintf(v.name, sizeof v.name, "%s", v.entry->name);
      }
      // A one-component entry keeps at most x. A slot that declared other components would be left
      // with an empty mask, and x is used instead.
      if (v.entry->components < 4) {
         v.mask &= (1u << v.entry->components) - 1;
         if (v.mask == 0) {
            v.mask = 1;
         }
      }
   } else {
      // Without a table entry the register gives the name: a vertex output in register 3 is V3,
      // and the vertex input in that register is A3.
      snprintf(v.name, sizeof v.name, "%s%u", input ? ctx.inPrefix : ctx.outPrefix,
               uint32(slot.reg));
   }
   // A GLSL input vector starts at x, so an attribute declared as .yz is read as a vec3 and copied
   // with .xyz.
   if (input && ctx.stage == ZARN_PROGRAM_VERTEX) {
      v.mask = Widened(v.mask);
   } else if (input && ctx.stage == ZARN_PROGRAM_PIXEL && ctx.prev != NULL) {
      // The consumer takes over the producer's mask because GLSL wants the same type on both
      // sides: a vertex program that writes .xyz to a pixel program reading .x makes both declare
      // vec3. The type comes from the highest component, so the producer's widened mask still
      // gives the same one. The position is left out because it arrives through gl_FragCoord.
      const GLShaderZarnSlot *p = FindOutput(ctx.prev, semantic, slot.semanticIndex,
                                             GLSHADER_SLOT_MASK(slot));
      if (p != NULL && semantic != ZARN_SEMANTIC_POSITION) {
         v.mask = GLSHADER_SLOT_MASK(*p);
         if (v.entry != NULL && v.entry->components < 4) {
            v.mask &= (1u << v.entry->components) - 1;
         }
      }
   } else if (input && IsTessStage(ctx.stage)) {
      /* The producer declares the whole vector it writes. */
      const GLShaderZarnSlot *p = ProducedBy(ctx.prev, semantic, index, GLSHADER_SLOT_MASK(slot));
      // The consumer's own components are joined in before widening, so a component it reads is
      // covered by the declared vector.
      v.mask = Widened(p != NULL ? GLSHADER_SLOT_MASK(*p) | v.mask : v.mask);
   } else if (!input && ctx.stage != ZARN_PROGRAM_PIXEL) {
      /* The consumer reads with this mask: keep the varying a whole vector. */
      v.mask = Widened(v.mask);
   }
   // The sprite coordinate has a fixed size of two components, whatever the replaced slot
   // declared. A full mask here keeps its declared type the same for all slots that share it.
   if (v.entry != NULL && v.entry->unindexed) {
      v.mask = (1u << v.entry->components) - 1;
   }
   // The copy starts out as the whole varying, and PackVarying narrows it where registers are
   // shared. This has to run after the mask is final, since PackVarying builds on it.
   v.copyMask = v.mask;
   PackVarying(ctx, slot, input, semantic, index, v);
   if (!input && ctx.stage == ZARN_PROGRAM_GEOMETRY && ctx.info->multipleStreams &&
       GLSHADER_SLOT_STREAM(slot) != 0 && (v.entry == NULL || !v.entry->builtIn)) {
      /*
       * A register may be an output of several streams; only stream 0 is
       * rasterised, so the others, read by nothing but the capture, take
       * names of their own.
       */
      size_t n = strlen(v.name);
      snprintf(v.name + n, sizeof v.name - n, "_s%u", uint32(GLSHADER_SLOT_STREAM(slot)));
   }
   return v;
}


// A packed varying is as long as its components reach from first on: .zw has mask 12 and first 2,
// so 4 - 2 gives vec2. A gap counts too, so .xz is a vec3. An empty mask falls on the first entry
// and still yields a valid type.
const char *
VaryingType(const Varying &v)
{
   static const char *const kFloat[] = { "float", "float", "vec2", "vec3", "vec4" };
   static const char *const kInt[] = { "int", "int", "ivec2", "ivec3", "ivec4" };
   uint32 n = HighestBitPlusOne(v.mask) - v.first;
   return v.entry != NULL && v.entry->integer ? kInt[n] : kFloat[n];
}


const char *
InterpolationQualifier(uint32 interp)
{
   switch (interp) {
   case ZARN_INTERP_CONSTANT: return "flat ";
   case ZARN_INTERP_LINEAR: return "noperspective ";
   case ZARN_INTERP_PERSPECTIVE: return "smooth ";
   case ZARN_INTERP_LINEAR_CENTROID: return "noperspective centroid ";
   case ZARN_INTERP_LINEAR_SAMPLE: return "noperspective sample ";
   case ZARN_INTERP_PERSPECTIVE_CENTROID: return "smooth centroid ";
   case ZARN_INTERP_PERSPECTIVE_SAMPLE: return "smooth sample ";
   default: return "";
   }
}


bool
IsArrayedInput(uint32 stage)
{
   return stage == ZARN_PROGRAM_GEOMETRY || stage == ZARN_PROGRAM_HULL ||
          stage == ZARN_PROGRAM_DOMAIN;
}


/* Integer varyings are flat on both sides of the pixel stage. */
const char *
Qualifier(const Link &ctx, const Varying &v, const GLShaderZarnSlot &slot, bool input)
{
   // The output side feeds the pixel stage when its table is neither the render targets nor one
   // whose next reader is a geometry or tessellation stage. Elsewhere a qualifier would have no
   // effect on rasterisation, so none is written.
   bool feedsPixel = (input && ctx.stage == ZARN_PROGRAM_PIXEL) ||
                     (!input && ctx.outputs != gPSOutputs && !PositionIsVarying(ctx));
   if (!feedsPixel) {
      return "";
   }
   if (v.entry != NULL && v.entry->integer) {
      return "flat ";
   }
   if (input) {
      return InterpolationQualifier(GLSHADER_SLOT_INTERP(slot));
   }
   /* The producer follows the consumer; an output nobody reads keeps the default. */
   const GLShaderZarnSlot *p = ctx.pixel != NULL ?
      FindInput(ctx.pixel, GLSHADER_SLOT_SEMANTIC(slot), slot.semanticIndex,
                GLSHADER_SLOT_MASK(slot)) : NULL;
   // With no pixel stage or no matching input the text is empty, and GLSL's default interpolation
   // applies.
   return p != NULL ? InterpolationQualifier(GLSHADER_SLOT_INTERP(*p)) : "";
}


uint32
PulledFrom(void)
{
   // Registers from this number on do not fit in the context's attributes. 16 is the count that GL
   // guarantees, used while no limit is known.
   return glManager.maxVertexAttribs != 0 ? glManager.maxVertexAttribs : 16u;
}


bool
IsPulled(const Link &ctx, const GLShaderZarnSlot &slot)
{
   // With a limit of 16, register 15 is a normal attribute and register 16 is fetched from a
   // buffer by the shader. Built-ins such as the instance index have a table entry and are
   // excluded.
   return ctx.stage == ZARN_PROGRAM_VERTEX && Entry(ctx.inputs, GLSHADER_SLOT_SEMANTIC(slot)) == NULL &&
          slot.reg >= PulledFrom();
}


/*
 * The layout of a varying: its stream, and for a packed varying its
 * location and first component where the context can place them.
 */
std::string
VaryingLayout(const Varying &v, int stream)
{
   // Stages that pack the same register can meet by location and component. If either extension is
   // missing, the component suffix in the name has to do the matching alone. A stream of -1 means
   // that no stream is to be written.
   char text[96] = "";
   bool place = v.packed && ulvoExt_GL_ARB_enhanced_layouts.supported &&
                ulvoExt_GL_ARB_separate_shader_objects.supported;
   if (place && stream >= 0) {
      snprintf(text, sizeof text, "layout (stream=%d, location=%u, component=%u) ", stream,
               v.location, v.first);
   } else if (place) {
      snprintf(text, sizeof text, "layout (location=%u, component=%u) ", v.location, v.first);
   } else if (stream >= 0) {
      snprintf(text, sizeof text, "layout (stream=%d) ", stream);
   }
   return text;
}


void
EmitVertexInputs(Link &ctx)
{
   bool pulled = false;
   // One bit per register, for numbers 0 to 255. Several slots may share a pulled register, and
   // declaring its uniforms twice would not compile.
   uint32 done[8] = {};
   for (uint32 i = 0; i < ctx.info->inputCount; i++) {
      const GLShaderZarnSlot &slot = ctx.info->inputs[i];
      if (IsPulled(ctx, slot)) {
         if ((done[slot.reg / 32] >> (slot.reg % 32) & 1) == 0) {
            done[slot.reg / 32] |= 1u << (slot.reg % 32);
            // Each pulled register has its own buffer, stride, offset, format number and divisor,
            // under the names that EmitPulledInput uses in its fetches.
            for (const char *u : { "uniform usamplerBuffer attr_S%d;\n", "uniform int attr_stride%d;\n",
                                   "uniform int attr_offset%d;\n", "uniform int attr_type%d;\n",
                                   "uniform int attr_divisor%d;\n" }) {
               ctx.out.Printf(u, int(slot.reg));
            }
         }
         pulled = true;
         continue;
      }
      Varying v = VaryingOf(ctx, slot, true);
      if (v.entry != NULL && v.entry->builtIn) {
         continue;
      }
      /* A register packed from several slots is one attribute covering all of them. */
      bool seen = false;
      // Slots .xy and .w of one register have to become a single vec4. The masks of all slots are
      // joined, and seen is set when an earlier slot has already declared the attribute, so the
      // line is written once.
      for (uint32 j = 0; j < ctx.info->inputCount; j++) {
         const GLShaderZarnSlot &o = ctx.info->inputs[j];
         if (o.reg == slot.reg && Entry(ctx.inputs, GLSHADER_SLOT_SEMANTIC(o)) == NULL) {
            seen = seen || j < i;
            v.mask |= Widened(GLSHADER_SLOT_MASK(o));
         }
      }
      if (!seen) {
         ctx.out.Printf("in %s %s;\n", VaryingType(v), v.name);
      }
   }
   // EmitPulledInput chooses between this uniform and gl_BaseInstanceARB by the same extension
   // flag; the two tests have to stay alike.
   if (pulled && !ulvoExt_GL_ARB_shader_draw_parameters.supported) {
      ctx.out.Put("uniform int baseInstance;\n");
   }
   if (pulled) {
      ctx.out.Put(GLShaderZarnPullHelpers);
   }
}


void
EmitInputs(Link &ctx)
{
   if (ctx.stage == ZARN_PROGRAM_VERTEX) {
      EmitVertexInputs(ctx);
      return;
   }
   // The vertices come from an image buffer rather than from the previous stage, so no varyings
   // are declared. pos holds the number of the vertex that the prologue is loading.
   if (Routed(ctx)) {
      ctx.out.Put("layout(rgba32f) uniform imageBuffer inputImg;\n"
                  "uniform usamplerBuffer indexBuffer;\n"
                  "uniform int indexedDraw;\n"
                  "uniform int patchIndexStart;\n"
                  "uint pos;\n");
      return;
   }
   std::set<std::string> declared;   /* names several slots share */
   for (uint32 i = 0; i < ctx.info->inputCount; i++) {
      const GLShaderZarnSlot &slot = ctx.info->inputs[i];
      uint32 semantic, index;
      LinkedSemantic(ctx, slot, &semantic, &index);
      // EmitPrologue repeats this condition. If the two drifted apart, the prologue would read a
      // varying that has no declaration.
      if (ctx.prev != NULL && semantic != ZARN_SEMANTIC_POSITION &&
          ProducedBy(ctx.prev, semantic, index, GLSHADER_SLOT_MASK(slot)) == NULL &&
          Entry(ctx.inputs, semantic) != NULL && !Entry(ctx.inputs, semantic)->builtIn &&
          !Entry(ctx.inputs, semantic)->unindexed) {
         continue;   /* not produced: the prologue leaves the register alone */
      }
      // With point sprites all generic inputs carry the name fs_PointCoord0, and the set lets the
      // first one declare it.
      Varying v = VaryingOf(ctx, slot, true);
      if ((v.entry != NULL && v.entry->builtIn) || !declared.insert(v.name).second) {
         continue;
      }
      ctx.out.Printf("%s%sin %s %s%s;\n", VaryingLayout(v, -1).c_str(),
                     Qualifier(ctx, v, slot, true), VaryingType(v), v.name,
                     IsArrayedInput(ctx.stage) ? "[]" : "");
   }
}


void
EmitOutputs(Link &ctx)
{
   // In this pass main() stores the output registers into the image, so there are no varyings to
   // declare.
   if (Capturing(ctx)) {
      ctx.out.Put("layout(rgba32f) uniform imageBuffer outputImg;\n"
                  "uniform int patchVertexBase;\n");
      return;
   }
   for (uint32 i = 0; i < ctx.info->outputCount; i++) {
      const GLShaderZarnSlot &slot = ctx.info->outputs[i];
      Varying v = VaryingOf(ctx, slot, false);
      if (v.entry != NULL && v.entry->builtIn) {
         continue;
      }
      // GLSL wants the output's base type to match the render target, so integer targets get
      // integer vectors. Indices of 8 and above have no entry in targetTypes and are treated as
      // float.
      if (ctx.stage == ZARN_PROGRAM_PIXEL) {
         uint32 t = slot.semanticIndex < 8 ? ctx.link->targetTypes[slot.semanticIndex] : 0;
         ctx.out.Printf("out %s %s;\n", t == GLSHADER_TARGET_SINT ? "ivec4" :
                                        t == GLSHADER_TARGET_UINT ? "uvec4" : "vec4", v.name);
         continue;
      }
      if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_POSITION && !PositionIsVarying(ctx)) {
         continue;   /* gl_Position */
      }
      if (ctx.stage == ZARN_PROGRAM_HULL && slot.reg >= ctx.outputLimit) {
         continue;   /* cut by the driver workaround */
      }
      int stream = ctx.stage == ZARN_PROGRAM_GEOMETRY && ctx.info->multipleStreams ?
                      int(GLSHADER_SLOT_STREAM(slot)) : -1;
      ctx.out.Printf("%s%sout %s %s%s;\n", VaryingLayout(v, stream).c_str(),
                     Qualifier(ctx, v, slot, false), VaryingType(v), v.name,
                     ctx.stage == ZARN_PROGRAM_HULL ? "[]" : "");
   }
   // Runs after the program's own outputs because it adds the inputs that have no output of the
   // same semantic and index.
   if (ctx.stage == ZARN_PROGRAM_HULL) {
      EmitHullPassThroughOutputs(ctx);
   }
}


/*
 * Buffers indexed by a register are read from one two-dimensional copy,
 * the buffer slot first. Slots below the highest that are not declared,
 * and buffers smaller than the largest, are filled up with zeros so that
 * every row has the same length.
 */
void
EmitConstantBufferCopy(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   uint32 count = 0, largest = 0;
   // For buffer 0 with 4 vectors and buffer 2 with 8, count becomes 3 and largest 8. The copy is
   // then a 3 by 8 array whose middle row is all zeros.
   for (uint32 slot = 0; slot < GLSHADER_MAX_CONSTANT_BUFFERS; slot++) {
      if ((info.declaredConstantBuffers >> slot & 1) != 0 && info.constantBufferSizes[slot] != 0) {
         count = slot + 1;
         largest = std::max(largest, info.constantBufferSizes[slot]);
      }
   }
   if (count == 0) {
      return;
   }
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Info("%s: Emitting 2D array copy declaration for dynamically indexed constant buffers.\n",
               "EmitDeclarations");
   }
   char name[16];
   snprintf(name, sizeof name, "%cc", GLShaderZarnStageLetter(ctx.stage));
   ctx.out.Printf("vec4 %s[%d][%d] = vec4[%d][%d](", name, int(count), int(largest), int(count),
                  int(largest));
   for (uint32 slot = 0; slot < count; slot++) {
      if (slot != 0) {
         ctx.out.Put(", ");
      }
      uint32 size = (info.declaredConstantBuffers >> slot & 1) != 0 ? info.constantBufferSizes[slot] : 0;
      // An array's length is part of its type in GLSL, so a buffer can be named as a whole row
      // only if it has exactly the largest size. Shorter ones are written out element by element
      // and padded.
      if (size == largest) {
         ctx.out.Printf("%s_%d", name, int(slot));
         continue;
      }
      ctx.out.Printf("vec4[%d](", int(largest));
      for (uint32 i = 0; i < largest; i++) {
         if (i < size) {
            ctx.out.Printf("%s%s_%d[%u]", i != 0 ? ", " : "", name, int(slot), i);
         } else {
            ctx.out.Put(i != 0 ? ", vec4(0)" : "vec4(0)");
         }
      }
      ctx.out.Put(")");
   }
   ctx.out.Put(");\n");
}


void
EmitConstants(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   char letter = GLShaderZarnStageLetter(ctx.stage);
   // The array inside the block is named vc_0 in a vertex program, and the two-dimensional copy
   // and the bounded loads refer to it by that name. Buffers of size 0 are skipped, since they
   // would give an array without elements.
   for (uint32 slot = 0; slot < GLSHADER_MAX_CONSTANT_BUFFERS; slot++) {
      if ((info.declaredConstantBuffers >> slot & 1) != 0 && info.constantBufferSizes[slot] != 0) {
         ctx.out.Printf("layout (std140) uniform %cs_cb_%d { vec4 %cc_%d[%d]; };\n", letter,
                        int(slot), letter, int(slot), int(info.constantBufferSizes[slot]));
      }
   }
   // The blocks have to be declared first, because the copy's initialiser reads them.
   if (info.dynamicConstantBuffers) {
      EmitConstantBufferCopy(ctx);
   }
   struct File {
      int32 max;
      uint32 file;
      const char *type;
   };
   const File files[] = {
      { ctx.shader->maxFloatConst, ZARN_FILE_CONST, "vec4" },
      { ctx.shader->maxScratchConst, ZARN_FILE_CONSTSCRATCH, "vec4" },
      { ctx.shader->maxIntConst, ZARN_FILE_CONSTINT, "ivec4" },
      { ctx.shader->maxBoolConst, ZARN_FILE_CONSTBOOL, "bvec4" },
   };
   for (const File &f : files) {
      // The maxima are highest indices, so a negative one means the file is unused and index 95
      // needs an array of 96.
      if (f.max < 0) {
         continue;
      }
      char count[16], name[256];
      snprintf(count, sizeof count, "%d", int(f.max + 1));
      snprintf(name, sizeof name, ctx.names[f.file], "", count);
      ctx.out.Printf("uniform %s %s;\n", f.type, name);
   }
}


bool
ReadsVertexId(const Link &ctx)
{
   return ctx.stage == ZARN_PROGRAM_VERTEX &&
          FindInput(ctx.info, ZARN_SEMANTIC_VERTEXID, 0) != NULL;
}


void
EmitVertexId(Link &ctx)
{
   // The table treats vertexID as a built-in, yet it is a global that this function declares. It
   // takes the base vertex out of gl_VertexID, so that the program sees numbers that start at 0
   // for the draw.
   uint32 mode = ctx.key->baseVertexMode;
   bool drawParameters = ulvoExt_GL_ARB_shader_draw_parameters.supported != 0;
   // Direct draws know their bias on the CPU side and get it as a uniform. A gl_VertexID of 107
   // with a bias of 100 gives 7. On drivers with a correct gl_BaseVertexARB that value is
   // subtracted as well.
   if (mode == GLSHADER_BASE_VERTEX_DIRECT) {
      ctx.out.Put("uniform int vertexBias;\n");
      ctx.out.Put(drawParameters && glManager.quirks.baseVertexCorrect ?
                     "int vertexID = gl_VertexID - gl_BaseVertexARB - vertexBias;\n" :
                     "int vertexID = gl_VertexID - vertexBias;\n");
      return;
   }
   ctx.out.Put("layout(std430, binding = 0) readonly buffer args\n{\n  uint params[];\n};\n"
               "uniform int ssboPadding;\n");
   // Indirect draws take their start from the command itself, bound as a storage buffer, where
   // ssboPadding counts the words in front of it. Word 2 of an array draw command is its first
   // vertex; word 3 of an indexed one is its base vertex.
   if (mode == GLSHADER_BASE_VERTEX_INDIRECT) {
      ctx.out.Put("int vertexID = gl_VertexID - int(params[ssboPadding + 2]);\n");
   } else if (!glManager.quirks.vertexIdIncludesBaseVertex) {
      ctx.out.Put("int vertexID = gl_VertexID;\n");
   } else if (drawParameters) {
      ctx.out.Put("int vertexID = gl_VertexID - gl_BaseVertexARB;\n");
   } else {
      ctx.out.Put("int vertexID = gl_VertexID - int(params[ssboPadding + 3]);\n");
   }
}


// Writes the one function that the final position of the pipeline passes through. The order inside
// matters: capture first, then the pixel centre shift, then the flip, so that the shift is given
// in the program's own orientation.
void
AdjustCoordinateSystem(std::string &out, const GLShaderZarnPipelineKey &key, bool geometry = false)
{
   /* Stream output captures the position before the host's conventions touch it. */
   char line[96];
   for (uint32 stream = 0; stream < 4; stream++) {
      // The names are those that GLShaderZarnOutputName reports for transform feedback. The stream
      // layout is written for geometry programs alone, since other stages do not accept it.
      if ((key.streamOutPosition >> stream & 1) != 0) {
         if (geometry) {
            snprintf(line, sizeof line, "layout (stream = %d) ", int(stream));
            out += line;
         }
         snprintf(line, sizeof line, "out vec4 streamoutPosition_s%u;\n", stream);
         out += line;
      }
   }
   out += "uniform vec2 PixelCenterAdjustment;\n"
          "vec4 xform_adjust_coordinate_system(vec4 position) {\n";
   for (uint32 stream = 0; stream < 4; stream++) {
      if ((key.streamOutPosition >> stream & 1) != 0) {
         snprintf(line, sizeof line, "streamoutPosition_s%u = position;\n", stream);
         out += line;
      }
   }
   // The shift is meant after the perspective division, so it is multiplied by w beforehand.
   if (key.halfPixel) {
      out += "position.xy += position.w * PixelCenterAdjustment.xy;\n";
   }
   // Without clip control GL keeps its own conventions: y is turned over and depth is stretched
   // from 0..w to -w..w. For w = 2, a z of 0 becomes -2, 1 becomes 0 and 2 stays 2.
   if (!ulvoExt_GL_ARB_clip_control.supported) {
      out += "position = vec4(position.x,-position.y,position.z + position.z - "
             "position.w,position.w);\n";
   }
   out += "return position;}\n";
}


void
EmitAdjustCoordinateSystem(Link &ctx)
{
   AdjustCoordinateSystem(ctx.out.s, *ctx.key, ctx.stage == ZARN_PROGRAM_GEOMETRY);
}


/*
 * The stipple and coverage functions of the line emulation. The generated
 * line stage gives the stipple coordinate in sixteenths of a pixel along
 * the line and the four window-space corners of the widened quad.
 */
const char kStippleAttenuation[] =
   "float compute_stipple_attenuation() {\n"
   "   float covered = 0.0;\n"
   "   for (int i = 0; i < 16; i++) {\n"
   "      float c = stippleCoord + (float(i) - 7.5) / 256.0;\n"
   "      int bit = 1 << int(fract(c / stippleFactor) * 16.0);\n"
   "      if ((stipplePattern & bit) != 0) {\n"
   "         covered += 1.0;\n"
   "      }\n"
   "   }\n"
   "   return covered / 16.0;\n"
   "}\n";

// The corners arrive in strip order, two at each end, so the outline is 0-1, 1-3, 3-2, 2-0; taking
// them in number order would measure distances to the diagonals. The smallest distance to an edge
// is the coverage: 0.3 pixels inside gives 0.3, and one pixel or more gives 1.
const char kAAAttenuation[] =
   "flat in vec2 Vert0;\nflat in vec2 Vert1;\nflat in vec2 Vert2;\nflat in vec2 Vert3;\n"
   "float point_line_dist(vec2 p, vec2 a, vec2 b) {\n"
   "   vec2 d = b - a;\n"
   "   float len = length(d);\n"
   "   if (len < 1e-6) {\n"
   "      return length(p - a);\n"
   "   }\n"
   "   return abs((p.x - a.x) * d.y - (p.y - a.y) * d.x) / len;\n"
   "}\n"
   "float compute_aa_attenuation() {\n"
   "   vec2 p = FRAG_COORD;\n"
   "   float d = min(min(point_line_dist(p, Vert0, Vert1), point_line_dist(p, Vert1, Vert3)),\n"
   "                 min(point_line_dist(p, Vert3, Vert2), point_line_dist(p, Vert2, Vert0)));\n"
   "   return clamp(d, 0.0, 1.0);\n"
   "}\n";


void
EmitPixelExtras(Link &ctx)
{
   const GLShaderZarnPipelineKey &key = *ctx.key;
   // The program asks for pixel centres at whole numbers. This changes gl_FragCoord for the entire
   // shader, so the antialiasing text below has to add the half pixel back.
   bool integerCentre = ctx.info->pixelCenter == ZARN_PIXEL_CENTER_INTEGER &&
                        ulvoExt_GL_ARB_fragment_coord_conventions.supported;
   if (integerCentre) {
      ctx.out.Put("layout(pixel_center_integer) in vec4 gl_FragCoord;\n");
   }
   if (key.lineStipple) {
      ctx.out.Put("uniform int stipplePattern;\nuniform float stippleFactor;\n"
                  "noperspective in float stippleCoord;\n");
      // With antialiasing the stipple scales alpha through this function; without it EmitMain
      // writes a plain discard test, and the function is not needed.
      if (key.lineAA) {
         ctx.out.Put(kStippleAttenuation);
      }
   }
   if (key.lineAA) {
      /* The corners are window positions of pixel centres at .5. */
      ctx.out.Put(integerCentre ? "#define FRAG_COORD (gl_FragCoord.xy + 0.5)\n" :
                                  "#define FRAG_COORD gl_FragCoord.xy\n");
      ctx.out.Put(kAAAttenuation);
   }
}


void
EmitDeclarations(Link &ctx)
{
   // The order is fixed by use: the COPY_OCP function that the hull declarations contain assigns
   // to the outputs, and the adjusting function near the end may not come after main(), which
   // calls it.
   EmitInputs(ctx);
   EmitOutputs(ctx);
   EmitTessDeclarations(ctx);
   EmitConstants(ctx);
   if (HasFinalPosition(ctx) && ctx.key->clipPlanes) {
      ctx.out.Put("uniform vec4 planeEquations[6];\n");
   }
   if (ctx.stage == ZARN_PROGRAM_PIXEL) {
      EmitPixelExtras(ctx);
   }
   if (ReadsVertexId(ctx)) {
      EmitVertexId(ctx);
   }
   // EmitClipAndPosition writes nothing for a program without a position, so the function that it
   // would call is left out too.
   if (HasFinalPosition(ctx) && FindOutput(ctx.info, ZARN_SEMANTIC_POSITION, 0) != NULL) {
      EmitAdjustCoordinateSystem(ctx);
   }
}


/* The extension lines of the rows that serve stages. */
void
EmitExtensions(Link &ctx, uint32 stages)
{
   for (const ExtensionRow &row : kExtensionRows) {
      // GLSL wants extension lines ahead of the first ordinary token, so the callers place this
      // text right behind the version line.
      if (row.ext->supported && (row.stages & stages) != 0) {
         ctx.out.Printf("#extension %s : enable\n", row.ext->name);
      }
   }
}


void
EmitRegisterVariables(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   if (info.usesCycleCounter) {
      ctx.out.Put("vec4 CC = vec4(1.0f);\n");
   }
   // An array of length 0 is not valid GLSL, so programs without output registers get no O at all;
   // the same holds for V below.
   if (info.outputRegisters != 0) {
      ctx.out.Printf("vec4 O[%u];\n", ctx.outputLimit);
   }
   if (info.inputRegisters != 0) {
      uint32 n = info.inputRegisters;
      // V is flat, with the registers of one vertex after those of the other. For 3 vertices and 4
      // registers it has 12 entries, and register 1 of vertex 2 is V[2 * 4 + 1], which is V[9].
      if (IsArrayedInput(ctx.stage)) {
         n *= ctx.vertexCount;
      }
      ctx.out.Printf("vec4 V[%u];\n", n);
   }
   if (info.usesPrimitiveId) {
      ctx.out.Put("vec4 primID;\n");
   }
   if (info.usesDomainPoint) {
      ctx.out.Put("vec3 domainPt;\n");
   }
   if (info.depthOutput != GLSHADER_DEPTH_NONE) {
      ctx.out.Put("vec4 oDepth;\n");
      // The redeclaration has to appear before gl_FragDepth is first used, which happens at the
      // end of main().
      if (ulvoExt_GL_ARB_conservative_depth.supported) {
         if (info.depthOutput == GLSHADER_DEPTH_GREATER) {
            ctx.out.Put("layout (depth_greater) out float gl_FragDepth;\n");
         } else if (info.depthOutput == GLSHADER_DEPTH_LESS) {
            ctx.out.Put("layout (depth_less) out float gl_FragDepth;\n");
         }
      }
   }
   if (info.usesOutputCoverage) {
      ctx.out.Put("vec4 oMask;\n");
   }
   if (info.usesInputCoverage) {
      ctx.out.Put("vec4 iMask;\n");
   }
   if (info.usesControlPointId && IsTessStage(ctx.stage)) {
      ctx.out.Put("vec4 ctrlPtID;\n");
   }
   if (info.usesGSInstanceId) {
      ctx.out.Put("vec4 gsInstanceID;\n");
   }
   EmitThreadIdVariables(ctx);
   if (UsesTempPos(ctx)) {
      ctx.out.Put("vec4 tempPos;\n");
   }
   if (ctx.stage == ZARN_PROGRAM_PIXEL) {
      ctx.out.Put("uniform uint enableGammaDecodes;\n");
      if (info.usesSampleInfo) {
         ctx.out.Put("uniform uint numRTSamples;\nuniform bool samplePatternRT;\n");
      }
      // The position in this table is the number stored in targetConversions, so rows may be added
      // at the end but not moved. The second row scales negative values by 128 and positive ones
      // by 127, so -1.0 gives -128 and 1.0 gives 127. The last two swap the lowest and the third
      // byte of x and leave the other two bytes alone.
      static const char *const kConversions[] = {
         "(v)",
         "(ivec4(mix((v * 128.0), (v * 127.0),lessThan(vec4(0.0, 0.0, 0.0, 0.0), v))))",
         "(ivec4(mix((v * 32768.0), (v * 32767.0),lessThan(vec4(0.0, 0.0, 0.0, 0.0), v))))",
         "(floatBitsToInt(v))",
         "(floatBitsToUint(v))",
         "(vec4(v.a, 0.0, 0.0, 0.0))",
         "(vec4(v.r, v.a, 0.0, 0.0))",
         "(v.zyxw)",
         "(ivec4(bitfieldInsert(bitfieldInsert(floatBitsToInt(v.x), floatBitsToInt(v.x) >> 16, 0, "
         "8), floatBitsToInt(v.x), 16, 8), floatBitsToInt(v.yzw)))",
         "(vec4(intBitsToFloat(bitfieldInsert(bitfieldInsert(floatBitsToInt(v.x), "
         "floatBitsToInt(v.x) >> 16, 0, 8), floatBitsToInt(v.x), 16, 8)), v.yzw))",
      };
      for (uint32 i = 0; i < info.outputCount; i++) {
         const GLShaderZarnSlot &slot = info.outputs[i];
         // Each colour output gets its own macro, which CopyOut uses by number. Indices from 8 on
         // have no entry in the link record.
         if (GLSHADER_SLOT_SEMANTIC(slot) != ZARN_SEMANTIC_COLOR || slot.semanticIndex >= 8) {
            continue;
         }
         uint32 kind = ctx.link->targetConversions[slot.semanticIndex];
         VERIFY(kind < ARRAYSIZE(kConversions));
         ctx.out.Printf("#define CONVERTOUTPUT%u(v) %s\n", uint32(slot.semanticIndex),
                        kConversions[kind]);
      }
   }
   // Prototypes are needed because main() stands in this text, while the functions follow in the
   // body compiled behind it.
   if (ctx.stage == ZARN_PROGRAM_HULL) {
      ctx.out.Put("void hull_ctrl();\n");
      for (uint32 i = 0; i < info.hullPhaseCount; i++) {
         ctx.out.Printf("void hull_fn_%u();\n", i);
      }
   } else {
      ctx.out.Put("void shader_fn();\n");
   }
}


/* One input copy into register text reg from the varying (already indexed). */
void
CopyIn(Link &ctx, const char *reg, const Varying &v, const char *varying)
{
   if (v.copyMask == 0) {
      return;
   }
   // Registers are float vectors, so an integer is stored as its bit pattern and the body can
   // convert it back without loss.
   const char *open = v.entry != NULL && v.entry->integer ? "intBitsToFloat(" : "";
   const char *close = *open != '\0' ? ")" : "";
   // A scalar takes no swizzle on the varying side. An unpacked one lands in the register's x; a
   // packed one goes to the component it was taken from, so a slot .w writes V[n].w from a plain
   // float.
   bool scalar = HighestBitPlusOne(v.mask) - v.first == 1 ||
                 (v.entry != NULL && v.entry->components == 1);
   const char *regSuffix = scalar && !v.packed ? ".x" : kMaskSuffix[v.copyMask];
   ctx.out.Printf("%s%s = %s%s%s%s;\n", reg, regSuffix, open, varying,
                  scalar ? "" : kMaskSuffix[v.copyMask >> v.first], close);
}


void
EmitPixelPosition(Link &ctx, const GLShaderZarnSlot &slot)
{
   char reg[32];
   snprintf(reg, sizeof reg, "V[%u]", uint32(slot.reg));
   // Index 1 is a second form of the position, told apart from the normal one by this number
   // alone.
   if (slot.semanticIndex == 1) {
      /* The window position as integer bits, for column and row parity. */
      ctx.out.Printf("%s = intBitsToFloat(ivec4(gl_FragCoord));\n", reg);
      return;
   }
   // GL delivers the reciprocal of w in gl_FragCoord.w, and the register is given w itself.
   ctx.out.Printf("%s = gl_FragCoord;\n%s.w = 1.0 / %s.w;\n", reg, reg, reg);
}


// Fetches 16 consecutive texels of the register's buffer and decodes them according to attr_type.
// A divisor of 0 steps by vertex, anything else by instance. For vertex 3 with a stride of 20 and
// an offset of 4 the texels 64 to 79 are read. slot has to be an element of the info's input
// array, because its address gives the index into inputTypes.
void
EmitPulledInput(Link &ctx, const GLShaderZarnSlot &slot)
{
   int r = slot.reg;
   ctx.out.Printf("V[%d] = vec4(0.0, 0.0, 0.0, 1.0);\n", r);
   ctx.out.Printf("if (attr_divisor%d == 0) {\n", r);
   for (int i = 0; i < 16; i++) {
      ctx.out.Printf("attr_values[%d] = texelFetch(attr_S%d, gl_VertexID * attr_stride%d + "
                     "attr_offset%d + %d).x;\n", i, r, r, r, i);
   }
   ctx.out.Put("} else {\n");
   const char *base =
      ulvoExt_GL_ARB_shader_draw_parameters.supported ? "gl_BaseInstanceARB" : "baseInstance";
   for (int i = 0; i < 16; i++) {
      ctx.out.Printf("attr_values[%d] = texelFetch(attr_S%d, ((gl_InstanceID / attr_divisor%d) + "
                     "%s) * attr_stride%d + attr_offset%d + %d).x;\n", i, r, r, base, r, r, i);
   }
   // The reset matters with several pulled registers, since attrValue is shared and would still
   // hold the previous one. Components that a format does not supply keep 0, 0, 0, 1.
   ctx.out.Put("}\n");
   ctx.out.Put("attrValue = vec4(0.0, 0.0, 0.0, 1.0);\n");
   /* Integer formats reach integer registers as their bits, float ones as values. */
   GLShaderZarnPullConversions(ctx.out.s, r, ctx.info->inputTypes[&slot - ctx.info->inputs]);
   ctx.out.Printf("V[%d]%s = attrValue%s;\n", r, kMaskSuffix[GLSHADER_SLOT_MASK(slot)],
                  kMaskSuffix[GLSHADER_SLOT_MASK(slot)]);
}


/*
 * The input vertices of a geometry program of a patch list's second pass,
 * loaded from where the first pass stored the vertex program's output
 * registers: at the vertex's index in the index buffer or its number in
 * the draw, times the vertex program's register count.
 */
void
EmitRoutedInputs(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   // This is the stride with which the first pass stored its vertices, so it has to be the vertex
   // program's register count and not this program's. For triangles, vertex 1 of primitive 5 has
   // number 16 in a draw without indices; with 6 registers, its register 2 lies at texel 98.
   const int registers = int(ctx.prev != NULL ? ctx.prev->outputRegisters : info.inputRegisters);
   const int vertices = int(ctx.vertexCount);
   for (int vert = 0; vert < vertices; vert++) {
      ctx.out.Printf("if (indexedDraw == 1) {\npos = texelFetch(indexBuffer, patchIndexStart + %d * "
                     "gl_PrimitiveIDIn + %d).x;\n} else {\npos = %d * gl_PrimitiveIDIn + %d;\n}\n",
                     vertices, vert, vertices, vert);
      for (uint32 i = 0; i < info.inputCount; i++) {
         const GLShaderZarnSlot &slot = info.inputs[i];
         const uint32 semantic = GLSHADER_SLOT_SEMANTIC(slot);
         const uint32 mask = GLSHADER_SLOT_MASK(slot);
         if (semantic == ZARN_SEMANTIC_PRIM_ID) {
            continue;   /* primID below */
         }
         // The semantic is looked up among the vertex program's outputs because the two programs
         // may keep it in different registers. from->reg addresses the image, slot.reg the V
         // array.
         const GLShaderZarnSlot *from = ctx.prev != NULL ?
            ProducedBy(ctx.prev, semantic, slot.semanticIndex, mask) : &slot;
         if (from == NULL) {
            continue;   /* not produced: the register is left alone */
         }
         ctx.out.Printf("V[%u]%s = ", uint32(vert) * info.inputRegisters + slot.reg,
                        kMaskSuffix[mask]);
         ctx.out.Printf("imageLoad(inputImg, int(pos * %d + %d))%s", registers, int(from->reg),
                        kMaskSuffix[mask]);
         ctx.out.Put(";\n");
      }
   }
}


void
EmitPrologue(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   if (Routed(ctx)) {
      EmitRoutedInputs(ctx);
   }
   // In a patch list's second pass the registers have been loaded above, and there are no varyings
   // to copy.
   for (uint32 i = 0; i < info.inputCount && !Routed(ctx); i++) {
      const GLShaderZarnSlot &slot = info.inputs[i];
      uint32 semantic, index;
      LinkedSemantic(ctx, slot, &semantic, &index);
      // Pulled registers are tested first because they have no declared attribute that the general
      // path could copy from.
      if (IsPulled(ctx, slot)) {
         EmitPulledInput(ctx, slot);
         continue;
      }
      if (ctx.stage == ZARN_PROGRAM_PIXEL && semantic == ZARN_SEMANTIC_POSITION) {
         EmitPixelPosition(ctx, slot);
         continue;
      }
      if (ctx.stage == ZARN_PROGRAM_PIXEL && semantic == ZARN_SEMANTIC_IS_FRONTFACE) {
         // The program tests the facing as an integer truth value: all bits set for front, 0 for
         // back.
         ctx.out.Printf("V[%u].x = intBitsToFloat(gl_FrontFacing ? -1 : 0);\n", uint32(slot.reg));
         continue;
      }
      if (ctx.stage == ZARN_PROGRAM_PIXEL && semantic == ZARN_SEMANTIC_PRIM_ID) {
         ctx.out.Printf("V[%u].x = intBitsToFloat(gl_PrimitiveID);\n", uint32(slot.reg));
         continue;
      }
      if (ctx.stage == ZARN_PROGRAM_PIXEL && semantic == ZARN_SEMANTIC_SAMPLE) {
         ctx.out.Printf("V[%u].x = intBitsToFloat(gl_SampleID);\n", uint32(slot.reg));
         continue;
      }
      if (ctx.stage == ZARN_PROGRAM_GEOMETRY && semantic == ZARN_SEMANTIC_PRIM_ID) {
         continue;   /* primID below */
      }
      // This is the test that EmitInputs uses to leave out the declaration, so the copy has to be
      // left out here as well.
      if (ctx.prev != NULL && semantic != ZARN_SEMANTIC_POSITION &&
          ProducedBy(ctx.prev, semantic, index, GLSHADER_SLOT_MASK(slot)) == NULL &&
          Entry(ctx.inputs, semantic) != NULL && !Entry(ctx.inputs, semantic)->builtIn &&
          !Entry(ctx.inputs, semantic)->unindexed) {
         continue;
      }
      Varying v = VaryingOf(ctx, slot, true);
      // The vertex built-ins are all integers and single values, so they go into x as bits.
      if (ctx.stage == ZARN_PROGRAM_VERTEX && v.entry != NULL && v.entry->builtIn) {
         ctx.out.Printf("V[%u].x = intBitsToFloat(%s);\n", uint32(slot.reg), v.name);
         continue;
      }
      if (IsArrayedInput(ctx.stage)) {
         /* The tessellation stages read built-ins from the vertices of gl_in. */
         bool perVertex = IsTessStage(ctx.stage) && v.entry != NULL && v.entry->builtIn;
         // gl_in has no primitive number. Programs that use it get it through primID further down.
         if (perVertex && semantic == ZARN_SEMANTIC_PRIM_ID) {
            continue;
         }
         for (uint32 vert = 0; vert < ctx.vertexCount; vert++) {
            char reg[64], name[300];
            // The same flat layout as in the declaration of V: vertex number times registers per
            // vertex, plus the register.
            snprintf(reg, sizeof reg, "V[%u]", vert * info.inputRegisters + slot.reg);
            if (perVertex) {
               snprintf(name, sizeof name, "gl_in[%u].%s", vert, v.name);
            } else {
               snprintf(name, sizeof name, "%s[%u]", v.name, vert);
            }
            CopyIn(ctx, reg, v, name);
         }
         continue;
      }
      char reg[32];
      snprintf(reg, sizeof reg, "V[%u]", uint32(slot.reg));
      CopyIn(ctx, reg, v, v.name);
   }
   EmitTessPrologue(ctx);
   if (info.usesPrimitiveId) {
      // A geometry stage reads the primitive number under a name of its own; gl_PrimitiveID is an
      // output there.
      ctx.out.Put(ctx.stage == ZARN_PROGRAM_GEOMETRY ?
                     "primID = intBitsToFloat(ivec4(gl_PrimitiveIDIn));\n" :
                     "primID = intBitsToFloat(ivec4(gl_PrimitiveID));\n");
   }
   if (info.usesGSInstanceId) {
      ctx.out.Put("gsInstanceID = intBitsToFloat(ivec4(gl_InvocationID));\n");
   }
   if (info.usesInputCoverage) {
      // The first mask word covers samples 0 to 31, and its bits are repeated in all four
      // components.
      ctx.out.Put("iMask = vec4(intBitsToFloat(gl_SampleMaskIn[0]));\n");
   }
}


/*
 * The output copies of one slot; inside the geometry emission macros each
 * line ends in a continuation.
 */
void
CopyOut(Link &ctx, const GLShaderZarnSlot &slot, const char *end)
{
   Varying v = VaryingOf(ctx, slot, false);
   uint32 semantic = GLSHADER_SLOT_SEMANTIC(slot);
   if (ctx.stage == ZARN_PROGRAM_PIXEL) {
      // Depth and coverage outputs are written by EmitMain from oDepth and oMask.
      if (semantic != ZARN_SEMANTIC_COLOR) {
         return;
      }
      uint32 t = slot.semanticIndex < 8 ? ctx.link->targetTypes[slot.semanticIndex] : 0;
      // The target is set to zero first, because the next line writes just the components in the
      // slot's mask and the rest would be undefined.
      ctx.out.Printf("%s = %s(0);%s", v.name, t == GLSHADER_TARGET_SINT ? "ivec4" :
                                             t == GLSHADER_TARGET_UINT ? "uvec4" : "vec4", end);
      const char *mask = kMaskSuffix[GLSHADER_SLOT_MASK(slot)];
      ctx.out.Printf("%s%s = CONVERTOUTPUT%u(O[%u])%s;%s", v.name, mask,
                     uint32(slot.semanticIndex), uint32(slot.reg), mask, end);
      return;
   }
   // The position goes out unadjusted here. EmitClipAndPosition has to follow, as it reads the
   // value back to compute clip distances and the final position.
   if (semantic == ZARN_SEMANTIC_POSITION && !PositionIsVarying(ctx)) {
      ctx.out.Printf("%s = O[%u];%s", ThroughTempPos(ctx, slot) ? "tempPos" : "gl_Position",
                     uint32(slot.reg), end);
      return;
   }
   if (slot.reg >= ctx.outputLimit) {
      return;   /* cut by the driver workaround */
   }
   if (ctx.stage == ZARN_PROGRAM_HULL) {
      /* Each invocation writes its own control point. */
      std::string name;
      // Built-ins of a control point are members of gl_out, other varyings are arrays indexed by
      // the invocation. The primitive number has no place among them and is dropped.
      if (v.entry != NULL && v.entry->builtIn) {
         if (semantic == ZARN_SEMANTIC_PRIM_ID) {
            return;
         }
         name = std::string("gl_out[gl_InvocationID].") + v.name;
      } else {
         name = std::string(v.name) + "[gl_InvocationID]";
      }
      size_t n = name.size() < sizeof v.name ? name.size() : sizeof v.name - 1;
      memcpy(v.name, name.data(), n);
      v.name[n] = '\0';
   }
   bool scalar = v.entry != NULL && v.entry->components == 1;
   const char *open = v.entry != NULL && v.entry->integer ? "floatBitsToInt(" : "";
   const char *close = *open != '\0' ? ")" : "";
   const char *suffix = kMaskSuffix[v.mask];
   // The register side uses the real components and the varying side the same ones shifted down:
   // components .zw of O[3] go to .xy of the varying. A single component leaves a plain float,
   // which takes no swizzle.
   if (v.packed) {
      bool one = HighestBitPlusOne(v.mask) - v.first == 1;
      ctx.out.Printf("%s%s = %sO[%u]%s%s;%s", v.name, one ? "" : kMaskSuffix[v.mask >> v.first],
                     open, uint32(slot.reg), suffix, close, end);
      return;
   }
   ctx.out.Printf("%s%s = %sO[%u]%s%s;%s", v.name, scalar ? "" : suffix, open, uint32(slot.reg),
                  scalar ? ".x" : suffix, close, end);
}


void
EmitClipAndPosition(Link &ctx, const char *end, uint32 stream = 0)
{
   const GLShaderZarnSlot *position = PositionOf(ctx, stream);
   if (position == NULL) {
      return;
   }
   // Stream 0 owns gl_Position, so another stream's position is passed through the adjusting
   // function for what happens inside it: that is where the captured position is stored.
   if (ThroughTempPos(ctx, *position)) {
      ctx.out.Printf("tempPos = xform_adjust_coordinate_system(tempPos);%s", end);
      return;
   }
   // The distances are taken before the adjustment, because the planes are given in the
   // coordinates that the program writes. Afterwards y may be turned over and depth stretched.
   if (ctx.key->clipPlanes) {
      for (int i = 0; i < 6; i++) {
         ctx.out.Printf("gl_ClipDistance[%d] = dot(planeEquations[%d],gl_Position);%s", i, i,
                        end);
      }
   }
   ctx.out.Printf("gl_Position = xform_adjust_coordinate_system(gl_Position);%s", end);
}


void
EmitPixelTests(Link &ctx)
{
   const GLShaderZarnPipelineKey &key = *ctx.key;
   // The attenuation changes alpha before the threshold test below, so a faded edge can drop under
   // 0.5 and be discarded. The function called here is declared under the same pair of flags in
   // EmitPixelExtras.
   if (key.lineAA && key.lineStipple) {
      ctx.out.Put("fragColor0.a *= compute_stipple_attenuation();\n");
   }
   if (key.lineAA && key.wideLines) {
      ctx.out.Put("fragColor0.a *= compute_aa_attenuation();\n");
   }
   if (key.discardAll) {
      ctx.out.Put("discard;\n");
   }
   // The test is written as not greater or equal, so a NaN alpha is discarded too. Programs
   // without colour output 0 are left out, since fragColor0 is not declared for them. Integer
   // targets hold the bits of the float and are turned back first.
   if (key.alphaThreshold && FindOutput(ctx.info, ZARN_SEMANTIC_COLOR, 0) != NULL) {
      uint32 t = ctx.link->targetTypes[0];
      ctx.out.Put(t == GLSHADER_TARGET_SINT ?
                     "if (!(intBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n" :
                  t == GLSHADER_TARGET_UINT ?
                     "if (!(uintBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n" :
                     "if (!(fragColor0.a >= 0.5)) { discard; }\n");
   }
}


void
EmitMain(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   ctx.out.Put("void main(){\n");
   // The fetch variables are shared by all pulled registers, so they are declared once, ahead of
   // the prologue that fills them.
   bool pulled = false;
   for (uint32 i = 0; i < info.inputCount; i++) {
      pulled = pulled || IsPulled(ctx, info.inputs[i]);
   }
   if (pulled) {
      ctx.out.Put("uint attr_values[16];\nvec4 attrValue = vec4(0.0, 0.0, 0.0, 1.0);\n"
                  "ivec4 intAttrValue = ivec4(0);\nuvec4 uintAttrValue = uvec4(0);\n");
   }
   // One unit of stippleCoord is 16 pixels, one full pattern at factor 1. A coordinate of 2.5 with
   // factor 1 has the fraction 0.5, which selects bit 8; with factor 2 it is 0.25 and selects bit
   // 4.
   if (ctx.stage == ZARN_PROGRAM_PIXEL && ctx.key->lineStipple && !ctx.key->lineAA) {
      ctx.out.Put("int bit = 1 << int(fract(stippleCoord / stippleFactor) * 16.0);\n"
                  "if ((stipplePattern & bit) == 0) {\ndiscard;\n}\n");
   }
   EmitPrologue(ctx);
   if (ctx.stage == ZARN_PROGRAM_HULL) {
      EmitHullMain(ctx);
   } else {
      ctx.out.Put("shader_fn();\n");
   }
   // EmitRoutedInputs reads with the same formula, number times registers plus register, so a
   // change to this layout has to be made on both sides. Registers are stored whole, without
   // regard to semantics.
   if (Capturing(ctx)) {
      /* Every output register of the vertex, at its number in the draw. */
      for (uint32 r = 0; r < info.outputRegisters; r++) {
         ctx.out.Printf("imageStore(outputImg, (gl_VertexID - patchVertexBase) * %d + %d, ",
                        int(info.outputRegisters), int(r));
         ctx.out.Printf("O[%u]", r);
         ctx.out.Put(");\n");
      }
   } else if (ctx.stage != ZARN_PROGRAM_GEOMETRY && ctx.stage != ZARN_PROGRAM_HULL) {
      for (uint32 i = 0; i < info.outputCount; i++) {
         CopyOut(ctx, info.outputs[i], "\n");
      }
      // Runs after the output copies because it starts from the gl_Position that they have
      // written.
      if (HasFinalPosition(ctx)) {
         EmitClipAndPosition(ctx, "\n");
      }
      if (ctx.stage == ZARN_PROGRAM_PIXEL) {
         if (info.depthOutput != GLSHADER_DEPTH_NONE) {
            ctx.out.Put("gl_FragDepth = oDepth.x;\n");
         }
         if (info.usesOutputCoverage) {
            // A coverage of zero leaves no sample to write, so the fragment is dropped explicitly.
            ctx.out.Put("gl_SampleMask[0] = floatBitsToInt(oMask.x);\n"
                        "if (gl_SampleMask[0] == 0) {discard;}\n");
         }
         EmitPixelTests(ctx);
      }
   }
   ctx.out.Put("}\n");
}


// Writes one macro per stream, which the body calls in place of EmitVertex. It copies all outputs
// each time, as GLSL makes them undefined after an emission. The macros may stand behind main(),
// because the body that uses them is compiled after this text.
void
EmitStreamMacros(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   // A program that does not use several streams gets the macro of stream 0 alone, with a plain
   // EmitVertex in it.
   uint32 streams = info.multipleStreams ? info.streamMask : 1u;
   for (uint32 stream = 0; stream < 4; stream++) {
      if ((streams >> stream & 1) == 0) {
         continue;
      }
      ctx.out.Printf("#define EMITSTREAMVERTEX_STREAM%u() \\\n", stream);
      // The pieces end in a backslash so that the definition goes on. The emission line below has
      // none and thereby closes the macro.
      for (uint32 i = 0; i < info.outputCount; i++) {
         if (!info.multipleStreams || GLSHADER_SLOT_STREAM(info.outputs[i]) == stream) {
            CopyOut(ctx, info.outputs[i], "\\\n");
         }
      }
      EmitClipAndPosition(ctx, "\\\n", stream);
      if (info.multipleStreams) {
         ctx.out.Printf("EmitStreamVertex(%u);\n", stream);
      } else {
         ctx.out.Put("EmitVertex();\n");
      }
   }
}


/* The sample macro families for the dimensions the program samples. */
void
EmitSampleMacros(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   // bit has to be a single set bit: its position is the family's index into samplerUsageDims, and
   // the search would not end with another value. Both the family and the dimension have to be in
   // use for a macro to be written.
   auto used = [&](uint32 bit, uint32 dim) {
      uint32 family = 0;
      while ((1u << family) != bit) {
         family++;
      }
      return (info.samplerUsage & bit) != 0 && (info.samplerUsageDims[family] >> dim & 1) != 0;
   };
   // The macros of a family take the same arguments for all dimensions, so the body can call them
   // alike. Where GLSL has no offset form, as for cubes, the offset argument is accepted and
   // dropped.
   for (const DimRow &d : kDims) {
      if (used(GLSHADER_USE_SAMPLE, d.dim)) {
         if (d.offset != NULL) {
            ctx.out.Printf("#define SAMPLE_%s(v, s, o) textureOffset(s, (v)%s, (o)%s)\n", d.name,
                           d.coord, d.offset);
         } else {
            ctx.out.Printf("#define SAMPLE_%s(v, s, o) texture(s, (v)%s)\n", d.name, d.coord);
         }
      }
      if (used(GLSHADER_USE_SAMPLE_B, d.dim)) {
         if (d.offset != NULL) {
            ctx.out.Printf("#define SAMPLE_B_%s(v, b, s, o) textureOffset(s, (v)%s, (o)%s, (b).x)\n",
                           d.name, d.coord, d.offset);
         } else {
            ctx.out.Printf("#define SAMPLE_B_%s(v, b, s, o) texture(s, (v)%s, (b).x)\n", d.name,
                           d.coord);
         }
      }
      if (used(GLSHADER_USE_SAMPLE_L, d.dim)) {
         if (d.offset != NULL) {
            ctx.out.Printf("#define SAMPLE_L_%s(v, l, s, o) textureLodOffset(s, (v)%s, (l).x, (o)%s)\n",
                           d.name, d.coord, d.offset);
         } else {
            ctx.out.Printf("#define SAMPLE_L_%s(v, l, s, o) textureLod(s, (v)%s, (l).x)\n", d.name,
                           d.coord);
         }
      }
      // A comparison returns one float in GLSL, and vec4() spreads it over the components that the
      // body may select.
      if (used(GLSHADER_USE_SAMPLE_C, d.dim) && d.shadowCoord != NULL) {
         if (d.offset != NULL && d.dim != ZARN_DIM_2DARRAY) {
            ctx.out.Printf("#define SAMPLE_C_%sShadow(v, r, s, o) vec4(textureOffset(s, %s, (o)%s))\n",
                           d.name, d.shadowCoord, d.offset);
         } else if (d.dim == ZARN_DIM_2DARRAY) {
            static const char *const kForms[] = {
               "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(texture(s, vec4((v).xyz, (r).x)))\n",
               "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, vec4((v).xyz, (r).x), vec2((o).xy)))\n",
               "#define SAMPLE_C_2DArrayShadow(v, r, s, o) vec4(textureOffset(s, vec4((v).xyz, (r).x), (o).xy))\n",
            };
            // The quirk picks between no offset, an offset converted to vec2 and the plain form,
            // for drivers that differ in what they accept. The remainder keeps the index inside
            // the table.
            ctx.out.Put(kForms[glManager.quirks.textureOffsetType % 3]);
         } else {
            ctx.out.Printf("#define SAMPLE_C_%sShadow(v, r, s, o) vec4(texture(s, %s))\n", d.name,
                           d.shadowCoord);
         }
      }
      if (used(GLSHADER_USE_SAMPLE_D, d.dim)) {
         if (d.offset != NULL) {
            // The gradients use the offset's components, not the coordinate's: for a 2D array the
            // coordinate is .xyz, but a gradient has no layer and is .xy.
            ctx.out.Printf("#define SAMPLE_D_%s(v, x, y, s, o) textureGradOffset(s, (v)%s, (x)%s, "
                           "(y)%s, (o)%s)\n", d.name, d.coord, d.offset, d.offset, d.offset);
         } else {
            ctx.out.Printf("#define SAMPLE_D_%s(v, x, y, s, o) textureGrad(s, (v)%s, (x).xyz, "
                           "(y).xyz)\n", d.name, d.coord);
         }
      }
      if (used(GLSHADER_USE_SAMPLE_C_LZ, d.dim) && d.shadowCoord != NULL) {
         if (d.dim == ZARN_DIM_1D || d.dim == ZARN_DIM_2D || d.dim == ZARN_DIM_1DARRAY) {
            ctx.out.Printf("#define SAMPLE_C_LZ_%sShadow(v, r, s, o) vec4(textureLodOffset(s, %s, "
                           "0.0, (o)%s))\n", d.name, d.shadowCoord, d.offset);
         } else {
            /* No level form for these: the first level is what they sample in any stage. */
            ctx.out.Printf("#define SAMPLE_C_LZ_%sShadow(v, r, s, o) vec4(texture(s, %s))\n", d.name,
                           d.shadowCoord);
         }
      }
      // GLSL has gather functions for two-dimensional and cube textures, but none for 1D or 3D.
      bool gather = d.dim == ZARN_DIM_2D || d.dim == ZARN_DIM_2DARRAY || d.dim == ZARN_DIM_CUBE ||
                    d.dim == ZARN_DIM_CUBEARRAY;
      if (gather && used(GLSHADER_USE_GATHER4, d.dim)) {
         if (d.offset != NULL) {
            ctx.out.Printf("#define GATHER4_%s(v, s, o, c) textureGatherOffset(s, (v)%s, (o)%s, c)\n",
                           d.name, d.coord, d.offset);
         } else {
            ctx.out.Printf("#define GATHER4_%s(v, s, o, c) textureGather(s, (v)%s, c)\n", d.name,
                           d.coord);
         }
      }
      if (gather && used(GLSHADER_USE_GATHER4_PO, d.dim) && d.offset != NULL) {
         ctx.out.Printf("#define GATHER4_PO_%s(v, s, o, c) textureGatherOffset(s, (v)%s, (o)%s, c)\n",
                        d.name, d.coord, d.offset);
      }
      if (gather && used(GLSHADER_USE_GATHER4_C, d.dim)) {
         if (d.offset != NULL) {
            ctx.out.Printf("#define GATHER4_C_%sShadow(v, r, s, o, c) textureGatherOffset(s, (v)%s, "
                           "%s, (o)%s)\n", d.name, d.coord, "(r).x", d.offset);
         } else {
            ctx.out.Printf("#define GATHER4_C_%sShadow(v, r, s, o, c) textureGather(s, (v)%s, %s)\n",
                           d.name, d.coord, "(r).x");
         }
      }
      if (gather && used(GLSHADER_USE_GATHER4_PO_C, d.dim) && d.offset != NULL) {
         ctx.out.Printf("#define GATHER4_PO_C_%sShadow(v, r, s, o, c) textureGatherOffset(s, (v)%s, "
                        "%s, (o)%s)\n", d.name, d.coord, "(r).x", d.offset);
      }
      if (used(GLSHADER_USE_LOD, d.dim)) {
         // The query returns two values, and the zeros fill them up to the vector that the body
         // expects. The spelling with LOD in capitals is that of the ARB extension.
         ctx.out.Printf("#define LOD_%s(v, s) vec4(textureQueryLOD(s, (v)%s), 0, 0)\n", d.name,
                        d.coord);
      }
   }
}


/*
 * The texel loads of the dimensions the program declares. The body passes
 * integer coordinates, the level in w, and the texture slot, which names
 * the stage's sampler variable.
 */
void
EmitLoadMacros(Link &ctx)
{
   static const struct {
      uint32 dim;
      const char *form;
   } kLoads[] = {
      { ZARN_DIM_1D, "#define LOAD_1D(v, s, o) texelFetchOffset(%s##s, (v).x, (v).w, (o).x)\n" },
      { ZARN_DIM_2D, "#define LOAD_2D(v, s, o) texelFetchOffset(%s##s, (v).xy, (v).w, (o).xy)\n" },
      { ZARN_DIM_3D, "#define LOAD_3D(v, s, o) texelFetchOffset(%s##s, (v).xyz, (v).w, (o).xyz)\n" },
      { ZARN_DIM_1DARRAY, "#define LOAD_1DArray(v, s, o) texelFetchOffset(%s##s, (v).xy, (v).w, (o).x)\n" },
      { ZARN_DIM_2DARRAY, "#define LOAD_2DArray(v, s, o) texelFetchOffset(%s##s, (v).xyz, (v).w, (o).xy)\n" },
      { ZARN_DIM_2DMS, "#define LOAD_2DMS(v, i, s, o) texelFetch(%s##s, (v).xy, (i))\n" },
      { ZARN_DIM_2DMSARRAY, "#define LOAD_2DMSArray(v, i, s, o) texelFetch(%s##s, (v).xyz, (i))\n" },
      { ZARN_DIM_BUFFER, "#define LOAD_Buffer(v, s, o) texelFetch(s, floatBitsToInt((v).x))\n%s" },
   };
   const GLShaderZarnStageInfo &info = *ctx.info;
   char prefix[16];
   // The naming pattern with an empty number leaves just the stage's sampler prefix, and the ## in
   // the macros joins it with the slot that the body passes.
   snprintf(prefix, sizeof prefix, ctx.names[ZARN_FILE_SAMP], "", "");
   for (const auto &row : kLoads) {
      for (uint32 slot = 0; slot < GLSHADER_MAX_RESOURCES; slot++) {
         // Declared resources are a bit set in words of 64. One slot of the dimension is enough to
         // need the macro, and the break keeps it from being defined again.
         if ((info.declaredResources[slot / 64] >> (slot % 64) & 1) != 0 &&
             info.resourceDims[slot] == row.dim) {
            ctx.out.Printf(row.form, row.dim == ZARN_DIM_BUFFER ? "" : prefix);
            break;
         }
      }
   }
}


const char *
SamplerDim(uint32 dim, bool shadow)
{
   // Raw and structured buffers are read through buffer samplers like typed ones. Dimensions that
   // have no comparison form return the plain name even if shadow is set.
   switch (dim) {
   case ZARN_DIM_1D: return shadow ? "1DShadow" : "1D";
   case ZARN_DIM_3D: return "3D";
   case ZARN_DIM_CUBE: return shadow ? "CubeShadow" : "Cube";
   case ZARN_DIM_1DARRAY: return shadow ? "1DArrayShadow" : "1DArray";
   case ZARN_DIM_2DARRAY: return shadow ? "2DArrayShadow" : "2DArray";
   case ZARN_DIM_BUFFER:
   case ZARN_DIM_RAW_BUFFER:
   case ZARN_DIM_STRUCTURED_BUFFER: return "Buffer";
   case ZARN_DIM_2DMS: return "2DMS";
   case ZARN_DIM_2DMSARRAY: return "2DMSArray";
   case ZARN_DIM_CUBEARRAY: return shadow ? "CubeArrayShadow" : "CubeArray";
   default: return shadow ? "2DShadow" : "2D";
   }
}


/* The fill-ins and fix-ups of the texture conversion kinds. */
const char *
ConversionText(uint32 kind)
{
   // The returned statements work on a local v inside ConvertTextureFormat. Kind 1 undoes a 10-bit
   // normalisation: a stored 1023 becomes (1023 - 512) / 511 = 1. An unknown kind changes nothing.
   // EmitTextures lists the kinds that merely fill in components by number, so a new kind of that
   // sort has to be added there too.
   switch (kind) {
   case 1: return "v.rgb=(v.bgr*1023.0-512.0)/511.0;\n";
   case 2: return "v.rgba=vec4(((v.bg * 255.0) - vec2(128.0))/127.0, v.r, 1.0);\n";
   case 3: return "v=vec4(v.r, v.g, v.b, 1.0);\n";
   case 4: return "v=vec4(v.r,1.0,1.0,1.0);\n";
   case 5: return "v=vec4(v.rg,1.0,1.0);\n";
   case 6: return "v=vec4(v.r,v.r,v.r,1.0);\n";
   case 7: return "v=vec4(0.0,0.0,0.0,v.r);\n";
   case 8: return "v=v.rrrg;\n";
   case 9: return "v.rgb=mat3(1.0,0.0,1.13983,1.0,-0.39465,-0.58060,1.0,2.03211,0.0)*v.rgb;\n";
   case 10: return "v=vec4(v.gr, 1.0, 1.0);\n";
   case 11: return "v=v.rrrr;\n";
   /* Unsigned normalised data that holds signed normalised values. */
   case 12: return "v=max(mix(v*(65535.0/32767.0), v*(65535.0/32767.0)-(65536.0/32767.0), "
                   "vec4(greaterThanEqual(v, vec4(0.5)))), vec4(-1.0));\n";
   // A stored byte of 200 reads as 200/255, which is above 0.5, and becomes 200/127 - 256/127 =
   // -56/127, the value of 200 taken as a signed byte. The byte 128 would give slightly less than
   // -1 and is clamped.
   case 13: return "v=max(mix(v*(255.0/127.0), v*(255.0/127.0)-(256.0/127.0), "
                   "vec4(greaterThanEqual(v, vec4(0.5)))), vec4(-1.0));\n";
   /* Packed formats that arrive as one 32-bit word in red. */
   case 14: return "uint w=floatBitsToUint(v.r);\n"
                   "v=vec4(vec3(w & 1023u, (w >> 10) & 1023u, (w >> 20) & 1023u) / 1023.0, "
                   "float(w >> 30) / 3.0);\n";
   // Red and green have 11 bits with 6 of mantissa, blue has 10 bits with 5. EmitTextures has to
   // provide unpackSmallFloat for this kind.
   case 15: return "uint w=floatBitsToUint(v.r);\n"
                   "v=vec4(unpackSmallFloat(w & 2047u, 6u), unpackSmallFloat((w >> 11) & 2047u, 6u), "
                   "unpackSmallFloat(w >> 22, 5u), 1.0);\n";
   case 16: return "v.g=v.r;\n";
   // The fields stay whole numbers and are handed over as bits, without the division that kind 14
   // makes.
   case 17: return "uint w=floatBitsToUint(v.r);\n"
                   "v=uintBitsToFloat(uvec4(w & 1023u, (w >> 10) & 1023u, (w >> 20) & 1023u, "
                   "w >> 30));\n";
   default: return "";
   }
}


/* A float of 5 exponent bits under mbits mantissa bits, without sign. */
const char kUnpackSmallFloat[] =
   "float unpackSmallFloat(uint bits, uint mbits) {\n"
   "   uint e = bits >> mbits;\n"
   "   float m = float(bits & ((1u << mbits) - 1u)) / float(1u << mbits);\n"
   "   if (e == 0u) {\n"
   "      return m * exp2(-14.0);\n"
   "   }\n"
   "   if (e == 31u) {\n"
   "      return m == 0.0 ? uintBitsToFloat(0x7F800000u) : uintBitsToFloat(0x7FC00000u);\n"
   "   }\n"
   "   return exp2(float(e) - 15.0) * (1.0 + m);\n"
   "}\n";


/* The standard multisample positions in sixteenths of a pixel; count n starts at n. */
const char kSamplePositions[] =
   "const ivec2 sample_pos[32] = ivec2[32](\n"
   "   ivec2(0, 0), ivec2(0, 0),\n"
   "   ivec2(4, 4), ivec2(-4, -4),\n"
   "   ivec2(-2, -6), ivec2(6, -2), ivec2(-6, 2), ivec2(2, 6),\n"
   "   ivec2(1, -3), ivec2(-1, 3), ivec2(5, 1), ivec2(-3, -5),\n"
   "   ivec2(-5, 5), ivec2(-7, -1), ivec2(3, 7), ivec2(7, -7),\n"
   "   ivec2(1, 1), ivec2(-1, -3), ivec2(-3, 2), ivec2(4, -1),\n"
   "   ivec2(-5, -2), ivec2(2, 5), ivec2(5, 3), ivec2(3, -5),\n"
   "   ivec2(-2, 6), ivec2(0, -7), ivec2(-4, -6), ivec2(-6, 4),\n"
   "   ivec2(-8, 0), ivec2(7, -4), ivec2(6, 7), ivec2(-7, -8));\n"
   "vec4 SAMPLE_POS(uint numSamples, bool pattern, int sampleIndex) {\n"
   "   if (!pattern || sampleIndex < 0 || uint(sampleIndex) >= numSamples || numSamples > 16u ||\n"
   "       (numSamples & (numSamples - 1u)) != 0u) {\n"
   "      return vec4(0.0);\n"
   "   }\n"
   "   return vec4(vec2(sample_pos[numSamples + uint(sampleIndex)]) / 16.0, 0.0, 0.0);\n"
   "}\n";


/* The stage's texture-unit limit, beyond which samplers are bindless. */
uint32
TextureUnitLimit(uint32 stage)
{
   // The rows are in the order of the stage numbers. A limit of 0 counts as unknown and is
   // replaced by the largest slot count, so no slot is then treated as bindless.
   static const uint32 kUnits[] = { GLMANAGER_UNITS_VERTEX, GLMANAGER_UNITS_FRAGMENT,
                                    GLMANAGER_UNITS_GEOMETRY, GLMANAGER_UNITS_TESS_CONTROL,
                                    GLMANAGER_UNITS_TESS_EVAL, GLMANAGER_UNITS_COMPUTE };
   uint32 n = glManager.textureUnits[kUnits[stage]];
   return n != 0 ? n : GLSHADER_MAX_RESOURCES;
}


/* RESINFO: the size at a level, zeros up to three components, and the level count. */
void
EmitQuerySamplerInfo(Link &ctx, uint32 slot, uint32 dim, const char *name, bool bound)
{
   // The body asks for the size through this macro. An unbound texture reports zeros in all
   // fields, the level count included.
   ctx.out.Printf("#define QuerySamplerInfo%u(LEVEL) ", slot);
   if (!bound) {
      ctx.out.Put("ivec4(0)\n");
      return;
   }
   ctx.out.Printf("ivec4(textureSize(%s", name);
   switch (dim) {
   case ZARN_DIM_BUFFER:
   case ZARN_DIM_RAW_BUFFER:
   case ZARN_DIM_STRUCTURED_BUFFER: ctx.out.Put("), 0, 0, 0)\n"); return;
   case ZARN_DIM_2DMS: ctx.out.Put("), 0, 0)\n"); return;
   case ZARN_DIM_2DMSARRAY: ctx.out.Put("), 0)\n"); return;
   default: break;
   }
   // This counts what textureSize returns, not the coordinates: a cube has two sizes, a 1D array
   // has width and layers, and a cube array has three.
   uint32 components = dim == ZARN_DIM_1D ? 1 :
                       dim == ZARN_DIM_3D || dim == ZARN_DIM_2DARRAY || dim == ZARN_DIM_CUBEARRAY ?
                       3 : 2;
   static const char *const kPad[] = { "", ", LEVEL), 0, 0, ", ", LEVEL), 0, ", ", LEVEL), " };
   // Without the extension the level count comes from a uniform. Its declaration may follow the
   // macro, since the name is looked up where the macro is used.
   if (ulvoExt_GL_ARB_texture_query_levels.supported) {
      ctx.out.Printf("%stextureQueryLevels(%s))\n", kPad[components], name);
   } else {
      int stage = int(ctx.stage);
      ctx.out.Printf("%snum%dLevels%d)\n", kPad[components], stage, int(slot));
      ctx.out.Printf("uniform int num%dLevels%d;\n", stage, int(slot));
   }
}


void
EmitTextures(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   char letter = GLShaderZarnStageLetter(ctx.stage);
   if (info.usesSampleInfo) {
      ctx.out.Put(kSamplePositions);
   }
   for (uint32 slot = 0; slot < GLSHADER_MAX_RESOURCES; slot++) {
      if ((info.declaredResources[slot / 64] >> (slot % 64) & 1) == 0) {
         continue;
      }
      uint32 dim = info.resourceDims[slot];
      uint32 ret = info.resourceReturns[slot];
      bool shadow = (info.comparedResources[slot / 64] >> (slot % 64) & 1) != 0;
      // Raw and structured buffers are fetched as unsigned words whatever return type is declared.
      // The comparison relies on their dimension numbers lying above all others.
      const char *prefix = dim >= ZARN_DIM_RAW_BUFFER || ret == ZARN_RETURN_UINT ? "u" :
                           ret == ZARN_RETURN_SINT ? "i" : "";
      char name[256], unit[16];
      snprintf(unit, sizeof unit, "%u", slot);
      snprintf(name, sizeof name, ctx.names[ZARN_FILE_SAMP], unit, "");
      const char *bindless = slot >= TextureUnitLimit(ctx.stage) &&
                             ulvoExt_GL_ARB_bindless_texture.supported ?
                                "layout(bindless_sampler) " : "";
      ctx.out.Printf("%suniform %ssampler%s %s;\n", bindless, prefix, SamplerDim(dim, false), name);
      // GLSL keeps comparison and plain sampling in different sampler types, so a texture that is
      // compared gets a second variable with the suffix _c beside the first.
      if (shadow) {
         ctx.out.Printf("%suniform sampler%s %s_c;\n", bindless, SamplerDim(dim, true), name);
      }
      bool bound = (ctx.link->boundTextures[slot / 64] >> (slot % 64) & 1) != 0;
      if (info.usesSampleInfo) {
         ctx.out.Printf("uniform uint num%dSamples%d;\nuniform bool samplePattern%d_%d;\n",
                        int(ctx.stage), int(slot), int(ctx.stage), int(slot));
      }
      EmitQuerySamplerInfo(ctx, slot, dim, name, bound);
      /* Buffer views that start past the first element read through an offset. */
      char offset[32] = "";
      // The uniform is declared for the marked slots alone. Others get an empty text, so that
      // their fetches carry no addition.
      if (bound && (ctx.link->offsetBuffers[slot / 64] >> (slot % 64) & 1) != 0) {
         ctx.out.Printf("uniform int tbd_%c%u;\n", letter, slot);
         snprintf(offset, sizeof offset, "+tbd_%c%u", letter, slot);
      }
      // Typed buffers have their own load function and need no format conversion, so the loop goes
      // on to the next slot. The LOAD_Buffer macro passes its first argument to texelFetch as bits
      // of an integer.
      if (dim == ZARN_DIM_BUFFER) {
         if (bound) {
            ctx.out.Printf("%svec4 ld_tb_%c%u(int p) {\n   %svec4 v = texelFetch(%s, p%s);\n   return v;\n}\n",
                           prefix, letter, slot, prefix, name, offset);
         } else {
            ctx.out.Printf("#define ld_tb_%c%u(a) %svec4(0)\n", letter, slot, prefix);
         }
         continue;
      }
      if (dim >= ZARN_DIM_RAW_BUFFER) {
         if (bound) {
            ctx.out.Printf("#define FetchDirect_%c%u(p) texelFetch(%s, p%s)\n", letter, slot, name,
                           offset);
         } else {
            ctx.out.Printf("#define FetchDirect_%c%u(p) uvec4(0)\n", letter, slot);
         }
         continue;
      }
      // The body calls the conversion for unbound slots too, so the name has to exist; it then
      // yields zeros.
      if (!bound) {
         ctx.out.Printf("#define ConvertTextureFormat%u(a) vec4(0)\n", slot);
         continue;
      }
      ctx.out.Printf("vec4 ConvertTextureFormat%u(vec4 v) {\n", slot);
      uint32 kind = ctx.link->textureConversions[slot];
      bool swizzled = (ctx.link->swizzledTextures[slot / 64] >> (slot % 64) & 1) != 0;
      // These kinds do no more than place components and fill in constants. They are left out when
      // the link record marks the texture as swizzled, while the kinds that compute values run
      // either way.
      bool fillIn = (kind >= 3 && kind <= 8) || kind == 10 || kind == 16;
      if (kind == 15 && ctx.out.s.find("float unpackSmallFloat(") == std::string::npos) {
         /* Before the function that calls it, once. */
         size_t at = ctx.out.s.rfind("vec4 ConvertTextureFormat");
         // The helper is needed in front of the function whose head was just written, so it is
         // inserted into the text at that point. The last occurrence is the current function, and
         // the search in the condition keeps a second slot of this kind from adding it again.
         ctx.out.s.insert(at, kUnpackSmallFloat);
      }
      if (!(fillIn && swizzled)) {
         ctx.out.Put(ConversionText(kind));
      }
      // enableGammaDecodes has one bit for each of 32 slots and is declared in pixel stages alone.
      // The decode follows the sRGB curve, with the linear part up to 0.04045, and leaves alpha as
      // it is.
      if (ctx.stage == ZARN_PROGRAM_PIXEL && slot < 32) {
         ctx.out.Printf("if ((enableGammaDecodes & (1u << %u)) != 0u) {\n"
                        "vec3 small = vec3(lessThanEqual(v.rgb, vec3(0.04045)));\n"
                        "vec3 linear = pow((v.rgb + 0.055) / 1.055, vec3(2.4));\n"
                        "v.rgb = mix(linear, v.rgb / 12.92, small);\n}\n", slot);
      }
      ctx.out.Put("return v;\n}\n");
   }
}


void
EmitResourceHelpers(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   char letter = GLShaderZarnStageLetter(ctx.stage);
   for (uint32 slot = 0; slot < GLSHADER_MAX_CONSTANT_BUFFERS; slot++) {
      // Reads at or past the uniform count return zeros rather than reaching outside the buffer.
      // The index is unsigned, so a negative number turns into a very large one and is caught as
      // well.
      if ((info.boundedConstantBuffers >> slot & 1) != 0) {
         char name[16];
         snprintf(name, sizeof name, "%cc_%d", letter, int(slot));
         ctx.out.Printf("uniform uint cnt_%s;\nvec4 ldbounded_%s(uint u){return u<cnt_%s?%s[u]:vec4(0);}\n",
                        name, name, name, name);
      }
   }
   EmitSampleMacros(ctx);
   EmitLoadMacros(ctx);
   EmitTextures(ctx);
   GLShaderZarnEmitViews(ctx.out, info, *ctx.link);
   if (info.usesDoubles) {
      GLShaderZarnEmitDoubleHelpers(ctx.out);
   }
}


/* The vertex count of a geometry program's input primitive. */
uint32
InputVertices(const GLShaderZarnStageInfo &info)
{
   // Points, lines and triangles have 1, 2 and 3 vertices, and the two adjacency forms have 4 and
   // 6. Patch lists follow with p - 4 vertices, so 5 stands for one control point and 36 for 32,
   // the largest.
   static const uint32 kCounts[] = { 1, 2, 3, 4, 6 };
   uint32 p = info.gsInputPrimitive;
   if (p < ARRAYSIZE(kCounts)) {
      return kCounts[p];
   }
   VERIFY(p <= 36);
   return p - 4;
}


/* Hull, domain and compute stages. */

void
EmitThreadIdVariables(Link &ctx)
{
   // The names are filled by EmitTessPrologue from the same bits; a bit handled in one place has
   // to be handled in the other.
   static const struct { uint32 bit; const char *name; } kIds[] = {
      { GLSHADER_TID, "tid" }, { GLSHADER_TID_GROUP, "gid" }, { GLSHADER_TID_IN_GROUP, "tid_g" },
      { GLSHADER_TID_FLATTENED, "tid_gf" },
   };
   for (const auto &id : kIds) {
      if ((ctx.info->threadIds & id.bit) != 0) {
         ctx.out.Printf("vec3 %s;\n", id.name);
      }
   }
}


/* The hull program bound with a domain program, or NULL. */
const GLShaderZarnStageInfo *
BoundHull(const Link &ctx)
{
   const GLShaderZarnShader *hull = ctx.key->shaders[ZARN_PROGRAM_HULL];
   return hull != NULL ? &hull->info : NULL;
}


/*
 * The patch constants: the first 30 registers in one patch array, the
 * registers above each in a per-vertex varying of its own.
 */
void
EmitPatchConstants(Link &ctx)
{
   // A domain program may read fewer patch constants than the hull program writes. It takes the
   // larger count, so that both declare an array of the same length.
   bool hull = ctx.stage == ZARN_PROGRAM_HULL;
   uint32 regs = ctx.info->patchRegisters;
   if (!hull && BoundHull(ctx) != NULL) {
      regs = MAX(regs, BoundHull(ctx)->patchRegisters);
   }
   if (regs == 0) {
      return;
   }
   char count[16], name[256];
   // Registers 0 to 29 fit in the array. With 33 registers the array has 30, and registers 30 to
   // 32 become patch_const_varying0 to 2.
   snprintf(count, sizeof count, "%u", MIN(regs, 30u));
   snprintf(name, sizeof name, ctx.names[ZARN_FILE_INPUT_PATCH_CONSTANT], count);
   ctx.out.Printf(hull ? "patch out vec4 %s;\n" : "patch in vec4 %s;\n", name);
   static bool logged;
   for (uint32 r = 30; r < regs; r++) {
      if (!logged) {
         logged = true;
         Log_Info("%s - found patch constant index >= 30, separating into varying output\n",
                  "EmitDeclarations");
      }
      ctx.out.Printf(hull ? "out vec4 patch_const_varying%u[];\n" :
                            "in vec4 patch_const_varying%u[];\n", r - 30);
   }
}


uint32
HullOutputVertices(const GLShaderZarnStageInfo &info)
{
   // A program without a count for its outputs passes its inputs on, so their number is used. The
   // 1 at the end keeps the layout line valid.
   return info.outputControlPointCount != 0 ? info.outputControlPointCount :
          info.inputControlPointCount != 0 ? info.inputControlPointCount : 1;
}


void
EmitHullExtras(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   ctx.out.Printf("layout ( vertices = %d ) out;\n", int(HullOutputVertices(info)));
   ctx.out.Printf("uint dim = %d;\n", int(info.inputRegisters));
   if (info.tessPartitioning == ZARN_TESS_PARTITIONING_POW2) {
      /*
       * Power-of-two cuts: a factor taken into [1, 64] and rounded up to
       * the next power of two, cut in equal steps; a factor that is not
       * above zero (or not a number) is kept, so its patch is still culled.
       */
      ctx.out.Put("float pow2_factor(float f) {\n"
                  "return f > 0.0 ? float(1 << (findMSB(int(ceil(clamp(f, 1.0, 64.0))) - 1) + 1))"
                  " : f;\n}\n");
   }
   // No control points are computed, so there is nothing to copy early or to wait for. The empty
   // definitions let EmitHullMain write the same calls for both cases.
   if (!info.hasControlPointPhase) {
      ctx.out.Put("#define BARRIER()\nvoid COPY_OCP(){}\n");
      return;
   }
   // Copying the control points and then waiting lets the phases that follow read the results of
   // all invocations through the output arrays.
   ctx.out.Put("#define BARRIER() barrier();\nvoid COPY_OCP() {\n");
   for (uint32 i = 0; i < info.outputCount; i++) {
      CopyOut(ctx, info.outputs[i], "\n");
   }
   ctx.out.Put("\n}\n");
}


void
EmitTessDeclarations(Link &ctx)
{
   if (IsTessStage(ctx.stage)) {
      EmitPatchConstants(ctx);
   }
   if (ctx.stage == ZARN_PROGRAM_HULL) {
      EmitHullExtras(ctx);
   }
}


/* The tessellator's layout, from the bound hull program or the domain program's own. */
void
EmitTessLayout(Link &ctx)
{
   const GLShaderZarnStageInfo &t = BoundHull(ctx) != NULL ? *BoundHull(ctx) : *ctx.info;
   // The tables are indexed by the values of the declarations; a line output has no word in GLSL
   // and is left empty. The first two partitionings both give equal spacing. A value outside the
   // tables ends in NOT_REACHED.
   static const char *const kDomains[] = { "isolines", "triangles", "quads" };
   static const char *const kSpacing[] = { ", equal_spacing", ", equal_spacing",
                                           ", fractional_odd_spacing",
                                           ", fractional_even_spacing" };
   static const char *const kPrimitives[] = { ", point_mode", "", ", ccw", ", cw" };
   if (t.tessDomain >= ARRAYSIZE(kDomains) || t.tessPartitioning >= ARRAYSIZE(kSpacing) ||
       t.tessOutputPrimitive >= ARRAYSIZE(kPrimitives)) {
      NOT_REACHED();
   }
   ctx.out.Printf("layout( %s%s%s) in;\n", kDomains[t.tessDomain], kSpacing[t.tessPartitioning],
                  kPrimitives[t.tessOutputPrimitive]);
}


/*
 * A hull program without a control-point phase hands its input control
 * points on unchanged: the inputs it does not write become outputs.
 */
bool
IsPassedThrough(const Link &ctx, const GLShaderZarnSlot &slot)
{
   if (ctx.info->hasControlPointPhase) {
      return false;
   }
   // Built-ins are left out because they reach the next stage by other means than a named varying.
   // The mask plays no part in the search for an output of the same semantic.
   Varying in = VaryingOf(ctx, slot, true);
   return !(in.entry != NULL && in.entry->builtIn) &&
          FindOutput(ctx.info, GLSHADER_SLOT_SEMANTIC(slot), slot.semanticIndex) == NULL;
}


void
EmitHullPassThroughOutputs(Link &ctx)
{
   for (uint32 i = 0; i < ctx.info->inputCount; i++) {
      const GLShaderZarnSlot &slot = ctx.info->inputs[i];
      if (!IsPassedThrough(ctx, slot)) {
         continue;
      }
      Varying in = VaryingOf(ctx, slot, true);
      Varying out = VaryingOf(ctx, slot, false);
      // EmitHullMain assigns the input to this output as a whole, so both need the same type. The
      // input's mask may have been widened by what the vertex program writes, and the output takes
      // it over.
      out.mask = in.mask;
      ctx.out.Printf("out %s %s[];\n", VaryingType(out), out.name);
   }
}


void
EmitTessPrologue(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   // EmitPrologue calls this for all stages; the tests on stage and usage make it write nothing
   // where it does not apply.
   if (IsTessStage(ctx.stage) && info.usesControlPointId) {
      ctx.out.Put("ctrlPtID = intBitsToFloat(ivec4(gl_InvocationID));\n");
   }
   if (ctx.stage == ZARN_PROGRAM_DOMAIN && info.usesDomainPoint) {
      ctx.out.Put("domainPt = gl_TessCoord;\n");
   }
   static const struct { uint32 bit; const char *line; } kIds[] = {
      { GLSHADER_TID, "tid = uintBitsToFloat(gl_GlobalInvocationID);\n" },
      { GLSHADER_TID_GROUP, "gid = uintBitsToFloat(gl_WorkGroupID);\n" },
      { GLSHADER_TID_IN_GROUP, "tid_g = uintBitsToFloat(gl_LocalInvocationID);\n" },
      { GLSHADER_TID_FLATTENED, "tid_gf = uintBitsToFloat(uvec3(gl_LocalInvocationIndex));\n" },
   };
   for (const auto &id : kIds) {
      if ((info.threadIds & id.bit) != 0) {
         ctx.out.Put(id.line);
      }
   }
}


/* The phase driver and the copies that follow it: outputs, pass-through and factors. */
void
EmitHullMain(Link &ctx)
{
   const GLShaderZarnStageInfo &info = *ctx.info;
   // The control-point function runs first and its results are published, then the patch phases
   // run in order. Moving the copy or the barrier behind the phases would let them read control
   // points that other invocations have not written yet.
   ctx.out.Put("hull_ctrl();\n");
   ctx.out.Put("\nCOPY_OCP();\nBARRIER();\n\n");
   for (uint32 i = 0; i < info.hullPhaseCount; i++) {
      ctx.out.Printf("hull_fn_%u();\n", i);
   }
   // Without a control-point phase COPY_OCP is empty, and this loop is what writes the outputs.
   for (uint32 i = 0; i < info.outputCount; i++) {
      CopyOut(ctx, info.outputs[i], "\n");
   }
   for (uint32 i = 0; i < info.inputCount; i++) {
      const GLShaderZarnSlot &slot = info.inputs[i];
      if (IsPassedThrough(ctx, slot)) {
         Varying in = VaryingOf(ctx, slot, true);
         Varying out = VaryingOf(ctx, slot, false);
         ctx.out.Printf("%s[gl_InvocationID] = %s[gl_InvocationID]%s;\n", out.name, in.name, "");
      }
   }
   for (uint32 i = 0; i < info.tessFactorCount; i++) {
      const GLShaderZarnSlot &slot = info.tessFactors[i];
      const SemanticName *e = Entry(gHSToDS, GLSHADER_SLOT_SEMANTIC(slot));
      if (e == NULL) {
         continue;
      }
      uint32 mask = GLSHADER_SLOT_MASK(slot);
      // The factor is one component of its register: a mask of 4 selects z. An empty mask falls
      // back to x, because the bit count of 0 is undefined.
      char component = "xyzw"[mask == 0 ? 0 : __builtin_ctz(mask)];
      // The helper rounds up: 5 becomes 8 by way of findMSB(4) + 1 = 3, and 4 stays 4. A factor of
      // 1 gives findMSB(0) = -1 and so 1 << 0, which is 1.
      const bool pow2 = info.tessPartitioning == ZARN_TESS_PARTITIONING_POW2;
      if (slot.reg < 30) {
         ctx.out.Printf("%s = %spatch_const[%u].%c%s;\n", e->name, pow2 ? "pow2_factor(" : "",
                        uint32(slot.reg), component, pow2 ? ")" : "");
      } else {
         ctx.out.Printf("%s = %spatch_const_varying%u[gl_InvocationID].%c%s;\n", e->name,
                        pow2 ? "pow2_factor(" : "", uint32(slot.reg) - 30, component,
                        pow2 ? ")" : "");
      }
   }
}

} // namespace


void
GLShaderZarn_InitSemanticTables(void)
{
   // The table starts empty and gets three built-ins, so all other vertex inputs are named from
   // their register, whatever semantic they declare.
   std::fill(gVSInputs, gVSInputs + kSemantics, SemanticName{});
   gVSInputs[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveID", 1, 1, 0, 1 };
   gVSInputs[ZARN_SEMANTIC_INSTANCEID] = { "gl_InstanceID", 1, 1, 0, 1 };
   gVSInputs[ZARN_SEMANTIC_VERTEXID] = { "vertexID", 1, 1, 0, 1 };
   // FillNames clears the table, so the special rows of each table have to follow its call.
   FillNames(gGSInputs, "gs_");
   gGSInputs[ZARN_SEMANTIC_CULL_DISTANCE] = {};
   gGSInputs[ZARN_SEMANTIC_CLIP_DISTANCE] = { "gs_ClipDistance", 0, 0, 0, 1 };
   FillNames(gVSToGS, "gs_");
   gVSToGS[ZARN_SEMANTIC_CLIP_DISTANCE] = { "gl_ClipDistance", 0, 1, 1, 1 };
   /* The geometry stage reads the point size as gs_pointSize0[], as it reads every input. */
   gVSToGS[ZARN_SEMANTIC_PSIZE] = { "gs_pointSize", 0, 0, 0, 1 };
   FillNames(gVSToPS, "fs_");
   gVSToPS[ZARN_SEMANTIC_CLIP_DISTANCE] = { "gl_ClipDistance", 0, 1, 1, 1 };
   std::fill(gPSOutputs, gPSOutputs + kSemantics, SemanticName{});
   gPSOutputs[ZARN_SEMANTIC_COLOR] = { "fragColor", 0, 0, 0, 4 };
   gGSInputs[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveIDIn", 1, 1, 0, 1 };
   gVSToGS[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveID", 1, 1, 0, 1 };
   gVSToPS[ZARN_SEMANTIC_PSIZE] = { "gl_PointSize", 0, 1, 0, 1 };
   gVSToPS[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveID", 1, 1, 0, 1 };
   // The copy has to wait until the rows of gVSToPS are complete. What is then changed in gGSToPS,
   // such as the primitive number becoming a real varying, does not touch the vertex table.
   memcpy(gGSToPS, gVSToPS, sizeof gGSToPS);
   gGSToPS[ZARN_SEMANTIC_PRIM_ID] = { "PrimitiveID", 1, 0, 0, 1 };
   gGSToPS[ZARN_SEMANTIC_VIEWPORTINDEX] = { "fs_viewportIndex", 1, 0, 0, 1 };
   gGSToPS[ZARN_SEMANTIC_LAYER] = { "fs_layer", 1, 0, 0, 1 };
   memcpy(gPSInputs, gVSToPS, sizeof gPSInputs);
   // In the pixel stage the position is the window position, and the rows below that hold gl_
   // names are read from GL rather than from the stage before.
   gPSInputs[ZARN_SEMANTIC_POSITION] = { "gl_FragCoord", 0, 1, 0, 4 };
   gPSInputs[ZARN_SEMANTIC_PSIZE] = {};
   gPSInputs[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveID", 1, 1, 0, 1 };
   gPSInputs[ZARN_SEMANTIC_SAMPLE] = { "gl_SampleID", 1, 1, 0, 1 };
   gPSInputs[ZARN_SEMANTIC_IS_FRONTFACE] = { "gl_FrontFacing?-1:0", 1, 1, 0, 1 };
   memcpy(gPSInputsAfterGS, gPSInputs, sizeof gPSInputsAfterGS);
   gPSInputsAfterGS[ZARN_SEMANTIC_PRIM_ID] = { "PrimitiveID", 1, 0, 0, 1 };
   gPSInputsAfterGS[ZARN_SEMANTIC_VIEWPORTINDEX] = { "fs_viewportIndex", 1, 0, 0, 1 };
   gPSInputsAfterGS[ZARN_SEMANTIC_LAYER] = { "fs_layer", 1, 0, 0, 1 };
   FillNames(gVSToHS, "hs_");
   FillNames(gHSToDS, "ds_");
   // Both tables serve as an output table of one stage and an input table of the next, so these
   // rows hold for both sides.
   for (SemanticName *t : { gVSToHS, gHSToDS }) {
      t[ZARN_SEMANTIC_PSIZE] = { "gl_PointSize", 0, 1, 0, 1 };
      t[ZARN_SEMANTIC_PRIM_ID] = { "gl_PrimitiveID", 1, 1, 0, 1 };
      t[ZARN_SEMANTIC_CLIP_DISTANCE] = { "gl_ClipDistance", 0, 1, 1, 1 };
   }
   // The order is that of the semantic numbers from the first quad edge on: six factors for quads,
   // four for triangles and two for lines. For lines the first semantic goes to outer level 1 and
   // the second to outer level 0.
   static const char *const kFactors[] = {
      "gl_TessLevelOuter[0]", "gl_TessLevelOuter[1]", "gl_TessLevelOuter[2]",
      "gl_TessLevelOuter[3]", "gl_TessLevelInner[0]", "gl_TessLevelInner[1]",
      "gl_TessLevelOuter[0]", "gl_TessLevelOuter[1]", "gl_TessLevelOuter[2]",
      "gl_TessLevelInner[0]", "gl_TessLevelOuter[1]", "gl_TessLevelOuter[0]",
   };
   for (uint32 i = 0; i < ARRAYSIZE(kFactors); i++) {
      gHSToDS[ZARN_SEMANTIC_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR + i] = { kFactors[i], 0, 1, 0, 1 };
   }
   // Taken after the base tables are finished, so the sprite versions differ from them in the
   // generic row alone.
   memcpy(gPSInputsSprite, gPSInputs, sizeof gPSInputsSprite);
   memcpy(gPSInputsSpriteAfterGS, gPSInputsAfterGS, sizeof gPSInputsSpriteAfterGS);
   // The setting is read once, while the tables are built; changing it later does not change the
   // names. The coordinate is a two-component value without an index, so all texture coordinates
   // read the same one.
   if (kvrConfig.kvr_gl_emulatePointSprite) {
      /* The generated point-sprite stage's coordinate replaces every texture coordinate. */
      gPSInputsSprite[ZARN_SEMANTIC_GENERIC] = { "fs_PointCoord", 0, 0, 0, 2, 1 };
      gPSInputsSpriteAfterGS[ZARN_SEMANTIC_GENERIC] = { "fs_PointCoord", 0, 0, 0, 2, 1 };
   } else {
      gPSInputsSprite[ZARN_SEMANTIC_GENERIC] = { "gl_PointCoord", 0, 1, 0, 2, 1 };
      gPSInputsSpriteAfterGS[ZARN_SEMANTIC_GENERIC] = { "gl_PointCoord", 0, 1, 0, 2, 1 };
   }
   // The extension flags have to be known by the time this function runs. The built-ins replace
   // the fs_ varyings in writer and readers together, since a change on one side alone would break
   // the link.
   if (ulvoExt_GL_ARB_fragment_layer_viewport.supported) {
      for (SemanticName *t : { gGSToPS, gPSInputsAfterGS, gPSInputsSpriteAfterGS }) {
         t[ZARN_SEMANTIC_VIEWPORTINDEX] = { "gl_ViewportIndex", 1, 1, 0, 1 };
         t[ZARN_SEMANTIC_LAYER] = { "gl_Layer", 1, 1, 0, 1 };
      }
   }
}


Bool
GLShaderZarnhasNvidiaTessAttribBug(uint32 stage, Bool hasPrevious, uint32 inputRegisters,
                                   uint32 outputRegisters)
{
   if (!glManager.isNVIDIA || ulvoState.nvidiaMajor > 417) {
      return FALSE;
   }
   // A domain program is affected only when both its inputs and its outputs exceed 30 registers;
   // for a hull program the outputs alone decide.
   bool bug = (stage == ZARN_PROGRAM_HULL && outputRegisters > 30 && hasPrevious) ||
              (stage == ZARN_PROGRAM_DOMAIN && hasPrevious && inputRegisters > 30 &&
               outputRegisters > 30);
   static bool logged[6];
   if (bug && !logged[stage]) {
      logged[stage] = true;
      Log_Info("%s - Reducing the size of O[] due to a segfault Nvidia bug in HS shaders. This "
               "will avoid a crash in hoq until the NVIDIA driver is fixed as per internal bug: "
               "2230847, nvidia bug: 2438753.\n", "GLShaderZarnhasNvidiaTessAttribBug");
   }
   return bug;
}


char *
GLShaderZarn_AssembleStage(const GLShaderZarnShader *shader, const GLShaderZarnShader *prev,
                           const GLShaderZarnShader *pixel, const GLShaderZarnPipelineKey *key,
                           const GLShaderZarnLinkRecord *link)
{
   Link ctx;
   ctx.shader = shader;
   ctx.info = &shader->info;
   ctx.stage = shader->info.stage;
   ctx.prev = prev != NULL ? &prev->info : NULL;
   ctx.pixel = pixel != NULL ? &pixel->info : NULL;
   ctx.key = key;
   ctx.link = link;
   ctx.names = GLShaderZarnGetNamingTable(ctx.stage);
   ctx.vertexCount = 1;
   switch (ctx.stage) {
   case ZARN_PROGRAM_VERTEX:
      ctx.inputs = gVSInputs;
      // A hull program comes directly behind the vertex program, so it is tested before the
      // geometry stage, which then follows the domain program.
      ctx.outputs = key->shaders[ZARN_PROGRAM_HULL] != NULL ? gVSToHS :
                    GeometryFollows(*key) ? gVSToGS : gVSToPS;
      ctx.inPrefix = "A";
      ctx.outPrefix = "V";
      break;
   case ZARN_PROGRAM_PIXEL:
      // Layer, viewport and primitive number arrive as varyings behind a geometry program, so the
      // input table depends on the stage that precedes this one.
      if (prev != NULL && prev->info.stage == ZARN_PROGRAM_GEOMETRY) {
         ctx.inputs = key->pointSprites ? gPSInputsSpriteAfterGS : gPSInputsAfterGS;
      } else {
         ctx.inputs = key->pointSprites ? gPSInputsSprite : gPSInputs;
      }
      ctx.outputs = gPSOutputs;
      ctx.inPrefix = prev != NULL && prev->info.stage == ZARN_PROGRAM_GEOMETRY ? "V" : "V";
      ctx.outPrefix = "O";
      break;
   case ZARN_PROGRAM_GEOMETRY:
      ctx.inputs = gGSInputs;
      ctx.outputs = gGSToPS;
      ctx.inPrefix = "V";
      ctx.outPrefix = "V";
      ctx.vertexCount = InputVertices(shader->info);
      break;
   case ZARN_PROGRAM_HULL:
      ctx.inputs = gVSToHS;
      ctx.outputs = gHSToDS;
      ctx.inPrefix = "A";
      ctx.outPrefix = "H";
      ctx.vertexCount = MAX(shader->info.inputControlPointCount, 1u);
      break;
   case ZARN_PROGRAM_DOMAIN:
      ctx.inputs = gHSToDS;
      ctx.outputs = GeometryFollows(*key) ? gVSToGS : gVSToPS;
      ctx.inPrefix = "H";
      ctx.outPrefix = "D";
      // The count of the program itself comes first, then what the bound hull program puts out. At
      // least one vertex is assumed, so that V does not become empty.
      ctx.vertexCount = shader->info.inputControlPointCount != 0 ?
                           shader->info.inputControlPointCount :
                        key->shaders[ZARN_PROGRAM_HULL] != NULL ?
                           HullOutputVertices(key->shaders[ZARN_PROGRAM_HULL]->info) : 1;
      break;
   case ZARN_PROGRAM_COMPUTE:
      ctx.inputs = gVSInputs;
      ctx.outputs = gPSOutputs;
      ctx.inPrefix = "C";
      ctx.outPrefix = "C";
      break;
   default:
      NOT_REACHED();
   }
   ctx.outputLimit = shader->info.outputRegisters;
   // O is then declared with 31 registers, and the copies of higher registers are left out to
   // match.
   if (GLShaderZarnhasNvidiaTessAttribBug(ctx.stage, prev != NULL, shader->info.inputRegisters,
                                          shader->info.outputRegisters)) {
      ctx.outputLimit = 31;
   }

   Text &out = ctx.out;
   // The text is not valid GLSL, so compiling it fails with the name in plain sight instead of
   // drawing something wrong.
   if (shader->info.functionTables) {
      out.Put("void main() {dynamic_linked_not_supported}");
   } else {
      out.Put(glManager.glslLevel == GLMANAGER_GLSL_400 ? "#version 400\n" : "#version 150\n");
      // Extensions follow the version line, variables and declarations come before main(), which
      // uses them. Stream macros and resource helpers can follow main(), because the body behind
      // this text is what calls them.
      EmitExtensions(ctx, kStageBits[ctx.stage]);
      EmitRegisterVariables(ctx);
      EmitDeclarations(ctx);
      if (ctx.stage == ZARN_PROGRAM_DOMAIN) {
         EmitTessLayout(ctx);
      }
      EmitMain(ctx);
      if (ctx.stage == ZARN_PROGRAM_GEOMETRY) {
         EmitStreamMacros(ctx);
      }
      EmitResourceHelpers(ctx);
   }
   // The text goes to the caller as a plain C string from the transient pool, with its terminator
   // included in the copy.
   char *text = static_cast<char *>(KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLTRANSIENT, out.s.size() + 1));
   memcpy(text, out.s.c_str(), out.s.size() + 1);
   return text;
}


void
GLShaderZarnAppendExtensions(std::string &out, uint32 stage)
{
   // The stage indexes kStageBits. The empty context is enough here, since the extension lines
   // need nothing but its text buffer.
   VERIFY(stage < ARRAYSIZE(kStageBits));
   Link ctx = {};
   EmitExtensions(ctx, kStageBits[stage]);
   out += ctx.out.s;
}


void
GLShaderZarnAppendAdjust(std::string &out, const GLShaderZarnPipelineKey *key)
{
   // The stream layout is not requested, so a captured position is declared as a plain output.
   AdjustCoordinateSystem(out, *key);
}


uint32
GLShaderZarnPassVaryings(const GLShaderZarnStageInfo *vs, const GLShaderZarnStageInfo *pixel,
                         GLShaderZarnPassVarying out[GLSHADER_MAX_OUTPUT_SLOTS])
{
   // Two contexts look at the same slots: one names them as a vertex program in front of a
   // geometry stage does, the other as a geometry program in front of the pixel stage. Neither has
   // a key, which the naming functions called here do not need. A generic output 0 gives
   // gs_generic0 to read and fs_generic0 to write.
   Link from = {};
   from.stage = ZARN_PROGRAM_VERTEX;
   from.info = vs;
   from.outputs = gVSToGS;
   from.outPrefix = "V";
   Link to = {};
   to.stage = ZARN_PROGRAM_GEOMETRY;
   to.info = vs;
   to.pixel = pixel;
   to.outputs = gGSToPS;
   to.outPrefix = "V";
   uint32 n = 0;
   for (uint32 i = 0; i < vs->outputCount; i++) {
      const GLShaderZarnSlot &slot = vs->outputs[i];
      uint32 semantic = GLSHADER_SLOT_SEMANTIC(slot);
      if (semantic == ZARN_SEMANTIC_POSITION || semantic == ZARN_SEMANTIC_CLIP_DISTANCE) {
         continue;   /* the generated stage makes both */
      }
      Varying in = VaryingOf(from, slot, false);
      Varying o = VaryingOf(to, slot, false);
      GLShaderZarnPassVarying &p = out[n++];
      p = {};
      p.semantic = uint8(semantic);
      snprintf(p.in, sizeof p.in, "%s", in.name);
      p.inType = VaryingType(in);
      // Outputs that become built-ins on the pixel side are not passed on, and neither are those
      // whose two types differ, as the generated copy is a plain assignment. The input stays
      // listed so that the stage can still read it.
      if (!(o.entry != NULL && o.entry->builtIn) && strcmp(VaryingType(in), VaryingType(o)) == 0) {
         snprintf(p.out, sizeof p.out, "%s", o.name);
         p.outType = VaryingType(o);
         p.qualifier = Qualifier(to, o, slot, false);
      }
   }
   return n;
}


void
GLShaderZarnAppendVertexEnv(std::string &out, const GLShaderZarnShader *vs,
                            const GLShaderZarnPipelineKey *key, const GLShaderZarnLinkRecord *link)
{
   // The name tables and the previous stage are left empty, because the three functions called
   // here do not look at varyings. main(), inputs and outputs are up to the generated stage.
   Link ctx = {};
   ctx.stage = ZARN_PROGRAM_VERTEX;
   ctx.shader = vs;
   ctx.info = &vs->info;
   ctx.key = key;
   ctx.link = link;
   ctx.names = GLShaderZarnGetNamingTable(ZARN_PROGRAM_VERTEX);
   ctx.vertexCount = 1;
   ctx.outputLimit = vs->info.outputRegisters;
   /* The body is vertex code compiled in a geometry stage, with what it calls. */
   EmitRegisterVariables(ctx);
   EmitConstants(ctx);
   EmitResourceHelpers(ctx);
   out += ctx.out.s;
}


Bool
GLShaderZarnAttribName(const GLShaderZarnStageInfo *info, uint32 input, char out[256])
{
   // The name comes from the same VaryingOf call that declares the attribute, so register 3 is A3
   // in both places.
   Link ctx = {};
   ctx.stage = ZARN_PROGRAM_VERTEX;
   ctx.info = info;
   ctx.inputs = gVSInputs;
   ctx.inPrefix = "A";
   Varying v = VaryingOf(ctx, info->inputs[input], true);
   if (v.entry != NULL && v.entry->builtIn) {
      return FALSE;
   }
   snprintf(out, 256, "%s", v.name);
   return TRUE;
}


void
GLShaderZarnOutputName(const GLShaderZarnShader *shader, const GLShaderZarnPipelineKey *key,
                       uint32 output, char out[256])
{
   // The names have to be those that the stage's own text declares, so the tables and prefixes are
   // chosen as in GLShaderZarn_AssembleStage for a stage that ends the geometry pipeline or
   // precedes a generated one.
   Link ctx = {};
   ctx.stage = shader->info.stage;
   ctx.info = &shader->info;
   ctx.key = key;
   const GLShaderZarnSlot &slot = shader->info.outputs[output];
   if (ctx.stage == ZARN_PROGRAM_GEOMETRY) {
      ctx.outputs = gGSToPS;
      ctx.outPrefix = "V";
   } else {
      ctx.outputs = GeometryFollows(*key) ? gVSToGS : gVSToPS;
      ctx.outPrefix = ctx.stage == ZARN_PROGRAM_DOMAIN ? "D" : "V";
   }
   // What gets captured is the copy made before the host adjustment, not gl_Position.
   // AdjustCoordinateSystem declares this variable for the streams set in streamOutPosition.
   if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_POSITION && !PositionIsVarying(ctx)) {
      snprintf(out, 256, "streamoutPosition_s%u", GLSHADER_SLOT_STREAM(slot));
      return;
   }
   snprintf(out, 256, "%s", VaryingOf(ctx, slot, false).name);
}
