/*
 * x11Backend.cpp --
 *
 *    The software presentation back end on X11: a child window in each
 *    window's host window, a backing store in host pixel format (shared
 *    memory with a local server, else process memory) and presents that
 *    copy the damaged part of the composed surface into the store and put
 *    the damage's bounding box into the child window.
 */

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

#include "bitvector.h"
#include "kvrConfig.h"
#include "kvrHWinMux.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrX.h"
#include "kvrXServices.h"
#include "kvrXlib.h"
#include "raster.h"
#include "swb.h"
#include "userlock.h"
#include "vm_assert.h"
#include "vmregion.h"
#include "x11Backend.h"
#include "x11BackendInt.h"
#include "xConnection.h"

namespace {

// Store sizes are rounded up to multiples of this, so small changes of a window's size can keep
// the same store: widths 641 to 768 all need 768.
constexpr uint32 X11B_STORE_STEP = 128;
constexpr long X11B_HOST_EVENTS = ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                                  LeaveWindowMask | PointerMotionMask | KeyPressMask |
                                  FocusChangeMask | PropertyChangeMask;
constexpr long X11B_CHILD_EVENTS = ExposureMask | VisibilityChangeMask | StructureNotifyMask;

/* Window changes after which the backing store is sized again. */
constexpr uint32 X11B_EV_GEOMETRY = SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_SCREEN |
                                    SWB_WINDOW_EVENT_SRC_RECT | SWB_WINDOW_EVENT_DEST_RECT |
                                    SWB_WINDOW_EVENT_HOST_WINDOW;

// Three sizes are kept apart: width and height are the window's, the store fields are what
// X11BackendSizeStore last asked for, and the alloc fields describe the memory that exists. Pixel
// access must use allocPitch. A non-null shmInfo means that pixels points into a shared segment;
// otherwise pixels is a pool block.
struct X11BackendWindow {
   Bool inUse;
   uint32 windowId;
   uint32 width, height;
   Window xWindow;
   GC gc;
   Bool storeValid;
   uint32 storeWidth, storeHeight;
   uint32 bytesPerLine;
   uint32 imageSize;
   uint32 allocWidth, allocHeight, allocPitch, allocSize;
   uint8 *pixels;
   Rect bounds;
   XImage *image;
   XShmSegmentInfo *shmInfo;
};

// The vector is indexed by window id, and its records are reached with the lock held. Start fills
// in the pixel format and the shared-memory choice.
struct X11BackendState {
   Bool initialised;
   MXUserExclLock *lock;
   int depth;
   int bitsPerPixel, scanlinePad;
   Bool shmWanted;
   Bool useShm;
   std::vector<X11BackendWindow> windows;
};

X11BackendState x11b;


void
X11BackendLog(const char *fmt, ...) PRINTF_LIKE(1, 2);

void
X11BackendLog(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(KVRXLogLevelWord(0), fmt, args);
   va_end(args);
}


// Holds the back end's lock until the end of the scope, so every early return releases it. Copying
// is deleted because a second destructor would release the lock twice.
class X11BackendLocked {
public:
   X11BackendLocked() { MXUser_AcquireExclLock(x11b.lock); }
   ~X11BackendLocked() { MXUser_ReleaseExclLock(x11b.lock); }
   X11BackendLocked(const X11BackendLocked &) = delete;
   X11BackendLocked &operator=(const X11BackendLocked &) = delete;
};


// Growing can move the records, so a pointer into the vector must be taken after this call and not
// kept across it.
void
X11BackendGrowWindows(uint32 count)
{
   if (x11b.windows.size() < count) {
      x11b.windows.resize(count, X11BackendWindow{});
   }
}


// Returns NULL for an id past the vector and for a slot that no window uses. The pointer holds
// only under the lock and until the vector grows or is cleared.
X11BackendWindow *
X11BackendRecord(uint32 windowId)
{
   if (windowId >= x11b.windows.size() || !x11b.windows[windowId].inUse) {
      return NULL;
   }
   return &x11b.windows[windowId];
}


/* The visual's depth and the first pixmap format of that depth. */
Bool
X11BackendSelectPixmap(Display *display)
{
   const char *fn = "X11BackendSelectPixmap";
   int screen = KVRXlib_DefaultScreen(display);
   XVisualInfo want = {};
   want.visualid = KVRXlib_XVisualIDFromVisual(KVRXlib_DefaultVisual(display, screen));
   int count = 0;
   XVisualInfo *info = KVRXlib_XGetVisualInfo(display, VisualIDMask, &want, &count);

   // The search is by visual id, so exactly one match is expected. The list may exist even when
   // the count is wrong, and then has to be freed as well.
   if (info == NULL || count != 1) {
      if (info == NULL || count == 0) {
         KVRX_Warning("X11-Backend: %s Failed to get X server visual information (visual ID "
                      "%ld).\n", fn, (long)want.visualid);
      } else {
         KVRX_Warning("X11-Backend: %s there are too many (%d) X server visuals (visual ID "
                      "%ld).\n", fn, count, (long)want.visualid);
      }
      if (info != NULL) {
         KVRXlib_XFree(info);
      }
      X11BackendLog("X11-Backend: Failed to find usable pixmap format\n");
      return FALSE;
   }
   x11b.depth = info->depth;
   KVRXlib_XFree(info);

   int formats = 0;
   bool found = false;
   XPixmapFormatValues *list = KVRXlib_XListPixmapFormats(display, &formats);
   for (int i = 0; list != NULL && i < formats && !found; i++) {
      if (list[i].depth == x11b.depth) {
         found = true;
         x11b.bitsPerPixel = list[i].bits_per_pixel;
         x11b.scanlinePad = list[i].scanline_pad;
      }
   }
   // The formats are logged only in the unusual cases, when nothing matched or the depth is not
   // 24. The usual 24-bit visual passes silently.
   if (!found || x11b.depth != 24) {
      X11BackendLog("X11-Backend: %d pixmap format(s):\n", formats);
      for (int i = 0; list != NULL && i < formats; i++) {
         X11BackendLog("X11-Backend: depth %d, bits per pixel %d, scanline pad %d\n",
                       list[i].depth, list[i].bits_per_pixel, list[i].scanline_pad);
      }
      if (found) {
         X11BackendLog("X11-Backend: Selected pixmap: depth=%d, bpp=%d, scanline_pad=%d\n",
                       x11b.depth, x11b.bitsPerPixel, x11b.scanlinePad);
      }
   }
   if (list != NULL) {
      KVRXlib_XFree(list);
   }
   if (!found) {
      KVRX_Warning("X11-Backend: Unable to find matching pixmap format\n");
      X11BackendLog("X11-Backend: Failed to find usable pixmap format\n");
      return FALSE;
   }
   return TRUE;
}


// Releases whichever kind of store the record holds, and does nothing harmful on an empty or
// half-built one, because each part is tested first. The wanted size and the bounds stay as they
// are.
void
X11BackendFreeBackingStore(Display *display, X11BackendWindow *w)
{
   if (w->image != NULL) {
      /* The pixels are not the image's to free. */
      w->image->data = NULL;
      KVRXlib_XDestroyImage(w->image);
      w->image = NULL;
   }
   if (w->shmInfo != NULL) {
      void *address = w->shmInfo->shmaddr;
      // An address of -1 marks a segment that is not mapped here, so there is nothing to detach
      // and just the info block is freed.
      if (address != NULL && address != (void *)-1) {
         if (display != NULL) {
            KVRXlib_XShmDetach(display, w->shmInfo);
         }
         shmdt(address);
      }
      KVRMemMgr_Free(KVRMEMPOOL_SWBX11BACKEND, w->shmInfo);
      w->shmInfo = NULL;
   } else if (w->pixels != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_SWBX11BACKEND, w->pixels);
   }
   w->pixels = NULL;
   // Presents test this flag, so they skip the window until a new store exists.
   w->storeValid = FALSE;
   w->allocWidth = w->allocHeight = w->allocPitch = w->allocSize = 0;
}


