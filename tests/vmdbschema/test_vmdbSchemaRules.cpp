/*
 * test_vmdbSchemaRules.cpp --
 *
 *    The rules a declaration run follows, on scratch nodes: repeated and
 *    conflicting declarations, required and forbidden defaults, path
 *    lengths, unbalanced depths and the flags a function or fragment
 *    leaves behind; and the listing compiler's refusals.
 */

#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include <string>

#include "posixTestUtil.h"
#include "schemaTest.h"
#include "scratchSchema.h"
#include "testFiles.h"

namespace {

// Path of the listing relative to the source tree. The tests use it twice: to open the file, and
// as the file name they expect in the error messages, since errors raised by listing code name the
// listing line and not a C++ one.
const char kListing[] = "tests/vmdbschema/scratchSchema.lst";

/* The line of the scratch listing that holds text. */
int
ListingLine(const std::string &text)
{
   std::string all = ReadFile(std::string(TESSIL_SOURCE_DIR) + "/" + kListing);
   // The first occurrence counts, so callers pass text specific enough to match the entry they
   // mean, backticks included.
   size_t at = all.find(text);
   return at == std::string::npos ? -1 : 1 + (int)std::count(all.begin(), all.begin() + at, '\n');
}


// Drives the declaration calls by hand on one context, so a test can look at status, depth and
// path after each step. Runs that go through VmdbSchema_RunDeclaration share the same context and
// need no Start() first.
class VmdbSchemaRulesTest : public SchemaFixture {
protected:
   // Gives the test a fresh context. This is needed between cases because a failed status sticks
   // and turns later calls into no-ops. The path is written directly, without a push, so depth
   // does not count its components; it must end in a slash because names are appended to it.
   void Start(const char *path = "/")
   {
      VmdbSchema_InitDeclCtx(&decl, db);
      strcpy(decl.currentPath, path);
   }
   // typeOrList is either a VMDB_TYPE_ number or the address of a NULL-terminated list of enum
   // values cast to an integer. Errors raised through here carry the line of this helper, not that
   // of the test calling it.
   void Declare(const char *name, uintptr_t typeOrList, const char *def)
   {
      VmdbSchema_Declare(&decl, name, typeOrList, def, __FILE__, __LINE__);
   }

   VmdbSchemaDeclCtx decl;
};

// The three lists differ in one respect each: kOffOn holds the same values in another order, and
// kOnOffAuto begins like kOnOff but is longer, so comparing only the common part would miss the
// difference.
const char *const kOnOff[] = {"on", "off", NULL};
const char *const kOffOn[] = {"off", "on", NULL};
const char *const kOnOffAuto[] = {"on", "off", "auto", NULL};

} // namespace


TEST_F(VmdbSchemaRulesTest, RepeatsPassAndConflictsStopTheRun)
{
   ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, ScratchSchema_DeclareRules, __FILE__,
                                       __LINE__),
             0);

   /* An exact repetition answers 1 and the run goes on. */
   Start("/rules/inner/");
   // Same name, type and default as the listing already declared at /rules/inner/, so this is a
   // repetition and not a conflict.
   Declare("same", VMDB_TYPE_INTEGER, "4");
   EXPECT_EQ(decl.status, VMDB_S_FALSE);
   ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, ScratchSchema_DeclareRulesAgain, __FILE__,
                                       __LINE__),
             0);
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/rules/again/"));
   EXPECT_TRUE(Errors().empty());

   /* A conflict two levels down: reported once, then nothing happens. */
   int starterLine = __LINE__ + 2;
   EXPECT_EQ(VmdbSchema_RunDeclaration(&decl, db, ScratchSchema_DeclareMismatch, __FILE__,
                                       starterLine),
             VMDB_E_FAIL);
   // Depth and path stay where the conflict happened, because the pops that would have led back to
   // the root are skipped once the status is negative.
   EXPECT_EQ(decl.depth, 2);
   EXPECT_STREQ(decl.currentPath, "/rules/inner/");
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/rules/inner/later/"));
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/rules/unreached/"));
   std::vector<std::string> errors = Errors();
   // One conflict gives two entries: the first names the listing line with the mismatch, the
   // second the place that started the run, with the general failure -1.
   ASSERT_EQ(errors.size(), 2u);
   std::string where = std::string(kListing) + ":" +
                       std::to_string(ListingLine("- `rules/inner`: `same` i \"5\""));
   EXPECT_NE(errors[0].find(where + ": Schema declaration error: -13, Schema mismatch\n"),
             std::string::npos)
      << errors[0];
   EXPECT_NE(errors[1].find(std::string(__FILE__) + ":" + std::to_string(starterLine) +
                            ": Schema declaration error: -1, VMDB failure\n"),
             std::string::npos)
      << errors[1];
   // The refused declaration asked for "5"; the node still has the default it was first given.
   VmdbSchemaDecl d = Schema("/rules/inner/same/");
   EXPECT_STREQ(d.defaultValue, "4");
   VmdbDb_FreeSchemaDecl(db, &d);
}


