/*
 * renderMain.cpp --
 *
 *    Renderer selection and lifecycle. Power-on filters the renderer table
 *    by the configuration, probes the enabled types in a preference order
 *    (probing starts a renderer and leaves it running), keeps the chosen
 *    renderer's caps as the full caps and makes sure it is the one left
 *    running. Every stop and start of a renderer sits inside a back-end
 *    switch, so that nothing holds a surface of a renderer that goes away.
 */

#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrRenderRecord.h"
#include "kvrRole.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "renderMainInt.h"
#include "userlock.h"
#include "vm_assert.h"

// One global record ties configuration, probing and switching together. Power-on fills its
// renderer rows and orders, RenderMain_ChooseRenderer walks an order and notes probe results, and
// RenderMain_SwitchRenderer is the one route by which a renderer stops or starts. A start fills
// currentCaps, from which power-on takes the full caps that later committed starts are measured
// against. Power-off must come before another power-on, because power-on zeroes the record without
// stopping what runs.
RenderMainState renderMainState;

/*
 * The GL renderer and GL Basic come with the GL libraries, which only
 * programs that present with GL link (the multiplexer's GL back end brings
 * them). Elsewhere their tables are weak references left NULL, and types 4
 * and 5 fail to start like any type without a table.
 */
extern "C" const KVRRenderOps GLRendererOps __attribute__((weak));
extern "C" const KVRRenderOps GLBasicOps __attribute__((weak));