// The last step of both ways to allocate. It freezes the size the memory was made with, since
// X11BackendSizeStore may later change the wanted size while the store is kept. If a window
// shrinks from 1000 to 500 pixels wide, storeWidth drops to 512, but allocWidth stays 1024 and
// rows keep their old pitch.
void
X11BackendStoreAllocated(X11BackendWindow *w)
{
   w->allocWidth = w->storeWidth;
   w->allocHeight = w->storeHeight;
   w->allocPitch = w->bytesPerLine;
   w->allocSize = w->imageSize;
   w->storeValid = TRUE;
}


/* A shared-memory store; FALSE, with nothing left behind, when any step fails. */
Bool
X11BackendAllocateShm(Display *display, X11BackendWindow *w)
{
   // Needs the sizes from X11BackendSizeStore. On FALSE the record can still hold the info block
   // or a mapping, which X11BackendAllocateBackingStore hands to X11BackendFreeBackingStore.
   const char *fn = "X11BackendAllocateShm";
   int screen = KVRXlib_DefaultScreen(display);

   w->shmInfo = (XShmSegmentInfo *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_SWBX11BACKEND, 1,
                                                        sizeof *w->shmInfo);
   // Set before the first step that can fail, so that cleanup can tell an unmapped segment from a
   // mapped one.
   w->shmInfo->shmaddr = (char *)-1;
   int id = shmget(IPC_PRIVATE, w->imageSize, 0700 | IPC_CREAT);
   if (id < 0) {
      // Copied at once, because the calls made for the warning may change errno.
      int err = errno;
      KVRX_Warning("X11-Backend: %s SHM shmget (image size %d) failed: %s\n", fn,
                   (int)w->imageSize, strerror(err));
      return FALSE;
   }
   w->shmInfo->shmid = id;
   void *address = shmat(id, NULL, 0);
   if (address == (void *)-1) {
      int err = errno;
      KVRX_Warning("X11-Backend: %s SHM shmat failed: %s\n", fn, strerror(err));
      // A System V segment outlives its process unless it is removed, so the id must not be
      // dropped without this.
      shmctl(id, IPC_RMID, NULL);
      return FALSE;
   }
   w->pixels = (uint8 *)address;
   w->shmInfo->shmaddr = (char *)address;
   w->image = KVRXlib_XShmCreateImage(display, KVRXlib_DefaultVisual(display, screen),
                                      (unsigned int)x11b.depth, ZPixmap, (char *)address,
                                      w->shmInfo, w->storeWidth, w->storeHeight);
   /* Gone once both sides have detached. */
   shmctl(id, IPC_RMID, NULL);
   if (w->image == NULL) {
      KVRX_Warning("X11-Backend: %s SHM XShmCreateImage failed\n", fn);
      return FALSE;
   }
   w->shmInfo->readOnly = False;
   // Errors from earlier requests arrive before the record is cleared, so they are not blamed on
   // the attach. The attach itself is just queued, and the second sync waits until the server has
   // dealt with it and any error has come back.
   KVRXlib_XSync(display, False);
   XConnectionErrorRecord *record = XConnection_GetErrorRecord(display);
   if (record != NULL) {
      record->error_code = 0;
   }
   KVRXlib_XShmAttach(display, w->shmInfo);
   KVRXlib_XSync(display, False);
   if (record != NULL && record->error_code != 0) {
      KVRX_Warning("X11-Backend: %s SHM X server unable to attach, falling back: %d\n", fn,
                   record->error_code);
      /* The server never attached: nothing to detach on its side. */
      shmdt(address);
      // Back to the unmapped mark, so that X11BackendFreeBackingStore does not detach the same
      // address again.
      w->shmInfo->shmaddr = (char *)-1;
      return FALSE;
   }
   X11BackendStoreAllocated(w);
   return TRUE;
}


