/*
 * The 3D shim's DX and legacy draw paths and object commands on the
 * recording host table, with what a guest could hand them: state blocks,
 * dirty records, ids, counts, element lists, declarations, ranges and
 * shader bytecode mutated by sFuzz. The real translators, builder,
 * fixed-function generators and built-in programs make every program, and
 * each program the shim defines goes through the GLSL generator (text
 * only, no GL). The host table records instead of drawing: a GL context
 * would cost the run its speed, and what a guest's bytecode can break
 * lies in the programs and their text. No input may crash, read outside a
 * record or leave the shim holding a handle the host did not give. Video
 * blits and sample copies take mutated request bytes, wide lines are on.
 * Legacy draws bind guest vs_3_0 and ps_2_0 programs mutated from small
 * valid ones.
 *
 * Input: words that feed the random source (a fixed generator once they
 * run out); the first sets the mutation rate, the next the number of
 * commands.
 */

#include <string.h>

#include <memory>
#include <vector>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "hostOpsRecorder.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "sFuzz.h"
#include "sFuzzInput.h"
#include "shimInt.h"
#include "sm3Encoder.h"
#include "surfaceStandIn.h"

/*
 * The target's own checks and byte mutation carry no coverage: their
 * branches say nothing about the shim, and their comparisons of every
 * handle slot after every command cost more than the commands.
 */
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace {

/*
 * Mutates bytes as SFuzz_Buffer does on average (a bit flip, a random
 * byte or an interesting 32-bit value, each at the context's rate) with a
 * few draws per mutation instead of nine per byte: each mutation draws
 * its place and its value, and a buffer takes at most as many mutations
 * as it has bytes.
 */
FUZZ_NO_COVERAGE void
Mutate(SFuzzContext *c, void *bytes, size_t length)
{
   if (c->rate == 0 || length == 0) {
      return;
   }
   uint8 *p = static_cast<uint8 *>(bytes);
   uint64 expected = (uint64)length * 10 * c->rate;
   uint64 count = expected / SFUZZ_RATE_MAX +
                  (c->random(c) % SFUZZ_RATE_MAX < expected % SFUZZ_RATE_MAX);
   for (uint64 i = 0; i < std::min<uint64>(count, length); i++) {
      size_t at = c->random(c) % length;
      uint32 kind = c->random(c) % 10;
      if (kind < 8) {
         p[at] ^= (uint8)(1u << kind);
      } else if (kind == 8 || length < 4) {
         p[at] = (uint8)c->random(c);
      } else {
         uint32 value = SFuzz_InterestingValue(c);
         memcpy(p + (at & ~(size_t)3) % (length - 3), &value, sizeof value);
      }
   }
}


/* Each program the shim defines, into GLSL text as the GL renderer makes it. */
void
ToGLSL(uint32 stage, const ZarnProgram *program, const void *extra)
{
   static std::unique_ptr<GLShaderZarnShader> shader(new GLShaderZarnShader);
   *shader = {};
   GLShaderZarn_TranslateShader(shader.get(), stage, program->words,
                                static_cast<const SM4Program *>(extra));
   GLShaderZarnFreeTexts(shader.get());
}


/* Small valid programs the legacy draws bind, mutated. */
const std::vector<uint32> &
BaseVertexProgram(void)
{
   static const std::vector<uint32> words =
      sm3::Program(0xFFFE0300)
         .Dcl(0, sm3::Dst(sm3::INPUT, 0))
         .Dcl(5, sm3::Dst(sm3::INPUT, 1))
         .Dcl(0, sm3::Dst(sm3::OUTPUT, 0))
         .Dcl(5, sm3::Dst(sm3::OUTPUT, 1))
         .Dcl(10, sm3::Dst(sm3::OUTPUT, 2))
         .Def(4, 1.0f, 0.5f, 0.25f, 1.0f)
         .Op(sm3::ADD, { sm3::Dst(sm3::TEMP, 0), sm3::Src(sm3::INPUT, 0),
                         sm3::Src(sm3::CONST, 0) })
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 0), sm3::Src(sm3::TEMP, 0) })
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 1), sm3::Src(sm3::INPUT, 1) })
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 2), sm3::Src(sm3::CONST, 4) })
         .Words();
   return words;
}


