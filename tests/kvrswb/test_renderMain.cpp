/*
 * Renderer selection on the real render-operations core and software
 * renderer, with test tables standing in for the GL types.
 */

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childOutput.h"
#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "logCapture.h"
#include "msg.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"

namespace {

/*
 * A test renderer for one type: each start takes the next planned result
 * (the last one repeats) and reports it in the call list.
 */
struct TestStart {
   // Decides both what the start returns and whether caps is handed out; on a failure caps is
   // ignored.
   bool ok;
   KVRRendererCaps caps;
};

// One script per renderer type. The starts are consumed from the front, and the fence counter runs
// on for as long as the entry lives, which is until SetUp clears the map.
struct TestRenderer {
   std::deque<TestStart> starts;
   uint32 fences = 0;
};

// Keyed by renderer type. The operations in a table are plain functions without a context
// argument, so their state has to live at namespace scope. SetUp empties the map, so a case must
// plan its starts after SetUp has run.
std::map<uint32, TestRenderer> testRenderers;

// The type is a template parameter so that each table gets functions of its own. That lets a
// function find its entry in testRenderers, and lets a test tell which table is live by comparing
// the startRenderer pointer.
template <uint32 T>
Bool
TestStartRenderer(KVRRendererCaps *caps)
{
   TestRenderer &r = testRenderers[T];
   // A type without a plan fails to start, so a case that forgets to plan one sees a failed start
   // and not an accidental success.
   TestStart s = r.starts.empty() ? TestStart{ false, {} } : r.starts.front();
   // The last entry is kept, so it answers each later start too. With { ok, failed } the first
   // start succeeds, and the second and all after it fail; with a single entry every start gives
   // the same answer.
   if (r.starts.size() > 1) {
      r.starts.pop_front();
   }
   FakeCore_Record("%s.startRenderer() %s", RenderMain_RendererName(T),
                   s.ok ? "ok" : "failed");
   // A failed start leaves the caller's caps untouched.
   if (s.ok) {
      *caps = s.caps;
   }
   return s.ok;
}

template <uint32 T>
void
TestStopRenderer(void)
{
   FakeCore_Record("%s.stopRenderer()", RenderMain_RendererName(T));
}

// Fences are numbered from 1 for each type, so the first one after SetUp is 1. The paired
// waitFence call is recorded with its number, which shows that the switch waits for the very fence
// it inserted.
template <uint32 T>
uint64
TestInsertFence(void)
{
   FakeCore_Record("%s.insertFence()", RenderMain_RendererName(T));
   return ++testRenderers[T].fences;
}

template <uint32 T>
void
TestWaitFence(uint64 fence)
{
   FakeCore_Record("%s.waitFence(%llu)", RenderMain_RendererName(T),
                   (unsigned long long)fence);
}

// Reports each fence as passed at once and records nothing, so polling does not disturb the call
// lists that the tests compare.
template <uint32 T>
Bool
TestPollFence(uint64 fence)
{
   (void)fence;
   return TRUE;
}

// Fills in only the operations for starting, stopping and fences. The rest stay NULL from the
// memset, so a test that makes the core call another operation of these types needs to add it here
// first.
template <uint32 T>
KVRRenderOps
MakeTable(void)
{
   KVRRenderOps table;
   memset(&table, 0, sizeof table);
   table.startRenderer = TestStartRenderer<T>;
   table.stopRenderer = TestStopRenderer<T>;
   table.insertFence = TestInsertFence<T>;
   table.waitFence = TestWaitFence<T>;
   table.pollFence = TestPollFence<T>;
   return table;
}

// These live as long as the program, so the pointers that SetUp registers stay valid through each
// case, including the power-off in TearDown.
const KVRRenderOps glTable = MakeTable<KVR_RENDERER_GL>();
const KVRRenderOps glBasicTable = MakeTable<KVR_RENDERER_GL_BASIC>();

// Capabilities for a planned start. Without 3D only the texture size is set. With 3D the shader
// models 4.1 and 5 are on as well, which RestartWithFewerCapsIsFatal relies on when it takes sm5
// away again.
KVRRendererCaps
Caps(bool has3D, uint32 maxTextureSize = 16384)
{
   KVRRendererCaps c;
   memset(&c, 0, sizeof c);
   c.has3D = has3D;
   c.maxTextureSize = maxTextureSize;
   if (has3D) {
      c.maxPointSize = 63.0f;
      c.maxVolumeExtent = 2048;
      c.maxAnisotropy = 16;
      c.sm41 = 1;
      c.sm5 = 1;
   }
   return c;
}

// Holds copies of the strings, so the entries stay readable after the callback has returned.
struct Posted {
   MsgSeverity severity;
   std::string id, text;
};
// At namespace scope because the callback that fills it, in SetUp, captures nothing.
std::vector<Posted> posted;


// Brings up the real modules around the renderer selection and puts the two test tables in place
// of the GL types. Cases that need several power-ons from a fresh state call TearDown() and then
// SetUp() themselves. The order matters: the framework has already run SetUp once and will run
// TearDown once more at the end, so the calls stay paired.
class RenderMainTest : public testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      KVRMsg_Init();
      posted.clear();
      // The callbacks are copied before the test's own are installed; TearDown hands this copy
      // back.
      Msg_CopyCallbacks(&savedMsg);
      MsgCallbackTable table = {};
      table.post = [](MsgSeverity severity, const char *id, const char *text) {
         posted.push_back({ severity, id, text });
      };
      Msg_InstallCallbacks(&table);

