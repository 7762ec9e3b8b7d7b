/*
 * Library lists, the search path and the trace run.
 */

#include <errno.h>
#include <signal.h>

#include "posix.h"
#include "quilletTestUtil.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using QuilletListsTest = QuilletTest;

// A name survives if the library folder has a directory of that name. Of the four entries made
// here two qualify, and the return value is the number of names removed, hence count - 2.
TEST_F(QuilletListsTest, PruneKeepsOnlyShippedDirectories)
{
   ShipDir("libtessil-base.so");
   ShipFile("libtessil-ui.so");                 /* a plain file is dropped */
   fs::create_directories(root + "/elsewhere/curl");
   // A link counts as a directory when its target is one, even outside the library folder.
   ShipLink("libcurl.so.4", root + "/elsewhere/curl");
   ShipLink("libssl.so.1.1", root + "/missing");  /* dangling link */

   uint32 count = quillet.libraryNames.count;
   EXPECT_EQ(Quillet_PruneLibraryList(), (int)count - 2);
   // Removed names leave a NULL in their slot and the count does not shrink, so code that walks
   // the list must step over NULL entries.
   EXPECT_EQ(quillet.libraryNames.count, count);   /* slots stay, NULL */
   EXPECT_EQ(Names(), (std::vector<std::string>{"libtessil-base.so", "libcurl.so.4"}));

   Quillet_BuildLibraryPath();
   EXPECT_EQ(std::string(quilletLibraryPath),
             Lib("libtessil-base.so") + ":" + Lib("libcurl.so.4"));
}

// Pruning needs the library folder and gives -1 without it. A list variable that is not set
// returns 0 before the folder matters; once it is set, its names have to be checked against the
// folder and the call fails too.
TEST_F(QuilletListsTest, PruneWithoutLibraryFolderFails)
{
   fs::remove_all(libDir + "/lib");
   EXPECT_EQ(Quillet_PruneLibraryList(), -1);
   EXPECT_TRUE(Logged("open library directory failed with errno 2: "));
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), 0);
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libfoo.so.1", 1);
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), -1);
}

// The value has five elements: three empty ones and the same name twice. One name is kept, and
// neither the empty elements nor the repetition is reported to the user.
TEST_F(QuilletListsTest, UserListSkipsEmptyAndRepeatedElements)
{
   ShipDir("libfoo.so.1");
   setenv("TESSIL_SHIPPED_LIBS_LIST", ":libfoo.so.1::libfoo.so.1:", 1);
   CaptureStderr();
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), 1);
   EXPECT_EQ(GetCapturedStderr(), "");
   EXPECT_STREQ(quillet.shippedList.names[0], "libfoo.so.1");
   // The list is closed by a NULL entry.
   EXPECT_EQ(quillet.shippedList.names[1], nullptr);
   EXPECT_TRUE(Logged("Use library name in TESSIL_SHIPPED_LIBS_LIST: libfoo.so.1"));

   /* An empty value empties the list. */
   setenv("TESSIL_SHIPPED_LIBS_LIST", "", 1);
   // Parsing starts the list anew instead of adding to it, so the name from the first call is
   // gone.
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), 0);
   EXPECT_EQ(quillet.shippedList.names[0], nullptr);
}

// Each refused name is followed by a valid one. The result of 1 and the valid name in slot 0 show
// that a bad name is reported and skipped while parsing goes on.
TEST_F(QuilletListsTest, UserListRefusesInvalidNames)
{
   static const char *const refused[] = {
      "libfoo.so.1.2.3.4",     /* four version parts */
      "foo.so",                /* no "lib" */
      "libfoo.so.01",          /* a version part with a leading zero */
      "libbar.so.1",           /* matches, but nothing shipped */
      "libplain.so",           /* shipped as a plain file */
      "../lib/libfoo.so.1",    /* reaches outside the library folder */
   };
   // Most of the badly formed names are shipped as directories, so that their form is the one
   // reason left to refuse them. libok.so.1.2.3 has three version parts, the most that is
   // accepted.
   ShipDir("libfoo.so.1");
   ShipDir("libfoo.so.1.2.3.4");
   ShipDir("foo.so");
   ShipDir("libfoo.so.01");
   ShipFile("libplain.so");
   ShipDir("libok.so.1.2.3");

   for (const char *name : refused) {
      SCOPED_TRACE(name);
      setenv("TESSIL_SYSTEM_LIBS_LIST", (std::string(name) + ":libok.so.1.2.3").c_str(), 1);
      CaptureStderr();
      EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SYSTEM_LIBS_LIST",
                                            &quillet.systemList), 1);
      EXPECT_EQ(GetCapturedStderr(), std::string("[Quillet] Invalid name in "
                                                 "TESSIL_SYSTEM_LIBS_LIST: ") + name + "\n");
      EXPECT_TRUE(Logged(std::string("Invalid library name in TESSIL_SYSTEM_LIBS_LIST: ") + name));
      EXPECT_STREQ(quillet.systemList.names[0], "libok.so.1.2.3");
   }
}

