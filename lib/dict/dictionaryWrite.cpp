/*
 * dictionaryWrite.cpp --
 *
 *    Changing a dictionary, reading values back as text, and turning it
 *    back into file text.
 *
 *    Writing is a merge: every line read is written back in its place,
 *    unchanged entries and all comments, blank and duplicate lines byte for
 *    byte, changed entries reformatted in their own line, new entries
 *    appended. Entries made from a caller's default are never written.
 */

#include <errno.h>
#include <string.h>
#include <strings.h>

#include "dictionaryInt.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

// The id and the message text are joined by literal concatenation, so the macro has to be followed
// directly by a string literal, as in MSG_ID("x") "text".
#define MSG_ID(id) "@&!*@*@(" id ")"

// Both flags are needed: the entry's makes DictionaryFormatEntry rebuild its line instead of
// reusing the old text, and the dictionary's outlives the entry if that is removed later.
static void
DictionaryMarkModified(Dictionary *dict, DictionaryEntry *entry)
{
   entry->modified = TRUE;
   dict->modified = TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Changing values
 *-----------------------------------------------------------------------------
 */

/*
 * Stores a new value into one entry; the entry (and the dictionary) are
 * marked modified only when the value really changes. A value of type text
 * given to a typed entry is parsed into the entry's type first.
 */
void
DictionarySetEntryValue(Dictionary *dict, DictionaryEntry *entry,
                        const void *value, int type, Bool isDefault,
                        MsgList **msgs)
{
   DictionaryValue parsed;

   if (type != DICT_TYPE_TEXT && entry->type == DICT_TYPE_TEXT) {
      // The switch below reads value according to entry->type, so a text entry has to take the
      // caller's type first. Otherwise an int or Bool would be read as a string pointer.
      DictionaryTypeEntry(dict, entry, type, NULL, msgs);
   } else if (type == DICT_TYPE_TEXT && !DictionaryIsStringType(entry->type)) {
      parsed.raw = 0;
      // For string types value points at a char *, hence the extra dereference. The entry's type
      // is not a string type in this branch, so parsed never owns a string that needs freeing.
      DictionaryParseValue(entry->name, *(char *const *)value, entry->type,
                           NULL, &parsed, msgs);
      value = &parsed;
      type = entry->type;
   } else if (type != entry->type &&
              !(DictionaryIsStringType(type) &&
                DictionaryIsStringType(entry->type))) {
      /* A setter of another type retypes the entry. */
      if (DictionaryIsStringType(entry->type)) {
         DictionaryZeroFree(entry->value.str);
      }
      // The old value is dropped, not converted. TEXT and STRING do not count as different types
      // here, so setting one over the other never reaches this branch.
      entry->value.raw = 0;
      entry->type = type;
      if (DictionaryIsStringType(type)) {
         entry->value.str = NULL;
      }
      // Has to be set here, because the switch compares with the cleared value: a Bool TRUE
      // retyped to int 0 would find 0 equal to 0 and report no change.
      entry->modified = TRUE;
   }

   switch (entry->type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING: {
      const char *newStr = *(char *const *)value;
      // NULL and the empty string count as equal, so going from one to the other neither replaces
      // the pointer nor marks the entry modified.
      const char *a = entry->value.str != NULL ? entry->value.str : "";
      const char *b = newStr != NULL ? newStr : "";

      if (strcmp(a, b) != 0) {
         DictionaryZeroFree(entry->value.str);
         entry->value.str = Util_StrdupOrPanic(newStr);
         entry->modified = TRUE;
      }
      break;
   }
   case DICT_TYPE_BOOL: {
      // Brings every nonzero value to TRUE before comparing, so that storing 2 over TRUE is not
      // taken for a change.
      Bool v = *(const Bool *)value ? TRUE : FALSE;

      if (entry->value.b != v) {
         entry->value.b = v;
         entry->modified = TRUE;
      }
      break;
   }
   case DICT_TYPE_INT:
   case DICT_TYPE_TRISTATE:
      if (entry->value.i != *(const int32 *)value) {
         entry->value.i = *(const int32 *)value;
         entry->modified = TRUE;
      }
      break;
   case DICT_TYPE_DOUBLE:
      // Compares bits, not numbers: a NaN stored over the identical NaN is no change, whereas ==
      // would call it one each time, and -0.0 over 0.0 is a change.
      if (memcmp(&entry->value.d, value, sizeof(double)) != 0) {
         entry->value.d = *(const double *)value;
         entry->modified = TRUE;
      }
      break;
   case DICT_TYPE_INT64:
      if (entry->value.i64 != *(const int64 *)value) {
         entry->value.i64 = *(const int64 *)value;
         entry->modified = TRUE;
      }
      break;
   default:
      NOT_REACHED();
   }

   /* A remembered default that is now set for real has to reach the file. */
   if (entry->isDefault && !isDefault) {
      entry->modified = TRUE;
   }
   entry->isDefault = isDefault;
   // Also catches the flag set by the retyping above, or one left from an earlier change, so a
   // modified entry leaves the dictionary marked as well.
   if (entry->modified) {
      dict->modified = TRUE;
   }
}

// Sets a value and its access class together. typeWord carries the type in the DICT_TYPE_MASK bits
// and the class outside them; value points at the value itself, so for strings it is the address
// of a char *.
void
Dictionary_Set(Dictionary *dict, const void *value, int typeWord,
               const char *name)
{
   int type = typeWord & DICT_TYPE_MASK;
   Bool wantProtected = DictionaryClassWanted(dict, typeWord);
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   // Relies on DICT_TYPE_INT64 being the highest type number; a type added above it has to move
   // this check.
   if (type > DICT_TYPE_INT64) {
      NOT_REACHED();
   }
   if (entry == NULL) {
      entry = DictionaryAddEntry(dict, name, value, type, FALSE, TRUE);
      // DictionaryAddEntry takes no class, so a new entry gets its class here, before anything can
      // write it.
      entry->isProtected = wantProtected;
      DictionaryMarkModified(dict, entry);
      return;
   }
   // With no message list, trouble in parsing a text value into the entry's type is not reported
   // to this caller.
   DictionarySetEntryValue(dict, entry, value, type, FALSE, NULL);
   // A change of class alone counts as a modification even when the value stays the same, since
   // the writer puts protected entries in a separate block.
   if (entry->isProtected != wantProtected) {
      entry->isProtected = wantProtected;
      DictionaryMarkModified(dict, entry);
   }
}

// Takes "name=value" and splits at the first '=', without trimming: "a=b=c" gives name "a" and
// value "b=c". Text without '=' is all name, with an empty value. With strict set, an existing
// name is left untouched and the answer is NULL.
DictionaryEntry *
DictionaryDefine(Dictionary *dict, const char *text, Bool strict,
                 MsgList **msgs)
{
   const char *eq = strchr(text, '=');
   char *name = eq != NULL ? Util_StrndupOrPanic(text, eq - text)
                           : Util_StrdupOrPanic(text);
   char *value = Util_StrdupOrPanic(eq != NULL ? eq + 1 : "");
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry != NULL) {
      if (strict) {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.alreadyDefined.string")
                           "Variable \"%s\" is already defined.\n", name);
         }
         entry = NULL;
      } else {
         // The value goes in as text, so an entry that already has another type keeps it and the
         // text is parsed into that type.
         DictionarySetEntryValue(dict, entry, &value, DICT_TYPE_TEXT, FALSE,
                                 msgs);
      }
      // On this path both strings are still owned here, whether the value was set or refused.
      DictionaryZeroFree(name);
      DictionaryZeroFree(value);
      return entry;
   }

   // The last argument turns copying off: name and value are handed over to the new entry and must
   // not be freed here.
   entry = DictionaryAddEntry(dict, name, &value, DICT_TYPE_TEXT, FALSE,
                              FALSE);
   entry->isProtected = dict->newEntriesProtected;
   DictionaryMarkModified(dict, entry);
   return entry;
}

