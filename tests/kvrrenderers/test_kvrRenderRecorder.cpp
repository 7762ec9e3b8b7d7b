/*
 * The recording renderer and the encoder: the recording states, run as
 * the core's deferred work through renderer selection, over the real
 * software renderer with test slots for the 3D operations; every file is
 * read back with the replay reader and compared with bodies built here
 * field by field.
 */

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRecordOps.h"
#include "kvrRenderRecordInt.h"
#include "kvrRendererCaps.h"
#include "recordTestUtil.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "renderMain.h"
#include "renderMainInt.h"
#include "replayReader.h"
#include "svgaCmdUtil.h"
#include "swb.h"
#include "swbInt.h"
#include "testFiles.h"

namespace {

/* What the test slots were asked and answer. */
struct TestSlots {
   // The order of entries is the order in which the calls arrived, and tests compare the whole
   // list. SetUp replaces the structure, so nothing carries over between tests.
   std::vector<std::string> calls;
   // The renderer counts from 500 while the recording counts from 1. If one number were used in
   // place of the other, the expected lists would show it.
   uint64 nextFence = 500;
   Bool pollAnswer = FALSE;
   // All define slots draw from this one counter, so an id is not given out twice within a test
   // unless the test sets the counter back.
   uint32 nextId = 3;
   uint32 lastMapFlags = 0;
   // The slot that answers a query copies all 88 bytes whatever the query's type, so a caller's
   // buffer must be that large.
   uint8 queryResult[88] = {};
   uint32 structureCount = 0;
   Bool refuseDefine = FALSE;
} slots;

// It has to outlive its installation and keep a fixed address, and tests compare it with both the
// live table and the shadow table.
KVRRenderOps testTable;

/* The software renderer with test slots for everything it leaves empty. */
KVRRenderOps
MakeTestTable()
{
   // Slots that are not replaced below keep the software renderer's functions, so surfaces,
   // mappings and the basic blits really work. The replacements are lambdas without captures,
   // which can become plain function pointers; that is why their state sits in the global slots.
   KVRRenderOps t = KVRBasicOpsTable;
   // The renderer claims every feature, so a FALSE seen through the live table must come from the
   // recorder.
   t.queryFeature = [](uint32) -> Bool { return TRUE; };
   t.insertFence = []() -> uint64 { return slots.nextFence++; };
   t.waitFence = [](uint64 f) { slots.calls.push_back("wait " + std::to_string(f)); };
   t.pollFence = [](uint64 f) -> Bool {
      slots.calls.push_back("poll " + std::to_string(f));
      return slots.pollAnswer;
   };
   t.mapSurface = [](const SurfaceImageRef *image, const SurfaceBox *box, uint32 flags,
                     KVRSurfaceMapping *out) -> Bool {
      // The flags are noted as the renderer receives them, after the recorder has had the chance
      // to change them. The mapping itself is then done by the software renderer.
      slots.lastMapFlags = flags;
      return KVRBasicOpsTable.mapSurface(image, box, flags, out);
   };
   t.defineSurface = [](auto... args) -> Bool {
      // With refuseDefine set, the software renderer is not asked and FALSE goes back, which lets
      // a test see what the recorder does after a refusal.
      return !slots.refuseDefine && KVRBasicOpsTable.defineSurface(args...);
   };
   t.fillSurfaceOnes = [](const SurfaceImageRef *) { slots.calls.push_back("ones"); };
   /* Slots that note that an operation reached the renderer. */
#define PASSED_ON(slot) t.slot = [](auto...) { slots.calls.push_back(#slot); }
   // Taking any arguments lets this one lambda, and nop below, fit slots with different parameter
   // lists. The return type still has to match, so this one serves the slots that return an id and
   // nop those that return nothing.
   auto id = [](auto...) -> uint32 { return slots.nextId++; };
   auto nop = [](auto...) {};
   t.defineContext = id;
   t.dxDefineContext = id;
   t.dxDefineShaderResourceView = id;
   t.dxDefineRenderTargetView = id;
   t.dxDefineDepthStencilView = id;
   t.dxDefineUAView = id;
   t.dxDefineElementLayout = id;
   t.dxDefineBlendState = id;
   t.dxDefineDepthStencilState = id;
   t.dxDefineRasterizerState = id;
   t.dxDefineSamplerState = id;
   t.dxDefineShader = id;
   t.dxDefineStreamOutput = id;
   t.dxDefineQuery = id;
   t.defineQuery = id;
   t.dxGetQueryResult = [](uint32, void *out) {
      memcpy(out, slots.queryResult, sizeof slots.queryResult);
   };
   t.dxGetStructureCount = [](uint32, uint32 *out) { *out = slots.structureCount; };
   PASSED_ON(surfaceUploadSamples);
   t.surfaceDownloadSamples = nop;
   t.destroyContext = nop;
   t.defineShader = nop;
   t.destroyShader = nop;
   t.generateMipmaps = nop;
   t.drawPrimitives = nop;
   t.clear = nop;
   t.beginQuery = nop;
   t.endQuery = nop;
   t.getQueryResult = nop;
   t.destroyQuery = nop;
   t.logicOpsBitBlt = nop;
   t.logicOpsTransBlt = nop;
   t.logicOpsStretchBlt = nop;
   t.logicOpsColorFill = nop;
   t.logicOpsAlphaBlend = nop;
   t.logicOpsClearTypeBlend = nop;
   // This slot returns a Bool, so nop would not convert to it.
   t.referenceSurfaceCopy = [](auto...) -> Bool { return TRUE; };
   t.palletBlt = nop;
   t.applyColorKey = nop;
   t.changeMapBltToBGRX = nop;
   t.surfaceStretchBlt = nop;
   t.dxDestroyContext = nop;
   t.dxDraw = [](uint32 cid, DXContextState *, DXDirtyState *, uint32, uint32) {
      // The context id is part of the entry, so a test can see that the recorder hands on the
      // caller's context.
      slots.calls.push_back("dxDraw " + std::to_string(cid));
   };
   t.dxDrawIndexed = nop;
   t.dxDrawInstanced = nop;
   t.dxDrawInstancedIndirect = nop;
   t.dxDrawIndexedInstanced = nop;
   t.dxDrawIndexedInstancedIndirect = nop;
   t.dxDrawAuto = nop;
   t.dxDispatch = nop;
   t.dxDispatchIndirect = nop;
   t.dxSetMinLOD = nop;
   t.dxClearRenderTargetView = nop;
   t.dxClearRenderTargetViewBox = nop;
   t.dxClearDepthStencilView = nop;
   t.dxClearUAViewUint = nop;
   t.dxClearUAViewFloat = nop;
   t.dxClearUAViewBox = nop;
   t.dxSetStructureCount = nop;
   t.dxCopyStructureCount = nop;
   PASSED_ON(dxPredCopyRegion);
   PASSED_ON(copySubresourceRegion);
   t.dxPredCopy = nop;
   PASSED_ON(dxPredConvertRegion);
   t.dxPredConvert = nop;
   PASSED_ON(dxResolveCopy);
   PASSED_ON(dxPredResolveCopy);
   PASSED_ON(dxPresentBlt);
   t.dxGenMips = nop;
   PASSED_ON(dxTransferFromBuffer);
   PASSED_ON(dxPredTransferFromBuffer);
   t.dxDestroyShaderResourceView = nop;
   t.dxDestroyRenderTargetView = nop;
   t.dxDestroyDepthStencilView = nop;
   t.dxDestroyUAView = nop;
   t.dxDestroyElementLayout = nop;
   t.dxDestroyBlendState = nop;
   t.dxDestroyDepthStencilState = nop;
   t.dxDestroyRasterizerState = nop;
   t.dxDestroySamplerState = nop;
   t.dxDestroyShader = nop;
   t.dxDestroyStreamOutput = nop;
   t.setStreamOutputBufferState = nop;
   t.getStreamOutputBufferState = nop;
   t.dxQueryBegin = nop;
   t.dxQueryEnd = nop;
   t.dxDestroyQuery = nop;
   t.videoBlt = nop;
#undef PASSED_ON
   return t;
}

/* A little-endian body built field by field, as the tests expect it. */
struct Bytes {
   // Nothing is padded or aligned here. Where a body has padding, the test has to spell it out, as
   // in U8(1).U8(0).U16(0) for one byte of flags that fills a word.
   std::vector<uint8> v;
   Bytes &U32(uint32 x) { return Raw(&x, 4); }
   Bytes &U16(uint16 x) { return Raw(&x, 2); }
   Bytes &U8(uint8 x) { return Raw(&x, 1); }
   Bytes &U64(uint64 x) { return Raw(&x, 8); }
   Bytes &F32(float x) { return Raw(&x, 4); }
   Bytes &Zero(size_t n) { v.insert(v.end(), n, 0); return *this; }
   // The integer and float helpers go through here and copy the value as it lies in memory, so the
   // expected bytes match the little-endian file on a little-endian host.
   Bytes &Raw(const void *p, size_t n)
   {
      const uint8 *b = static_cast<const uint8 *>(p);
      v.insert(v.end(), b, b + n);
      return *this;
   }
};

/* The encoder on a writer that keeps its bytes and the places it flushed. */
std::vector<uint8> memBytes;
// Holds how many bytes had been written at each flush. Comparing an entry with a record's offset
// or with the end of the bytes shows that the flush fell on a record boundary.
std::vector<size_t> memFlushes;

void
MemWrite(const void *bytes, uint32 length)
{
   const uint8 *p = static_cast<const uint8 *>(bytes);
   memBytes.insert(memBytes.end(), p, p + length);
}

void
MemFlush(void)
{
   memFlushes.push_back(memBytes.size());
}

// Puts the test table under the recorder and lets a test move between the recording states with
// Request. What was recorded is then read back from the file, or from memory after ToMemory.
class RecorderTest : public RecordingFixture {
protected:
   RecorderTest() : RecordingFixture("tessil-recorder") {}

   KVRRendererCaps caps{};

   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(StartCore(true));
      renderMainState.current = KVR_RENDERER_NONE;
      kvrConfig.kvrReplay_useGzip = FALSE;
      ASSERT_NO_FATAL_FAILURE(StartWindows());
      // Connects the recorder's deferred bit to the function that applies a state change. Without
      // it a request would stay pending when the clock is advanced.
      FakeCore_SetDeferredWork(KVR_RECORD_DEFERRED_BIT, RenderMain_ApplyRecordingChange);

      slots = TestSlots();
      testTable = MakeTestTable();
      // The test table passes work on to the software renderer, so that renderer is started before
      // the table is installed. TearDown undoes these steps in the reverse order.
      KVRRenderOps_PowerOn();
      ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
      KVRRenderOps_Install(&testTable);
   }

