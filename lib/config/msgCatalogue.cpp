/*
 * msgCatalogue.cpp --
 *
 *    Localising messages: the catalogue of the current locale, the lookup
 *    of an id's translated format, the formatting of message lists with
 *    their arguments, labels and sizes.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "localeUtil.h"
#include "log.h"
#include "msgInt.h"
#include "preference.h"
#include "str.h"
#include "unicodeTypes.h"
#include "util.h"
#include "vm_assert.h"

// Turns id-prefixed texts and message lists into new strings in the current language, falling back
// to the English text written after the id. Formats with arguments become a MsgList and go through
// MsgFormatOne, while plain strings take the shorter way through MsgLookupId. The catalogue and
// its locale live in msgState and are replaced together by MsgSetCatalogue, so readers hold the
// message lock until they have copied what they found. Loading a catalogue is optional: without
// one, lookups yield the default texts.
#define MSG_DEFAULT_LIBDIR "/usr/lib/tessil"


/*
 *-----------------------------------------------------------------------------
 * Lookup
 *-----------------------------------------------------------------------------
 */

/* The ")" that ends the id of an id-prefixed text, or NULL. */
static const char *
MsgIdEnd(const char *text)
{
   if (text == NULL || strncmp(text, MSG_ID_MARKER, MSG_ID_MARKER_LEN) != 0) {
      return NULL;
   }
   // The first ")" ends the id, so an id cannot contain one. A marker with no ")" after it yields
   // NULL, and the text then counts as plain.
   return strchr(text + MSG_ID_MARKER_LEN, ')');
}


const char *
MsgDefaultText(const char *idText)
{
   const char *end = MsgIdEnd(idText);

   // The result points into the argument: "@&!*@*@(button.ok)OK" gives "OK". Plain text and NULL
   // come back unchanged.
   return end != NULL ? end + 1 : idText;
}


// The result is borrowed from idFmt or from the catalogue, so it must be used or copied before the
// lock is released; replacing the catalogue destroys its strings.
const char *
MsgLookupId(const char *idFmt, Dictionary *catalogue, char *idBuf)
{
   const char *end = MsgIdEnd(idFmt);
   char id[MSG_MAX_ID + 1];
   size_t len;

   if (end == NULL) {
      /* Not a catalogue text: it stands as it is. */
      if (idBuf != NULL) {
         idBuf[0] = '\0';
      }
      return idFmt;
   }
   len = (size_t)(end - (idFmt + MSG_ID_MARKER_LEN));
   // An overlong id in a format is a programming error and stops here, before it could overrun id
   // or idBuf. String arguments are screened by MsgArgIsCatalogueText before they get this far.
   VERIFY(len <= MSG_MAX_ID);
   memcpy(id, idFmt + MSG_ID_MARKER_LEN, len);
   id[len] = '\0';
   if (idBuf != NULL) {
      memcpy(idBuf, id, len + 1);
   }

   if (catalogue != NULL) {
      // The NULL default tells an id that is missing from the catalogue apart from one that has a
      // text; a missing id falls through to the default text.
      const char *none = NULL;
      const char *text = *(char *const *)Dictionary_Get(catalogue, &none,
                                                        DICT_TYPE_STRING, id);
      if (text != NULL) {
         return text;
      }
   }
   return end + 1;
}


/*
 * Whether a string argument is a catalogue text to look up. Arguments may
 * come from outside (a file name, say): one whose id is too long is not
 * looked up, so it shows its default text rather than ending the process.
 */
static Bool
MsgArgIsCatalogueText(const char *arg)
{
   const char *end = MsgIdEnd(arg);

   return end != NULL && (size_t)(end - (arg + MSG_ID_MARKER_LEN)) <= MSG_MAX_ID;
}


/* The catalogue's format for an id, or NULL. */
static const char *
MsgCatalogueFormat(Dictionary *catalogue, const char *id)
{
   const char *none = NULL;

   if (catalogue == NULL || id == NULL) {
      return NULL;
   }
   return *(char *const *)Dictionary_Get(catalogue, &none, DICT_TYPE_STRING, id);
}


// A single "_" is dropped and "__" becomes one "_", so "_Save__As" gives "Save_As". A lone "_" at
// the end is dropped too. The result is never longer than the label, which is why the label's own
// size is enough.
char *
MsgStripMnemonic(const char *label)
{
   char *out = (char *)Util_MallocOrPanic(strlen(label) + 1);
   char *p = out;

   for (const char *s = label; *s != '\0'; s++) {
      if (*s == '_') {
         if (s[1] != '_') {
            continue;
         }
         s++;
      }
      *p++ = *s;
   }
   *p = '\0';
   return out;
}


/*
 *-----------------------------------------------------------------------------
 * Formatting
 *-----------------------------------------------------------------------------
 */

