/*
 * swbVmdb.cpp --
 *
 *    The window builder's database glue. Each batch of changes below
 *    "window/" is gathered into pending changes, one per window and
 *    generation, and then applied: the glue keeps its own copy of what the
 *    database says about each window, and every update validates a copy of
 *    it and defines (or destroys) the SWB window through the console
 *    manager. Fence requests wait for the next composed frame. The guest
 *    screens are published below "screen/".
 *
 *    A window id whose node is removed and set again in one batch gets a
 *    new generation, so the removal and the new window stay two changes.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "imageUtil.h"
#include "kvr.h"
#include "kvrConsoleMgr.h"
#include "kvrFrame.h"
#include "kvrRemoteVmdb.h"
#include "kvrVmdb.h"
#include "log.h"
#include "poolList.h"
#include "renderMain.h"
#include "str.h"
#include "swb.h"
#include "swbVmdb.h"
#include "swbVmdbInt.h"
#include "util.h"
#include "vm_assert.h"
#include "vmdbCtx.h"

namespace {

/* Pending change types. */
enum : uint32 {
   // Update, deleted and overlays-deleted changes concern a window and are matched by id and
   // generation. A bitmap deletion borrows info.id for the bitmap's id, and a fence uses just its
   // value.
   CHANGE_UPDATE = 0,
   CHANGE_DELETED = 1,
   CHANGE_FENCE = 2,
   CHANGE_OVERLAYS_DELETED = 3,
   CHANGE_BITMAP_DELETE = 4,
};

/* changeBits. */
enum : uint32 {
   // Each bit marks a field, or a group of fields, that MergeIntoStored has to take over. Keys can
   // share a bit: the four source edges set 0x2, and host width and height set 0x100, so a group
   // is taken as a whole.
   BIT_GROUP = 0x1,
   BIT_SRC_RECT = 0x2,
   BIT_SCREEN = 0x4,
   BIT_DEST_RECT = 0x8,
   BIT_HOST_WINDOW = 0x10,
   BIT_HOST_SURFACE = 0x20,
   BIT_HOST_GENERATION = 0x40,
   BIT_HOST_ORIGIN = 0x80,
   BIT_HOST_SIZE = 0x100,
   BIT_PIXEL_SCALE = 0x200,
   BIT_CLIP = 0x400,
   BIT_UNGRAB = 0x800,
   BIT_HAS_HOST_ORIGIN = 0x1000,
   BIT_ENABLE_MOUSE = 0x2000,
   BIT_ALLOW_GRAB = 0x4000,
   BIT_IS_RENDERING = 0x8000,
   BIT_LIMIT_REFRESH = 0x10000,
   BIT_UI_DRAWS = 0x20000,
   BIT_MACH_PORT = 0x40000,
};

/* overlayChangeBits. */
enum : uint32 {
   OBIT_BITMAP = 0x1,
   OBIT_ALPHA = 0x2,
   OBIT_RECT = 0x4,
   OBIT_ABOVE_MOUSE = 0x8,
};

/* Callback user values. */
enum : uint64 {
   // Given to Vmdb_RegisterCallback at power on and handed back to ChangeCallback, which picks its
   // handler by them.
   CB_WINDOWS = 1,
   CB_BITMAPS = 2,
};

// Plain data, zeroed with memset and kept in pool nodes, so no destructor runs: what a change owns
// is released by FreeChange, which goes by the type.
struct PendingChange {
   uint32 type;
   uint32 changeBits;
   uint32 overlayChangeBits[SWB_NUM_OVERLAYS];
   // One change can carry the removal of several overlays of the same window.
   uint8 overlayDeleted[SWB_NUM_OVERLAYS];
   uint32 generation;
   SWBWindowInfo info;        /* owns its clip lists and uiMachPort copy */
   char *fenceValue;          /* type 2 */
};

// The glue's whole state. Power on and power off clear it with memset, so its members must remain
// plain data whose all-zero form means unused.
struct SWBVmdbState {
   uint8 powered;
   uint8 screensPublished;
   // Set when a key of the window is first set and cleared when its node is removed. The next key
   // set after a removal therefore draws a new generation.
   uint8 idSeen[SWB_MAX_WINDOWS];
   uint32 idGeneration[SWB_MAX_WINDOWS];
   // Incremented before use, so the first window gets generation 1 and 0 stands for an id that has
   // not been set yet.
   uint32 generationCounter;
   /* Owns each record's clip lists and uiMachPort. */
   SWBWindowInfo *dbWindows[SWB_MAX_WINDOWS];
   VmdbCtx *ctx;
   char *screenPath;
   char *windowPath;
   char *bitmapPath;
   char *fenceRequestPath;
   char *fenceEventPath;
   // Both lists draw their nodes from this one pool, which is what lets a fence node move from one
   // to the other without copying.
   PoolListPool *pool;
   PoolList pendingChanges;
   PoolList pendingFences;
};

SWBVmdbState swbVmdb;

/* What a window key sets. */
enum KeyKind : uint8 {
   KEY_S32,       /* "%ld" into a 32-bit field */
   KEY_U32,       /* "%lu" */
   KEY_U64,
   KEY_U8,
   KEY_FLAG,
   // The clip, ungrab and string kinds name their member in MergeKey itself, because the old value
   // has to be released; their table offset is unused.
   KEY_CLIP,
   KEY_UNGRAB,
   KEY_STRING,
};

// One row tells MergeKey how to parse a key's text, where to store the result and which change bit
// to raise.
struct WindowKey {
   const char *key;
   uint32 bit;
   KeyKind kind;
   size_t offset;             /* field offset, or the flag bit for KEY_FLAG */
};

#define FIELD(f) offsetof(SWBWindowInfo, f)