// Each row declares a node and then declares it again with one difference. The second call must
// fail, and all that follows on the same context must do nothing.
TEST_F(VmdbSchemaRulesTest, ConflictingRedeclarations)
{
   const struct {
      const char *what;
      uintptr_t firstType;
      const char *firstDefault;
      uintptr_t type;
      const char *def;
   } rows[] = {
      {"default", VMDB_TYPE_INTEGER, "4", VMDB_TYPE_INTEGER, "5"},
      {"type", VMDB_TYPE_STRING, "4", VMDB_TYPE_INTEGER, "4"},
      {"enum order", (uintptr_t)kOnOff, "on", (uintptr_t)kOffOn, "on"},
      {"enum count", (uintptr_t)kOnOff, "on", (uintptr_t)kOnOffAuto, "on"},
      {"default dropped", VMDB_TYPE_STRING, "x", VMDB_TYPE_STRING, NULL},
   };
   // The rows share one database, so each gets its own node name; otherwise a row would meet the
   // declaration of the one before.
   int n = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      std::string name = "node" + std::to_string(n++);
      Start();
      Declare(name.c_str(), r.firstType, r.firstDefault);
      ASSERT_EQ(decl.status, 0);
      // The log keeps growing from row to row, so the check is on the increase and not on the
      // total.
      size_t before = Errors().size();
      Declare(name.c_str(), r.type, r.def);
      EXPECT_EQ(decl.status, VMDB_E_SCHEMA_MISMATCH);
      // Calls made after the failure. If they were carried out, /follower/ would exist and the
      // second pop would go below depth 0 and log an error of its own. Instead the status, depth
      // and last name remain those of the conflict.
      Declare("follower", VMDB_TYPE_STRING, NULL);
      VmdbSchema_Push(&decl, __FILE__, __LINE__);
      VmdbSchema_Pop(&decl, __FILE__, __LINE__);
      VmdbSchema_Pop(&decl, __FILE__, __LINE__);
      EXPECT_EQ(decl.status, VMDB_E_SCHEMA_MISMATCH);
      EXPECT_EQ(decl.depth, 0);
      EXPECT_STREQ(decl.lastName, name.c_str());
      EXPECT_FALSE(VmdbDb_SchemaExists(db, "/follower/"));
      EXPECT_EQ(Errors().size(), before + 1);
   }
}


TEST_F(VmdbSchemaRulesTest, DefaultsTheTypesAskFor)
{
   // Integer, bool and enum nodes need a default, string and binary nodes may go without, and
   // inner nodes may not have one. An integer default may have a leading space and trailing text,
   // as " -12px" shows, while "abc" is refused. The last row's 8 is not a known type and gives a
   // different error from a bad default.
   const struct {
      uintptr_t type;
      const char *def;
      VmdbResult expected;
   } rows[] = {
      {VMDB_TYPE_INTEGER, NULL, VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_BOOL, NULL, VMDB_E_TYPE_MISMATCH},
      {(uintptr_t)kOnOff, NULL, VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_INNER, "x", VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_INNER, "", VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_INTEGER, "abc", VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_BOOL, "2", VMDB_E_TYPE_MISMATCH},
      {(uintptr_t)kOnOff, "auto", VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_BINARY, "0", 0},
      {VMDB_TYPE_BINARY, NULL, 0},
      {VMDB_TYPE_BINARY, "a b", VMDB_E_TYPE_MISMATCH},
      {VMDB_TYPE_STRING, NULL, 0},
      {VMDB_TYPE_INTEGER, " -12px", 0},
      {VMDB_TYPE_BOOL, "1", 0},
      {(uintptr_t)kOnOff, "off", 0},
      {8, NULL, VMDB_E_INVALID_TYPE},
   };
   int n = 0;
   for (const auto &r : rows) {
      std::string name = std::string("d").append(std::to_string(n++));
      SCOPED_TRACE(name);
      Start();
      Declare(name.c_str(), r.type, r.def);
      EXPECT_EQ(decl.status, r.expected);
      // A refused declaration must leave no node behind, so existence has to agree with the sign
      // of the expected result.
      EXPECT_EQ(VmdbDb_SchemaExists(db, ("/" + name + "/").c_str()), r.expected >= 0);
   }
   // d0 is the integer without a default, and the message shows nothing after "value=". The
   // slashes around the name keep d10 and later names from matching.
   std::vector<std::string> types = log.Matching("VmdbDbCheckDataType failed for path=/d0/");
   ASSERT_EQ(types.size(), 1u);
   EXPECT_NE(types[0].find("and value=: (-11) Type mismatch\n"), std::string::npos);
}