// Tries shared memory first and falls back to pool memory for this window. useShm stays set after
// a failure, so the next allocation tries shared memory again. When both ways fail, storeValid
// stays FALSE and presents just warn.
void
X11BackendAllocateBackingStore(Display *display, X11BackendWindow *w)
{
   if (x11b.useShm && !X11BackendAllocateShm(display, w)) {
      // Has to come before the fallback: a leftover shmInfo would make a later free treat the pool
      // block as a shared segment.
      X11BackendFreeBackingStore(display, w);
      KVRX_Warning("X11-Backend: Failed to allocate shm for kvrWindowID=%d\n",
                   (int)w->windowId);
   }
   if (w->storeValid) {
      return;
   }
   int screen = KVRXlib_DefaultScreen(display);
   w->pixels = (uint8 *)KVRMemMgr_Calloc(KVRMEMPOOL_SWBX11BACKEND, 1, w->imageSize);
   if (w->pixels != NULL) {
      w->image = KVRXlib_XCreateImage(display, KVRXlib_DefaultVisual(display, screen),
                                      (unsigned int)x11b.depth, ZPixmap, 0, (char *)w->pixels,
                                      w->storeWidth, w->storeHeight, x11b.scanlinePad,
                                      (int)w->bytesPerLine);
   }
   // The image is NULL here both when the pixels could not be allocated and when XCreateImage
   // failed, so one test covers both.
   if (w->image != NULL) {
      X11BackendStoreAllocated(w);
      return;
   }
   X11BackendFreeBackingStore(display, w);
   KVRX_Warning("X11-Backend: Failed to allocate x11Window backing store: kvrWindowID=%d\n",
                (int)w->windowId);
}