DictionaryEntry *
Dictionary_Define(Dictionary *dict, const char *text, MsgList **msgs)
{
   return DictionaryDefine(dict, text, FALSE, msgs);
}

DictionaryEntry *
Dictionary_DefineStrict(Dictionary *dict, const char *text, MsgList **msgs)
{
   return DictionaryDefine(dict, text, TRUE, msgs);
}

static void
DictionaryUnsetEntry(Dictionary *dict, DictionaryEntry *entry)
{
   // A remembered default is never written, so dropping it does not change the file and leaves the
   // dictionary's flag alone.
   if (!entry->isDefault) {
      dict->modified = TRUE;
   }
   DictionaryRemoveEntry(dict, entry);
}

Bool
Dictionary_Unset(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry == NULL) {
      return FALSE;
   }
   DictionaryUnsetEntry(dict, entry);
   return TRUE;
}

// The prefix is compared without regard to case, whatever the dictionary's caseSensitive flag
// says. An empty prefix matches every entry and so removes them all, defaults included.
Bool
Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix)
{
   size_t len = strlen(prefix);
   Bool removed = FALSE;
   DictionaryEntry *next;

   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = next) {
      // Fetched first because the entry may be removed in this pass, after which its next pointer
      // can no longer be read.
      next = e->next;
      if (strncasecmp(e->name, prefix, len) == 0) {
         DictionaryUnsetEntry(dict, e);
         removed = TRUE;
      }
   }
   return removed;
}

