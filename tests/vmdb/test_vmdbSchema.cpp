/*
 * test_vmdbSchema.cpp --
 *
 *    The schema declaration helpers, the database's own subtree with the
 *    command-element operations, the debug log and the text dumps.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "logCapture.h"
#include "posixTestUtil.h"
#include "vmdbCtxTest.h"
#include "vmdbDebug.h"
#include "vmdbSchema.h"
#include "vmdbUtil.h"
#include "vthread.h"

namespace {

// Each test gets the fixture's fresh database and context in db and ctx. TearDown expects
// VmdbDb_Release to return 0, so a test must not leave anything behind that changes that result.
class VmdbSchemaTest : public VmdbCtxFixture {};

// An empty string can be an empty value or a failure, so callers look at ret to tell them apart. A
// positive ret still delivers text: an unset /db/info/cmdEnabled gives "0" with ret 1.
std::string
Read(VmdbCtx *ctx, const char *path, VmdbResult *ret)
{
   char buf[VMDB_MAX_PATH];
   *ret = Vmdb_Get(ctx, path, buf, sizeof buf);
   // buf is not initialised, so it is read only when the call has not failed.
   return *ret < 0 ? "" : buf;
}

// A file that cannot be opened gives "", just like an empty one, so a caller that cares must test
// for existence first.
std::string
FileText(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

} // namespace


TEST_F(VmdbSchemaTest, DeclarationSteps)
{
   // The capture starts before the first declaration, so the later check for no error lines covers
   // the whole successful part.
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   VmdbSchemaDeclCtx c;
   VmdbSchema_InitDeclCtx(&c, db);

   /* Flags are inherited by Push and may be overwritten per depth. */
   static const char *modes[] = {"on", "off", NULL};
   VmdbSchema_Declare(&c, "decl", VMDB_TYPE_INNER, NULL, __FILE__, __LINE__);
   VmdbSchema_Push(&c, __FILE__, __LINE__);
   EXPECT_STREQ(c.currentPath, "/decl/");
   // Depth 0 starts with flags 1 and Push copies them to depth 1.
   EXPECT_EQ(c.flags[1], 1u);
   // The change holds for nodes declared at this depth: /decl/mode/ ends up with 7 while /decl/,
   // declared one level up, keeps 1.
   c.flags[c.depth] = 7;
   // The type argument also takes a NULL-terminated list of texts cast to an integer. It is stored
   // as an enum, and the terminator is not counted, so enumCount is 2.
   VmdbSchema_Declare(&c, "mode", (uintptr_t)modes, "off", __FILE__, __LINE__);
   VmdbSchema_Pop(&c, __FILE__, __LINE__);
   EXPECT_EQ(c.status, 0);
   EXPECT_EQ(c.depth, 0);
   EXPECT_STREQ(c.currentPath, "/");
   EXPECT_EQ(c.lastName, nullptr);
   VmdbSchemaDecl d;
   ASSERT_EQ(VmdbDb_GetSchema(db, "/decl/mode/", &d), 0);
   EXPECT_EQ(d.type, (uint32)VMDB_TYPE_ENUM);
   EXPECT_EQ(d.enumCount, 2);
   EXPECT_STREQ(d.enumValues[1], "off");
   EXPECT_EQ(d.protection, 7u);
   // A declaration read with VmdbDb_GetSchema is released before d is filled again.
   VmdbDb_FreeSchemaDecl(db, &d);
   ASSERT_EQ(VmdbDb_GetSchema(db, "/decl/", &d), 0);
   EXPECT_EQ(d.protection, 1u);
   VmdbDb_FreeSchemaDecl(db, &d);
   EXPECT_TRUE(log.Matching("Schema declaration error").empty());

   /* The first failure is reported once; later steps do nothing. */
   VmdbSchema_Push(&c, __FILE__, __LINE__);
   // The line number is handed over as an argument, so the expected log text is built from the
   // same value the helper received.
   int failLine = __LINE__ + 1;
   VmdbSchema_Declare(&c, "b", VMDB_TYPE_BOOL, "maybe", __FILE__, failLine);
   EXPECT_EQ(c.status, VMDB_E_TYPE_MISMATCH);
   // Path and depth are saved after the failure. One Push and two Pops would end a level higher if
   // they still ran, so equal values show that they were skipped.
   std::string path = c.currentPath;
   int depth = c.depth;
   VmdbSchema_Push(&c, __FILE__, __LINE__);
   VmdbSchema_Pop(&c, __FILE__, __LINE__);
   VmdbSchema_Pop(&c, __FILE__, __LINE__);
   EXPECT_EQ(c.currentPath, path);
   EXPECT_EQ(c.depth, depth);
   auto errors = log.Matching("Schema declaration error");
   ASSERT_EQ(errors.size(), 1u);
   EXPECT_NE(errors[0].find(std::string(__FILE__) + ":" + std::to_string(failLine) +
                            ": Schema declaration error: -11, Type mismatch\n"),
             std::string::npos);

   /* One Pop too many. */
   VmdbSchema_InitDeclCtx(&c, db);
   int popLine = __LINE__ + 1;
   VmdbSchema_Pop(&c, __FILE__, popLine);
   EXPECT_EQ(c.status, VMDB_E_FAIL);
   errors = log.Matching("Schema declaration error");
   // The capture still holds the earlier report, so the new one is the second entry.
   ASSERT_EQ(errors.size(), 2u);
   EXPECT_NE(errors[1].find(std::string(__FILE__) + ":" + std::to_string(popLine) +
                            ": Schema declaration error: -1, VMDB failure\n"),
             std::string::npos);

   /* The helpers called between steps. */
   EXPECT_EQ(VmdbSchema_AddXref(db, "/decl/", "ref", 1, "/decl/mode/"), 0);
   ASSERT_EQ(VmdbDb_GetSchema(db, "/decl/ref/", &d), 0);
   EXPECT_EQ(d.type, (uint32)VMDB_TYPE_XREF);
   VmdbDb_FreeSchemaDecl(db, &d);
   EXPECT_EQ(VmdbSchema_DeclareNode(db, "/decl/", "n", 3, VMDB_TYPE_INTEGER, "5"), 0);
   // The source path is taken relative to the new node: /u/ with ../decl leads to /decl/. Taken
   // from "/" it would climb above the root.
   EXPECT_EQ(VmdbSchema_CopySubtree(db, "/", "u", "../decl"), 0);
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/u/mode/"));
   // The new flags replace the old ones instead of being added, which is why /u/ refuses bit 1
   // below.
   VmdbSchema_SetSubtreeFlags(db, "/", "u", 2);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/u/n/", 2), 0);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/decl/n/", 2), 0);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/u/", 1), VMDB_E_ACCESS_DENIED);
   char buf[VMDB_MAX_PATH] = "/decl/";
   // The path is changed in place. From /x/ the next call climbs to "/" and then past it, which is
   // refused.
   EXPECT_EQ(VmdbSchema_SetPath(buf, "../x"), 0);
   EXPECT_STREQ(buf, "/x/");
   EXPECT_EQ(VmdbSchema_SetPath(buf, "../.."), VMDB_E_INVALID_PATH);
}