   void TearDown() override
   {
      // Recording is ended while the renderer is still installed and running, because leaving the
      // recording state puts that renderer's table back as the live one.
      Request(KVR_RECORD_STATE_CLOSED);
      KVRRenderOps_Uninstall();
      KVRBasicOpsTable.stopRenderer();
      KVRRenderOps_PowerOff();
      SWBScreen_DestroyAll();
      SWB_Exit();
      renderMainState.maxTextureSize = 0;
      KVRMemMgr_Exit();
      Preference_Exit();
      KVRLock_Exit();
      Poll_Shutdown();
      // Tests switch on several options, such as recordAtPowerOn, so the whole configuration is
      // cleared. The gzip setting is then put back to TRUE.
      memset(&kvrConfig, 0, sizeof kvrConfig);
      kvrConfig.kvrReplay_useGzip = TRUE;
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
   }

   /* A request, and the deferred work it schedules. */
   static void Request(uint32 state)
   {
      KVRRenderRecord_RequestState(state);
      // Advancing by zero runs the work that is already due without moving the time, so the new
      // state is in force when this helper returns.
      FakeCore_AdvanceClock(0);
      EXPECT_FALSE(KVRRenderRecord_IsChangePending());
   }

   static void DefineScreen(uint32 id, uint32 w, uint32 h)
   {
      SWBScreenInfo s;
      memset(&s, 0, sizeof s);
      s.id = id;
      s.width = w;
      s.height = h;
      ASSERT_NE(SWBScreen_Define(&s), nullptr);
   }

   static KVRSurfaceID Surface(uint32 format, uint32 w, uint32 h, uint16 misc = 0)
   {
      // The definition goes through the live table, so it is recorded while recording is on and
      // passes by the file otherwise. A refused definition gives KVR_SURFACE_ID_NONE.
      return KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, misc, 1,
                                        format, 1, 1, 0, 0, SurfaceExtent{ w, h, 1 },
                                        1, 0, NULL);
   }

   /* The records of the file, header and device caps checked and left out. */
   std::vector<ReplayRecord> FileRecords(bool gzip = false)
   {
      // Meant for a file that has been closed; before that, the last records may still sit in the
      // writer's buffer.
      std::vector<uint8> raw = ReplayReadFile(gzip ? "kvr-replay.gz" : "kvr-replay");
      std::vector<uint8> bytes = raw;
      if (gzip) {
         EXPECT_EQ(ReplayInflate(raw, &bytes), "");
      }
      std::vector<ReplayRecord> records;
      EXPECT_EQ(ReplayRead(bytes, &records), "");
      EXPECT_FALSE(records.empty());
      // The device caps are removed so that index 0 is the first record a test caused. The guard
      // keeps an empty list, already reported above, from being indexed.
      if (!records.empty()) {
         EXPECT_EQ(records[0].a, 0u);
         EXPECT_EQ(records[0].b, uint32(ReplayDevCaps));
         records.erase(records.begin());
      }
      return records;
   }

   /* The encoder writes into memory from here on. */
   static void ToMemory()
   {
      // Initialising the writer again also forgets the current context, so the next operation that
      // needs one writes ReplaySetDXContext unless the test sets the field itself. The open file
      // gets no more encoder records after this.
      memBytes.clear();
      memFlushes.clear();
      KVRRecordOpsCallbacks callbacks = { MemWrite, MemFlush };
      KVRRecordOps_Init(&kvrRenderRecordState.writer, &callbacks);
   }

   static std::vector<ReplayRecord> MemRecords()
   {
      std::vector<ReplayRecord> records;
      EXPECT_EQ(ReplayRead(memBytes, &records, false), "");
      return records;
   }
};

using RecorderDeathTest = RecorderTest;

/* Record heads as "a/b" for commands and "own b" for the file's own kinds. */
std::vector<std::string>
Heads(const std::vector<ReplayRecord> &records)
{
   std::vector<std::string> out;
   for (const ReplayRecord &r : records) {
      // A first word of zero marks a record of the file's own kind, named by its type; any other
      // value is a command id.
      out.push_back(r.a != 0 ? SVGA3dUtil_CommandName(r.a) : "own " + std::to_string(r.b));
   }
   return out;
}

std::string
Own(uint32 type)
{
   // The text must stay the same as the one Heads builds, since the two are compared as strings.
   return "own " + std::to_string(type);
}


TEST_F(RecorderTest, StatesPeriodsAndScreens)
{
   for (bool gzip : { false, true }) {
      SCOPED_TRACE(gzip ? "gzip" : "plain");
      // The gzip round repeats the whole sequence, so the log, the calls and the fence counter go
      // back to their starting values first. Otherwise its fences would begin at 502.
      kvrConfig.kvrReplay_useGzip = gzip;
      log.lines.clear();
      slots.calls.clear();
      slots.nextFence = 500;
      DXContextState state{};
      DXDirtyState dirty{};
      // The dirty flags are never cleared in this test, so each recorded draw writes the topology
      // again before its command.
      state.topology = 4;
      dirty.flags = DX_DIRTY_TOPOLOGY;

      /* Closed to recording in one request, inside a back-end switch. */
      FakeCore_ClearCalls();
      // The request skips the open state, but the work still passes through it: the log shows the
      // opening line first and then the starting line.
      Request(KVR_RECORD_STATE_RECORDING);
      EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_RECORDING);
      EXPECT_TRUE(kvrRenderRecordState.active);
      // While recording, the live table is the recorder's own, and the renderer's table is kept as
      // the shadow to which the recorder passes the work on.
      EXPECT_EQ(memcmp(KVRRenderOps_Live(), &KVRRenderRecordOps, sizeof(KVRRenderOps)), 0);
      EXPECT_EQ(memcmp(&kvrRenderOpsState.dispatch.shadow, &testTable, sizeof testTable), 0);
      EXPECT_TRUE(fakeCore.watching[KVR_RECORD_FRAME_WATCHER]);
      EXPECT_EQ(FakeCore_CountCalls("KVRRole_ReleaseScreenSurfaces"), 1u);
      EXPECT_EQ(FakeCore_CountCalls("KVRRole_RecreateScreenSurfaces"), 1u);

      // The first recorded draw has to name context 3 before its state, as the new file has no
      // current context.
      KVRRenderOps_Live()->dxDraw(3, &state, &dirty, 6, 0);
      uint64 fence1 = KVRRenderOps_Live()->insertFence();
      KVRRenderOps_Live()->waitFence(fence1);
      /* Recording to open: a timestamp, the renderer live again. */
      Request(KVR_RECORD_STATE_OPEN);
      EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_OPEN);
      EXPECT_FALSE(kvrRenderRecordState.active);
      EXPECT_FALSE(fakeCore.watching[KVR_RECORD_FRAME_WATCHER]);
      EXPECT_EQ(memcmp(KVRRenderOps_Live(), &testTable, sizeof testTable), 0);
      /* Only open: a screen change and an operation record nothing. */
      DefineScreen(1, 800, 600);
      KVRRenderOps_Live()->dxDraw(3, &state, &dirty, 6, 0);

      /* Recording again: new screens, the context kept, fences numbered on. */
      Request(KVR_RECORD_STATE_RECORDING);
      // This change comes during a recording, so it is recorded at once. That is why two screens
      // records stand side by side, the first with one screen and the second with two.
      DefineScreen(2, 640, 480);
      // The file stayed open, so context 3 is still current and no second ReplaySetDXContext is
      // expected.
      KVRRenderOps_Live()->dxDraw(3, &state, &dirty, 9, 1);
      uint64 fence2 = KVRRenderOps_Live()->insertFence();
      KVRRenderOps_Live()->waitFence(fence2);
      // Closing straight from recording first ends the period with a timestamp and then closes the
      // file, as the stopping and closing lines show.
      Request(KVR_RECORD_STATE_CLOSED);
      EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_CLOSED);
      // Three draws reached the renderer and two are in the file; the middle one was made while
      // the recording was only open. The renderer waits on 500 and 501, the file speaks of fences
      // 1 and 2.
      EXPECT_EQ(slots.calls, (std::vector<std::string>{ "dxDraw 3", "wait 500", "dxDraw 3",
                                                        "dxDraw 3", "wait 501" }));
      EXPECT_EQ(log.Matching("RenderOps recording"),
                (std::vector<std::string>{
                   "KVRRenderRecord: Opening RenderOps recording...\n",
                   "KVRRenderRecord: Starting RenderOps recording...\n",
                   "KVRRenderRecord: Stopping RenderOps recording...\n",
                   "KVRRenderRecord: Starting RenderOps recording...\n",
                   "KVRRenderRecord: Stopping RenderOps recording...\n",
                   "KVRRenderRecord: Closing RenderOps recording...\n" }));

      std::vector<ReplayRecord> r = FileRecords(gzip);
      EXPECT_EQ(Heads(r), (std::vector<std::string>{
                             Own(ReplayScreens), Own(ReplaySetDXContext), "DXSetTopology",
                             "DXDraw", Own(ReplayFenceInsert), Own(ReplayFenceDone),
                             Own(ReplayTimestamp), Own(ReplayScreens), Own(ReplayScreens),
                             "DXSetTopology", "DXDraw", Own(ReplayFenceInsert),
                             Own(ReplayFenceDone), Own(ReplayTimestamp) }));
      ASSERT_EQ(r.size(), 14u);
      EXPECT_EQ(r[0].body, Bytes().U32(0).v);
      EXPECT_EQ(r[1].body, Bytes().U32(3).v);
      EXPECT_EQ(r[2].body, Bytes().U32(4).v);
      EXPECT_EQ(r[3].body, Bytes().U32(6).U32(0).v);
      EXPECT_EQ(r[4].Word(0), 1u);
      EXPECT_EQ(r[5].Word(0), 1u);
      // One screen, then its id, width, height, x and y.
      EXPECT_EQ(r[7].body, Bytes().U32(1).U32(1).U32(800).U32(600).U32(0).U32(0).v);
      EXPECT_EQ(r[8].Word(0), 2u);
      EXPECT_EQ(r[10].body, Bytes().U32(9).U32(1).v);
      EXPECT_EQ(r[11].Word(0), 2u);
      EXPECT_EQ(r[12].Word(0), 2u);
      // The next round expects its first screens record to be empty, so the screens of this round
      // have to go.
      SWBScreen_DestroyAll();
   }
}