// Forces an existing entry to be written again with its present value. Clearing isDefault matters
// as much as the mark, since the writer skips defaults. An unknown name creates nothing and gives
// NULL.
DictionaryEntry *
Dictionary_Touch(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry != NULL) {
      entry->isDefault = FALSE;
      DictionaryMarkModified(dict, entry);
   }
   return entry;
}

// Works in two passes: first every string is checked, then the entries are marked. A FALSE answer
// therefore leaves the encoding and all flags as they were.
Bool
Dictionary_ChangeEncoding(Dictionary *dict, StringEncoding encoding)
{
   // Resolved before use so that the comparison with dict->encoding further down sees the encoding
   // in its resolved form.
   encoding = Unicode_ResolveEncoding(encoding);
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (DictionaryIsStringType(e->type) && e->value.str != NULL &&
          !Unicode_IsConvertible(e->value.str, encoding)) {
         return FALSE;
      }
   }
   if (encoding != dict->encoding) {
      for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
         if (DictionaryIsStringType(e->type) && e->value.str != NULL &&
             !e->isDefault) {
            // Stored lines hold bytes in the old encoding, and an unmodified entry would be
            // written from them as is. Marking makes the writer convert the value afresh. Numbers
            // and Booleans are skipped, as their text is the same plain characters.
            e->modified = TRUE;
         }
      }
      dict->modified = TRUE;
   }
   dict->encoding = encoding;
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Reading values back
 *-----------------------------------------------------------------------------
 */

const char *
DictionaryGetAsString(Dictionary *dict, int typeWord, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntryInClass(dict, typeWord, name);
   char buf[32];
   const char *text;

   if (entry == NULL) {
      return NULL;
   }
   if (DictionaryIsStringType(entry->type)) {
      return entry->value.str;
   }
   text = DictionaryValueText(entry, buf);
   DictionaryZeroFree(entry->textCache);
   // The text may lie in the local buffer, so it has to be copied before it can be returned.
   entry->textCache = Util_StrdupOrPanic(text);
   return entry->textCache;
}

const char *
Dictionary_GetAsString(Dictionary *dict, const char *name)
{
   return DictionaryGetAsString(dict, 0, name);
}

