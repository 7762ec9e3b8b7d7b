/*
 * ulvo.cpp --
 *
 *    The GL loader: opening the GL and EGL libraries, the facts about the
 *    current context and the extension flags.
 */

#include <ctype.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "backtrace.h"
#include "GLHostInt.h"
#include "kvrConfig.h"
#include "kvrXlib.h"
#include "log.h"
#include "preference.h"
#include "str.h"
#include "ulvoInt.h"
#include "util.h"
#include "xConnection.h"
#include "xInfo.h"

// Opens the GL and EGL libraries, fills tables of function pointers from them and works out what
// the current context offers. ulvoState holds the handles, the library path and the parsed
// versions that the version and vendor tests read. Ulvo_LoadEGL is meant to run before
// Ulvo_LoadGL; Ulvo_InitContext then needs a current context, because it asks GL for its strings.
// Extension flags are set from the GL version and from the extension lists, and a config override
// beats both. Ulvo_UnloadGL points the slots back at DLSym_Null and allows a new load.
UlvoState ulvoState;

// Until a library supplies the function, the slot points at DLSym_Null, which panics when called.
// Ask Ulvo_HasGLEntryPoint before using either of these two.
decltype(&::glPauseTransformFeedback) ulvo_glPauseTransformFeedback =
   reinterpret_cast<decltype(&::glPauseTransformFeedback)>(&DLSym_Null);
decltype(&::glResumeTransformFeedback) ulvo_glResumeTransformFeedback =
   reinterpret_cast<decltype(&::glResumeTransformFeedback)>(&DLSym_Null);

// Two functions and the NULL row that ends every walk over the table; the size must grow with each
// row added.
GLEntryPoint UlvoGLOptionalEntryPoints[3] = {
   { "glPauseTransformFeedback", &ulvo_glPauseTransformFeedback },
   { "glResumeTransformFeedback", &ulvo_glResumeTransformFeedback },
   { NULL, NULL },
};