// Computes sizes without touching the memory in use. With a window of 800 x 600, 32 bits per pixel
// and a scanline pad of 32, the store is 896 x 640, a line is 3584 bytes and the image 2293760. A
// zero size gives 128, so a store is never asked for with no pixels.
void
X11BackendSizeStore(X11BackendWindow *w)
{
   auto roundUp = [](uint32 v, uint32 step) { return v == 0 ? step : (v + step - 1) / step * step; };
   w->storeWidth = roundUp(w->width, X11B_STORE_STEP);
   w->storeHeight = roundUp(w->height, X11B_STORE_STEP);
   // The bounds follow the rounded size, not the window's. A kept store is at least this large
   // both ways, so clipping to the bounds also keeps writes inside the memory.
   w->bounds = { 0, 0, (int32)w->storeWidth, (int32)w->storeHeight };
   uint32 padBytes = (uint32)x11b.scanlinePad / 8;
   uint32 line = w->storeWidth * (uint32)x11b.bitsPerPixel / 8;
   // A pad of 8 bits or less needs no rounding, and the test also keeps a zero padBytes out of the
   // division.
   w->bytesPerLine = padBytes > 1 ? (line + padBytes - 1) / padBytes * padBytes : line;
   w->imageSize = w->bytesPerLine * w->storeHeight;
}


void
X11BackendClearStore(X11BackendWindow *w)
{
   if (w->pixels != NULL) {
      // Covers the memory as allocated, which may be larger than the size now wanted. After a
      // failed allocation pixels is NULL and there is nothing to clear.
      memset(w->pixels, 0, (size_t)w->allocPitch * w->allocHeight);
   }
}