// Keys are relative to the window's node and are compared whole, including the final slash. A new
// row also needs its bit handled in MergeIntoStored, or in flagBits for a flag; otherwise the
// value stops at the pending change and never reaches the stored record.
const WindowKey windowKeys[] = {
   { "groupId/", BIT_GROUP, KEY_S32, FIELD(groupId) },
   { "source/rect/left/", BIT_SRC_RECT, KEY_S32, FIELD(srcRect.left) },
   { "source/rect/top/", BIT_SRC_RECT, KEY_S32, FIELD(srcRect.top) },
   { "source/rect/right/", BIT_SRC_RECT, KEY_S32, FIELD(srcRect.right) },
   { "source/rect/bottom/", BIT_SRC_RECT, KEY_S32, FIELD(srcRect.bottom) },
   { "source/screenId/", BIT_SCREEN, KEY_S32, FIELD(screenId) },
   { "dest/rect/left/", BIT_DEST_RECT, KEY_S32, FIELD(destRect.left) },
   { "dest/rect/top/", BIT_DEST_RECT, KEY_S32, FIELD(destRect.top) },
   { "dest/rect/right/", BIT_DEST_RECT, KEY_S32, FIELD(destRect.right) },
   { "dest/rect/bottom/", BIT_DEST_RECT, KEY_S32, FIELD(destRect.bottom) },
   { "dest/hostWindow/window/", BIT_HOST_WINDOW, KEY_U64, FIELD(hostWindow) },
   { "dest/hostWindow/surface/", BIT_HOST_SURFACE, KEY_U64, FIELD(hostSurface) },
   { "dest/hostWindow/generation/", BIT_HOST_GENERATION, KEY_U32, FIELD(hostGeneration) },
   { "dest/hostOrigin/x/", BIT_HOST_ORIGIN, KEY_S32, FIELD(hostOrigin.x) },
   { "dest/hostOrigin/y/", BIT_HOST_ORIGIN, KEY_S32, FIELD(hostOrigin.y) },
   { "dest/hostWindow/width/", BIT_HOST_SIZE, KEY_U32, FIELD(hostWidth) },
   { "dest/hostWindow/height/", BIT_HOST_SIZE, KEY_U32, FIELD(hostHeight) },
   { "dest/pixelScale/", BIT_PIXEL_SCALE, KEY_U32, FIELD(pixelScale) },
   { "dest/clipRegion/", BIT_CLIP, KEY_CLIP, 0 },
   { "mouseUngrabRegion/", BIT_UNGRAB, KEY_UNGRAB, 0 },
   { "flags/hasHostOrigin/", BIT_HAS_HOST_ORIGIN, KEY_FLAG, SWB_WINDOW_HAS_HOST_ORIGIN },
   { "flags/enableMouse/", BIT_ENABLE_MOUSE, KEY_FLAG, SWB_WINDOW_ENABLE_MOUSE },
   { "flags/allowKVRGrab/", BIT_ALLOW_GRAB, KEY_FLAG, SWB_WINDOW_ALLOW_KVR_GRAB },
   { "flags/isRendering/", BIT_IS_RENDERING, KEY_FLAG, SWB_WINDOW_IS_RENDERING },
   { "flags/limitRefreshRate/", BIT_LIMIT_REFRESH, KEY_FLAG, SWB_WINDOW_LIMIT_REFRESH_RATE },
   { "dest/hostWindow/uiDraws/", BIT_UI_DRAWS, KEY_U8, FIELD(uiDraws) },
   { "dest/hostWindow/uiMachPort/", BIT_MACH_PORT, KEY_STRING, 0 },
};

#undef FIELD

/* The flag bit that each flag change bit names. */
const struct {
   // Lets MergeIntoStored copy flags one by one, so a change that names one flag leaves the others
   // in the stored record as they were.
   uint32 bit;
   uint32 flag;
} flagBits[] = {
   { BIT_HAS_HOST_ORIGIN, SWB_WINDOW_HAS_HOST_ORIGIN },
   { BIT_ENABLE_MOUSE, SWB_WINDOW_ENABLE_MOUSE },
   { BIT_ALLOW_GRAB, SWB_WINDOW_ALLOW_KVR_GRAB },
   { BIT_IS_RENDERING, SWB_WINDOW_IS_RENDERING },
   { BIT_LIMIT_REFRESH, SWB_WINDOW_LIMIT_REFRESH_RATE },
};


using swbvmdb::LogFailure;
using swbvmdb::ReadLong;
using swbvmdb::ReadULong;


// Missing or unreadable text gives 0, so such a key still counts as set, with the value 0.
// Trailing text is ignored: "12abc" gives 12.
long
ParseLong(const char *value)
{
   long v = 0;
   if (value == NULL || sscanf(value, "%ld", &v) != 1) {
      return 0;
   }
   return v;
}


unsigned long
ParseULong(const char *value)
{
   unsigned long v = 0;
   if (value == NULL || sscanf(value, "%lu", &v) != 1) {
      return 0;
   }
   return v;
}


/*
 * The number after '#' at the start of text and the rest after its '/':
 * FALSE unless text is "#<decimal>/...".
 */
bool
ParseIndex(const char *text, unsigned long *index, const char **rest)
{
   // The digit test is needed because strtoul would also accept blanks or a sign.
   // "#12/dest/rect/left/" gives index 12 and the rest "dest/rect/left/"; "#12/" gives an empty
   // rest, which callers read as the node itself.
   if (text[0] != '#' || text[1] < '0' || text[1] > '9') {
      return false;
   }
   char *end;
   *index = strtoul(text + 1, &end, 10);
   if (*end != '/') {
      return false;
   }
   *rest = end + 1;
   return true;
}


/* Releases what a window record owns and starts it afresh. */
void
ResetRecord(SWBWindowInfo *info, uint32 id, uint32 generation)
{
   // The old pointers are released before SWBWindow_InitInfo starts the record afresh, and the
   // generation is written after it so that it is not lost. The record must already hold valid or
   // NULL pointers; raw memory cannot be passed.
   SWBClip_Release(info->clipRegion);
   SWBClip_Release(info->mouseUngrabRegion);
   free((char *)info->uiMachPort);
   SWBWindow_InitInfo(info, id);
   info->generation = generation;
}


void
FreeChange(PendingChange *change)
{
   // A fence owns just its value, the other types what their info holds. The list node is not
   // freed here; callers return it to the pool afterwards.
   if (change->type == CHANGE_FENCE) {
      free(change->fenceValue);
   } else {
      SWBClip_Release(change->info.clipRegion);
      SWBClip_Release(change->info.mouseUngrabRegion);
      free((char *)change->info.uiMachPort);
   }
}


/* A clip list from text; a non-empty text that does not parse logs msg. */
SWBClip *
ParseClip(const char *text, const char *msg, uint32 id)
{
   // No text means no clip and is not worth a message. Malformed text also gives NULL, so both end
   // up removing the clip. The message is a format string and must take exactly one %d, the window
   // id.
   if (text == NULL || *text == '\0') {
      return NULL;
   }
   SWBClip *clip = SWBClip_Parse(text);
   if (clip == NULL) {
      Log_Info(msg, (int)id);
   }
   return clip;
}


