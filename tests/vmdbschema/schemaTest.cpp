/*
 * schemaTest.cpp --
 *
 *    The golden dump of declared schema nodes.
 */

#include "schemaTest.h"

#include <set>

#include "vmdbInt.h"

namespace {

const char *
TypeLetter(uint32 type)
{
   static const char *const letters[] = {"-", "s", "i", "b", "e", "x", "o", "y"};
   return type < 8 ? letters[type] : "?";
}


std::vector<std::string>
SchemaKeys(VmdbDb *db, const std::string &path)
{
   std::vector<std::string> keys;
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
   rel.pop_back();
   std::string line = rel + "\t" + TypeLetter(d.type) + "\t" + std::to_string(d.protection);
   if (d.defaultValue != NULL) {
      line += "\t\"" + std::string(d.defaultValue) + "\"";
   }
   if (d.enumCount > 0) {
      line += "\t{";
      for (int32 i = 0; i < d.enumCount; i++) {
         line += (i > 0 ? "|" : "") + std::string(d.enumValues[i]);
      }
      line += "}";
   }
   if (d.xrefTarget != NULL) {
      line += "\t-> " + std::string(d.xrefTarget);
   }
   if (d.templateBase != NULL) {
      line += "\tcopy " + std::string(d.templateBase);
   }
   VmdbDb_FreeSchemaDecl(db, &d);
   return line;
}


std::vector<std::string>
SchemaDump(VmdbDb *db, const std::vector<RecordedCall> &calls, const std::string &base)
{
   std::vector<std::string> order;
   std::set<std::string> seen;
   auto add = [&](const std::string &path) {
      if (path.compare(0, base.size(), base) == 0 && path != base &&
          seen.insert(path).second) {
         order.push_back(path);
      }
   };
   for (const RecordedCall &c : calls) {
      switch (c.call.kind) {
      case VMDB_SCHEMA_CALL_DECLARE:
      case VMDB_SCHEMA_CALL_XREF:
         add(c.FullPath());
         break;
      case VMDB_SCHEMA_CALL_COPY:
         for (const std::string &k : SchemaKeys(db, c.FullPath())) {
            add(k);
         }
         break;
      default:
         break;
      }
   }
   for (const std::string &k : SchemaKeys(db, base)) {
      add(k);
   }
   std::vector<std::string> lines;
   for (const std::string &p : order) {
      lines.push_back(SchemaNodeLine(db, p, base));
   }
   return lines;
}
