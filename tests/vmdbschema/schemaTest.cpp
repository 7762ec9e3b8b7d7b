/*
 * schemaTest.cpp --
 *
 *    The golden dump of declared schema nodes.
 */

#include "schemaTest.h"

#include <string.h>

#include <fstream>
#include <set>

#include "testFiles.h"
#include "vmdbInt.h"
#include "vmdbUtil.h"

namespace {

// Turns declared schema nodes into lines of text and compares them with a golden file. Dump takes
// the order from the recorded calls and the content from the database: it gathers each path once,
// and SchemaNodeLine then reads the node back. The calls must therefore come from the run that
// filled the same database. SchemaRunAt makes such a run at a chosen root, and SchemaSection and
// ExpectGolden handle the resulting text.
const char *
TypeLetter(uint32 type)
{
   // Indexed by the numeric type, so the order of the letters matters; 8 and above give "?".
   static const char *const letters[] = {"-", "s", "i", "b", "e", "x", "o", "y"};
   return type < 8 ? letters[type] : "?";
}


std::vector<std::string>
SchemaKeys(VmdbDb *db, const std::string &path)
{
   std::vector<std::string> keys;
   // The lambda captures nothing, so that it can serve as a plain C callback; the vector reaches
   // it through data.
   VmdbDbForEach(db, path.c_str(), TRUE,
                 [](void *data, const char *, const char *key, void *) -> VmdbResult {
                    ((std::vector<std::string> *)data)->push_back(key);
                    return VMDB_S_OK;
                 },
                 &keys);
   return keys;
}

} // namespace


std::vector<std::string>
SchemaKeysBelow(VmdbDb *db, const std::string &path)
{
   std::vector<std::string> keys = SchemaKeys(db, path);
   // Looking at the front is enough: path is a prefix of every key below it and so sorts before
   // them.
   if (!keys.empty() && keys.front() == path) {
      keys.erase(keys.begin());
   }
   return keys;
}


std::string
SchemaNodeLine(VmdbDb *db, const std::string &path, const std::string &base)
{
   VmdbSchemaDecl d = {};
   if (VmdbDb_GetSchema(db, path.c_str(), &d) < 0) {
      return path + "\t<not declared>";
   }
   std::string rel = path.substr(base.size());
   // Drops the closing "/": with base "/vm/#/kvr/", "/vm/#/kvr/view/clip/" becomes "view/clip".
   // The path must be longer than base, as pop_back needs a non-empty string; Dump keeps base
   // itself out.
   rel.pop_back();
   std::string line = rel + "\t" + TypeLetter(d.type) + "\t" + std::to_string(d.protection);
   // An absent field leaves no empty column, so the later fields are told apart by their marks:
   // quotes, braces, "->" or "copy".
   if (d.defaultValue != NULL) {
      line += "\t\"" + std::string(d.defaultValue) + "\"";
   }
   if (d.enumCount > 0) {
      line += "\t{";
      for (int32 i = 0; i < d.enumCount; i++) {
         line.append(i > 0 ? "|" : "").append(d.enumValues[i]);
      }
      line += "}";
   }
   if (d.xrefTarget != NULL) {
      line += "\t-> " + std::string(d.xrefTarget);
   }
   if (d.templateBase != NULL) {
      line += "\tcopy " + std::string(d.templateBase);
   }
   // Released only now, because the strings appended above belong to the declaration.
   VmdbDb_FreeSchemaDecl(db, &d);
   return line;
}


namespace {

// A NULL function takes every call and then sweeps the database; a name restricts the dump to the
// calls made by that function, without the sweep.
std::vector<std::string>
Dump(VmdbDb *db, const std::vector<RecordedCall> &calls, const std::string &base,
     const char *function)
{
   std::vector<std::string> order;
   std::set<std::string> seen;
   auto add = [&](const std::string &path) {
      // A path that is declared again keeps its first place, since insert reports true only once.
      if (path.compare(0, base.size(), base) == 0 && path != base &&
          seen.insert(path).second) {
         order.push_back(path);
      }
   };
   for (const RecordedCall &c : calls) {
      if (function != NULL && strcmp(c.call.function, function) != 0) {
         continue;
      }
      switch (c.call.kind) {
      case VMDB_SCHEMA_CALL_DECLARE:
      case VMDB_SCHEMA_CALL_XREF:
         add(c.FullPath());
         break;
      case VMDB_SCHEMA_CALL_COPY:
         // One copy call makes a whole subtree, so its nodes have to be read from the database.
         for (const std::string &k : SchemaKeys(db, c.FullPath())) {
            add(k);
         }
         break;
      default:
         break;
      }
   }
   if (function == NULL) {
      // This sweep makes the dump complete: a node that no call accounts for still shows up in the
      // comparison.
      for (const std::string &k : SchemaKeys(db, base)) {
         add(k);
      }
   }
   std::vector<std::string> lines;
   for (const std::string &p : order) {
      lines.push_back(SchemaNodeLine(db, p, base));
   }
   return lines;
}

} // namespace