const char *
Dictionary_GetAsStringPlain(Dictionary *dict, const char *name)
{
   return DictionaryGetAsString(dict, DICT_CLASS_PLAIN, name);
}

const char *
Dictionary_GetAsStringProtected(Dictionary *dict, const char *name)
{
   return DictionaryGetAsString(dict, DICT_CLASS_PROTECTED, name);
}

// Matches without regard to case but answers with the pointer from choices, not the stored text:
// with the choice "bios", a stored "BIOS" gives "bios". The choices array has to end with NULL.
const char *
Dictionary_GetEnum(Dictionary *dict, const char *defaultValue,
                   const char *const *choices, const char *name,
                   MsgList **msgs)
{
   const char *value = *(char *const *)DictionaryGet(dict, &defaultValue,
                                                     DICT_TYPE_STRING, name,
                                                     msgs);

   if (value == NULL) {
      return NULL;
   }
   for (size_t i = 0; choices[i] != NULL; i++) {
      if (strcasecmp(value, choices[i]) == 0) {
         return choices[i];
      }
   }
   // An empty value selects the default silently; only a nonempty value that matches no choice is
   // reported.
   if (*value != '\0' && msgs != NULL) {
      if (defaultValue != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.notEnum")
                        "Value \"%s\" for variable \"%s\" is not a valid "
                        "value. Using value \"%s\".\n",
                        value, name, defaultValue);
      } else {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.notEnumAndNoDefault")
                        "Value \"%s\" for variable \"%s\" is not a valid "
                        "value.\n", value, name);
      }
   }
   return defaultValue;
}

// Leaves out remembered defaults, so the count agrees with what Dictionary_ForEachEntry returns
// when includeDefaults is FALSE.
uint32
Dictionary_Count(Dictionary *dict)
{
   uint32 count = 0;

   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (!e->isDefault) {
         count++;
      }
   }
   return count;
}

// Indexes count only the entries passed to fn, so they run from 0 without gaps when defaults are
// skipped, and the result is the number of calls made.
int
Dictionary_ForEachEntry(Dictionary *dict, DictionaryEntryFn fn,
                        void *clientData, Bool includeDefaults)
{
   int index = 0;
   DictionaryEntry *next;

   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = next) {
      char buf[32];

      // Read before the callback, so fn may remove the entry it is given. It must not remove the
      // one after it, which is already held here.
      next = e->next;
      if (e->isDefault && !includeDefaults) {
         continue;
      }
      const char *text = DictionaryValueText(e, buf);

      // For types other than strings the text may sit in buf, which lasts only for this pass; a
      // callback that wants to keep it has to copy it.
      fn(e->name, text != NULL ? text : "", index, clientData);
      index++;
   }
   return index;
}

Bool
Dictionary_IsModified(const Dictionary *dict)
{
   // This flag is needed beside the entry flags because a removed entry leaves nothing behind in
   // the list to show the change.
   if (dict->modified) {
      return TRUE;
   }
   for (const DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (e->modified) {
         return TRUE;
      }
   }
   return FALSE;
}

Bool
Dictionary_IsProtected(Dictionary *dict)
{
   return dict->protectTransform != NULL ||
          DictionaryFindEntry(dict, "encryption.keySafe") != NULL;
}

static Bool
DictionaryEndsWithCaseless(const char *s, size_t len, const char *suffix)
{
   size_t slen = strlen(suffix);

   // len has to be the length of s. The comparison starts slen characters before the end and runs
   // to the NUL, so it matches only a true suffix.
   return len >= slen && strcasecmp(s + len - slen, suffix) == 0;
}