/* Sets one window key of a pending update. */
void
MergeKey(PendingChange *change, const char *key, const char *value)
{
   SWBWindowInfo *info = &change->info;
   unsigned long overlay;
   const char *rest;

   if (strncmp(key, "overlays/", 9) == 0) {
      if (!ParseIndex(key + 9, &overlay, &rest)) {
         return;
      }
      // The index comes straight from the path and is about to address a fixed array, so it is
      // checked before use.
      if (overlay >= SWB_NUM_OVERLAYS) {
         Log_Info("SWBVmdb: Ignoring overlay #%lu of Window #%u: no such overlay.\n", overlay,
                  info->id);
         return;
      }
      SWBWindowOverlay *o = &info->overlays[overlay];
      // Stays 0 for a key that matches nothing below, so the OR at the end then changes nothing.
      uint32 bit = 0;
      if (strcmp(rest, "source/bitmapId/") == 0) {
         o->bitmapId = (uint32)ParseLong(value);
         bit = OBIT_BITMAP;
      } else if (strcmp(rest, "source/alpha/") == 0) {
         o->alpha = (uint32)ParseLong(value);
         bit = OBIT_ALPHA;
      } else if (strcmp(rest, "dest/aboveMouse/") == 0) {
         o->aboveMouse = ParseLong(value) != 0;
         bit = OBIT_ABOVE_MOUSE;
      } else if (strncmp(rest, "dest/rect/", 10) == 0) {
         // The two arrays run in parallel, and 10 is the length of "dest/rect/". For
         // "dest/rect/top/" the remainder "top/" matches entry 1 and writes rect.top.
         static const char *const edges[] = { "left/", "top/", "right/", "bottom/" };
         int32 *fields[] = { &o->rect.left, &o->rect.top, &o->rect.right, &o->rect.bottom };
         for (size_t i = 0; i < ARRAYSIZE(edges); i++) {
            if (strcmp(rest + 10, edges[i]) == 0) {
               *fields[i] = (int32)ParseLong(value);
               bit = OBIT_RECT;
            }
         }
      }
      change->overlayChangeBits[overlay] |= bit;
      return;
   }

   for (const WindowKey &k : windowKeys) {
      if (strcmp(key, k.key) != 0) {
         continue;
      }
      // For flag rows the offset is a bit mask and this pointer is meaningless; that case does not
      // use it. The numeric cases copy bytes, so the field's declared type need not match the
      // parsed one exactly.
      char *field = (char *)info + k.offset;
      switch (k.kind) {
      case KEY_S32: {
         int32 v = (int32)ParseLong(value);
         memcpy(field, &v, sizeof v);
         break;
      }
      case KEY_U32: {
         uint32 v = (uint32)ParseULong(value);
         memcpy(field, &v, sizeof v);
         break;
      }
      case KEY_U64: {
         uint64 v = ParseULong(value);
         memcpy(field, &v, sizeof v);
         break;
      }
      case KEY_U8:
         *(uint8 *)field = (uint8)ParseULong(value);
         break;
      case KEY_FLAG:
         if (ParseLong(value) != 0) {
            info->flags |= (uint32)k.offset;
         } else {
            info->flags &= ~(uint32)k.offset;
         }
         break;
      case KEY_CLIP:
         // The same key may come twice in one batch, so the earlier list is released before it is
         // replaced.
         SWBClip_Release(info->clipRegion);
         info->clipRegion = ParseClip(
            value, "SWBVmdb: Couldn't parse malformed clip object for window %d.\n", info->id);
         break;
      case KEY_UNGRAB:
         SWBClip_Release(info->mouseUngrabRegion);
         info->mouseUngrabRegion = ParseClip(
            value, "SWBVmdb: Couldn't parse malformed mouse ungrab region for window %d.\n",
            info->id);
         break;
      case KEY_STRING:
         free((char *)info->uiMachPort);
         // A key set without a value is stored as an empty string, so after this case the pointer
         // is not NULL.
         info->uiMachPort = Util_StrdupOrPanic(value != NULL ? value : "");
         break;
      }
      // Raised even when a clip did not parse or was empty. MergeIntoStored then copies the NULL
      // and so clears the stored clip.
      change->changeBits |= k.bit;
      return;
   }
}


/* A removal inside a window node (key relative to it) of a pending change. */
void
HandleRemoval(PendingChange *change, const char *path, const char *key)
{
   uint32 id = change->info.id;
   unsigned long overlay;
   const char *rest;

   // Once the window is going away, removals of nodes inside it have nothing left to change.
   if (change->type == CHANGE_DELETED) {
      return;
   }
   // An empty key is the window node itself. The record's contents are dropped but its id and
   // generation stay, so later removals in the batch still find this change, while clearing idSeen
   // makes the next set start a new window.
   if (*key == '\0') {
      swbVmdb.idSeen[id] = 0;
      change->type = CHANGE_DELETED;
      ResetRecord(&change->info, id, change->generation);
      return;
   }
   if (strncmp(key, "overlays/", 9) == 0 && ParseIndex(key + 9, &overlay, &rest)) {
      if (overlay >= SWB_NUM_OVERLAYS) {
         Log_Info("SWBVmdb: Ignoring overlay #%lu of Window #%u: no such overlay.\n", overlay,
                  id);
         return;
      }
      // Removing the overlay's own node turns the change into an overlay deletion and marks that
      // overlay. Removals below a marked overlay pass quietly; below any other they are logged and
      // ignored.
      if (*rest == '\0') {
         change->type = CHANGE_OVERLAYS_DELETED;
         change->overlayDeleted[overlay] = 1;
      } else if (!change->overlayDeleted[overlay]) {
         Log_Info("SWBVmdb: Ignoring request to unset VMDB window overlay node '%s' on "
                  "non-deleted Window overlay #%d for Window #%d\n",
                  path, (int)overlay, (int)id);
      }
      return;
   }
   // Unsetting a single field of a window that stays is not supported: the field keeps its value
   // and the request is logged.
   Log_Info("SWBVmdb: Ignoring request to unset VMDB node '%s' on non-deleted Window #%d\n",
            path, (int)id);
}


/* The last pending window change of id and generation, or NULL. */
PendingChange *
FindWindowChange(uint32 id, uint32 generation)
{
   // The walk goes on to the end because a window can have several changes in a row, and a new key
   // may join just the last of them. The type test keeps out bitmap deletions, whose info.id is a
   // bitmap's, and fences, whose info is all zero and would pass for window 0.
   PendingChange *found = NULL;
   for (PoolListNode *n = swbVmdb.pendingChanges.head; n != NULL; n = n->next) {
      PendingChange *c = (PendingChange *)PoolList_NodeData(n);
      if ((c->type == CHANGE_UPDATE || c->type == CHANGE_DELETED ||
           c->type == CHANGE_OVERLAYS_DELETED) &&
          c->info.id == id && c->generation == generation) {
         found = c;
      }
   }
   return found;
}


PendingChange *
AppendChange(const PendingChange &change)
{
   // Callers pass a record on their stack and go on working with the one in the list, so the
   // node's data is returned. The append puts it at the tail.
   VERIFY(PoolList_Append(&swbVmdb.pendingChanges, &change));
   return (PendingChange *)PoolList_NodeData(swbVmdb.pendingChanges.tail);
}


// Adds one database change to the pending list, joining the window's last change where order
// allows. Setting a key of window 3, removing its node and setting a key again gives three
// entries: an update of generation 1, a deletion of generation 1 and an update of generation 2.
void
WindowNodeChanged(const char *path, uint32 id, const char *key, const char *value, bool set)
{
   PendingChange *change = FindWindowChange(id, swbVmdb.idGeneration[id]);

   // A set joins only an update. After an overlay removal it starts a new update instead, so the
   // overlay is cleared first and the new values are applied on top.
   if (set && change != NULL && change->type == CHANGE_UPDATE) {
      MergeKey(change, key, value);
      return;
   }
   // A removal joins a change that already removes something. After a plain update it gets its own
   // entry, so the values set earlier are still applied before it.
   if (!set && change != NULL &&
       (change->type == CHANGE_DELETED || change->type == CHANGE_OVERLAYS_DELETED)) {
      HandleRemoval(change, path, key);
      return;
   }
   // Must come before the new record is built, which takes its generation from the table.
   if (set && !swbVmdb.idSeen[id]) {
      swbVmdb.idSeen[id] = 1;
      swbVmdb.idGeneration[id] = ++swbVmdb.generationCounter;
   }

   PendingChange fresh;
   // Zeroing leaves no change bits and no overlay marks; SWBWindow_InitInfo then fills in the
   // window's defaults.
   memset(&fresh, 0, sizeof fresh);
   fresh.type = CHANGE_UPDATE;
   fresh.generation = swbVmdb.idGeneration[id];
   SWBWindow_InitInfo(&fresh.info, id);
   fresh.info.generation = fresh.generation;
   change = AppendChange(fresh);
   if (set) {
      MergeKey(change, key, value);
   } else {
      HandleRemoval(change, path, key);
   }
}


