/*
 * xInfo.cpp --
 *
 *    The console display's X server: its root window and default visual,
 *    its extensions, the modifier maps used while the keyboard is grabbed,
 *    the invisible cursor and the last X error; and the X error handlers.
 */

#include <string.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrHWinMux.h"
#include "kvrXInt.h"
#include "kvrXlib.h"
#include "log.h"
#include "panic.h"
#include "xConnection.h"
#include "xInfo.h"

// Keeps one process-wide record of the console display's X server, filled on open and emptied on
// close. XInfo_Open clears the record, then XInfoOpen takes a display reference, checks the
// visual, builds two modifier maps, creates the cursor and queries the extensions. When a step
// fails, XInfo_Close frees whatever the record shows as obtained. The X error handler writes into
// the same record, and the cursor code reads that entry after a round trip to learn whether its
// requests failed.
XInfo xinfo;

namespace {

constexpr int XINFO_CURSOR_SIZE = 16;

/* The record is cleared under the Xlib lock: the error handler writes into it. */
void
XInfoClear(Bool open)
{
   kvrXlibWrap::Lock();
   // Nothing is freed here. The assignment drops the map pointers and cursor IDs, so XInfo_Close
   // has to release them before it calls this.
   xinfo = XInfo{};
   xinfo.open = open;
   xinfo.xineramaScreens = 1;
   // XkbQueryExtension reads the version as well as writing it, so both fields must hold the
   // version the client wants before the call.
   xinfo.xkbMajor = 1;
   xinfo.xkbMinor = 0;
   KVRXlib_Unlock();
}


/* Keycodes per modifier row of the default map; 0 ends a row. */
constexpr KeyCode XINFO_DEFAULT_MODMAP[8][4] = {
   { 50, 62 },               /* Shift */
   { 66 },                   /* Lock */
   { 37, 105 },              /* Control */
   { 64, 108, 205 },         /* Mod1 */
   { 77 },                   /* Mod2 */
   {},                       /* Mod3 */
   { 133, 134, 206, 207 },   /* Mod4 */
   { 92, 203 },              /* Mod5 */
};


XModifierKeymap *
XInfoNewModmap(int keysPerModifier)
{
   XModifierKeymap *map = KVRXlib_XNewModifiermap(keysPerModifier);
   if (map != NULL) {
      // Xlib does not clear the new array. A keycode of 0 means no key, so after this no modifier
      // has one. There are eight modifiers and a KeyCode is one byte: 3 keys each makes 24 bytes.
      memset(map->modifiermap, 0, 8 * (size_t)map->max_keypermod);
   }
   return map;
}


/* The default visual's checks and the pixmap format of its depth. */
Bool
XInfoCheckVisual(Display *display, int screen)
{
   XVisualInfo want = {};
   // Selecting by the ID of the default visual should match exactly one entry, so none or several
   // are both treated as failures below.
   want.visualid = KVRXlib_XVisualIDFromVisual(KVRXlib_DefaultVisual(display, screen));
   int count = 0;
   XVisualInfo *info = KVRXlib_XGetVisualInfo(display, VisualIDMask, &want, &count);

   if (info == NULL || count == 0) {
      KVRX_Warning("XINFO Failed to get X server visual information (visual ID %ld).\n",
                (long)want.visualid);
      if (info != NULL) {
         KVRXlib_XFree(info);
      }
      return FALSE;
   }
   if (count > 1) {
      KVRX_Warning("XINFO there are too many (%d) X server visuals (visual ID %ld).\n", count,
                (long)want.visualid);
      KVRXlib_XFree(info);
      return FALSE;
   }
   // Both values are copied out because the list is freed before they are used.
   int depth = info->depth;
   int visualClass = info->c_class;
   KVRXlib_XFree(info);
   if (depth == 32) {
      KVRX_Warning("XINFO 32 bit depth is not supported. Configure the X server for a depth of "
                "8, 15, 16, or 24 bits.\n");
      return FALSE;
   }

   int formats = 0;
   // This stays 0 when the list is NULL or no format has the visual's depth. The value only goes
   // to the log and does not decide the result.
   int bpp = 0;
   bool matched = false;
   XPixmapFormatValues *list = KVRXlib_XListPixmapFormats(display, &formats);
   for (int i = 0; list != NULL && i < formats; i++) {
      if (list[i].depth != depth) {
         continue;
      }
      // The loop runs on after a match so that duplicates are noticed; the last matching format
      // supplies bpp.
      if (matched) {
         KVRX_Log(0, "XINFO more than one pixmapFormat matches depth %d\n", depth);
      }
      matched = true;
      bpp = list[i].bits_per_pixel;
   }
   if (list != NULL) {
      KVRXlib_XFree(list);
   }
   KVRX_Log(0, "XINFO depth %d bpp %d class %d\n", depth, bpp, visualClass);
   return TRUE;
}


/* A cursor of one transparent 16 x 16 image. */
Bool
XInfoCreateInvisibleCursor(Display *display, int screen)
{
   static const char source[XINFO_CURSOR_SIZE * XINFO_CURSOR_SIZE / 8] = {
      (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF,
      (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF,
      (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF,
      (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF,
      (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF,
   };
   // A clear mask bit leaves that pixel undrawn, so nothing of the cursor shows, whatever the
   // source bits and the two colours are. At 16 x 16 pixels, one bit each, the array takes 32
   // bytes.
   static const char mask[XINFO_CURSOR_SIZE * XINFO_CURSOR_SIZE / 8] = {};

   // An error recorded earlier would otherwise be taken for a failure of the requests below.
   xinfo.lastError.error_code = 0;
   Pixmap sourceMap = KVRXlib_XCreateBitmapFromData(display, xinfo.root, source,
                                                    XINFO_CURSOR_SIZE, XINFO_CURSOR_SIZE);
   Pixmap maskMap = KVRXlib_XCreateBitmapFromData(display, xinfo.root, mask,
                                                  XINFO_CURSOR_SIZE, XINFO_CURSOR_SIZE);
   Colormap colormap = KVRXlib_DefaultColormap(display, screen);
   XColor white = {};
   XColor black = {};
   white.pixel = KVRXlib_WhitePixel(display, screen);
   black.pixel = KVRXlib_BlackPixel(display, screen);
   KVRXlib_XQueryColor(display, colormap, &white);
   KVRXlib_XQueryColor(display, colormap, &black);
   Cursor cursor = KVRXlib_XCreatePixmapCursor(display, sourceMap, maskMap, &black, &white,
                                               0, 0);
   // Both fields are stored before the error checks, so XInfo_Close finds the cursor even when
   // this method fails. They are equal at first, which is why the close path compares them.
   xinfo.invisibleCursor = cursor;
   xinfo.currentCursor = cursor;
   // The cursor no longer needs its pixmaps once the request to create it has been made.
   KVRXlib_XFreePixmap(display, sourceMap);
   KVRXlib_XFreePixmap(display, maskMap);
   /* Errors of these requests arrive only once the server has answered. */
   KVRXlib_XSync(display, False);

   // XInfo_ErrorHandler fills this in while XSync waits. A nonzero code can belong to any of the
   // requests above, not just the cursor's own.
   if (xinfo.lastError.error_code != 0) {
      char text[512];
      KVRXlib_XGetErrorText(display, xinfo.lastError.error_code, text, sizeof text);
      KVRX_Warning("XINFO Cannot create invisible cursor: %s.\n", text);
      return FALSE;
   }
   if (cursor == None) {
      KVRX_Warning("XINFO Cannot create invisible cursor.\n");
      return FALSE;
   }
   return TRUE;
}


// A missing extension is not a failure: the result is TRUE in every case, and the presence flags
// tell what can be used. An extension switched off in the configuration is not queried and keeps
// its cleared flag.
Bool
XInfoQueryExtensions(Display *display)
{
   if (!kvrConfig.xinfo_noXKB) {
      xinfo.xkbPresent = KVRXlib_XkbQueryExtension(display, &xinfo.xkbOpcode,
                                                   &xinfo.xkbEventBase, &xinfo.xkbErrorBase,
                                                   &xinfo.xkbMajor, &xinfo.xkbMinor) != False;
   }
   KVRX_Log(0, "XINFO XKB %s, version %d.%d\n", xinfo.xkbPresent ? "available" : "unavailable",
            xinfo.xkbMajor, xinfo.xkbMinor);

   // With False as the last argument the server creates an atom that does not exist yet, so having
   // the atom does not prove that the keyboard has such an indicator.
   xinfo.scrollLockAtom = KVRXlib_XInternAtom(display, "Scroll Lock", False);
   xinfo.numLockAtom = KVRXlib_XInternAtom(display, "Num Lock", False);
   xinfo.capsLockAtom = KVRXlib_XInternAtom(display, "Caps Lock", False);

   if (!kvrConfig.xinfo_noXTEST) {
      xinfo.xtestPresent = KVRXlib_XTestQueryExtension(display, &xinfo.xtestEventBase,
                                                       &xinfo.xtestErrorBase,
                                                       &xinfo.xtestMajor,
                                                       &xinfo.xtestMinor) != False;
   }
   KVRX_Log(0, "XINFO XTEST %s, version %d.%d\n",
            xinfo.xtestPresent ? "available" : "unavailable", xinfo.xtestMajor,
            xinfo.xtestMinor);

   int eventBase = 0;
   int errorBase = 0;
   xinfo.xineramaScreens = 1;
   if (KVRXlib_XineramaQueryExtension(display, &eventBase, &errorBase)) {
      KVRX_Log(0, "XINFO Xinerama available\n");
      // The extension can be present but inactive. The count then stays at 1, as it does when the
      // screen query returns NULL.
      if (KVRXlib_XineramaIsActive(display)) {
         int screens = 0;
         XineramaScreenInfo *info = KVRXlib_XineramaQueryScreens(display, &screens);
         if (info != NULL) {
            xinfo.xineramaScreens = screens;
            KVRXlib_XFree(info);
         }
      }
   } else {
      KVRX_Log(0, "XINFO Xinerama unavailable\n");
   }
   return TRUE;
}


Bool
XInfoOpen(void)
{
   // The flag remembers whether a reference was obtained, so XInfo_Close gives back only one that
   // was really taken.
   if (XConnection_ReferenceConsoleDisplay()) {
      xinfo.consoleReferenced = TRUE;
   }
   Display *display = XConnection_GetConsoleDisplay();
   kvrXlibWrap::Lock();
   xinfo.display = display;
   KVRXlib_Unlock();
   if (display == NULL) {
      KVRX_Warning("Cannot open display.\n");
      return FALSE;
   }

   KVRX_Log(0, "XINFO X fd is %d\n", KVRXlib_ConnectionNumber(display));
   xinfo.displayName = KVRXlib_DisplayString(display);
   // A name such as ":0" has no host part and counts as local, while "host:0" does not.
   xinfo.local = xinfo.displayName != NULL && xinfo.displayName[0] == ':';
   int screen = KVRXlib_DefaultScreen(display);
   xinfo.root = KVRXlib_RootWindow(display, screen);
   KVRXlib_XGetWindowAttributes(display, xinfo.root, &xinfo.rootAttributes);

   if (!XInfoCheckVisual(display, screen)) {
      return FALSE;
   }

   xinfo.treatAsXOrg = !kvrConfig.xinfo_notXFree86;
   // A nonzero configured release overrides the one the server reports.
   xinfo.vendorRelease = kvrConfig.xinfo_vendorRelease != 0
                            ? (uint32)kvrConfig.xinfo_vendorRelease
                            : (uint32)KVRXlib_VendorRelease(display);
   KVRX_Log(0, "XINFO  ServerVendor: \"%s\"\n", KVRXlib_ServerVendor(display));
   KVRX_Log(0, "XINFO VendorRelease: %d\n", (int)xinfo.vendorRelease);
   if (!xinfo.treatAsXOrg) {
      KVRX_Log(0, "XINFO: X Server will NOT be treated as X.Org compatible.\n");
   }

   xinfo.emptyModmap = XInfoNewModmap(3);
   if (xinfo.emptyModmap == NULL) {
      KVRX_Warning("XINFO Cannot create X server empty modifier keymap.\n");
      return FALSE;
   }
   // The width of 4 must agree with the columns of XINFO_DEFAULT_MODMAP and with the index
   // computed below.
   xinfo.defaultModmap = XInfoNewModmap(4);
   if (xinfo.defaultModmap == NULL) {
      KVRX_Warning("XINFO Cannot create X server default modifier keymap.\n");
      return FALSE;
   }
   for (int row = 0; row < 8; row++) {
      for (int k = 0; k < 4; k++) {
         // Xlib stores the map as consecutive groups, one per modifier. Row 2, Control, with k = 1
         // gives index 2 * 4 + 1 = 9, which receives keycode 105.
         xinfo.defaultModmap->modifiermap[row * 4 + k] = XINFO_DEFAULT_MODMAP[row][k];
      }
   }

   if (!XInfoCreateInvisibleCursor(display, screen)) {
      return FALSE;
   }
   XInfoQueryExtensions(display);
   xinfo.root = KVRXlib_RootWindow(display, screen);
   return TRUE;
}

} // namespace


int
XInfo_Open(void)
{
   XInfoClear(TRUE);
   if (!XInfoOpen()) {
      // XInfoOpen leaves its partial results in the record, so this call releases them and a
      // failed open ends with a cleared, closed record.
      XInfo_Close();
      return 0;
   }
   return 1;
}


// Every release depends on the field it concerns, so a partly filled record can be closed too, and
// a second call finds nothing left to free.
void
XInfo_Close(void)
{
   xinfo.open = FALSE;
   if (xinfo.emptyModmap != NULL) {
      KVRXlib_XFreeModifiermap(xinfo.emptyModmap);
   }
   if (xinfo.defaultModmap != NULL) {
      KVRXlib_XFreeModifiermap(xinfo.defaultModmap);
   }
   // The cursors go before the display reference is given up, because freeing them needs the
   // connection.
   if (xinfo.display != NULL) {
      // When the current cursor is the invisible one, it is skipped here and freed once below.
      if (xinfo.currentCursor != None && xinfo.currentCursor != xinfo.invisibleCursor) {
         KVRXlib_XFreeCursor(xinfo.display, xinfo.currentCursor);
      }
      if (xinfo.invisibleCursor != None) {
         KVRXlib_XFreeCursor(xinfo.display, xinfo.invisibleCursor);
      }
   }
   if (xinfo.consoleReferenced) {
      XConnection_UnreferenceConsoleDisplay();
   }
   XInfoClear(FALSE);
}


int
XInfo_ErrorHandler(Display *display, XErrorEvent *event)
{
   XConnectionErrorRecord copy;
   copy.type = event->type;
   copy.display = event->display;
   copy.resourceid = event->resourceid;
   copy.serial = event->serial;
   copy.error_code = event->error_code;
   copy.request_code = event->request_code;
   copy.minor_code = event->minor_code;

   // NULL means the display has no record of its own; the error is then kept only in
   // xinfo.lastError and logged with knownDisplay=0.
   XConnectionErrorRecord *record = XConnection_GetErrorRecord(display);
   if (record != NULL) {
      *record = copy;
   }
   xinfo.lastError = copy;

   if (kvrConfig.kvr_x_printXError || xinfo.printErrors != 0) {
      char text[80];
      /*
       * Called directly: the handler runs inside an Xlib call under the
       * layer's lock, and the layer's release would look at the event
       * queue from in there.
       */
      XGetErrorText(display, event->error_code, text, sizeof text);
      KVRX_Warning("XINFO XErrorEvent: knownDisplay=%d, request %d.%d, error %d: %s\n",
                record != NULL ? 1 : 0, event->request_code, event->minor_code,
                event->error_code, text);
   }
   // Xlib ignores this value. Returning at all lets the program continue after a protocol error,
   // where Xlib's default handler would exit.
   return 0;
}


// There is no return statement, so this relies on Panic not coming back. Xlib would end the
// process anyway if an I/O error handler returned.
int
XInfo_IOErrorHandler(Display *display)
{
   (void)display;
   KVRHWinMux_SetHostDisconnected();
   // The core dump setting has to be changed before Panic, which acts on it.
   if (kvrConfig.kvr_x_skipCoreDumpOnXIOError) {
      Panic_SetCoreDumpOnPanic(FALSE);
   }
   Panic("XINFO IO fatal error.\n");
}
