/*
 * codeset.cpp --
 *
 *    The code-set layer: the current code set, and conversions through ICU
 *    converters when ICU's data file was found at start-up, otherwise
 *    through the iconv implementation.
 */

#include <langinfo.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <unicode/ucnv.h>
#include <unicode/putil.h>

#include "codeset.h"
#include "codesetInt.h"
#include "util.h"
#include "vm_assert.h"

// The adjacent literals join into one directory path, used when CodeSet_Init gets NULL.
#define CODESET_ICU_DEFAULT_DIR "/etc/tessil" "/icu"
#define CODESET_ICU_DATA_FILE   "icudt44l.dat"

// TRUE until CodeSet_Init finds the data file, so earlier conversions go through iconv. It is read
// and written without a lock, so settle it before other threads convert.
Bool codeSetDontUseIcu = TRUE;

// Filled by the first CodeSet_GetCurrentCodeSet and kept from then on.
static char *codeSetCurrent;


// Answers TRUE either way: a missing data file is no failure, it only selects iconv.
Bool
CodeSet_Init(const char *icuDataDir)
{
   std::string path = icuDataDir != NULL ? icuDataDir : CODESET_ICU_DEFAULT_DIR;
   struct stat st;

   path += "/" CODESET_ICU_DATA_FILE;
   // Only the file's presence is tested, not its content. A damaged file still selects ICU, and
   // the trouble shows later, when converters are opened.
   if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      // ICU takes the path of a package file here as well as a directory. It has to be set before
      // ICU first loads data.
      u_setDataDirectory(path.c_str());
      codeSetDontUseIcu = FALSE;
   } else {
      codeSetDontUseIcu = TRUE;
   }
   return TRUE;
}


void
CodeSet_DontUseIcu(void)
{
   codeSetDontUseIcu = TRUE;
}


/* CodeSetGetLocaleCodeSet: the code set of the environment's character
 * type, or of the C locale. */
static char *
CodeSetGetLocaleCodeSet(void)
{
   // A private locale object reads the environment without touching the process's global locale.
   locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);

   // The environment may name a locale that is not installed; the C locale then stands in.
   if (loc == (locale_t)0) {
      loc = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
   }
   if (loc == (locale_t)0) {
      return Util_StrdupOrPanic("ANSI_X3.4-1968");
   }
   // The text belongs to the locale object, so it is copied before freelocale.
   char *name = Util_StrdupOrPanic(nl_langinfo_l(CODESET, loc));
   freelocale(loc);
   return name;
}


