/*
 * The shader-key builder and the state objects on guest-chosen state. The
 * input is a list of writes into a legacy state that the shim's
 * initialiser made (render states, texture stages, lights, shader
 * versions), a declaration, a change record and the draw's arguments; the
 * keys are built twice, and the second build of an unchanged draw must
 * leave them alone. Then state objects are defined and applied with ids
 * and fields from the input.
 */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzzUtil.h"
#include "kvrMemMgr.h"
#include "stateFFP.h"
#include "stateFFPTransTSS.h"

namespace {

// One reader runs through the whole input, so the bytes taken by the early writes shift what the
// declaration, the change record and the state objects receive. Kind and Format go to the key
// builder as callbacks and depend on nothing but their argument, so both builds get the same
// answers for the same sid. The depth-stencil and rasterizer objects come last and are destroyed
// before the pool check, which demands that nothing stays active between runs.
uint32 Kind(uint32 sid) { return sid % 6; }
uint32 Format(uint32 sid) { return sid % 160; }

// The first byte lands lowest, so 01 02 03 04 gives 0x04030201. Each byte has a statement of its
// own, which fixes the order of the reads.
uint32
Word(FuzzByteReader &in)
{
   uint32 w = in.Byte();
   w |= in.Byte() << 8;
   w |= in.Byte() << 16;
   return w | in.Byte() << 24;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   // The fuzzer calls this function many times in one process, so the pools are set up on the
   // first call only.
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      ready = true;
   }
   FuzzByteReader in{ data, size };
   std::unique_ptr<LegacyContextState> state(new LegacyContextState);
   Shim3D_InitLegacyContextState(state.get());
   // One token for each shader, vertex first. The state holds pointers to them, so they must
   // outlive both builds.
   uint32 tokens[2][1];

   uint32 writes = in.Byte();
   for (uint32 i = 0; i < writes && in.n > 0; i++) {
      uint32 what = in.Byte() % 4;
      uint32 index = in.Byte();
      uint32 value = Word(in);
      switch (what) {
      case 0:
         state->renderStates[index % LEGACY_NUM_RENDER_STATES] = value;
         break;
      case 1:
         state->textureStages[index % 16][in.Byte() % LEGACY_NUM_TEXTURE_STATES] = value;
         break;
      case 2:
         // Bit 0 enables the light and bits 1 to 3 are its type: 0x0B gives an enabled light of
         // type 5.
         state->lights[index % LEGACY_NUM_LIGHTS].enabled = value & 1;
         state->lights[index % LEGACY_NUM_LIGHTS].type = value >> 1 & 7;
         break;
      default: {
         // Index 7 picks the pixel shader with id 3, its token and size 4. Pointer and size hang
         // on separate bits, so a NULL bytecode can come with size 4.
         LegacyShader &shader = index & 1 ? state->pixelShader : state->vertexShader;
         tokens[index & 1][0] = value;
         shader.id = index >> 1;
         shader.bytecode = index & 2 ? tokens[index & 1] : NULL;
         shader.size = index & 4 ? 4 : 0;
         break;
      }
      }
   }

   std::vector<SVGA3dVertexDecl> decls(in.Byte() % 40);
   for (SVGA3dVertexDecl &e : decls) {
      e.identity.type = in.Byte() % 8;
      e.identity.usage = in.Byte() % 20;
      e.identity.usageIndex = Word(in);
   }
   LegacyDirtyState changes{};
   changes.flags = static_cast<uint16>(Word(in));
   changes.textureUnitMask = Word(in);
   changes.renderStateMask[0] = static_cast<uint64>(Word(in)) << 32 | Word(in);
   changes.renderStateMask[1] = Word(in);
   ShaderTransOptions options{};
   memset(&options, static_cast<int>(in.Byte() & 1), 16);
   uint32 flags = in.Byte();
   bool transformed = flags & 1;
   uint32 prim = flags >> 1 & 7;
   // Bit 4 withholds the array while the element count is still passed. Flags 0x1B mean
   // transformed, prim 5 and no array.
   const SVGA3dVertexDecl *declPtr = flags & 0x10 ? NULL : decls.data();

   StateFFPShaderKeys keys{};
   StateFFP_SetKeyContext(&keys, 3);
   StateFFP_BuildShaderKeys(state.get(), static_cast<uint32>(decls.size()), declPtr,
                            transformed, &changes, Kind, Format, prim, &options, &keys);
   StateFFPShaderKeys first = keys;
   // With an empty change record the builder has nothing to redo, so it must return 0 and leave
   // every byte of the keys as it was.
   LegacyDirtyState none{};
   int again = StateFFP_BuildShaderKeys(state.get(), static_cast<uint32>(decls.size()),
                                        declPtr, transformed, &none, Kind, Format,
                                        prim, &options, &keys);
   FUZZ_CHECK(again == 0 && memcmp(&first, &keys, sizeof keys) == 0);
   FUZZ_CHECK(StateFFP_CompareGSKey(&keys.vs, &keys.vs));
   FUZZ_CHECK(StateFFP_ComparePSKey(&keys.ps, &keys.ps));
   StateFFP_HashGSKey(&keys.vs);
   StateFFP_HashPSKey(&keys.ps);
   uint32 count;
   StateFFPTransTSS_ScanStages(&keys.ps, &count);
   FUZZ_CHECK(count <= 8);
   for (uint32 s = 0; s < 8; s++) {
      FUZZ_CHECK(StateFFP_TexTransformComponentCount(&keys.vs, s) <= 4);
   }

   ShimRenderState rs{};
   uint32 ds = StateFFP_DefineDepthStencilState(in.Byte(), in.Byte(), in.Byte(),
                                                in.Byte(), in.Byte() & 1, in.Byte() & 1,
                                                Word(in), Word(in), in.Byte(), in.Byte(),
                                                in.Byte(), in.Byte(), in.Byte(),
                                                in.Byte(), in.Byte(), in.Byte());
   uint32 rz = StateFFP_DefineRasterizerState(in.Byte(), in.Byte(), in.Byte() & 1,
                                              in.Byte(), static_cast<int32>(Word(in)),
                                              in.Byte(), in.Byte(), in.Byte(), in.Byte(),
                                              in.Byte(), in.Byte(),
                                              static_cast<uint16>(Word(in)), in.Byte(),
                                              1.0f, 2.0f, 3.0f);
   // This word may name no object at all, or happen to equal ds or rz, so the results of applying
   // it are ignored.
   uint32 other = Word(in);
   StateFFP_ApplyDepthStencilState(other, 0, &rs);
   StateFFP_ApplyRasterizerState(other, &rs);
   FUZZ_CHECK(StateFFP_ApplyDepthStencilState(ds, 1, &rs) != 0);
   FUZZ_CHECK(StateFFP_ApplyRasterizerState(rz, &rs) != 0);
   // Should other equal ds, the next call destroys an id that is already gone. The rasterizer pair
   // runs in the opposite order.
   StateFFP_DestroyDepthStencilState(other);
   StateFFP_DestroyDepthStencilState(ds);
   StateFFP_DestroyRasterizerState(rz);
   StateFFP_DestroyRasterizerState(other);
   FUZZ_CHECK(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D) == 0);
   return 0;
}