/* Names whose values the log never shows. */
static Bool
DictionaryIsSecretName(const char *name)
{
   static const char *const exact[] = {
      "dataFileKey", "ancestorDataFileKeys", "annotation",
   };
   static const char *const marks[] = {
      "password", "passwd", "secret", "token", "ticket", "cookie",
   };
   size_t len = strlen(name);
   const char *last = strrchr(name, '.');

   for (size_t i = 0; i < ARRAYSIZE(exact); i++) {
      if (strcasecmp(name, exact[i]) == 0) {
         return TRUE;
      }
   }
   if (strncasecmp(name, "guestinfo.", 10) == 0) {
      return TRUE;
   }
   // The length test asks for something before the suffix, so the bare name ".key" does not match
   // this rule.
   if (len > 4 && DictionaryEndsWithCaseless(name, len, ".key")) {
      return TRUE;
   }
   // The marks are looked for only after the last dot: "a.userToken" is secret because of
   // "userToken", while "token.size" is not, as only "size" is examined.
   last = last != NULL ? last + 1 : name;
   for (size_t i = 0; i < ARRAYSIZE(marks); i++) {
      if (strcasestr(last, marks[i]) != NULL) {
         return TRUE;
      }
   }
   return FALSE;
}

void
Dictionary_Log(Dictionary *dict)
{
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (e->isDefault) {
         continue;
      }
      // The class is tested as well as the name, so a protected value stays out of the log
      // whatever it is called.
      if (e->isProtected || DictionaryIsSecretName(e->name)) {
         Log_Info("DICT %25s = <not printed>\n", e->name);
         continue;
      }
      switch (e->type) {
      case DICT_TYPE_TEXT:
      case DICT_TYPE_STRING:
         Log_Info("DICT %25s = \"%s\"\n", e->name,
                  e->value.str != NULL ? e->value.str : "");
         break;
      case DICT_TYPE_BOOL:
         Log_Info("DICT %25s = \"%s\"\n", e->name, e->value.b ? "TRUE" : "FALSE");
         break;
      case DICT_TYPE_INT:
      case DICT_TYPE_TRISTATE:
         Log_Info("DICT %25s = \"%i\"\n", e->name, e->value.i);
         break;
      case DICT_TYPE_DOUBLE:
         // %g prints six significant digits while the file gets nine, so 0.123456789 is logged as
         // 0.123457.
         Log_Info("DICT %25s = \"%g\"\n", e->name, e->value.d);
         break;
      case DICT_TYPE_INT64:
         Log_Info("DICT %25s = \"%ld\"\n", e->name, (long)e->value.i64);
         break;
      default:
         Log_Info("DICT %25s = <unknown parameter type>\n", e->name);
         break;
      }
   }
}


/*
 *-----------------------------------------------------------------------------
 * Serialising
 *-----------------------------------------------------------------------------
 */

static Bool
DictionaryAppendText(DynBuf *out, const char *text)
{
   // The NUL is left out so that successive pieces join into one text; whoever finishes the buffer
   // adds it.
   return DictionarySecureAppend(out, text, strlen(text));
}

/*
 * Appends a comment, blank or duplicate line as it was read, except that a
 * CR in it (only text loaded from a string can hold one) is written as a
 * blank: a file reader would end the line there and read what follows as a
 * line of its own.
 */
static Bool
DictionaryAppendRawLine(DynBuf *out, const char *text)
{
   for (const char *p = text; *p != '\0';) {
      size_t run = strcspn(p, "\r");

      if (!DictionarySecureAppend(out, p, run)) {
         return FALSE;
      }
      p += run;
      if (*p == '\r') {
         if (!DictionarySecureAppend(out, " ", 1)) {
            return FALSE;
         }
         // One blank stands for one CR, so the line keeps its length: "a\rb" becomes "a b".
         p++;
      }
   }
   return TRUE;
}

/* Replaces a stored text (line record or formatted line) by a new one. */
static void
DictionaryReplaceText(char **slot, DynBuf *buf)
{
   // The slot takes over the memory of buf, so the caller must not destroy that buffer afterwards.
   DictionaryZeroFree(*slot);
   *slot = (char *)DynBuf_Detach(buf);
}