TEST_F(RecorderTest, PeriodOfOneDrawIsExactlyItsRecords)
{
   DXContextState state{};
   DXDirtyState dirty{};
   state.topology = 5;
   dirty.flags = DX_DIRTY_TOPOLOGY;
   Request(KVR_RECORD_STATE_RECORDING);
   KVRRenderOps_Live()->dxDraw(3, &state, &dirty, 3, 7);
   // Stopping writes the timestamp. The close that follows must add nothing, or there would be
   // more than six records.
   Request(KVR_RECORD_STATE_OPEN);
   Request(KVR_RECORD_STATE_CLOSED);

   std::vector<uint8> bytes = ReplayReadFile("kvr-replay");
   std::vector<ReplayRecord> all;
   ASSERT_EQ(ReplayRead(bytes, &all), "");
   ASSERT_EQ(all.size(), 6u);
   // Skips the file header and the device caps, which are record 0, and starts at the first record
   // of the period.
   const size_t start = all[1].offset;
   Bytes want;
   // The two kinds of heads stand side by side here. The file's own records have 0 and a type,
   // while commands have an id and a length in words: 1160 with one word for the topology, 1152
   // with two for the draw. The timestamp cannot be predicted, so its value is taken from the
   // file.
   want.U32(0).U32(ReplayScreens).U32(0)
      .U32(0).U32(ReplaySetDXContext).U32(3)
      .U32(1160).U32(1).U32(5)
      .U32(1152).U32(2).U32(3).U32(7)
      .U32(0).U32(ReplayTimestamp).U64(all[5].Quad(0));
   EXPECT_EQ(std::vector<uint8>(bytes.begin() + start, bytes.end()), want.v);
}

TEST_F(RecorderTest, PowerOnAndTheCoreThreadsExitRequest)
{
   // SetUp has already powered on and installed a table. Both are undone so that the option is in
   // place when the power-on under test happens.
   KVRRenderOps_Uninstall();
   KVRRenderOps_PowerOff();
   kvrConfig.recordAtPowerOn = TRUE;
   FakeCore_ClearCalls();
   KVRRenderOps_PowerOn();
   KVRRenderOps_Install(&testTable);
   // Power-on only makes the request. The state changes when the clock lets the deferred work run,
   // which is why the current state is checked after the advance.
   EXPECT_EQ(KVRRenderRecord_GetRequestedState(), KVR_RECORD_STATE_RECORDING);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(4)"), 1u);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_RECORDING);
   /* Installing while recording keeps the recorder live. */
   KVRRenderOps_Install(&testTable);
   EXPECT_EQ(memcmp(KVRRenderOps_Live(), &KVRRenderRecordOps, sizeof(KVRRenderOps)), 0);

   /* The toggle: a requested 2 becomes 0, anything else 2. */
   KVRRenderRecord_ToggleRequest();
   EXPECT_EQ(KVRRenderRecord_GetRequestedState(), KVR_RECORD_STATE_CLOSED);
   KVRRenderRecord_ToggleRequest();
   EXPECT_EQ(KVRRenderRecord_GetRequestedState(), KVR_RECORD_STATE_RECORDING);
   KVRRenderRecord_RequestState(KVR_RECORD_STATE_OPEN);
   KVRRenderRecord_ToggleRequest();
   EXPECT_EQ(KVRRenderRecord_GetRequestedState(), KVR_RECORD_STATE_RECORDING);
   /* No change pending: the deferred work leaves everything as it is. */
   FakeCore_ClearCalls();
   // Called directly, without a schedule. Requested and current state agree, so there must be no
   // switch and the screen surfaces are not released.
   RenderMain_ApplyRecordingChange();
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_ReleaseScreenSurfaces"), 0u);
}

TEST_F(RecorderTest, FencesFeaturesAndSlotsThatAreNotRecorded)
{
   Request(KVR_RECORD_STATE_RECORDING);
   const KVRRenderOps *live = KVRRenderOps_Live();
   // From here the bytes no longer go to the file, so the screens record that began the period
   // does not get in the way of the indexes below.
   ToMemory();
   for (uint32 f = 0; f <= KVR_FEATURE_MAX; f++) {
      // The renderer answers TRUE for every feature, so the refusal of 3 and 4 is the recorder's
      // own.
      EXPECT_EQ(live->queryFeature(f), f != 3 && f != 4) << f;
   }
   uint64 a = live->insertFence();
   uint64 b = live->insertFence();
   // A poll that finds the fence unfinished writes nothing. The size noted next must therefore be
   // the offset of the record made by the wait.
   EXPECT_FALSE(live->pollFence(a));
   const size_t afterFalsePoll = memBytes.size();
   live->waitFence(a);
   slots.pollAnswer = TRUE;
   // A successful poll counts as the end of the fence, just as a wait does, and is recorded with
   // the same kind of record.
   EXPECT_TRUE(live->pollFence(b));
   EXPECT_EQ(slots.calls, (std::vector<std::string>{ "poll 500", "wait 500", "poll 501" }));

   /* Neither recorded nor performed. */
   KVRSurfaceID sid = Surface(SVGA3D_X8R8G8B8, 4, 4);
   // Taken after the definition, which writes a record itself, so that the comparisons below cover
   // the calls that must leave no trace.
   const size_t beforeOnes = memBytes.size();
   SurfaceImageRef ref = { sid, 0, 0 };
   live->fillSurfaceOnes(&ref);
   EXPECT_EQ(memBytes.size(), beforeOnes);
   /* Legacy queries pass through unrecorded. */
   uint32 q = live->defineQuery(1, 0, 0, NULL);
   live->beginQuery(q);
   live->endQuery(q);
   live->destroyQuery(q);
   EXPECT_EQ(memBytes.size(), beforeOnes);
   // The entry never appears, so the recorder did not pass the call to the renderer. The legacy
   // queries above differ: there the test checks only that no bytes were written.
   EXPECT_EQ(std::count(slots.calls.begin(), slots.calls.end(), "ones"), 0);

   std::vector<ReplayRecord> r = MemRecords();
   // The surface definition follows the four fence records, so the list may be longer than four.
   ASSERT_GE(r.size(), 4u);
   EXPECT_EQ(Heads(r)[0], Own(ReplayFenceInsert));
   EXPECT_EQ(r[0].Word(0), 1u);
   EXPECT_EQ(r[1].Word(0), 2u);
   EXPECT_EQ(r[2].offset, afterFalsePoll);
   EXPECT_EQ(Heads(r)[2], Own(ReplayFenceDone));
   EXPECT_EQ(r[2].Word(0), 1u);
   EXPECT_EQ(Heads(r)[3], Own(ReplayFenceDone));
   EXPECT_EQ(r[3].Word(0), 2u);
   KVRRenderOps_DestroySurface(live, sid);
}

TEST_F(RecorderTest, MappingsUploadsAndDownloads)
{
   Request(KVR_RECORD_STATE_RECORDING);
   const KVRRenderOps *live = KVRRenderOps_Live();
   ToMemory();
   KVRSurfaceID plain = Surface(SVGA3D_X8R8G8B8, 8, 6);
   // The misc value marks a surface that is kept secondary; the second mapping below depends on
   // it.
   KVRSurfaceID secondary = Surface(SVGA3D_X8R8G8B8, 8, 6, KVR_MAP_SECONDARY);
   KVRSurfaceID nv12 = Surface(SVGA3D_NV12, 4, 4);

   /* A written box lands at the origin of a zeroed w x h image. */
   SurfaceImageRef ref = { plain, 0, 0 };
   // The box is 3 x 2 pixels at x 2, y 1.
   SurfaceBox box = { 2, 1, 0, 3, 2, 1 };
   KVRSurfaceMapping m;
   ASSERT_TRUE(live->mapSurface(&ref, &box, KVR_MAP_WRITE | KVR_MAP_SECONDARY, &m));
   EXPECT_EQ(slots.lastMapFlags, KVR_MAP_WRITE | KVR_MAP_SECONDARY);
   for (uint32 y = 0; y < 2; y++) {
      for (uint32 x = 0; x < 3; x++) {
         // The mapping's data points at the first pixel of the box, and rows are rowPitch bytes
         // apart, which can be more than the box is wide. The values come out as 1, 2, 3 and
         // 0x101, 0x102, 0x103, so a swapped row or column shows.
         reinterpret_cast<uint32 *>(m.image.data + y * m.image.rowPitch)[x] = 0x100 * y + x + 1;
      }
   }
   // The pixels exist only after the caller has written them, so the write record cannot be
   // finished before the unmap.
   live->unmapSurface(&m);

   /* A surface kept secondary never passes the flag on. */
   SurfaceImageRef sref = { secondary, 0, 0 };
   ASSERT_TRUE(live->mapSurface(&sref, &box, KVR_MAP_READ | KVR_MAP_SECONDARY, &m));
   EXPECT_EQ(slots.lastMapFlags, KVR_MAP_READ);
   live->unmapSurface(&m);

   /* A planar format records its whole level. */
   SurfaceImageRef nref = { nv12, 0, 0 };
   // The box covers a quarter of the 4 x 4 luma plane, while the record is expected to hold the
   // whole level with its chroma.
   SurfaceBox nbox = { 0, 0, 0, 2, 2, 1 };
   ASSERT_TRUE(live->mapSurface(&nref, &nbox, KVR_MAP_WRITE, &m));
   for (uint32 y = 0; y < 2; y++) {
      memset(m.image.data + y * m.image.rowPitch, 0xA0 + y, 2);
   }
   live->unmapSurface(&m);

   /* An upload packs its box; a download is a read mapping. */
   std::vector<uint32> client(10 * 10);
   for (uint32 i = 0; i < client.size(); i++) {
      // Each pixel holds its own index, so row 5, column 4 of the ten-pixel rows is 54. Any pixel
      // that turns up later tells where it came from.
      client[i] = 0xFF000000u | i;
   }
   SDrawImage src = { SVGA3D_X8R8G8B8, 10, 10, 1, 40, 400,
                      reinterpret_cast<uint8 *>(client.data()) };
   // The destination comes first at (1, 1), then the size of 2 x 2, then the source at (4, 5). The
   // pixels taken are 54, 55, 64 and 65.
   SurfaceCopyBox cbox = { 1, 1, 0, 2, 2, 1, 4, 5, 0 };
   live->surfaceUpload(&src, &ref, KVR_MAP_SECONDARY, &cbox);
   std::vector<uint32> back(4);
   SDrawImage dst = { SVGA3D_X8R8G8B8, 2, 2, 1, 8, 16, reinterpret_cast<uint8 *>(back.data()) };
   SurfaceCopyBox dbox = { 0, 0, 0, 2, 2, 1, 1, 1, 0 };
   // Reads the same four pixels back from (1, 1), which shows that the upload reached the renderer
   // as well as the record.
   live->surfaceDownload(&ref, &dst, &dbox);
   EXPECT_EQ(back, (std::vector<uint32>{ 0xFF000000u | 54, 0xFF000000u | 55,
                                         0xFF000000u | 64, 0xFF000000u | 65 }));

   std::vector<ReplayRecord> r = MemRecords();
   ASSERT_EQ(Heads(r), (std::vector<std::string>{
                          "DefineGBSurface_v4", "DefineGBSurface_v4", "DefineGBSurface_v4",
                          Own(ReplaySurfaceWrite), Own(ReplaySurfaceRead),
                          Own(ReplaySurfaceWrite), Own(ReplaySurfaceUpload),
                          Own(ReplaySurfaceRead) }));
   /* Defines carry the id the table gave, then the surface's fields. */
   const uint64 flags = KVRSurfaceFlags_BindToSVGA(0x28) | KVRSurfaceFlags_UsageToSVGA(0) |
                        KVRSurfaceFlags_DimensionToSVGA(2, SVGA3D_X8R8G8B8,
                                                        SurfaceExtent{ 8, 6, 1 }) |
                        KVRSurfaceFlags_MiscToSVGA(0);
   // The id and the 64-bit flags are followed by eleven words, 4 + 8 + 44 = 56 bytes, the size the
   // table of operations below expects too.
   EXPECT_EQ(r[0].body, Bytes().U32(plain).U64(flags).U32(SVGA3D_X8R8G8B8).U32(1).U32(0)
                           .U32(0).U32(0).U32(0).U32(8).U32(6).U32(1).U32(1).U32(0).v);
   EXPECT_EQ(r[1].Word(0), secondary);
   Bytes write;
   // The pixels are packed with no gap between rows: 3 pixels of 4 bytes give a pitch of 12, and
   // two rows give 24 bytes. Fifteen words stand before them, so pixel data begins at byte 60.
   write.U32(plain).U32(0).U32(0).U32(2).U32(2).U32(1).U32(0).U32(3).U32(2).U32(1)
      .U32(0).U32(0).U32(0).U32(12).U32(24)
      .U32(1).U32(2).U32(3).U32(0x101).U32(0x102).U32(0x103);
   EXPECT_EQ(r[3].body, write.v);
   // A read mapping records the image and the box but no pixels.
   EXPECT_EQ(r[4].body, Bytes().U32(secondary).U32(0).U32(0).U32(2).U32(1).U32(0)
                           .U32(3).U32(2).U32(1).v);
   /* NV12 4 x 4: 4 rows of luma and 2 of chroma at pitch 4. */
   EXPECT_EQ(r[5].Word(13), 4u);
   EXPECT_EQ(r[5].Word(14), 24u);
   ASSERT_EQ(r[5].body.size(), 60u + 24);
   // The first 16 bytes after the 60-byte head are luma. Only the mapped 2 x 2 corner has been
   // written, and the rest of the level is zero.
   std::vector<uint8> luma(r[5].body.begin() + 60, r[5].body.begin() + 76);
   EXPECT_EQ(luma, (std::vector<uint8>{ 0xA0, 0xA0, 0, 0, 0xA1, 0xA1, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0 }));
   Bytes upload;
   upload.U32(plain).U32(0).U32(0).U32(2).U32(1).U32(1).U32(0).U32(2).U32(2).U32(1)
      .U32(8).U32(16).U32(0xFF000000u | 54).U32(0xFF000000u | 55)
      .U32(0xFF000000u | 64).U32(0xFF000000u | 65);
   EXPECT_EQ(r[6].body, upload.v);
   EXPECT_EQ(r[7].body, Bytes().U32(plain).U32(0).U32(0).U32(1).U32(1).U32(0).U32(2)
                           .U32(2).U32(1).v);
   for (KVRSurfaceID sid : { plain, secondary, nv12 }) {
      KVRRenderOps_DestroySurface(live, sid);
   }
}