/* Makes a copy of a record fit for validation. */
void
AdjustWindow(SWBWindowInfo *w)
{
   Rect &d = w->destRect;

   // When no host size was given, the destination's size is used. This comes before the clamping
   // below, so a rectangle from -10 to 100 counts as 110 wide.
   if (w->hostWidth == 0 && w->hostHeight == 0) {
      w->hostWidth = (uint32)(d.right - d.left);
      w->hostHeight = (uint32)(d.bottom - d.top);
   }
   // The host area must reach at least to the rectangle's right and bottom edges. A host width of
   // 80 with a right edge of 100 becomes 100.
   w->hostWidth = std::max(w->hostWidth, (uint32)d.right);
   w->hostHeight = std::max(w->hostHeight, (uint32)d.bottom);
   d.left = std::max(d.left, 0);
   d.top = std::max(d.top, 0);
   d.right = std::max(d.right, 0);
   d.bottom = std::max(d.bottom, 0);
}


/* Takes the fields a change names into the stored record. */
void
MergeIntoStored(SWBWindowInfo *to, const PendingChange &c)
{
   const SWBWindowInfo &from = c.info;
   uint32 bits = c.changeBits;

   if (bits & BIT_GROUP) {
      to->groupId = from.groupId;
   }
   // The four edges share one bit, so the rectangle is taken whole, including edges the batch did
   // not name. The destination rectangle works the same way.
   if (bits & BIT_SRC_RECT) {
      to->srcRect = from.srcRect;
   }
   if (bits & BIT_SCREEN) {
      to->screenId = from.screenId;
   }
   if (bits & BIT_DEST_RECT) {
      to->destRect = from.destRect;
   }
   if (bits & BIT_HOST_WINDOW) {
      to->hostWindow = from.hostWindow;
   }
   if (bits & BIT_HOST_SURFACE) {
      to->hostSurface = from.hostSurface;
   }
   if (bits & BIT_HOST_GENERATION) {
      to->hostGeneration = from.hostGeneration;
   }
   if (bits & BIT_HOST_ORIGIN) {
      to->hostOrigin = from.hostOrigin;
   }
   if (bits & BIT_HOST_SIZE) {
      to->hostWidth = from.hostWidth;
      to->hostHeight = from.hostHeight;
   }
   if (bits & BIT_PIXEL_SCALE) {
      to->pixelScale = from.pixelScale;
   }
   // The change is freed after it is applied, so the stored record takes its own reference. A NULL
   // list in the change removes the stored one.
   if (bits & BIT_CLIP) {
      SWBClip_Release(to->clipRegion);
      to->clipRegion = SWBClip_Retain(from.clipRegion);
   }
   if (bits & BIT_UNGRAB) {
      SWBClip_Release(to->mouseUngrabRegion);
      to->mouseUngrabRegion = SWBClip_Retain(from.mouseUngrabRegion);
   }
   for (const auto &f : flagBits) {
      if (bits & f.bit) {
         // Clears the one flag and takes its state from the change. Stored flags of 6 and a change
         // that sets flag 1 give (6 & ~1) | 1 = 7; the other bits stay.
         to->flags = (to->flags & ~f.flag) | (from.flags & f.flag);
      }
   }
   if (bits & BIT_UI_DRAWS) {
      to->uiDraws = from.uiDraws;
   }
   if (bits & BIT_MACH_PORT) {
      // The string is duplicated, not shared, because the change and the stored record each free
      // their own.
      free((char *)to->uiMachPort);
      to->uiMachPort = from.uiMachPort != NULL ? Util_StrdupOrPanic(from.uiMachPort) : NULL;
   }
   // Overlays have a bit set each, so one overlay's alpha can change without touching its bitmap
   // or its neighbours.
   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      uint32 ob = c.overlayChangeBits[n];
      SWBWindowOverlay &o = to->overlays[n];
      if (ob & OBIT_BITMAP) {
         o.bitmapId = from.overlays[n].bitmapId;
      }
      if (ob & OBIT_ALPHA) {
         o.alpha = from.overlays[n].alpha;
      }
      if (ob & OBIT_RECT) {
         o.rect = from.overlays[n].rect;
      }
      if (ob & OBIT_ABOVE_MOUSE) {
         o.aboveMouse = from.overlays[n].aboveMouse;
      }
   }
}


// Brings the stored record up to date, then defines the window from an adjusted copy. The stored
// record keeps the values as received, so the next batch merges into those and not into clamped
// ones.
void
ProcessUpdate(const PendingChange &c)
{
   uint32 id = c.info.id;
   SWBWindowInfo *&stored = swbVmdb.dbWindows[id];

   // The first update for an id takes over the whole record, defaults included; later ones take
   // just what their bits name. If the allocation fails, the slot stays NULL and the update is
   // dropped.
   if (stored == NULL) {
      stored = (SWBWindowInfo *)malloc(sizeof *stored);
      if (stored == NULL) {
         return;
      }
      *stored = c.info;
      // The assignment copied the pointers of a change that is about to be freed. The record needs
      // its own references to both lists and its own copy of the string.
      SWBClip_Retain(stored->clipRegion);
      SWBClip_Retain(stored->mouseUngrabRegion);
      stored->uiMachPort = c.info.uiMachPort != NULL ? Util_StrdupOrPanic(c.info.uiMachPort)
                                                     : NULL;
   } else {
      MergeIntoStored(stored, c);
      stored->generation = c.generation;
   }

   // A shallow copy: the clip lists and the string still belong to the stored record and must not
   // be released through it.
   SWBWindowInfo copy = *stored;
   AdjustWindow(&copy);
   SWBWindow *existing = SWBWindow_Get(id);
   // An invalid definition takes down the window on screen but leaves the stored record, so later
   // keys can complete it and bring the window back.
   if (!SWBWindow_Validate(&copy)) {
      if (existing != NULL) {
         Log_Info("SWBVmdb: Destroy SWB Window Id #%u because an invalid KVRWindow "
                  "definition is received from UI over VMDB.\n", id);
         KVRConsoleMgr_DestroyWindow(existing);
      }
      return;
   }
   // A changed host window, host surface or refresh-limit flag cannot be applied to the existing
   // window here, so it is destroyed and defined anew below. The XOR leaves the flag's bit set
   // only where old and new differ.
   if (existing != NULL &&
       (existing->info.hostWindow != copy.hostWindow ||
        existing->info.hostSurface != copy.hostSurface ||
        ((existing->info.flags ^ copy.flags) & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0)) {
      KVRConsoleMgr_DestroyWindow(existing);
   }
   // Out-of-range bitmap ids are replaced in the copy alone; the stored record keeps what the
   // database said.
   for (SWBWindowOverlay &o : copy.overlays) {
      if (o.bitmapId >= SWB_MAX_WINDOWS) {
         o.bitmapId = SWB_INVALID_ID;
      }
   }
   KVRConsoleMgr_DefineWindow(&copy);
}


void
ProcessDeleted(uint32 id)
{
   SWBWindowInfo *&stored = swbVmdb.dbWindows[id];
   // Without a stored record the database never described this window, so an SWB window of the
   // same id is left alone.
   if (stored == NULL) {
      return;
   }
   SWBWindow *existing = SWBWindow_Get(id);
   if (existing != NULL) {
      KVRConsoleMgr_DestroyWindow(existing);
   }
   // Used for what it releases; the freshly started record is freed straight after. Clearing the
   // slot makes the next update for this id start from its own defaults.
   ResetRecord(stored, id, 0);
   free(stored);
   stored = NULL;
}


void
ProcessOverlaysDeleted(const PendingChange &c)
{
   uint32 id = c.info.id;
   SWBWindowInfo *stored = swbVmdb.dbWindows[id];
   if (stored == NULL) {
      return;
   }
   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      if (c.overlayDeleted[n]) {
         // Writes fixed values for a missing overlay: no bitmap, alpha 255, above the mouse. Its
         // rectangle stays as it was.
         stored->overlays[n].bitmapId = SWB_INVALID_ID;
         stored->overlays[n].alpha = 255;
         stored->overlays[n].aboveMouse = 1;
      }
   }
   // The stored record has been updated by now, so a window defined later will lack the overlay
   // too.
   if (SWBWindow_Get(id) == NULL) {
      return;
   }
   SWBWindowInfo copy = *stored;
   AdjustWindow(&copy);
   // Unlike in ProcessUpdate, a definition that fails validation here leaves the existing window
   // as it is and is only logged.
   if (SWBWindow_Validate(&copy)) {
      KVRConsoleMgr_DefineWindow(&copy);
   } else {
      Log_Info("SWBVmdb: Failed to Destroy Window Overlays because an invalid KVRWindow "
               "definition was received from the UI over VMDB (windowId=%d)\n", (int)id);
   }
}


