/*
 * pixelsStack.h --
 *
 *    The display stack from a database window definition to pixels in an
 *    X window, for the end-to-end tests and the frame benchmark: the
 *    software renderer with one screen surface, the window builder with
 *    its compositors and database glue, the presentation multiplexer with
 *    the X11 back end and the X layer, the fake core's frame tick, and a
 *    host window that a connection of its own made on a given X server.
 *    Or, with renderMain set, the renderer that render dispatch chooses
 *    from the settings, with the presentation back end that goes with it;
 *    a renderer switch then hands the screen surface back anew.
 *    The lock set, the keymaps and the serialised Xlib layer belong to the
 *    caller, once per process.
 */

#ifndef PIXELS_STACK_H
#define PIXELS_STACK_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vm_basic_types.h"
#include "vmdbCtx.h"

typedef struct _XDisplay Display;
typedef struct VmdbPoll VmdbPoll;

/*
 * Fresh preferences holding the settings, the configuration read from them
 * and fresh memory pools; false with what failed in *failed.
 */
bool PixelsStack_ReadSettings(const std::map<std::string, std::string> &settings,
                              std::string *failed);

/*
 * The modules a renderer switch stops and restarts around the renderers:
 * the X connection and layer, the presentation multiplexer and the window
 * builder with its compositors, in power-on order and back.
 */
void PixelsStack_PowerOnWindowModules(void);
void PixelsStack_PowerOffWindowModules(void);

struct PixelsStack {
   /*
    * Powers everything on with the settings on the X server of that
    * display name: a screen 0 of screenW x screenH filled with colour,
    * and a mapped host window of hostW x hostH. FALSE when a step failed.
    */
   bool Start(const std::string &display, const std::map<std::string, std::string> &settings,
              uint32 screenW, uint32 screenH, uint32 hostW, uint32 hostH, uint32 colour);
   void Stop();
   /* Why Start failed. */
   std::string problem;

   /* Runs what the poll loop has: the database's callbacks and the deferred work. */
   static void Pump();
   /* One transaction of the user interface, then a pump; FALSE on a database error. */
   bool Write(const std::vector<std::pair<std::string, std::string>> &batch);
   /* The user interface shows the whole screen 1:1 in the host window as window 0. */
   bool DefineWindow();
   /* The user interface removes window 0. */
   bool RemoveWindow();
   /* Damages a rectangle of the screen. */
   static void Damage(int32 left, int32 top, int32 right, int32 bottom);
   /* Fills a rectangle of the screen surface (under the GL lock) and damages it. */
   void Fill(uint32 colour, int32 left, int32 top, int32 right, int32 bottom);
   /*
    * One frame under the GL lock, as the core's deferred work runs it; the
    * back end's requests have reached the server when it returns.
    */
   static void Frame();

   /* The presentation window of window 0 in the host window, or 0. */
   unsigned long PresentationWindow();
   /* 0xRRGGBB of a pixel of the presentation window, or ~0u without one. */
   uint32 Pixel(int x, int y);

   /* Render dispatch chooses and starts the renderer: set before Start. */
   bool renderMain = false;

   std::string display;
   uint32 screenW = 0, screenH = 0, hostW = 0, hostH = 0;
   VmdbPoll *poll = NULL;
   VmdbCtx *core = NULL;
   VmdbCtx *ui = NULL;
   Display *uiDisplay = NULL;        /* the user interface's connection */
   unsigned long host = 0;
   uint32 screenSurface = 0xFFFFFFFFu;   /* none */
   uint32 colour = 0;                    /* the screen's first fill */
   bool started = false;

private:
   bool Fail(const std::string &why);
   /* The screen surface filled with the first colour, handed to the screen compositor. */
   void DefineScreenSurface();
};

#endif /* PIXELS_STACK_H */
