/*
 * kvrXSelection.cpp --
 *
 *    The clipboard through the X selections: the host's PRIMARY or
 *    CLIPBOARD text is asked for and handed to the guest (also in INCR
 *    transfers), and the guest's text is served to the host applications
 *    as the owner of both selections.
 */

#include <string.h>

#include <initializer_list>

#include "bitvector.h"
#include "kvr.h"
#include "kvrRole.h"
#include "kvrX.h"
#include "kvrXInt.h"
#include "kvrXServices.h"
#include "kvrXlib.h"
#include "swb.h"
#include "xConnection.h"
#include "xInfo.h"

namespace {

/* Host text gathered for the guest: at most 65435 bytes are handed on. */
constexpr uint32 KVRX_SELECTION_BUFFER = 65456;
constexpr uint32 KVRX_SELECTION_LIMIT = 65436;
constexpr uint32 KVRX_SELECTION_DELIVER_MAX = 65435;
/* Long words of one property read. */
constexpr long KVRX_SELECTION_READ = 16359;
/*
 * While a transfer is still under way (a request pending), a new request
 * within this time of its last data is dropped; once the transfer has
 * ended, the next request converts again at once.
 */
constexpr uint64 KVRX_SELECTION_THROTTLE_US = 1000000;

struct KVRXSelectionState {
   char buffer[KVRX_SELECTION_BUFFER];
   uint32 length;
   Bool incrActive;
   Bool delivered;
   Bool requestPending;
   uint64 lastDataTimeUS;
};

KVRXSelectionState sel;


Atom
KVRXAtom(Display *display, const char *name)
{
   return KVRXlib_XInternAtom(display, name, False);
}


/* After "copy" or "cut" and a line break, a file list is not text. */
bool
KVRXIsFileList(const char *text, uint32 length)
{
   auto startsWith = [&](uint32 at, const char *prefix, uint32 n) {
      return length >= at + n && memcmp(text + at, prefix, n) == 0;
   };

   if (startsWith(0, "file://", 6)) {
      return true;
   }
   uint32 at;
   if (startsWith(0, "copy\n", 5)) {
      at = 5;
   } else if (startsWith(0, "cut\n", 4)) {
      at = 4;
   } else {
      return false;
   }
   while (at < length && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) {
      at++;
   }
   return startsWith(at, "file://", 6);
}


void
KVRXDeliverHostSelection(const char *text, uint32 length)
{
   if (KVRXIsFileList(text, length)) {
      return;
   }
   KVRRole_SendSelection(text, length);
}


/* The buffer's text so far, cut one short of the limit, is handed on once. */
void
KVRXDeliverBuffer(void)
{
   if (sel.length == KVRX_SELECTION_LIMIT) {
      sel.length = KVRX_SELECTION_DELIVER_MAX;
   }
   sel.buffer[sel.length] = '\0';
   KVRXDeliverHostSelection(sel.buffer, sel.length);
   sel.delivered = TRUE;
}

/* One property read; what Xlib returned is freed with the record. */
struct KVRXProperty {
   Atom type = None;
   int format = 0;
   unsigned long items = 0;
   unsigned long left = 0;
   unsigned char *data = NULL;
   bool ok = false;

   KVRXProperty(Display *display, Window window, Atom property, Bool remove, Atom want)
   {
      ok = KVRXlib_XGetWindowProperty(display, window, property, 0, KVRX_SELECTION_READ,
                                      remove, want, &type, &format, &items, &left,
                                      &data) == Success &&
           type != None;
   }
   ~KVRXProperty()
   {
      if (data != NULL) {
         KVRXlib_XFree(data);
      }
   }
   KVRXProperty(const KVRXProperty &) = delete;
   KVRXProperty &operator=(const KVRXProperty &) = delete;
};

} // namespace


uint64
KVRX_SelectionWindow(void)
{
   SWBWindowInfo info;

   if (kvrX.selectionWindowId != ~0u && SWBWindow_GetInfo(kvrX.selectionWindowId, &info) &&
       info.hostWindow == kvrX.selectionHostWindow) {
      return kvrX.selectionHostWindow;
   }

   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 chosen = ~0u;
   uint32 lastGrabbable = ~0u;
   uint32 id = 0;
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      if (SWBWindow_GetInfo(id, &info)) {
         chosen = id;
         if (info.flags & SWB_WINDOW_ALLOW_KVR_GRAB) {
            lastGrabbable = id;
         }
      }
      id++;
   }
   if (lastGrabbable != ~0u) {
      chosen = lastGrabbable;
   }
   if (chosen == ~0u || !SWBWindow_GetInfo(chosen, &info)) {
      KVRX_Log(1, "KVR X: No valid windows found for clipboard contents.\n");
      kvrX.selectionHostWindow = 0;
      return 0;
   }
   kvrX.selectionWindowId = chosen;
   kvrX.selectionHostWindow = info.hostWindow;
   return info.hostWindow;
}


void
KVRX_RequestSelection(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   uint64 now;

   KVRX_Log(1, "KVR X: RequestSelection: queueing request with XConvertSelection\n");
   KVR_GetTimeUS(&now);
   if (sel.requestPending && now - sel.lastDataTimeUS < KVRX_SELECTION_THROTTLE_US) {
      return;
   }
   sel.buffer[0] = '\0';
   sel.length = 0;
   sel.incrActive = FALSE;
   sel.delivered = FALSE;
   if (display == NULL) {
      return;
   }

   Window w = (Window)KVRX_SelectionWindow();
   Atom utf8 = KVRXAtom(display, "UTF8_STRING");
   Atom clipboard = KVRXAtom(display, "CLIPBOARD");
   for (Atom selection : { (Atom)XA_PRIMARY, clipboard }) {
      Window owner = KVRXlib_XGetSelectionOwner(display, selection);
      if (owner != None && owner != w) {
         KVRXlib_XConvertSelection(display, selection, utf8, selection, w, CurrentTime);
         sel.requestPending = TRUE;
         return;
      }
   }
}