      // Drops a configuration that is still loaded, so that the read in PowerOn starts from the
      // settings of this case.
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();

      testRenderers.clear();
      // Both tables are fetched before either is replaced; after the replacement this would save
      // the test tables, and TearDown would leave them registered for later tests.
      savedGL = RenderMainGetRendererTable(KVR_RENDERER_GL);
      savedGLBasic = RenderMainGetRendererTable(KVR_RENDERER_GL_BASIC);
      RenderMainSetRendererTable(KVR_RENDERER_GL, &glTable);
      RenderMainSetRendererTable(KVR_RENDERER_GL_BASIC, &glBasicTable);

      // The level is raised so that the debug messages of the selection reach the capture too;
      // TearDown sets it back with -1.
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);
      // Without prefixes a captured line is the bare message, which Logged() compares whole and
      // Lines() compares from its first character.
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
   }

   void TearDown() override
   {
      // Some cases have already powered off by themselves, and in others the power-on fails, so
      // this depends on the state and not on the case.
      if (renderMainState.powered) {
         RenderMain_PowerOff();
      }
      // The test tables stay registered until after the power-off above, so a renderer started
      // through them is also stopped through them.
      RenderMainSetRendererTable(KVR_RENDERER_GL, savedGL);
      RenderMainSetRendererTable(KVR_RENDERER_GL_BASIC, savedGLBasic);
      Log_SetModuleLevel(LOG_MODULE_KVR, -1);
      KVRRenderOps_PowerOff();
      KVRMemMgr_Exit();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      KVRMsg_Exit();
      Msg_InstallCallbacks(&savedMsg);
      KVRLock_Exit();
      Poll_Shutdown();
   }

   // A failed ASSERT returns from this helper only, not from the test that called it; the failure
   // is still reported, with the key.
   static void Set(const std::string &key, const std::string &value)
   {
      ASSERT_TRUE(Preference_SetFromString((key + "=" + value).c_str(), TRUE)) << key;
   }

   /* Reads the configuration and powers on; the log starts afresh. */
   Bool PowerOn(const std::map<std::string, std::string> &settings = {})
   {
      // The preferences have to be in place before KVRConfig_Read, which takes the configuration
      // from them. They stay set for a later PowerOn in the same case until TearDown and SetUp
      // start the preferences anew.
      for (const auto &kv : settings) {
         Set(kv.first, kv.second);
      }
      KVRConfig_Read();
      // Cleared after the configuration is read, so Lines(), Logged() and the call list show this
      // power-on alone, even when a case powers on twice.
      log.lines.clear();
      FakeCore_ClearCalls();
      return RenderMain_PowerOn();
   }

   /* The captured lines that begin with prefix, in order. */
   std::vector<std::string> Lines(const std::string &prefix)
   {
      std::vector<std::string> out;
      for (const std::string &l : log.Lines()) {
         if (l.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(l);
         }
      }
      return out;
   }

   // Matches a whole line, so the argument has to end in the newline that the message ends in.
   bool Logged(const std::string &line)
   {
      std::vector<std::string> all = log.Lines();
      return std::find(all.begin(), all.end(), line) != all.end();
   }

   /* The names of the renderers probed, in order. */
   std::vector<std::string> Probed()
   {
      std::vector<std::string> names;
      const std::string prefix = "KVR-RenderMain: Collecting RenderOps caps from ";
      for (const std::string &l : Lines(prefix)) {
         // The extra 1 drops the newline. For GLBasic the line has 55 characters and the prefix
         // 47, so 55 - 47 - 1 = 7 characters are kept.
         names.push_back(l.substr(prefix.size(), l.size() - prefix.size() - 1));
      }
      return names;
   }

   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
   MsgCallbackTable savedMsg;
   /* The program's own tables of the GL types, put back after each case. */
   const KVRRenderOps *savedGL = NULL;
   const KVRRenderOps *savedGLBasic = NULL;
};

} // namespace