static char *MsgFormatOne(const MsgList *m, Dictionary *catalogue);

/* The text that replaces an error argument, or NULL to keep it. */
static char *
MsgErrorText(const MsgFmtArg *arg, Dictionary *catalogue)
{
   // The captured text goes to a "%s" or to a string copy below, so a missing one becomes the
   // empty string.
   const char *captured = arg->v.string8 != NULL ? arg->v.string8 : "";

   // An errno code is put into local words directly. When that gives nothing, the code continues
   // below like other kinds and ends up in the general "Error %d [%s]" text.
   if (arg->errorKind == MSGFMT_ERROR_KIND_ERRNO) {
      char *local = Locale_Errno2LocalString(arg->errorCode);
      if (local != NULL) {
         return local;
      }
   }
   if (catalogue == NULL) {
      return Util_StrdupOrPanic(captured);
   }

   // The replacement is itself a catalogue message, so MsgFormatOne is called again. Its arguments
   // are just numbers and a string, not another error argument, so the recursion does not come
   // back here. The Windows form shows the code twice, in decimal and in hex: 18 appears as "Error
   // 18 (0x12)".
   MsgList *m = arg->errorKind == MSGFMT_ERROR_KIND_WINDOWS
      ? MsgList_Create("@&!*@*@(msg.msg.systemErrorWindows)Error %d (0x%x) [%s]",
                       arg->errorCode, arg->errorCode, captured)
      : MsgList_Create("@&!*@*@(msg.msg.systemError)Error %d [%s]",
                       arg->errorCode, captured);
   char *text = MsgFormatOne(m, catalogue);
   MsgList_Free(m);
   return text;
}


/*
 * One message localised, without a line end added. Nested catalogue texts
 * in string arguments are localised too, button labels without their
 * mnemonic marks.
 */
/* The longest translation of a message whose English text has len bytes. */
#define MSG_TRANSLATION_ROOM(len) ((len) * 8 + 4096)

// Although m is const, the localText of its arguments is set during the call and cleared before
// the return. Two threads must therefore not format the same list at once. The caller frees the
// result.
static char *
MsgFormatOne(const MsgList *m, Dictionary *catalogue)
{
   const char *format = MsgCatalogueFormat(catalogue, m->id);
   char **replaced = NULL;
   char *text;

   if (m->numArgs > 0) {
      // Zeroed entries mean "not replaced": such arguments get a NULL localText, and the free at
      // the end does nothing for them.
      replaced = (char **)Util_CallocOrPanic(m->numArgs, sizeof *replaced);
   }
   for (uint32 i = 0; i < m->numArgs; i++) {
      MsgFmtArg *arg = &m->args[i];

      if (arg->type == MSGFMT_TYPE_STRING && MsgArgIsCatalogueText(arg->v.string8)) {
         const char *local = MsgLookupId(arg->v.string8, catalogue, NULL);
         // The 7 is the length of "button.", so the comparison covers the marker and that prefix
         // but not the rest of the id.
         replaced[i] = strncmp(arg->v.string8, MSG_ID_MARKER "button.",
                               MSG_ID_MARKER_LEN + 7) == 0
                          ? MsgStripMnemonic(local)
                          : Util_StrdupOrPanic(local);
      } else if (arg->type == MSGFMT_TYPE_ERRNO_STRING) {
         replaced[i] = MsgErrorText(arg, catalogue);
      }
      arg->localText = replaced[i];
   }

   /*
    * A translation that does not fit the message's arguments, or that would
    * be far longer than the English text (a huge width or precision), is a
    * fault of the catalogue file: the English text is shown instead.
    */
   size_t englishLen = 0;
   // The English text is formatted even when a translation exists, because its length sets the
   // limit for the translation and it is the fallback if that fails.
   char *english = MsgFmt_Asprintf(&englishLen, m->format, m->args, (int)m->numArgs);
   VERIFY(english != NULL);
   text = NULL;
   if (format != NULL) {
      // An English text of 100 bytes allows a translation of 100 * 8 + 4096 = 4896 bytes. The
      // constant part leaves room when the English text is very short.
      text = MsgFmt_AsprintfBounded(NULL, MSG_TRANSLATION_ROOM(englishLen), format,
                                    m->args, (int)m->numArgs);
      if (text == NULL) {
         Log_Warning("MSG: catalogue text of %s does not match its arguments.\n",
                     m->id);
      }
   }
   if (text == NULL) {
      text = english;
   } else {
      free(english);
   }

   // localText is cleared before its string is freed, so the list, which outlives this call, keeps
   // no dangling pointers.
   for (uint32 i = 0; i < m->numArgs; i++) {
      m->args[i].localText = NULL;
      free(replaced[i]);
   }
   free(replaced);
   return text;
}


