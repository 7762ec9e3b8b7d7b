/*
 * The escape helpers on outside bytes: hexadecimal escapes undo to the
 * original bytes, the bounded form never writes past its buffer, and the
 * quoting helpers and their reverses agree.
 */

#include <stdlib.h>
#include <string.h>

#include <string>

#include "escape.h"
#include "fuzzUtil.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 2);
   data = padded.Data();
   size = padded.Size();
   /* The first byte is the escape character, the second picks the table. */
   char escChar = data[0] != 0 ? (char)data[0] : '%';   /* NUL escapes nothing */
   uint8_t pick = data[1];
   const uint8_t *body = data + 2;
   size_t len = size - 2;

   int table[256] = {0};
   table[(uint8_t)escChar] = 1;
   for (int b = 0; b < 256; b++) {
      if ((b * 37 + pick) % 5 == 0) {
         table[b] = 1;
      }
   }

   size_t outLen = 0;
   char *escaped = Escape_HexWithChar(escChar, table, body, len, &outLen);
   FUZZ_CHECK(escaped != NULL && strlen(escaped) <= outLen);
   size_t backLen = 0;
   char *back = Escape_UndoHex(escChar, escaped, outLen, &backLen);
   FUZZ_CHECK(back != NULL && backLen == len && memcmp(back, body, len) == 0);
   free(back);
   free(escaped);

   /* Undoing outside text, unbounded and into small buffers. */
   char *undone = Escape_UndoHex(escChar, body, len, &backLen);
   FUZZ_CHECK(undone != NULL && backLen <= len);
   for (size_t cap : {(size_t)1, (size_t)7, backLen + 1}) {
      char *dst = (char *)malloc(cap);
      if (Escape_UndoHexToBuffer(escChar, body, len, dst, cap)) {
         FUZZ_CHECK(backLen < cap && memcmp(dst, undone, backLen) == 0);
      } else {
         FUZZ_CHECK(backLen >= cap);
      }
      free(dst);
   }
   free(undone);

   free(Escape_StripCR(body, len, &outLen));
   free(Escape_ShellSingleQuote(body, len, &outLen));
   free(Escape_BackslashSpecial(body, len, &outLen));

   std::string text((const char *)body, len);
   text = text.c_str();   /* up to the first NUL */
   Escape_FindUnescaped(escChar, text.c_str(), ',');
   free(Escape_Undo(escChar, text.c_str()));

   char *comma = Escape_Comma(text.c_str());
   FUZZ_CHECK(comma != NULL);
   char *uncomma = Escape_Undo('\\', comma);
   FUZZ_CHECK(uncomma != NULL && text == uncomma);
   FUZZ_CHECK(Escape_FindUnescaped('\\', comma, ',') == NULL);
   free(uncomma);
   free(comma);

   char *copy = strdup(text.c_str());
   Escape_UnescapeCInPlace(copy);
   FUZZ_CHECK(strlen(copy) <= text.size());
   free(copy);
   return 0;
}
