/*
 * ulvo.h --
 *
 *    The GL loader. The display process links no GL library: it opens
 *    libGL.so.1 (GLX and GL) and, when kvr.gl.enableEGL is on, libEGL.so.1
 *    at run time and resolves every function the renderers call into a
 *    process-wide slot ulvo_<name> (ulvoTables.h), which starts out holding
 *    DLSym_Null. It keeps what the renderers ask of the current GL: the GL
 *    and GLSL versions, the vendor and renderer strings, the NVIDIA driver
 *    version and one flag per known extension, which "ulvo.<extension>"
 *    keys can force on or off.
 *
 *    The system headers give the types and enumerations only: call every
 *    function through its slot, an optional one only behind its extension
 *    flag or a version test.
 */

#ifndef ULVO_H
#define ULVO_H

#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1

#include "vm_basic_types.h"
#include "xlibHeaders.h"

/*
 * GLX declares its calls with Xlib's Bool, an int; this tree's Bool is a
 * char. The slots must have the library's own types.
 */
#define Bool int
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#undef Bool

#include "dlsym.h"

/*
 * One known extension. supported says that the renderers may use it: the
 * driver lists it, the GL version implies it or an override forces it.
 */
typedef struct UlvoExtension {
   uint8 supported;
   const char *name;
} UlvoExtension;

#include "ulvoTables.h"

/* The EGL functions, and the GLX functions followed by the GL ones. */
extern GLEntryPoint UlvoEGLEntryPoints[ULVO_NUM_EGL_ENTRY_POINTS + 1];
extern GLEntryPoint UlvoGLEntryPoints[ULVO_NUM_GL_ENTRY_POINTS + 1];
/*
 * GL functions beyond that table that a renderer step uses only where the
 * GL has them: resolved with the GL table, and holding DLSym_Null where
 * the GL lacks them (Ulvo_HasGLEntryPoint tells).
 */
extern decltype(&::glPauseTransformFeedback) ulvo_glPauseTransformFeedback;
extern decltype(&::glResumeTransformFeedback) ulvo_glResumeTransformFeedback;
extern GLEntryPoint UlvoGLOptionalEntryPoints[3];
/*
 * The extension records in their fixed order, and beside them the override
 * word of each (kvrConfig's "ulvo.<name>" tristate: -1 none, else its low
 * byte is the flag).
 */
extern UlvoExtension *const ulvoExtensionList[ULVO_NUM_EXTENSIONS];
extern int32 *const ulvoExtensionOverrides[ULVO_NUM_EXTENSIONS];

/*
 * Loading. Ulvo_LoadEGL does nothing and answers FALSE while
 * kvr.gl.enableEGL is off; otherwise it opens the EGL library and fills the
 * EGL slots, or answers TRUE at once while it holds the library. Ulvo_LoadGL
 * opens the GL library and fills the GLX and GL slots once: later calls
 * answer the stored result until Ulvo_UnloadGL. libDir may be NULL.
 */
Bool Ulvo_LoadEGL(const char *libDir);
Bool Ulvo_LoadGL(const char *libDir);
void Ulvo_UnloadGL(void);
void Ulvo_UnloadEGL(void);
/* Whether the GLX/GL table, or the optional GL functions, resolved name. */
Bool Ulvo_HasGLEntryPoint(const char *name);

/*
 * Matches the EGL (when EGL is on) and GLX extension strings against the
 * table, quietly. The host bindings call it before they create a context.
 */
void Ulvo_ApplyHostExtensions(void);
/*
 * With a context current: reads the versions, strings and extensions and
 * resolves the GL table again. Verbose logs what it found, each line
 * starting with prefix.
 */
void Ulvo_InitContext(Bool verbose, const char *prefix);

/* FALSE while the loader is not initialised. */
Bool Ulvo_GLVersionAtLeast(int32 major, int32 minor);
/* GLSL major * 100 + minor >= version (150, 400). */
Bool Ulvo_GLSLVersionAtLeast(uint32 version);
/* Case-insensitive substring tests on GL_VENDOR / GL_RENDERER; FALSE when empty. */
Bool Ulvo_VendorContains(const char *text);
Bool Ulvo_RendererContains(const char *text);
/* The driver version when the vendor contains "NVIDIA"; else leaves both alone. */
void Ulvo_GetNvidiaDriverVersion(int32 *major, int32 *minor);

const char *Ulvo_GLErrorString(int32 error);
/* glGetError; a non-zero code is logged with context and returned. */
int32 Ulvo_CheckGLError(const char *context);

/* The host extension strings; NULL when there is no display to ask. */
const char *Ulvo_QueryEGLExtensions(void);
const char *Ulvo_QueryGLXExtensions(void);

#endif /* ULVO_H */
