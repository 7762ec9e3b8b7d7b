/*
 * Base64 decoding of outside text: what decodes, encoded again and
 * decoded, gives the same bytes; every input encodes and decodes back.
 */

#include <string.h>

#include <string>

#include "base64.h"
#include "fuzzUtil.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   uint8 *decoded = NULL;
   size_t decodedLen = 0;

   Base64_IsValid(text.data(), text.size());
   if (Base64_DecodeAlloc(text.c_str(), &decoded, &decodedLen)) {
      char *again = NULL;
      FUZZ_CHECK(Base64_EncodeAlloc(decoded, decodedLen, &again));
      uint8 *twice = NULL;
      size_t twiceLen = 0;
      FUZZ_CHECK(Base64_DecodeAlloc(again, &twice, &twiceLen));
      FUZZ_CHECK(twiceLen == decodedLen &&
                 (decodedLen == 0 || memcmp(twice, decoded, decodedLen) == 0));
      free(twice);
      free(again);
      free(decoded);
   }

   /* Straight from the input, which has no NUL after it. */
   size_t need = Base64_DecodedLength((const char *)data, size);
   uint8 *exact = (uint8 *)malloc(need + 1);
   size_t exactLen = 0;
   if (Base64_DecodeBuffer((const char *)data, size, exact, need, &exactLen)) {
      FUZZ_CHECK(exactLen <= need);
   }
   free(exact);

   /* Into a fixed buffer: never past its end. */
   uint8 small[16];
   size_t smallLen = 0;
   if (Base64_Decode(text.c_str(), small, sizeof small, &smallLen)) {
      FUZZ_CHECK(smallLen <= sizeof small);
   }

   char *encoded = NULL;
   FUZZ_CHECK(Base64_EncodeAlloc(data, size, &encoded));
   FUZZ_CHECK(strlen(encoded) + 1 == Base64_EncodedLength(data, size));
   uint8 *back = NULL;
   size_t backLen = 0;
   FUZZ_CHECK(Base64_DecodeAlloc(encoded, &back, &backLen));
   FUZZ_CHECK(backLen == size && (size == 0 || memcmp(back, data, size) == 0));
   free(back);
   free(encoded);
   return 0;
}