void
DeleteBitmapNode(uint32 bitmapId)
{
   char path[VMDB_MAX_PATH];
   // Names the whole bitmap node, so its deleteMe key goes with the image data.
   Str_Sprintf(path, sizeof path, "%s#%u/", swbVmdb.bitmapPath, bitmapId);
   VmdbResult ret = Vmdb_Unset(swbVmdb.ctx, path);
   if (ret < 0) {
      Log_Info("%s failed to unset bitmap #%d: ret = %s\n", "SWBVmdbDeleteWindowOverlayBitmap",
               (int)bitmapId, Vmdb_ResultText(ret));
   }
}


void
ProcessPendingChanges(void)
{
   PoolListNode *node;

   // Applies changes strictly in list order, which is what keeps a deletion ahead of the window
   // that reuses its id. Each node is unlinked before it is worked on.
   while ((node = PoolList_PopHead(&swbVmdb.pendingChanges)) != NULL) {
      PendingChange *c = (PendingChange *)PoolList_NodeData(node);
      switch (c->type) {
      case CHANGE_UPDATE:
         ProcessUpdate(*c);
         break;
      case CHANGE_DELETED:
         ProcessDeleted(c->info.id);
         break;
      case CHANGE_FENCE: {
         /* The node moves, value and all. */
         node->next = NULL;
         // Appends by hand to keep the requests in order. When the list is empty, both head and
         // tail must be set.
         if (swbVmdb.pendingFences.tail != NULL) {
            swbVmdb.pendingFences.tail->next = node;
         } else {
            swbVmdb.pendingFences.head = node;
         }
         swbVmdb.pendingFences.tail = node;
         // Asks for a frame as well, so the fence is not left waiting when nothing else would
         // cause one.
         KVRFrame_SetWatching(KVR_FRAME_WATCH_VMDB_FENCE, TRUE);
         KVRFrame_Request();
         // Skips the freeing below: the node and its value now belong to the fence list, and
         // SWBVmdbSignalFence or FreeList releases them.
         continue;
      }
      case CHANGE_OVERLAYS_DELETED:
         ProcessOverlaysDeleted(*c);
         break;
      case CHANGE_BITMAP_DELETE:
         DeleteBitmapNode(c->info.id);
         break;
      }
      FreeChange(c);
      PoolList_FreeNode(node, swbVmdb.pool);
   }
}


/* Holds the GL lock and kvrLock for a database callback. */
class CallbackLocks {
public:
   CallbackLocks()
   {
      // The GL lock is taken before kvrLock, and the destructor releases them in the opposite
      // order. Other code that needs both has to keep this order, or two threads could block each
      // other.
      KVRLock_AcquireGL();
      KVRLock_Acquire();
   }
   ~CallbackLocks()
   {
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
   }
   CallbackLocks(const CallbackLocks &) = delete;
   CallbackLocks &operator=(const CallbackLocks &) = delete;
};


void
WindowsChanged(VmdbUpdate *changes)
{
   size_t windowLen = strlen(swbVmdb.windowPath);
   const char *fence = NULL;
   char *fenceCopy = NULL;

   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      const char *path = u->pathAddr;
      bool set = u->action == VMDB_ACTION_SET;
      if (path == NULL || (!set && u->action != VMDB_ACTION_UNSET)) {
         continue;
      }
      // The request path also lies below "window/", so it is tested before the window keys;
      // ParseIndex would reject it for having no '#'.
      if (strcmp(path, swbVmdb.fenceRequestPath) == 0) {
         if (set) {
            // A later request in the same batch replaces an earlier one, so a batch yields at most
            // one fence. The pointer still belongs to the update and is duplicated after the loop.
            fence = u->valueAddr != NULL ? u->valueAddr : "";
         }
         continue;
      }
      unsigned long id;
      const char *key;
      if (strncmp(path, swbVmdb.windowPath, windowLen) != 0 ||
          !ParseIndex(path + windowLen, &id, &key)) {
         continue;
      }
      // The id indexes the fixed window tables from here on, so larger ones stop here.
      if (id >= SWB_MAX_WINDOWS) {
         Log_Info("SWBVmdb: Ignoring VMDB node '%s': no such window id.\n", path);
         continue;
      }
      WindowNodeChanged(path, (uint32)id, key, u->valueAddr, set);
   }
   if (fence != NULL) {
      fenceCopy = Util_StrdupOrPanic(fence);
      PendingChange c;
      memset(&c, 0, sizeof c);
      // Appended after the batch's window changes, so these have been applied by the time the
      // fence starts waiting for a frame.
      c.type = CHANGE_FENCE;
      c.fenceValue = fenceCopy;
      AppendChange(c);
   }
   ProcessPendingChanges();
}