// 255 names fill the list because the slot at index 255 holds the closing NULL. A 256th name is an
// error that empties the list, so a shortened list is never used by mistake.
TEST_F(QuilletListsTest, UserListHoldsAtMost255Names)
{
   std::string value;
   for (int i = 0; i < 256; i++) {
      std::string name = "libq" + std::to_string(i) + ".so";
      ShipDir(name);
      if (i < 255) {
         // The trailing ":" leaves an empty element that is skipped, and lets the 256th name be
         // added below without a separator.
         value += name + ":";
      }
   }
   setenv("TESSIL_SHIPPED_LIBS_LIST", value.c_str(), 1);
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), 255);
   EXPECT_STREQ(quillet.shippedList.names[254], "libq254.so");
   EXPECT_EQ(quillet.shippedList.names[255], nullptr);

   value += "libq255.so";
   setenv("TESSIL_SHIPPED_LIBS_LIST", value.c_str(), 1);
   CaptureStderr();
   EXPECT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                         &quillet.shippedList), -2);
   // errno is looked at directly after the call, before the capture functions can change it.
   EXPECT_EQ(errno, E2BIG);
   EXPECT_EQ(GetCapturedStderr(), "[Quillet] Too many names in TESSIL_SHIPPED_LIBS_LIST.\n");
   EXPECT_TRUE(Logged("Too many names in TESSIL_SHIPPED_LIBS_LIST."));
   EXPECT_EQ(quillet.shippedList.names[0], nullptr);
}

// Names of the system list are removed first and names of the shipped list added afterwards, so a
// name in both ends up shipped. The return value counts changes: one removal and one addition make
// 2.
TEST_F(QuilletListsTest, SystemListRemovesAndShippedListAddsBack)
{
   ShipDir("libcurl.so.4");
   ShipDir("libnew.so.2");
   setenv("TESSIL_SYSTEM_LIBS_LIST", "libcurl.so.4:libnew.so.2", 1);
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libcurl.so.4", 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST", &quillet.shippedList), 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SYSTEM_LIBS_LIST", &quillet.systemList), 2);

   uint32 count = quillet.libraryNames.count;
   /* libnew.so.2 is in no list: ignored. libcurl.so.4: removed, added back at the end. */
   EXPECT_EQ(Quillet_ApplyUserLists(), 2);
   EXPECT_EQ(quillet.libraryNames.count, count + 1);
   // This index relies on libcurl.so.4 being the last but one name of the built-in list; a change
   // to the end of that list has to be followed here.
   EXPECT_EQ(quillet.libraryNames.names[count - 2], nullptr);
   EXPECT_STREQ(quillet.libraryNames.names[count], "libcurl.so.4");

   /* With lists that share no name a second run changes nothing. */
   Quillet_InitLibraryList();
   setenv("TESSIL_SYSTEM_LIBS_LIST", "libcurl.so.4", 1);
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libnew.so.2", 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST", &quillet.shippedList), 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SYSTEM_LIBS_LIST", &quillet.systemList), 1);
   EXPECT_EQ(Quillet_ApplyUserLists(), 2);
   // The system name is already gone and the shipped one already present, so nothing is left to
   // do. A shared name would be removed and added again each time.
   EXPECT_EQ(Quillet_ApplyUserLists(), 0);
   EXPECT_EQ(quillet.libraryNames.count, count + 1);
}