namespace {

const char ULVO_LIB_GL[] = "libGL.so.1";
const char ULVO_LIB_EGL[] = "libEGL.so.1";
const size_t ULVO_LOG_PIECE = 100;


/*
 * Fills the optional slots from the library at path, which the GL table's
 * handle keeps loaded: the extra reference is dropped at once.
 */
void
UlvoLoadOptional(const char *path)
{
   // A name that cannot be resolved leaves its slot as it was, so a missing function still ends in
   // DLSym_Null and not in a jump to NULL.
   void *handle = DLSym_LoadTable(UlvoGLOptionalEntryPoints, path);
   if (handle != NULL) {
      dlclose(handle);
   }
}


/* libDir/name when key is unset and a directory is given, else the key's path. */
char *
UlvoLibraryPath(const char *libDir, const char *key, const char *name)
{
   // The config key wins over libDir. With the key unset, "/opt/gl" and "libGL.so.1" give
   // "/opt/gl/libGL.so.1". The caller frees the result on both branches.
   if (libDir != NULL && Config_IsUnsetFmt("%s", key)) {
      return Str_AsprintfOrPanic(NULL, "%s/%s", libDir, name);
   }
   return Config_ReadPathName(name, key);
}


void
UlvoClearFlags(void)
{
   for (UlvoExtension *ext : ulvoExtensionList) {
      ext->supported = 0;
   }
}


void
UlvoSetFlag(UlvoExtension *ext)
{
   ext->supported = 1;
}


/* Whether list holds name as a whole word, case ignored. */
bool
UlvoListHas(const char *list, const char *name)
{
   size_t len = strlen(name);
   const char *p = list;

   while (*p != '\0') {
      while (*p != '\0' && isspace((unsigned char)*p)) {
         p++;
      }
      const char *word = p;
      while (*p != '\0' && !isspace((unsigned char)*p)) {
         p++;
      }
      // The length must agree as well as the text, so GL_EXT_texture is not found in a list that
      // only has GL_EXT_texture3D.
      if ((size_t)(p - word) == len && strncasecmp(word, name, len) == 0) {
         return true;
      }
   }
   return false;
}


bool
UlvoContains(const char *haystack, const char *needle)
{
   // A NULL or empty string matches nothing, so the vendor and renderer tests are simply false
   // before a context has been read.
   return haystack != NULL && haystack[0] != '\0' && needle != NULL &&
          strcasestr(haystack, needle) != NULL;
}


const char *
UlvoGLString(GLenum name)
{
   return (const char *)ulvo_glGetString(name);
}


char *
UlvoCopy(const char *s)
{
   return s != NULL ? Util_StrdupOrPanic(s) : NULL;
}


/* The GL extension list: glGetStringi one by one from 3.2 on, else the old string. */
std::string
UlvoGLExtensionList(void)
{
   std::string list;

   // Core contexts no longer answer glGetString(GL_EXTENSIONS), hence the indexed query. The test
   // depends on the version UlvoReadVersions has already stored.
   if (Ulvo_GLVersionAtLeast(3, 2)) {
      // Starts at 0 so that a failed query gives an empty list and not a loop over a random count.
      GLint n = 0;
      ulvo_glGetIntegerv(GL_NUM_EXTENSIONS, &n);
      Ulvo_CheckGLError("Failed to retrieve extension number.\n");
      for (GLint i = 0; i < n; i++) {
         const char *ext = (const char *)ulvo_glGetStringi(GL_EXTENSIONS, (GLuint)i);
         if (ext != NULL) {
            list += ext;
         }
         // The blank keeps neighbouring names apart; UlvoListHas splits the list on it.
         list += ' ';
      }
   } else {
      const char *ext = UlvoGLString(GL_EXTENSIONS);
      if (ext != NULL) {
         list = ext;
      }
   }
   return list;
}


void
UlvoReadVersions(Bool verbose, const char *prefix)
{
   const char *version = UlvoGLString(GL_VERSION);

   // sscanf leaves numbers it cannot parse untouched, so they are zeroed first. "4.6 (Core
   // Profile)" gives 4, 6 and 0; a missing string leaves 0.0.0, which fails the version checks
   // made here.
   ulvoState.glMajor = ulvoState.glMinor = ulvoState.glRelease = 0;
   if (version != NULL) {
      sscanf(version, "%d.%d.%d", &ulvoState.glMajor, &ulvoState.glMinor,
             &ulvoState.glRelease);
   }
   if (verbose) {
      Log_Info("%sOpenGL Version: \"%s\" (%d.%d.%d)\n", prefix,
               version != NULL ? version : "(null)", ulvoState.glMajor, ulvoState.glMinor,
               ulvoState.glRelease);
   }

   // Frees the copies of an earlier call, so Ulvo_InitContext can run again for another context.
   free(ulvoState.renderer);
   free(ulvoState.vendor);
   ulvoState.renderer = UlvoCopy(UlvoGLString(GL_RENDERER));
   ulvoState.vendor = UlvoCopy(UlvoGLString(GL_VENDOR));
   if (verbose) {
      Log_Info("%sOpenGL Vendor: \"%s\"\n", prefix,
               ulvoState.vendor != NULL ? ulvoState.vendor : "(null)");
      Log_Info("%sOpenGL Renderer: \"%s\"\n", prefix,
               ulvoState.renderer != NULL ? ulvoState.renderer : "(null)");
   }

   ulvoState.nvidiaMajor = ulvoState.nvidiaMinor = 0;
   // The vendor test reads ulvoState.vendor, so this must follow the copy above. In "4.6.0 NVIDIA
   // 535.104" the three GL numbers and the word are skipped, leaving 535 and 104.
   if (version != NULL && Ulvo_VendorContains("NVIDIA")) {
      sscanf(version, "%*d.%*d.%*d %*s %d.%d", &ulvoState.nvidiaMajor,
             &ulvoState.nvidiaMinor);
   }
   if (verbose) {
      if (version != NULL) {
         Log_Info("%sDriver Version: \"%s\" (%d.%d)\n", prefix, version,
                  ulvoState.nvidiaMajor, ulvoState.nvidiaMinor);
      } else {
         Log_Info("%sDriver Version: was not retrieved.\n", prefix);
      }
   }

   const char *glsl = NULL;
   ulvoState.glslMajor = ulvoState.glslMinor = ulvoState.glslRelease = 0;
   // GLSL's version string came with GL 2.0; an older context would answer the query with an
   // error.
   if (Ulvo_GLVersionAtLeast(2, 0)) {
      glsl = UlvoGLString(GL_SHADING_LANGUAGE_VERSION);
      if (glsl != NULL) {
         sscanf(glsl, "%d.%d", &ulvoState.glslMajor, &ulvoState.glslMinor);
      }
   }
   if (verbose) {
      if (glsl == NULL) {
         Log_Info("%sGLSL version string failure\n", prefix);
      }
      Log_Info("%sGLSL Version: \"%s\" (%d.%d.%d)\n", prefix, glsl != NULL ? glsl : "(null)",
               ulvoState.glslMajor, ulvoState.glslMinor, ulvoState.glslRelease);
   }
}


/* Extensions every context of at least that version has. */
struct UlvoVersionRule {
   int32 major, minor;
   UlvoExtension *ext;
};

// The flags are set even if the driver's list leaves the names out. UlvoMatchExtensions runs
// afterwards, so an override can still switch one off.
const UlvoVersionRule ulvoVersionRules[] = {
   { 3, 2, &ulvoExt_GL_ARB_sync },
   { 3, 3, &ulvoExt_GL_ARB_blend_func_extended },
   { 3, 3, &ulvoExt_GL_ARB_instanced_arrays },
   { 3, 3, &ulvoExt_GL_ARB_occlusion_query2 },
   { 3, 3, &ulvoExt_GL_ARB_sampler_objects },
   { 3, 3, &ulvoExt_GL_ARB_shader_bit_encoding },
   { 3, 3, &ulvoExt_GL_ARB_texture_rgb10_a2ui },
   { 3, 3, &ulvoExt_GL_ARB_texture_swizzle },
   { 3, 3, &ulvoExt_GL_ARB_timer_query },
   { 3, 3, &ulvoExt_GL_ARB_vertex_type_2_10_10_10_rev },
   { 4, 2, &ulvoExt_GL_ARB_es2_compatibility },
};

} // namespace


