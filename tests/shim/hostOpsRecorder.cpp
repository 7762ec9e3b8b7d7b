/*
 * hostOpsRecorder.cpp --
 *
 *    The recording host-operations table.
 */

#include <stdlib.h>
#include <string.h>

#include "hostOpsRecorder.h"
#include "kvrBasicOps.h"
#include "zarnDump.h"
#include "zarnEmit.h"

// Stands in for the host by writing down what it is asked. The operations turn their arguments
// into one line of text in a shared recorder, and those that owe an answer take it from the same
// recorder: queued context ids, a running handle counter, surface kinds and capabilities set by
// the test. Defining a shader also copies its words, and a plain draw copies the state it was
// given, so both can be examined after the caller has moved on. Lines are matched as text by the
// tests, so their format is part of the contract. The recorder should be reset before the shim is
// started on the table.
HostRecorder hostRecorder;

namespace {

std::string
Hex(uint64 v)
{
   // The longest result is "0x", sixteen digits and the terminator, 19 bytes, so 32 cannot
   // truncate.
   char buf[32];
   snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
   return buf;
}


void
Record(const std::string &call)
{
   hostRecorder.calls.push_back(call);
}


uint64
NewHandle(void)
{
   // One counter serves samplers, views, stream outputs and blend states, so a handle identifies
   // its object across kinds. After a reset the first answer is 0x1000 and the next 0x1001.
   return hostRecorder.nextHandle++;
}

// Names only the context id; the state and dirty pointers stay unnamed because these operations do
// not look at them. Draw spells its parameters out since it reads the state.
#define CTX uint32 cid, ShimContextState *, ShimDirtyState *
// An 8-bit or 16-bit argument is promoted to int here, so it prints as a number and not as a
// character.
#define S(v) std::to_string(v)

uint32
CreateContext(uint32 kind)
{
   uint32 id;
   // Queued ids are used up first. With 7 queued, two calls answer 7 and then 1. The counter takes
   // no notice of queued ids, so a test that queues a small id may see it answered again later.
   if (!hostRecorder.contextIds.empty()) {
      id = hostRecorder.contextIds.front();
      hostRecorder.contextIds.pop_front();
   } else {
      id = hostRecorder.nextContextId++;
   }
   Record("hostCreateContext(" + S(kind) + ")");
   return id;
}

void DestroyContext(uint32 cid) { Record("hostDestroyContext(" + S(cid) + ")"); }

uint32
GetSurfaceKind(uint32 sid)
{
   // Writes no line, so kind queries do not appear in call lists that tests compare whole. Using
   // find instead of the index operator keeps a query from adding an entry for an unknown surface.
   auto it = hostRecorder.surfaceKinds.find(sid);
   return it == hostRecorder.surfaceKinds.end() ? SHIM_SURFACE_2D : it->second;
}

Bool IsPersistentBuffer(uint32 sid) { Record("hostIsPersistentBuffer(" + S(sid) + ")"); return FALSE; }

void
SurfaceCopy(CTX, const SurfaceImageRef *src, const SurfaceImageRef *dst,
            const SurfaceCopyBox *, uint8 overlap)
{
   // The copy box is left out of the line, so tests can check the surfaces and the overlap value
   // but not the area.
   Record("hostSurfaceCopy(" + S(cid) + "," + S(src->sid) + "," + S(dst->sid) +
          "," + S(overlap) + ")");
}

void CopyWholeSurface(CTX, uint32 a, uint32 b) { Record("hostCopyWholeSurface(" + S(cid) + "," + S(a) + "," + S(b) + ")"); }

void
SurfaceCopyRegion(CTX, const SurfaceImageRef *, const SurfaceImageRef *,
                  const SurfaceCopyBox *, uint64 flags)
{
   Record("hostSurfaceCopyRegion(" + S(cid) + "," + Hex(flags) + ")");
}

void CopyWholeSurfaceAlt(CTX, uint32 a, uint32 b) { Record("hostCopyWholeSurfaceAlt(" + S(cid) + "," + S(a) + "," + S(b) + ")"); }

void
CopyMipLevel(CTX, const SurfaceImageRef *, const SurfaceImageRef *, uint32 f)
{
   Record("hostCopyMipLevel(" + S(cid) + "," + S(f) + ")");
}

void
SurfaceCopyUnbound(const SurfaceImageRef *, const SurfaceImageRef *,
                   const SurfaceBox *, const SurfaceBox *, uint32 mode, uint32)
{
   Record("hostSurfaceCopyUnbound(" + S(mode) + ")");
}

void GenerateMipmaps(uint64 v, uint32 f) { Record("hostGenerateMipmaps(" + Hex(v) + "," + S(f) + ")"); }
void GenerateMipmapsBound(CTX, uint64 v, uint32 f) { Record("hostGenerateMipmapsBound(" + S(cid) + "," + Hex(v) + "," + S(f) + ")"); }
void DestroyShader(uint32 id) { Record("hostDestroyShader(" + S(id) + ")"); }

void
Clear(CTX, uint32 flags, const float *colour, uint32, float, uint32 count,
      const SurfaceRect *)
{
   // The size comes from the recorder's array because colour is only a pointer here. Four floats
   // are read whatever the flags say, so the caller must always supply four.
   memcpy(hostRecorder.lastClearColour, colour, sizeof hostRecorder.lastClearColour);
   Record("hostClear(" + S(cid) + "," + S(flags) + "," + S(count) + ")");
}

void ClearRTV(CTX, uint64 v, const float *) { Record("hostClearRenderTargetView(" + S(cid) + "," + Hex(v) + ")"); }
void ClearRTVBox(CTX, uint64 v, const SurfaceBox *, const float *) { Record("hostClearRenderTargetViewBox(" + S(cid) + "," + Hex(v) + ")"); }
void ClearDSV(CTX, uint64 v, uint16 f, uint16 s, float) { Record("hostClearDepthStencilView(" + S(cid) + "," + Hex(v) + "," + S(f) + "," + S(s) + ")"); }
void ClearUAVUint(CTX, uint64 v, const uint32 *) { Record("hostClearUAViewUint(" + S(cid) + "," + Hex(v) + ")"); }
void ClearUAVFloat(CTX, uint64 v, const float *) { Record("hostClearUAViewFloat(" + S(cid) + "," + Hex(v) + ")"); }
void ClearUAVBox(CTX, uint64 v, const SurfaceBox *, const uint32 *) { Record("hostClearUAViewBox(" + S(cid) + "," + Hex(v) + ")"); }

void
DefineShader(uint32 stage, uint32 id, const ZarnProgram *program, const void *extra)
{
   Record("hostDefineShader(" + S(stage) + "," + S(id) + ")");
   // Word 0 carries the length in two parts, the low byte and the bits above it, and their sum
   // counts word 0 itself. A first word of 0x302 means 2 + 3 = 5 words to copy.
   const uint32 *w = program->words;
   if (hostRecorder.keepPrograms) {
      // Defining an id again replaces its words. Destroying a shader leaves them here, so a test
      // can still compare a program after the shim has stopped.
      hostRecorder.programs[id].assign(w, w + (w[0] & 0xFFu) + (w[0] >> 8));
   }
   // Lies outside the test for keepPrograms, so the hook gets the program even when its words are
   // not kept.
   if (hostRecorder.onDefineShader != nullptr) {
      hostRecorder.onDefineShader(stage, program, extra);
   }
}

uint64
DefineSampler(const ShimSamplerDesc *desc)
{
   hostRecorder.lastSampler = *desc;
   // The handle is drawn before the line is written so that the line can end with the answer, as
   // in "hostDefineSampler=0x1000".
   uint64 h = NewHandle();
   Record("hostDefineSampler=" + Hex(h));
   return h;
}

void DestroySampler(uint64 s) { Record("hostDestroySampler(" + Hex(s) + ")"); }

void
Rop3Blt(uint64 v, uint32 colour, uint16 sel, uint16 rop, const SurfaceRect *)
{
   Record("hostRop3Blt(" + Hex(v) + "," + Hex(colour) + "," + S(sel) + "," +
          S(rop) + ")");
}

void
GetCaps(ShaderTransOptions *options)
{
   Record("hostGetCaps");
   *options = hostRecorder.caps;
}

void
Draw(uint32 cid, ShimContextState *state, ShimDirtyState *, uint32 n, uint32 s)
{
   hostRecorder.drawFillModes.push_back(state->renderState.fillMode);
   // The state belongs to the caller and may change after the draw, so the parts of interest are
   // copied by value.
   DrawSnapshot snap = {};
   snap.renderState = state->renderState;
   memcpy(snap.shaders, state->shaders, sizeof snap.shaders);
   // Only slot 0 of the geometry and pixel constant buffers, vertex buffer 0, target 0 and the
   // first two pixel resources are kept. A test that needs another slot must add it to
   // DrawSnapshot and fill it here.
   snap.gsConstants = state->constantBuffers[SHIM_STAGE_GS][0];
   snap.psConstants = state->constantBuffers[SHIM_STAGE_PS][0];
   snap.vertexBuffer = state->vertexBuffers[0];
   snap.renderTarget = state->renderTargetViews[0];
   snap.depthStencil = state->depthStencilView;
   snap.resources[0] = state->resources[SHIM_STAGE_PS][0].view;
   snap.resources[1] = state->resources[SHIM_STAGE_PS][1].view;
   snap.topology = state->topology;
   snap.viewport = state->viewports[0];
   snap.scissor = state->scissorRects[0];
   hostRecorder.draws.push_back(snap);
   Record("hostDraw(" + S(cid) + "," + S(n) + "," + S(s) + ")");
}
// The indexed, instanced, indirect and automatic draws leave only a line and no snapshot, so the
// size of the draws list counts hostDraw calls alone.
void DrawIndexed(CTX, uint32 n, uint32 s, int32 b) { Record("hostDrawIndexed(" + S(cid) + "," + S(n) + "," + S(s) + "," + S(b) + ")"); }
void DrawInstanced(CTX, uint32 n, uint32 i, uint32 s, uint32 si) { Record("hostDrawInstanced(" + S(cid) + "," + S(n) + "," + S(i) + "," + S(s) + "," + S(si) + ")"); }
void DrawInstancedIndirect(CTX, uint32 sid, uint32 off) { Record("hostDrawInstancedIndirect(" + S(cid) + "," + S(sid) + "," + S(off) + ")"); }
void DrawIndexedInstanced(CTX, uint32 n, uint32 i, uint32 s, int32 b, uint32 si) { Record("hostDrawIndexedInstanced(" + S(cid) + "," + S(n) + "," + S(i) + "," + S(s) + "," + S(b) + "," + S(si) + ")"); }
void DrawIndexedInstancedIndirect(CTX, uint32 sid, uint32 off) { Record("hostDrawIndexedInstancedIndirect(" + S(cid) + "," + S(sid) + "," + S(off) + ")"); }
void DrawAuto(CTX) { Record("hostDrawAuto(" + S(cid) + ")"); }
void Dispatch(CTX, uint32 x, uint32 y, uint32 z) { Record("hostDispatch(" + S(cid) + "," + S(x) + "," + S(y) + "," + S(z) + ")"); }
void DispatchIndirect(CTX, uint32 sid, uint32 off) { Record("hostDispatchIndirect(" + S(cid) + "," + S(sid) + "," + S(off) + ")"); }

void
DefineSurface(uint32 sid, uint32 format, uint32 dimension, uint32 usage,
              uint16 bind, uint16 misc, uint32 mips, uint32 samples,
              uint32 pattern, uint32 quality, uint32 w, uint32 h, uint32 d,
              uint32 array, uint32 stride, void *)
{
   // Sizes are joined by "x" and the bind and misc flags are in hexadecimal. Tests search for runs
   // of neighbouring fields, such as ",0x4,0x40,1,1,0,0,64x1x1" for bind, misc, mips, samples,
   // pattern, quality and size, so reordering the fields breaks them.
   Record("hostDefineSurface(" + S(sid) + "," + S(format) + "," +
          S(dimension) + "," + S(usage) + "," + Hex(bind) + "," + Hex(misc) +
          "," + S(mips) + "," + S(samples) + "," + S(pattern) + "," +
          S(quality) + "," + S(w) + "x" + S(h) + "x" + S(d) + "," + S(array) +
          "," + S(stride) + ")");
}

void DestroySurface(uint32 sid) { Record("hostDestroySurface(" + S(sid) + ")"); }

uint64
DefineView(const ShimViewDesc *desc)
{
   hostRecorder.lastView = *desc;
   hostRecorder.views.push_back(*desc);
   // Any viewAnswer other than all ones is returned as it stands, 0 included, and leaves the
   // handle counter alone. Views defined meanwhile then share that one handle.
   uint64 h = hostRecorder.viewAnswer != ~0ull ? hostRecorder.viewAnswer
                                               : NewHandle();
   Record("hostDefineView(" + S(desc->kind) + "," + S(desc->sid) + ")=" + Hex(h));
   return h;
}

void DestroyView(uint64 v) { Record("hostDestroyView(" + Hex(v) + ")"); }
void SetStructureCount(uint64 v, uint32 c) { Record("hostSetStructureCount(" + Hex(v) + "," + S(c) + ")"); }
void CopyStructureCount(uint64 v, uint32 sid, uint32 off) { Record("hostCopyStructureCount(" + Hex(v) + "," + S(sid) + "," + S(off) + ")"); }
// The count is not written, so the caller's variable keeps the value it had.
void GetStructureCount(uint64 v, uint32 *) { Record("hostGetStructureCount(" + Hex(v) + ")"); }

uint64
DefineStreamOutput(uint32 n, const void *, uint32, const uint32 *, uint32, uint32)
{
   uint64 h = NewHandle();
   Record("hostDefineStreamOutput(" + S(n) + ")=" + Hex(h));
   return h;
}

void DestroyStreamOutput(uint64 h) { Record("hostDestroyStreamOutput(" + Hex(h) + ")"); }
void SetSOBufferState(uint32 sid, uint64, uint64) { Record("hostSetStreamOutputBufferState(" + S(sid) + ")"); }
void GetSOBufferState(uint32 sid, uint8 *) { Record("hostGetStreamOutputBufferState(" + S(sid) + ")"); }

void
TransferFromBuffer(uint32 sid, uint32, uint32, uint32, const SurfaceImageRef *,
                   const SurfaceBox *)
{
   Record("hostTransferFromBuffer(" + S(sid) + ")");
}

void
TransferFromBufferBound(CTX, uint32 sid, uint32, uint32, uint32,
                        const SurfaceImageRef *, const SurfaceBox *)
{
   Record("hostTransferFromBufferBound(" + S(cid) + "," + S(sid) + ")");
}

uint64
DefineBlendState(uint8 a2c, uint8 independent, const KVRHostBlendTarget *t,
                 uint32 count)
{
   // Copies the recorder's full eight targets whatever count says, so t must point at eight
   // entries.
   memcpy(hostRecorder.lastBlendTargets, t, sizeof hostRecorder.lastBlendTargets);
   uint64 h = NewHandle();
   Record("hostDefineBlendState(" + S(a2c) + "," + S(independent) + "," +
          S(count) + ")=" + Hex(h));
   return h;
}

void DestroyBlendState(uint64 h) { Record("hostDestroyBlendState(" + Hex(h) + ")"); }

#undef CTX
#undef S

} // namespace

