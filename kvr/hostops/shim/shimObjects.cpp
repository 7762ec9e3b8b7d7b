/*
 * shimObjects.cpp --
 *
 *    The DX objects of the 3D shim and the operations on surfaces that
 *    need no context. The shim keeps its own id tables of host handles
 *    (0 = free): a define takes the first free slot of its kind and
 *    answers its index, later operations name the object by it.
 *
 *    Everything here comes from the guest. An id beyond its table names
 *    no object; a surface id must name a defined surface; a dimension,
 *    count or image outside what its record holds refuses the operation
 *    with a throttled warning, and a define that makes nothing answers ~0.
 */

#include <string.h>

#include <algorithm>

#include "bitvector.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "shaderDump.h"
#include "shaderTrans.h"
#include "shimInt.h"
#include "zarnEmit.h"

namespace {

const uint32 NONE = SHIM_ID_NONE;
const uint16 BIND_RENDER_TARGET = 0x20;
// Bounds the guest's count before its elements are copied into a layout.
const uint32 MAX_LAYOUT_ELEMENTS = 32;
const uint32 MAX_BLEND_TARGETS = 8;
// The host receives the strides as an array of four, so a larger count would run past its end.
const uint32 MAX_STREAM_OUTPUT_STRIDES = 4;

/* SVGA3D resource dimensions of the view defines. */
const uint32 DIMENSION_BUFFER = 1;
const uint32 DIMENSION_RAW_BUFFER = 6;


// Takes the lowest free index, so ids are reused soon after a destroy: a table holding 5, 0, 7
// answers 1. A full table answers NONE.
template <size_t N>
uint32
FirstFree(const uint64 (&table)[N])
{
   for (uint32 i = 0; i < N; i++) {
      if (table[i] == 0) {
         return i;
      }
   }
   return NONE;
}


/* Stores a new object's handle; 0 from the host leaves the slot free. */
template <size_t N>
uint32
Store(uint64 (&table)[N], uint32 slot, uint64 handle)
{
   if (handle == 0) {
      return NONE;
   }
   table[slot] = handle;
   return slot;
}


/* Takes an object out of its table; 0 when the id names none. */
template <size_t N>
uint64
Take(uint64 (&table)[N], uint32 id)
{
   // ShimHandle answers 0 for an id outside the table, so the slot below is written only for an id
   // that names an object. Emptying it at once makes a second destroy of the same id find nothing.
   uint64 handle = ShimHandle(table, id);

   if (handle != 0) {
      table[id] = 0;
   }
   return handle;
}


uint32
Low(uint64 word)
{
   return (uint32)word;
}


uint32
High(uint64 word)
{
   return (uint32)(word >> 32);
}


/* The host's dimension of an SVGA3D resource dimension 1-6; others 0. */
uint32
ViewDimension(uint32 dimension)
{
   // Moves the guest's numbering from 1-6 to the host's 0-5: dimension 3 becomes 2.
   return dimension >= 1 && dimension <= 6 ? dimension - 1 : 0;
}


/* A view of the given table, made with the host from desc. */
template <size_t N>
uint32
DefineView(uint64 (&table)[N], const ShimViewDesc &desc)
{
   // The surface is checked first, so an undefined one gets its warning even when the table is
   // full.
   if (ShimFindSurface(desc.sid) == NULL) {
      return NONE;
   }
   // The slot is found before the host makes the view; otherwise a full table would leave a host
   // view that no id could name or destroy.
   uint32 slot = FirstFree(table);
   if (slot == NONE) {
      return NONE;
   }
   return Store(table, slot, ShimHost().hostDefineView(&desc));
}


/* Takes an object out of its table and destroys it with the host. */
template <size_t N>
void
Destroy(uint64 (&table)[N], uint32 id, void (*const KVRHostOps::*destroy)(uint64))
{
   uint64 handle = Take(table, id);

   if (handle != 0) {
      (ShimHost().*destroy)(handle);
   }
}


template <size_t N>
void
DestroyView(uint64 (&table)[N], uint32 id)
{
   Destroy(table, id, &KVRHostOps::hostDestroyView);
}


ShimViewDesc
ViewDesc(uint32 kind, uint32 sid, uint32 format, uint32 dimension)
{
   ShimViewDesc desc = {};
   desc.kind = kind;
   desc.sid = sid;
   desc.format = format;
   desc.dimension = ViewDimension(dimension);
   return desc;
}


/* Render-target and unordered-access views take dimensions 1-4 only. */
bool
TargetDimension(uint32 dimension)
{
   if (dimension < 1 || dimension > 4) {
      ShimRefuse("view dimension", dimension);
      return false;
   }
   return true;
}


/* A DX vertex program's outputs, for the wide-line emulation. */
void
RecordOutputs(const ZarnEmitter *builder, uint32 shaderId)
{
   ZarnSemanticRecord records[ZARN_EMIT_MAX_OUTPUTS];
   // The count is capped to the size of the two local arrays.
   uint32 count = std::min(ZarnEmit_GetOutputCount(builder),
                           ZARN_EMIT_MAX_OUTPUTS);
   uint8 packed[ZARN_EMIT_MAX_OUTPUTS][3];

   // Without semantics the records hold nothing usable, so the shader is recorded with no outputs
   // instead of being left out.
   if (!ZarnEmit_GetOutputSemantics(builder, records, (int32)count)) {
      count = 0;
   }
   for (uint32 i = 0; i < count; i++) {
      packed[i][0] = records[i].semantic;
      packed[i][1] = records[i].semanticIndex;
      packed[i][2] = records[i].mask;
   }
   ShimWideLinesRecord(shaderId, count, packed);
}

} // namespace