void
BitmapsChanged(VmdbUpdate *changes)
{
   static const char deleteMe[] = "/deleteMe/";
   size_t bitmapLen = strlen(swbVmdb.bitmapPath);
   bool appended = false;

   for (VmdbUpdate *u = changes; u != NULL; u = u->nextAddr) {
      const char *path = u->pathAddr;
      size_t len = path != NULL ? strlen(path) : 0;
      unsigned long id;
      const char *rest;
      // The length test must come first: it also rejects a NULL path, whose length was set to 0,
      // and it keeps the suffix comparison from starting before the string. The suffix is 10
      // characters; sizeof gives 11 because it counts the terminator.
      if (u->action != VMDB_ACTION_SET || len < sizeof deleteMe - 1 ||
          strcmp(path + len - (sizeof deleteMe - 1), deleteMe) != 0 ||
          ParseLong(u->valueAddr) == 0 || strncmp(path, swbVmdb.bitmapPath, bitmapLen) != 0 ||
          !ParseIndex(path + bitmapLen, &id, &rest) || id > UINT32_MAX) {
         continue;
      }
      bool pending = false;
      for (PoolListNode *n = swbVmdb.pendingChanges.head; n != NULL; n = n->next) {
         PendingChange *c = (PendingChange *)PoolList_NodeData(n);
         // Looks for a deletion of the same bitmap that is already queued, so a key reported twice
         // leads to one unset.
         pending |= c->type == CHANGE_BITMAP_DELETE && c->info.id == id;
      }
      if (!pending) {
         PendingChange c;
         memset(&c, 0, sizeof c);
         c.type = CHANGE_BITMAP_DELETE;
         c.info.id = (uint32)id;
         AppendChange(c);
         appended = true;
      }
   }
   if (appended) {
      ProcessPendingChanges();
   }
}


void
ChangeCallback(void *data, uint64 userValue, VmdbUpdate *changes, VmdbCallbackRecord *record)
{
   (void)data;
   (void)record;
   if (!swbVmdb.powered) {
      return;
   }
   CallbackLocks locks;
   // Both handlers run with the GL lock and kvrLock held until this function returns.
   if (userValue == CB_WINDOWS) {
      WindowsChanged(changes);
   } else if (userValue == CB_BITMAPS) {
      BitmapsChanged(changes);
   }
}


// The result is allocated; SWBVmdb_PowerOff frees the paths built with it.
char *
JoinPath(const char *base, const char *rel)
{
   return Str_AsprintfOrPanic(NULL, "%s%s", base, rel);
}


void
FreeList(PoolList *list)
{
   PoolListNode *node;
   // Drops entries without applying them: pending windows are not defined and waiting fences get
   // no event. What an entry owns goes first, because returning the node to the pool does not
   // release it.
   while ((node = PoolList_PopHead(list)) != NULL) {
      FreeChange((PendingChange *)PoolList_NodeData(node));
      PoolList_FreeNode(node, swbVmdb.pool);
   }
}


/* The screen's node path into buf. */
void
ScreenNode(const SWBScreenInfo *screen, char *buf, size_t size)
{
   Str_Sprintf(buf, size, "%s#%d/", swbVmdb.screenPath, (int)screen->id);
}


/* Fills the bitmap from the database; FALSE on any failure. */
bool
ReadBitmap(SWBWinOverlayBitmap *bitmap, uint32 *width, uint32 *height)
{
   VmdbCtx *ctx = swbVmdb.ctx;
   char node[VMDB_MAX_PATH];
   unsigned long w = 0, h = 0;
   long isPng = 0, isDamage = 0, isFlipped = 0;
   unsigned long pitchValue = 0, sizeValue = 0;

   Str_Sprintf(node, sizeof node, "%s#%u/", swbVmdb.bitmapPath, bitmap->id);
   // Moves the context to the bitmap's node, so the keys read from here on are relative to it. The
   // first read that fails ends the chain.
   if (Vmdb_SetCurrentPath(ctx, node) < 0 || ReadULong(ctx, "width/", &w) < 0 ||
       ReadULong(ctx, "height/", &h) < 0 || ReadLong(ctx, "isPng/", &isPng) < 0 ||
       ReadLong(ctx, "isDamageOverlay/", &isDamage) < 0) {
      return false;
   }
   *width = (uint32)w;
   *height = (uint32)h;
   if (isPng && isDamage) {
      Log_Info("SWBVmdb: Png format shouldn't be used for damage overlay\n");
      return false;
   }
   uint32 max = RenderMain_GetMaxTextureSize();
   // A side equal to the texture limit is refused as well. With both sides bounded here, the size
   // calculations below can work on them in 64 bits.
   if (w == 0 || h == 0 || w >= max || h >= max) {
      return false;
   }

   if (isDamage) {
      unsigned long colorValue = 0;
      if (ReadULong(ctx, "damageColor/", &colorValue) < 0) {
         return false;
      }
      uint32 color = (uint32)colorValue;
      // A damage overlay has no image data in the database; it is one colour at 4 bytes a pixel. A
      // 64x64 overlay takes 16384 bytes.
      uint64 size = 4ull * w * h;
      if (size > UINT32_MAX || !SWBWinOverlay_ReserveBitmap(bitmap, (uint32)size)) {
         Log_Info("SWBVmdb: Failed to alloc WinOverlay bitmap\n");
         return false;
      }
      bitmap->width = (uint32)w;
      bitmap->height = (uint32)h;
      bitmap->pitch = 4 * (uint32)w;
      bitmap->imageSize = (uint32)size;
      uint32 *pixels = (uint32 *)bitmap->data;
      std::fill(pixels, pixels + (size_t)w * h, color);
      return true;
   }

   if (ReadLong(ctx, "isFlipped/", &isFlipped) < 0 || ReadULong(ctx, "pitch/", &pitchValue) < 0 ||
       ReadULong(ctx, "imageSize/", &sizeValue) < 0 || pitchValue > UINT32_MAX ||
       sizeValue > UINT32_MAX) {
      return false;
   }
   uint32 pitch = (uint32)pitchValue, imageSize = (uint32)sizeValue;
   if (!isPng) {
      // Zero means the writer left the value out. For a raw 100x50 image the pitch becomes 400 and
      // the size 20000. A product beyond 32 bits leaves the size at 0, which the check below
      // rejects.
      if (pitch == 0) {
         pitch = 4 * (uint32)w;
      }
      if (imageSize == 0 && (uint64)h * pitch <= UINT32_MAX) {
         imageSize = (uint32)h * pitch;
      }
      /* The compositor reads height rows of pitch bytes, 4 bytes a pixel. */
      if ((uint64)pitch < 4ull * w || (uint64)imageSize < (uint64)pitch * h) {
         return false;
      }
   } else if (imageSize == 0) {
      Log_Info("SWBVmdb: 0-byte imageSize passed for PNG overlay bitmap\n");
      return false;
   }
   if (!SWBWinOverlay_ReserveBitmap(bitmap, imageSize)) {
      Log_Info("SWBVmdb: Failed to alloc WinOverlay bitmap\n");
      return false;
   }
   // Cleared first, so if the database holds less data than imageSize the remaining rows read as
   // zero.
   memset(bitmap->data, 0, imageSize);
   // Passes the buffer's capacity in and is afterwards used as the length of the PNG data.
   size_t got = imageSize;
   if (Vmdb_GetBinary(ctx, "imageData/", bitmap->data, &got) < 0) {
      return false;
   }
   if (!isPng) {
      bitmap->width = (uint32)w;
      bitmap->height = (uint32)h;
      bitmap->pitch = pitch;
      bitmap->imageSize = imageSize;
      return true;
   }

   ImageRecord image;
   memset(&image, 0, sizeof image);
   // Alpha is kept, or added where the PNG has none, so that the decoder can deliver the 32 bits a
   // pixel demanded below.
   uint32 flags = IMAGE_PNG_READ_KEEP_ALPHA | IMAGE_PNG_READ_ADD_ALPHA |
                  (isFlipped ? IMAGE_PNG_READ_BOTTOM_UP : 0);
   bool ok = false;
   // The buffer holds the compressed file at this point; the pixels go into a separate image
   // record. The size in the database must agree with the decoded one, or the image is refused.
   if (!ImageUtil_ReadPngBuffer(&image, bitmap->data, got, flags)) {
      Log_Info("SWBVmdb: Failed to decode PNG\n");
   } else if (image.bpp != 32) {
      Log_Info("SWBVmdb: PNG not 32-bpp\n");
   } else if (image.width != w) {
      Log_Info("SWBVmdb: PNG width not correct\n");
   } else if (image.height != h) {
      Log_Info("SWBVmdb: PNG height not correct\n");
   } else {
      uint64 size = (uint64)image.bytesPerLine * image.height;
      Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 2),
                "SWBVmdb: Decoded PNG (%u bytes %ux%u pitch:%u)\n", (unsigned)size,
                image.width, image.height, image.bytesPerLine);
      // Reserves the same bitmap again, now for the decoded size. This is possible because the
      // compressed bytes are no longer needed, and the pixels are copied over them.
      if (size > UINT32_MAX || !SWBWinOverlay_ReserveBitmap(bitmap, (uint32)size)) {
         Log_Info("SWBVmdb: Could not allocate memory to decode PNG.\n");
      } else {
         bitmap->width = image.width;
         bitmap->height = image.height;
         bitmap->pitch = image.bytesPerLine;
         bitmap->imageSize = (uint32)size;
         memcpy(bitmap->data, image.data, (size_t)size);
         ok = true;
      }
   }
   // Reached on success and on each decode failure alike, so the decoder's memory is released
   // either way.
   ImageUtil_FreeData(&image);
   return ok;
}

} // namespace