TEST_F(VmdbSchemaRulesTest, PathsAndDepths)
{
   /* 253 characters with the final slash fit; one more does not. */
   std::string longest(VMDB_MAX_PATH_LEN - 2, 'n');
   Start();
   Declare(longest.c_str(), VMDB_TYPE_INNER, NULL);
   EXPECT_EQ(decl.status, 0);
   VmdbSchema_Push(&decl, __FILE__, __LINE__);
   EXPECT_EQ(decl.status, 0);
   // The leading slash, the name of VMDB_MAX_PATH_LEN - 2 characters and the final slash add up to
   // exactly the limit.
   EXPECT_EQ(strlen(decl.currentPath), (size_t)VMDB_MAX_PATH_LEN);
   // The path is already full, so even a one-letter name is too long below it.
   Declare("x", VMDB_TYPE_STRING, NULL);
   EXPECT_EQ(decl.status, VMDB_E_INVALID_PATH);
   // The context has failed by now; without a new start the next declaration would be skipped and
   // would merely show the old status.
   Start();
   Declare((longest + "n").c_str(), VMDB_TYPE_INNER, NULL);
   EXPECT_EQ(decl.status, VMDB_E_INVALID_PATH);

   /* A pop at depth 0 has nowhere to go. */
   Start();
   size_t before = Errors().size();
   VmdbSchema_Pop(&decl, __FILE__, __LINE__);
   EXPECT_EQ(decl.status, VMDB_E_FAIL);
   EXPECT_EQ(Errors().size(), before + 1);
   EXPECT_NE(Errors().back().find("Schema declaration error: -1, VMDB failure\n"),
             std::string::npos);

   /* Moving above "/" is an invalid path. */
   char path[VMDB_MAX_PATH] = "/a/";
   // From "/a/" the first ".." reaches "/" and the second has nowhere to go. The move fails as a
   // whole: the next one still starts from "/a/", which is why it ends at "/a/b/c/".
   EXPECT_EQ(VmdbSchema_SetPath(path, "../.."), VMDB_E_INVALID_PATH);
   EXPECT_EQ(VmdbSchema_SetPath(path, "b/c"), 0);
   EXPECT_STREQ(path, "/a/b/c/");
}


/*
 * A marker changes the word of its depth; a function gives its caller's
 * word back, a fragment does not.
 */
