/*
 * Library selection: the trace patterns, the selective procedure and its
 * fallbacks, and the probes of the system's libraries.
 */

#include <errno.h>

#include <set>
#include <sstream>

#include "posix.h"
#include "quilletTestUtil.h"
#include "posixTestUtil.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// One line of trace output, or one library name, and whether the pattern has to match it.
struct PatternCase {
   QuilletPattern pattern;
   const char *text;
   bool matches;
};

static const PatternCase patternCases[] = {
   {QUILLET_PAT_XFIXES, "undefined symbol: XFixesQueryExtension", true},
   {QUILLET_PAT_XFIXES, "\tlibXfixes.so.3 => not found", true},
   {QUILLET_PAT_XFIXES, "undefined symbol: MyXFixesX", false},
   {QUILLET_PAT_XFIXES, "\tlibXfixes.so.3 => /lib/libXfixes.so.3 (0x1)", false},
   {QUILLET_PAT_XEXT, "undefined symbol: XShmAttach", true},
   {QUILLET_PAT_XEXT, "\tlibXext.so.6 => not found", true},
   {QUILLET_PAT_XEXT, "undefined symbol: XShmattach", false},
   {QUILLET_PAT_XTST, "undefined symbol: XTestFakeKeyEvent", true},
   {QUILLET_PAT_XTST, "undefined symbol: XTestfake", false},
   {QUILLET_PAT_XRENDER, "undefined symbol: XRenderQueryExtension", true},
   {QUILLET_PAT_XRENDER, "\tlibXrender.so.1 => /lib/libXrender.so.1", false},
   {QUILLET_PAT_XRANDR, "undefined symbol: XRRGetScreenInfo", true},
   {QUILLET_PAT_XRANDR, "undefined symbol: _XRRGetScreenInfo", false},
   {QUILLET_PAT_XINERAMA, "undefined symbol: XPanoramiXQueryVersion", true},
   {QUILLET_PAT_XINERAMA, "undefined symbol: XineramaIsActive", true},
   {QUILLET_PAT_XINERAMA, "\tlibXinerama.so.1 => /lib/libXinerama.so.1", false},
   {QUILLET_PAT_XI, "undefined symbol: XIQueryVersion", true},
   {QUILLET_PAT_XI, "undefined symbol: _XiGetExtensionVersion", true},
   {QUILLET_PAT_XI, "undefined symbol: XInput", false},
   {QUILLET_PAT_XDAMAGE, "undefined symbol: XDamageCreate", true},
   {QUILLET_PAT_XDAMAGE, "undefined symbol: XDamagecreate", false},
   {QUILLET_PAT_XCURSOR, "undefined symbol: XcursorImageLoad", true},
   {QUILLET_PAT_XCURSOR, "\tlibXcursor.so.1 => not found", true},
   {QUILLET_PAT_XCURSOR, "\tlibXcursor.so.1 => /lib/libXcursor.so.1", false},
   {QUILLET_PAT_XCOMPOSITE, "undefined symbol: XCompositeRedirectWindow", true},
   {QUILLET_PAT_XCOMPOSITE, "\tlibXcomposite.so.1 => /lib/libXcomposite.so.1", false},
   {QUILLET_PAT_XAU, "undefined symbol: XauGetAuthByAddr", true},
   {QUILLET_PAT_XAU, "undefined symbol: Xauth", false},
   {QUILLET_PAT_X11_STACK, "undefined symbol: XGetEventData\t(/opt/app.so)", true},
   {QUILLET_PAT_X11_STACK, "undefined symbol: _XEatDataWords", true},
   {QUILLET_PAT_X11_STACK, "undefined symbol: XESetWireToEventCookie", true},
   {QUILLET_PAT_X11_STACK, "undefined symbol: _XUnknownCopyEventCookie", true},
   {QUILLET_PAT_X11_STACK, "\tlibX11.so.6 => /lib/libX11.so.6 (0x1)", false},
   {QUILLET_PAT_ANY_PROBLEM, "\tlibfoo.so.1 => not found", true},
   {QUILLET_PAT_ANY_PROBLEM, "undefined symbol: foo\t(/opt/app.so)", true},
   {QUILLET_PAT_ANY_PROBLEM, "/opt/app: version `GLIBC_2.99' not found", true},
   {QUILLET_PAT_ANY_PROBLEM, "symbol foo version X_1 not defined in file libx.so.1", true},
   {QUILLET_PAT_ANY_PROBLEM, "symbol foo\nnot defined", false},
   {QUILLET_PAT_ANY_PROBLEM, "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x1)", false},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so.1.2.3", true},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so", true},
   {QUILLET_PAT_LIBRARY_NAME, "Libbar.so.12", true},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so.1\nrest", true},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so.1.2.3.4", false},
   {QUILLET_PAT_LIBRARY_NAME, "foo.so", false},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so.01", false},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.so.100", false},
   {QUILLET_PAT_LIBRARY_NAME, "lib.so", false},
   {QUILLET_PAT_LIBRARY_NAME, "libfoo.a", false},
   {QUILLET_PAT_FUSE, "undefined symbol: fuse_main_real", true},
   {QUILLET_PAT_FUSE, "version `FUSE_2.6' not found", true},
   {QUILLET_PAT_FUSE, "\tlibfuse3.so.3 => /lib/libfuse3.so.3", false},
   {QUILLET_PAT_CXX_RUNTIME, "version `GLIBCXX_3.4.30' not found", true},
   {QUILLET_PAT_CXX_RUNTIME, "version `CXXABI_1.3.13' not found", true},
   {QUILLET_PAT_CXX_RUNTIME, "\tlibstdc++.so.6 => not found", true},
   {QUILLET_PAT_CXX_RUNTIME, "\tlibstdc++.so.6 => /lib/libstdc++.so.6 (0x1)", false},
   {QUILLET_PAT_FFI, "undefined symbol: ffi_call", true},
   {QUILLET_PAT_FFI, "\tlibffi.so.8 => /lib/libffi.so.8", false},
   {QUILLET_PAT_XML, "undefined symbol: xmlReadMemory", true},
   {QUILLET_PAT_XML, "undefined symbol: gzopen64", true},
   {QUILLET_PAT_XML, "version `LIBXML2_2.9.0' not found", true},
   {QUILLET_PAT_XML, "version `ZLIB_1.2.9' not found", true},
   {QUILLET_PAT_XML, "\tlibz.so.1 => not found", true},
   {QUILLET_PAT_XML, "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x1)", false},
   {QUILLET_PAT_EXPAT, "undefined symbol: XML_ParserCreate", true},
   {QUILLET_PAT_EXPAT, "undefined symbol: XmlInitEncoding", true},
   {QUILLET_PAT_EXPAT, "\tlibexpat.so.1 => /lib/libexpat.so.1", false},
   {QUILLET_PAT_PNG16, "undefined symbol: png_create_read_struct", true},
   {QUILLET_PAT_PNG16, "version `PNG16_0' not found", true},
   {QUILLET_PAT_PNG16, "\tlibpng16.so.16 => /lib/libpng16.so.16", false},
   {QUILLET_PAT_PNG12, "version `PNG12_0' not found", true},
   {QUILLET_PAT_PNG12, "\tlibpng12.so.0 => not found", true},
   {QUILLET_PAT_PNG12, "version `PNG16_0' not found", false},
   {QUILLET_PAT_PIXMAN, "undefined symbol: pixman_image_create_bits", true},
   {QUILLET_PAT_PIXMAN, "\tlibpixman-1.so.0 => /lib/libpixman-1.so.0", false},
   {QUILLET_PAT_FREETYPE, "undefined symbol: FT_Init_FreeType", true},
   {QUILLET_PAT_FREETYPE, "undefined symbol: TT_New_Face", true},
   {QUILLET_PAT_FREETYPE, "\tlibfreetype.so.6 => /lib/libfreetype.so.6", false},
   {QUILLET_PAT_FONTCONFIG, "undefined symbol: FcPatternCreate", true},
   {QUILLET_PAT_FONTCONFIG, "\tlibfontconfig.so.1 => /lib/libfontconfig.so.1", false},
   {QUILLET_PAT_HARFBUZZ, "undefined symbol: hb_buffer_create", true},
   {QUILLET_PAT_HARFBUZZ, "undefined symbol: hb_Buffer", false},
   {QUILLET_PAT_DBUS, "undefined symbol: dbus_connection_open", true},
   {QUILLET_PAT_DBUS, "\tlibdbus-1.so.3 => /lib/libdbus-1.so.3", false},
   {QUILLET_PAT_ATK_BRIDGE, "undefined symbol: atk_bridge_adaptor_init", true},
   {QUILLET_PAT_ATK_BRIDGE, "\tlibatk-bridge-2.0.so.0 => /lib/libatk-bridge-2.0.so.0", false},
   {QUILLET_PAT_GCRYPT, "undefined symbol: gcry_check_version", true},
   {QUILLET_PAT_GCRYPT, "undefined symbol: _gcry_mpi_new", true},
   {QUILLET_PAT_GCRYPT, "\tlibgcrypt.so.20 => /lib/libgcrypt.so.20", false},
   {QUILLET_PAT_GLIB, "undefined symbol: g_object_new", true},
   {QUILLET_PAT_GLIB, "\tlibgio-2.0.so.0 => not found", true},
   {QUILLET_PAT_GLIB, "\tlibglib-2.0.so.0 => /lib/libglib-2.0.so.0 (0x1)", false},
   {QUILLET_PAT_GTK2, "undefined symbol: gtk_widget_show", true},
   {QUILLET_PAT_GTK2, "\tlibgdk-x11-2.0.so.0 => not found", true},
   {QUILLET_PAT_GTK2, "\tlibgtk-x11-2.0.so.0 => /lib/libgtk-x11-2.0.so.0", false},
   {QUILLET_PAT_GTK3, "undefined symbol: gck_slot_get_info", true},
   {QUILLET_PAT_GTK3, "\tlibgtk-3.so.0 => not found", true},
   {QUILLET_PAT_GTK3, "\tlibgtk-3.so.0 => /lib/libgtk-3.so.0 (0x1)", false},
   {QUILLET_PAT_GTK3, "\tlibgdk_pixbuf-2.0.so.0 => /lib/libgdk_pixbuf-2.0.so.0", false},
};