namespace {

/* Power-on leaves this at -1: no renderer that can run here sets it. */
int32 startedRendererId = -1;

// Indexed by type, like rendererRows. Entries 4 and 5 are addresses of weak symbols and may be
// NULL, so StartType tests an entry before using it.
const KVRRenderOps *rendererTables[KVR_RENDERER_COUNT] = {
   &KVRBasicOpsTable, NULL, NULL, NULL, &GLRendererOps, &GLBasicOps,
};

/* How a type's key enables it. */
enum EnableRule { ENABLE_ALWAYS, ENABLE_IF_ONE, ENABLE_UNLESS_ZERO, ENABLE_NEVER };

struct RendererRow {
   const char *name;
   uint8 basic;
   uint8 accelerated;
   EnableRule rule;
   // Holds the place of a setting, not its value. The value is read at power-on, so a setting
   // changed between two power-ons takes effect at the second.
   int32 KVRConfig::*key;   /* NULL for the first and the isolation renderer */
};

// A row's position is the type number that the orders, withoutOps and rendererTables use, so rows
// cannot be moved on their own. The rule decides settings other than 0 and 1: at -1, SWRenderer is
// off but GLRenderer is on.
const RendererRow rendererRows[KVR_RENDERER_COUNT] = {
   { "KVRBasicOps", 1, 0, ENABLE_ALWAYS, nullptr },
   { "SWRenderer", 0, 0, ENABLE_IF_ONE, &KVRConfig::kvr_enableSoftwareRenderer },
   { "DX11Renderer", 0, 1, ENABLE_IF_ONE, &KVRConfig::kvr_enableDX11Renderer },
   { "DX11BasicRenderer", 1, 1, ENABLE_IF_ONE, &KVRConfig::kvr_enableDX11BasicRenderer },
   { "GLRenderer", 0, 1, ENABLE_UNLESS_ZERO, &KVRConfig::kvr_enableGLRenderer },
   { "GLBasic", 1, 1, ENABLE_UNLESS_ZERO, &KVRConfig::kvr_enableGLBasicRenderer },
   { "MTLRenderer", 0, 1, ENABLE_IF_ONE, &KVRConfig::kvr_enableMTLRenderer },
   { "VKRenderer", 0, 1, ENABLE_UNLESS_ZERO, &KVRConfig::kvr_enableVulkanRenderer },
   { "ISBRenderer", 0, 1, ENABLE_NEVER, nullptr },
   { "DX12Renderer", 0, 1, ENABLE_IF_ONE, &KVRConfig::kvr_enableDX12Renderer },
};

// Type numbers, most wanted first. Type 8 is in neither order, so it is not probed. A list with
// too few entries would be padded with zeros, which means type 0.
const uint32 preferred3d[RENDERMAIN_ORDER_LENGTH] = { 9, 2, 6, 4, 7, 1, 3, 5, 0 };
const uint32 preferred2d[RENDERMAIN_ORDER_LENGTH] = { 3, 5, 9, 2, 6, 4, 7, 0, 1 };

/* Types that exist only as table rows: no render operations here. */
const uint32 withoutOps[] = { 1, 2, 3, 6, 7, 8, 9 };

/* forceRenderer names are compared over this many characters. */
constexpr size_t FORCE_NAME_LENGTH = 80;

/* A tristate: 0 off, 1 on, anything else decided automatically. */
bool
Policy(int32 setting, bool automatic)
{
   return setting == 0 ? false : setting == 1 ? true : automatic;
}

bool
Enabled(EnableRule rule, int32 setting)
{
   switch (rule) {
   case ENABLE_ALWAYS:
      return true;
   case ENABLE_IF_ONE:
      return setting == 1;
   case ENABLE_UNLESS_ZERO:
      return setting != 0;
   case ENABLE_NEVER:
      return false;
   }
   NOT_REACHED();
}

void
ClearCurrentCaps(void)
{
   memset(&renderMainState.currentCaps, 0, sizeof renderMainState.currentCaps);
}

/* Steps 3 and 5 to 10 of power-on: which types may be probed. */
void
FillRendererTable(void)
{
   RenderMainState &s = renderMainState;

   for (uint32 t = 0; t < KVR_RENDERER_COUNT; t++) {
      const RendererRow &row = rendererRows[t];
      int32 setting = row.key != nullptr ? kvrConfig.*row.key : -1;
      s.renderers[t] = { t, row.name, Enabled(row.rule, setting), row.basic,
                         row.accelerated };
   }
   std::copy(std::begin(preferred3d), std::end(preferred3d), s.order3d);
   std::copy(std::begin(preferred2d), std::end(preferred2d), s.order2d);

   // The filters from here on switch types off, not on. Disallowing accelerated renderers leaves
   // types 0 and 1 at most, and the last filter drops 1.
   if (!s.allowAccelerated) {
      for (RenderMainRendererInfo &r : s.renderers) {
         r.enabled = r.enabled && !r.accelerated;
      }
   }
   const char *force = kvrConfig.kvr_forceRenderer;
   // Forcing a name does not enable a type that its setting turned off. If no enabled type
   // matches, none is left to probe and power-on fails.
   if (force != NULL && force[0] != '\0') {
      for (RenderMainRendererInfo &r : s.renderers) {
         // The names are shorter than the limit, so the terminator is compared too: "GL" does not
         // match "GLBasic".
         if (r.enabled && strncmp(r.name, force, FORCE_NAME_LENGTH) != 0) {
            r.enabled = 0;
         }
      }
   }
   // Comes last, so that the log names just the types that passed the other filters. It goes by
   // the list and does not look at rendererTables.
   for (uint32 t : withoutOps) {
      if (s.renderers[t].enabled) {
         RenderMain_Log(0, "KVR-RenderMain: Disabling renderer due to missing ops: %s\n",
                        s.renderers[t].name);
         s.renderers[t].enabled = 0;
      }
   }
}

void
LogAllowed(void)
{
   std::string line = "KVR-RenderMain: PowerOn allowed ";
   for (const RenderMainRendererInfo &r : renderMainState.renderers) {
      if (r.enabled) {
         line += r.name;
         line += ' ';
      }
   }
   RenderMain_Log(0, "%s\n", line.c_str());
}

/* The three passes of power-on, each less demanding than the one before. */
int32
ChooseWithRetries(void)
{
   bool prefer3d = renderMainState.prefer3d;
   int32 chosen = RenderMain_ChooseRenderer(prefer3d, TRUE);
   if (chosen == KVR_RENDERER_NONE) {
      RenderMain_Log(0, "KVR-RenderMain: Retrying renderer selection without "
                        "VMFeature requirements\n");
      chosen = RenderMain_ChooseRenderer(prefer3d, FALSE);
   }
   if (chosen == KVR_RENDERER_NONE) {
      RenderMain_Log(0, "KVR-RenderMain: Retrying renderer selection without "
                        "3D requirements\n");
      // Basic types, which a 3D pass skips, get their probe here. A type that started earlier
      // without 3D is accepted from its recorded status: if 4 did so and 5 now fails, 4 is
      // returned although nothing is running.
      chosen = RenderMain_ChooseRenderer(FALSE, FALSE);
   }
   return chosen;
}

/* The configured demands on the chosen renderer; each is fatal when unmet. */
void
CheckRequirements(void)
{
   // Needs a chosen renderer, because s.chosen indexes the renderer table below.
   const RenderMainState &s = renderMainState;
   if (!s.fullCaps.has3D && kvrConfig.kvr_require3dRendererAvailable) {
      Panic("Config option kvr.require3dRendererAvailable set, but no 3D "
            "renderers found.\n");
   }
   // Type 8 cannot be chosen, so this setting ends any power-on that gets this far.
   if (kvrConfig.kvr_requireISBRenderer) {
      Panic("Config option kvr.requireISBRenderer set, but ISB renderer "
            "didn't start.\n");
   }
   if (kvrConfig.kvr_requireHardwareRenderer && !s.renderers[s.chosen].accelerated) {
      Panic("Config option kvr.requireHardwareRenderer set, but no hardware "
            "renderers found.\n");
   }
}

/* Stops the running renderer, if any. */
void
StopCurrent(void)
{
   RenderMainState &s = renderMainState;
   if (s.current == KVR_RENDERER_NONE) {
      return;
   }
   const char *name = RenderMain_RendererName(s.current);
   RenderMain_Log(1, "KVR-RenderMain: Stopping %s\n", name);
   // The private context goes and the renderer stops while its operations are still installed.
   // Setting current to none afterwards keeps a second stop from reaching the same table.
   KVRRenderOps_DestroyPrivateDXContext();
   rendererTables[s.current]->stopRenderer();
   RenderMain_Log(0, "KVR-RenderMain: Stopped %s\n", name);
   KVRRenderOps_Uninstall();
   s.current = KVR_RENDERER_NONE;
   ClearCurrentCaps();
}

/*
 * Installs and starts a type. A type without a table fails to start like
 * any other.
 */
bool
StartType(int32 type)
{
   RenderMainState &s = renderMainState;
   const char *name = RenderMain_RendererName(type);
   const KVRRenderOps *table = rendererTables[type];
   bool ok = false;

   RenderMain_Log(0, "KVR-RenderMain: Starting %s\n", name);
   // The start receives a zeroed record, so caps it leaves unset do not show the previous
   // renderer's values.
   ClearCurrentCaps();
   if (table != NULL) {
      KVRRenderOps_InstallRenderer(table);
      ok = table->startRenderer(&s.currentCaps);
   }
   if (ok) {
      RenderMain_Log(0, "KVR-RenderMain: Started %s\n", name);
      s.current = type;
   } else {
      RenderMain_Log(0, "KVR-RenderMain: Failed to start the renderer %s\n", name);
      // Takes back the installation and wipes caps that a failed start may have partly written.
      // StopCurrent has already set current to none.
      KVRRenderOps_Uninstall();
      ClearCurrentCaps();
   }
   return ok;
}

/* A committed start must succeed and bring the chosen renderer back whole. */
void
CheckCommittedStart(int32 type, bool ok)
{
   RenderMainState &s = renderMainState;
   if (!ok) {
      Panic("KVR-RenderMain: Failed to start the renderer.\n");
   }
   // Just the chosen type is held to fullCaps; a committed start of another type merely has to
   // succeed. Probes pass commit as FALSE, since fullCaps is still zero then.
   if (type == s.chosen && KVRCaps_HasUnmet(&s.fullCaps, &s.currentCaps)) {
      RenderMain_Log(0, "KVR-RenderMain: Original Full Caps:\n");
      KVRCaps_Log(&s.fullCaps);
      RenderMain_Log(0, "KVR-RenderMain: Reduced Caps:\n");
      KVRCaps_Log(&s.currentCaps);
      RenderMain_Log(0, "KVR-RenderMain: Caps Diff:\n");
      KVRCaps_LogDifferences(&s.fullCaps, &s.currentCaps);
      Panic("KVR-RenderMain: Full renderer lost capabilities.\n");
   }
}

} // namespace