TEST_F(VmdbSchemaTest, TheDatabasesOwnSubtree)
{
   VmdbResult ret;
   // The fixture's own schema has no /db/ or /rmtDb/ nodes. A result of 1 together with a text
   // means that nothing is set and the schema's default was returned.
   EXPECT_EQ(Read(ctx, "/db/info/cmdEnabled", &ret), "0");
   EXPECT_EQ(ret, 1);
   EXPECT_EQ(Read(ctx, "/db/connection/#1/lastError", &ret), "0");
   EXPECT_EQ(ret, 1);
   // inProgress is one branch of a one-of node, and reading below it fails while it is not the
   // selected branch.
   EXPECT_EQ(Read(ctx, "/rmtDb/#4/info/cmd/##2_1/status/inProgress/percentDone", &ret), "");
   EXPECT_EQ(ret, VMDB_E_ONEOF_VIOLATION);
   EXPECT_EQ(Read(ctx, "/db/info/cmd/##2_1/status/error/errCode", &ret), "");
   // Writing the branch name to status/ selects it. After that errCode can be read and gives its
   // default, -1.
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##2_1/status/", "error"), 0);
   EXPECT_EQ(Read(ctx, "/db/info/cmd/##2_1/status/error/errCode", &ret), "-1");
   EXPECT_EQ(ret, 1);

   /* What a publishing connection's peer may do. */
   const struct {
      const char *path;
      uint32 bits;
      VmdbResult expected;
   } protection[] = {
      {"/db/info/cmd/##/op/", 2, 0},
      {"/db/info/cmd/##/op/query/in/tuplePath/#/", 4, 0},
      {"/db/info/cmd/##/", 2, 0},
      {"/db/info/cmd/##/user/", 2, VMDB_E_ACCESS_DENIED},
      {"/db/info/cmd/##/user/", 1, 0},
      {"/db/info/cmd/##/status/error/errMsg/", 2, VMDB_E_ACCESS_DENIED},
      {"/db/info/cmd/", 2, VMDB_E_ACCESS_DENIED},
      {"/db/info/cmdEnabled/", 2, VMDB_E_ACCESS_DENIED},
      {"/rmtDb/#/info/cmd/##/op/query/out/match/#/path/", 2, 0},
      {"/db/connection/#/type/sub/mountState/req/#/val/path/#/remote/", 2,
       VMDB_E_ACCESS_DENIED},
      {"/db/connection/#/type/pub/mountState/new/", 1, 0},
   };
   for (const auto &p : protection) {
      EXPECT_EQ(VmdbDb_CheckProtection(db, p.path, p.bits), p.expected) << p.path;
   }
   /* Only a subscriber's mounts have remotes. */
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/db/connection/#/type/sub/mountState/val/path/#/doUnset/"));
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/db/connection/#/type/pub/mountState/val/path/#/remote/"));
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/db/connection/#/type/pub/mountState/req/#/val/path/#/local/"));

   /* A request's copy reads the current mounts while unset; "new" leads to it. */
   ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/db/connection/#1/"), 0);
   // The branch is selected before anything under type/sub/ is written.
   ASSERT_EQ(Vmdb_Set(ctx, "type", "sub"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "type/sub/mountState/val/path/#3/local", "/mnt/"), 0);
   // Nothing was written at req/#5. The 1 shows that the text is borrowed from mountState/val and
   // is not a value of its own.
   EXPECT_EQ(Read(ctx, "type/sub/mountState/req/#5/val/path/#3/local", &ret), "/mnt/");
   EXPECT_EQ(ret, 1);
   // "new" is a reference, so the two writes through it land in req/#5. The read at the full path
   // then returns 0, a value really set there.
   ASSERT_EQ(Vmdb_Set(ctx, "type/sub/mountState/new", "/db/connection/#1/type/sub/mountState/req/#5"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "type/sub/mountState/new/status", "error"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "type/sub/mountState/new/status/error", "-14"), 0);
   EXPECT_EQ(Read(ctx, "type/sub/mountState/req/#5/status/error", &ret), "-14");
   EXPECT_EQ(ret, 0);
   // The same mechanism across subtrees: the next read goes to /rmtDb/#2/info/cmdEnabled.
   ASSERT_EQ(Vmdb_Set(ctx, "rmtDb", "/rmtDb/#2/"), 0);
   EXPECT_EQ(Read(ctx, "rmtDb/info/cmdEnabled", &ret), "0");
}