TEST_F(RecorderTest, SoftwareRendererDrawsTheSameWhileRecording)
{
   std::vector<uint32> frames[2];
   // The same calls run first on the bare renderer and then under the recorder. The surfaces are
   // made anew in each round, so the second does not start from the pixels of the first.
   for (int recording = 0; recording < 2; recording++) {
      if (recording) {
         Request(KVR_RECORD_STATE_RECORDING);
      }
      const KVRRenderOps *live = KVRRenderOps_Live();
      KVRSurfaceID a = Surface(SVGA3D_X8R8G8B8, 64, 32);
      KVRSurfaceID b = Surface(SVGA3D_X8R8G8B8, 64, 32);
      SurfaceImageRef ra = { a, 0, 0 }, rb = { b, 0, 0 };
      SurfaceRect fill = { 3, 4, 40, 20 };
      live->basicColorFill(&ra, 0xFF336699u, &fill);
      std::vector<uint32> client(16 * 16);
      for (uint32 i = 0; i < client.size(); i++) {
         // The multiplier is odd, so multiplication modulo 2 to the 32nd maps different indexes to
         // different values and no two of the 256 pixels are equal.
         client[i] = i * 2654435761u;
      }
      SDrawImage src = { SVGA3D_X8R8G8B8, 16, 16, 1, 64, 1024,
                         reinterpret_cast<uint8 *>(client.data()) };
      // The upload at (30, 10) overlaps the filled rectangle, which runs to x 43 and y 24. If the
      // two operations were done in the other order, the frames would differ.
      SurfaceCopyBox up = { 30, 10, 0, 16, 16, 1, 0, 0, 0 };
      live->surfaceUpload(&src, &ra, 0, &up);
      SurfaceCopyBox copy = { 1, 2, 0, 50, 25, 1, 5, 3, 0 };
      live->surfaceCopy(&ra, &rb, &copy);
      // Doubles the width and leaves the height alone: 32 x 16 pixels go to 64 x 16 in the lower
      // half.
      Rect s = { 0, 0, 32, 16 }, d = { 0, 16, 64, 32 };
      live->basicStretchBlt(&ra, &rb, &s, &d, 1);
      frames[recording].resize(64 * 32);
      // The pitch of 256 bytes is 64 pixels of 4 bytes, so the rows land in the vector without
      // gaps.
      KVRRenderOps_DownloadImage(&rb, frames[recording].data(), 256);
      KVRRenderOps_DestroySurface(live, a);
      KVRRenderOps_DestroySurface(live, b);
   }
   EXPECT_EQ(frames[0], frames[1]);
   Request(KVR_RECORD_STATE_CLOSED);
   std::vector<std::string> heads = Heads(FileRecords());
   // Each operation must appear exactly once, so work the software renderer does inside a call
   // must not show up as a second record of the same kind.
   EXPECT_EQ(std::count(heads.begin(), heads.end(), Own(ReplayBasicColorFill)), 1);
   EXPECT_EQ(std::count(heads.begin(), heads.end(), Own(ReplaySurfaceUpload)), 1);
   EXPECT_EQ(std::count(heads.begin(), heads.end(), "SurfaceCopy"), 1);
   EXPECT_EQ(std::count(heads.begin(), heads.end(), Own(ReplayBasicStretchBlt)), 1);
}


/* One row per recorded operation: what it writes, by id or type, and the body sizes. */
struct OpRow {
   const char *name;
   std::function<void()> call;
   // The number is the size of the body in bytes; the eight bytes of the record head are not
   // counted. An empty list says that the call writes nothing.
   std::vector<std::pair<std::string, size_t>> records;
};

