/*
 * Whole dictionary files, with any declared encoding: what loads, written
 * back and loaded again, gives the same entries. The same text loaded from
 * a string (where a lone CR belongs to its line) is written in a form that
 * reads back the same from a string and from a file.
 */

#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "fuzzUtil.h"
#include "log.h"
#include "msgList.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Entries;

void
Collect(const char *name, const char *value, int, void *clientData)
{
   ((Entries *)clientData)->emplace_back(name, value != NULL ? value : "<null>");
}

Entries
EntriesOf(Dictionary *dict)
{
   Entries entries;
   Dictionary_ForEachEntry(dict, Collect, &entries, FALSE);
   return entries;
}

/* The written form of dict, as a file or as a string. */
bool
Written(Dictionary *dict, std::string *text)
{
   char *buf = NULL;
   size_t len = 0;

   if (!Dictionary_WriteToBuffer(dict, TRUE, &buf, &len)) {
      return false;
   }
   text->assign(buf, len - 1);
   free(buf);
   return true;
}

/* Reading text back, from a file and from a string, gives want's entries. */
void
CheckReadsBack(const std::string &text, const Entries &want, bool fromString)
{
   FuzzMemFile written((const uint8_t *)text.data(), text.size());
   Dictionary *again = Dictionary_New();
   MsgList *msgs = NULL;
   FUZZ_CHECK(Dictionary_Load(again, written.Path(), &msgs));
   FUZZ_CHECK(EntriesOf(again) == want);
   MsgList_Free(msgs);
   msgs = NULL;
   if (fromString) {
      FUZZ_CHECK(Dictionary_LoadFromString(again, text.c_str(), FALSE, &msgs));
      FUZZ_CHECK(EntriesOf(again) == want);
      MsgList_Free(msgs);
   }
   Dictionary_Destroy(again);
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   /* Syntax errors are logged; nothing of that is the target's output. */
   Log_SetModuleStderrLevel(0, -1);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzMemFile file(data, size);
   Dictionary *dict = Dictionary_New();
   MsgList *msgs = NULL;
   std::string text;

   if (Dictionary_Load(dict, file.Path(), &msgs) && Written(dict, &text)) {
      CheckReadsBack(text, EntriesOf(dict), false);
   }
   MsgList_Free(msgs);
   msgs = NULL;

   /* The string form ends at the first NUL, as a C string does. */
   std::string input((const char *)data, size);
   if (Dictionary_LoadFromString(dict, input.c_str(), FALSE, &msgs) &&
       Written(dict, &text)) {
      CheckReadsBack(text, EntriesOf(dict), true);
   }
   MsgList_Free(msgs);
   Dictionary_Destroy(dict);
   return 0;
}