TEST_F(RenderMainTest, DefaultsChooseTheSoftwareRenderer)
{
   ASSERT_TRUE(PowerOn());
   EXPECT_TRUE(Logged("KVR-RenderMain: Policy: prefer3dRenderer=0 allowAcceleratedRenderers=0\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: PowerOn allowed KVRBasicOps \n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: ISB disabled by config\n"));
   EXPECT_EQ(Probed(), std::vector<std::string>{ "KVRBasicOps" });
   EXPECT_TRUE(Logged("KVR-RenderMain: Found Full Renderer: KVRBasicOps\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: The correct renderer is already running.\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: maxTextureSize=32768\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: RenderMain successfully powered on.\n"));
   EXPECT_TRUE(Lines("KVR-RenderMain: Disabling").empty());

   /* The caps log: the 22 capabilities the renderer decides, all zero. */
   std::vector<std::string> all = log.Lines();
   auto full = std::find(all.begin(), all.end(), "KVR-RenderMain: Full Caps:\n");
   ASSERT_NE(full, all.end());
   // The header and its 22 lines make 23 elements, so full[1] to full[22] below are in range once
   // this holds.
   ASSERT_GE(all.end() - full, 23);
   EXPECT_EQ(full[1], "  cap[  0]: 0x00000000 (3D)\n");
   EXPECT_EQ(full[22], "  cap[261]: 0x00000000 (GL43)\n");
   // Counted over the whole log, so this also shows that the list is written just once during the
   // power-on.
   EXPECT_EQ(Lines("  cap[").size(), 22u);

   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_BASIC_OPS);
   // The started id is expected to be -1 although the software renderer is current: the two
   // queries do not answer alike for it.
   EXPECT_EQ(RenderMain_GetStartedRendererId(), -1);
   EXPECT_EQ(RenderMain_GetMaxTextureSize(), 32768u);
   EXPECT_EQ(RenderMain_GetFullCaps()->maxTextureSize, 32768u);
   SVGA3dDeviceCaps dev, zero;
   memset(&zero, 0, sizeof zero);
   KVRCaps_ToDevCaps(&dev, RenderMain_GetFullCaps());
   // dev is not initialised beforehand, so the zeros must come from the conversion. The comparison
   // covers the whole structure, padding included.
   EXPECT_EQ(memcmp(&dev, &zero, sizeof dev), 0);
   // The live table is identified by its startRenderer pointer, which differs between renderers.
   EXPECT_EQ(KVRRenderOps_Live()->startRenderer, KVRBasicOpsTable.startRenderer);
   EXPECT_TRUE(posted.empty());

   RenderMain_PowerOff();
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_NONE);
   EXPECT_EQ(KVRRenderOps_Live()->startRenderer, nullptr);
   EXPECT_FALSE(renderMainState.powered);
}


