/*
 * Helpers shared by the dictionary tests.
 */

#ifndef DICT_TEST_UTIL_H
#define DICT_TEST_UTIL_H

#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary.h"
#include "msgList.h"
#include "testFiles.h"

/* Message ids of a list, oldest first. */
static inline std::vector<std::string>
MsgIds(const MsgList *list)
{
   std::vector<std::string> ids;

   /* The list runs from newest to oldest, so each id goes in at the front: nodes c, b, a give {a,
      b, c}. */
   for (const MsgList *m = list; m != nullptr; m = m->next) {
      ids.insert(ids.begin(), m->id);
   }
   return ids;
}

static inline std::string
MsgText(const MsgList *list)
{
   char *s = MsgList_ToString(list);
   std::string text = s != nullptr ? s : "";

   free(s);
   return text;
}

/* The dictionary's written form without its NUL. */
static inline std::string
WriteText(Dictionary *dict)
{
   char *buf = nullptr;
   size_t len = 0;

   if (!Dictionary_WriteToBuffer(dict, TRUE, &buf, &len)) {
      return "<write failed>";
   }
   /* The length counts the trailing NUL, hence len - 1. */
   std::string text(buf, len - 1);
   free(buf);
   return text;
}

/* The lookup gets the address of def, so its answer may point at this local parameter; it is
   dereferenced here, before def goes out of scope. */
static inline const char *
GetStr(Dictionary *dict, const char *name, const char *def = nullptr)
{
   return *(char *const *)Dictionary_Get(dict, &def, DICT_TYPE_STRING, name);
}

#endif
