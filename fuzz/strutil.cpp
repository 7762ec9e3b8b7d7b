/*
 * The string parsers that take outside text: Util_ExpandString and the
 * StrUtil_* number, capacity, token and list parsers. A parse that
 * succeeds agrees with the formatting of its value where one exists.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzUtil.h"
#include "strutil.h"
#include "util.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   const char *s = text.c_str();   /* up to the first NUL */

   free(Util_ExpandString(s));

   int32 i32;
   uint32 u32;
   int64 i64;
   uint64 u64;
   double d;
   StrUtil_ParseInt32(&i32, s);
   StrUtil_ParseUint32(&u32, s);
   StrUtil_ParseInt64(&i64, s);
   if (StrUtil_ParseUint64(&u64, s)) {
      std::string again = std::to_string(u64);
      uint64 back;
      FUZZ_CHECK(StrUtil_ParseUint64(&back, again.c_str()) && back == u64);
   }
   StrUtil_ParseSize(&u64, s);
   StrUtil_ParseDouble(&d, s);
   const char *p = s;
   StrUtil_ParseDecimalUint32(&u32, &p);
   FUZZ_CHECK(p >= s && p <= s + strlen(s));
   StrUtil_ParseCapacity(&u64, s, 1);
   StrUtil_ParseCapacityInSectors(&u64, s, 1024);

   uint32 index = 0;
   char *token;
   while ((token = StrUtil_NextToken(&index, s, " ,;")) != NULL) {
      FUZZ_CHECK(index <= strlen(s));
      free(token);
   }
   index = 0;
   while (StrUtil_GetNextIntToken(&i32, &index, s, " ,")) {
   }
   index = 0;
   while (StrUtil_GetNextInt64Token(&i64, &index, s, " ,")) {
   }

   /* Lists: every item taken apart is in the list. */
   char *list = strdup(s);
   char *walk = list;
   char *item;
   while ((item = StrUtil_GetNextItem(&walk, ',')) != NULL) {
      FUZZ_CHECK(StrUtil_HasListItem(s, ',', item));
   }
   free(list);
   char *appended = StrUtil_AppendListItem(s, ',', "zz");
   if (appended != NULL) {
      FUZZ_CHECK(StrUtil_HasListItem(appended, ',', "zz"));
      StrUtil_RemoveListItem(appended, ',', "zz");
      free(appended);
   }
   free(StrUtil_TrimWhitespace(s));
   free(StrUtil_ReplaceAll(s, "a", "bcd"));
   StrUtil_LongestLineLength(text.data(), text.size());
   return 0;
}