// Appends the entry's line to out, reusing stored text where it can and otherwise formatting the
// value. A newly formatted line is also stored in the entry's line record or in formattedLine. The
// modified flag is not cleared here, so another pass over a changed entry formats it again.
int
DictionaryFormatEntry(Dictionary *dict, DictionaryEntry *entry, DynBuf *out,
                      MsgList **msgs)
{
   char buf[32];
   const char *text;
   char *converted = NULL;
   DynBuf line;
   Bool ok;

   /*
    * An unchanged entry keeps its line, unless that line holds a CR (only
    * text loaded from a string can): a file reader ends the line at the CR
    * and the string reader drops a CR before the LF, so such a line does not
    * read back as its value. The entry is reformatted, its CRs escaped.
    */
   if (!entry->modified) {
      if (entry->line != NULL && strchr(entry->line->text, '\r') == NULL) {
         return DictionaryAppendText(out, entry->line->text)
                ? DICT_FORMAT_OK : DICT_FORMAT_NOMEM;
      }
      // Only for entries without a line. An entry whose line was turned down above for its CR must
      // not stop here but go on to be formatted.
      if (entry->line == NULL && entry->formattedLine != NULL) {
         return DictionaryAppendText(out, entry->formattedLine)
                ? DICT_FORMAT_OK : DICT_FORMAT_NOMEM;
      }
   }

   switch (entry->type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING:
      text = entry->value.str != NULL ? entry->value.str : "";
      // Values are held as UTF-8, so only another file encoding needs a conversion, and an empty
      // string needs none.
      if (dict->encoding != STRING_ENCODING_UTF8 && *text != '\0') {
         converted = Unicode_GetAllocBytes(text, dict->encoding);
         if (converted == NULL) {
            if (msgs != NULL) {
               char *escaped = Unicode_EscapeBuffer(text, -1,
                                                    STRING_ENCODING_UTF8);

               MsgList_Append(msgs, MSG_ID("msg.dictionary.badEncodedOutput")
                              "Value \"%s\" for variable \"%s\" is not valid "
                              "in the \"%s\" encoding.\n",
                              escaped != NULL ? escaped : "", entry->name,
                              Unicode_EncodingEnumToName(dict->encoding));
               DictionaryZeroFree(escaped);
            }
            // Nothing of this entry has reached out yet. The writer takes this result as the
            // signal to start over in UTF-8.
            return DICT_FORMAT_BADENCODING;
         }
         text = converted;
      }
      break;
   case DICT_TYPE_BOOL:
      text = entry->value.b ? "TRUE" : "FALSE";
      break;
   case DICT_TYPE_INT:
      Str_Sprintf(buf, sizeof buf, "%d", entry->value.i);
      text = buf;
      break;
   case DICT_TYPE_DOUBLE:
      Str_Sprintf(buf, sizeof buf, "%.9g", entry->value.d);
      text = buf;
      break;
   case DICT_TYPE_TRISTATE:
      // -1 is the third state; any number other than -1 and 1 is written as FALSE.
      text = entry->value.i == -1 ? "DEFAULT"
           : entry->value.i == 1 ? "TRUE" : "FALSE";
      break;
   case DICT_TYPE_INT64:
      Str_Sprintf(buf, sizeof buf, "%ld", (long)entry->value.i64);
      text = buf;
      break;
   default:
      Panic("Dictionary internal error - unknown parameter type\n");
   }

   DynBuf_Init(&line);
   ok = DictLL_FormatLine(&line, entry->name, text) &&
        DictionarySecureAppend(&line, "", 1);
   DictionaryZeroFree(converted);
   if (!ok) {
      // Zeroed over the whole allocation, since a partly built line can already hold some of the
      // value.
      DictionaryZeroFreeBlock(line.data, line.allocated);
      DynBuf_Init(&line);
      return DICT_FORMAT_NOMEM;
   }
   // Has to come before DictionaryReplaceText, which detaches the data from line. The stored text
   // is replaced even when this append fails, and the failure is reported at the end.
   ok = DictionarySecureAppend(out, line.data, line.size - 1);
   if (entry->line != NULL) {
      DictionaryReplaceText(&entry->line->text, &line);
   } else {
      DictionaryReplaceText(&entry->formattedLine, &line);
   }
   return ok ? DICT_FORMAT_OK : DICT_FORMAT_NOMEM;
}