const std::vector<uint32> &
BasePixelProgram(void)
{
   static const std::vector<uint32> words =
      sm3::Program(0xFFFF0200)
         .Dcl(0, sm3::Dst(sm3::TEXTURE, 0))
         .Dcl(sm3::TEX_2D, sm3::Dst(sm3::SAMPLER, 0))
         .Op(sm3::TEX, { sm3::Dst(sm3::TEMP, 0), sm3::Src(sm3::TEXTURE, 0),
                         sm3::Src(sm3::SAMPLER, 0) })
         .Op(sm3::ADD, { sm3::Dst(sm3::TEMP, 0), sm3::Src(sm3::TEMP, 0),
                         sm3::Src(sm3::CONST, 1) })
         .Op(sm3::MOV, { sm3::Dst(sm3::COLOROUT, 0), sm3::Src(sm3::TEMP, 0) })
         .Words();
   return words;
}



/* Small ids: most name an object of the shim's tables. */
uint32
SmallId(SFuzzContext *context)
{
   return context->random(context) % 8;
}


KVRRenderOps table;
uint32 cid;
uint32 legacyCid;
KVRSurfaceID surfaces[2];

void
StartOnce(void)
{
   static bool started;
   if (started) {
      return;
   }
   started = true;
   memset(&kvrConfig, 0, sizeof kvrConfig);
   kvrConfig.kvr_stateFFPCacheSize = 64;
   KVRMemMgrInitPoolData();
   kvrConfig.kvr_shim_wideLines = TRUE;
   kvrConfig.kvr_shim_enableVideoBlitter = TRUE;
   hostRecorder.caps.msSampleCopy = 1;
   hostRecorder.caps.hostVideoBlitter = 1;
   hostRecorder.caps.maxAliasedLineWidth = 1.0f;
   hostRecorder.caps.maxSmoothLineWidth = 1.0f;
   hostRecorder.onDefineShader = ToGLSL;
   hostRecorder.keepPrograms = false;
   glManager = {};
   GLShaderZarn_InitOpTable();
   KVRRenderOps_PowerOn();
   ShimTestStart(&table);
   Shim3D_Stop();
   SurfaceStandIn_Install(&table);
   KVRRenderOps_Install(&table);
   Shim3D_Start(&recordingHostOps);
   cid = Shim3D_DXDefineContext();
   legacyCid = Shim3D_DefineContext();
   for (KVRSurfaceID &sid : surfaces) {
      sid = KVRRenderOps_DefineSurface(&table, 0x28, 1, 2, 0, 11,
                                       SVGA3D_X8R8G8B8, 2, 1, 0, 0,
                                       SurfaceExtent{ 16, 16, 1 }, 1, 0, NULL);
   }
}


uint32
Id(SFuzzContext *c)
{
   uint32 id = SmallId(c);
   SFuzz_U32(c, &id);
   return id;
}


uint32
Sid(SFuzzContext *c)
{
   uint32 sid = surfaces[c->random(c) % 2];
   SFuzz_U32(c, &sid);
   return sid;
}


SurfaceImageRef
Image(SFuzzContext *c)
{
   SurfaceImageRef ref = { Sid(c), 0, 0 };
   SFuzz_U32Range(c, &ref.face, 0, 1);
   SFuzz_U32Range(c, &ref.mipmap, 0, 2);
   return ref;
}


/* Every handle a context holds is 0 or one the host gave. */
FUZZ_NO_COVERAGE void
CheckHandles(const ShimContext *ctx)
{
   uint64 limit = hostRecorder.nextHandle;
   const ShimContextState *st = &ctx->state;
   auto check = [limit](uint64 h) FUZZ_NO_COVERAGE {
      if (h != 0 && (h < 0x1000 || h >= limit)) {
         abort();
      }
   };
   for (uint64 h : st->renderTargetViews) check(h);
   for (uint64 h : st->uaViews) check(h);
   for (uint64 h : st->csUAViews) check(h);
   for (const auto &stage : st->resources) {
      for (const ShimResourceSlot &slot : stage) {
         check(slot.view);
         check(slot.sampler);
      }
   }
   check(st->depthStencilView);
   check(st->blendState);
   check(st->streamOutput);
   if (st->elementLayout == NULL) {
      abort();
   }
}