Bool
Ulvo_LoadEGL(const char *libDir)
{
   if (!kvrConfig.kvr_gl_enableEGL) {
      return FALSE;
   }
   if (ulvoState.eglHandle != NULL) {
      return TRUE;   /* the slots stay filled from the handle held */
   }
   char *path = UlvoLibraryPath(libDir, "ulvo.libEGL", ULVO_LIB_EGL);
   // A failed load leaves the handle NULL, so the next call tries again; Ulvo_LoadGL, by contrast,
   // remembers its failure.
   ulvoState.eglHandle = DLSym_LoadTable(UlvoEGLEntryPoints, path);
   free(path);
   return ulvoState.eglHandle != NULL;
}


Bool
Ulvo_LoadGL(const char *libDir)
{
   // The first result, failure included, is handed back until Ulvo_UnloadGL clears initialized; a
   // different libDir in a later call has no effect.
   if (ulvoState.initialized) {
      return ulvoState.loadResult;
   }

   /* The EGL library is loaded first and stays. */
   void *eglHandle = ulvoState.eglHandle;
   // The reset clears the EGL handle too, so it is carried across. Without that, Ulvo_LoadEGL
   // would open the library a second time and the first handle could not be closed.
   ulvoState = UlvoState{};
   ulvoState.eglHandle = eglHandle;
   ulvoState.initialized = 1;

   // True when libDir was used for the path. Only then is a failed load tried again with the bare
   // library name, which leaves the search to the dynamic linker; this also covers a tracing
   // library that failed to open.
   bool joined = libDir != NULL && Config_IsUnsetFmt("%s", "ulvo.libGL");
   char *path = UlvoLibraryPath(libDir, "ulvo.libGL", ULVO_LIB_GL);
   if (kvrConfig.kvr_gl_useTracingGL && !Config_IsUnsetFmt("%s", "ulvo.tracingLibGL")) {
      free(path);
      path = Config_ReadPathName(ULVO_LIB_GL, "ulvo.tracingLibGL");
   }

   void *handle = DLSym_LoadTable(UlvoGLEntryPoints, path);
   if (handle == NULL && joined) {
      free(path);
      path = Util_StrdupOrPanic(ULVO_LIB_GL);
      handle = DLSym_LoadTable(UlvoGLEntryPoints, path);
   }
   if (handle == NULL) {
      free(path);
      ulvoState.loadResult = FALSE;
      return FALSE;
   }

   ulvoState.glHandle = handle;
   // ulvoState owns the path from here on. Ulvo_InitContext needs it to load the tables again, and
   // Ulvo_UnloadGL frees it.
   ulvoState.glPath = path;
   UlvoLoadOptional(path);
   UlvoClearFlags();
   if (kvrConfig.kvr_gl_dumpModulesOnGLInit) {
      Panic_LogLoadedObjects(TRUE);
   }
   ulvoState.loadResult = TRUE;
   return TRUE;
}