// Filled by position, so the order must be that of the members of KVRHostOps. Two neighbours of
// the same signature, such as DefineSurface's followers, are not told apart by the compiler if
// swapped; the names below must move together with the entries.
const KVRHostOps recordingHostOps = {
   CreateContext, DestroyContext, GetSurfaceKind, IsPersistentBuffer,
   SurfaceCopy, CopyWholeSurface, SurfaceCopyRegion, CopyWholeSurfaceAlt,
   CopyMipLevel, SurfaceCopyUnbound, GenerateMipmaps, GenerateMipmapsBound,
   DestroyShader, Clear, ClearRTV, ClearRTVBox, ClearDSV, ClearUAVUint,
   ClearUAVFloat, ClearUAVBox, DefineShader, DefineSampler, DestroySampler,
   Rop3Blt, GetCaps, Draw, DrawIndexed, DrawInstanced, DrawInstancedIndirect,
   DrawIndexedInstanced, DrawIndexedInstancedIndirect, DrawAuto, Dispatch,
   DispatchIndirect, DefineSurface, DestroySurface, DefineView, DestroyView,
   SetStructureCount, CopyStructureCount, GetStructureCount,
   DefineStreamOutput, DestroyStreamOutput, SetSOBufferState,
   GetSOBufferState, TransferFromBuffer, TransferFromBufferBound,
   DefineBlendState, DestroyBlendState,
};