// Lets a caller test the pool before it takes an id; Shim3D_DXDefineShader does so and answers
// NONE when no id is left.
bool
ShimShaderIdsExhausted(void)
{
   return KVRRenderOps_IdPoolFull(&shim3D.shaderIds);
}


namespace {

/* A colour fill: in software without BIND_RT, else the host's ROP3 blit. */
void
ColorFill(const SurfaceImageRef *image, uint32 colour, uint16 selector,
          uint16 code, const SurfaceRect *rect)
{
   // ShimFindImage has already warned about a bad surface, mip or face, so a plain return is
   // enough.
   const KVRSurfaceRecord *s = ShimFindImage(image);

   if (s == NULL) {
      return;
   }
   if ((s->bindFlags & BIND_RENDER_TARGET) == 0) {
      /* The software fill knows the 32-, 16- and 8-bit 2D formats only. */
      if (SVGA3dSurface_Get2DBitsPerPixel(s->format) == 0) {
         ShimRefuse("fill format", s->format);
         return;
      }
      KVRRenderOps_SoftColorFill(&kvrRenderOpsState.dispatch.shadow, image,
                                 colour, rect);
      return;
   }
   // The key names exactly one mip level and one layer of the surface, in its own format. The view
   // comes from a lookup and is not destroyed here, unlike the views in the guest's tables.
   ShimViewKey key = { SHIM_VIEW_RENDER_TARGET, image->sid, s->format, 0,
                       image->mipmap, 1, image->face, 1 };
   uint64 view = ShimLookupView(&key);
   if (view != 0) {
      ShimHost().hostRop3Blt(view, colour, selector, code, rect);
   }
}

} // namespace


// The check for operations that name a single mip and face. It answers NULL after a warning,
// either from ShimFindSurface or from the range test here, so callers need not report anything
// themselves.
const KVRSurfaceRecord *
ShimFindImage(const SurfaceImageRef *image)
{
   const KVRSurfaceRecord *s = ShimFindSurface(image->sid);

   if (s == NULL) {
      return NULL;
   }
   if (image->mipmap >= s->numMipLevels || image->face >= s->arraySize) {
      ShimRefuse("surface image", image->sid);
      return NULL;
   }
   return s;
}


const KVRSurfaceRecord *
ShimFindSurface(uint32 sid)
{
   const KVRSurfaceRecord *s = KVRRenderOps_FindSurface(sid);
   if (s == NULL) {
      ShimRefuse("surface", sid);
   }
   return s;
}