// Works out the name once, from the variables GLib uses for file names, and defaults to UTF-8.
// Later changes to the environment have no effect. The string stays owned here; callers must not
// free it.
const char *
CodeSet_GetCurrentCodeSet(void)
{
   if (codeSetCurrent != NULL) {
      return codeSetCurrent;
   }

   char *result;
   const char *fnEnc = getenv("G_FILENAME_ENCODING");

   if (fnEnc != NULL && *fnEnc != '\0') {
      // Only the first entry of the comma-separated list counts: "ISO-8859-1,UTF-8" gives
      // ISO-8859-1. The entry "@locale" asks for the locale's code set.
      std::string first(fnEnc, strcspn(fnEnc, ","));
      result = first == "@locale" ? CodeSetGetLocaleCodeSet()
                                  : Util_StrdupOrPanic(first.c_str());
   } else if (getenv("G_BROKEN_FILENAMES") != NULL) {
      // The variable's presence is enough, even with an empty value.
      result = CodeSetGetLocaleCodeSet();
   } else {
      result = Util_StrdupOrPanic("UTF-8");
   }

   /* Two racing first calls compute the same text; one copy is kept. */
   char *expected = NULL;
   // The exchange succeeds only while the pointer is still NULL. The losing thread frees its own
   // copy and returns the winner's, so a pointer already handed out stays valid.
   if (!__atomic_compare_exchange_n(&codeSetCurrent, &expected, result, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      free(result);
   }
   return codeSetCurrent;
}


/*
 * ICU implementation.
 */

struct CodeSetConverter {
   UConverter *cnv = NULL;
   explicit CodeSetConverter(const char *name) {
      UErrorCode err = U_ZERO_ERROR;
      cnv = ucnv_open(name, &err);
      // ICU's warnings do not count as failures, so a converter opened with one is kept. Users
      // test cnv for NULL.
      if (U_FAILURE(err)) {
         cnv = NULL;
      }
   }
   ~CodeSetConverter() {
      if (cnv != NULL) {
         ucnv_close(cnv);
      }
   }
   // A copy would close the same converter twice.
   CodeSetConverter(const CodeSetConverter &) = delete;
   CodeSetConverter &operator=(const CodeSetConverter &) = delete;
};


/*
 * Converters kept per thread, so that converting many short texts does not
 * open two converters each time: one for each code set a thread reads and
 * one for each it writes, so that a conversion from a code set to itself
 * still has two. A converter is reset before each use; the few a thread
 * uses stay open until it ends.
 */
class CodeSetConverterCache {
public:
   // The values index entries and next, so they must stay 0 and 1.
   enum Role { READ, WRITE };

   CodeSetConverterCache() = default;
   CodeSetConverterCache(const CodeSetConverterCache &) = delete;
   CodeSetConverterCache &operator=(const CodeSetConverterCache &) = delete;
   ~CodeSetConverterCache()
   {
      for (auto &kept : entries) {
         for (Entry &e : kept) {
            if (e.cnv != NULL) {
               ucnv_close(e.cnv);
            }
         }
      }
   }

   /*
    * The converter of the name for the role, reset; NULL when ICU has none.
    * Each role keeps its own converters, so that opening one for one side
    * of a conversion never closes the other side's.
    */
   UConverter *Get(const char *name, Role role)
   {
      Entry(&kept)[4] = entries[role];
      for (Entry &e : kept) {
         // Names are compared exactly, so two spellings of one code set take two slots.
         if (e.cnv != NULL && e.name == name) {
            // A reset clears conversion state left by an earlier, perhaps failed, run, but not the
            // callbacks. Each user therefore sets its own before converting.
            ucnv_reset(e.cnv);
            return e.cnv;
         }
      }
      UErrorCode err = U_ZERO_ERROR;
      UConverter *cnv = ucnv_open(name, &err);
      if (U_FAILURE(err)) {
         // A failed open leaves the slots as they were and is not remembered, so an unknown name
         // is tried again on each call.
         return NULL;
      }
      // Slots are replaced in turn: with four names kept for a role, a fifth closes the first. A
      // returned converter is therefore good only until later calls for the same role, and callers
      // must not close or store it.
      Entry &victim = kept[next[role]];
      next[role] = (next[role] + 1) % ARRAYSIZE(kept);
      if (victim.cnv != NULL) {
         ucnv_close(victim.cnv);
      }
      victim.cnv = cnv;
      victim.name = name;
      return cnv;
   }

private:
   struct Entry {
      UConverter *cnv = NULL;
      std::string name;
   };
   Entry entries[2][4];
   size_t next[2] = { 0, 0 };
};

// One cache per thread means converters, which hold state, are never shared and need no lock.
static thread_local CodeSetConverterCache codeSetConverters;


/*
 * The ICU conversion loop over two converters in their initial state,
 * appending to out with the mode's callbacks.
 */
static bool
CodeSetIcuRun(UConverter *src, UConverter *dst, const char *bufIn,
              size_t sizeIn, uint32 mode, DynBuf *out)
{
   UConverterToUCallback toCb;
   UConverterFromUCallback fromCb;

   // The same policy applies on both sides: to malformed input while reading and to characters the
   // target lacks while writing.
   switch (mode) {
   case CodeSetConvStrict:
      toCb = UCNV_TO_U_CALLBACK_STOP;
      fromCb = UCNV_FROM_U_CALLBACK_STOP;
      break;
   case CodeSetConvSubstitute:
      toCb = UCNV_TO_U_CALLBACK_SUBSTITUTE;
      fromCb = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
      break;
   case CodeSetConvSkip:
      toCb = UCNV_TO_U_CALLBACK_SKIP;
      fromCb = UCNV_FROM_U_CALLBACK_SKIP;
      break;
   default:
      NOT_IMPLEMENTED();
   }

   UErrorCode err = U_ZERO_ERROR;
   ucnv_setToUCallBack(src, toCb, NULL, NULL, NULL, &err);
   if (U_FAILURE(err)) {
      return false;
   }
   ucnv_setFromUCallBack(dst, fromCb, NULL, NULL, NULL, &err);
   if (U_FAILURE(err)) {
      return false;
   }

   // The first test keeps the sums below from wrapping. The reserve is a first guess: size 10,
   // allocated 16 and 5 input bytes leave 6 free where 9 are wanted, so the buffer grows to at
   // least 19. Larger output is handled in the loop.
   if (sizeIn > SIZE_MAX - 4 - out->size ||
       (out->allocated - out->size < sizeIn + 4 &&
        !DynBuf_Enlarge(out, out->size + sizeIn + 4))) {
      return false;
   }

   UChar pivot[1024];
   UChar *pivotSource = pivot;
   UChar *pivotTarget = pivot;
   const char *s = bufIn;
   const char *sLimit = bufIn + sizeIn;
   // Kept as an offset, not a pointer, because enlarging the buffer may move it.
   size_t written = out->size;
   UBool reset = TRUE;

   for (;;) {
      char *t = (char *)out->data + written;
      err = U_ZERO_ERROR;
      // One call continues where the last stopped: s and the pivot pointers carry the progress.
      // Resetting again after an overflow would lose text already read but not yet written. The
      // flush argument is TRUE because the whole input is present, so a sequence cut off at the
      // end is an error.
      ucnv_convertEx(dst, src, &t, (char *)out->data + out->allocated,
                     &s, sLimit, pivot, &pivotSource, &pivotTarget,
                     pivot + ARRAYSIZE(pivot), reset, TRUE, &err);
      reset = FALSE;
      written = t - (char *)out->data;
      if (err == U_BUFFER_OVERFLOW_ERROR) {
         // Doubling keeps the number of retries small; the test stops the size from wrapping.
         if (out->allocated > SIZE_MAX / 2 ||
             !DynBuf_Enlarge(out, out->allocated * 2)) {
            return false;
         }
         continue;
      }
      // Warnings pass, such as the one for output that fills the buffer exactly with no room for a
      // terminator.
      if (U_FAILURE(err)) {
         return false;
      }
      break;
   }
   // The size moves only on success. After a failure, bytes past the old size may have been
   // overwritten, but they do not belong to the content.
   out->size = written;
   return true;
}


/* An unknown mode is a programming error before any input is looked at. */
static void
CodeSetIcuCheckMode(uint32 mode)
{
   if (mode != CodeSetConvStrict && mode != CodeSetConvSubstitute &&
       mode != CodeSetConvSkip) {
      NOT_IMPLEMENTED();
   }
}


// Converts with converters opened for this call alone and closed on every return, leaving the
// thread's cache untouched.
Bool
CodeSetIcuConvertUncached(const char *codeIn, const char *bufIn, size_t sizeIn,
                          const char *codeOut, uint32 mode, DynBuf *out)
{
   CodeSetIcuCheckMode(mode);
   // Empty input succeeds before the names are looked at, so even unknown code sets give TRUE
   // here.
   if (bufIn == NULL || sizeIn == 0) {
      return TRUE;
   }
   CodeSetConverter src(codeIn);
   CodeSetConverter dst(codeOut);
   if (src.cnv == NULL || dst.cnv == NULL) {
      return FALSE;
   }
   // Output is appended, so a failure goes back to this size and the caller's earlier content
   // stays.
   uint64 saved = out->size;
   if (!CodeSetIcuRun(src.cnv, dst.cnv, bufIn, sizeIn, mode, out)) {
      out->size = saved;
      return FALSE;
   }
   return TRUE;
}


/*
 * UTF-8, ISO-8859-1 and ASCII among themselves take the fast paths, which
 * give the bytes of ICU's converters wherever they answer; other pairs use
 * this thread's converters.
 */
Bool
CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn, size_t sizeIn,
                           const char *codeOut, uint32 mode, DynBuf *db)
{
   // Without ICU the whole call is handed over, including the handling of the mode and of empty
   // input.
   if (codeSetDontUseIcu) {
      return CodeSetOld_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut,
                                           mode, db);
   }
   CodeSetIcuCheckMode(mode);
   if (bufIn == NULL || sizeIn == 0) {
      return TRUE;
   }
   // FALSE here means "not handled", not a failed conversion. The fast path is not told the mode,
   // so it must decline input whose result depends on it, and leave db's content unchanged when it
   // does.
   if (CodeSetFastConvert(codeIn, bufIn, sizeIn, codeOut, db)) {
      return TRUE;
   }
   UConverter *src = codeSetConverters.Get(codeIn, CodeSetConverterCache::READ);
   UConverter *dst = src == NULL ? NULL
                                 : codeSetConverters.Get(codeOut, CodeSetConverterCache::WRITE);
   // Either name being unknown ends here, before db is changed.
   if (dst == NULL) {
      return FALSE;
   }
   uint64 saved = db->size;
   if (!CodeSetIcuRun(src, dst, bufIn, sizeIn, mode, db)) {
      db->size = saved;
      return FALSE;
   }
   return TRUE;
}