// Must keep the order of the table above. The explicit size makes surplus names a compile error,
// while a name left out would leave a null pointer at the end.
const char *const hostOpNames[KVR_HOSTOPS_NUM_SLOTS] = {
   "hostCreateContext", "hostDestroyContext", "hostGetSurfaceKind",
   "hostIsPersistentBuffer", "hostSurfaceCopy", "hostCopyWholeSurface",
   "hostSurfaceCopyRegion", "hostCopyWholeSurfaceAlt", "hostCopyMipLevel",
   "hostSurfaceCopyUnbound", "hostGenerateMipmaps", "hostGenerateMipmapsBound",
   "hostDestroyShader", "hostClear", "hostClearRenderTargetView",
   "hostClearRenderTargetViewBox", "hostClearDepthStencilView",
   "hostClearUAViewUint", "hostClearUAViewFloat", "hostClearUAViewBox",
   "hostDefineShader", "hostDefineSampler", "hostDestroySampler",
   "hostRop3Blt", "hostGetCaps", "hostDraw", "hostDrawIndexed",
   "hostDrawInstanced", "hostDrawInstancedIndirect", "hostDrawIndexedInstanced",
   "hostDrawIndexedInstancedIndirect", "hostDrawAuto", "hostDispatch",
   "hostDispatchIndirect", "hostDefineSurface", "hostDestroySurface",
   "hostDefineView", "hostDestroyView", "hostSetStructureCount",
   "hostCopyStructureCount", "hostGetStructureCount", "hostDefineStreamOutput",
   "hostDestroyStreamOutput", "hostSetStreamOutputBufferState",
   "hostGetStreamOutputBufferState", "hostTransferFromBuffer",
   "hostTransferFromBufferBound", "hostDefineBlendState",
   "hostDestroyBlendState",
};