void
MsgFormatList(const MsgList *messages, Dictionary *catalogue, DynBuf *out)
{
   for (const MsgList *m = messages; m != NULL; m = m->next) {
      char *text = MsgFormatOne(m, catalogue);
      size_t len = strlen(text);

      DynBuf_AppendOrPanic(out, text, len, __FILE__, __LINE__);
      // The length is tested first so that an empty text does not read before its start; it still
      // yields an empty line. "a" and "b\n" together give "a\nb\n".
      if (len == 0 || text[len - 1] != '\n') {
         DynBuf_AppendOrPanic(out, "\n", 1, __FILE__, __LINE__);
      }
      free(text);
   }
   DynBuf_AppendOrPanic(out, "", 1, __FILE__, __LINE__);
}


char *
MsgLocalizeList(const MsgList *messages)
{
   DynBuf buf;

   DynBuf_Init(&buf);
   {
      MsgLockGuard guard;
      MsgFormatList(messages, msgState.catalogue, &buf);
   }
   return (char *)DynBuf_Detach(&buf);
}


char *
Msg_FormatList(const MsgList *messages)
{
   return MsgLocalizeList(messages);
}


char *
Msg_VFormat(const char *idFmt, va_list args)
{
   MsgList *m = MsgList_VCreate(idFmt, args);
   char *text;

   {
      // The lock covers just the formatting; the list belongs to this call and is built and freed
      // outside it.
      MsgLockGuard guard;
      text = MsgFormatOne(m, msgState.catalogue);
   }
   MsgList_Free(m);
   return text;
}


char *
Msg_Format(const char *idFmt, ...)
{
   va_list args;
   char *text;

   va_start(args, idFmt);
   text = Msg_VFormat(idFmt, args);
   va_end(args);
   return text;
}


char *
Msg_GetString(const char *idText)
{
   MsgLockGuard guard;

   // The copy is made before the guard's destructor runs, while the borrowed catalogue string is
   // still valid.
   return Util_StrdupOrPanic(MsgLookupId(idText, msgState.catalogue, NULL));
}


char *
Msg_GetStringIfId(const char *text)
{
   if (text == NULL) {
      return NULL;
   }
   return MsgIdEnd(text) != NULL ? Msg_GetString(text) : Util_StrdupOrPanic(text);
}


char *
Msg_GetLabel(const char *idLabel)
{
   char *local = Msg_GetString(idLabel);
   // Marks are stripped after the lookup, since a translation carries its own marks in its own
   // places.
   char *label = MsgStripMnemonic(local);

   free(local);
   return label;
}


char *
Msg_GetLocale(void)
{
   MsgLockGuard guard;

   return msgState.locale != NULL ? Util_StrdupOrPanic(msgState.locale) : NULL;
}


/*
 *-----------------------------------------------------------------------------
 * Sizes
 *-----------------------------------------------------------------------------
 */

char *
Msg_FormatSizeInBytes(uint64 bytes)
{
   static const struct {
      const char *idFmt;
      uint32 shift;
   } units[] = {
      { "@&!*@*@(msg.msg.kilobyte.abbreviation)%s KB", 10 },
      { "@&!*@*@(msg.msg.megabyte.abbreviation)%s MB", 20 },
      { "@&!*@*@(msg.msg.gigabyte.abbreviation)%s GB", 30 },
      { "@&!*@*@(msg.msg.terabyte.abbreviation)%s TB", 40 },
   };
   const char *idFmt;
   double value;
   uint32 decimals = 0;

   if (bytes == 0) {
      idFmt = "@&!*@*@(msg.msg.byte.zero)%s bytes";
      value = 0;
   } else if (bytes == 1) {
      idFmt = "@&!*@*@(msg.msg.byte.one)%s byte";
      value = 1;
   } else if (bytes < 1024) {
      idFmt = "@&!*@*@(msg.msg.byte.twoOrMore)%s bytes";
      value = (double)bytes;
   } else {
      size_t u = 0;
      // Picks the largest unit that is not above the size, and stays with TB for anything larger.
      // 1536 stays at KB and gives 1.5; 1048576 moves to MB and gives 1. The cast to uint64 is
      // needed because a shift by 40 does not fit a 32-bit int.
      while (u + 1 < ARRAYSIZE(units) && bytes >= (uint64)1 << units[u + 1].shift) {
         u++;
      }
      idFmt = units[u].idFmt;
      value = (double)bytes / (double)((uint64)1 << units[u].shift);
      // Values within 0.01 of a whole number lose the decimal: 2048 shows as 2 KB, not 2.0 KB. A
      // size of 1048575 is still in KB and rounds to 1024.
      decimals = fabs(value - round(value)) < 0.01 ? 0 : 1;
   }

   char numberFmt[16];
   // Builds the format for the number, "%'.1f" for one decimal; the ' flag asks for thousands
   // grouping. The finished number is passed on as a string, so translations need just a "%s".
   Str_Sprintf(numberFmt, sizeof numberFmt, "%%'.%uf", decimals);
   char *number = Str_AsprintfOrPanic(NULL, numberFmt, value);
   char *text = Msg_Format(idFmt, number);
   free(number);
   return text;
}