static void
DictionaryDestroyBuffer(DynBuf *buf)
{
   DictionaryZeroFreeBlock(buf->data, buf->allocated);
   DynBuf_Init(buf);
}

/*
 * One pass of the writer. Answers a DictionaryFormatEntry result; on
 * success the plain buffer holds the whole text with its NUL.
 */
static int
DictionarySerialise(Dictionary *dict, Bool protect, DynBuf *plain,
                    MsgList **msgs)
{
   DynBuf prot;
   DictionaryLine *line = dict->lineHead;
   int res = DICT_FORMAT_OK;

   DynBuf_Init(&prot);

   /* The interpreter line and the header comments stay above everything. */
   for (; line != NULL && line->text[0] == '#'; line = line->next) {
      if (!DictionaryAppendRawLine(plain, line->text)) {
         res = DICT_FORMAT_NOMEM;
         goto out;
      }
   }
   // Built from dict->encoding on every pass, so after a switch to UTF-8 the text names the
   // encoding its values were converted to.
   if (!DictLL_FormatLine(plain, ".encoding",
                          Unicode_EncodingEnumToName(dict->encoding))) {
      res = DICT_FORMAT_NOMEM;
      goto out;
   }

   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      // Defaults start out as already written, which keeps them out of both loops below.
      e->written = e->isDefault;
   }

   // Continues where the header loop stopped, so the leading '#' lines are not written twice.
   for (; line != NULL; line = line->next) {
      DictionaryEntry *e = line->entry;

      if (e == NULL) {
         if (!DictionaryAppendRawLine(plain, line->text)) {
            res = DICT_FORMAT_NOMEM;
            goto out;
         }
      } else if (!e->written && !e->isProtected) {
         res = DictionaryFormatEntry(dict, e, plain, msgs);
         if (res != DICT_FORMAT_OK) {
            goto out;
         }
         e->written = TRUE;
      }
   }

   // Picks up what the line loop left: entries without a line, and every protected entry. The
   // protected ones end up last in the text even when no transform is applied.
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (e->written) {
         continue;
      }
      res = DictionaryFormatEntry(dict, e, e->isProtected ? &prot : plain,
                                  msgs);
      if (res != DICT_FORMAT_OK) {
         goto out;
      }
      e->written = TRUE;
   }

   if (protect && dict->protectTransform != NULL) {
      DynBuf transformed;

      // Gives the transform at least a line break to work on, so it is called with nonempty input
      // even when there are no protected entries.
      if (prot.size == 0 && !DictionarySecureAppend(&prot, "\n", 1)) {
         res = DICT_FORMAT_NOMEM;
         goto out;
      }
      DynBuf_Init(&transformed);
      if (!dict->protectTransform(dict, (const char *)prot.data, prot.size,
                                  &transformed)) {
         DictionaryDestroyBuffer(&transformed);
         // Stands for any failure that a second pass in UTF-8 cannot cure; only
         // DICT_FORMAT_BADENCODING makes the caller try again.
         res = DICT_FORMAT_NOMEM;
         goto out;
      }
      // The untransformed text is wiped before prot takes over the new buffer by plain assignment.
      // From then on prot is the sole owner, and the cleanup at out frees it once.
      DictionaryDestroyBuffer(&prot);
      prot = transformed;
   }

   if ((prot.size > 0 &&
        !DictionarySecureAppend(plain, prot.data, prot.size)) ||
       !DictionarySecureAppend(plain, "", 1)) {
      res = DICT_FORMAT_NOMEM;
   }