void
KVRX_OwnSelection(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == NULL) {
      return;
   }
   Window w = (Window)KVRX_SelectionWindow();
   const KVRGuestClipboard *clip = KVR_GetGuestClipboard();
   Atom clipboard = KVRXAtom(display, "CLIPBOARD");

   for (Atom selection : { clipboard, (Atom)XA_PRIMARY }) {
      if (clip->length > 0) {
         KVRXlib_XSetSelectionOwner(display, selection, w, CurrentTime);
      } else if (KVRXlib_XGetSelectionOwner(display, selection) == w) {
         KVRXlib_XSetSelectionOwner(display, selection, None, CurrentTime);
      }
   }
}


void
KVRXSelection_HandlePropertyNotify(XPropertyEvent *event)
{
   Display *display = event->display;
   if (event->state != PropertyNewValue ||
       (event->atom != XA_PRIMARY && event->atom != KVRXAtom(display, "CLIPBOARD"))) {
      return;
   }

   KVRXProperty value(display, event->window, event->atom, True, AnyPropertyType);
   if (!value.ok) {
      return;
   }
   KVR_GetTimeUS(&sel.lastDataTimeUS);

   if (value.type == KVRXAtom(display, "INCR")) {
      sel.length = 0;
      sel.incrActive = TRUE;
   } else {
      /* The value's bytes up to its first NUL; Xlib terminates what it returns. */
      size_t bytes = value.data != NULL ? (size_t)value.items * (size_t)(value.format / 8) : 0;
      uint32 n = value.data != NULL ? (uint32)strnlen((const char *)value.data, bytes) : 0;
      const char *text = (const char *)value.data;

      if (n == 0 || (n == 1 && (text[0] == '\n' || text[0] == '\r'))) {
         if (!sel.delivered) {
            KVRXDeliverBuffer();
         }
         sel.requestPending = FALSE;
      } else if (sel.incrActive) {
         if (!sel.delivered) {
            if (sel.length + n <= KVRX_SELECTION_LIMIT) {
               memcpy(sel.buffer + sel.length, text, n);
               sel.length += n;
            } else {
               memcpy(sel.buffer + sel.length, text, KVRX_SELECTION_LIMIT - sel.length);
               sel.length = KVRX_SELECTION_LIMIT;
               KVRXDeliverBuffer();
            }
         }
      } else {
         sel.length = n < KVRX_SELECTION_DELIVER_MAX ? n : KVRX_SELECTION_DELIVER_MAX;
         memcpy(sel.buffer, text, sel.length);
         sel.buffer[sel.length] = '\0';
         KVRXDeliverHostSelection(sel.buffer, sel.length);
         sel.delivered = TRUE;
         sel.requestPending = FALSE;
      }
   }
}


void
KVRXSelection_HandleSelectionNotify(XSelectionEvent *event)
{
   Display *display = event->display;
   Atom utf8 = KVRXAtom(display, "UTF8_STRING");

   if (event->selection != XA_PRIMARY || event->property != XA_PRIMARY ||
       (event->target != XA_STRING && event->target != utf8)) {
      return;
   }
   KVRXProperty value(display, event->requestor, event->property, False, event->target);
   if (value.ok && value.format == 8 && value.items > 0 && value.data != NULL) {
      uint32 length = value.items < KVRX_SELECTION_DELIVER_MAX ? (uint32)value.items
                                                               : KVRX_SELECTION_DELIVER_MAX;
      KVRXDeliverHostSelection((const char *)value.data, length);
   }
}


void
KVRXSelection_HandleSelectionRequest(XSelectionRequestEvent *request)
{
   Display *display = request->display;
   const KVRGuestClipboard *clip = KVR_GetGuestClipboard();
   XEvent reply = {};

   reply.xselection.type = SelectionNotify;
   reply.xselection.serial = 0;
   reply.xselection.send_event = True;
   reply.xselection.display = display;
   reply.xselection.requestor = request->requestor;
   reply.xselection.selection = request->selection;
   reply.xselection.target = request->target;
   reply.xselection.time = request->time;
   reply.xselection.property = request->property != None ? request->property : request->target;

   Atom texts[3] = { XA_STRING, KVRXAtom(display, "UTF8_STRING"),
                     KVRXAtom(display, "COMPOUND_TEXT") };
   if (clip->mode == KVR_CLIPBOARD_RECEIVING || clip->length == 0 || clip->buffer == NULL) {
      reply.xselection.property = None;
   } else if (request->target == texts[0] || request->target == texts[1] ||
              request->target == texts[2]) {
      KVRXlib_XChangeProperty(display, request->requestor, reply.xselection.property,
                              request->target, 8, PropModeReplace,
                              (const unsigned char *)clip->buffer, (int)clip->length);
   } else if (request->target == KVRXAtom(display, "TARGETS")) {
      long atoms[3] = { (long)texts[0], (long)texts[1], (long)texts[2] };
      KVRXlib_XChangeProperty(display, request->requestor, reply.xselection.property, XA_ATOM,
                              32, PropModeReplace, (const unsigned char *)atoms, 3);
   } else {
      reply.xselection.property = None;
   }
   KVRXlib_XSendEvent(display, request->requestor, False, 0, &reply);
}