TEST_F(RecorderTest, EveryOperationWritesItsRecordsWithTheirSizes)
{
   Request(KVR_RECORD_STATE_RECORDING);
   // The rows call the recorder's own table, which is also the live one while recording.
   const KVRRenderOps *t = &KVRRenderRecordOps;
   KVRSurfaceID s1 = Surface(SVGA3D_X8R8G8B8, 16, 16);
   KVRSurfaceID s2 = Surface(SVGA3D_X8R8G8B8, 16, 16);
   // Static objects are not captured by the lambdas below, so the rows pass the address of these
   // very objects. The surface ids are known only at run time, hence the separate assignments.
   static SurfaceImageRef a, b;
   a = { s1, 0, 0 };
   b = { s2, 0, 0 };
   static const SurfaceCopyBox cbox = { 0, 0, 0, 4, 4, 1, 1, 1, 0 };
   static const SurfaceBox box = { 0, 0, 0, 4, 4, 1 };
   static const SurfaceRect rect = { 0, 0, 4, 4 };
   static const Rect r4 = { 0, 0, 4, 4 };
   static const SurfaceCopyRect crect = { 0, 0, 2, 2, 0, 0 };
   static const float f4[4] = {};
   static const uint32 u4[4] = {};
   static const uint32 point[2] = {};
   // The states are all zero and the dirty flags empty, so an operation that writes dirty state
   // first adds no records and each row shows its command alone.
   static DXContextState st{};
   static DXDirtyState none{};
   static LegacyContextState lst{};
   static LegacyDirtyState lnone{};
   static const KVRHostBlendTarget targets[8] = {};
   static const SVGA3dInputElementDesc elements[3] = {};
   // There are 600 entries, more than the 512 that are recorded. The body is then 8 words and 512
   // entries of 16 bytes, 32 + 8192 = 8224.
   static const SVGA3dStreamOutputDeclarationEntry so[600] = {};
   // Only four strides exist, while the calls below pass a count of 6; the record keeps four.
   static const uint32 strides[4] = { 16, 0, 0, 0 };
   static const uint32 video[4] = {};
   static const uint8 videoSource[56] = {};
   // Three regions of 84 bytes, one more than a record can hold. With a count of 2 and with a
   // count of 3, the body is 76 + 2 * 84 bytes.
   static const uint8 regions[3 * 84] = {};
   static const uint8 bytecode[6] = { 1, 2, 3, 4, 5, 6 };
   static const uint32 divisors[32] = {};
   // Forty declarations and forty ranges go past the 32 of each that are recorded. With the 32
   // divisors this gives 32 * 36 + 32 * 4 + 32 * 28 = 2176 bytes; the row with 2 declarations, no
   // divisors and 1 range gives 72 + 28.
   static const SVGA3dVertexDecl decls[40] = {};
   static const SVGA3dPrimitiveRange ranges[40] = {};
   /* The query type of id 3 with the result of 8 bytes; 40 bytes for type 1... */
   const uint32 occlusionSize = SVGA3dUtil_QueryResultSize(0);
   // The definition of a query keeps room for its result, so the expected body depends on the
   // type: 16 bytes plus this size.
   const uint32 type9Size = SVGA3dUtil_QueryResultSize(9);

   // The defineSurface row fills this in, and therefore captures by reference. The surface lives
   // until the destroy check at the end of the test.
   KVRSurfaceID extra = KVR_SURFACE_ID_NONE;
   using R = std::vector<std::pair<std::string, size_t>>;
   // Sizes are exact and not rounded up to words: annotate writes a 4-byte length and the 5
   // letters of "hello", 9 bytes in all. A compound operation lists its records in the order they
   // are written, as in the unordered access view with a count, which is followed by the record
   // that sets the count.
   const std::vector<OpRow> rows = {
      { "annotate", [=] { t->annotate("hello"); }, R{ { Own(ReplayAnnotate), 9 } } },
      { "defineSurface", [&] { extra = Surface(SVGA3D_X8R8G8B8, 2, 2); },
        R{ { "DefineGBSurface_v4", 56 } } },
      { "zeroSurface", [=] { t->zeroSurface(s1); }, R{ { Own(ReplayZeroSurface), 4 } } },
      { "writeZeroSurface", [=] { t->writeZeroSurface(s1); }, R{ { "WriteZeroSurface", 4 } } },
      { "surfaceCopy", [=] { t->surfaceCopy(&a, &b, &cbox); }, R{ { "SurfaceCopy", 60 } } },
      { "referenceSurfaceCopy", [=] { t->referenceSurfaceCopy(&a, &b, &cbox); },
        R{ { "SurfaceCopy", 60 } } },
      { "intraSurfaceCopy", [=] { t->intraSurfaceCopy(&a, &cbox); }, R{ { "SurfaceCopy", 60 } } },
      { "basicStretchBlt", [=] { t->basicStretchBlt(&a, &b, &r4, &r4, 0); },
        R{ { Own(ReplayBasicStretchBlt), 60 } } },
      { "surfaceStretchBlt", [=] { t->surfaceStretchBlt(&a, &b, &box, &box, 0); },
        R{ { "SurfaceStretchBlt", 76 } } },
      { "windowScaleBlt", [=] { t->windowScaleBlt(&a, &b, &box, &box, &r4); },
        R{ { Own(ReplayWindowScaleBlt), 88 } } },
      { "basicBitBlt", [=] { t->basicBitBlt(&a, &b, 5, &cbox); }, R{ { Own(ReplayBasicBitBlt), 64 } } },
      { "basicColorFill", [=] { t->basicColorFill(&a, 1, &rect); },
        R{ { Own(ReplayBasicColorFill), 32 } } },
      { "basicAlphaBlend", [=] { t->basicAlphaBlend(&a, &b, &box, &box); },
        R{ { Own(ReplayBasicAlphaBlend), 76 } } },
      { "palletBlt", [=] { t->palletBlt(&a, &b, &a, &crect); }, R{ { Own(ReplayPalletBlt), 60 } } },
      { "applyColorKey", [=] { t->applyColorKey(&a, &b, &a, 7, point, &r4); },
        R{ { Own(ReplayApplyColorKey), 64 } } },
      { "changeMapBltToBGRX",
        [=] {
           // The region is built inside the row because it must be cleaned up after the call; its
           // one rectangle becomes part of the record.
           Region changed;
           Region_Init(&changed);
           const Rect r = { 1, 2, 3, 4 };
           Region_UnionRect(&changed, &r);
           const int32 kind = KVR_CHANGE_MAP_RECTS;
           uint8 out[64], bgrx[64];
           uint32 length;
           t->changeMapBltToBGRX(s1, s2, &changed, &kind, out, 64, &length, bgrx, 0, 16);
           Region_Cleanup(&changed);
        },
        R{ { Own(ReplayChangeMapBltToBGRX), 52 } } },
      { "surfaceUploadSamples",
        [=] {
           // Two images of 2 x 2 pixels at 4 bytes each are 32 bytes of samples, which follow 20
           // bytes of head fields in the body.
           static uint32 px[2][4];
           static SDrawImage images[2] = {
              { SVGA3D_X8R8G8B8, 2, 2, 1, 8, 16, reinterpret_cast<uint8 *>(px[0]) },
              { SVGA3D_X8R8G8B8, 2, 2, 1, 8, 16, reinterpret_cast<uint8 *>(px[1]) } };
           t->surfaceUploadSamples(images, 2, &a);
        },
        R{ { Own(ReplaySurfaceUploadSamples), 20 + 32 } } },
      { "surfaceDownloadSamples", [=] { t->surfaceDownloadSamples(&a, NULL, 0); },
        R{ { Own(ReplaySurfaceDownloadSamples), 12 } } },
      { "defineContext", [=] { t->defineContext(); }, R{ { "DefineContext", 4 } } },
      { "destroyContext", [=] { t->destroyContext(1); }, R{ { "DestroyContext", 4 } } },
      { "defineShader", [=] { t->defineShader(1, 2, 0, 6, bytecode); },
        R{ { "DefineShader", 20 } } },
      { "destroyShader", [=] { t->destroyShader(1, 2, 0); }, R{ { "DestroyShader", 12 } } },
      { "generateMipmaps", [=] { t->generateMipmaps(s1, 0); }, R{ { "GenerateMipmaps", 8 } } },
      { "drawPrimitives",
        [=] { t->drawPrimitives(1, &lst, &lnone, 40, decls, 0, divisors, 40, ranges); },
        R{ { "DrawPrimitives", 12 + 2176 } } },
      { "drawPrimitives without divisors",
        [=] { t->drawPrimitives(1, &lst, &lnone, 2, decls, 0, NULL, 1, ranges); },
        R{ { "DrawPrimitives", 12 + 72 + 28 } } },
      { "clear", [=] { t->clear(1, &lst, &lnone, 1, 0, 0, 1, &rect, 1.0f); },
        R{ { "Clear", 36 } } },
      { "logicOpsBitBlt", [=] { t->logicOpsBitBlt(&a, &b, 1, 2, &cbox); },
        R{ { "LogicOpsBitBlt", 64 } } },
      { "logicOpsTransBlt", [=] { t->logicOpsTransBlt(&a, &b, 1, 2, &box, &box, &box); },
        R{ { "LogicOpsTransBlt", 104 } } },
      { "logicOpsStretchBlt", [=] { t->logicOpsStretchBlt(&a, &b, 1, &box, &box, &box); },
        R{ { "LogicOpsStretchBlt", 100 } } },
      { "logicOpsColorFill", [=] { t->logicOpsColorFill(&a, 1, 2, 3, &rect); },
        R{ { "LogicOpsColorFill", 36 } } },
      { "logicOpsAlphaBlend", [=] { t->logicOpsAlphaBlend(&a, &b, 1, 2, &box, &box, &box); },
        R{ { "LogicOpsAlphaBlend", 104 } } },
      { "logicOpsClearTypeBlend",
        [=] { t->logicOpsClearTypeBlend(&a, &b, &a, &b, 1, 2, 3, 4, 5, &box); },
        R{ { "LogicOpsClearTypeBlend", 92 } } },
      { "dxDefineContext", [=] { t->dxDefineContext(); }, R{ { "DXDefineContext", 4 } } },
      { "dxDestroyContext", [=] { t->dxDestroyContext(9); }, R{ { "DXDestroyContext", 4 } } },
      { "dxDraw", [=] { t->dxDraw(7, &st, &none, 1, 2); }, R{ { "DXDraw", 8 } } },
      { "dxDrawIndexed", [=] { t->dxDrawIndexed(7, &st, &none, 1, 2, -3); },
        R{ { "DXDrawIndexed", 12 } } },
      { "dxDrawInstanced", [=] { t->dxDrawInstanced(7, &st, &none, 1, 2, 3, 4); },
        R{ { "DXDrawInstanced", 16 } } },
      { "dxDrawInstancedIndirect", [=] { t->dxDrawInstancedIndirect(7, &st, &none, 1, 2); },
        R{ { "DXDrawInstancedIndirect", 8 } } },
      { "dxDrawIndexedInstanced",
        [=] { t->dxDrawIndexedInstanced(7, &st, &none, 1, 2, 3, 4, 5); },
        R{ { "DXDrawIndexedInstanced", 20 } } },
      { "dxDrawIndexedInstancedIndirect",
        [=] { t->dxDrawIndexedInstancedIndirect(7, &st, &none, 1, 2); },
        R{ { "DXDrawIndexedInstancedIndirect", 8 } } },
      { "dxDrawAuto", [=] { t->dxDrawAuto(7, &st, &none); }, R{ { "DXDrawAuto", 4 } } },
      { "dxDispatch", [=] { t->dxDispatch(7, &st, &none, 1, 2, 3); }, R{ { "DXDispatch", 12 } } },
      { "dxDispatchIndirect", [=] { t->dxDispatchIndirect(7, &st, &none, 1, 2); },
        R{ { "DXDispatchIndirect", 8 } } },
      { "dxSetMinLOD", [=] { t->dxSetMinLOD(8, &st, &none, s1, 0.5f); }, R{ { "DXSetMinLOD", 8 } } },
      { "dxClearRenderTargetView", [=] { t->dxClearRenderTargetView(7, &st, &none, 1, f4); },
        R{ { "DXClearRenderTargetView", 20 } } },
      { "dxClearRenderTargetViewBox",
        [=] { t->dxClearRenderTargetViewBox(7, &st, &none, 1, f4, &box); },
        R{ { "DXClearRenderTargetViewBox", 44 } } },
      { "dxClearDepthStencilView", [=] { t->dxClearDepthStencilView(7, &st, &none, 1, 2, 3, 1.0f); },
        R{ { "DXClearDepthStencilView", 12 } } },
      { "dxClearUAViewUint", [=] { t->dxClearUAViewUint(7, &st, &none, 1, u4); },
        R{ { "DXClearUAViewUint", 20 } } },
      { "dxClearUAViewFloat", [=] { t->dxClearUAViewFloat(7, &st, &none, 1, f4); },
        R{ { "DXClearUAViewFloat", 20 } } },
      { "dxClearUAViewBox", [=] { t->dxClearUAViewBox(7, &st, &none, 1, u4, &box); },
        R{ { "DXClearUAViewBox", 44 } } },
      { "dxSetStructureCount", [=] { t->dxSetStructureCount(1, 2); },
        R{ { "DXSetStructureCount", 8 } } },
      { "dxCopyStructureCount", [=] { t->dxCopyStructureCount(1, s1, 3); },
        R{ { "DXCopyStructureCount", 12 } } },
      { "dxGetStructureCount", [=] { uint32 c; t->dxGetStructureCount(1, &c); },
        R{ { Own(ReplayDXGetStructureCount), 8 } } },
      { "dxPredCopyRegion", [=] { t->dxPredCopyRegion(7, &st, &none, &a, &b, &cbox, 0); },
        R{ { "DXPredCopyRegion", 52 } } },
      { "copySubresourceRegion", [=] { t->copySubresourceRegion(&a, &b, &cbox); },
        R{ { Own(ReplayCopySubresourceRegion), 52 } } },
      { "dxPredCopy", [=] { t->dxPredCopy(7, &st, &none, s1, s2); }, R{ { "DXPredCopy", 8 } } },
      { "dxPredConvertRegion", [=] { t->dxPredConvertRegion(7, &st, &none, &a, &b, &cbox, 0); },
        R{ { "DXPredConvertRegion", 64 } } },
      { "dxPredConvert", [=] { t->dxPredConvert(7, &st, &none, s1, s2); },
        R{ { "DXPredConvert", 8 } } },
      { "dxResolveCopy", [=] { t->dxResolveCopy(8, &st, &none, &a, &b, 2); },
        R{ { "DXResolveCopy", 20 } } },
      { "dxPredResolveCopy", [=] { t->dxPredResolveCopy(7, &st, &none, &a, &b, 2); },
        R{ { "DXPredResolveCopy", 20 } } },
      { "dxPresentBlt", [=] { t->dxPresentBlt(8, &st, &none, &a, &b, 0, box, box); },
        R{ { "DXPresentBlt", 68 } } },
      { "dxGenMips", [=] { t->dxGenMips(7, &st, &none, 1); }, R{ { "DXGenMips", 4 } } },
      { "dxTransferFromBuffer",
        [=] { t->dxTransferFromBuffer(8, &st, &none, s1, 0, 64, 0, &b, &box); },
        R{ { "DXTransferFromBuffer", 48 } } },
      { "dxPredTransferFromBuffer",
        [=] { t->dxPredTransferFromBuffer(7, &st, &none, s1, 0, 64, 0, &b, &box); },
        R{ { "DXPredTransferFromBuffer", 48 } } },
      { "dxDefineShaderResourceView", [=] { t->dxDefineShaderResourceView(s1, 2, 2, 0, 0); },
        R{ { "DXDefineShaderResourceView", 32 } } },
      { "dxDefineRenderTargetView", [=] { t->dxDefineRenderTargetView(s1, 2, 2, 0, 1); },
        R{ { "DXDefineRenderTargetView", 28 } } },
      { "dxDefineDepthStencilView", [=] { t->dxDefineDepthStencilView(s1, 2, 2, 0, 0, 1, 1); },
        R{ { "DXDefineDepthStencilView_v2", 32 } } },
      { "dxDefineUAView", [=] { t->dxDefineUAView(s1, 2, 2, 0, 0, 0, 0, 0); },
        R{ { "DXDefineUAView", 36 } } },
      { "dxDefineUAView with a count", [=] { t->dxDefineUAView(s1, 2, 2, 5, 0, 0, 0, 0); },
        R{ { "DXDefineUAView", 36 }, { "DXSetStructureCount", 8 } } },
      { "dxDefineElementLayout", [=] { t->dxDefineElementLayout(elements, 3); },
        R{ { "DXDefineElementLayout", 4 + 72 } } },
      { "dxDefineBlendState", [=] { t->dxDefineBlendState(1, 0, targets, 8); },
        R{ { "DXDefineBlendState", 104 } } },
      { "dxDefineDepthStencilState",
        [=] { t->dxDefineDepthStencilState(1, 1, 1, 0, 0, 0, 255, 255, 1, 1, 1, 1, 1, 1, 1, 1); },
        R{ { "DXDefineDepthStencilState", 20 } } },
      { "dxDefineRasterizerState",
        [=] { t->dxDefineRasterizerState(3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1); },
        R{ { "DXDefineRasterizerState_v2", 36 } } },
      { "dxDefineSamplerState",
        [=] { t->dxDefineSamplerState(0, 1, 1, 1, 1, 0, 0, f4, 0, 1); },
        R{ { "DXDefineSamplerState", 44 } } },
      { "destroys",
        [=] {
           // Each of the ten destroys writes one record whose body is the id alone, in the order
           // of the calls.
           t->dxDestroyShaderResourceView(1);
           t->dxDestroyRenderTargetView(1);
           t->dxDestroyDepthStencilView(1);
           t->dxDestroyUAView(1);
           t->dxDestroyElementLayout(1);
           t->dxDestroyBlendState(1);
           t->dxDestroyDepthStencilState(1);
           t->dxDestroyRasterizerState(1);
           t->dxDestroySamplerState(1);
           t->dxDestroyStreamOutput(1);
        },
        R{ { "DXDestroyShaderResourceView", 4 }, { "DXDestroyRenderTargetView", 4 },
           { "DXDestroyDepthStencilView", 4 }, { "DXDestroyUAView", 4 },
           { "DXDestroyElementLayout", 4 }, { "DXDestroyBlendState", 4 },
           { "DXDestroyDepthStencilState", 4 }, { "DXDestroyRasterizerState", 4 },
           { "DXDestroySamplerState", 4 }, { "DXDestroyStreamOutput", 4 } } },
      { "dxDefineShader", [=] { t->dxDefineShader(1, 6, bytecode); },
        R{ { Own(ReplayDXDefineShader), 14 + 6 } } },
      { "dxDestroyShader", [=] { t->dxDestroyShader(1); }, R{ { Own(ReplayDXDestroyShader), 4 } } },
      { "dxDefineStreamOutput", [=] { t->dxDefineStreamOutput(600, so, 6, strides, 0, 0); },
        R{ { Own(ReplayDXDefineStreamOutput), 8224 } } },
      { "setStreamOutputBufferState", [=] { t->setStreamOutputBufferState(s1, 1, 2); },
        R{ { Own(ReplayStreamOutputBufferState), 20 } } },
      { "getStreamOutputBufferState", [=] { uint8 o[16]; t->getStreamOutputBufferState(s1, o); },
        R{} },
      { "dxDefineQuery", [=] { t->dxDefineQuery(1, 9, 0); },
        R{ { Own(ReplayDXDefineQuery), 16 + type9Size } } },
      { "dxQueryBegin", [=] { t->dxQueryBegin(1); }, R{ { "DXQueryBegin", 4 } } },
      { "dxQueryEnd", [=] { t->dxQueryEnd(1); }, R{ { "DXQueryEnd", 4 } } },
      { "dxDestroyQuery", [=] { t->dxDestroyQuery(1); }, R{ { Own(ReplayDXDestroyQuery), 4 } } },
      { "videoBlt", [=] { t->videoBlt(video, 0, videoSource, 2, regions); },
        R{ { "VideoBlt", 76 + 2 * 84 } } },
      { "videoBlt past two regions", [=] { t->videoBlt(video, 0, videoSource, 3, regions); },
        R{ { "VideoBlt", 76 + 2 * 84 } } },
   };
   (void)occlusionSize;
   for (const OpRow &row : rows) {
      SCOPED_TRACE(row.name);
      ToMemory();
      // ToMemory has just reset the context, so this comes after it. Rows that use context 7 then
      // need no context record, and the rows that use 8 show operations that write their command
      // without setting a context.
      kvrRenderRecordState.writer.currentDXContext = 7;
      row.call();
      std::vector<ReplayRecord> got = MemRecords();
      /* Fences the software renderer takes for its own access are not the row's. */
      std::vector<std::pair<std::string, size_t>> heads;
      for (size_t i = 0; i < got.size(); i++) {
         if (got[i].a == 0 && (got[i].b == ReplayFenceInsert || got[i].b == ReplayFenceDone)) {
            continue;
         }
         heads.emplace_back(Heads(got)[i], got[i].body.size());
      }
      // Names, sizes and order all have to match, so an extra record fails the row as surely as a
      // missing one.
      EXPECT_EQ(heads, row.records);
   }

   /* A few bodies field by field. */
   ToMemory();
   // The numbers in the two boxes differ wherever the boxes have a size or a place, so a swap of
   // source and destination or of two fields shows in the body.
   SurfaceBox sb = { 1, 2, 0, 3, 4, 1 }, db = { 5, 6, 0, 7, 8, 1 };
   t->dxPresentBlt(8, &st, &none, &a, &b, 9, sb, db);
   t->dxDefineDepthStencilView(s1, 20, 2, 1, 2, 3, 1);
   t->dxDefineStreamOutput(600, so, 6, strides, 2, 0);
   std::vector<ReplayRecord> got = MemRecords();
   ASSERT_EQ(got.size(), 3u);
   EXPECT_EQ(got[0].body, Bytes().U32(s1).U32(0).U32(s2).U32(0).U32(1).U32(2).U32(0).U32(3)
                             .U32(4).U32(1).U32(5).U32(6).U32(0).U32(7).U32(8).U32(1).U32(9).v);
   // Two ids have been given out since: the depth stencil view took the first and the stream
   // output the second. The view's id is therefore two below the next one. The last word is one
   // byte of flags and three of padding.
   EXPECT_EQ(got[1].body, Bytes().U32(slots.nextId - 2).U32(s1).U32(20).U32(2).U32(1).U32(2)
                             .U32(3).U8(1).U8(0).U16(0).v);
   /* The stream-output declaration is cut at 512 entries and 4 strides. */
   EXPECT_EQ(got[2].Word(1), 512u);
   // The strides follow from word 3, and word 7, after the four of them, is the 2 that was passed
   // as the fifth argument.
   EXPECT_EQ(got[2].Word(2), 4u);
   EXPECT_EQ(got[2].Word(3), 16u);
   EXPECT_EQ(got[2].Word(7), 2u);

   // The memory is cleared first so that the single expected record can only be this destroy.
   ToMemory();
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), extra);
   EXPECT_EQ(Heads(MemRecords()), (std::vector<std::string>{ "DestroySurface" }));
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s1);
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s2);
}