// Patterns must be compiled before the first match, and this test does it itself because it uses
// no fixture.
TEST(QuilletPatterns, EveryPatternMatchesItsLinesOnly)
{
   Quillet_CompilePatterns();
   std::set<int> covered;
   for (const PatternCase &c : patternCases) {
      SCOPED_TRACE(std::string(Quillet_PatternText(c.pattern)) + " on " + c.text);
      EXPECT_EQ(Quillet_MatchPattern(c.pattern, c.text) == 0, c.matches);
      covered.insert(c.pattern);
   }
   // A pattern without a single row in the table would make the set too small, so a new pattern
   // needs a row as well.
   EXPECT_EQ(covered.size(), (size_t)QUILLET_PAT_COUNT);
}


// Shared by the tests that run the whole selection. They judge it by what it leaves behind: the
// environment, the library list, the log and the number of traces.
class QuilletSelectTest : public QuilletTest {
protected:
   // Depends on libqtdep.so.1, which the system lacks. Its trace therefore shows a problem until a
   // folder on the search path supplies that library.
   std::string user = StubPath("user", "libqtuser.so.1");

   /* LD_LIBRARY_PATH split at ":". */
   static std::vector<std::string> PathElements()
   {
      std::vector<std::string> out;
      const char *path = getenv("LD_LIBRARY_PATH");
      // An unset variable gives no elements. An empty element in the middle is kept, as in "a::b"
      // with three parts, but a final ":" adds none.
      std::stringstream ss(path != nullptr ? path : "");
      std::string item;
      while (std::getline(ss, item, ':')) {
         out.push_back(item);
      }
      return out;
   }