std::vector<uint32>
ProgramWords(uint32 *words)
{
   // A builder that answered NULL gives an empty vector, which differs from a built program's
   // words.
   if (words == nullptr) {
      return {};
   }
   // The words are copied before they are freed, and the caller's pointer is dead afterwards.
   std::vector<uint32> w(words, words + (words[0] & 0xFFu) + (words[0] >> 8));
   ZarnEmit_FreeProgram(words);
   return w;
}


std::string
ProgramText(const std::vector<uint32> &words)
{
   // An empty vector has no first word to read a length from, so it must not reach the writer.
   if (words.empty()) {
      return "";
   }
   // The text is allocated for the caller, so it is copied into the string before being freed.
   char *text = ZarnDump_Program(words.data());
   std::string out = text;
   free(text);
   return out;
}


size_t
HostRecorder::CountProgram(uint32 *words) const
{
   // Takes over the words and frees them, so a builder's result can be passed straight in. A
   // program defined under two ids counts twice. NULL becomes an empty vector and matches only
   // entries that hold no words.
   std::vector<uint32> want = ProgramWords(words);
   return std::count_if(programs.begin(), programs.end(),
                        [&want](const auto &p) { return p.second == want; });
}


void
ShimTestStart(KVRRenderOps *table)
{
   *table = KVRBasicOpsTable;
   // These slots replace entries of the software renderer's table, so they must be set after the
   // whole-table copy, which would otherwise overwrite them.
   table->defineSurface = Shim3D_DefineSurface;
   table->destroySurface = Shim3D_DestroySurface;
   table->defineContext = Shim3D_DefineContext;
   table->destroyContext = Shim3D_DestroyContext;
   table->defineShader = Shim3D_DefineShader;
   table->destroyShader = Shim3D_DestroyShader;
   table->dxDefineContext = Shim3D_DXDefineContext;
   table->dxDestroyContext = Shim3D_DXDestroyContext;
   KVRRenderOps_Install(table);
   // Whatever the shim asks of the host while starting already lands in the recorder, which is why
   // the fixture resets it before coming here.
   Shim3D_Start(&recordingHostOps);
}
