/*
 * swbOverlay.cpp --
 *
 *    Clip lists and window overlay bitmaps.
 *
 *    A clip list is one block of the "SWBClip" pool holding its counters
 *    and rectangles; once filled it never changes, so windows and layers
 *    share it by reference. Its count is changed on the core thread only.
 *
 *    An overlay bitmap is shared by every window overlay that names its
 *    id. The bitmaps live by value in the nodes of one list of the core
 *    record; a window keeps a pointer to each bitmap it uses, which stays
 *    valid because nodes never move. All of it changes under swbDataLock.
 */

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "kvrControlMgr.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "swbInt.h"
#include "vm_assert.h"

namespace {

bool
IsSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}


/* One integer at *p, which moves past it; FALSE when there is none. */
bool
ParseInt(const char *&p, int32 *out)
{
   while (IsSpace(*p)) {
      p++;
   }
   if (*p == '\0') {
      return false;
   }
   char *end;
   errno = 0;
   long long v = strtoll(p, &end, 10);
   if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX ||
       (*end != '\0' && !IsSpace(*end))) {
      return false;
   }
   p = end;
   *out = (int32)v;
   return true;
}


/*
 * Walks the text: counts its rectangles, and fills rects when it is not
 * NULL. -1 when the text is not a list of rectangles.
 */
int64
ParseRects(const char *text, Rect *rects)
{
   const char *p = text;
   int64 n = 0;

   for (;;) {
      while (IsSpace(*p)) {
         p++;
      }
      if (*p == '\0') {
         return n;
      }
      int32 v[4];
      for (int32 &x : v) {
         if (!ParseInt(p, &x)) {
            return -1;
         }
      }
      if (rects != NULL) {
         rects[n] = Rect{ v[0], v[1], v[2], v[3] };
      }
      n++;
   }
}


/* The node holding the bitmap of an id, and the node before it. */
PoolListNode *
FindBitmapNode(uint32 id, PoolListNode **prev)
{
   *prev = NULL;
   for (PoolListNode *n = swbCore.overlayBitmaps.head; n != NULL; n = n->next) {
      if (((SWBWinOverlayBitmap *)PoolList_NodeData(n))->id == id) {
         return n;
      }
      *prev = n;
   }
   return NULL;
}


/* The shared bitmap of an id, made (and filled) when no window used it yet. */
SWBWinOverlayBitmap *
FindOrMakeBitmap(uint32 id)
{
   PoolListNode *prev;
   PoolListNode *node = FindBitmapNode(id, &prev);

   if (node != NULL) {
      return (SWBWinOverlayBitmap *)PoolList_NodeData(node);
   }
   SWBWinOverlayBitmap bitmap;
   memset(&bitmap, 0, sizeof bitmap);
   bitmap.id = id;
   KVRControlMgr_GetWindowOverlay(&bitmap);
   bitmap.refCount = 0;
   if (!PoolList_Append(&swbCore.overlayBitmaps, &bitmap)) {
      Log_Info("SWBWinOverlay: Running out of memory to insert a pooled link list node for "
               "overlay bitmap id %u\n", id);
      SWBWinOverlay_FreeBitmap(&bitmap);
      return NULL;
   }
   return (SWBWinOverlayBitmap *)PoolList_NodeData(swbCore.overlayBitmaps.tail);
}

} // namespace


/*
 * Clip lists.
 */

SWBClip *
SWBClip_Create(uint32 count)
{
   if (count > SWB_CLIP_MAX_RECTS) {
      return NULL;
   }
   SWBClip *clip = (SWBClip *)KVRMemMgr_Alloc(KVRMEMPOOL_SWBCLIP,
                                              sizeof(SWBClip) + (uint64)count * sizeof(Rect));
   if (clip == NULL) {
      return NULL;
   }
   clip->refCount = 1;
   clip->count = count;
   return clip;
}


SWBClip *
SWBClip_Parse(const char *text)
{
   int64 count = text != NULL ? ParseRects(text, NULL) : -1;

   if (count <= 0 || count > SWB_CLIP_MAX_RECTS) {
      return NULL;
   }
   SWBClip *clip = SWBClip_Create((uint32)count);
   if (clip != NULL) {
      ParseRects(text, clip->rects);
   }
   return clip;
}