TEST_F(VmdbSchemaRulesTest, FlagsAFunctionAndAFragmentLeave)
{
   // Must exist before the run starts, as it collects the calls while they are made.
   CallRecorder recorder;
   ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, ScratchSchema_DeclareFlagRules, __FILE__,
                                       __LINE__),
             0);
   EXPECT_EQ(Flags("/flagRules/"), 1u);
   EXPECT_EQ(Flags("/flagRules/marked/"), 7u);
   EXPECT_EQ(Flags("/flagRules/fragMarked/"), 2u);
   EXPECT_EQ(Flags("/flagRules/afterFunction/"), 1u);
   EXPECT_EQ(Flags("/flagRules/afterFragment/"), 2u);
   // Flag words are kept per depth, so the 2 left at depth 1 does not reach the word at depth 0.
   EXPECT_EQ(decl.flags[0], 1u);

   /* The calls the interpreter made, in order. */
   std::string calls;
   for (const RecordedCall &r : recorder.calls) {
      // Indexed by the call's kind, so the names must stay in the order of the VMDB_SCHEMA_CALL_
      // values.
      static const char *const kinds[] = {"declare", "push", "pop", "flags", "copy", "xref"};
      const VmdbSchemaCall &c = r.call;
      calls += kinds[c.kind];
      if (c.name != NULL) {
         calls.append(" ").append(c.name);
      }
      if (c.kind == VMDB_SCHEMA_CALL_SET_FLAGS) {
         calls.append(" ").append(std::to_string(c.flags));
      }
      calls.append("@").append(std::to_string(c.depth)).append(";");
   }
   // The "flags 1@1" before afterFunction is the function giving the word back. After the second
   // "flags 2@1", which comes from the fragment, there is no such call, so afterFragment gets 2.
   // The second fragMarked is an exact repetition and does not stop the run.
   EXPECT_EQ(calls, "declare flagRules@0;push@0;flags 7@1;declare marked@1;flags 2@1;"
                    "declare fragMarked@1;flags 1@1;declare afterFunction@1;flags 2@1;"
                    "declare fragMarked@1;declare afterFragment@1;pop@1;flags 1@0;");
}


/*
 * A group closed by {flags kept} gives back the word in force where it
 * began, at its own depth: 1 or 7 as the caller had it, where a literal
 * marker would write one value under every caller.
 */
TEST_F(VmdbSchemaRulesTest, KeptMarkersGiveTheGroupsWordBack)
{
   CallRecorder recorder;
   // Running under both 1 and 7 tells a restored word from a fixed one: back/ and last/ must
   // follow the caller's word, while literal/ is 2 either way.
   for (uint32 word : {1u, 7u}) {
      std::string root = "/kept" + std::to_string(word) + "/";
      ASSERT_EQ(SchemaRunAt(&decl, db, root, word, ScratchSchema_DeclareKept), 0);
      const struct {
         const char *path;
         uint32 flags;
      } rows[] = {
         {"plain/", word},   {"marked/", 0},        {"inner/", 7},
         {"inner/first/", 7}, {"inner/zero/", 0},    {"inner/restored/", 7},
         {"again/", 7},       {"back/", word},        {"literal/", 2},
         {"literal/x/", 2},   {"last/", word},
      };
      for (const auto &r : rows) {
         EXPECT_EQ(Flags(root + r.path), r.flags) << root << r.path;
      }
   }
   EXPECT_TRUE(Errors().empty());

   /* The words written at the root's depth under 7, in order. */
   std::string writes;
   // Only writes at depth 1 are collected; the markers among the children of inner/ write at depth
   // 2 and are left out.
   for (const RecordedCall &r : recorder.calls) {
      if (r.call.kind == VMDB_SCHEMA_CALL_SET_FLAGS && r.path == "/kept7/" &&
          r.call.depth == 1) {
         writes += std::to_string(r.call.flags) + " ";
      }
   }
   // In order: 0 for marked, 7 for inner, 7 restored for back, 2 for literal, 7 restored for last,
   // and 7 as the function ends. A restoring write is made even if the word in force is already
   // the same.
   EXPECT_EQ(writes, "0 7 7 2 7 7 ");
}


/*
 * A line below nodes a called fragment declared: the block moves into the
 * node and back, keeping the depth, so the added record carries the word
 * written before the move and the state's sibling its caller's word.
 */
