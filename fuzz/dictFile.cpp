/*
 * Whole dictionary files, with any declared encoding: what loads, written
 * back and loaded again, gives the same entries.
 */

#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "fuzzUtil.h"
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

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzMemFile file(data, size);
   Dictionary *dict = Dictionary_New();
   MsgList *msgs = NULL;

   if (Dictionary_Load(dict, file.Path(), &msgs)) {
      char *buf = NULL;
      size_t len = 0;
      if (Dictionary_WriteToBuffer(dict, TRUE, &buf, &len)) {
         FuzzMemFile written((const uint8_t *)buf, len - 1);
         Dictionary *again = Dictionary_New();
         MsgList *msgs2 = NULL;
         FUZZ_CHECK(Dictionary_Load(again, written.Path(), &msgs2));
         FUZZ_CHECK(EntriesOf(dict) == EntriesOf(again));
         MsgList_Free(msgs2);
         Dictionary_Destroy(again);
         free(buf);
      }
   }
   MsgList_Free(msgs);
   Dictionary_Destroy(dict);
   return 0;
}