TEST_F(RecorderTest, OperationsOnUndefinedSurfacesPassOnUnrecorded)
{
   Request(KVR_RECORD_STATE_RECORDING);
   const KVRRenderOps *t = &KVRRenderRecordOps;
   KVRSurfaceID s1 = Surface(SVGA3D_X8R8G8B8, 16, 16);
   ToMemory();
   slots.calls.clear();
   // Three ways to be undefined: the id next to a real one, an id far from it, and the value that
   // stands for no surface.
   const KVRSurfaceID undefined[] = { s1 + 1, 4000, KVR_SURFACE_ID_NONE };
   static DXContextState st{};
   static DXDirtyState none{};
   const SurfaceCopyBox cbox = { 0, 0, 0, 4, 4, 1, 1, 1, 0 };
   const SurfaceBox box = { 0, 0, 0, 4, 4, 1 };
   uint32 px[4] = {};
   const SDrawImage image = { SVGA3D_X8R8G8B8, 2, 2, 1, 8, 16, reinterpret_cast<uint8 *>(px) };
   std::vector<std::string> expected;
   for (KVRSurfaceID u : undefined) {
      SCOPED_TRACE(u);
      const SurfaceImageRef good = { s1, 0, 0 }, bad = { u, 0, 0 };
      /* Each side of the two-surface operations in turn. */
      for (int side = 0; side < 2; side++) {
         // The first round has the bad surface as source, the second as destination. An operation
         // that checks only one side fails in one of them.
         const SurfaceImageRef *src = side ? &good : &bad, *dst = side ? &bad : &good;
         t->dxPredCopyRegion(7, &st, &none, src, dst, &cbox, 0);
         t->copySubresourceRegion(src, dst, &cbox);
         t->dxPredConvertRegion(7, &st, &none, src, dst, &cbox, 0);
         t->dxResolveCopy(8, &st, &none, src, dst, 2);
         t->dxPredResolveCopy(7, &st, &none, src, dst, 2);
         t->dxPresentBlt(8, &st, &none, src, dst, 0, box, box);
         expected.insert(expected.end(), { "dxPredCopyRegion", "copySubresourceRegion",
                                           "dxPredConvertRegion", "dxResolveCopy",
                                           "dxPredResolveCopy", "dxPresentBlt" });
      }
      // The buffer s1 is defined here and only the destination image is not.
      t->dxTransferFromBuffer(8, &st, &none, s1, 0, 64, 0, &bad, &box);
      t->dxPredTransferFromBuffer(7, &st, &none, s1, 0, 64, 0, &bad, &box);
      t->surfaceUploadSamples(&image, 1, &bad);
      expected.insert(expected.end(), { "dxTransferFromBuffer", "dxPredTransferFromBuffer",
                                        "surfaceUploadSamples" });
   }
   /* Every one reached the renderer, none was recorded, each was reported. */
   EXPECT_EQ(slots.calls, expected);
   // Not even a context record is there, although ToMemory left no current context. The surfaces
   // are therefore checked before the context and the dirty state are written.
   EXPECT_TRUE(memBytes.empty());
   // There is one message for each call: 3 ids times 2 * 6 + 3 operations, 45 in all.
   EXPECT_EQ(log.Matching("is not defined; the operation is not recorded.").size(),
             expected.size());
   // Surface 4000 is used twice with this operation, once on each side.
   EXPECT_EQ(log.Matching("KVRRenderRecord: dxPresentBlt: surface 4000 is not defined").size(),
             2u);
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s1);
}