std::vector<std::string>
SchemaDump(VmdbDb *db, const std::vector<RecordedCall> &calls, const std::string &base)
{
   return Dump(db, calls, base, NULL);
}


std::vector<std::string>
SchemaOwnDump(VmdbDb *db, const std::vector<RecordedCall> &calls, const std::string &base,
              const std::string &function)
{
   return Dump(db, calls, base, function.c_str());
}


// Works from the calls alone, so a name that was declared twice is listed twice, unlike in Dump.
std::vector<std::string>
SchemaChildren(const std::vector<RecordedCall> &calls, const std::string &path)
{
   std::vector<std::string> names;
   for (const RecordedCall &c : calls) {
      if ((c.call.kind == VMDB_SCHEMA_CALL_DECLARE || c.call.kind == VMDB_SCHEMA_CALL_XREF ||
           c.call.kind == VMDB_SCHEMA_CALL_COPY) &&
          c.path == path) {
         names.push_back(c.call.name);
      }
   }
   return names;
}


VmdbResult
SchemaRunAt(VmdbSchemaDeclCtx *ctx, VmdbDb *db, const std::string &root, uint32 rootFlags,
            VmdbSchemaDeclFn declare)
{
   VmdbSchema_InitDeclCtx(ctx, db);
   std::vector<std::string> names;
   // Starts behind the leading "/": "/vm/#/kvr/" gives "vm", "#" and "kvr". Text after the last
   // "/" would be dropped.
   for (size_t at = 1, next; (next = root.find('/', at)) != std::string::npos; at = next + 1) {
      names.push_back(root.substr(at, next - at));
   }
   for (size_t i = 0; i < names.size(); i++) {
      if (i + 1 == names.size()) {
         // Replaces the flags of the level on which the root is declared, before Declare and Push
         // use them. For "/" there is no component, and rootFlags goes unused.
         ctx->flags[ctx->depth] = rootFlags;
      }
      VmdbSchema_Declare(ctx, names[i].c_str(), VMDB_TYPE_INNER, NULL, __FILE__, __LINE__);
      VmdbSchema_Push(ctx, __FILE__, __LINE__);
   }
   // Failures of Declare and Push are read from the status, so declare does not run below a root
   // that could not be entered.
   if (ctx->status < 0) {
      return ctx->status;
   }
   const int32 depth = ctx->depth;
   declare(ctx);
   EXPECT_EQ(ctx->depth, depth) << root;
   EXPECT_EQ(ctx->currentPath, root);
   for (size_t i = 0; i < names.size(); i++) {
      VmdbSchema_Pop(ctx, __FILE__, __LINE__);
   }
   return ctx->status;
}


// N tabs give N + 1 fields, so even an empty line yields one empty field.
std::vector<std::string>
SchemaLineFields(const std::string &line)
{
   std::vector<std::string> f;
   size_t at = 0;
   for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      f.push_back(line.substr(at, tab - at));
   }
   f.push_back(line.substr(at));
   return f;
}


std::string
SchemaSection(const std::string &function, const std::string &root, uint32 flags,
              const std::vector<std::string> &lines)
{
   std::string text = function + " at " + root + " with " + std::to_string(flags) + "\n";
   for (const std::string &line : lines) {
      text += line + "\n";
   }
   return text + "\n";
}


void
ExpectGolden(const std::string &text, const std::string &golden)
{
   if (text != ReadFile(golden)) {
      std::string name = golden.substr(golden.rfind('/') + 1);
      // "kvrSchema.golden" is written as "kvrSchema.actual" in the build directory.
      std::string actual = TESSIL_BINARY_DIR "/" + name.substr(0, name.rfind('.')) + ".actual";
      std::ofstream(actual) << text;
      ADD_FAILURE() << "the declared nodes differ from " << golden << "; they are in " << actual;
   }
}


void
SchemaFixture::ExpectDefaults(const std::vector<DefaultRow> &rows)
{
   for (const DefaultRow &r : rows) {
      SCOPED_TRACE(r.path);
      // Choices stay set from row to row, so a later row may have to switch the same one-of again.
      Choose(r.choose);
      VmdbResult ret;
      std::string value = Get(r.path, &ret);
      ASSERT_GE(ret, 0);
      EXPECT_EQ(value, r.value != NULL ? r.value : "");
      char schemaPath[VMDB_MAX_PATH];
      // The schema path ends with "/" and names no instance: "/vm/#1/kvr/vnc/port" is looked up as
      // "/vm/#/kvr/vnc/port/".
      ASSERT_NE(VmdbUtil_SchemaPath((r.path + "/").c_str(), schemaPath), nullptr);
      VmdbSchemaDecl d = Schema(schemaPath);
      EXPECT_EQ(d.type, r.type);
      if (r.value == NULL) {
         EXPECT_EQ(d.defaultValue, nullptr);
      }
      VmdbDb_FreeSchemaDecl(db, &d);
   }
}