TEST_F(VmdbSchemaTest, CommandElementsAndTheirConnections)
{
   // The id is the text between ## and the first "_" of a private element, so ##12_3 gives 12.
   // Without "_" the result is 1, without a private element it is an invalid argument. An empty
   // id, as in ##_x, still counts as found. A ## inside a name is no mark: x##1_2 is passed over
   // and ##9_0 gives 9.
   const struct {
      const char *path;
      VmdbResult ret;
      const char *id;
      VmdbResult unqualified;
   } ids[] = {
      {"/db/info/cmd/##12_3/op/", 0, "12", 0},
      {"/db/info/cmd/##3/op/", 1, "", 1},
      {"/db/info/", VMDB_E_INVALID_ARG, "", VMDB_E_INVALID_ARG},
      /* The id never runs across a "/". */
      {"/db/info/cmd/##abc/x_y/", 1, "", 1},
      {"##5_1/op/", 0, "5", 0},
      {"/a/#1/##_x/", 0, "", 0},
      {"/a/x##1_2/##9_0", 0, "9", 0},
   };
   for (const auto &c : ids) {
      // The buffer starts with junk to show that id is emptied on the failing paths too.
      char id[VMDB_MAX_PATH] = "junk";
      EXPECT_EQ(Vmdb_GetCmdCnxId(c.path, id), c.ret) << c.path;
      EXPECT_STREQ(id, c.id) << c.path;
      EXPECT_EQ(Vmdb_IsUnqualifiedPrivatePath(c.path), c.unqualified) << c.path;
   }
   // The path has 15 + 250 + 2 = 267 characters.
   std::string tooLong = "/db/info/cmd/##" + std::string(250, '1') + "_/";
   char id[VMDB_MAX_PATH];
   EXPECT_EQ(Vmdb_GetCmdCnxId(tooLong.c_str(), id), VMDB_E_INVALID_PATH);
   /* An id that leaves no room for the tag path is refused, not cut. */
   char out[VMDB_MAX_PATH];
   // This path has just 245 characters, but /db/connection/#, the 240 digits and /tag/ would need
   // 261.
   std::string longId = "/##" + std::string(240, '7') + "_/";
   EXPECT_EQ(Vmdb_GetCmdCnxTagPath(longId.c_str(), out), VMDB_E_INVALID_PATH);

   ASSERT_EQ(Vmdb_GetCmdCnxTagPath("/db/info/cmd/##12_3/op/", out), 0);
   EXPECT_STREQ(out, "/db/connection/#12/tag/");
   EXPECT_EQ(Vmdb_SetCmdCnxTag(ctx, "/db/info/cmd/##12_3/op/", "ui"), 0);
   char *tag = NULL;
   // The tag belongs to the connection, not to the command, so a different path under ##12_3 finds
   // the one stored above.
   EXPECT_EQ(Vmdb_GetCmdCnxTag(ctx, "/db/info/cmd/##12_3/", &tag), 0);
   EXPECT_STREQ(tag, "ui");
   // The text is allocated for the caller, who frees it.
   free(tag);
   // The id has no "_", so no connection can be named and the 1 from the id lookup comes back.
   EXPECT_EQ(Vmdb_SetCmdCnxTag(ctx, "/db/info/cmd/##12/op/", "ui"), 1);

   /* Without a registered connection. */
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   ASSERT_EQ(Vmdb_Set(ctx, "/db/info/cmd/##5_1/user", "alice"), 0);
   // Both fields start with literals. The call must overwrite them without freeing them, and
   // authInfo must become null even though no connection is found.
   VmdbCmdAuthInfo info = {(char *)"x", (char *)"y"};
   EXPECT_EQ(Vmdb_GetCmdAuthInfo(ctx, NULL, "/db/info/cmd/##5_1/op/", &info), 2);
   EXPECT_EQ(info.authInfo, nullptr);
   EXPECT_STREQ(info.user, "alice");
   free(info.user);
   EXPECT_EQ(Vmdb_GetCmdAuthInfo(ctx, NULL, "/db/info/", &info), VMDB_E_INVALID_ARG);
   // Still one line after two calls, so the refused path above is rejected before the connection
   // is looked up.
   EXPECT_EQ(log.Matching("[Vmdb_GetCmdAuthInfo] No connection\n").size(), 1u);
   // Storing auth info needs a registered connection, unlike the tag, which was accepted for
   // connection 12 without one.
   EXPECT_EQ(Vmdb_SetCmdAuthInfo(ctx, "/db/info/cmd/##5_1/", "token"), VMDB_E_NOT_FOUND);
   EXPECT_EQ(log.Matching("[Vmdb_SetCmdAuthInfo] No connection\n").size(), 1u);
}