TEST_F(RecorderTest, ASurfaceTheRendererRefusesIsNotRecorded)
{
   Request(KVR_RECORD_STATE_RECORDING);
   ToMemory();
   slots.refuseDefine = TRUE;
   // The renderer's answer has to be known before the definition is recorded. Otherwise the file
   // would define a surface that the renderer never had.
   EXPECT_EQ(Surface(SVGA3D_X8R8G8B8, 16, 16), KVR_SURFACE_ID_NONE);
   slots.refuseDefine = FALSE;
   EXPECT_TRUE(memBytes.empty());
   /* Its id is defined once, when the renderer takes it. */
   KVRSurfaceID s = Surface(SVGA3D_X8R8G8B8, 16, 16);
   ASSERT_NE(s, KVR_SURFACE_ID_NONE);
   std::vector<ReplayRecord> got = MemRecords();
   EXPECT_EQ(Heads(got), (std::vector<std::string>{ "DefineGBSurface_v4" }));
   if (!got.empty()) {
      // The recorded id is the one the caller received, so later records that name the surface
      // refer to this definition.
      EXPECT_EQ(got[0].Word(0), s);
   }
   KVRRenderOps_DestroySurface(KVRRenderOps_Live(), s);
}

TEST_F(RecorderTest, QueryResultsFollowTheirDefinedType)
{
   Request(KVR_RECORD_STATE_RECORDING);
   const KVRRenderOps *t = KVRRenderOps_Live();
   ToMemory();
   for (uint32 i = 0; i < sizeof slots.queryResult; i++) {
      // The values run from 1 to 88 with no zero among them, so a wrong length or start of the
      // copied result shows against the zeros of the definition.
      slots.queryResult[i] = uint8(i + 1);
   }
   // Setting the counter decides which id the next definition returns. Query 5 gets its results
   // recorded; for 4096 the definition is recorded but the results are not.
   slots.nextId = 5;
   EXPECT_EQ(t->dxDefineQuery(1, 1, 0), 5u);
   slots.nextId = 4096;
   EXPECT_EQ(t->dxDefineQuery(1, 9, 0), 4096u);
   // The size is that of the slot's whole answer, which is copied in full for each type.
   uint8 out[88];
   t->dxGetQueryResult(5, out);
   t->dxGetQueryResult(4096, out);
   t->dxGetQueryResult(4096, out);
   // The results of query 4096 were asked for twice, and the second request adds no warning.
   EXPECT_EQ(log.Matching("Not recording the results").size(), 1u);
   std::vector<ReplayRecord> r = MemRecords();
   ASSERT_EQ(Heads(r), (std::vector<std::string>{ Own(ReplayDXDefineQuery),
                                                  Own(ReplayDXDefineQuery),
                                                  Own(ReplayDXGetQueryResult) }));
   const uint32 size = SVGA3dUtil_QueryResultSize(1);
   // The context, the id, the type and the flags are followed by zeros as long as the result. The
   // result record below uses the same length, which the recorder looks up by the query's id.
   EXPECT_EQ(r[0].body, Bytes().U32(1).U32(5).U32(1).U32(0).Zero(size).v);
   EXPECT_EQ(r[2].body, Bytes().U32(5).Raw(slots.queryResult, size).v);

   /* Types survive a new period; the warning comes once per file. */
   Request(KVR_RECORD_STATE_OPEN);
   Request(KVR_RECORD_STATE_RECORDING);
   // The type of query 5 is still known although the recording was stopped in between, so its
   // results could still be written with the right length.
   EXPECT_EQ(kvrRenderRecordState.queryTypes[5], 1u);
   t->dxGetQueryResult(4096, out);
   EXPECT_EQ(log.Matching("Not recording the results").size(), 1u);
   Request(KVR_RECORD_STATE_CLOSED);
   Request(KVR_RECORD_STATE_RECORDING);
   // This is a new file, so the warning that was held back before is given again.
   t->dxGetQueryResult(4096, out);
   EXPECT_EQ(log.Matching("Not recording the results").size(), 2u);
}

/* The encoder alone, on a memory writer. */
class EncoderTest : public testing::Test {
protected:
   // A writer of the test's own, separate from the one in the recorder's state, so no core or
   // renderer has to be started.
   KVRRecordOpsWriter writer;
   // State and dirty flags start at zero; a test sets just the parts it wants written.
   DXContextState state{};
   DXDirtyState dirty{};

   void SetUp() override
   {
      memBytes.clear();
      memFlushes.clear();
      KVRRecordOpsCallbacks callbacks = { MemWrite, MemFlush };
      KVRRecordOps_Init(&writer, &callbacks);
   }

   std::vector<ReplayRecord> Records()
   {
      std::vector<ReplayRecord> records;
      EXPECT_EQ(ReplayRead(memBytes, &records, false), "");
      return records;
   }

   void Draw(uint32 cid)
   {
      // The 2 passed with the body is its length in words, not bytes.
      const uint32 body[2] = { 3, 0 };
      KVRRecordOps_DXDrawCommand(&writer, cid, &state, &dirty, KVRRecordCmd_DXDraw, body, 2);
   }
};

TEST_F(EncoderTest, ContextRule)
{
   // The context is written when it differs from the one before: for the first 3, for the 4 and
   // for the return to 3, but not for the second 3 in a row.
   Draw(3);
   Draw(3);
   Draw(4);
   Draw(3);
   EXPECT_EQ(Heads(Records()), (std::vector<std::string>{
                                  Own(ReplaySetDXContext), "DXDraw", "DXDraw",
                                  Own(ReplaySetDXContext), "DXDraw",
                                  Own(ReplaySetDXContext), "DXDraw" }));
   /* Commands without a context leave it alone. */
   memBytes.clear();
   // Context 9 is part of the command's body and does not become current. The draw in context 3
   // therefore follows without a new context record.
   KVRRecordOps_DXDefineContext(&writer, 9);
   Draw(3);
   EXPECT_EQ(Heads(Records()), (std::vector<std::string>{ "DXDefineContext", "DXDraw" }));
}

TEST_F(EncoderTest, DirtyDXState)
{
   /* Pixel constant buffers 0b1001: slots 0 to 3, the clear ones between too. */
   dirty.flags = DX_DIRTY_CONSTANT_BUFFERS | DX_DIRTY_SHADER_RESOURCES | DX_DIRTY_BUFFERS |
                 DX_DIRTY_VIEWPORTS | DX_DIRTY_SCISSOR_RECTS;
   // Stages are counted from 0 here and from 1 in the records, so stage 1 appears with the type 2.
   dirty.stages[1].constantBufferMask = 0x9;
   for (uint32 i = 0; i < 4; i++) {
      state.stages[1].constantBuffers[i] = { 100 + i, 16 * i, 256 };
   }
   // The mask is split into words of 64 bits. Bit 6 of the second word is slot 64 + 6 = 70. The
   // slots between 3 and 70 are clean and are not written; each dirty slot becomes a record of its
   // own with its start slot.
   dirty.stages[2].shaderResourceMask[0] = 1ull << 3;
   dirty.stages[2].shaderResourceMask[1] = 1ull << 6;
   state.stages[2].shaderResourceViewIds[3] = 33;
   state.stages[2].shaderResourceViewIds[70] = 77;
   dirty.viewportCount = 1;
   state.viewports[0] = { 1, 2, 3, 4, 0, 1 };
   // The count covers the rectangles from 0 up, so rectangle 0 is written too, as 16 zero bytes
   // before the one that was set.
   dirty.scissorRectCount = 2;
   state.scissorRects[1] = { 5, 6, 7, 8 };
   // The buffers flag stands for vertex and index buffers together. The count of vertex buffers is
   // zero here, so the index buffer is the one record it gives.
   state.indexBuffer.sid = 12;
   state.indexBufferFormat = 89;
   state.indexBuffer.offset = 4;
   KVRRecordOpsEmitDXState(&writer, 6, &state, &dirty);

   std::vector<ReplayRecord> r = Records();
   ASSERT_EQ(Heads(r), (std::vector<std::string>{
                          Own(ReplaySetDXContext), "DXSetSingleConstantBuffer",
                          "DXSetSingleConstantBuffer", "DXSetSingleConstantBuffer",
                          "DXSetSingleConstantBuffer", "DXSetShaderResources",
                          "DXSetShaderResources", "DXSetIndexBuffer", "DXSetViewports",
                          "DXSetScissorRects" }));
   for (uint32 i = 0; i < 4; i++) {
      // The words are the slot, the type, the surface, the offset and the size; buffer 3 gives 3,
      // 2, 103, 48 and 256.
      EXPECT_EQ(r[1 + i].body, Bytes().U32(i).U32(2).U32(100 + i).U32(16 * i).U32(256).v);
   }
   EXPECT_EQ(r[5].body, Bytes().U32(3).U32(3).U32(33).v);
   EXPECT_EQ(r[6].body, Bytes().U32(70).U32(3).U32(77).v);
   EXPECT_EQ(r[7].body, Bytes().U32(12).U32(89).U32(4).v);
   EXPECT_EQ(r[8].body, Bytes().U32(6).F32(1).F32(2).F32(3).F32(4).F32(0).F32(1).v);
   EXPECT_EQ(r[9].body, Bytes().U32(1175).Zero(16).U32(5).U32(6).U32(7).U32(8).v);
}