const KVRRenderOps *
RenderMainGetRendererTable(uint32 type)
{
   // The parameter is unsigned, so a type of -1 becomes a huge number and fails here.
   VERIFY(type < KVR_RENDERER_COUNT);
   return rendererTables[type];
}


// Takes effect at the type's next start. StopCurrent looks the table up again, so replacing the
// running renderer's entry would send stopRenderer to the new table.
void
RenderMainSetRendererTable(uint32 type, const KVRRenderOps *table)
{
   VERIFY(type < KVR_RENDERER_COUNT);
   rendererTables[type] = table;
}


void
RenderMain_Log(uint32 level, const char *fmt, ...)
{
   // Level 0 logs as information. Higher levels count up from LOG_LEVEL_DEBUG, 2 giving
   // LOG_LEVEL_DEBUG + 2, and stop at LOG_LEVEL_DEBUG_15.
   uint32 logLevel = level == 0 ? (uint32)LOG_LEVEL_INFO
                                : std::min<uint32>(level + LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG_15);
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, logLevel), fmt, args);
   va_end(args);
}


// Returns FALSE and posts a message when no renderer can be had, but panics when one was found and
// a configured requirement is unmet.
Bool
RenderMain_PowerOn(void)
{
   RenderMainState &s = renderMainState;

   RenderMain_Log(1, "KVR-RenderMain: Powering on RenderMain\n");
   memset(&s, 0, sizeof s);
   s.powered = 1;
   // The memset leaves both at 0, which is a real type, so they must be set before the first
   // switch looks at current.
   s.current = s.chosen = KVR_RENDERER_NONE;
   startedRendererId = -1;

   bool automatic = kvrConfig.kvr_enableDorvik3d == 1;
   s.prefer3d = Policy(kvrConfig.kvr_prefer3dRenderer, automatic);
   s.allowAccelerated = Policy(kvrConfig.kvr_allowAcceleratedRenderers, automatic);
   RenderMain_Log(1, "KVR-RenderMain: Policy: prefer3dRenderer=%d "
                     "allowAcceleratedRenderers=%d\n", s.prefer3d, s.allowAccelerated);

   FillRendererTable();
   LogAllowed();
   RenderMain_Log(0, "KVR-RenderMain: ISB %s by config\n", "disabled");
   memset(s.status, 0, sizeof s.status);

   s.chosen = ChooseWithRetries();
   /* Probing leaves the last probe running; the chosen one must be. */
   if (s.chosen != KVR_RENDERER_NONE && s.chosen != s.current &&
       !RenderMain_SwitchRenderer(s.chosen, FALSE)) {
      // A renderer that started in its probe can still fail to start again; power-on then goes on
      // as if none had been found.
      s.chosen = KVR_RENDERER_NONE;
   }
   if (s.chosen == KVR_RENDERER_NONE) {
      RenderMain_Log(0, "KVR-RenderMain: Unable to find a renderer\n");
      ClearCurrentCaps();
   } else {
      RenderMain_Log(0, "KVR-RenderMain: Found Full Renderer: %s\n",
                     RenderMain_RendererName(s.chosen));
   }

   // The clamp comes before the copy, so that fullCaps and maxTextureSize both carry the limited
   // value. Without a renderer the caps, and so the size, are zero.
   if (s.currentCaps.maxTextureSize > RENDERMAIN_MAX_TEXTURE_SIZE) {
      RenderMain_Log(0, "KVR-RenderMain: Clamping maximum texture size down to "
                        "RenderOps limit (from %d, to %d)\n",
                     (int)s.currentCaps.maxTextureSize, (int)RENDERMAIN_MAX_TEXTURE_SIZE);
      s.currentCaps.maxTextureSize = RENDERMAIN_MAX_TEXTURE_SIZE;
   }
   s.fullCaps = s.currentCaps;
   s.maxTextureSize = s.fullCaps.maxTextureSize;
   if (kvrConfig.kvr_renderOps_logCaps || kvrConfig.kvr_renderOps_verboseLogCaps) {
      RenderMain_Log(0, "KVR-RenderMain: Full Caps:\n");
      KVRCaps_Log(&s.fullCaps);
   }

   if (s.chosen == KVR_RENDERER_NONE) {
      RenderMain_Log(0, "KVR-RenderMain: Failed to PowerOn: Unable to find a "
                        "suitable graphics renderer.\n");
      KVRMsg_Post(MSG_ERROR, "@&!*@*@(msg.kvr.noRendererFound)Unable to find a "
                             "suitable graphics renderer.\n");
      return FALSE;
   }
   CheckRequirements();

   if (s.chosen == s.current) {
      RenderMain_Log(1, "KVR-RenderMain: The correct renderer is already running.\n");
   } else {
      RenderMain_SwitchRenderer(s.chosen, TRUE);
   }
   RenderMain_Log(0, "KVR-RenderMain: maxTextureSize=%d\n", (int)s.maxTextureSize);
   RenderMain_Log(2, "KVR-RenderMain: RenderMain successfully powered on.\n");
   return TRUE;
}