/* A legacy draw or clear of mutated declarations, ranges and state; the context named. */
uint32
RunLegacy(SFuzzContext *c, LegacyContextState *legacy, LegacyDirtyState *dirty)
{
   uint32 context = SFuzz_PickRange(c, legacyCid, 0, SHIM_MAX_CONTEXTS + 1);
   size_t at = c->random(c) % sizeof *legacy;
   Mutate(c, reinterpret_cast<uint8 *>(legacy) + at,
                std::min<size_t>(256, sizeof *legacy - at));
   Mutate(c, dirty, sizeof *dirty);
   /* Bound surfaces are mostly defined ones. */
   for (LegacyRenderTarget &t : legacy->renderTargets) {
      t.sid = SFuzz_PickRange(c, t.sid, surfaces[0], surfaces[1]);
   }
   /*
    * Generated programs, or guest ones mutated from the bases; each guest
    * program is forgotten after the command, so that the next one is
    * translated again.
    */
   std::vector<uint32> vs = BaseVertexProgram(), ps = BasePixelProgram();
   legacy->vertexShader = { SHIM_ID_NONE, 0, NULL };
   legacy->pixelShader = { SHIM_ID_NONE, 0, NULL };
   for (std::vector<uint32> *words : { &vs, &ps }) {
      if (c->random(c) % 2 == 0) {
         continue;
      }
      size_t word = 1 + c->random(c) % (words->size() - 1);
      Mutate(c, words->data() + word,
                   std::min<size_t>(3, words->size() - word) * 4);
      uint32 size = (uint32)words->size() * 4;
      SFuzz_U32Range(c, &size, 0, size);
      size = std::min<uint32>(size, (uint32)words->size() * 4);
      (words == &vs ? legacy->vertexShader : legacy->pixelShader) =
         { words == &vs ? 1u : 2u, size & ~3u, words->data() };
   }
   struct Forget {
      uint32 context;
      LegacyContextState *legacy;
      ~Forget()
      {
         Shim3D_DestroyShader(context, 1, 0);
         Shim3D_DestroyShader(context, 2, 1);
         legacy->vertexShader = { SHIM_ID_NONE, 0, NULL };
         legacy->pixelShader = { SHIM_ID_NONE, 0, NULL };
      }
   } forget{ context, legacy };

   if (c->random(c) % 4 == 0) {
      Shim3D_Clear(context, legacy, dirty, c->random(c), c->random(c), 0, 0,
                   NULL, 1.0f);
      return context;
   }
   /* Only the declarations, divisors and ranges the draw reads are mutated. */
   SVGA3dVertexDecl decls[34] = {};
   SVGA3dPrimitiveRange ranges[4] = {};
   uint32 divisors[34] = {};
   uint32 numDecls = c->random(c) % 35;
   uint32 numRanges = c->random(c) % 5;
   Mutate(c, decls, numDecls * sizeof decls[0]);
   Mutate(c, ranges, numRanges * sizeof ranges[0]);
   Mutate(c, divisors, numDecls * sizeof divisors[0]);
   for (uint32 i = 0; i < numDecls; i++) {
      decls[i].array.surfaceId = SFuzz_PickRange(c, surfaces[0], surfaces[0],
                                                 surfaces[1]);
   }
   for (uint32 i = 0; i < numRanges; i++) {
      ranges[i].primType %= 8;
      ranges[i].indexArray.surfaceId =
         c->random(c) % 2 ? SHIM_ID_NONE : surfaces[c->random(c) % 2];
      ranges[i].indexWidth = SFuzz_PickRange(c, 2, 1, 4);
   }
   Shim3D_DrawPrimitives(context, legacy, dirty, numDecls, decls,
                         (uint8)(c->random(c) % 2),
                         c->random(c) % 2 ? divisors : NULL, numRanges, ranges);
   return context;
}


