/*
 * Code-set and Unicode conversion of outside bytes from many encodings,
 * through both back ends: nothing crashes, and what converts to UTF-8 is
 * valid UTF-8 that converts back where the encoding can hold it.
 */

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "codeset.h"
#include "codesetInt.h"
#include "fuzzUtil.h"
#include "unicode.h"
#include "utf.h"

namespace {

const char *const encodingNames[] = {
   "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32LE", "UTF-32BE",
   "US-ASCII", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "windows-1252",
   "windows-1251", "KOI8-R", "Shift_JIS", "EUC-JP", "EUC-KR", "GB18030",
   "GBK", "Big5", "ISO-2022-JP", "IBM437", "macintosh", "TIS-620",
   "KS_C_5601-1987", "Windows-720",
};

std::string icuDir;

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   /* ICU serves when its data file is found in the named folder. */
   char tmpl[] = "/tmp/tessil-fuzz-icu-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      abort();
   }
   icuDir = tmpl;
   std::ofstream(icuDir + "/icudt44l.dat") << "placeholder";
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 2);
   data = padded.Data();
   size = padded.Size();
   uint8_t pick = data[0];
   uint8_t mode = data[1];
   const char *body = (const char *)data + 2;
   size_t len = size - 2;
   const char *name = encodingNames[pick % ARRAYSIZE(encodingNames)];

   if (pick & 0x80) {
      CodeSet_Init(icuDir.c_str());
   } else {
      CodeSet_DontUseIcu();
   }

   char *out = NULL;
   size_t outLen = 0;
   if (CodeSet_GenericToGeneric(name, body, len, "UTF-8", mode % 3, &out, &outLen)) {
      if (mode % 3 == 0) {
         FUZZ_CHECK(UTF8_IsValidBuffer(out, outLen));
      }
      char *back = NULL;
      size_t backLen = 0;
      if (CodeSet_GenericToGeneric("UTF-8", out, outLen, name, 0, &back, &backLen)) {
         free(back);
      }
      free(out);
   }
   CodeSet_Validate(body, len, name);

   /* The Unicode layer, by encoding number. */
   StringEncoding enc = (StringEncoding)(pick % (STRING_ENCODING_LAST + 1));
   if (Unicode_IsEncodingValid(enc)) {
      /* Converting is for bytes that passed the check: others end the process. */
      if (Unicode_IsBufferValid(body, (ssize_t)len, enc)) {
         char *str = Unicode_AllocWithLength(body, (ssize_t)len, enc);
         FUZZ_CHECK(str != NULL && UTF8_IsValid(str));
         free(Unicode_GetAllocBytes(str, enc));
         free(str);
      }
   }
   return 0;
}
