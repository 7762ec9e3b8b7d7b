/*
 * The database's path helpers, which see paths a peer sends. The input
 * is up to three strings separated by NUL bytes. Results fit a path
 * buffer, and the helpers agree with each other: a split path joins back,
 * a schema path is its own schema path, a relative form joins back to the
 * path, and a parsed sequence number formats back to the same value.
 * The connection id of a command path lies within one component.
 */

#include <string.h>

#include <string>
#include <vector>

#include "fuzzUtil.h"
#include "vmdbCtx.h"
#include "vmdbUtil.h"

/* An absolute node path of plain, non-empty components. */
static bool
IsSimpleNodePath(const std::string &p)
{
   if (p.size() < 1 || p.size() > VMDB_MAX_PATH_LEN || p.front() != '/' ||
       p.back() != '/' || p.find("//") != std::string::npos ||
       p.find("..") != std::string::npos) {
      return false;
   }
   return p.find('\0') == std::string::npos;
}

static void
CheckFits(const char *r)
{
   FUZZ_CHECK(r == nullptr || strnlen(r, VMDB_MAX_PATH) <= VMDB_MAX_PATH_LEN);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<std::string> parts(1);
   for (size_t i = 0; i < size && parts.size() <= 3; i++) {
      if (data[i] == 0) {
         parts.emplace_back();
      } else {
         parts.back() += (char)data[i];
      }
   }
   parts.resize(3);
   const char *a = parts[0].c_str();
   const char *b = parts[1].c_str();
   char out[VMDB_MAX_PATH];
   char out2[VMDB_MAX_PATH];

   const char *j = VmdbUtil_JoinPath(a, b, out);
   CheckFits(j);
   if (j != nullptr && j[0] != '\0') {
      FUZZ_CHECK(j[strlen(j) - 1] == '/');
   }
   FUZZ_CHECK((VmdbUtil_MakeAbsPath(a, b, out2) == 0) == (j != nullptr));
   CheckFits(VmdbUtil_JoinPath(nullptr, b, out));
   CheckFits(VmdbUtil_JoinPath(a, nullptr, out));

   const char *rel = VmdbUtil_MakeRelPath(a, b, out);
   if (rel != a) {
      CheckFits(rel);
   }
   if (IsSimpleNodePath(parts[0]) && IsSimpleNodePath(parts[1]) && rel != nullptr) {
      const char *back = VmdbUtil_JoinPath(b, rel, out2);
      FUZZ_CHECK(back != nullptr && parts[0] == back);
   }
   const char *keep = VmdbUtil_MakeRelPathKeepLast(a, b, out);
   if (keep != a) {
      CheckFits(keep);
   }
   CheckFits(VmdbUtil_RelBetween(a, b, parts[2].c_str(), out));

   char *schema = VmdbUtil_SchemaPath(a, out);
   if (schema != nullptr) {
      std::string once = schema;
      FUZZ_CHECK(once.size() <= parts[0].size());
      FUZZ_CHECK(once == VmdbUtil_SchemaPath(once.c_str(), out2));
      FUZZ_CHECK(VmdbUtil_HasNoIndex(a) == VmdbUtil_HasNoIndex(once.c_str()));
   }

   char parent[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH];
   if (VmdbUtil_SplitPath(a, parent, leaf)) {
      std::string whole = std::string(parent) + leaf;
      FUZZ_CHECK(whole == parts[0] || whole + "/" == parts[0]);
      FUZZ_CHECK(VmdbUtil_IsElementPath(a) == (leaf[0] == '#'));
   }
   CheckFits(VmdbUtil_SubtreeEndKey(a, out));

   VmdbUtil_IsValidPath(a);
   VmdbUtil_IsPrivateElementPath(a);
   const char *mark = VmdbUtil_FindPrivateMark(a);
   FUZZ_CHECK(mark == nullptr || (mark >= a + 3 && mark <= a + strlen(a)));

   Bool end;
   VmdbUtil_MatchPattern(a, b, &end);
   if (VmdbUtil_ApplyIndices(b, a, out) == 0) {
      CheckFits(out);
      Bool end2;
      FUZZ_CHECK(VmdbUtil_MatchPattern(out, b, &end2) == 1);
   }
   VmdbUtil_PathEqual(a, b);
   VmdbUtil_StrEqual(a, b);

   int64 seq;
   if (VmdbUtil_ParseSeq(a, &seq)) {
      char text[VMDB_SEQ_TEXT];
      int64 again;
      VmdbUtil_FormatSeq(seq, text, sizeof text);
      FUZZ_CHECK(VmdbUtil_ParseSeq(text, &again) && again == seq);
   }

   char id[VMDB_MAX_PATH];
   VmdbResult idRet = Vmdb_GetCmdCnxId(a, id);
   FUZZ_CHECK(idRet == 0 || idRet == 1 || idRet == VMDB_E_INVALID_ARG ||
              idRet == VMDB_E_INVALID_PATH);
   FUZZ_CHECK(strchr(id, '/') == nullptr && (idRet == 0 || id[0] == '\0'));
   if (idRet >= 0) {
      FUZZ_CHECK(Vmdb_IsUnqualifiedPrivatePath(a) == (idRet == 1));
      if (Vmdb_GetCmdCnxTagPath(a, out) == 0) {
         FUZZ_CHECK(idRet == 0 && strncmp(out, "/db/connection/#", 16) == 0);
         CheckFits(out);
      }
   }

   if (parts[0].size() <= VMDB_MAX_PATH_LEN) {
      char buf[VMDB_MAX_PATH];
      memcpy(buf, a, parts[0].size() + 1);
      if (VmdbUtil_EnterPath(buf, b) == 0) {
         CheckFits(buf);
         VmdbUtil_LeavePath(buf);
         CheckFits(buf);
      }
   }
   return 0;
}