// The inherited path comes first, followed by the folder of each name. Exactly one ":" stands
// between the parts, also when the inherited path already ends in one, and the NULL slot leaves no
// empty element. The return value is the length of the result.
TEST_F(QuilletListsTest, SearchPathJoins)
{
   struct Case {
      const char *inherited;
      std::string expected;
   } cases[] = {
      {nullptr, Lib("liba.so.1") + ":" + Lib("libb.so.2")},
      {"/opt/x", "/opt/x:" + Lib("liba.so.1") + ":" + Lib("libb.so.2")},
      {"/opt/x:", "/opt/x:" + Lib("liba.so.1") + ":" + Lib("libb.so.2")},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.inherited != nullptr ? c.inherited : "(none)");
      ClearNames();
      Quillet_AppendLibraryName("liba.so.1");
      Quillet_AppendLibraryName(nullptr);
      Quillet_AppendLibraryName("libb.so.2");
      // The inherited path is heap memory owned by the state, so the old string is freed before it
      // is replaced; on the first pass free may get a null pointer.
      free(quillet.inheritedPath);
      quillet.inheritedPath = c.inherited ? Util_StrdupOrPanic(c.inherited) : nullptr;
      EXPECT_EQ(Quillet_BuildLibraryPath(), (int)c.expected.size());
      EXPECT_EQ(std::string(quilletLibraryPath), c.expected);
   }

   /* Only the inherited path, and no names at all. */
   ClearNames();
   // The inherited path is still the "/opt/x:" of the last case. With no names to add it is taken
   // over unchanged, its seven characters including the final colon.
   EXPECT_EQ(Quillet_BuildLibraryPath(), 7);
   EXPECT_STREQ(quilletLibraryPath, "/opt/x:");
}

// The longest path is one character less than the buffer, which leaves room for the NUL. Adding
// any name to it fails, and so does an inherited path that is one character longer with no names
// at all; both give -1 with ENOMEM.
TEST_F(QuilletListsTest, SearchPathThatDoesNotFit)
{
   ClearNames();
   std::string inherited(QUILLET_PATH_BUFFER_SIZE - 1, 'p');
   quillet.inheritedPath = Util_StrdupOrPanic(inherited.c_str());
   EXPECT_EQ(Quillet_BuildLibraryPath(), (int)inherited.size());   /* exactly fits */

   Quillet_AppendLibraryName("liba.so.1");
   EXPECT_EQ(Quillet_BuildLibraryPath(), -1);
   EXPECT_EQ(errno, ENOMEM);

   free(quillet.inheritedPath);
   quillet.inheritedPath = Util_StrdupOrPanic((inherited + "q").c_str());
   ClearNames();
   EXPECT_EQ(Quillet_BuildLibraryPath(), -1);
   EXPECT_EQ(errno, ENOMEM);
}

// A trace whose child ends with an error status returns -5 and hands that status over in errno,
// here the 127 of the dynamic loader. The output is kept even so, which is how the reason can be
// read from it.
TEST_F(QuilletListsTest, TraceOfMissingFileReportsLoaderStatus)
{
   EXPECT_EQ(Quillet_TraceDependencies((root + "/no-such-file").c_str(), FALSE), -5);
   EXPECT_EQ(errno, 127);
   EXPECT_NE(std::string(quilletTraceOutput).find("cannot open shared object file"),
             std::string::npos);
   EXPECT_TRUE(Logged("Execute ldd(1) in child process "));
}