TEST_F(VmdbSchemaRulesTest, PathMovesAddChildrenBelowCalledNodes)
{
   CallRecorder recorder;
   ASSERT_EQ(SchemaRunAt(&decl, db, "/m/", 1, ScratchSchema_DeclareMoved), 0);
   EXPECT_TRUE(Errors().empty());
   const struct {
      const char *path;
      uint32 flags;
   } rows[] = {
      {"moved/", 1}, {"moved/req/#/cancel/", 7}, {"moved/req/#/param/", 2},
      {"moved/req/#/param/x/", 2}, {"moved/req/#/more/", 2}, {"moved/new/", 7}, {"after/", 1},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Flags(std::string("/m/") + r.path), r.flags) << r.path;
   }
   // Order matters here: the records added through the path move, param and more, come after the
   // children the node already had.
   EXPECT_EQ(SchemaChildren(recorder.calls, "/m/moved/req/#/"),
             (std::vector<std::string>{"val", "allowCancel", "status", "answer", "cancel",
                                       "param", "more"}));

   /* The word, the move, the record, the move back, each at the state's depth. */
   std::string steps;
   bool on = false;
   for (const RecordedCall &r : recorder.calls) {
      const VmdbSchemaCall &c = r.call;
      // Calls made inside the called fragment are dropped, and so is what the block itself does
      // before its first flags call; what remains is the part around the move.
      if (strcmp(c.function, "ScratchSchema_DeclareMoved") != 0) {
         continue;
      }
      on = on || c.kind == VMDB_SCHEMA_CALL_SET_FLAGS;
      if (!on) {
         continue;
      }
      // The final branch takes whatever is left as a pop, so a copy or xref call in this block
      // would show up as "pop".
      steps += c.kind == VMDB_SCHEMA_CALL_SET_PATH ? "move " + std::string(c.text)
               : c.kind == VMDB_SCHEMA_CALL_SET_FLAGS ? "flags " + std::to_string(c.flags)
               : c.kind == VMDB_SCHEMA_CALL_DECLARE   ? "declare " + std::string(c.name)
               : c.kind == VMDB_SCHEMA_CALL_PUSH      ? std::string("push")
                                                      : std::string("pop");
      steps += "@" + std::to_string(c.depth) + " " + r.path + ";";
   }
   // The path printed is the one before the call takes effect. Between the two moves it is two
   // components deeper while depth stays 2, so the word written at depth 2 also covers param and
   // more. The move back has to come before the pop, which removes one component and must find
   // /m/moved/ to arrive at /m/.
   EXPECT_EQ(steps, "flags 2@2 /m/moved/;move req/#@2 /m/moved/;declare param@2 /m/moved/req/#/;"
                    "push@2 /m/moved/req/#/;declare x@3 /m/moved/req/#/param/;"
                    "pop@3 /m/moved/req/#/param/;declare more@2 /m/moved/req/#/;"
                    "move ../..@2 /m/moved/req/#/;pop@2 /m/moved/;declare after@1 /m/;"
                    "flags 1@1 /m/;");

   /* A move the path cannot take: -16, reported with its line; nothing after it. */
   std::string name(VMDB_MAX_PATH_LEN - 20, 'r');
   Start();
   Declare(name.c_str(), VMDB_TYPE_INNER, NULL);
   VmdbSchema_Push(&decl, __FILE__, __LINE__);
   ASSERT_EQ(decl.status, 0);
   // Called directly and not through VmdbSchema_RunDeclaration, so the starter's second error is
   // not added and the log holds one entry.
   ScratchSchema_DeclareFar(&decl);
   EXPECT_EQ(decl.status, VMDB_E_INVALID_PATH);
   EXPECT_EQ(decl.currentPath, "/" + name + "/m/");
   EXPECT_EQ(decl.lastName, nullptr);
   ASSERT_EQ(Errors().size(), 1u);
   EXPECT_NE(Errors()[0].find(std::string(kListing) + ":" +
                              std::to_string(ListingLine("- `m/beyond/the/node/it/made`")) +
                              ": Schema declaration error: -16, Invalid path"),
             std::string::npos)
      << Errors()[0];
   // Nothing is rolled back: nodes declared before the failed move remain.
   EXPECT_EQ(Flags("/" + name + "/m/fragMarked/"), 2u);
   VmdbSchemaDecl d = {};
   // "/after/" would have fitted within the limit, so it is missing because the run had stopped.
   EXPECT_EQ(VmdbDb_GetSchema(db, ("/" + name + "/after/").c_str(), &d), VMDB_E_NOT_FOUND);
}