void
Ulvo_UnloadGL(void)
{
   DLSym_UnloadTable(ulvoState.glHandle, UlvoGLEntryPoints);
   // No handle to close here, since UlvoLoadOptional kept none; only the slots are reset.
   DLSym_UnloadTable(NULL, UlvoGLOptionalEntryPoints);
   free(ulvoState.glPath);
   free(ulvoState.renderer);
   free(ulvoState.vendor);
   ulvoState.glHandle = NULL;
   ulvoState.glPath = NULL;
   ulvoState.renderer = NULL;
   ulvoState.vendor = NULL;
   // From here the version tests return FALSE and the next Ulvo_LoadGL opens the library afresh.
   ulvoState.initialized = 0;
   ulvoState.loadResult = 0;
}


void
Ulvo_UnloadEGL(void)
{
   if (kvrConfig.kvr_gl_enableEGL && ulvoState.eglHandle != NULL) {
      DLSym_UnloadTable(ulvoState.eglHandle, UlvoEGLEntryPoints);
      ulvoState.eglHandle = NULL;
   }
}


Bool
Ulvo_HasGLEntryPoint(const char *name)
{
   return DLSym_IsResolved(UlvoGLOptionalEntryPoints, name) ||
          DLSym_IsResolved(UlvoGLEntryPoints, name);
}


void
Ulvo_ApplyHostExtensions(void)
{
   // Flags are not cleared first, so the lists only add to what is set; an override alone can take
   // a flag away.
   if (kvrConfig.kvr_gl_enableEGL) {
      UlvoMatchExtensions(Ulvo_QueryEGLExtensions(), "", FALSE);
   }
   UlvoMatchExtensions(Ulvo_QueryGLXExtensions(), "", FALSE);
}


void
Ulvo_InitContext(Bool verbose, const char *prefix)
{
   if (!ulvoState.initialized) {
      return;
   }

   // The versions come first because the extension list and the version rules both test them. The
   // flags are cleared so that nothing from an earlier context survives.
   UlvoReadVersions(verbose, prefix);
   UlvoClearFlags();

   const char *eglList = kvrConfig.kvr_gl_enableEGL ? Ulvo_QueryEGLExtensions() : NULL;
   const char *glxList = Ulvo_QueryGLXExtensions();
   if (verbose && eglList != NULL) {
      UlvoLogExtensionList(prefix, "EGL Host Extensions: ", eglList);
   }
   if (verbose && glxList != NULL) {
      UlvoLogExtensionList(prefix, "OpenGL Host Extensions: ", glxList);
   }

   std::string glList = UlvoGLExtensionList();
   if (verbose) {
      UlvoLogExtensionList(prefix, "OpenGL Extensions: ", glList.c_str());
   }

   for (const UlvoVersionRule &rule : ulvoVersionRules) {
      if (Ulvo_GLVersionAtLeast(rule.major, rule.minor)) {
         UlvoSetFlag(rule.ext);
      }
   }

   // Each pass applies the overrides again, so the order of the lists does not change the outcome.
   UlvoMatchExtensions(glList.c_str(), prefix, verbose);
   UlvoMatchExtensions(glxList, prefix, verbose);
   if (kvrConfig.kvr_gl_enableEGL) {
      UlvoMatchExtensions(eglList, prefix, verbose);
   }

   if (verbose && kvrConfig.kvr_gl_printGLExtensions) {
      for (const UlvoExtension *ext : ulvoExtensionList) {
         Log_Info("%sULVO: Extension %s, %s\n", prefix, ext->supported ? "present" : "missing",
                  ext->name);
      }
   }

   /*
    * Some libraries answer for context-dependent functions only once a
    * context is current. The first handle keeps the library loaded, so the
    * extra reference is dropped at once.
    */
   void *again = DLSym_LoadTable(UlvoGLEntryPoints, ulvoState.glPath);
   if (again != NULL) {
      dlclose(again);
   }
   UlvoLoadOptional(ulvoState.glPath);
}


Bool
Ulvo_GLVersionAtLeast(int32 major, int32 minor)
{
   if (!ulvoState.initialized) {
      return FALSE;
   }
   return ulvoState.glMajor > major ||
          (ulvoState.glMajor == major && ulvoState.glMinor >= minor);
}


Bool
Ulvo_GLSLVersionAtLeast(uint32 version)
{
   if (!ulvoState.initialized) {
      return FALSE;
   }
   // GLSL "1.20" is stored as 1 and 20, giving 1 * 100 + 20 = 120; a request for 130 then fails.
   // The 64-bit sum avoids overflow and a signed-to-unsigned comparison.
   return (int64)ulvoState.glslMajor * 100 + ulvoState.glslMinor >= (int64)version;
}


