/*
 * schemaTest.h --
 *
 *    What the schema tests share: a fresh database with a context on it
 *    and the log captured, a recorder of the interpreter's primitive
 *    calls, and a text dump of declared schema nodes.
 */

#ifndef SCHEMA_TEST_H
#define SCHEMA_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logCapture.h"
#include "vmdbCtx.h"
#include "vmdbDb.h"
#include "vmdbSchema.h"
#include "vmdbSchemaRunInt.h"

/* One primitive call as the interpreter made it, with its path kept. */
struct RecordedCall {
   VmdbSchemaCall call;
   std::string path;               /* the current path before the call */

   std::string FullPath() const { return path + call.name + "/"; }
};

/* Records every primitive call while it lives. */
class CallRecorder {
public:
   CallRecorder() { VmdbSchemaRunSetTrace(Record, this); }
   ~CallRecorder() { VmdbSchemaRunSetTrace(NULL, NULL); }

   std::vector<RecordedCall> calls;

private:
   static void Record(void *data, const VmdbSchemaCall *c)
   {
      ((CallRecorder *)data)->calls.push_back({*c, c->path});
   }
};

/*
 * One node as the golden dump writes it: path relative to base, type
 * letter, flags, "default", {values}, the cross-reference target or the
 * copy's source, tab-separated.
 */
std::string SchemaNodeLine(VmdbDb *db, const std::string &path, const std::string &base);

/* The schema nodes below path (path itself excluded), in path order. */
std::vector<std::string> SchemaKeysBelow(VmdbDb *db, const std::string &path);

/*
 * The nodes below base (base itself excluded) in declaration order: the
 * order of the recorded calls, a copy's nodes in path order after its
 * root. Nodes that the calls do not account for are listed last.
 */
std::vector<std::string> SchemaDump(VmdbDb *db, const std::vector<RecordedCall> &calls,
                                    const std::string &base);

/*
 * The nodes below base that the steps of one declaration function made
 * themselves, in declaration order: a function it calls declares its own.
 */
std::vector<std::string> SchemaOwnDump(VmdbDb *db, const std::vector<RecordedCall> &calls,
                                       const std::string &base, const std::string &function);

/* The names declared right below path, in declaration order. */
std::vector<std::string> SchemaChildren(const std::vector<RecordedCall> &calls,
                                        const std::string &path);

/*
 * Runs declare at root, a schema path ending with "/", as its callers in
 * the tree do: from "/" each component is declared as an inner node (a
 * repetition passes) and entered, the root itself with rootFlags, which
 * declare then finds in force; afterwards back to "/". Expects declare to
 * come back at the root with its depth. Answers the context's status.
 */
VmdbResult SchemaRunAt(VmdbSchemaDeclCtx *ctx, VmdbDb *db, const std::string &root,
                       uint32 rootFlags, VmdbSchemaDeclFn declare);

/* A dump line's tab-separated fields: path, type, flags, then the rest. */
std::vector<std::string> SchemaLineFields(const std::string &line);

/* A section of a golden dump: a head line naming the place, the lines, a blank line. */
std::string SchemaSection(const std::string &function, const std::string &root, uint32 flags,
                          const std::vector<std::string> &lines);

/* Compares text with the golden file; a difference is written beside the build. */
void ExpectGolden(const std::string &text, const std::string &golden);

/*
 * A value read through a context: the one-of nodes to set on the way (in
 * order, with the alternative), the data path, the node's type and the
 * value an unset node reads.
 */
struct DefaultRow {
   std::vector<std::pair<std::string, std::string>> choose;
   std::string path;
   uint32 type;
   const char *value;              /* NULL: declared without a default */
};

class SchemaFixture : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      ASSERT_EQ(VmdbDb_Create(&db), 0);
      ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   }
   void TearDown() override
   {
      Vmdb_ReleaseCtx(ctx);
      EXPECT_EQ(VmdbDb_Release(db), 0u);
   }

   /* The value read at path (the default while unset), or the failure. */
   std::string Get(const std::string &path, VmdbResult *ret = NULL)
   {
      char buf[VMDB_MAX_PATH];
      VmdbResult r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
      if (ret != NULL) {
         *ret = r;
      }
      return r < 0 ? std::string("<").append(std::to_string(r)).append(">") : std::string(buf);
   }

   VmdbSchemaDecl Schema(const std::string &path)
   {
      VmdbSchemaDecl d = {};
      EXPECT_EQ(VmdbDb_GetSchema(db, path.c_str(), &d), 0) << path;
      return d;
   }

   uint32 Flags(const std::string &path)
   {
      VmdbSchemaDecl d = Schema(path);
      uint32 flags = d.protection;
      VmdbDb_FreeSchemaDecl(db, &d);
      return flags;
   }

   uint32 Type(const std::string &path)
   {
      VmdbSchemaDecl d = Schema(path);
      uint32 type = d.type;
      VmdbDb_FreeSchemaDecl(db, &d);
      return type;
   }

   /* An enumeration node's values, in order. */
   std::vector<std::string> Values(const std::string &path)
   {
      VmdbSchemaDecl d = Schema(path);
      std::vector<std::string> values(d.enumValues, d.enumValues + d.enumCount);
      VmdbDb_FreeSchemaDecl(db, &d);
      return values;
   }

   std::vector<std::string> Errors() { return log.Matching("Schema declaration error"); }

   /* Sets the one-of nodes on the way to a value, in order. */
   void Choose(const std::vector<std::pair<std::string, std::string>> &choices)
   {
      for (const auto &c : choices) {
         ASSERT_EQ(Vmdb_Set(ctx, c.first.c_str(), c.second.c_str()), 0) << c.first;
      }
   }

   /* Each row read back, with its node's type and default. */
   void ExpectDefaults(const std::vector<DefaultRow> &rows);

   LogCapture log;
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

/* One declaration function at its place, as a section of a golden dump. */
struct SchemaOwnSection {
   const char *function;
   const char *root;
   uint32 flags;                   /* in force there */
   size_t own;                     /* nodes its own steps declare */
};

/* A fixture that records every call its runs make and dumps from them. */
class RecordedSchemaFixture : public SchemaFixture {
protected:
   /* Runs fn at root with flags, as SchemaRunAt does; no failure is logged. */
   void Run(const std::string &root, uint32 flags, VmdbSchemaDeclFn fn)
   {
      VmdbSchemaDeclCtx decl;
      ASSERT_EQ(SchemaRunAt(&decl, db, root, flags, fn), 0) << root;
      ASSERT_EQ(decl.depth, 0);
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
   }

   std::vector<std::string> Dump(const std::string &base)
   {
      return SchemaDump(db, recorder.calls, base);
   }

   std::vector<std::string> Own(const std::string &base, const std::string &function)
   {
      return SchemaOwnDump(db, recorder.calls, base, function);
   }

   std::vector<std::string> Children(const std::string &path)
   {
      return SchemaChildren(recorder.calls, path);
   }

   /* Each function's own nodes, counted and compared with the golden's sections. */
   template <size_t N>
   void ExpectOwnSections(const SchemaOwnSection (&sections)[N], const std::string &golden)
   {
      std::string text;
      for (const SchemaOwnSection &s : sections) {
         std::vector<std::string> lines = Own(s.root, s.function);
         EXPECT_EQ(lines.size(), s.own) << s.function;
         text += SchemaSection(s.function, s.root, s.flags, lines);
      }
      ExpectGolden(text, golden);
   }

   CallRecorder recorder;
};

#endif /* SCHEMA_TEST_H */