/*
 *-----------------------------------------------------------------------------
 * Loading catalogues
 *-----------------------------------------------------------------------------
 */

/*
 * A locale or catalogue name is one path component; anything that could
 * lead the catalogue path elsewhere is refused.
 */
static Bool
MsgIsPlainComponent(const char *name)
{
   return name != NULL && name[0] != '\0' && strchr(name, '/') == NULL &&
          strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}


// Takes ownership of the catalogue but copies the locale. The old locale is freed before the copy,
// so the argument must not be msgState.locale itself.
static void
MsgSetCatalogue(Dictionary *catalogue, const char *locale)
{
   MsgLockGuard guard;

   Dictionary_Destroy(msgState.catalogue);
   msgState.catalogue = catalogue;
   free(msgState.locale);
   msgState.locale = locale != NULL ? Util_StrdupOrPanic(locale) : NULL;
}


void
Msg_SetLocaleEx(const char *locale, const char *name, const char *dir)
{
   char *path = NULL;

   Log_Info("%s: HostLocale=%s UserLocale=%s\n", "Msg_SetLocaleEx",
            Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()),
            locale != NULL ? locale : "NULL");

   if (locale == NULL) {
      MsgSetCatalogue(NULL, NULL);
      return;
   }

   if (MsgIsPlainComponent(locale) && MsgIsPlainComponent(name)) {
      if (dir != NULL) {
         // With dir "/opt/x", locale "de" and name "app" the path is
         // "/opt/x/messages/de/app.qmsg".
         path = Str_AsprintfOrPanic(NULL, "%s%smessages%s%s%s%s.%s", dir, "/", "/",
                                    locale, "/", name, "qmsg");
      } else {
         char *libdir = Config_ReadPathName(MSG_DEFAULT_LIBDIR, "libdir");
         if (libdir != NULL && libdir[0] != '\0') {
            char *base = Str_AsprintfOrPanic(NULL, "%s%s", libdir, "/messages");
            path = Str_AsprintfOrPanic(NULL, "%s%s%s%s%s.%s", base, "/", locale,
                                       "/", name, "qmsg");
            free(base);
         }
         free(libdir);
      }
   }
   if (path == NULL) {
      Log_Warning("Cannot determine message file path for locale \"%s\".\n",
                  locale);
      return;
   }

   // The file is read into a fresh dictionary without the lock, so other threads keep using the
   // current catalogue meanwhile. A failed load leaves that catalogue and its locale in place.
   Dictionary *catalogue = Dictionary_New();
   MsgList *msgs = NULL;

   if (Dictionary_LoadUTF8(catalogue, path, &msgs)) {
      MsgSetCatalogue(catalogue, locale);
   } else {
      // English needs no catalogue because the default texts are English, so a failed load for
      // "en", "en_US" and the like is not logged.
      if (strncmp(locale, "en", 2) != 0) {
         MsgList_Log(msgs);
         Log_Warning("Cannot load message dictionary \"%s\".\n", path);
      }
      Dictionary_Destroy(catalogue);
   }
   MsgList_Free(msgs);
   free(path);
}


void
Msg_LoadLocale(const char *locale, const char *name)
{
   Msg_SetLocaleEx(locale, name, NULL);
}


Bool
Msg_LoadMessageFile(const char *locale, const char *path)
{
   MsgList *msgs = NULL;
   Bool ok;

   if (path == NULL) {
      return FALSE;
   }
   {
      // Held from the test to the change, so that no other thread can swap the catalogue in
      // between. MsgSetCatalogue takes the lock again inside, which relies on it being recursive.
      MsgLockGuard guard;

      if (msgState.catalogue != NULL) {
         // Entries are added to the current catalogue; locale is ignored here and takes effect
         // just when this file becomes the first catalogue.
         ok = Dictionary_Append(msgState.catalogue, path, &msgs);
      } else {
         Dictionary *catalogue = Dictionary_New();
         ok = Dictionary_LoadUTF8(catalogue, path, &msgs);
         if (ok) {
            MsgSetCatalogue(catalogue, locale);
         } else {
            Dictionary_Destroy(catalogue);
         }
      }
   }
   if (!ok) {
      MsgList_Log(msgs);
      Log_Warning("Cannot load message dictionary \"%s\".\n", path);
   }
   MsgList_Free(msgs);
   return ok;
}