// The chosen type, fullCaps and maxTextureSize keep their values until the next power-on.
void
RenderMain_PowerOff(void)
{
   RenderMain_SwitchRenderer(KVR_RENDERER_NONE, TRUE);
   renderMainState.powered = 0;
}


// Returns the first type in the order that started and, in a 3D pass, has 3D. The last probe stays
// running, and it need not be the type returned.
int32
RenderMain_ChooseRenderer(Bool prefer3d, Bool withFeatureRequirements)
{
   RenderMainState &s = renderMainState;
   const uint32 *order = prefer3d ? s.order3d : s.order2d;

   /* Every renderer that can start here meets the feature requirements. */
   (void)withFeatureRequirements;
   for (uint32 i = 0; i < RENDERMAIN_ORDER_LENGTH; i++) {
      uint32 t = order[i];
      const RenderMainRendererInfo &info = s.renderers[t];
      RenderMainProbeStatus &status = s.status[t];

      // The tried flag keeps a type from being probed twice in one power-on. A 3D pass skips basic
      // types without marking them, which leaves them for a 2D pass.
      if (info.enabled && !status.tried && (!prefer3d || !info.basic)) {
         RenderMain_Log(0, "KVR-RenderMain: Collecting RenderOps caps from %s\n",
                        info.name);
         status.tried = 1;
         status.started = RenderMain_SwitchRenderer((int32)t, FALSE);
         if (status.started) {
            SVGA3dCapsSummary summary;
            KVRCaps_ToSummary(&summary, &s.currentCaps, FALSE);
            status.has3D = summary.has3D != 0;
         }
      }
      // Stands outside the probe, so that a type started in an earlier pass can match as well.
      if (status.started && (!prefer3d || status.has3D)) {
         return (int32)t;
      }
   }
   return KVR_RENDERER_NONE;
}


