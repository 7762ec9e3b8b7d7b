/*
 * kvrControlUtil.cpp --
 *
 *    The control channel's vocabulary: command names and the size rule of
 *    every id. The table below is the one source; the per-id lookup is
 *    built from it at compile time.
 */

#include <array>

#include "kvrControl.h"
#include "kvrControlInt.h"

namespace {

// Rows of this type are the source for every query below: BuildLookup turns them into an array
// indexed by id, Row reads that array, and the name, known-command and length functions all go
// through Row. An id without a row comes out as a null pointer, which each caller turns into its
// own negative answer. Sizes count the 6 header bytes, so a size of 7 means one body byte. Nothing
// changes at run time, so the functions need no set-up call.
struct CommandRow {
   uint16 id;
   const char *name;
   uint16 size;       /* header included */
   bool minimum;      /* the size is a minimum: the body has a variable part */
};

// The lookup holds pointers into this array, so it needs static storage. Each id may appear once:
// a second row with the same id would silently replace the first in the lookup.
constexpr CommandRow kCommands[] = {
   {10, "DevelCmd", 10, true},
   {11, "Ping", 10, false},
   {12, "PingResponse", 10, false},
   {20, "NotifyConnectSuccess", 7, false},
   {21, "RequestKVRExit", 7, false},
   {22, "CloseKVRControl", 7, false},
   {30, "KVRFence", 14, false},
   {31, "KVRFencePassed", 14, false},
   {40, "UIFence", 14, false},
   {41, "UIFencePassed", 14, false},
   {50, "SetKVRPreference", 11, false},
   {51, "SetGamingMouseMode", 7, false},
   {60, "DefineWindow", 192, false},
   {61, "DestroyWindow", 10, false},
   {62, "MacOSSetIOSurfaceSwapCounter", 18, false},
   {63, "UpdateWindowFlags", 11, false},
   {64, "UpdateWindowHostOrigin", 18, false},
   {65, "UpdateWindowDest", 155, false},
   {66, "UpdateWindowSource", 30, false},
   {67, "UpdateWindowPixelScale", 14, false},
   {68, "UpdateWindowGroupId", 14, false},
   {69, "UpdateWindowClipRegion", 10, true},
   {70, "UpdateWindowUngrabRegion", 10, true},
   {71, "UpdateWindowOverlay", 30, true},
   {72, "MoveWindowOverlay", 22, false},
   {73, "ClearWindowOverlay", 14, false},
   {74, "NotifyHostWindow", 26, false},
   {80, "RequestGrab", 12, false},
   {81, "Ungrab", 7, false},
   {82, "ReleaseGrab", 7, false},
   {83, "NotifyGrabStateChange", 9, false},
   {84, "GHDnDUngrabAttempt", 14, false},
   {85, "GHDnDUngrab", 7, false},
   {86, "AllowButtonDownMotionUngrab", 7, false},
   {90, "SetCursorGrabAllowed", 7, false},
   {91, "UpdateMouseInWindow", 7, false},
   {92, "MacOSUpdateCursorLock", 7, false},
   {93, "MacOSUpdateCursorConstrained", 7, false},
   {94, "MacOSUpdateCursorVisible", 7, false},
   {95, "MacOSSetCursorImage", 22, true},
   {96, "SendOmbrelMouseEvent", 19, false},
   {97, "SetOmbrelHostCursorScale", 14, false},
   {98, "ForwardMouseEvent", 19, false},
   {100, "KBLRSendKey", 11, false},
   {101, "SendKeyEventWithModifiers", 14, false},
   {102, "SendTextAsKeySequence", 6, true},
   {103, "NotifyLEDChange", 9, true},
   {104, "SetGUIKeyUpDelay", 10, false},
   {105, "MacOSNotifyUISendRawEvents", 7, false},
   {106, "SetMacOsEventTapUIPID", 10, false},
   {107, "NotifyHostLEDsAtGrab", 9, false},
   {108, "SetHotkey", 10, false},
   {109, "ReleaseAllKeys", 7, false},
   {110, "DropDelayedModKeys", 7, false},
   {111, "SetEatKeys", 14, false},
   {112, "ClearInputMappings", 7, false},
   {113, "AddInputMapping", 33, false},
   {114, "NotifyIMCallback", 10, false},
   {115, "ForwardKeyEvent", 11, false},
   {116, "ForwardTypematicInfo", 14, false},
   {117, "SetSandboxLEDs", 10, false},
   {120, "NotifyScreenChange", 28, false},
   {121, "NotifyGuestTopologyLimits", 23, false},
   {122, "NotifyWin32Integrity", 10, false},
   {130, "GHIRequest", 14, true},
   {131, "GHIResponse", 18, true},
   {132, "GHIUpdate", 10, true},
   {140, "DisplayRPC", 10, true},
   {141, "DisplayRPCResponse", 10, true},
   {150, "EnableVNCServer", 138, false},
   {151, "NotifyVNCServerConnection", 14, false},
   {152, "NotifyVNCServerDisconnection", 14, false},
   {153, "TerminateVNCClient", 14, false},
   {154, "NotifyVNCServerSocketError", 10, false},
   {160, "RKVRConnectToVNC", 10, true},
   {161, "RKVRConnected", 7, false},
   {162, "RKVRDisconnected", 10, false},
   {163, "RKVRSetWaitForReconnect", 7, false},
   {164, "RKVRReconnect", 7, false},
   {170, "AsyncScreenshotRequest", 7, false},
   {171, "AsyncScreenshotResponse", 838, true},
   {180, "X11SetDisplay", 266, false},
   {181, "X11ClearAuth", 6, false},
   {182, "X11AddAuth", 522, false},
   {183, "MacOSSendCGEvent", 10, true},
};

// 183 - 10 + 1 = 174 entries, gaps such as 13 to 19 included.
constexpr size_t kRowCount = KVRCONTROL_LAST_ID - KVRCONTROL_FIRST_ID + 1;

/* One row per id from 10 to 183; size 0 for an id that is not a command. */
constexpr std::array<const CommandRow *, kRowCount>
BuildLookup()
{
   // Value-initialised, so the ids no row claims stay null.
   std::array<const CommandRow *, kRowCount> rows{};
   for (const CommandRow &row : kCommands) {
      // Id 20 lands at index 10. An id outside the range would index past the array, which a
      // constant expression may not do, so the build stops.
      rows[row.id - KVRCONTROL_FIRST_ID] = &row;
   }
   return rows;
}

constexpr std::array<const CommandRow *, kRowCount> kLookup = BuildLookup();

// Adding or removing a row means changing this count too.
static_assert(sizeof kCommands / sizeof kCommands[0] == 85,
              "84 named commands and DestroyWindow");

const CommandRow *
Row(uint32 id)
{
   // Tested before the subtraction: an id of 9 would otherwise wrap to a huge index.
   if (id < KVRCONTROL_FIRST_ID || id > KVRCONTROL_LAST_ID) {
      return nullptr;
   }
   return kLookup[id - KVRCONTROL_FIRST_ID];
}

} // namespace