// One throttle is shared by all refusals, because a guest can repeat a bad command as often as it
// likes and would otherwise flood the log.
void
ShimRefuse(const char *what, uint32 value)
{
   Log_WarningThrottled(&shim3D.refusedWarnings,
                        "Shim3D: Refused a command with %s %u\n", what, value);
}


// Element layouts are the one kind of object here whose table entry is a pointer to the shim's own
// memory; the other tables hold host handles. Contexts are not pointed away from the layouts, as
// Shim3D_DXDestroyElementLayout does, so none may draw with one afterwards.
void
ShimFreeObjects(void)
{
   for (uint64 &record : shim3D.elementLayouts) {
      if (record != 0) {
         KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT,
                        reinterpret_cast<void *>(record));
         // The loop variable is a reference, so this empties the table slot and a second call
         // frees nothing twice.
         record = 0;
      }
   }
}


/* Views. */

uint32
Shim3D_DXDefineShaderResourceView(uint32 sid, uint32 format, uint32 dimension,
                                  uint64 desc0, uint64 desc1)
{
   ShimViewDesc desc =
      ViewDesc(SHIM_VIEW_SHADER_RESOURCE, sid, format, dimension);

   // Both buffer dimensions carry an element range in desc0 and flags in desc1. A desc0 of
   // 0x0000001000000004 means 16 elements starting at element 4.
   if (dimension == DIMENSION_BUFFER || dimension == DIMENSION_RAW_BUFFER) {
      desc.mipCount = 1;
      desc.layerCount = 1;
      desc.firstElement = Low(desc0);
      desc.elementCount = High(desc0);
      desc.flags = Low(desc1);
   } else {
      // For textures the low halves give the mip range and the high halves the layer range: desc0
      // holds the two starts, desc1 the two counts.
      desc.firstMip = Low(desc0);
      desc.firstLayer = High(desc0);
      desc.mipCount = Low(desc1);
      desc.layerCount = High(desc1);
   }
   return DefineView(shim3D.shaderResourceViews, desc);
}


void
Shim3D_DXDestroyShaderResourceView(uint32 id)
{
   DestroyView(shim3D.shaderResourceViews, id);
}


uint32
Shim3D_DXDefineRenderTargetView(uint32 sid, uint32 format, uint32 dimension,
                                uint64 word, uint32 layerCount)
{
   // Checked before the description is built, because ViewDimension would turn an unknown
   // dimension into 0, the value it also gives for a buffer.
   if (!TargetDimension(dimension)) {
      return NONE;
   }
   ShimViewDesc desc = ViewDesc(SHIM_VIEW_RENDER_TARGET, sid, format, dimension);
   // A render target is a single mip level, so the guest sends no mip count.
   desc.mipCount = 1;
   if (dimension == DIMENSION_BUFFER) {
      desc.layerCount = 1;
      desc.firstElement = Low(word);
      desc.elementCount = High(word);
   } else {
      // A word of 0x0000000200000001 selects mip 1 and starts at layer 2.
      desc.firstMip = Low(word);
      desc.firstLayer = High(word);
      desc.layerCount = layerCount;
   }
   return DefineView(shim3D.renderTargetViews, desc);
}


void
Shim3D_DXDestroyRenderTargetView(uint32 id)
{
   DestroyView(shim3D.renderTargetViews, id);
}


// The mip and the slice range arrive as separate arguments here, not packed into a word, and the
// view again covers a single mip level.
uint32
Shim3D_DXDefineDepthStencilView(uint32 sid, uint32 format, uint32 dimension,
                                uint32 mipSlice, uint32 firstArraySlice,
                                uint32 arraySize, uint8 flags)
{
   ShimViewDesc desc = ViewDesc(SHIM_VIEW_DEPTH_STENCIL, sid, format, dimension);

   desc.firstMip = mipSlice;
   desc.mipCount = 1;
   desc.firstLayer = firstArraySlice;
   desc.layerCount = arraySize;
   desc.flags = flags;
   return DefineView(shim3D.depthStencilViews, desc);
}