void
X11BackendCreateWindow(Display *display, const SWBWindowInfo *info)
{
   // The id is the index, so id 5 needs six records. The pointer below is taken after the growth
   // because the vector may have moved.
   X11BackendGrowWindows(info->id + 1);
   X11BackendWindow *w = &x11b.windows[info->id];
   if (!w->inUse) {
      *w = X11BackendWindow{};
      w->inUse = TRUE;
      w->windowId = info->id;
   }
   w->width = info->hostWidth;
   w->height = info->hostHeight;

   Window root = KVRXlib_DefaultRootWindow(display);
   XWindowAttributes attributes;
   int screen = 0;
   // If the query fails, screen 0 supplies the black pixel.
   if (KVRXlib_XGetWindowAttributes(display, root, &attributes) && attributes.screen != NULL) {
      screen = KVRXlib_ScreenNumberOfScreen(attributes.screen);
   }
   unsigned long black = KVRXlib_BlackPixel(display, screen);
   Window host = (Window)info->hostWindow;

   // X rejects windows of zero width or height, so an empty host window gets a child of one pixel
   // that is resized later.
   w->xWindow = KVRXlib_XCreateSimpleWindow(display, host, info->destRect.left,
                                            info->destRect.top, w->width ? w->width : 1,
                                            w->height ? w->height : 1, 0, black, black);
   KVRXlib_XSync(display, False);
   if (w->xWindow != 0) {
      XGCValues values = {};
      // Copies drawn with this GC then send no GraphicsExpose or NoExpose events.
      values.graphics_exposures = False;
      w->gc = KVRXlib_XCreateGC(display, w->xWindow, GCGraphicsExposures, &values);
      if (w->gc == NULL) {
         X11BackendLog("X11-Backend: Failed to create GC\n");
         KVRXlib_XDestroyWindow(display, w->xWindow);
         // Zero marks a window that cannot be presented to. The record stays in use, and later
         // code tests xWindow and gc before drawing.
         w->xWindow = 0;
      }
   }
   // Done even when the child could not be made, and undone with NoEventMask when the window is
   // destroyed.
   KVRXlib_XSelectInput(display, host, X11B_HOST_EVENTS);
   if (w->xWindow != 0) {
      char name[32];
      snprintf(name, sizeof name, "KVRWindow#%d", (int)info->id);
      KVRXlib_XSelectInput(display, w->xWindow, X11B_CHILD_EVENTS);
      KVRXlib_XSelectInput(display, root, StructureNotifyMask);
      KVRXlib_XLowerWindow(display, w->xWindow);
      XSetWindowAttributes set = {};
      // Without a background the server does not paint exposed parts black before the next present
      // fills them, which would show as flicker.
      set.background_pixmap = None;
      KVRXlib_XChangeWindowAttributes(display, w->xWindow, CWBackPixmap, &set);
      KVRXlib_XStoreName(display, w->xWindow, name);
      // Mapped after its events are selected, so that the first Expose is not missed.
      KVRXlib_XMapWindow(display, w->xWindow);
   }
   KVRXlib_XSync(display, False);
}

} // namespace


// Must run before the other entry points, since they take the lock that is created here. The
// display is not touched until Start.
void
X11Backend_Init(void)
{
   x11b.initialised = TRUE;
   x11b.lock = MXUser_CreateExclLock("kvrX11BackendLock", (MX_Rank)1997);
}


// Belongs after Stop, which still takes the lock. Clearing the flag makes later window events
// return before they reach for it.
void
X11Backend_Exit(void)
{
   if (x11b.lock != NULL) {
      MXUser_DestroyExclLock(x11b.lock);
      x11b.lock = NULL;
   }
   x11b.initialised = FALSE;
}