   // Each trace logs this line once, so the number tells which way the selection went: one for a
   // path taken as it is, two for an initial and a final check. It counts from the last
   // ResetLog().
   size_t Traces() { return log.Matching("Execute ldd(1) in child process").size(); }

   // Looks at the names still in use, not at the slots that were emptied.
   static bool HasName(const std::string &name)
   {
      std::vector<std::string> names = Names();
      return std::find(names.begin(), names.end(), name) != names.end();
   }
};

// The two switches contradict each other, so set-up stops with EINVAL before a library is looked
// at. The text goes to the log as it stands and to stderr with the program's prefix.
TEST_F(QuilletSelectTest, BothSwitchesAreRefused)
{
   setenv("TESSIL_USE_SHIPPED_LIBS", "1", 1);
   setenv("TESSIL_USE_SYSTEM_LIBS", "1", 1);
   CaptureStderr();
   EXPECT_FALSE(Quillet_SetupLibDir(libDir.c_str()));
   EXPECT_EQ(errno, EINVAL);
   const char text[] = "Invalid environment variables: both TESSIL_USE_SHIPPED_LIBS "
                       "and TESSIL_USE_SYSTEM_LIBS are set.\n";
   EXPECT_EQ(GetCapturedStderr(), std::string("[Quillet] ") + text);
   EXPECT_TRUE(Logged(text));

   /* One switch alone: the user lists are ignored, with a word. */
   unsetenv("TESSIL_USE_SHIPPED_LIBS");
   // An empty value still counts as set: the user is told that the list is ignored.
   setenv("TESSIL_SYSTEM_LIBS_LIST", "", 1);
   CaptureStderr();
   EXPECT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   EXPECT_EQ(GetCapturedStderr(),
             "[Quillet] Ignore environment variable: TESSIL_SYSTEM_LIBS_LIST.\n");
   EXPECT_TRUE(quillet.allSystem);
}