// The stub library needs libqtdep.so.1, which the system does not provide. A missing dependency or
// symbol is a finding in the output and not a failure of the trace, so the return value is the
// length of the text.
TEST_F(QuilletListsTest, TraceFindsMissingLibraryAndUndefinedSymbol)
{
   std::string user = StubPath("user", "libqtuser.so.1");

   /* Nothing on the path: the dependency is missing. */
   int len = Quillet_TraceDependencies(user.c_str(), TRUE);
   ASSERT_GE(len, 0) << quilletTraceOutput;
   EXPECT_EQ((size_t)len, strlen(quilletTraceOutput));
   EXPECT_NE(std::string(quilletTraceOutput).find("libqtdep.so.1 => not found"),
             std::string::npos) << quilletTraceOutput;
   // The match function follows regexec: 0 is a match and REG_NOMATCH is none.
   EXPECT_EQ(Quillet_MatchPattern(QUILLET_PAT_ANY_PROBLEM, quilletTraceOutput), 0);
   // The output has a problem, but not one of this pattern, so no name is added.
   EXPECT_FALSE(Quillet_AddIfTraceMatches(QUILLET_PAT_XFIXES, "libXfixes.so.3"));

   /* The shipped copy lacks a symbol: the trace child applies the lists. */
   ShipLink("libqtdep.so.1", StubPath("dep-lean", ""));
   // The lean copy is found by its name but lacks a symbol the user library needs, so the kind of
   // problem changes from a missing file to an undefined symbol.
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libqtdep.so.1", 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST", &quillet.shippedList), 1);
   uint32 count = quillet.libraryNames.count;
   ASSERT_GE(Quillet_TraceDependencies(user.c_str(), TRUE), 0);
   EXPECT_NE(std::string(quilletTraceOutput).find("undefined symbol: qt_dep_extra"),
             std::string::npos) << quilletTraceOutput;
   // The lists are applied after the fork, in the child's copy of the state, so neither the names
   // nor LD_LIBRARY_PATH change in the calling process.
   EXPECT_EQ(quillet.libraryNames.count, count);      /* the parent's lists stay */
   EXPECT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);

   /* Without applying the lists the child sees the parent's environment. */
   setenv("LD_LIBRARY_PATH", StubPath("dep-full", "").c_str(), 1);
   ASSERT_GE(Quillet_TraceDependencies(user.c_str(), FALSE), 0);
   // The full copy supplies the symbol as well, and a trace without problems must not match.
   EXPECT_EQ(Quillet_MatchPattern(QUILLET_PAT_ANY_PROBLEM, quilletTraceOutput), REG_NOMATCH)
      << quilletTraceOutput;
   EXPECT_NE(std::string(quilletTraceOutput).find("dep-full/libqtdep.so.1"), std::string::npos);
   EXPECT_FALSE(Quillet_AddIfTraceMatches(QUILLET_PAT_ANY_PROBLEM, "libx.so.1"));
}

// Output that exceeds the buffer is cut and still counts as a successful trace: the length is the
// buffer size less one for the NUL.
TEST_F(QuilletListsTest, TraceOutputIsCutAtTheBufferSize)
{
   int len = Quillet_TraceDependencies(StubPath("big", "libqtbig.so.1").c_str(), FALSE);
   /* The child ignores the broken pipe and ends normally. */
   EXPECT_EQ(len, QUILLET_TRACE_BUFFER_SIZE - 1);
   EXPECT_EQ(strlen(quilletTraceOutput), (size_t)QUILLET_TRACE_BUFFER_SIZE - 1);
   // The part that was kept is enough to find the problem, and the name is appended at the end of
   // the library list.
   EXPECT_TRUE(Quillet_AddIfTraceMatches(QUILLET_PAT_ANY_PROBLEM, "libqtbig.so.1"));
   EXPECT_STREQ(quillet.libraryNames.names[quillet.libraryNames.count - 1], "libqtbig.so.1");
}

// The first call frees the strings and sets the pointers to null, so the second one finds nothing
// to free. The inherited path has to be a heap copy for this, not a literal.
TEST_F(QuilletListsTest, FreeListsForgetsEverythingOnce)
{
   ShipDir("libfoo.so.1");
   setenv("TESSIL_SHIPPED_LIBS_LIST", "libfoo.so.1", 1);
   ASSERT_EQ(Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST", &quillet.shippedList), 1);
   quillet.inheritedPath = Util_StrdupOrPanic("/opt/x");
   Quillet_FreeLists();
   EXPECT_EQ(quillet.shippedList.names[0], nullptr);
   EXPECT_EQ(quillet.inheritedPath, nullptr);
   EXPECT_EQ(quillet.libDir, nullptr);
   Quillet_FreeLists();
}