// Missing shared memory is not a failure, since stores then use process memory. FALSE means that
// there is no console display or no matching pixmap format.
Bool
X11Backend_Start(void)
{
   X11BackendLocked locked;

   X11BackendGrowWindows(2);
   X11BackendLog("X11-Backend: successfully started by HWinMux to do window composition.\n");
   x11b.shmWanted = !kvrConfig.vga_noSHM;
   if (!XConnection_ReferenceConsoleDisplay()) {
      X11BackendLog("X11-Backend: Failed to reference the X11 console\n");
      return FALSE;
   }
   Display *display = XConnection_GetConsoleDisplay();
   if (!X11BackendSelectPixmap(display)) {
      return FALSE;
   }
   const char *name = KVRXlib_DisplayString(display);
   VERIFY(name != NULL);
   // A name such as ":0" means a server on this machine, while "host:10.0" goes over the network,
   // where the server could not map a local segment.
   if (name[0] != ':') {
      x11b.useShm = FALSE;
      X11BackendLog("X11-Backend: Disabling SHM due to non-local X-server.\n");
      return TRUE;
   }

   int major = -1;
   int minor = -1;
   int sharedPixmaps = False;
   // When shared memory is not wanted the server is not asked, and the version is logged as -1.-1.
   x11b.useShm = x11b.shmWanted &&
                 KVRXlib_XShmQueryVersion(display, &major, &minor, &sharedPixmaps) != False;
   if (kvrConfig.xinfo_noSHMPixmapFormatCheck) {
      X11BackendLog("X11-Backend: XINFO SHM %savailable, version %d.%d, %sshared pixmaps\n",
                    x11b.useShm ? "" : "un", major, minor, sharedPixmaps ? "" : "no ");
      return TRUE;
   }
   int format = KVRXlib_XShmPixmapFormat(display);
   // X11BackendAllocateShm creates its images as ZPixmap, so any other format turns shared memory
   // off.
   if (format != ZPixmap) {
      x11b.useShm = FALSE;
   }
   X11BackendLog("X11-Backend: XINFO SHM %savailable, version %d.%d, %sshared pixmaps, "
                 "pixmap format %d\n", x11b.useShm ? "" : "un", major, minor,
                 sharedPixmaps ? "" : "no ", format);
   return TRUE;
}


void
X11Backend_Stop(void)
{
   {
      // The inner block releases the lock before the message is logged. Clearing the vector drops
      // just the records: stores, GCs and child windows are released by the destroy event, which
      // therefore has to come first.
      X11BackendLocked locked;
      XConnection_UnreferenceConsoleDisplay();
      x11b.windows.clear();
      x11b.windows.shrink_to_fit();
   }
   X11BackendLog("X11-Backend: stopped by HWinMux to do window composition.\n");
}