/* Listings the compiler refuses, each named with its file and line. */
TEST(SchemaListingCompiler, RefusesWhatDoesNotFit)
{
   std::string values;
   // Values v0 to v255 make 256, one more than an enum may have.
   for (int i = 0; i < 256; i++) {
      values.append(i > 0 ? "|v" : "v").append(std::to_string(i));
   }
   const struct {
      const char *text;
      const char *message;
   } rows[] = {
      {"function `F`\n- `.`: `a`\n", "bad.lst:2: a has no line"},
      {"function `F`\n- `.`: `a` s\n- `b`: `c` s\n", "bad.lst:3: b is no child"},
      {"function `F`\n- `.`: `a` s; `a` i \"1\"\n", "bad.lst:2: a declared twice"},
      {"function `F`\n- `.`: `a` q\n", "bad.lst:2: a: cannot read"},
      {"function `F`\n- `a`: `b` s\n", "bad.lst:2: the first line of F is `.`"},
      {"function `F`\n- `.`: `a` x ../b\n- `a`: `b` s\n", "bad.lst:3: a is no inner node"},
      {"function `F`\n- `.`: `a` copy ../b\n- `a`: `b` s\n", "bad.lst:3: a is no inner node"},
      {"- `.`: `a` s\n", "bad.lst:1: a listing line before the first block"},
      {"function `F`\n- `.`: `a` empty\n- `a`: `b` s\n", "bad.lst:2: a is empty but has a line"},
      {"function `F`\n- `.`: `a` {flags x} s\n", "bad.lst:2: bad flags marker"},
      {"function `F`\n- `.`: `a` s 0\n", "bad.lst:2: a: a default is quoted"},
      {"function `F`\n- `.`: `a` s; $\n", "bad.lst:2: a child starts with its name"},
      {"function `F`\n- `.`: `a` s \"x\" }\n", "bad.lst:2: stray characters"},
      {"function `F`\n- `.`: `a` {flags kept} s\n", "bad.lst:2: a: {flags kept} closes no group"},
      {"function `F`\n- `.`: `a` {flags 7} s; `b` {flags kept} s; `c` {flags kept} s\n",
       "bad.lst:2: c: {flags kept} closes no group"},
      {"function `F`\n- `.`: `a` {flags 7}\n- `a`: `b` {flags kept} s\n",
       "bad.lst:3: b: {flags kept} closes no group"},
      {"function `F`\n- `.`: `a` {flags kep} s\n", "bad.lst:2: bad flags marker"},
      {"function `F`\n- `.`: `a`\n- `a`: {set path} `b` s\n",
       "bad.lst:3: a is declared by its block: no path move"},
      {"function `F`\n- `.`: `a`\n- `a`: `b` s\n- `a/c/d`: {set path} `e` s\n",
       "bad.lst:4: a/c/d: no call at a declares it"},
      {"function `F`\n- `.`: + `G`; `a` empty\n- `a/x`: {set path} `e` s\n",
       "bad.lst:3: a/x is declared by its block: no path move"},
      {"function `F`\n- `.`: + `G`\n- `r/#`: {set path} `a` s; {set path} `b` s\n",
       "bad.lst:3: r/#: {set path} twice"},
      {nullptr, "bad.lst:2: e: more than 255 values"},
      {"", "bad.lst:18: x: a group more than 15 levels down"},
   };
   TempDir dir;
   ASSERT_FALSE(dir.Path().empty());
   for (const auto &r : rows) {
      // The last two rows have no text of their own because their listings are too long to write
      // out; they are put together here.
      std::string text = r.text != nullptr ? r.text
                                           : "function `F`\n- `.`: `e` e {" + values + "} \"v0\"\n";
      if (text.empty()) {
         /* A group on the line sixteen levels below `.`. */
         text = "function `F`\n- `.`: `n`\n";
         std::string path = "n";
         for (int depth = 1; depth < 16; depth++, path += "/n") {
            text += "- `" + path + "`: `n`\n";
         }
         text += "- `" + path + "`: `w` {flags 7} s; `x` {flags kept} s\n";
      }
      ASSERT_TRUE(WriteFile(dir.Path("bad.lst"), text));
      int status;
      // stderr is folded into the output so that the message is found whichever stream it is
      // written to.
      std::string out = RunShell("/usr/bin/python3 " TESSIL_SOURCE_DIR "/lib/vmdbschema/genSchema.py"
                                 " --listing " + dir.Path("bad.lst") + " --top " + dir.Path() +
                                 " --out " + dir.Path("bad.cpp") + " 2>&1",
                                 &status);
      // Requires a normal exit with status 1, so a compiler killed by a signal does not pass as a
      // refusal.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << r.message;
      EXPECT_NE(out.find(r.message), std::string::npos) << out;
      // A refused listing must leave no output. The directory is shared by the rows, so a file
      // left by one would also fail the ones after it.
      EXPECT_FALSE(PathExists(dir.Path("bad.cpp")));
   }
}