// Replaces the running renderer; KVR_RENDERER_NONE just stops it, and naming the running type
// restarts it. Without commit, a failed start returns FALSE and leaves no renderer running, as the
// former one is not brought back. With commit it panics.
Bool
RenderMain_SwitchRenderer(int32 type, Bool commit)
{
   VERIFY(type >= KVR_RENDERER_NONE && type < KVR_RENDERER_COUNT);
   bool ok = true;

   RenderMain_BeginBackendSwitch();
   StopCurrent();
   if (type != KVR_RENDERER_NONE) {
      ok = StartType(type);
      if (commit) {
         CheckCommittedStart(type, ok);
      }
   }
   // Runs after an uncommitted failure too, so that each begin gets its end.
   RenderMain_EndBackendSwitch();
   return ok;
}


void
RenderMain_ResetRenderer(void)
{
   RenderMain_Log(0, "KVR-RenderMain: ResetRenderer\n");
   // The type is passed by value, so it survives StopCurrent clearing current. With no renderer
   // running, the switch starts nothing.
   RenderMain_SwitchRenderer(renderMainState.current, TRUE);
}


void
RenderMain_LostRenderer(void)
{
   RenderMain_Log(0, "KVR-RenderMain: LostRenderer\n");
   RenderMain_ResetRenderer();
}