/* One DX-level command; the context it named. */
uint32
RunCommand(SFuzzContext *c, DXContextState *state, DXDirtyState *dirty)
{
   uint32 context = SFuzz_PickRange(c, cid, 0, SHIM_MAX_CONTEXTS + 1);
   uint32 a = Id(c), b = Id(c), n = Id(c);
   float rgba[4] = {};
   uint32 value[4] = {};
   SurfaceBox box = {};
   SurfaceCopyBox copyBox = {};
   SurfaceRect rect = { 0, 0, 4, 4 };

   switch (c->random(c) % 26) {
   case 0: {
      /* A window of the block, the whole dirty record. */
      size_t at = c->random(c) % sizeof *state;
      size_t length = std::min<size_t>(256, sizeof *state - at);
      Mutate(c, reinterpret_cast<uint8 *>(state) + at, length);
      Mutate(c, dirty, sizeof *dirty);
      Shim3D_DXDraw(context, state, dirty, a, b);
      break;
   }
   case 1:
      Shim3D_DXDrawIndexedInstanced(context, state, dirty, a, b, n, -1, 0);
      break;
   case 2:
      Shim3D_DXDispatch(context, state, dirty, a, b, n);
      break;
   case 3:
      Shim3D_DXClearRenderTargetView(context, state, dirty, a, rgba);
      break;
   case 4:
      Shim3D_DXClearUAViewBox(context, state, dirty, a, value, &box);
      break;
   case 5: {
      SurfaceImageRef src = Image(c), dst = Image(c);
      Shim3D_DXPredCopyRegion(context, state, dirty, &src, &dst, &copyBox, 0);
      break;
   }
   case 6:
      Shim3D_DXGenMips(context, state, dirty, a);
      break;
   case 7: {
      uint64 word = (uint64)Id(c) << 32 | Id(c);
      Shim3D_DXDefineShaderResourceView(Sid(c), SVGA3D_X8R8G8B8, Id(c), word,
                                        word);
      break;
   }
   case 8:
      Shim3D_DXDefineRenderTargetView(Sid(c), SVGA3D_X8R8G8B8, Id(c), 0, 1);
      break;
   case 9:
      Shim3D_DXDefineDepthStencilView(Sid(c), SVGA3D_X8R8G8B8, Id(c), a, b,
                                      1, 0);
      break;
   case 10:
      Shim3D_DXDefineUAView(Sid(c), SVGA3D_X8R8G8B8, Id(c), a, 0, 0, b, n);
      break;
   case 11: {
      SVGA3dInputElementDesc elements[40];
      Mutate(c, elements, sizeof elements);
      uint32 count = c->random(c) % 34;
      SFuzz_U32(c, &count);
      Shim3D_DXDefineElementLayout(elements, std::min<uint32>(count, 40));
      break;
   }
   case 12: {
      KVRHostBlendTarget targets[8] = {};
      uint32 count = 8;
      SFuzz_U32(c, &count);
      Shim3D_DXDefineBlendState(1, 0, targets, count);
      break;
   }
   case 13: {
      float border[4] = {};
      Shim3D_DXDefineSamplerState(a, 1, 1, 1, b, n, 0, border, 0, 1000);
      break;
   }
   case 14: {
      uint32 strides[4] = {};
      uint32 count = 4;
      SFuzz_U32(c, &count);
      Shim3D_DXDefineStreamOutput(0, NULL, count, strides, 0, 0);
      break;
   }
   case 15: {
      std::vector<uint32> words(2 + c->random(c) % 16);
      words[0] = 0x40 | (c->random(c) % 6) << 16;
      words[1] = (uint32)words.size();
      Mutate(c, words.data(), words.size() * 4);
      /* A range may be left for an interesting value; the size stays in the words. */
      uint32 size = (uint32)words.size() * 4;
      SFuzz_U32Range(c, &size, 0, size);
      size = std::min<uint32>(size, (uint32)words.size() * 4);
      uint32 id = Shim3D_DXDefineShader(0, size, words.data());
      if (id != SHIM_ID_NONE && c->random(c) % 2) {
         Shim3D_DXDestroyShader(id);
      }
      break;
   }
   case 16: {
      uint32 kind = c->random(c) % 8;
      switch (kind) {
      case 0: Shim3D_DXDestroyShaderResourceView(a); break;
      case 1: Shim3D_DXDestroyRenderTargetView(a); break;
      case 2: Shim3D_DXDestroyDepthStencilView(a); break;
      case 3: Shim3D_DXDestroyUAView(a); break;
      case 4: Shim3D_DXDestroyElementLayout(a); break;
      case 5: Shim3D_DXDestroyBlendState(a); break;
      case 6: Shim3D_DXDestroySamplerState(a); break;
      default: Shim3D_DXDestroyStreamOutput(a); break;
      }
      break;
   }
   case 17: {
      SurfaceImageRef image = Image(c);
      Shim3D_BasicColorFill(&image, a, &rect);
      break;
   }
   case 18: {
      SurfaceImageRef src = Image(c), dst = Image(c);
      Shim3D_SurfaceStretchBlt(&src, &dst, &box, &box, a);
      break;
   }
   case 19:
      Shim3D_GenerateMipmaps(Sid(c), a);
      break;
   case 20: {
      uint32 count = 0;
      Shim3D_DXGetStructureCount(a, &count);
      break;
   }
   case 21:
      Shim3D_DXClearDepthStencilView(context, state, dirty, 1, 0, a, 1.0f);
      break;
   case 22: {
      SurfaceImageRef src = Image(c), dst = Image(c);
      Shim3D_DXPresentBlt(context, state, dirty, &src, &dst, a, box, box);
      break;
   }
   case 23: {
      uint32 dst[4] = { Sid(c), 0, 0, 1 };
      SFuzz_U32Range(c, &dst[1], 0, 1);
      SFuzz_U32Range(c, &dst[2], 0, 2);
      SFuzz_U32Range(c, &dst[3], 0, 2);
      uint8 source[56] = {};
      uint8 regions[2][84] = {};
      for (auto &r : regions) {
         uint32 sid = Sid(c);
         uint32 planes = 1;
         SFuzz_U32Range(c, &planes, 0, 2);
         memcpy(r + 8, &sid, 4);
         memcpy(r + 20, &planes, 4);
         Mutate(c, r + 24, 60);
      }
      Mutate(c, source, sizeof source);
      uint32 count = 1;
      SFuzz_U32Range(c, &count, 0, 3);
      Shim3D_VideoBlt(dst, 0, source, count, &regions[0][0]);
      break;
   }
   case 24: {
      SDrawImage images[20] = {};
      SurfaceImageRef image = Image(c);
      uint32 count = 1 + c->random(c) % 4;
      SFuzz_U32Range(c, &count, 0, 20);
      count = std::min<uint32>(count, 20);
      if (c->random(c) % 2) {
         ShimMS_WriteSamples(images, count, &image);
      } else {
         ShimMS_ReadSamples(&image, images, count);
      }
      break;
   }
   default:
      Shim3D_DXPredCopy(context, state, dirty, Sid(c), Sid(c));
      break;
   }
   return context;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   StartOnce();
   hostRecorder.calls.clear();
   hostRecorder.draws.clear();
   hostRecorder.views.clear();
   surfaceStandIn.mappings.clear();
   surfaceStandIn.transfers.clear();

   SFuzzInputDraws draws = {};
   draws.data = data;
   draws.left = size;
   draws.fallback = (uint32)size;
   draws.context.random = SFuzzDrawFromInput;
   for (SFuzzDrawFn &g : draws.context.generators) {
      g = SmallId;
   }
   SFuzzContext *c = &draws.context;
   c->rate = SFuzzDrawFromInput(c) % (SFUZZ_RATE_MAX + 1);
   uint32 commands = SFuzzDrawFromInput(c) % 16;

   static std::unique_ptr<DXContextState> state(new DXContextState);
   Shim3D_InitContextState(state.get());
   DXDirtyState dirty;
   Shim3D_MarkAllDirtyCompact(&dirty);
   static std::unique_ptr<LegacyContextState> legacy(new LegacyContextState);
   Shim3D_InitLegacyContextState(legacy.get());
   LegacyDirtyState legacyDirty;
   Shim3D_MarkLegacyDirtyAll(&legacyDirty);
   for (uint32 i = 0; i < commands; i++) {
      uint32 named = c->random(c) % 4 == 0 ? RunLegacy(c, legacy.get(), &legacyDirty)
                                            : RunCommand(c, state.get(), &dirty);
      for (uint32 id : { cid, legacyCid }) {
         Shim3D_ResetDirtyState(&shim3D.contexts[id]->dirty);
      }
      /* The context a command named, and both after the last one. */
      bool last = i + 1 == commands;
      for (uint32 id : { cid, legacyCid }) {
         if (last || id == named) {
            CheckHandles(shim3D.contexts[id]);
         }
      }
      if (shim3D.contexts[legacyCid]->state.legacyState != NULL) {
         abort();
      }
   }
   return 0;
}