// In this mode the library folder itself is the list. An entry counts if it has the form of a
// library name and is a directory or a link to one. README fails on its name and kind, notalib on
// its name, and libfile.so.2 because its link ends at a plain file.
TEST_F(QuilletSelectTest, AllShippedUsesEveryLibraryFolderThenTheInheritedPath)
{
   ShipLink("libqtdep.so.1", StubPath("dep-full", ""));
   ShipDir("libtessil-base.so");
   ShipFile("README");
   ShipDir("notalib");
   ShipLink("libfile.so.2", libDir + "/lib/README");
   setenv("TESSIL_USE_SHIPPED_LIBS", "yes", 1);
   setenv("LD_LIBRARY_PATH", "/opt/x", 1);
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));

   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
   EXPECT_EQ(GetCapturedStderr(), "[Quillet] Use all shipped libraries.\n");

   std::vector<std::string> elements = PathElements();
   ASSERT_EQ(elements.size(), 3u) << getenv("LD_LIBRARY_PATH");
   // The order in which a directory is read is not defined, so the two shipped folders are
   // compared as a set. The inherited path has a fixed place behind them, the reverse of the other
   // modes, so that shipped libraries win.
   EXPECT_EQ(std::set<std::string>(elements.begin(), elements.begin() + 2),
             (std::set<std::string>{Lib("libqtdep.so.1"), Lib("libtessil-base.so")}));
   EXPECT_EQ(elements[2], "/opt/x");
   EXPECT_STREQ(getenv("TESSIL_USE_SHIPPED_LIBS_INTERNAL"), "yes");
   for (const char *name : {"README", "notalib", "libfile.so.2"}) {
      EXPECT_TRUE(Logged(std::string("Ignore directory entry: ") + name)) << name;
   }
   // The entries for the folder itself and its parent are passed over without a message.
   EXPECT_FALSE(Logged("Ignore directory entry: ."));
   EXPECT_TRUE(Logged("Check using shipped libraries: ("));
   EXPECT_EQ(Traces(), 1u);
}