// One mask can carry several events, and the order here matters: create the record, take over the
// new size, settle the store, and tear down last.
void
X11Backend_WindowChanged(SWBWindowInfo *info, uint32 mask)
{
   // Tested before the lock is taken, because the lock exists only between Init and Exit.
   if (!x11b.initialised) {
      return;
   }
   X11BackendLocked locked;
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return;
   }
   if (mask & SWB_WINDOW_EVENT_DEFINED) {
      X11BackendCreateWindow(display, info);
   }
   // Looked up after a possible creation, which can move the records. Events for a window that was
   // never defined end here.
   X11BackendWindow *w = X11BackendRecord(info->id);
   if (w == NULL) {
      return;
   }
   if (mask & SWB_WINDOW_EVENT_HOST_WINDOW) {
      w->width = info->hostWidth;
      w->height = info->hostHeight;
   }
   if (w->xWindow != 0 && w->gc != NULL) {
      if (mask & (SWB_WINDOW_EVENT_DEST_RECT | SWB_WINDOW_EVENT_HOST_WINDOW)) {
         KVRXlib_XResizeWindow(display, w->xWindow, w->width ? w->width : 1,
                               w->height ? w->height : 1);
         KVRXlib_XSync(display, False);
      }
      // Three cases follow: rendering stopped, so the store is freed; rendering started or the
      // geometry changed, so it is sized again; or rendering goes on, and a missing store is tried
      // once more.
      bool rendering = (info->flags & SWB_WINDOW_IS_RENDERING) != 0;
      bool renderingChanged = (mask & SWB_WINDOW_EVENT_IS_RENDERING) != 0;
      if (renderingChanged && !rendering) {
         X11BackendFreeBackingStore(display, w);
      } else if (rendering && (renderingChanged || (mask & X11B_EV_GEOMETRY))) {
         X11BackendSizeStore(w);
         if (mask & SWB_WINDOW_EVENT_DESTROYED) {
            X11BackendFreeBackingStore(display, w);
         } else {
            // A store is replaced only when it is too small in either direction. An 896 x 640
            // store serves a window growing from 800 x 600 to 820 x 610, but a width of 900 needs
            // 1024 and so a new store.
            if (w->storeValid &&
                (w->allocWidth < w->storeWidth || w->allocHeight < w->storeHeight)) {
               X11BackendFreeBackingStore(display, w);
            }
            if (!w->storeValid) {
               X11BackendAllocateBackingStore(display, w);
            }
            // A reused store still holds the picture of the old geometry, which must not show up
            // around the next damage.
            X11BackendClearStore(w);
         }
      } else if (rendering) {
         if (mask & SWB_WINDOW_EVENT_DESTROYED) {
            X11BackendFreeBackingStore(display, w);
         } else if (!w->storeValid) {
            // No clearing is needed on this path, since a new segment and a block from calloc both
            // start as zeros.
            X11BackendSizeStore(w);
            X11BackendAllocateBackingStore(display, w);
         }
      }
   }
   if (mask & SWB_WINDOW_EVENT_DESTROYED) {
      KVRXlib_XSelectInput(display, (Window)info->hostWindow, NoEventMask);
      // Repeats harmlessly if a branch above has already freed the store, and covers windows that
      // skipped those branches.
      X11BackendFreeBackingStore(display, w);
      if (w->gc != NULL) {
         KVRXlib_XFreeGC(display, w->gc);
      }
      if (w->xWindow != 0) {
         KVRXlib_XDestroyWindow(display, w->xWindow);
      }
      *w = X11BackendWindow{};
   }
}


// Matches either the host window or the child window, so events from both lead to the same id. The
// answer is ~0u when nothing matches.
uint32
X11Backend_FindWindow(uint64 nativeWindow)
{
   X11BackendLocked locked;
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;

   // The search writes the id it found back into id, and the increment below moves past it. With
   // ids 0 and 3 it starts at 0, then at 1, which finds 3, and then at 4.
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      X11BackendWindow *w = X11BackendRecord(id);
      SWBWindowInfo info;
      if (w != NULL && SWBWindow_GetInfo(id, &info) &&
          (info.hostWindow == nativeWindow || (uint64)w->xWindow == nativeWindow)) {
         return id;
      }
      id++;
   }
   return ~0u;
}


// Either output may be NULL when the caller does not want it, and both are left alone on FALSE.
// The presentation window is 0 when the child could not be created.
Bool
X11Backend_GetWindowHandles(uint32 windowId, uint64 *hostWindow, uint64 *presentationWindow)
{
   X11BackendLocked locked;
   X11BackendWindow *w = X11BackendRecord(windowId);
   SWBWindowInfo info;

   if (w == NULL || !SWBWindow_GetInfo(windowId, &info)) {
      return FALSE;
   }
   if (hostWindow != NULL) {
      *hostWindow = info.hostWindow;
   }
   if (presentationWindow != NULL) {
      *presentationWindow = w->xWindow;
   }
   return TRUE;
}