TEST(VmdbDebugLog, FileNameRunsTheDirectoryValueAndTheThreadIdTogether)
{
   TempDir dir;
   // The child process keeps the changed TMPDIR away from the other tests.
   std::string result = RunInChild([&]() -> std::string {
      std::string prefix = dir.Path("pre");
      // The value has no trailing slash, so the log becomes prevmdb-<thread id>.log beside "pre"
      // and not a file inside it.
      setenv("TMPDIR", prefix.c_str(), 1);
      VmdbDebugLog("first %d\n", 1);
      VmdbDebugLog("second %s\n", "line");
      std::string name = prefix + "vmdb-" + std::to_string(VThread_HostThreadID()) + ".log";
      struct stat st;
      // Existence is tested first because FileText cannot tell a missing file from an empty one.
      CHILD_CHECK(stat(name.c_str(), &st) == 0, "no log file " + name);
      CHILD_CHECK((st.st_mode & 0777) == 0600, "mode");
      // The second call must append to the file that the first one created.
      CHILD_CHECK(FileText(name) == "first 1\nsecond line\n", "text: " + FileText(name));
      return "";
   });
   EXPECT_EQ(result, "");
}


TEST(VmdbDebugLog, APlantedLinkIsNeverWrittenThrough)
{
   TempDir dir;
   std::string result = RunInChild([&]() -> std::string {
      // With the trailing slash the log name falls inside the directory, exactly where the link is
      // placed.
      setenv("TMPDIR", (dir.Path() + "/").c_str(), 1);
      std::string victim = dir.Path("victim");
      {
         // The temporary stream is closed at the end of the statement, so the text is on disk
         // before the log call.
         std::ofstream(victim) << "keep";
      }
      std::string name =
         dir.Path("vmdb-" + std::to_string(VThread_HostThreadID()) + ".log");
      CHILD_CHECK(symlink(victim.c_str(), name.c_str()) == 0, "symlink");
      LogCapture log;
      CHILD_CHECK(log.AttachAlone(), "log");
      // Standard error is diverted just for this call, to keep its output out of the test run, and
      // then restored.
      int saved = dup(2);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      VmdbDebugLog("through %d\n", 1);
      dup2(saved, 2);
      CHILD_CHECK(FileText(victim) == "keep", "victim written: " + FileText(victim));
      CHILD_CHECK(log.Matching("Failed to open VMDB Log file: " + name).size() == 1,
                  "no failure line");
      return "";
   });
   EXPECT_EQ(result, "");
}