void
Shim3D_DXDestroyDepthStencilView(uint32 id)
{
   DestroyView(shim3D.depthStencilViews, id);
}


uint32
Shim3D_DXDefineUAView(uint32 sid, uint32 format, uint32 dimension,
                      uint32 initialCount, uint32 unused0, uint32 unused1,
                      uint64 word, uint32 arg)
{
   (void)unused0;
   (void)unused1;
   if (!TargetDimension(dimension)) {
      return NONE;
   }
   ShimViewDesc desc = ViewDesc(SHIM_VIEW_UNORDERED, sid, format, dimension);
   desc.initialCount = initialCount;
   if (dimension == DIMENSION_BUFFER) {
      desc.firstElement = Low(word);
      desc.elementCount = High(word);
      // The last argument depends on the dimension: view flags for a buffer, the layer count for a
      // texture.
      desc.flags = arg;
   } else {
      desc.firstMip = Low(word);
      desc.mipCount = 1;
      desc.firstLayer = High(word);
      desc.layerCount = arg;
   }
   return DefineView(shim3D.uaViews, desc);
}


void
Shim3D_DXDestroyUAView(uint32 id)
{
   DestroyView(shim3D.uaViews, id);
}


/* Element layouts. */

uint32
Shim3D_DXDefineElementLayout(const SVGA3dInputElementDesc *elements,
                             uint32 count)
{
   // A count of 0 is accepted and gives a valid layout without elements.
   if (count > MAX_LAYOUT_ELEMENTS) {
      ShimRefuse("element count", count);
      return NONE;
   }
   // Looking for the slot before allocating means a full table leaves no memory to free.
   uint32 slot = FirstFree(shim3D.elementLayouts);
   if (slot == NONE) {
      return NONE;
   }
   ShimElementLayout *layout = static_cast<ShimElementLayout *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3DCONTEXT, 1, sizeof *layout));
   uint32 largest = 0;
   for (uint32 i = 0; i < count; i++) {
      layout->elements[i] = elements[i];
      // Collects one bit per vertex buffer slot in use, so elements in slots 0, 1 and 1 give 3.
      // The remainder keeps the shift below the width of the mask.
      layout->slotMask |= 1u << (elements[i].inputSlot % 32);
      largest = std::max(largest, (uint32)elements[i].inputRegister);
   }
   layout->count = (uint8)count;
   layout->maxRegister = (uint8)largest;
   layout->valid = 1;
   layout->integersKept = 1;
   // The pointer itself is the table entry; as it is not 0, it also marks the slot as taken.
   shim3D.elementLayouts[slot] = reinterpret_cast<uint64>(layout);
   return slot;
}