TEST_F(RenderMainTest, CapsLogFollowsTheKeys)
{
   ASSERT_TRUE(PowerOn({ { "kvr.renderOps.logCaps", "FALSE" } }));
   EXPECT_FALSE(Logged("KVR-RenderMain: Full Caps:\n"));
   EXPECT_TRUE(Lines("  cap[").empty());
   RenderMain_PowerOff();
   // The loaded configuration has to go before the next PowerOn, or the new key would not be a
   // fresh read.
   KVRConfig_Free();

   // logCaps=FALSE from above still stands, since only the configuration was dropped and not the
   // preferences. The verbose key alone therefore brings the list back.
   ASSERT_TRUE(PowerOn({ { "kvr.renderOps.verboseLogCaps", "TRUE" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: Full Caps:\n"));
}


/* A forced renderer that cannot start leaves nothing to choose. */
TEST_F(RenderMainTest, ForcedRendererThatFailsToStart)
{
   // Without a table the type is still allowed and probed, but its start fails.
   RenderMainSetRendererTable(KVR_RENDERER_GL, NULL);
   EXPECT_FALSE(PowerOn({ { "kvr.forceRenderer", "GLRenderer" },
                          { "kvr.allowAcceleratedRenderers", "1" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: PowerOn allowed GLRenderer \n"));
   // The selection makes three passes: with all requirements, without the feature requirements and
   // without the 3D requirement. Still there is only one probe, so a renderer that has failed is
   // not tried again in the later passes.
   EXPECT_EQ(Probed(), std::vector<std::string>{ "GLRenderer" });
   EXPECT_TRUE(Logged("KVR-RenderMain: Starting GLRenderer\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: Failed to start the renderer GLRenderer\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: Retrying renderer selection without VMFeature "
                      "requirements\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: Retrying renderer selection without 3D "
                      "requirements\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: Unable to find a renderer\n"));
   EXPECT_TRUE(Logged("KVR-RenderMain: Failed to PowerOn: Unable to find a suitable "
                      "graphics renderer.\n"));
   EXPECT_FALSE(Logged("KVR-RenderMain: RenderMain successfully powered on.\n"));
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_NONE);
   EXPECT_EQ(RenderMain_GetMaxTextureSize(), 0u);
   EXPECT_EQ(KVRRenderOps_Live()->startRenderer, nullptr);

   // Flushed first, so that a message the failed power-on left queued has reached the callback
   // before the count is checked.
   KVRMsg_Flush();
   ASSERT_EQ(posted.size(), 1u);
   EXPECT_EQ(posted[0].severity, 3u);
   EXPECT_EQ(posted[0].id, "msg.kvr.noRendererFound");
   EXPECT_EQ(posted[0].text, "Unable to find a suitable graphics renderer.\n");
}


/* An empty forced name forces nothing; a name that matches no renderer leaves none. */
TEST_F(RenderMainTest, ForcedRendererNames)
{
   ASSERT_TRUE(PowerOn({ { "kvr.forceRenderer", "" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: PowerOn allowed KVRBasicOps \n"));
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_BASIC_OPS);
   TearDown();
   SetUp();
   // The extra letter shows that the whole name has to match; a renderer name that is merely a
   // prefix of the setting is not enough.
   EXPECT_FALSE(PowerOn({ { "kvr.forceRenderer", "KVRBasicOpsX" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: PowerOn allowed \n"));
   EXPECT_TRUE(Probed().empty());
}


/* Accelerated renderers are allowed but not configured in: the software renderer runs. */
TEST_F(RenderMainTest, TypesWithoutTablesFailLikeAnyStart)
{
   RenderMainSetRendererTable(KVR_RENDERER_GL, NULL);
   RenderMainSetRendererTable(KVR_RENDERER_GL_BASIC, NULL);
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   // The allowed list follows the type numbers: 0, 4 and 5. The probing order checked below is
   // different, as it puts the preferred GL types before the software renderer.
   EXPECT_TRUE(Logged("KVR-RenderMain: PowerOn allowed KVRBasicOps GLRenderer GLBasic \n"));
   // VKRenderer is ruled out before any probe, whereas the two GL types without a table stay
   // allowed and fail only when they are started.
   EXPECT_TRUE(Logged("KVR-RenderMain: Disabling renderer due to missing ops: "
                      "VKRenderer\n"));
   EXPECT_EQ(Probed(), (std::vector<std::string>{ "GLRenderer", "GLBasic", "KVRBasicOps" }));
   EXPECT_EQ(Lines("KVR-RenderMain: Failed to start the renderer ").size(), 2u);
   EXPECT_TRUE(Logged("KVR-RenderMain: Found Full Renderer: KVRBasicOps\n"));
}


// Each case gives the settings and the planned results, then the exact probes and the choice. With
// 3D preferred, probing goes on past a renderer that starts without 3D; without that preference it
// ends at the first one that starts, and GLBasic comes before GLRenderer.
TEST_F(RenderMainTest, ProbingOrders)
{
   const struct {
      const char *what;
      std::map<std::string, std::string> settings;
      // gl3D matters only when glStarts is set. GLBasic is always planned without 3D.
      bool glStarts, gl3D, glBasicStarts;
      std::vector<std::string> probed;
      int32 chosen;
   } cases[] = {
      { "3D found first", { { "kvr.enableDorvik3d", "1" } }, true, true, true,
        { "GLRenderer" }, KVR_RENDERER_GL },
      { "GL without 3D, GLBasic starts", { { "kvr.enableDorvik3d", "1" } }, true, false, true,
        { "GLRenderer", "GLBasic" }, KVR_RENDERER_GL_BASIC },
      /* GLRenderer has started, and in the 2D order it comes before the software one. */
      { "GL without 3D, GLBasic fails", { { "kvr.enableDorvik3d", "1" } }, true, false, false,
        { "GLRenderer", "GLBasic" }, KVR_RENDERER_GL },
      { "no GL at all", { { "kvr.enableDorvik3d", "1" } }, false, false, false,
        { "GLRenderer", "GLBasic", "KVRBasicOps" }, KVR_RENDERER_BASIC_OPS },
      { "accelerated without 3D", { { "kvr.allowAcceleratedRenderers", "1" } }, true, true, true,
        { "GLBasic" }, KVR_RENDERER_GL_BASIC },
      { "accelerated, GLBasic fails", { { "kvr.allowAcceleratedRenderers", "1" } }, true, true,
        false, { "GLBasic", "GLRenderer" }, KVR_RENDERER_GL },
      { "3D preferred, not allowed", { { "kvr.prefer3dRenderer", "1" } }, true, true, true,
        { "KVRBasicOps" }, KVR_RENDERER_BASIC_OPS },
      { "GL switched off", { { "kvr.enableDorvik3d", "1" }, { "kvr.enableGLRenderer", "0" } },
        true, true, true, { "GLBasic" }, KVR_RENDERER_GL_BASIC },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      // Planned after SetUp, which clears testRenderers. The single entry repeats, so a chosen
      // renderer that has to be started a second time gets the same result.
      testRenderers[KVR_RENDERER_GL].starts = { { c.glStarts, Caps(c.gl3D) } };
      testRenderers[KVR_RENDERER_GL_BASIC].starts = { { c.glBasicStarts, Caps(false) } };
      ASSERT_TRUE(PowerOn(c.settings));
      EXPECT_EQ(Probed(), c.probed);
      EXPECT_EQ(RenderMain_GetCurrentRendererId(), c.chosen);
      EXPECT_TRUE(Logged(std::string("KVR-RenderMain: Found Full Renderer: ") +
                         RenderMain_RendererName(c.chosen) + "\n"));
   }
}


/* Probing leaves the last probe running; the chosen renderer is started again. */
TEST_F(RenderMainTest, ChosenRendererIsProbedAgain)
{
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(false) } };
   testRenderers[KVR_RENDERER_GL_BASIC].starts = { { false, {} } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   // GLRenderer starts once as a probe, is stopped to make room for the GLBasic probe, which
   // fails, and then starts again as the choice. That makes two starts and one stop.
   EXPECT_EQ(FakeCore_CountCalls("GLRenderer.startRenderer() ok"), 2u);
   EXPECT_EQ(FakeCore_CountCalls("GLRenderer.stopRenderer()"), 1u);
   EXPECT_TRUE(Logged("KVR-RenderMain: The correct renderer is already running.\n"));
   EXPECT_EQ(KVRRenderOps_Live()->startRenderer, glTable.startRenderer);
   /* The probe that fails here ends the power-on. */
   TearDown();
   SetUp();
   // The probe takes the first entry and the start after the choice takes the second, which fails.
   // The selection does not fall back to the software renderer then, although these settings allow
   // it.
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(false) }, { false, {} } };
   testRenderers[KVR_RENDERER_GL_BASIC].starts = { { false, {} } };
   EXPECT_FALSE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: Unable to find a renderer\n"));
}


TEST_F(RenderMainTest, TextureSizeIsClamped)
{
   // Twice the limit: 65536 is cut to 32768, and the checks below expect the cut value in the
   // query, in the full caps and in the device caps derived from them.
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true, 65536) } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   EXPECT_TRUE(Logged("KVR-RenderMain: Clamping maximum texture size down to RenderOps "
                      "limit (from 65536, to 32768)\n"));
   EXPECT_EQ(RenderMain_GetMaxTextureSize(), 32768u);
   EXPECT_EQ(RenderMain_GetFullCaps()->maxTextureSize, 32768u);
   EXPECT_TRUE(Logged("KVR-RenderMain: maxTextureSize=32768\n"));
   SVGA3dDeviceCaps dev;
   KVRCaps_ToDevCaps(&dev, RenderMain_GetFullCaps());
   EXPECT_EQ(dev.has3D, 1);
   EXPECT_EQ(dev.maxTextureWidth, 32768u);
}


/*
 * A back-end switch, as the fake core and the doubles record it: the
 * surfaces let go, the renderer drained, then everything back. (The
 * compositors, not powered on here, have nothing to release.)
 */
TEST_F(RenderMainTest, BackendSwitchOrder)
{
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true) } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   // Drops the calls of the power-on, so that the list holds the switch alone.
   FakeCore_ClearCalls();
   log.lines.clear();
   RenderMain_BeginBackendSwitch();
   EXPECT_TRUE(renderMainState.switching);
   RenderMain_EndBackendSwitch();
   EXPECT_FALSE(renderMainState.switching);
   // Only the doubles of the multiplexer and the mouse mark the lock. The renderer's own entries
   // say nothing about it, so a missing mark there does not mean that the lock was free. The fence
   // is number 1 because nothing has inserted one since SetUp.
   std::vector<std::string> want = {
      "KVRRole_ReleaseScreenSurfaces()",
      "KVRHWinMux_StopBackends() locked",
      "GLRenderer.insertFence()",
      "GLRenderer.waitFence(1)",
      "KVRHWinMux_RestartIfWindows() locked",
      "X11MouseResetGrab() locked",
      "KVRRole_RecreateScreenSurfaces()",
      "KVRFrame_RequestImmediate()",
   };
   EXPECT_EQ(FakeCore_Calls(), want);
   EXPECT_EQ(log.Lines(), (std::vector<std::string>{ "KVR-RenderMain: Beginning backend switch\n",
                                                     "KVR-RenderMain: Finished backend switch\n" }));

   /* Without a running renderer there is nothing to drain. */
   RenderMain_PowerOff();
   FakeCore_ClearCalls();
   RenderMain_BeginBackendSwitch();
   RenderMain_EndBackendSwitch();
   EXPECT_EQ(FakeCore_CountCalls("GLRenderer.insertFence"), 0u);
   // Of the eight calls just the insertFence and waitFence pair drops out, which leaves six.
   EXPECT_EQ(FakeCore_Calls().size(), want.size() - 2);
}


/* A reset stops and starts the renderer inside one back-end switch. */
TEST_F(RenderMainTest, ResetWithTheSameCaps)
{
   // One repeating entry gives the probe and the restart identical caps, so the comparison after
   // the restart finds nothing lost.
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true) } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   FakeCore_ClearCalls();
   log.lines.clear();
   RenderMain_LostRenderer();
   std::vector<std::string> want = {
      "KVR-RenderMain: LostRenderer\n",
      "KVR-RenderMain: ResetRenderer\n",
      "KVR-RenderMain: Beginning backend switch\n",
      "KVR-RenderMain: Stopping GLRenderer\n",
      "KVR-RenderMain: Stopped GLRenderer\n",
      "KVR-RenderMain: Starting GLRenderer\n",
      "KVR-RenderMain: Started GLRenderer\n",
      "KVR-RenderMain: Finished backend switch\n",
   };
   EXPECT_EQ(log.Lines(), want);
   std::vector<std::string> calls = FakeCore_Calls();
   auto stop = std::find(calls.begin(), calls.end(), "GLRenderer.stopRenderer()");
   auto start = std::find(calls.begin(), calls.end(), "GLRenderer.startRenderer() ok");
   auto stopBackends = std::find(calls.begin(), calls.end(), "KVRHWinMux_StopBackends() locked");
   auto restart = std::find(calls.begin(), calls.end(), "KVRHWinMux_RestartIfWindows() locked");
   // The renderer may be stopped only once the back ends are down, and the back ends may return
   // only once it has started again.
   EXPECT_LT(stopBackends, stop);
   EXPECT_LT(stop, start);
   EXPECT_LT(start, restart);
   // The restart happens within the one switch, so a single new frame is requested.
   EXPECT_EQ(FakeCore_CountCalls("KVRFrame_RequestImmediate()"), 1u);
   EXPECT_EQ(RenderMain_GetCurrentRendererId(), KVR_RENDERER_GL);
}


TEST_F(RenderMainTest, CommittedStartThatFailsIsFatal)
{
   // The power-on takes the first entry, the first reset the second, and the reset inside
   // EXPECT_DEATH the failing third.
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true) }, { true, Caps(true) },
                                             { false, {} } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   RenderMain_ResetRenderer();
   // The death statement runs in a child process, so in this process the renderer from the first
   // reset is still running and TearDown can power it off.
   EXPECT_DEATH(RenderMain_ResetRenderer(), "KVR-RenderMain: Failed to start the renderer\\.\n");
}


TEST_F(RenderMainTest, RestartWithFewerCapsIsFatal)
{
   KVRRendererCaps fewer = Caps(true);
   fewer.sm5 = 0;
   // The probe sees the full set and the restart the smaller one, so the loss shows up only in the
   // reset.
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true) }, { true, fewer } };
   ASSERT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" } }));
   // The lines are logged in a child process that dies, so this process cannot read them from the
   // fixture's capture. The child echoes each one to stderr instead.
   ChildOutput out = RunCapturingStderr([] {
      LogCapture echo("echo", LOG_LEVEL_INFO);
      echo.prefixFlags = 0;
      // Runs on each write and sends out the newest line at once, so that everything logged before
      // the fatal end gets through.
      echo.onWrite = [&echo] { fputs(echo.Lines().back().c_str(), stderr); };
      echo.AttachAlone();
      RenderMain_ResetRenderer();
   });
   EXPECT_FALSE(out.ExitedWith(0));
   std::vector<std::string> lines = out.Lines();
   // Gives the position of a line, or lines.size() when it is absent, which the range checks below
   // turn into a failure.
   auto at = [&](const std::string &line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
   };
   size_t original = at("KVR-RenderMain: Original Full Caps:\n");
   size_t reduced = at("KVR-RenderMain: Reduced Caps:\n");
   size_t diff = at("KVR-RenderMain: Caps Diff:\n");
   ASSERT_LT(diff, lines.size()) << out.err;
   // A header and its 22 capability lines, so the next header follows 23 positions later.
   EXPECT_EQ(reduced - original, 23u);
   EXPECT_EQ(diff - reduced, 23u);
   /* The BC6H and BC7 formats, which go with SM5, come first. */
   EXPECT_EQ(lines[diff + 1], "  cap[251]: want 0x00000061, have 0x00000000 (DXFMT_BC6H_TYPELESS)\n");
   size_t sm5 = at("  cap[258]: want 0x00000001, have 0x00000000 (SM5)\n");
   EXPECT_GT(sm5, diff);
   // An absent line would give lines.size(), which also lies above diff, so the upper bound is
   // needed to prove that the line is there.
   EXPECT_LT(sm5, lines.size());
   EXPECT_NE(out.err.find("KVR-RenderMain: Full renderer lost capabilities.\n"),
             std::string::npos);
}