void
RenderMain_BeginBackendSwitch(void)
{
   RenderMain_Log(1, "KVR-RenderMain: Beginning backend switch\n");
   KVRRole_ReleaseScreenSurfaces();
   {
      KVRLockGuard lock;
      SWBScreenComp_ReleaseSurfaces();
      SWBWinComp_ReleaseAll();
   }
   {
      KVRLockGuard lock;
      KVRHWinMux_StopBackends();
   }
   // The fence goes in after the releases above, so the wait covers work they queued. With no
   // renderer the operations are uninstalled and there is nothing to wait for.
   if (renderMainState.current != KVR_RENDERER_NONE) {
      KVRRenderOps_WaitForSeq(KVRRenderOps_InsertFence());
   }
   renderMainState.switching = 1;
}


// Uses the switch without stopping the renderer, so current and the caps stay as they are. With
// nothing pending, the surfaces are left alone.
void
RenderMain_ApplyRecordingChange(void)
{
   if (!KVRRenderRecord_IsChangePending()) {
      return;
   }
   RenderMain_BeginBackendSwitch();
   KVRRenderRecord_ApplyRequestedState();
   RenderMain_EndBackendSwitch();
}


// Restarts the back ends first, then recreates the role's surfaces and after them the
// compositors'. It also runs after power-off, so the calls below must cope with no renderer
// running. The frame is requested last, once the surfaces are back.
void
RenderMain_EndBackendSwitch(void)
{
   renderMainState.switching = 0;
   {
      KVRLockGuard lock;
      KVRHWinMux_RestartIfWindows();
      X11MouseResetGrab();
   }
   KVRRole_RecreateScreenSurfaces();
   {
      KVRLockGuard lock;
      SWBScreenComp_RestoreSurfaces();
      SWBWinComp_RecreateAll();
   }
   RenderMain_Log(1, "KVR-RenderMain: Finished backend switch\n");
   KVRFrame_RequestImmediate();
}


int32
RenderMain_GetCurrentRendererId(void)
{
   return renderMainState.current;
}


int32
RenderMain_GetStartedRendererId(void)
{
   return startedRendererId;
}


// Points into the global record, which the next power-on zeroes and refills.
const KVRRendererCaps *
RenderMain_GetFullCaps(void)
{
   return &renderMainState.fullCaps;
}


// Zero until a power-on has found a renderer. SWBCursor_PowerOn takes its size limit from here, so
// it must run later.
uint32
RenderMain_GetMaxTextureSize(void)
{
   return renderMainState.maxTextureSize;
}


// Takes -1 and numbers out of range, so log calls need no check of their own.
const char *
RenderMain_RendererName(int32 type)
{
   if (type < 0 || type >= KVR_RENDERER_COUNT) {
      return "None";
   }
   return rendererRows[type].name;
}