const char *
KVRControl_CommandName(uint32 id)
{
   // Id 0 has its own name because a zero id in the pending header means that no message is
   // pending.
   if (id == 0) {
      return "InvalidCmd";
   }
   const CommandRow *row = Row(id);
   // A gap such as 13 and an id above 183 give the same answer.
   return row != nullptr ? row->name : "UnknownCmd";
}


Bool
KVRControl_IsKnownCommand(uint32 id)
{
   const CommandRow *row = Row(id);
   return row != nullptr && row->size != 0;
}


Bool
KVRControl_IsValidCommandLength(uint32 id, uint32 length)
{
   const CommandRow *row = Row(id);
   if (row == nullptr || row->size == 0 || length > KVRCONTROL_MAX_LENGTH) {
      return FALSE;
   }
   // Ping (11) passes with length 10 alone, while DevelCmd (10) passes with 10 or more, up to the
   // protocol's limit tested above.
   return row->minimum ? length >= row->size : length == row->size;
}

// The slots are pointers, so these two hold on targets with 8-byte pointers.
static_assert(sizeof(KVRControlHandlers) == 45 * 8, "45 slots of 8 bytes");
static_assert(sizeof(KVRControlCallbacks) == 35 * 8, "35 slots of 8 bytes");
// Message bodies are copied or cast straight to these records, so padding would shift their
// fields. Each size is the command's size less the header: 19 - 6 = 13 for a mouse event, 33 - 6 =
// 27 for an input mapping.
static_assert(sizeof(KVRControlMouseEvent) == 13 && sizeof(KVRControlInputMapping) == 27 &&
              sizeof(KVRControlScreenDesc) == 22 && sizeof(KVRControlTopologyLimits) == 17,
              "body records as on the wire");
// UpdateWindowDest depends on the first: 10 bytes of header and id, 16 of rectangle and 129 here
// make its 155.
static_assert(sizeof(KVRControlHostDest) == 129 && sizeof(KVRControlWindowDef) == 192 - 6,
              "window records as on the wire");