// Three starts with different costs: two traces without a cache, one with a good cache, and three
// with a bad one, which are the failed check of the cache and the two of the full procedure.
TEST_F(QuilletSelectTest, CleanFinalTraceIsCachedAndReused)
{
   ShipLink("libqtdep.so.1", StubPath("dep-full", ""));
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libqtdep.so.1", 1);
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));

   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
   EXPECT_EQ(GetCapturedStderr(), "");
   EXPECT_EQ(PathElements(), std::vector<std::string>{Lib("libqtdep.so.1")});
   // Asserted, because a std::string is built from this value further down and must not get a null
   // pointer.
   ASSERT_NE(getenv("VM_GANVIK_LDPATH_CACHE"), nullptr);
   EXPECT_STREQ(getenv("VM_GANVIK_LDPATH_CACHE"), getenv("LD_LIBRARY_PATH"));
   EXPECT_TRUE(Logged("Initial check: ("));
   EXPECT_TRUE(Logged("Final check: ("));
   EXPECT_EQ(Traces(), 2u);
   /* This machine's libxml2, libaio and PC/SC library pass their tests. */
   EXPECT_FALSE(Logged("Use shipped Zlib and XML library."));
   EXPECT_FALSE(Logged("Use shipped Linux kernel AIO access library."));
   EXPECT_FALSE(Logged("Use shipped PC/SC Lite smart card framework."));
   EXPECT_FALSE(Logged("Check GTK+ stack"));     /* no toolkit, no probe */

   /* A later start finds the cache: one trace, and the path as it was. */
   std::string cached = getenv("VM_GANVIK_LDPATH_CACHE");
   // Only the cache can bring the path back now.
   unsetenv("LD_LIBRARY_PATH");
   ResetLog();
   EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
   EXPECT_EQ(Traces(), 1u);
   EXPECT_TRUE(Logged("Try libraries from cached path."));
   EXPECT_TRUE(Logged("Check using cached libraries: ("));
   EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), cached.c_str());

   /* A cache whose trace shows a problem is dropped for the full procedure. */
   setenv("VM_GANVIK_LDPATH_CACHE", Lib("libnone.so.1").c_str(), 1);
   ResetLog();
   EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
   EXPECT_EQ(Traces(), 3u);
   // The full procedure has replaced the bad value with the path it found.
   EXPECT_STREQ(getenv("VM_GANVIK_LDPATH_CACHE"), cached.c_str());
}

// The cache comes from the environment, so its elements are checked before it is traced: each must
// be a shipped folder or come from the inherited path.
TEST_F(QuilletSelectTest, CachedPathNamesOnlyShippedAndInheritedDirectories)
{
   /* A folder outside the installation in which the trace is clean. */
   std::string elsewhere = root + "/elsewhere";
   fs::create_directories(elsewhere);
   // The dependency can be resolved in this folder, so a trace would be clean. When such a path is
   // turned down, it is because of where it leads.
   fs::create_symlink(StubPath("dep-full", "libqtdep.so.1"), elsewhere + "/libqtdep.so.1");
   ShipLink("libqtdep.so.1", StubPath("dep-full", ""));

   struct Case {
      std::string cached;
      bool used;
   } cases[] = {
      {elsewhere, false},
      {Lib("libqtdep.so.1") + ":" + elsewhere, false},
      {libDir + "/lib/../../elsewhere", false},
      {Lib("libqtdep.so.1") + "::/opt/x", false},     /* an empty element: the working folder */
      {"/opt/x:" + Lib("libqtdep.so.1"), true},
      {Lib("libqtdep.so.1"), true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.cached);
      // The selection changes the search path, the cache variable and the library list, so each
      // case has to set all three again before the set-up.
      setenv("LD_LIBRARY_PATH", "/opt/x", 1);
      setenv("VM_GANVIK_LDPATH_CACHE", c.cached.c_str(), 1);
      Quillet_InitLibraryList();
      ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
      ResetLog();
      EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
      if (c.used) {
         EXPECT_EQ(Traces(), 1u);
         // An accepted cache is used exactly as written, in its own order.
         EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), c.cached.c_str());
      } else {
         EXPECT_TRUE(Logged("Ignore cached path: "));
         EXPECT_FALSE(Logged("Check using cached libraries"));
         std::vector<std::string> elements = PathElements();
         // The selection builds a path from the list and the inherited value, so the foreign
         // folder must not show up in it.
         EXPECT_EQ(std::count(elements.begin(), elements.end(), elsewhere), 0);
         EXPECT_TRUE(Logged("Initial check: ("));   /* the selection ran instead */
      }
   }
}

// Nothing supplies libqtdep.so.1, so the problem is still there at the final check. The selection
// then switches to the full set of shipped libraries and returns 0, although the dependency stays
// unresolved: the caller can go on with the launch.
TEST_F(QuilletSelectTest, RemainingProblemFallsBackToAllShipped)
{
   ShipDir("libtessil-base.so");
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));

   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(user.c_str()), 0);
   EXPECT_EQ(GetCapturedStderr(), "[Quillet] Cannot get library dependencies. (10c)\n\n"
                                  "[Quillet] Fallback to use all shipped libraries.\n");
   EXPECT_TRUE(Logged("ldd(1) failed with errno 38: "));
   EXPECT_TRUE(Logged("(10,0)"));
   EXPECT_TRUE(Logged("Fallback to use all shipped libraries."));
   // A path is cached only after a clean final trace, so a later start in this environment goes
   // through the selection again.
   EXPECT_EQ(getenv("VM_GANVIK_LDPATH_CACHE"), nullptr);
   EXPECT_STREQ(getenv("TESSIL_USE_SHIPPED_LIBS_INTERNAL"), "yes");
   EXPECT_EQ(PathElements(), std::vector<std::string>{Lib("libtessil-base.so")});
}