TEST_F(EncoderTest, DirtyDXStateInItsOrder)
{
   dirty.flags = DX_DIRTY_ALL;
   dirty.stageMask = 0x3F;
   // The record below has 32 vertex buffers of 12 bytes each, 4 + 384 bytes, so the count of 200
   // is cut before the state is read.
   dirty.vertexBufferCount = 200;   /* more than can be bound: all of them */
   dirty.renderTargetCount = 2;
   dirty.uaViewCount = 1;
   dirty.csUAViewCount = 1;
   // Bits 1 and 2 are neighbours and share one record: start slot 1, type 6 and two sampler ids.
   dirty.stages[5].samplerMask = 0x6;
   KVRRecordOpsEmitDXState(&writer, 1, &state, &dirty);
   std::vector<ReplayRecord> r = Records();
   // The order is fixed by the encoder and not by the order of the flags. It runs from the shaders
   // of all stages over the samplers and the input side to the outputs, and ends with the
   // predication.
   std::vector<std::string> want = { Own(ReplaySetDXContext) };
   for (int s = 0; s < 6; s++) {
      want.push_back("DXSetShader");
   }
   want.push_back("DXSetSamplers");
   for (const char *name : { "DXSetVertexBuffers", "DXSetIndexBuffer", "DXSetInputLayout",
                             "DXSetTopology", "DXSetBlendState", "DXSetDepthStencilState",
                             "DXSetRasterizerState", "DXSetRenderTargets", "DXSetUAViews",
                             "DXSetCSUAViews", "DXSetStreamOutput" }) {
      want.push_back(name);
   }
   want.push_back(Own(ReplayStreamOutputTargets));
   for (const char *name : { "DXSetViewports", "DXSetScissorRects", "DXSetPredication" }) {
      want.push_back(name);
   }
   EXPECT_EQ(Heads(r), want);
   ASSERT_EQ(r.size(), want.size());
   EXPECT_EQ(r[6].body, Bytes().U32(0).U32(6).v);
   EXPECT_EQ(r[7].body, Bytes().U32(1).U32(6).U32(0).U32(0).v);
   EXPECT_EQ(r[8].body.size(), 4u + 32 * 12);
   // Index 15 is the render target record: one word and then one id for each of the two targets.
   EXPECT_EQ(r[15].body.size(), 4u + 2 * 4);

   /* Buffers dirty with none bound: the index buffer alone. */
   memBytes.clear();
   // Context 1 is made current, so the list below holds nothing but the dirty state.
   writer.currentDXContext = 1;
   dirty = {};
   dirty.flags = DX_DIRTY_BUFFERS;
   KVRRecordOpsEmitDXState(&writer, 1, &state, &dirty);
   EXPECT_EQ(Heads(Records()), (std::vector<std::string>{ "DXSetIndexBuffer" }));
}

TEST_F(EncoderTest, DirtyLegacyStateInItsOrder)
{
   LegacyContextState ls{};
   LegacyDirtyState ld{};
   // Turns on all groups at once. The masks and ranges below then limit what the shader, constant,
   // texture, render state and light groups write.
   ld.flags = 0xffff;
   ld.flagBytes[0] = 0x1;     /* light 0's data */
   ld.flagBytes[1] = 0x2;     /* light 1's enable */
   ld.extra = 0x3;            /* both shaders */
   ld.textureUnitMask = 0x1;
   ld.textureStageMask[0] = 0x6;   /* names 1 and 2 */
   ld.renderStateMask[0] = 1ull << 7;
   ld.renderStateMask[1] = 1ull << 50; /* state 114, past the block's table */
   // A range is a first and a last register, both included, and is empty when the last lies before
   // the first. The pair of -1 counts as empty as well, so the first bank writes no constants.
   ld.ranges[0].floats = { 1, 0 };     /* empty */
   ld.ranges[0].ints = { -1, -1 };
   ld.ranges[0].bools = { 0, -1 };
   // Register 255 is the last one that is kept, so the range from 255 to 300 shrinks to a single
   // register.
   ld.ranges[1].floats = { 255, 300 }; /* kept inside the bank */
   ld.ranges[1].ints = { 1, 0 };
   ld.ranges[1].bools = { 2, 3 };
   ls.constants[1].bools[2] = 1;
   ls.constants[1].bools[3] = 0xABCD;
   ls.vertexShader.id = 11;
   ls.pixelShader.id = 12;
   ls.renderStates[7] = 0x77;
   ls.textureStages[0][1] = 5;
   ls.textureStages[0][2] = 6;
   KVRRecordOpsEmitLegacyState(&writer, 2, &ls, &ld);
   std::vector<ReplayRecord> r = Records();
   std::vector<std::string> want = { "SetShader", "SetShader", "SetShaderConst",
                                     "SetShaderConst", "SetTextureState",
                                     "SetRenderState", "SetRenderState" };
   // The fourteen transforms, ten render targets and six clip planes are written in full once
   // their group is dirty; no finer mask chooses among them.
   want.insert(want.end(), 14, "SetTransform");
   want.insert(want.end(), { "SetLightData", "SetLightEnabled", "SetMaterial" });
   want.insert(want.end(), 10, "SetRenderTarget");
   want.insert(want.end(), 6, "SetClipPlane");
   want.insert(want.end(), { "SetZRange", "SetViewport", "SetScissorRect" });
   EXPECT_EQ(Heads(r), want);
   ASSERT_EQ(r.size(), want.size());
   EXPECT_EQ(r[0].body, Bytes().U32(2).U32(1).U32(11).v);
   EXPECT_EQ(r[1].body, Bytes().U32(2).U32(2).U32(12).v);
   // Context 2, register 255, pixel shader type 2 and constant type 0, then the 16 bytes of one
   // register.
   EXPECT_EQ(r[2].body, Bytes().U32(2).U32(255).U32(2).U32(0).Zero(16).v);
   // Booleans 2 and 3 share a record, and each takes a whole 16-byte register with the value in
   // its first word. The value 0xABCD is kept as it is and not turned into 1.
   EXPECT_EQ(r[3].body, Bytes().U32(2).U32(2).U32(2).U32(2).U32(1).Zero(12).U32(0xABCD)
                           .Zero(12).v);
   // The names marked in the stage mask are packed into one record: context, then stage, name and
   // value for each, here name 1 with 5 and name 2 with 6.
   EXPECT_EQ(r[4].body, Bytes().U32(2).U32(0).U32(1).U32(5).U32(0).U32(2).U32(6).v);
   EXPECT_EQ(r[5].body, Bytes().U32(2).U32(7).U32(0x77).v);
   // Bit 50 of the second word is state 64 + 50 = 114. It is recorded with the value 0.
   EXPECT_EQ(r[6].body, Bytes().U32(2).U32(114).U32(0).v);
   // Index 21 comes after 7 records of shaders, constants, textures and render states and 14
   // transforms. The body is the context, the light's index and 116 bytes of light data.
   EXPECT_EQ(r[21].body.size(), 4u + 4 + 116);
   EXPECT_EQ(r[22].body, Bytes().U32(2).U32(1).U32(0).v);
   EXPECT_EQ(r[23].body.size(), 4u + 4 + 68);
}

TEST_F(EncoderTest, FlushesAfterWholeRecords)
{
   state.topology = 3;
   dirty.flags = DX_DIRTY_TOPOLOGY;
   Draw(5);
   /* The draw flushes once, after its command. */
   EXPECT_EQ(memFlushes, (std::vector<size_t>{ memBytes.size() }));

   /* A clear writes its state and command as records of their own. */
   memBytes.clear();
   memFlushes.clear();
   // The draw above left context 5 current. Forgetting it makes the encoder write the context
   // record again.
   writer.currentDXContext = 0xFFFFFFFFu;
   const float rgba[4] = {};
   uint8 body[20] = {};
   (void)rgba;
   // The length is given in bytes here, unlike in the draw command, which takes words.
   KVRRecordOps_DXStateCommand(&writer, 5, &state, &dirty,
                               KVRRecordCmd_DXClearRenderTargetView, body, sizeof body);
   std::vector<ReplayRecord> r = Records();
   ASSERT_EQ(Heads(r), (std::vector<std::string>{ Own(ReplaySetDXContext), "DXSetTopology",
                                                  "DXClearRenderTargetView" }));
   // The first flush falls just before the clear command and the second after it. The context and
   // the state may thus reach the file before their command does, but no flush cuts a record in
   // two.
   EXPECT_EQ(memFlushes, (std::vector<size_t>{ r[2].offset, memBytes.size() }));
}

TEST_F(RecorderDeathTest, StartStopAndReservedSlotsPanic)
{
   // In this style the child runs the test binary again from the start and not just from a fork.
   // That keeps it reliable when the process has other threads, at the cost of a second SetUp for
   // each call.
   testing::FLAGS_gtest_death_test_style = "threadsafe";
   const std::function<void()> calls[] = {
      [] { KVRRenderRecordOps.startRenderer(NULL); },
      [] { KVRRenderRecordOps.stopRenderer(); },
      [] { KVRRenderRecordOps.reserved32(); },
      [] { KVRRenderRecordOps.reserved33(); },
      [] { KVRRenderRecordOps.reserved34(); },
      [] { KVRRenderRecordOps.reserved35(); },
      [] { KVRRenderRecordOps.reserved36(); },
      [] { KVRRenderRecordOps.reserved37(); },
   };
   for (const auto &call : calls) {
      // Each call has to end the process, and the pattern is matched against what the child writes
      // to standard error. It stops before the end of the file name, so the rest of the message is
      // free.
      EXPECT_DEATH(call(), "NOT_IMPLEMENTED kvr/renderers/kvrRenderRecord");
   }
   // These two slots are null and not functions that panic, so they cannot be in the list above.
   EXPECT_EQ(KVRRenderRecordOps.reserved7, nullptr);
   EXPECT_EQ(KVRRenderRecordOps.reserved10, nullptr);
}

}  // namespace