// Works in two phases: each damaged rectangle is copied into the store, then one put sends their
// bounding box. The box may take in undamaged pixels, which are right because the store keeps
// earlier presents. Two 10 x 10 rectangles at 0,0 and 100,100 copy 200 pixels but send 110 x 110.
// The result is TRUE even when nothing could be shown.
Bool
X11Backend_PresentWindow(SWBWindowInfo *info, KVRSurfaceID surface, Region *damage)
{
   if (damage == NULL || damage->numRects == 0) {
      return TRUE;
   }
   X11BackendLocked locked;
   X11BackendWindow *w = X11BackendRecord(info->id);

   for (uint32 i = 0; i < damage->numRects; i++) {
      if (w == NULL || !w->storeValid) {
         KVRX_Warning("X11-Backend: Unable to update x11Window without a backing store: "
                      "kvrWindowID=%d\n", (int)info->id);
         continue;
      }
      SurfaceImageRef ref = { surface, 0, 0 };
      KVRSurfaceMapping mapping;
      KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &mapping);
      /* Neither past the store nor past the surface. */
      Rect surfaceRect = { 0, 0, (int32)mapping.image.width, (int32)mapping.image.height };
      Rect r;
      // A failed mapping has no data and is skipped, yet still reaches the unmap below. An empty
      // intersection is skipped too, so width and height are above zero inside.
      if (mapping.image.data != NULL && Rect_Intersect(&r, &damage->rects[i], &w->bounds) &&
          Rect_Intersect(&r, &r, &surfaceRect)) {
         uint32 width = (uint32)(r.right - r.left);
         uint32 height = (uint32)(r.bottom - r.top);
         // Here surface and store both use 4 bytes per pixel, so rows are copied as they are.
         // Other formats are converted from 32 bits to the visual's depth. Source and destination
         // positions are equal, with no scaling.
         if (x11b.depth == 24 && x11b.bitsPerPixel == 32) {
            Raster_CopyRect(w->pixels, w->allocPitch, mapping.image.data,
                            mapping.image.rowPitch, 4, (uint32)r.left, (uint32)r.top,
                            (uint32)r.left, (uint32)r.top, width, height);
         } else {
            Raster_ConvertPixels(w->pixels, w->allocPitch, (uint32)x11b.depth,
                                 mapping.image.data, mapping.image.rowPitch, 32, FALSE, NULL,
                                 (uint32)r.left, (uint32)r.top, (uint32)r.left,
                                 (uint32)r.top, width, height);
         }
      }
      KVRRenderOps_Unmap(&mapping);
   }

   Rect box;
   Region_GetBounds(damage, &box);
   Display *display = XConnection_GetConsoleDisplay();
   // Clipped again because the bounding box comes from the unclipped damage, and a shared-memory
   // put that reaches outside the image is a protocol error.
   if (w != NULL && w->gc != NULL && w->storeValid && display != NULL &&
       Rect_Intersect(&box, &box, &w->bounds)) {
      uint32 width = (uint32)(box.right - box.left);
      uint32 height = (uint32)(box.bottom - box.top);
      // The server reads the pixels from the segment itself, whereas XPutImage sends them through
      // the connection. The final False asks for no completion event.
      if (w->shmInfo != NULL) {
         KVRXlib_XShmPutImage(display, w->xWindow, w->gc, w->image, box.left, box.top,
                              box.left, box.top, width, height, False);
      } else {
         KVRXlib_XPutImage(display, w->xWindow, w->gc, w->image, box.left, box.top, box.left,
                           box.top, width, height);
      }
      // Sends the queued requests without waiting for the server, as XSync would.
      KVRXlib_XFlush(display);
   }
   return TRUE;
}


// Gives zeros and NULL when the window has no store. The pixels still belong to the back end, and
// the pointer ends with the next event that frees the store.
X11BackendStoreSize
X11BackendGetStoreSize(uint32 windowId)
{
   X11BackendLocked locked;
   X11BackendWindow *w = X11BackendRecord(windowId);
   X11BackendStoreSize size = { 0, 0, NULL };
   if (w != NULL && w->storeValid) {
      size = { w->allocWidth, w->allocHeight, w->pixels };
   }
   return size;
}


// Filled by position, so the entries must keep the order of the fields in HWinMuxBackendOps,
// including the two left NULL.
const HWinMuxBackendOps x11BackendOps = {
   7,
   X11Backend_Start,
   X11Backend_Stop,
   X11Backend_WindowChanged,
   NULL,
   NULL,
   X11Backend_FindWindow,
   X11Backend_GetWindowHandles,
   X11Backend_PresentWindow,
};