TEST_F(RenderMainTest, RequirementsTheSoftwareRendererCannotMeet)
{
   // Each key turns a power-on that would otherwise settle for the software renderer into a fatal
   // error.
   const struct {
      const char *key;
      // A regular expression, hence the escaped dots.
      const char *text;
   } cases[] = {
      { "kvr.require3dRendererAvailable",
        "Config option kvr\\.require3dRendererAvailable set, but no 3D renderers found\\." },
      { "kvr.requireHardwareRenderer",
        "Config option kvr\\.requireHardwareRenderer set, but no hardware renderers found\\." },
      { "kvr.requireISBRenderer",
        "Config option kvr\\.requireISBRenderer set, but ISB renderer didn't start\\." },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.key);
      TearDown();
      SetUp();
      // Set in the parent, before the death statement; the child inherits the preference and reads
      // it in PowerOn(). The parent itself never powers on in this loop.
      Set(c.key, "TRUE");
      EXPECT_DEATH(PowerOn(), c.text);
   }
   /* A 3D hardware renderer meets the first two. */
   TearDown();
   SetUp();
   testRenderers[KVR_RENDERER_GL].starts = { { true, Caps(true) } };
   EXPECT_TRUE(PowerOn({ { "kvr.enableDorvik3d", "1" },
                         { "kvr.require3dRendererAvailable", "TRUE" },
                         { "kvr.requireHardwareRenderer", "TRUE" } }));
}


TEST_F(RenderMainTest, Names)
{
   // Indexed by type number, so a new type needs its name added here at the matching place; the
   // loop below runs up to KVR_RENDERER_COUNT.
   const char *names[] = { "KVRBasicOps", "SWRenderer", "DX11Renderer", "DX11BasicRenderer",
                           "GLRenderer", "GLBasic", "MTLRenderer", "VKRenderer",
                           "ISBRenderer", "DX12Renderer" };
   for (int32 t = 0; t < KVR_RENDERER_COUNT; t++) {
      EXPECT_STREQ(RenderMain_RendererName(t), names[t]);
   }
   // The ids just outside the range on either side, 10 after the last type and -1 before the
   // first, give a printable name and not a read outside the table.
   EXPECT_STREQ(RenderMain_RendererName(10), "None");
   EXPECT_STREQ(RenderMain_RendererName(-1), "None");
}