TEST_F(QuilletSelectTest, TraceLongerThanTheBufferGoesThroughTheSelection)
{
   /* Every trace of this library is cut; its problems remain, so every shipped library is used. */
   ShipDir("libtessil-base.so");
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(StubPath("big", "libqtbig.so.1").c_str()), 0);
   EXPECT_EQ(GetCapturedStderr(), "[Quillet] Cannot get library dependencies. (10c)\n\n"
                                  "[Quillet] Fallback to use all shipped libraries.\n");
   // The logged number is the length of the output. One less than the buffer size means that the
   // text was cut, which is treated as a finished trace and not as an error.
   EXPECT_TRUE(Logged("Initial check: (" + std::to_string(QUILLET_TRACE_BUFFER_SIZE - 1) + ")"));
   EXPECT_TRUE(Logged("Check using shipped libraries: ("));
   EXPECT_EQ(PathElements(), std::vector<std::string>{Lib("libtessil-base.so")});
}

// A trace that fails outright is handled differently by mode. The selection gives up and falls
// back to the shipped libraries, while the all-system mode notes the result in the log and keeps
// going. Both return 0.
TEST_F(QuilletSelectTest, FailedTracesAreReported)
{
   std::string missing = root + "/missing.so";

   /* The initial trace fails: stage 4, then every shipped library. */
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(missing.c_str()), 0);
   // The notice of the fallback follows on stderr, so the text is searched and not compared as a
   // whole.
   EXPECT_THAT(GetCapturedStderr(), HasSubstr("[Quillet] Cannot get library dependencies. (4a)\n"));
   // The pair in brackets is the stage and the return value of the trace function, -5 for a child
   // that ended with an error status.
   EXPECT_TRUE(Logged("ldd(1) returns status 127. (4,-5)"));
   EXPECT_TRUE(Logged("ldd(1) failed with errno 127: "));   /* the shipped check, stage 11 */

   /* All-system mode only logs a failed trace, and keeps the product's folders. */
   ShipDir("libtessil-base.so");
   setenv("TESSIL_USE_SYSTEM_LIBS", "1", 1);
   setenv("LD_LIBRARY_PATH", "/opt/x", 1);
   // The first selection has changed the list, so it is built again before the second set-up.
   Quillet_InitLibraryList();
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   ResetLog();
   CaptureStderr();
   EXPECT_EQ(Quillet_SelectLibraries(missing.c_str()), 0);
   EXPECT_EQ(GetCapturedStderr(), "[Quillet] Use all libraries from system.\n");
   EXPECT_TRUE(Logged("(1,-5)"));
   // The inherited path stands first here. The product's own folder is still needed, because the
   // system cannot supply that library.
   EXPECT_EQ(PathElements(), (std::vector<std::string>{"/opt/x", Lib("libtessil-base.so")}));
}

// Needs both toolkits installed on the machine. The probe returns 0 when the system's copy loads
// and has the given symbol; the last argument adds the image test.
TEST_F(QuilletSelectTest, SystemToolkitPassesTheProbes)
{
   EXPECT_EQ(Quillet_ProbeGtk("libgtk-3.so.0", "gdk_set_allowed_backends", TRUE), 0);
   EXPECT_EQ(Quillet_ProbeGtk("libgtk-x11-2.0.so.0", "gtk_label_get_current_uri", FALSE), 0);
   EXPECT_TRUE(Logged("Check GTK+ stack in system using child process "));

   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   EXPECT_EQ(Quillet_SelectLibraries(StubPath("apps", "libqtgtk3app.so.1").c_str()), 0);
   // With a working system toolkit the shipped one must stay out of both the log and the list.
   EXPECT_FALSE(Logged("Use shipped GTK+ library."));
   EXPECT_FALSE(HasName("libgtk-3.so.0"));
}