// Duplicates the caller's context, builds the paths below nodePath and registers for changes
// before publishing the screens. It may be called while powered on, because it powers off first.
// On failure the partial state is undone and the error returned.
VmdbResult
SWBVmdb_PowerOn(VmdbCtx *ctx, const char *nodePath)
{
   char node[VMDB_MAX_PATH];
   VmdbResult ret;

   SWBVmdb_PowerOff();
   memset(&swbVmdb, 0, sizeof swbVmdb);
   // Set before anything can fail, because SWBVmdb_PowerOff does nothing without it and is used to
   // clean up after a failed start.
   swbVmdb.powered = 1;

   ret = Vmdb_DuplicateCtx(ctx, VMDB_DUP_USER | VMDB_DUP_CALLBACKS | VMDB_DUP_PATH |
                                   VMDB_DUP_POLL, &swbVmdb.ctx);
   if (ret >= 0) {
      VERIFY(Vmdb_ConfigureCtx(swbVmdb.ctx, VMDB_CTX_PARAM_IGNORE_OWN, 1) >= 0);
      VERIFY(Vmdb_ConfigureCtx(swbVmdb.ctx, VMDB_CTX_PARAM_CHANGE_CALLBACK,
                               (uintptr_t)ChangeCallback) >= 0);
      VERIFY(Vmdb_ConfigureCtx(swbVmdb.ctx, VMDB_CTX_PARAM_CALLBACK_DATA, 0) >= 0);
      swbVmdb.pool = PoolList_CreatePool(sizeof(PendingChange), 16);
      VERIFY(swbVmdb.pool != NULL);
      PoolList_Init(&swbVmdb.pendingChanges, swbVmdb.pool);
      PoolList_Init(&swbVmdb.pendingFences, swbVmdb.pool);
      ret = Vmdb_SetCurrentPath(swbVmdb.ctx, nodePath);
   }
   if (ret >= 0) {
      // Reads the path back from the context and builds the node paths on that, not on the
      // argument.
      ret = Vmdb_GetCurrentPath(swbVmdb.ctx, node);
   }
   if (ret >= 0) {
      swbVmdb.screenPath = JoinPath(node, "screen/");
      swbVmdb.windowPath = JoinPath(node, "window/");
      swbVmdb.bitmapPath = JoinPath(node, "windowOverlayBitmap/");
      swbVmdb.fenceRequestPath = JoinPath(node, "window/fence/request/");
      swbVmdb.fenceEventPath = JoinPath(node, "window/fence/event/");
      ret = Vmdb_RegisterCallback(swbVmdb.ctx, swbVmdb.windowPath, 7, CB_WINDOWS);
   }
   if (ret >= 0) {
      ret = Vmdb_RegisterCallback(swbVmdb.ctx, swbVmdb.bitmapPath, 7, CB_BITMAPS);
   }
   if (ret < 0) {
      LogFailure("SWBVmdb_PowerOn", ret);
      SWBVmdb_PowerOff();
      return ret;
   }

   // SWBVmdb_SWBManageScreen ignores calls until this is set. The loop then publishes the screens
   // that already exist; later ones come through their own events.
   swbVmdb.screensPublished = 1;
   uint32 iter;
   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      SWBVmdb_SWBManageScreen(s, SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_ALL);
   }
   return VMDB_S_OK;
}


// Safe on a partly finished start: each step tests whether its part was set up.
void
SWBVmdb_PowerOff(void)
{
   if (!swbVmdb.powered) {
      return;
   }
   // Screen nodes are withdrawn while the context and the published flag are still there, since
   // SWBVmdb_SWBManageScreen needs both. After a failed start the flag is still 0 and the calls do
   // nothing.
   if (swbVmdb.ctx != NULL && swbVmdb.screenPath != NULL) {
      uint32 iter;
      SWBScreen_IterInit(&iter);
      for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
         SWBVmdb_SWBManageScreen(s, SWB_SCREEN_EVENT_DESTROYED);
      }
   }
   swbVmdb.screensPublished = 0;
   // Cleared before the callbacks are unregistered, so a change delivered during shutdown returns
   // at once from ChangeCallback.
   swbVmdb.powered = 0;
   if (swbVmdb.ctx != NULL) {
      if (swbVmdb.windowPath != NULL) {
         Vmdb_UnregisterCallback(swbVmdb.ctx, swbVmdb.windowPath, CB_WINDOWS);
         Vmdb_UnregisterCallback(swbVmdb.ctx, swbVmdb.bitmapPath, CB_BITMAPS);
      }
      Vmdb_ReleaseCtx(swbVmdb.ctx);
   }
   if (swbVmdb.pool != NULL) {
      // The lists are emptied before their pool is destroyed, because their nodes belong to it and
      // their contents have to be released one by one.
      FreeList(&swbVmdb.pendingChanges);
      FreeList(&swbVmdb.pendingFences);
      KVRFrame_SetWatching(KVR_FRAME_WATCH_VMDB_FENCE, FALSE);
      PoolList_DestroyPool(swbVmdb.pool);
   }
   free(swbVmdb.screenPath);
   free(swbVmdb.windowPath);
   free(swbVmdb.bitmapPath);
   free(swbVmdb.fenceRequestPath);
   free(swbVmdb.fenceEventPath);
   for (SWBWindowInfo *&w : swbVmdb.dbWindows) {
      if (w != NULL) {
         // Releases the clip lists and the string that the record owns; freeing the record alone
         // would leak them.
         ResetRecord(w, 0, 0);
         free(w);
         w = NULL;
      }
   }
   memset(&swbVmdb, 0, sizeof swbVmdb);
}