/* Contexts drawing with the layout get their own empty one back. */
void
Shim3D_DXDestroyElementLayout(uint32 id)
{
   uint64 record = Take(shim3D.elementLayouts, id);

   if (record == 0) {
      return;
   }
   const ShimElementLayout *layout =
      reinterpret_cast<const ShimElementLayout *>(record);
   // Every context is searched, since several may use the same layout. They must be switched to
   // their empty layout before the memory is freed, or their next draw would follow a dangling
   // pointer.
   for (uint32 i = 0; i < shim3D.contextLimit; i++) {
      ShimContext *ctx = shim3D.contexts[i];
      if (ctx != NULL && ctx->state.elementLayout == layout) {
         ctx->state.elementLayout = &ctx->emptyLayout;
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, reinterpret_cast<void *>(record));
}


/* Blend, depth-stencil and rasterizer states. */

uint32
Shim3D_DXDefineBlendState(uint8 alphaToCoverage, uint8 independentBlend,
                          const KVRHostBlendTarget targets[8], uint32 count)
{
   // The target array holds eight entries, so a larger count would make the host read beyond it.
   if (count > MAX_BLEND_TARGETS) {
      ShimRefuse("blend target count", count);
      return NONE;
   }
   // As with views, the slot comes first, so that a state is made only when an id is left to name
   // it.
   uint32 slot = FirstFree(shim3D.blendStates);
   if (slot == NONE) {
      return NONE;
   }
   return Store(shim3D.blendStates, slot,
                ShimHost().hostDefineBlendState(alphaToCoverage,
                                                independentBlend, targets,
                                                count));
}


void
Shim3D_DXDestroyBlendState(uint32 id)
{
   Destroy(shim3D.blendStates, id, &KVRHostOps::hostDestroyBlendState);
}


uint32
Shim3D_DXDefineDepthStencilState(uint32 depthEnable, uint32 depthWriteMask,
                                 uint32 depthFunc, uint32 stencilEnable,
                                 uint32 frontEnable, uint32 backEnable,
                                 uint32 stencilReadMask,
                                 uint32 stencilWriteMask, uint8 frontFail,
                                 uint8 frontZFail, uint8 frontPass,
                                 uint8 frontFunc, uint8 backFail,
                                 uint8 backZFail, uint8 backPass,
                                 uint8 backFunc)
{
   // Depth-stencil ids come from the StateFFP functions and not from a table of this file, so the
   // matching destroy must go there too. Only the low byte of each enable is looked at before it
   // becomes a truth value.
   return StateFFP_DefineDepthStencilState(
      (uint8)depthEnable, (uint8)depthWriteMask, (uint8)depthFunc,
      (uint8)stencilEnable, (uint8)frontEnable != 0, (uint8)backEnable != 0,
      stencilReadMask, stencilWriteMask, frontFail, frontZFail, frontPass,
      frontFunc, backFail, backZFail, backPass, backFunc);
}


void
Shim3D_DXDestroyDepthStencilState(uint32 id)
{
   StateFFP_DestroyDepthStencilState(id);
}


uint32
Shim3D_DXDefineRasterizerState(uint32 fillMode, uint32 cullMode,
                               uint32 frontCounterClockwise,
                               uint32 provokingVertexLast, int32 depthBias,
                               uint32 depthClipEnable, uint8 scissorEnable,
                               uint8 multisampleEnable,
                               uint8 antialiasedLineEnable,
                               uint8 lineStippleEnable,
                               uint8 lineStippleFactor,
                               uint16 lineStipplePattern,
                               uint8 forcedSampleCount, float depthBiasClamp,
                               float slopeScaleDepthBias, float lineWidth)
{
   // These ids also belong to StateFFP, which is why the destroy below hands the id on without
   // looking it up here.
   return StateFFP_DefineRasterizerState(
      (uint8)fillMode, (uint8)cullMode, (uint8)frontCounterClockwise != 0,
      (uint8)provokingVertexLast, depthBias, (uint8)depthClipEnable,
      scissorEnable, multisampleEnable, antialiasedLineEnable,
      lineStippleEnable, lineStippleFactor, lineStipplePattern,
      forcedSampleCount, depthBiasClamp, slopeScaleDepthBias, lineWidth);
}


void
Shim3D_DXDestroyRasterizerState(uint32 id)
{
   StateFFP_DestroyRasterizerState(id);
}


/* Samplers. */

uint32
Shim3D_DXDefineSamplerState(uint32 filter, uint32 addressU, uint32 addressV,
                            uint32 addressW, uint32 maxAnisotropy,
                            uint32 comparisonFunc, float mipLODBias,
                            const float borderColor[4], float minLOD,
                            float maxLOD)
{
   uint32 slot = FirstFree(shim3D.samplers);

   if (slot == NONE) {
      return NONE;
   }
   ShimSamplerDesc desc = {};
   desc.addressU = addressU;
   desc.addressV = addressV;
   desc.addressW = addressW;
   // Each of the three filters has one bit in the guest's word: 0x1 for mip, 0x4 for
   // magnification, 0x10 for minification. A clear bit gives 1 and a set one 2, so filter 0x14
   // yields mip 1, mag 2 and min 2.
   desc.mipFilter = (uint8)((filter & 0x1) + 1);
   desc.magFilter = (uint8)(((filter & 0x4) != 0) + 1);
   desc.minFilter = (uint8)(((filter & 0x10) != 0) + 1);
   desc.comparison = (filter & 0x80) != 0;
   desc.comparisonFunc = comparisonFunc;
   desc.srgbDecode = 1;
   memcpy(desc.borderColor, borderColor, sizeof desc.borderColor);
   desc.minLOD = minLOD;
   desc.maxLOD = maxLOD;
   desc.mipLODBias = mipLODBias;
   // The guest's maximum counts only when the anisotropic bit 0x40 is set: filter 0x55 with 16
   // gives 16, while filter 0x15 with 16 gives 1.
   desc.maxAnisotropy = (filter & 0x40) != 0 ? (maxAnisotropy & 0xFF) : 1;
   return Store(shim3D.samplers, slot, ShimHost().hostDefineSampler(&desc));
}


void
Shim3D_DXDestroySamplerState(uint32 id)
{
   Destroy(shim3D.samplers, id, &KVRHostOps::hostDestroySampler);
}


/* Shaders. */

/*
 * Only a program the parser accepts reaches the translator; whatever
 * fails answers ~0 and logs nothing.
 */
uint32
Shim3D_DXDefineShader(uint32 type, uint32 size, const void *bytecode)
{
   (void)type;
   SM4Program program = {};
   uint32 id = NONE;

   // The program is freed after a failed parse as well, since the parser may have filled part of
   // it before it gave up.
   if (!ShaderParseSM4_ParseProgram(bytecode, size, &program)) {
      ShaderParseSM4_FreeProgram(&program);
      return NONE;
   }
   ZarnEmitter *builder = ZarnEmit_Create(program.programType);
   if (shim3D.caps.identifyKnownShaders) {
      // The size is in bytes while the lookup wants 32-bit words, so 400 bytes are passed as 100.
      // A kind of 0 means no known shader, and the builder is left as it is.
      uint32 kind = ShaderTrans_IdentifyKnownShader(
         static_cast<const uint32 *>(bytecode), size / 4, FALSE);
      if (kind != 0) {
         ZarnEmit_SetFSKind(builder, kind);
      }
   }
   if (shim3D.caps.packedRegisters) {
      ZarnEmit_EnablePackedRegisters(builder);
   }
   // The id pool is tested only after a successful translation, and an id is taken only when both
   // hold, so a failed define uses up none.
   if (ShaderTransSM4_Translate(&program, &shim3D.caps, builder) &&
       !ShimShaderIdsExhausted()) {
      ZarnCompiledProgram compiled = {};
      ZarnEmit_Finish(builder, &compiled, NULL, NULL);
      id = ShimAllocShaderId();
      // The mark is what Shim3D_DXDestroyShader asks for later; without it the guest could not
      // destroy its own shader.
      ShimMarkGuestShader(id);
      // The stage comes from the parsed program and not from the caller's type. The compiled
      // words, state references and program are all freed after this call, so the host must not
      // keep pointers into them.
      ShimHost().hostDefineShader(
         program.programType, id, &compiled, &program);
      ZarnEmit_FreeProgram(compiled.words);
      StateRef_Free(&compiled.stateRefs);
      // Needs the builder's outputs, so it has to run before the builder is destroyed.
      if (program.programType == SHIM_STAGE_VS) {
         RecordOutputs(builder, id);
      }
   }
   ZarnEmit_Destroy(builder);
   ShaderParseSM4_FreeProgram(&program);
   return id;
}


void
Shim3D_DXDestroyShader(uint32 id)
{
   // Only ids marked as the guest's may be destroyed by the guest. NONE passes silently, because
   // it is what a failed define answered; any other id is refused with a warning.
   if (ShimIsGuestShader(id)) {
      ShimDestroyHostShader(id);
   } else if (id != NONE) {
      ShimRefuse("shader id", id);
   }
}


/* Stream output and structure counts. */

uint32
Shim3D_DXDefineStreamOutput(uint32 numEntries,
                            const SVGA3dStreamOutputDeclarationEntry *entries,
                            uint32 numStrides, const uint32 strides[4],
                            uint32 rasterizedStream, uint32 flags)
{
   // Checked before a slot is sought, so a bad count is reported even when the table is full.
   if (numStrides > MAX_STREAM_OUTPUT_STRIDES) {
      ShimRefuse("stream-output stride count", numStrides);
      return NONE;
   }
   uint32 slot = FirstFree(shim3D.streamOutputs);
   if (slot == NONE) {
      return NONE;
   }
   return Store(shim3D.streamOutputs, slot,
                ShimHost().hostDefineStreamOutput(numEntries, entries,
                                                  numStrides, strides,
                                                  rasterizedStream, flags));
}


void
Shim3D_DXDestroyStreamOutput(uint32 id)
{
   Destroy(shim3D.streamOutputs, id, &KVRHostOps::hostDestroyStreamOutput);
}


void
Shim3D_SetStreamOutputBufferState(uint32 sid, uint64 a, uint64 b)
{
   ShimHost().hostSetStreamOutputBufferState(sid, a, b);
}


void
Shim3D_GetStreamOutputBufferState(uint32 sid, uint8 out[16])
{
   ShimHost().hostGetStreamOutputBufferState(sid, out);
}


void
Shim3D_DXSetStructureCount(uint32 viewId, uint32 count)
{
   // The guest's view id is turned into the host's handle here, as in the two functions below; the
   // host does not see the shim's own ids.
   ShimHost().hostSetStructureCount(ShimHandle(shim3D.uaViews, viewId), count);
}


void
Shim3D_DXCopyStructureCount(uint32 srcViewId, uint32 dstSid, uint32 dstOffset)
{
   ShimHost().hostCopyStructureCount(ShimHandle(shim3D.uaViews, srcViewId),
                                     dstSid, dstOffset);
}


void
Shim3D_DXGetStructureCount(uint32 viewId, uint32 *result)
{
   ShimHost().hostGetStructureCount(ShimHandle(shim3D.uaViews, viewId), result);
}


/* Copies and fills. */

void
Shim3D_GenerateMipmaps(uint32 sid, uint32 filter)
{
   const KVRSurfaceRecord *s = ShimFindSurface(sid);

   if (s == NULL) {
      return;
   }
   bool cube = ShimHost().hostGetSurfaceKind(sid) == SHIM_SURFACE_CUBE;
   // The view takes in all mip levels from 0 up, because the host reads the upper level and writes
   // the ones below it through the same view. A cube gets its 6 faces, any other kind only layer
   // 0.
   ShimViewKey key = { SHIM_VIEW_SHADER_RESOURCE, sid, s->format, 0, 0,
                       s->numMipLevels, 0, cube ? 6u : 1u };
   uint64 view = ShimLookupView(&key);
   if (view != 0) {
      ShimHost().hostGenerateMipmaps(view, filter);
   }
}


void
Shim3D_SurfaceStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                         const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                         uint32 filter)
{
   // Both images must exist before the host sees either. If the source is refused, the destination
   // is not looked at, so one command gives one warning.
   if (ShimFindImage(src) == NULL || ShimFindImage(dst) == NULL) {
      return;
   }
   // Filter 1 is passed on as 1, and every other value the guest may send becomes 0.
   ShimHost().hostSurfaceCopyUnbound(src, dst, srcBox, dstBox,
                                     filter == 1 ? 1 : 0, 0);
}


void
Shim3D_BasicColorFill(const SurfaceImageRef *image, uint32 colour,
                      const SurfaceRect *rect)
{
   // A plain fill is the general one with a fixed selector and code. These two reach only the
   // host's blit, as the software fill takes just the colour and the rectangle.
   ColorFill(image, colour, 1, 65535, rect);
}


void
Shim3D_LogicOpsColorFill(const SurfaceImageRef *image, uint32 colour,
                         uint16 selector, uint16 code, const SurfaceRect *rect)
{
   ColorFill(image, colour, selector, code, rect);
}