Bool
Ulvo_VendorContains(const char *text)
{
   return UlvoContains(ulvoState.vendor, text);
}


Bool
Ulvo_RendererContains(const char *text)
{
   return UlvoContains(ulvoState.renderer, text);
}


void
Ulvo_GetNvidiaDriverVersion(int32 *major, int32 *minor)
{
   // For other vendors the outputs are left alone, so the caller must set them beforehand.
   if (Ulvo_VendorContains("NVIDIA")) {
      *major = ulvoState.nvidiaMajor;
      *minor = ulvoState.nvidiaMinor;
   }
}


const char *
Ulvo_GLErrorString(int32 error)
{
   switch (error) {
   case 0:      return "no error";
   case 0x500:  return "invalid enumerant";
   case 0x501:  return "invalid value";
   case 0x502:  return "invalid operation";
   case 0x503:  return "stack overflow";
   case 0x504:  return "stack underflow";
   case 0x505:  return "out of memory";
   case 0x506:  return "invalid framebuffer operation";
   case 0x507:  return "context lost";
   case 0x8031: return "table too large";
   default:     return "unknown error";
   }
}


int32
Ulvo_CheckGLError(const char *context)
{
   // glGetError returns one recorded error and clears it; a further one would show up at the next
   // call.
   int32 error = (int32)ulvo_glGetError();
   if (error != 0) {
      Log_Info("%s. Caught GL error 0x%x: %s\n", context, (uint32)error,
               Ulvo_GLErrorString(error));
   }
   return error;
}


const char *
Ulvo_QueryEGLExtensions(void)
{
   if (glHostEGLDisplay == EGL_NO_DISPLAY) {
      return NULL;
   }
   return ulvo_eglQueryString(glHostEGLDisplay, EGL_EXTENSIONS);
}


const char *
Ulvo_QueryGLXExtensions(void)
{
   Display *display = XConnection_GetRenderingDisplay();
   // Without either display the result is NULL, which UlvoMatchExtensions treats as an empty list.
   if (display == NULL) {
      display = xinfo.display;
   }
   if (display == NULL) {
      return NULL;
   }
   KVRXlib_LockDisplay(display);
   const char *list = ulvo_glXQueryExtensionsString(display, DefaultScreen(display));
   KVRXlib_UnlockDisplay(display);
   return list;
}


void
UlvoMatchExtensions(const char *list, const char *prefix, Bool verbose)
{
   for (size_t i = 0; i < ULVO_NUM_EXTENSIONS; i++) {
      UlvoExtension *ext = ulvoExtensionList[i];
      // -1 means no override. Any other value replaces the flag, so 0 switches off even an
      // extension that the list or the GL version grants.
      int32 override = *ulvoExtensionOverrides[i];

      if (override != -1) {
         ext->supported = (uint8)(override & 0xFF);
         if (verbose) {
            Log_Info("%sULVO: Config file overriding support for %s (%s)\n", prefix, ext->name,
                     ext->supported ? "enabling" : "disabling");
         }
      } else if (list != NULL && list[0] != '\0' && UlvoListHas(list, ext->name)) {
         UlvoSetFlag(ext);
      }
   }
}


void
UlvoLogExtensionList(const char *prefix, const char *title, const char *list)
{
   std::string copy(list);
   size_t pos = 0;

   while (pos < copy.size()) {
      while (pos < copy.size() && isspace((unsigned char)copy[pos])) {
         pos++;
      }
      if (pos == copy.size()) {
         break;
      }
      // A piece starts on a non-blank, so a blank found in it lies at the second character or
      // later and the piece keeps at least one character; that guarantees progress. With blanks at
      // offsets 40 and 90 the cut falls at 90. A word with no blank in its first 100 characters is
      // split there.
      size_t len = std::min(ULVO_LOG_PIECE, copy.size() - pos);
      if (pos + len < copy.size()) {
         /* Cut at the last blank of the piece, if it has one. */
         for (size_t i = len; i > 0; i--) {
            if (isspace((unsigned char)copy[pos + i - 1])) {
               len = i - 1;
               break;
            }
         }
      }
      size_t next = pos + len;
      while (len > 0 && isspace((unsigned char)copy[pos + len - 1])) {
         len--;
      }
      Log_Info("%s%s%.*s\n", prefix, title, (int)len, copy.c_str() + pos);
      pos = next;
   }
}