// The probe ends with 255 if the library or the symbol is missing and with 1 if the image test
// fails. To the caller each of these is -1 with ENOSYS; the details are in the log.
TEST_F(QuilletSelectTest, ProbeFailures)
{
   struct Case {
      const char *stubFolder;
      const char *library;
      const char *symbol;
      Bool imageTest;
      const char *notice;
   } cases[] = {
      {nullptr, "libqtnothere.so.0", "gtk_init", FALSE,
       "Check GTK+ stack in system returns status 255. RTLD API error: libqtnothere.so.0: "},
      {"gtk3-nosym", "libgtk-3.so.0", "gdk_set_allowed_backends", TRUE,
       "Check GTK+ stack in system returns status 255. GTK+ error: Required symbol not found."},
      {"gtk3-badsvg", "libgtk-3.so.0", "gdk_set_allowed_backends", TRUE,
       "Check GTK+ stack in system returns status 1. GDK-PixBuf error: stub decoder refuses"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.library);
      std::string out = RunInChild([&]() -> std::string {
         // Once a library with this soname is loaded, a later dlopen of the plain name yields the
         // loaded one, so the probe meets the stub instead of the system's library. This is done
         // in a child process, as the stub would otherwise stay loaded for the tests that follow.
         if (c.stubFolder != nullptr &&
             dlopen(StubPath(c.stubFolder, c.library).c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            return "stub did not load";
         }
         int rc = Quillet_ProbeGtk(c.library, c.symbol, c.imageTest);
         // The log lines are written to the child's copy of memory, so they have to travel back in
         // the returned string.
         return std::to_string(rc) + " " + std::to_string(errno) + "\n" + log.All();
      });
      EXPECT_THAT(out, HasSubstr(c.notice));
      // The first line holds the return value and errno, ahead of the log text.
      EXPECT_EQ(out.substr(0, out.find('\n')), "-1 " + std::to_string(ENOSYS));
   }
}

// Each case replaces one system library with a stub that fails its check and looks at what the
// selection adds. Libraries are added in groups: a GTK+ 3 that fails also brings libpangoft2, and
// a failing libxml2 brings libz. notNames lists what must stay out, such as the other toolkit.
TEST_F(QuilletSelectTest, StubsOfSystemLibrariesGetTheShippedCopies)
{
   struct Case {
      const char *stubFolder;
      const char *stubFile;
      const char *app;
      std::vector<std::string> logged;
      std::vector<std::string> notLogged;
      std::vector<std::string> names;
      std::vector<std::string> notNames;
   } cases[] = {
      {"gtk3-badsvg", "libgtk-3.so.0", "libqtgtk3app.so.1",
       {"Use shipped GTK+ library.", "Setup GTK+: ("}, {},
       {"libgtk-3.so.0", "libgcr-ui-3.so.1", "libpangoft2-1.0.so.0"}, {"libgtk-x11-2.0.so.0"}},
      /* Both toolkits: only the GTK+ 2 treatment. */
      {"gtk2-nosym", "libgtk-x11-2.0.so.0", "libqtbothapp.so.1",
       {"Use shipped GTK+ library."}, {},
       {"libgtk-x11-2.0.so.0", "libgdk-x11-2.0.so.0"}, {"libgtk-3.so.0", "libgtkmm-3.0.so.1"}},
      {"xml-old", "libxml2.so.2", "libqtuser.so.1",
       {"Use shipped Zlib and XML library."}, {}, {"libxml2.so.2", "libz.so.1"}, {}},
      {"xml-nogz", "libxml2.so.2", "libqtuser.so.1",
       {"Use shipped Zlib and XML library."}, {}, {"libxml2.so.2", "libz.so.1"}, {}},
      {"aio-lean", "libaio.so.1", "libqtuser.so.1",
       {"Use shipped Linux kernel AIO access library."},
       {"Use shipped Zlib and XML library."}, {"libaio.so.1"}, {}},
   };
   // Done once in the parent. Each child starts from its own copy of this state, so the names one
   // case adds are not seen by the next.
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   for (const Case &c : cases) {
      SCOPED_TRACE(c.stubFolder);
      std::string appPath = std::string(c.app) == "libqtuser.so.1" ? user : StubPath("apps", c.app);
      std::string out = RunInChild([&]() -> std::string {
         if (dlopen(StubPath(c.stubFolder, c.stubFile).c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            return "stub did not load";
         }
         CaptureStderr();
         Quillet_SelectLibraries(appPath.c_str());
         std::string err = GetCapturedStderr();
         std::string names;
         // The brackets make a name match as a whole, so that one name cannot be found inside a
         // longer one.
         for (const std::string &n : Names()) {
            names += "[" + n + "]";
         }
         return log.All() + "\n--names--\n" + names + "\n--stderr--\n" + err;
      });
      for (const std::string &text : c.logged) {
         EXPECT_THAT(out, HasSubstr(text));
      }
      for (const std::string &text : c.notLogged) {
         EXPECT_THAT(out, Not(HasSubstr(text)));
      }
      // Cuts off the log, in which a library may be mentioned without having been added to the
      // list.
      std::string names = out.substr(out.find("--names--"));
      for (const std::string &name : c.names) {
         EXPECT_THAT(names, HasSubstr("[" + name + "]"));
      }
      for (const std::string &name : c.notNames) {
         EXPECT_THAT(names, Not(HasSubstr("[" + name + "]")));
      }
   }
}

// The choice of the shipped copy is also shown to the user, with the packages that would make it
// unnecessary. Only the first line carries the program's prefix.
TEST_F(QuilletSelectTest, AioStubTellsTheUser)
{
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   std::string out = RunInChild([&]() -> std::string {
      dlopen(StubPath("aio-lean", "libaio.so.1").c_str(), RTLD_NOW | RTLD_GLOBAL);
      CaptureStderr();
      Quillet_SelectLibraries(user.c_str());
      return GetCapturedStderr();
   });
   EXPECT_THAT(out, HasSubstr("[Quillet] Use shipped Linux kernel AIO access library.\n"
                              "An up-to-date \"libaio\" or \"libaio1\" package from your "
                              "system is preferred.\n"));
}

// Unlike other problems, a missing libX11.so.6 ends the selection with -1 and no try with the
// shipped libraries. The caller must not launch the application then.
TEST_F(QuilletSelectTest, MissingX11HasNoFallback)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   std::string app = StubPath("apps", "libqtx11app.so.1");
   std::string out = RunInChild([&]() -> std::string {
      // The library is hidden in the child's own mount namespace, which the trace process started
      // from it shares. A failure here becomes the returned text, so the comparison below shows
      // the reason.
      if (!HideSystemLibraries(root + "/ns", {"libX11.so.6"})) {
         return std::string("namespace failed: ") + strerror(errno);
      }
      CaptureStderr();
      int rc = Quillet_SelectLibraries(app.c_str());
      std::string err = GetCapturedStderr();
      return std::to_string(rc) + "\n" + err + "--log--\n" + log.All();
   });
   // The part before the marker is the return value and the complete stderr, so a further message
   // to the user would fail the test.
   EXPECT_EQ(out.substr(0, out.find("--log--")),
             "-1\n[Quillet] Cannot find X11 client-side library.\n");
   EXPECT_THAT(out, HasSubstr("libX11.so.6 => not found"));
   EXPECT_THAT(out, Not(HasSubstr("Fallback")));
}

// The C++ interface has no probe of its own: an application that uses it gets the shipped group
// even on a machine with a good toolkit. The stub is put on the user's list so that the dependency
// can be resolved.
TEST_F(QuilletSelectTest, GtkmmAlwaysGetsTheShippedGroup)
{
   ShipLink("libgtkmm-3.0.so.1", StubPath("gtkmm", ""));
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libgtkmm-3.0.so.1", 1);
   ASSERT_TRUE(Quillet_SetupLibDir(libDir.c_str()));
   EXPECT_EQ(Quillet_SelectLibraries(StubPath("apps", "libqtgtkmmapp.so.1").c_str()), 0);
   EXPECT_TRUE(Logged("Use shipped C++ interface for the GTK+ library."));
   EXPECT_TRUE(Logged("Setup GTKmm: ("));
   // This name is not on the user's list, so it can only have come with the group.
   EXPECT_TRUE(HasName("libsigc-2.0.so.0"));
   /* The GTK+ 3 step follows; this machine's toolkit passes its probe. */
   EXPECT_TRUE(Logged("Check GTK+ stack in system using child process"));
   // The C++ group does not pull in the shipped GTK+ 3, which is decided by its own probe.
   EXPECT_FALSE(HasName("libgtk-3.so.0"));
}