TEST_F(VmdbSchemaTest, DumpsAndPathTests)
{
   char *text = NULL;
   size_t size = 0;
   // text and size become valid when the stream is flushed or closed, so fclose must come before
   // the comparison. The buffer then belongs to the test.
   FILE *out = open_memstream(&text, &size);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/x/", "v"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/v/", "e"), 0);
   // The unset tuple stays in the dump with its sequence number raised from 1 to 2. It follows
   // /a/#1/v/ although it was written first, as lines come in key order.
   ASSERT_EQ(Vmdb_Unset(ctx, "/a/x/"), 0);
   VmdbUtil_DumpValues(out, db, "/a/");
   VmdbUpdate *set = VmdbUtil_NewUpdate(&db->pool, VMDB_ACTION_SET, "/a/x/", "w", 3,
                                        FALSE, FALSE);
   // The TRUE here is what makes the trace print LOCAL_UNSET.
   VmdbUpdate *unset = VmdbUtil_NewUpdate(&db->pool, VMDB_ACTION_UNSET, "/p/##1/", NULL,
                                          1, TRUE, FALSE);
   // Records in the pool are linked by offset, not by pointer. One trace call then prints both
   // updates.
   set->next = MemPool_Offset(&db->pool, unset);
   VmdbUtil_TraceUpdates(out, set, &db->pool);
   VmdbUtil_FreeUpdate(&db->pool, set);
   VmdbUtil_FreeUpdate(&db->pool, unset);
   fclose(out);
   EXPECT_EQ(std::string(text), "/a/#1/v/ = e (1)\n"
                                "/a/x/ =  (2) not set\n"
                                "SET /a/x/ -> w (3) (0)\n"
                                "LOCAL_UNSET /p/##1/ ->  (1) (0)\n");
   free(text);

   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // The dump numbers callbacks in path order: /a/#/ is registered second but listed as CB 1. The
   // number in brackets is the flags value given here.
   ASSERT_EQ(Vmdb_RegisterCallback(ctx, "/a/x/", VMDB_CB_SUBTREE, 1), 0);
   ASSERT_EQ(Vmdb_RegisterCallback(ctx, "/a/#/", 3, 2), 0);
   EXPECT_EQ(VmdbUtil_CountCallbacks(db), 2u);
   VmdbUtil_DumpCallbacks(db);
   EXPECT_EQ(log.Matching("CB 1 : /a/#/ (3) \n").size(), 1u);
   EXPECT_EQ(log.Matching("CB 2 : /a/x/ (1) \n").size(), 1u);
   EXPECT_EQ(log.Matching("Total number of callbacks = 2\n").size(), 1u);

   // Indices are reduced to # or ## before the comparison. A null context will do for a plain
   // path, but a missing final "/" is not added and prevents the match.
   EXPECT_TRUE(VmdbUtil_SchemaPathIs(ctx, "/a/#1f/v/", "/a/#/v/"));
   EXPECT_TRUE(VmdbUtil_SchemaPathIs(NULL, "/p/##x_1/", "/p/##/"));
   EXPECT_FALSE(VmdbUtil_SchemaPathIs(NULL, "/p/##x_1", "/p/##/"));
   // /a/stat/ is a reference with the fixed target /t/, so it is followed without a value being
   // set.
   EXPECT_TRUE(VmdbUtil_SchemaPathIs(ctx, "/a/stat/k/", "/t/k/"));
   EXPECT_TRUE(VmdbUtil_IsUsablePath(ctx, "/a/x/"));
   EXPECT_FALSE(VmdbUtil_IsUsablePath(ctx, "/nowhere/"));
   EXPECT_FALSE(VmdbUtil_IsUsablePath(ctx, "../../.."));
   // This reference has the target /a/#, which names no element, so the path becomes usable only
   // after the value /a/#1 is set below.
   EXPECT_FALSE(VmdbUtil_IsUsablePath(ctx, "/a/dyn/"));
   ASSERT_EQ(Vmdb_Set(ctx, "/a/dyn/", "/a/#1"), 0);
   EXPECT_TRUE(VmdbUtil_IsUsablePath(ctx, "/a/dyn/"));
}