// Wraps the DynBuf form for callers who want a separate buffer and size.
Bool
CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                         const char *codeOut, uint32 mode,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSetConvertAlloc([&](DynBuf *b) {
      return CodeSet_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut, mode, b);
   }, bufOut, sizeOut);
}


// Strict mode: under ICU, a character that the current code set lacks fails the conversion and is
// not replaced.
Bool
CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CodeSetConvStrict, bufOut, sizeOut);
}


Bool
CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn,
                                   "UTF-8", CodeSetConvStrict, bufOut, sizeOut);
}


// Without ICU this takes a dedicated UTF-16 routine, not the generic iconv path.
Bool
CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   if (!codeSetDontUseIcu) {
      return CodeSet_GenericToGeneric("UTF-16LE", bufIn, sizeIn, "UTF-8",
                                      CodeSetConvStrict, bufOut, sizeOut);
   }
   return CodeSetConvertAlloc([&](DynBuf *b) {
      return CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, b);
   }, bufOut, sizeOut);
}


// Picks its path as CodeSet_Utf16leToUtf8 does, but the routine used without ICU allocates the
// result itself.
Bool
CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                      char **bufOut, size_t *sizeOut)
{
   if (!codeSetDontUseIcu) {
      return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn, "UTF-16LE",
                                      CodeSetConvStrict, bufOut, sizeOut);
   }
   return CodeSetOld_Utf8ToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
}


