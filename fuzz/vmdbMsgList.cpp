/*
 * Message lists and question answers read back from a database subtree
 * that a peer may have written. The input is lines "path=value" set below
 * the question node /q/ (paths relative to it); every set the schema
 * accepts is stored, then the list and the chosen answer are read. A list
 * read back is complete: every message has an id and a format and every
 * argument a type with a stored form, and it survives being formatted.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzUtil.h"
#include "log.h"
#include "vmdbCtx.h"
#include "vmdbMsgList.h"
#include "vmdbMsgListSchema.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool quiet = (Log_RemoveAllOutputs(), true);
   (void)quiet;
   VmdbDb *db;
   VmdbCtx *ctx;
   if (VmdbDb_Create(&db) != 0) {
      abort();
   }
   FUZZ_CHECK(DeclareQuestionSchema(db) == 0);
   FUZZ_CHECK(Vmdb_AllocCtx(db, &ctx) == 0);
   FUZZ_CHECK(Vmdb_SetCurrentPath(ctx, "/q/") == 0);

   std::string input((const char *)data, size);
   size_t start = 0;
   for (int lines = 0; start < input.size() && lines < 200; lines++) {
      size_t end = input.find('\n', start);
      std::string line = input.substr(start, end == std::string::npos ? end : end - start);
      start = end == std::string::npos ? input.size() : end + 1;
      size_t eq = line.find('=');
      if (eq == std::string::npos || line.find('\0') != std::string::npos) {
         continue;
      }
      Vmdb_Set(ctx, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
   }

   MsgList *list = (MsgList *)0x1;
   VmdbResult ret = VmdbUtil_AllocGetMsgList(ctx, &list);
   FUZZ_CHECK(ret >= 0 || list == NULL);
   for (MsgList *m = ret >= 0 ? list : NULL; m != NULL; m = m->next) {
      FUZZ_CHECK(m->id != NULL && m->format != NULL);
      FUZZ_CHECK(m->numArgs == 0 || m->args != NULL);
      for (uint32 i = 0; i < m->numArgs; i++) {
         int32 type = m->args[i].type;
         FUZZ_CHECK((type >= MSGFMT_TYPE_INT32 && type <= MSGFMT_TYPE_STRING) ||
                    type == MSGFMT_TYPE_ERRNO_STRING);
         FUZZ_CHECK(type < MSGFMT_TYPE_STRING || m->args[i].v.string8 != NULL);
      }
   }
   if (ret >= 0) {
      free(MsgList_ToString(list));
      MsgList_Free(list);
   }
   char *text = NULL;
   if (VmdbUtil_GetChoiceText(ctx, &text) >= 0) {
      free(text);
   }
   char cur[VMDB_MAX_PATH];
   FUZZ_CHECK(Vmdb_GetCurrentPath(ctx, cur) == 0 && strcmp(cur, "/q/") == 0);
   Vmdb_ReleaseCtx(ctx);
   VmdbDb_Release(db);
   return 0;
}