SWBClip *
SWBClip_Retain(SWBClip *clip)
{
   if (clip != NULL) {
      clip->refCount++;
   }
   return clip;
}


void
SWBClip_Release(SWBClip *clip)
{
   if (clip != NULL && --clip->refCount == 0) {
      KVRMemMgr_Free(KVRMEMPOOL_SWBCLIP, clip);
   }
}


/*
 * Overlay bitmaps.
 */

Bool
SWBWinOverlay_ReserveBitmap(SWBWinOverlayBitmap *bitmap, uint32 size)
{
   if (bitmap->capacity >= size) {
      return TRUE;
   }
   KVRMemMgr_Free(KVRMEMPOOL_SWBWINOVERLAY, bitmap->data);
   bitmap->data = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_SWBWINOVERLAY, size);
   if (bitmap->data == NULL) {
      Log_Info("SWBWinOverlay: Failed to alloc WinOverlayBitmap (newSize=%d)\n", (int)size);
      if (SWBLogDetail()) {
         KVRMemMgr_LogUsage();
      }
      bitmap->capacity = 0;
      return FALSE;
   }
   bitmap->capacity = size;
   return TRUE;
}


void
SWBWinOverlay_SetDefaultBitmap(SWBWinOverlayBitmap *bitmap)
{
   VERIFY(SWBWinOverlay_ReserveBitmap(bitmap, 64));
   bitmap->width = 4;
   bitmap->height = 4;
   bitmap->pitch = 16;
   bitmap->imageSize = 64;
   memset(bitmap->data, 0xAB, 64);
}


void
SWBWinOverlay_FreeBitmap(SWBWinOverlayBitmap *bitmap)
{
   KVRMemMgr_Free(KVRMEMPOOL_SWBWINOVERLAY, bitmap->data);
   bitmap->data = NULL;
   bitmap->capacity = 0;
}


void
SWBWinOverlay_UpdateWindow(SWBWindow *window)
{
   for (uint32 n = 0; n < SWB_NUM_OVERLAYS; n++) {
      uint32 id = window->info.overlays[n].bitmapId;
      SWBWinOverlayBitmap *current = window->overlayBitmaps[n];
      SWBWinOverlayBitmap *wanted = NULL;

      if (current != NULL && current->id == id) {
         continue;
      }
      if (id != SWB_INVALID_ID) {
         wanted = FindOrMakeBitmap(id);
      }
      if (wanted == current) {
         continue;
      }
      if (wanted != NULL) {
         wanted->refCount++;
      }
      if (current != NULL) {
         SWBWinOverlay_Release(current->id);
      }
      window->overlayBitmaps[n] = wanted;
   }
}


/*
 * The references dropped are those the window holds, which are the ones
 * its overlays name unless a bitmap could not be made for one of them.
 */
void
SWBWinOverlay_ReleaseWindow(SWBWindow *window)
{
   for (SWBWinOverlayBitmap *&bitmap : window->overlayBitmaps) {
      if (bitmap != NULL) {
         SWBWinOverlay_Release(bitmap->id);
         bitmap = NULL;
      }
   }
}


Bool
SWBWinOverlay_Release(uint32 id)
{
   PoolListNode *prev;
   PoolListNode *node = FindBitmapNode(id, &prev);

   if (node == NULL) {
      return FALSE;
   }
   SWBWinOverlayBitmap *bitmap = (SWBWinOverlayBitmap *)PoolList_NodeData(node);
   if (bitmap->refCount > 0) {
      bitmap->refCount--;
   }
   if (bitmap->refCount > 0) {
      return FALSE;
   }
   SWBWinOverlay_FreeBitmap(bitmap);

   PoolList &list = swbCore.overlayBitmaps;
   if (prev == NULL) {
      list.head = node->next;
   } else {
      prev->next = node->next;
   }
   if (list.tail == node) {
      list.tail = prev;
   }
   node->next = NULL;
   PoolList_FreeNode(node, list.pool);
   return TRUE;
}


void
SWBWinOverlay_FreeAll(void)
{
   for (PoolListNode *n = swbCore.overlayBitmaps.head; n != NULL; n = n->next) {
      SWBWinOverlay_FreeBitmap((SWBWinOverlayBitmap *)PoolList_NodeData(n));
   }
   PoolList_Clear(&swbCore.overlayBitmaps);
}