Bool
CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn,
                                   "UTF-16LE", CodeSetConvStrict, bufOut,
                                   sizeOut);
}


Bool
CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSet_GenericToGeneric("UTF-16LE", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CodeSetConvStrict, bufOut, sizeOut);
}


// The name fixes the byte order, so it does not depend on the host's.
Bool
CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSet_GenericToGeneric("UTF-16BE", bufIn, sizeIn,
                                   CodeSet_GetCurrentCodeSet(),
                                   CodeSetConvStrict, bufOut, sizeOut);
}


Bool
CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn,
                             char **bufOut, size_t *sizeOut)
{
   UNUSED_PARAM(bufIn);
   UNUSED_PARAM(sizeIn);
   UNUSED_PARAM(bufOut);
   UNUSED_PARAM(sizeOut);
   NOT_IMPLEMENTED();
}


Bool
CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn,
                             char **bufOut, size_t *sizeOut)
{
   UNUSED_PARAM(bufIn);
   UNUSED_PARAM(sizeIn);
   UNUSED_PARAM(bufOut);
   UNUSED_PARAM(sizeOut);
   NOT_IMPLEMENTED();
}


char *
CodeSet_Utf16ToCurrentFallback(const utf16_t *utf16)
{
   UNUSED_PARAM(utf16);
   return NULL;
}


Bool
CodeSet_Validate(const char *buf, size_t size, const char *code)
{
   // ucnv_toUChars takes a 32-bit signed length; a larger size stops here and is not cut short by
   // the cast below.
   VERIFY(size <= 0x7FFFFFFF);
   if (size == 0) {
      return TRUE;
   }
   if (codeSetDontUseIcu) {
      return CodeSetOldValidate(buf, size, code);
   }

   UConverter *cnv = codeSetConverters.Get(code, CodeSetConverterCache::READ);
   if (cnv == NULL) {
      /* No converter for the name: nothing is valid in it. */
      return FALSE;
   }
   UErrorCode err = U_ZERO_ERROR;
   // The cached converter may still carry the substitute or skip callback of an earlier
   // conversion, which would let malformed text pass.
   ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &err);
   VERIFY(U_SUCCESS(err));
   // With no output room, ICU only measures. Text that decodes to something reports overflow,
   // which here means valid: "ab" needs 2 units and has 0. Malformed or cut-off input gives a
   // different error.
   ucnv_toUChars(cnv, NULL, 0, buf, (int32_t)size, &err);
   return err == U_BUFFER_OVERFLOW_ERROR;
}


Bool
CodeSet_IsEncodingSupported(const char *name)
{
   if (codeSetDontUseIcu) {
      return CodeSetOldIsEncodingSupported(name);
   }
   // A temporary converter is enough to test the name, and pushes none out of the thread's cache.
   CodeSetConverter c(name);
   return c.cnv != NULL;
}
