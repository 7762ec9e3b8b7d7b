/*
 * Dictionary lines: every line of the input is cut and parsed; an entry
 * line, formatted again, parses to the same name and value.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "dynbuf.h"
#include "fuzzUtil.h"

// Walks the input with a cursor that each parse moves to the next line, and puts every line that
// yields a name through a format and parse round trip. The strings of a pass are freed before the
// cursor moves on.
extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *p = (const char *)data;
   const char *end = p + size;

   while (p != NULL && p < end) {
      char *line = NULL;
      char *name = NULL;
      char *value = NULL;
      const char *next = DictLL_ParseLine(p, (size_t)(end - p), &line, &name, &value);
      // At least one byte is consumed per pass and the end is never overrun, so the loop
      // terminates; NULL also ends it.
      FUZZ_CHECK(next == NULL || (next > p && next <= end));
      if (name != NULL) {
         FUZZ_CHECK(value != NULL);
         DynBuf out;
         DynBuf_Init(&out);
         if (DictLL_FormatLine(&out, name, value)) {
            char *line2 = NULL;
            char *name2 = NULL;
            char *value2 = NULL;
            // Points into the buffer, which must therefore outlive the second parse.
            const char *text = (const char *)out.data;
            size_t len = (size_t)out.size;
            DictLL_ParseLine(text, len, &line2, &name2, &value2);
            FUZZ_CHECK(name2 != NULL && strcmp(name, name2) == 0);
            FUZZ_CHECK(value2 != NULL && strcmp(value, value2) == 0);
            free(line2);
            free(name2);
            free(value2);
         }
         DynBuf_Destroy(&out);
      }
      // Freed even when the line was no entry, since free accepts NULL.
      free(line);
      free(name);
      free(value);
      p = next;
   }
   return 0;
}