void
SWBVmdb_SWBManageScreen(const SWBScreenInfo *screen, uint32 event)
{
   char node[VMDB_MAX_PATH];
   VmdbCtx *ctx = swbVmdb.ctx;
   Bool changed;
   VmdbResult ret;

   if (!swbVmdb.screensPublished) {
      return;
   }
   ScreenNode(screen, node, sizeof node);
   // Tested first, so an event that has this bit removes the node whatever other bits it carries.
   if (event & SWB_SCREEN_EVENT_DESTROYED) {
      ret = Vmdb_Unset(ctx, node);
      if (ret < 0) {
         LogFailure("SWBVmdb_SWBManageScreen", ret);
      }
      return;
   }

   const struct {
      const char *key;
      long value;
   } keys[] = {
      { "flags/hasRoot/", 1 },
      { "flags/isPrimary/", (screen->flags & SWB_SCREEN_PRIMARY) != 0 },
      { "flags/fullscreenHint/", (screen->flags & SWB_SCREEN_FULLSCREEN_HINT) != 0 },
      { "size/width/", (long)screen->width },
      { "size/height/", (long)screen->height },
      { "root/x/", screen->x },
      { "root/y/", screen->y },
   };
   // The seven values are written in one transaction, so a reader does not see a new width with an
   // old height.
   ret = Vmdb_StartTransaction(ctx);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, node);
      // Stops at the first write that fails; a value that has not changed is not written again.
      for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(keys); i++) {
         ret = Vmdb_SetLongIfModified(ctx, keys[i].key, keys[i].value, &changed);
      }
      // The transaction is finished even after a failed write, and is told whether the writes
      // succeeded. An earlier error takes precedence over the result of finishing.
      VmdbResult end = Vmdb_FinishTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   if (ret < 0) {
      LogFailure("SWBVmdb_SWBManageScreen", ret);
   }
}


void
SWBVmdb_NotifyUINotPresent(void)
{
   if (!swbVmdb.powered) {
      return;
   }
   // The setting is lifted just for these two removals. It is put back below even if one of them
   // fails, because the rest of the glue runs with it at 1.
   VERIFY(Vmdb_ConfigureCtx(swbVmdb.ctx, VMDB_CTX_PARAM_IGNORE_OWN, 0) >= 0);
   VmdbResult ret = Vmdb_Unset(swbVmdb.ctx, swbVmdb.windowPath);
   if (ret >= 0) {
      ret = Vmdb_Unset(swbVmdb.ctx, swbVmdb.bitmapPath);
   }
   if (ret < 0) {
      LogFailure("SWBVmdb_NotifyUINotPresent", ret);
   }
   VERIFY(Vmdb_ConfigureCtx(swbVmdb.ctx, VMDB_CTX_PARAM_IGNORE_OWN, 1) >= 0);
}


void
SWBVmdbSignalFence(void)
{
   PoolListNode *node;

   // Answers the waiting requests oldest first by writing each one's own value to the event path.
   // A failed write is logged and that request is dropped, not retried.
   while ((node = PoolList_PopHead(&swbVmdb.pendingFences)) != NULL) {
      PendingChange *c = (PendingChange *)PoolList_NodeData(node);
      VmdbResult ret = Vmdb_Set(swbVmdb.ctx, swbVmdb.fenceEventPath, c->fenceValue);
      if (ret < 0) {
         LogFailure("SWBVmdbSignalFence", ret);
      }
      FreeChange(c);
      PoolList_FreeNode(node, swbVmdb.pool);
   }
   // Watching ends once the list is empty; the next fence request turns it on again.
   KVRFrame_SetWatching(KVR_FRAME_WATCH_VMDB_FENCE, FALSE);
}


void
SWBVmdbReadWindowOverlayBitmap(SWBWinOverlayBitmap *bitmap)
{
   // ReadBitmap fills these before it checks the image, so the message can show the size even when
   // the image was refused. They stay 0 when the size itself could not be read.
   uint32 width = 0, height = 0;

   if (swbVmdb.powered && ReadBitmap(bitmap, &width, &height)) {
      return;
   }
   Log_Info("SWBVmdb: Unable to get the overlay image data from vmdb for bmp id#%u (%d x %d). "
            "Use default image data instead.\n", bitmap->id, (int)width, (int)height);
   // The caller gets an image either way, so it has no failure to handle.
   SWBWinOverlay_SetDefaultBitmap(bitmap);
}


// Returns a string the caller must free, or NULL when the glue is off, the read fails or the
// stored name is empty. It opens a context of its own and releases it before looking at the
// result.
char *
KVRVmdb_X11GetDisplay(void)
{
   VmdbCtx *ctx;
   char *name = NULL;

   if (!swbVmdb.powered) {
      return NULL;
   }
   VmdbResult ret = KrVmdb_AllocCtx(NULL, NULL, &ctx);
   if (ret >= 0) {
      ret = Vmdb_GetCopy(ctx, NULL, "kvr/x11/display", &name);
      Vmdb_ReleaseCtx(ctx);
   }
   if (ret < 0) {
      LogFailure("KVRVmdb_X11GetDisplay", ret);
      free(name);
      return NULL;
   }
   if (name != NULL && *name == '\0') {
      free(name);
      name = NULL;
   }
   return name;
}


void
SWBVmdb_SetWindowRendering(uint32 windowId)
{
   SWBWindow *window = SWBWindow_Get(windowId);
   char node[VMDB_MAX_PATH];
   char path[VMDB_MAX_PATH];
   unsigned long value;

   if (!swbVmdb.powered || window == NULL ||
       (window->info.flags & SWB_WINDOW_IS_RENDERING) != 0) {
      return;
   }
   Str_Sprintf(node, sizeof node, "%s#%u/", swbVmdb.windowPath, windowId);
   VmdbResult ret = Vmdb_LockCtx(swbVmdb.ctx);
   if (ret < 0) {
      LogFailure("SWBVmdb_SetWindowRendering", ret);
      return;
   }
   Str_Sprintf(path, sizeof path, "%sflags/isRendering/", node);
   ret = ReadULong(swbVmdb.ctx, path, &value);
   if (ret >= 0 && value == 0) {
      Str_Sprintf(path, sizeof path, "%sdest/hostWindow/window/", node);
      ret = ReadULong(swbVmdb.ctx, path, &value);
      if (ret >= 0) {
         Str_Sprintf(path, sizeof path, "%sdest/hostWindow/surface/", node);
         ret = ReadULong(swbVmdb.ctx, path, &value);
      }
   }
   Vmdb_UnlockCtx(swbVmdb.ctx);
   if (ret < 0) {
      LogFailure("SWBVmdb_SetWindowRendering", ret);
   }
}