out:
   DictionaryDestroyBuffer(&prot);
   return res;
}

// On success the caller owns *buffer, and *length counts the closing NUL: a text of 10 characters
// gives 11. On failure they stay NULL and 0, and the messages are posted.
Bool
Dictionary_WriteToBuffer(Dictionary *dict, Bool protect, char **buffer,
                         size_t *length)
{
   MsgList *msgs = NULL;
   DynBuf plain;
   int res;

   *buffer = NULL;
   *length = 0;
   if (dict->encoding == STRING_ENCODING_UNKNOWN) {
      dict->encoding = Unicode_GetCurrentEncoding();
   }

   // Runs at most twice. A value such as the euro sign under US-ASCII fails the first pass; under
   // UTF-8 DictionaryFormatEntry converts nothing and cannot answer DICT_FORMAT_BADENCODING again.
   for (;;) {
      DynBuf_Init(&plain);
      res = DictionarySerialise(dict, protect, &plain, &msgs);
      if (res != DICT_FORMAT_BADENCODING) {
         break;
      }
      // The partial text names the old encoding and may hold values converted to it, so the next
      // pass starts with an empty buffer.
      DictionaryDestroyBuffer(&plain);

      /* Some value needs more than the declared encoding: go to UTF-8. */
      MsgList_Log(msgs);
      MsgList_Free(msgs);
      msgs = NULL;
      Log_Info("%s: upgrading encoding from %s to %s\n",
               "Dictionary_WriteToBuffer",
               Unicode_EncodingEnumToName(dict->encoding), "UTF-8");
      if (!Dictionary_ChangeEncoding(dict, STRING_ENCODING_UTF8)) {
         res = DICT_FORMAT_NOMEM;
         DynBuf_Init(&plain);
         break;
      }
   }

   if (res != DICT_FORMAT_OK) {
      DictionaryDestroyBuffer(&plain);
      DictionaryPostMsgList(msgs);
      return FALSE;
   }
   MsgList_Free(msgs);
   *length = plain.size;
   *buffer = (char *)DynBuf_Detach(&plain);
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Header lines
 *-----------------------------------------------------------------------------
 */

Bool
Dictionary_AddInterpreterLine(Dictionary *dict, const char *path)
{
   char *text;

   if (dict->lineHead != NULL && strncmp(dict->lineHead->text, "#!", 2) == 0) {
      return FALSE;
   }
   text = Str_AsprintfOrPanic(NULL, "#!%s", path);
   DictionaryAddLine(dict, text, NULL, FALSE);
   DictionaryZeroFree(text);
   return TRUE;
}

// Adds the lines unless the text already begins with exactly these, in this order. A partial match
// counts as none, and the whole set is then inserted. The array has to end with NULL; an empty one
// changes nothing.
void
Dictionary_AddHeaderLines(const char *const *lines, Dictionary *dict)
{
   DictionaryLine *line = dict->lineHead;
   Bool match = TRUE;
   size_t count = 0;

   for (; lines[count] != NULL; count++) {
      size_t len = strlen(lines[count]);

      // The order of the tests matters: once strncmp has matched len characters, line->text + len
      // is known to lie within the string. What remains has to be just the LF, so a longer line
      // does not match.
      if (match &&
          (line == NULL || strncmp(line->text, lines[count], len) != 0 ||
           strcmp(line->text + len, "\n") != 0)) {
         match = FALSE;
      }
      // The loop goes on after a mismatch because count has to reach the full number of lines for
      // the insertion below.
      if (line != NULL) {
         line = line->next;
      }
   }
   if (match) {
      return;
   }
   /* Inserted at the front from the last to the first, so in order. */
   while (count-- > 0) {
      DictionaryAddLine(dict, lines[count], NULL, FALSE);
   }
}
