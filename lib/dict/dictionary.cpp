/*
 * dictionary.cpp --
 *
 *    The dictionary record, its entry and line rings, loading from files and
 *    strings, the encoding of values, and typed lookup.
 *
 *    Every line read is kept, in file order, so that a write can reproduce
 *    comments, blank lines and unchanged entries byte for byte. Values stay
 *    untyped text until their first typed lookup.
 */

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "codeset.h"
#include "dictionaryInt.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "strutil.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

// Keeps named values in a linked list of entries with a hash index, next to a list of the text
// lines they came from. A load splits its input into lines, passes each to DictionaryParseReadLine
// and at the end decodes the values to UTF-8 through DictionarySetEncoding. The first lookup for
// another type fixes the type of an entry stored as DICT_TYPE_TEXT; later requests for a different
// type are answered from a scratch slot in the entry. Lookups can therefore modify entries, and
// concurrent readers need a lock. A returned pointer into an entry lasts only until that entry
// changes.
#define DICT_DEFAULT_BUCKETS 512
// Counted per DictionaryReadLines call: the 101st duplicate ends the load. A refused encoding
// declaration counts too, because DictionaryParseReadLine reports it with the same code.
#define DICT_MAX_DUPLICATES  100

#define MSG_ID(id) "@&!*@*@(" id ")"

// One message in three forms. DictionaryAppendMsg passes the file name and line first where the
// form has them, then the arguments, so the arguments must keep the same order and types in the
// three texts.
static const DictionaryMsgForms dictMsgSyntaxError = {
   MSG_ID("msg.dictionary.read.syntaxError") "File \"%s\" line %d: Syntax error.\n",
   MSG_ID("msg.dictionary.read.syntaxErrorNoLine") "File \"%s\": Syntax error.\n",
   MSG_ID("msg.dictionary.read.syntaxErrorNoFile") "Syntax error.\n",
};

static const DictionaryMsgForms dictMsgAlreadyDefined = {
   MSG_ID("msg.dictionary.alreadyDefined")
      "File \"%s\" line %d: Variable \"%s\" is already defined.\n",
   MSG_ID("msg.dictionary.alreadyDefinedNoLine")
      "File \"%s\": Variable \"%s\" is already defined.\n",
   MSG_ID("msg.dictionary.alreadyDefinedNoFile")
      "Variable \"%s\" is already defined.\n",
};

static const DictionaryMsgForms dictMsgUnknownEncoding = {
   MSG_ID("msg.dictionary.unknownEncoding")
      "File \"%s\" (line %d) specifies a character encoding (%s) that is not "
      "supported.\n",
   MSG_ID("msg.dictionary.unknownEncodingNoLine")
      "File \"%s\": Character encoding \"%s\" is not supported.\n",
   MSG_ID("msg.dictionary.unknownEncodingNoFile")
      "Character encoding \"%s\" is not supported.\n",
};

static const DictionaryMsgForms dictMsgHasEncoding = {
   MSG_ID("msg.dictionary.hasEncoding")
      "File \"%s\" (line %d) already has encoding \"%s\".\n",
   MSG_ID("msg.dictionary.hasEncodingNoLine")
      "File \"%s\" already has encoding \"%s\".\n",
   MSG_ID("msg.dictionary.hasEncodingNoFile")
      "The dictionary already has encoding \"%s\".\n",
};

// Takes three arguments in this order: escaped value, variable name, encoding name.
static const DictionaryMsgForms dictMsgBadEncodedInput = {
   MSG_ID("msg.dictionary.badEncodedInput")
      "File \"%s\" line %d: Value \"%s\" for variable \"%s\" is not valid in "
      "encoding \"%s\".\n",
   MSG_ID("msg.dictionary.badEncodedInputNoLine")
      "File \"%s\": Value \"%s\" for variable \"%s\" is not valid in "
      "encoding \"%s\".\n",
   MSG_ID("msg.dictionary.badEncodedInputNoFile")
      "Value \"%s\" for variable \"%s\" is not valid in encoding \"%s\".\n",
};

/* Names that declare the encoding of the file's values. */
static const char *const dictEncodingNames[] = {
   ".encoding", "config.encoding", "preferences.encoding",
   "vmlist.encoding", "snapshot.encoding",
};


/*
 *-----------------------------------------------------------------------------
 * Small helpers
 *-----------------------------------------------------------------------------
 */

void
DictionaryZeroFreeBlock(void *block, size_t size)
{
   if (block != NULL) {
      // Cleaning up on an error path must not disturb the errno that a caller may still want to
      // report.
      int savedErrno = errno;

      memset(block, 0, size);
      free(block);
      errno = savedErrno;
   }
}

// Wipes up to the first NUL, so it suits terminated text. A structure has to go through
// DictionaryZeroFreeBlock with its size.
void
DictionaryZeroFree(char *str)
{
   if (str != NULL) {
      DictionaryZeroFreeBlock(str, strlen(str));
   }
}

// Has to agree with the key type Dictionary_Create picks for the index; otherwise two names could
// be equal here and different to a lookup.
Bool
DictionaryNamesEqual(const Dictionary *dict, const char *a, const char *b)
{
   return dict->caseSensitive ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

/*
 * Appends the form of a message that fits the load in progress: with file
 * name and line, with the file name only, or without either.
 */
void
DictionaryAppendMsg(Dictionary *dict, MsgList **msgs,
                    const DictionaryMsgForms *forms, int numArgs,
                    const char *arg1, const char *arg2, const char *arg3)
{
   const char *file = dict->fileName;
   int line = dict->lineNumber;

   // Callers that do not want messages pass NULL, and nothing is formatted.
   if (msgs == NULL) {
      return;
   }
   if (file == NULL) {
      // numArgs leaves out the file name and the line. It must match the placeholders of the
      // chosen form, since the text is used as a format string.
      switch (numArgs) {
      case 0: MsgList_AppendStr(msgs, forms->noFile); break;
      case 1: MsgList_Append(msgs, forms->noFile, arg1); break;
      case 2: MsgList_Append(msgs, forms->noFile, arg1, arg2); break;
      default: MsgList_Append(msgs, forms->noFile, arg1, arg2, arg3); break;
      }
   } else if (line < 1) {
      switch (numArgs) {
      case 0: MsgList_Append(msgs, forms->noLine, file); break;
      case 1: MsgList_Append(msgs, forms->noLine, file, arg1); break;
      case 2: MsgList_Append(msgs, forms->noLine, file, arg1, arg2); break;
      default:
         MsgList_Append(msgs, forms->noLine, file, arg1, arg2, arg3);
         break;
      }
   } else {
      switch (numArgs) {
      case 0: MsgList_Append(msgs, forms->withLine, file, line); break;
      case 1: MsgList_Append(msgs, forms->withLine, file, line, arg1); break;
      case 2:
         MsgList_Append(msgs, forms->withLine, file, line, arg1, arg2);
         break;
      default:
         MsgList_Append(msgs, forms->withLine, file, line, arg1, arg2, arg3);
         break;
      }
   }
}

/* Hands a list to the calling thread's pending messages and frees it. */
void
DictionaryPostMsgList(MsgList *msgs)
{
   Msg_AppendMsgList(msgs);
   MsgList_Free(msgs);
}

static char *
DictionaryEscape(const char *text)
{
   char *escaped = Unicode_EscapeBuffer(text, -1, STRING_ENCODING_UTF8);

   // A NULL from the escaping call is replaced, so the caller gets a string it can print and must
   // free.
   return escaped != NULL ? escaped : Util_StrdupOrPanic("");
}


/*
 *-----------------------------------------------------------------------------
 * Lines and entries
 *-----------------------------------------------------------------------------
 */

DictionaryLine *
DictionaryAddLine(Dictionary *dict, const char *text, DictionaryEntry *entry,
                  Bool atEnd)
{
   // The line owns a freshly built copy of the text, so the caller keeps its own. The entry may be
   // NULL, as it is for comments and for lines that repeat a name.
   DictionaryLine *line;
   DynBuf buf;

   DynBuf_Init(&buf);
   if (!DictLL_FormatLine(&buf, NULL, text) ||
       !DictionarySecureAppend(&buf, "", 1)) {
      Panic("Failed to marshal line: %s\n", text);
   }

   line = (DictionaryLine *)Util_CallocOrPanic(1, sizeof *line);
   line->text = (char *)DynBuf_Detach(&buf);
   line->entry = entry;
   // Entry and line point at each other. DictionaryRemoveLine and DictionaryRemoveEntry rely on
   // both links to avoid leaving a dangling pointer.
   if (entry != NULL) {
      entry->line = line;
   }

   if (atEnd) {
      line->prev = dict->lineTail;
      if (dict->lineTail != NULL) {
         dict->lineTail->next = line;
      } else {
         dict->lineHead = line;
      }
      dict->lineTail = line;
   } else {
      // Puts the line in front of the first one; in an empty list it becomes the tail as well.
      line->next = dict->lineHead;
      if (dict->lineHead != NULL) {
         dict->lineHead->prev = line;
      } else {
         dict->lineTail = line;
      }
      dict->lineHead = line;
   }
   return line;
}

// The entry that came from the line survives, with its line pointer cleared. DictionaryRemoveEntry
// is the way to drop both.
void
DictionaryRemoveLine(Dictionary *dict, DictionaryLine *line)
{
   if (line->prev != NULL) {
      line->prev->next = line->next;
   } else {
      dict->lineHead = line->next;
   }
   if (line->next != NULL) {
      line->next->prev = line->prev;
   } else {
      dict->lineTail = line->prev;
   }
   if (line->entry != NULL) {
      line->entry->line = NULL;
   }
   DictionaryZeroFree(line->text);
   DictionaryZeroFreeBlock(line, sizeof *line);
}

// Does not check whether the name exists, so callers look it up first. The value argument is the
// address of the value, which for strings means the address of a char pointer. With copy FALSE the
// dictionary takes over the name and the string themselves and later frees them, so both must then
// be heap blocks.
DictionaryEntry *
DictionaryAddEntry(Dictionary *dict, const char *name, const void *value,
                   int type, Bool isDefault, Bool copy)
{
   DictionaryEntry *entry;

   // The type must come without its class bits; DictionaryGet masks them off before it calls this.
   if (type < DICT_TYPE_TEXT || type > DICT_TYPE_INT64) {
      NOT_REACHED();
   }

   entry = (DictionaryEntry *)Util_CallocOrPanic(1, sizeof *entry);
   entry->name = copy ? Util_StrdupOrPanic(name) : (char *)name;
   entry->type = type;
   entry->isDefault = isDefault;

   switch (type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING: {
      char *str = value != NULL ? *(char *const *)value : NULL;

      entry->value.str = copy ? Util_StrdupOrPanic(str) : str;
      break;
   }
   case DICT_TYPE_BOOL:
      // Any non-zero Bool is stored as TRUE, so later comparisons see one form.
      entry->value.b = *(const Bool *)value ? TRUE : FALSE;
      break;
   case DICT_TYPE_INT:
   case DICT_TYPE_TRISTATE:
      entry->value.i = *(const int32 *)value;
      break;
   case DICT_TYPE_DOUBLE:
      entry->value.d = *(const double *)value;
      break;
   case DICT_TYPE_INT64:
      entry->value.i64 = *(const int64 *)value;
      break;
   }

   entry->prev = dict->entryTail;
   if (dict->entryTail != NULL) {
      dict->entryTail->next = entry;
   } else {
      dict->entryHead = entry;
   }
   dict->entryTail = entry;
   // The key is the entry's own name, not the caller's, so it lives as long as the entry does.
   HashTable_Insert(dict->index, entry->name, entry);
   dict->numEntries++;
   return entry;
}

// Frees the string of a text or string entry; the other types hold their value inline. Clearing
// the slot leaves no pointer to the freed string.
static void
DictionaryFreeEntryValue(DictionaryEntry *entry)
{
   if (DictionaryIsStringType(entry->type)) {
      DictionaryZeroFree(entry->value.str);
   }
   entry->value.raw = 0;
}

/* Takes the entry out of the index and the ring and frees it, with its line. */
void
DictionaryRemoveEntry(Dictionary *dict, DictionaryEntry *entry)
{
   // The index has to let go of the entry first, while the name used as its key is still
   // allocated.
   HashTable_Delete(dict->index, entry->name);
   if (entry->prev != NULL) {
      entry->prev->next = entry->next;
   } else {
      dict->entryHead = entry->next;
   }
   if (entry->next != NULL) {
      entry->next->prev = entry->prev;
   } else {
      dict->entryTail = entry->prev;
   }
   dict->numEntries--;
   // DictionaryRemoveLine writes to the entry through its back link, so the line goes while the
   // entry still exists.
   if (entry->line != NULL) {
      DictionaryRemoveLine(dict, entry->line);
   }
   DictionaryFreeEntryValue(entry);
   DictionaryZeroFree(entry->name);
   DictionaryZeroFree(entry->textCache);
   DictionaryZeroFree(entry->formattedLine);
   DictionaryZeroFreeBlock(entry, sizeof *entry);
}

// Finds entries of either class, and also defaults remembered by DictionaryGet. A NULL name counts
// as not found.
DictionaryEntry *
DictionaryFindEntry(Dictionary *dict, const char *name)
{
   void *entry = NULL;

   if (name == NULL || !HashTable_Lookup(dict->index, name, &entry)) {
      return NULL;
   }
   return (DictionaryEntry *)entry;
}

/* Class a new entry gets for this type word: TRUE for protected. */
Bool
DictionaryClassWanted(const Dictionary *dict, int typeWord)
{
   // Tested first, so a type word with both class bits gives a protected entry. With neither bit
   // the dictionary's own setting decides.
   if (typeWord & DICT_CLASS_PROTECTED) {
      return TRUE;
   }
   if (typeWord & DICT_CLASS_PLAIN) {
      return FALSE;
   }
   return dict->newEntriesProtected;
}

/* Lookup honouring the access classes when the dictionary asks for it. */
DictionaryEntry *
DictionaryFindEntryInClass(Dictionary *dict, int typeWord, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry != NULL && dict->checkClasses) {
      int classWord = typeWord & (DICT_CLASS_PLAIN | DICT_CLASS_PROTECTED);

      // A caller that names no class gets the one new entries would receive. If
      // newEntriesProtected is set, an unmarked lookup therefore finds protected entries and
      // misses plain ones.
      if (classWord == 0) {
         classWord = dict->newEntriesProtected ? DICT_CLASS_PROTECTED
                                               : DICT_CLASS_PLAIN;
      }
      // With both bits set either class matches. With the plain bit alone, a protected entry is
      // reported as absent.
      if (entry->isProtected ? !(classWord & DICT_CLASS_PROTECTED)
                             : !(classWord & DICT_CLASS_PLAIN)) {
         return NULL;
      }
   }
   return entry;
}


/*
 *-----------------------------------------------------------------------------
 * Life
 *-----------------------------------------------------------------------------
 */

Dictionary *
Dictionary_Create(uint32 numBuckets, Bool caseSensitive)
{
   Dictionary *dict = (Dictionary *)Util_CallocOrPanic(1, sizeof *dict);

   dict->caseSensitive = caseSensitive;
   dict->encoding = STRING_ENCODING_UNKNOWN;
   // A bucket count of 0 selects the default of 512. Case sensitivity is fixed here, because it
   // determines how the index hashes and compares names.
   dict->index = HashTable_Alloc(numBuckets == 0 ? DICT_DEFAULT_BUCKETS
                                                 : numBuckets,
                                 caseSensitive ? HashTableKeyString
                                               : HashTableKeyCaselessString,
                                 NULL);
   return dict;
}

Dictionary *
Dictionary_New(void)
{
   return Dictionary_Create(DICT_DEFAULT_BUCKETS, FALSE);
}

void
Dictionary_Clear(Dictionary *dict)
{
   // Removing the head moves entryHead on, so the loop ends when the list is empty. Each removal
   // also takes the line linked to that entry.
   while (dict->entryHead != NULL) {
      DictionaryRemoveEntry(dict, dict->entryHead);
   }
   // What remains are lines without an entry, such as comments, blank lines and repeated names.
   while (dict->lineHead != NULL) {
      DictionaryRemoveLine(dict, dict->lineHead);
   }
   // Back to unknown, so that the next load can declare an encoding or receive the default one.
   dict->encoding = STRING_ENCODING_UNKNOWN;
   // Runs once the dictionary is empty again. Dictionary_Destroy reaches it as well, while the
   // structure is still allocated.
   if (dict->clearedHook != NULL) {
      dict->clearedHook(dict);
   }
}

void
Dictionary_Destroy(Dictionary *dict)
{
   if (dict == NULL) {
      return;
   }
   // Has to precede HashTable_Free, because removing an entry deletes it from the index.
   Dictionary_Clear(dict);
   HashTable_Free(dict->index);
   DictionaryZeroFree(dict->fileName);
   DictionaryZeroFreeBlock(dict, sizeof *dict);
}


/*
 *-----------------------------------------------------------------------------
 * Encoding
 *-----------------------------------------------------------------------------
 */

StringEncoding
Dictionary_GetEncoding(const Dictionary *dict)
{
   return dict->encoding;
}

// Sets the label without checking or converting the stored values. The caller must know that they
// already suit it, since lookups do no conversion.
void
Dictionary_SetEncodingRaw(Dictionary *dict, StringEncoding encoding)
{
   dict->encoding = encoding;
}

/*
 * Declares the encoding of the values: every string value read so far is
 * checked and converted to UTF-8. Declaring the encoding the dictionary
 * already has changes nothing (its values are UTF-8 already).
 */
Bool
DictionarySetEncoding(Dictionary *dict, const char *ianaName,
                      StringEncoding encoding, MsgList **msgs)
{
   // With a name, the encoding argument is ignored and replaced by the result of the name lookup.
   if (ianaName != NULL) {
      encoding = UnicodeIANALookup(ianaName);
      /*
       * An encoding the table accepts but the conversion back end cannot
       * convert is refused here, not at the first value.
       */
      if (encoding == STRING_ENCODING_UNKNOWN ||
          !Unicode_IsEncodingValid(encoding) ||
          !CodeSet_IsEncodingSupported(Unicode_EncodingEnumToName(encoding))) {
         DictionaryAppendMsg(dict, msgs, &dictMsgUnknownEncoding, 1,
                             ianaName, NULL, NULL);
         return FALSE;
      }
   } else {
      // Turns a symbolic value such as STRING_ENCODING_DEFAULT into a concrete one, so that the
      // comparison and the stored encoding below use a concrete value.
      encoding = Unicode_ResolveEncoding(encoding);
      if (!Unicode_IsEncodingValid(encoding)) {
         char num[16];

         Str_Sprintf(num, sizeof num, "%d", encoding);
         DictionaryAppendMsg(dict, msgs, &dictMsgUnknownEncoding, 1, num,
                             NULL, NULL);
         return FALSE;
      }
   }

   if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      if (dict->encoding == encoding) {
         return TRUE;
      }
      // A different encoding is refused, because the values have already been converted and their
      // original bytes are gone.
      DictionaryAppendMsg(dict, msgs, &dictMsgHasEncoding, 1,
                          Unicode_EncodingEnumToName(dict->encoding), NULL,
                          NULL);
      return FALSE;
   }

   // The first pass only checks. A bad value in the last entry is thus found before the first is
   // converted, and a refusal leaves the values as they were.
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (DictionaryIsStringType(e->type) && e->value.str != NULL &&
          !Unicode_IsBufferValid(e->value.str, (ssize_t)strlen(e->value.str),
                                 encoding)) {
         char *escaped = DictionaryEscape(e->value.str);

         DictionaryAppendMsg(dict, msgs, &dictMsgBadEncodedInput, 3, escaped,
                             e->name, Unicode_EncodingEnumToName(encoding));
         DictionaryZeroFree(escaped);
         return FALSE;
      }
   }
   // The second pass converts what has just been checked. The old string is freed after the
   // conversion has read it.
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (DictionaryIsStringType(e->type) && e->value.str != NULL) {
         char *utf8 = Unicode_AllocWithLength(e->value.str,
                                              (ssize_t)strlen(e->value.str),
                                              encoding);

         DictionaryZeroFree(e->value.str);
         e->value.str = utf8;
      }
   }
   // Set last. From here on DictionaryParseReadLine decodes a value as it reads it instead of
   // storing raw bytes.
   dict->encoding = encoding;
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Loading
 *-----------------------------------------------------------------------------
 */

static Bool
DictionaryIsBlankOrComment(const char *line)
{
   // Leading spaces and tabs do not count, so "  # note" is a comment. The caller asks this only
   // about lines in which no name was found.
   const char *p = line;

   while (*p == ' ' || *p == '\t') {
      p++;
   }
   return *p == '\0' || *p == '#';
}

// Digests one parsed line. DICT_LINE_ERROR ends the load; DICT_LINE_DUPLICATE lets it go on but
// makes its final answer FALSE. The caller keeps ownership of line, name and value.
int
DictionaryParseReadLine(Dictionary *dict, const char *line, const char *name,
                        const char *value, MsgList **msgs)
{
   DictionaryEntry *entry;

   // Raised before anything is reported, so messages about the first line say 1.
   dict->lineNumber++;

   // No name means the parser did not recognise an assignment. That is fine for a blank or comment
   // line and a syntax error for other text.
   if (name == NULL) {
      if (DictionaryIsBlankOrComment(line)) {
         DictionaryAddLine(dict, line, NULL, TRUE);
         return DICT_LINE_OK;
      } else {
         char *escaped = DictionaryEscape(line);

         Log_Warning("%s: syntax error with line, \"%s\".\n",
                     "DictionaryParseReadLine", escaped);
         DictionaryZeroFree(escaped);
         DictionaryAppendMsg(dict, msgs, &dictMsgSyntaxError, 0, NULL, NULL,
                             NULL);
         return DICT_LINE_ERROR;
      }
   }

   for (size_t i = 0; i < ARRAYSIZE(dictEncodingNames); i++) {
      if (strcasecmp(name, dictEncodingNames[i]) == 0) {
         // Converts the values read so far, and later lines are decoded as they arrive, so the
         // declaration need not be the first line. A refused declaration is reported as a
         // duplicate, which lets reading continue. The declaration line is not added to the line
         // list.
         return DictionarySetEncoding(dict, value, STRING_ENCODING_UNKNOWN, msgs)
                ? DICT_LINE_OK : DICT_LINE_DUPLICATE;
      }
   }
   // Names starting with a dot that were not matched above are logged and skipped without failing
   // the load.
   if (name[0] == '.') {
      Log_Warning("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n",
                  "DictionaryParseReadLine",
                  dict->fileName != NULL ? dict->fileName : "",
                  dict->lineNumber, name);
      return DICT_LINE_OK;
   }

   // The first value wins. For "a = 1" followed by "a = 2" the entry keeps 1, and the second line
   // is stored without an entry so that its text is not lost. After Dictionary_Append the earlier
   // definition may come from a previous load.
   if (DictionaryFindEntry(dict, name) != NULL) {
      DictionaryAppendMsg(dict, msgs, &dictMsgAlreadyDefined, 1, name, NULL,
                          NULL);
      DictionaryAddLine(dict, line, NULL, TRUE);
      return DICT_LINE_DUPLICATE;
   }

   // Ends the whole load, unlike a repeated name. The name is escaped because its raw bytes may
   // not be printable.
   if (!StrUtil_IsASCII(name)) {
      char *escaped = DictionaryEscape(name);

      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.nameNotASCII")
                        "File \"%s\" line %d: Variable \"%s\" is not valid "
                        "ASCII.\n",
                        dict->fileName != NULL ? dict->fileName : "",
                        dict->lineNumber, escaped);
      }
      DictionaryZeroFree(escaped);
      return DICT_LINE_ERROR;
   }

   if (dict->encoding == STRING_ENCODING_UNKNOWN) {
      // The encoding is not known yet, so the raw bytes are stored. DictionarySetEncoding checks
      // and converts them when a declaration or the end of the input is reached.
      entry = DictionaryAddEntry(dict, name, &value, DICT_TYPE_TEXT, FALSE,
                                 TRUE);
   } else {
      char *utf8;

      /*
       * A value is a string of bytes ending in one NUL whatever the
       * encoding, so it is measured by its byte length: a wide encoding's
       * own terminator would lie past the value's block.
       */
      size_t valueLen = strlen(value);

      // Checked before conversion, so an invalid value ends the load and no entry is made from it.
      if (!Unicode_IsBufferValid(value, (ssize_t)valueLen, dict->encoding)) {
         char *escaped = DictionaryEscape(value);

         DictionaryAppendMsg(dict, msgs, &dictMsgBadEncodedInput, 3, escaped,
                             name, Unicode_EncodingEnumToName(dict->encoding));
         DictionaryZeroFree(escaped);
         return DICT_LINE_ERROR;
      }
      utf8 = Unicode_AllocWithLength(value, (ssize_t)valueLen, dict->encoding);
      // DictionaryAddEntry makes its own copy here, which is why the converted string is freed
      // straight afterwards.
      entry = DictionaryAddEntry(dict, name, &utf8, DICT_TYPE_TEXT, FALSE,
                                 TRUE);
      DictionaryZeroFree(utf8);
   }
   entry->isProtected = dict->newEntriesProtected;
   // Links the entry to its source line, unlike the calls above that store a line alone.
   DictionaryAddLine(dict, line, entry, TRUE);
   return DICT_LINE_OK;
}

// Returns TRUE only if the input was read to its end without duplicates and its values could be
// decoded. On FALSE the entries already read stay in the dictionary. The stream is left open for
// the caller.
Bool
DictionaryReadLines(Dictionary *dict, FILE *stream,
                    StringEncoding defaultEncoding, MsgList **msgs)
{
   Bool hadBOM;
   Bool failed = FALSE;
   int duplicates = 0;

   dict->lineNumber = 0;
   // The mark must be consumed before the first line is parsed, or its bytes would become part of
   // that line. It is remembered for choosing the encoding at the end.
   hadBOM = DictLL_SkipBOM(stream);

   for (;;) {
      char *line;
      char *name;
      char *value;
      int res = DictLL_ReadLine(stream, &line, &name, &value);

      // DictLL_ReadLine answers 1 at the end of the input and 0 on a read error; other results
      // deliver a line with its name and value.
      if (res == 1) {
         break;
      }
      if (res == 0) {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.read.readError")
                           "File \"%s\" line %d: %s.\n",
                           dict->fileName != NULL ? dict->fileName : "",
                           dict->lineNumber, strerror(errno));
         }
         dict->lineNumber = 0;
         return FALSE;
      }

      // The variable now holds a DICT_LINE_ code instead of the reader's result. The three strings
      // belong to this loop and are freed whatever the code is.
      res = DictionaryParseReadLine(dict, line, name, value, msgs);
      DictionaryZeroFree(line);
      DictionaryZeroFree(name);
      DictionaryZeroFree(value);

      switch (res) {
      case DICT_LINE_OK:
         break;
      case DICT_LINE_ERROR:
         dict->lineNumber = 0;
         return FALSE;
      case DICT_LINE_DUPLICATE:
         // Incremented before the test, so 100 duplicates are tolerated and the next one stops the
         // load.
         if (++duplicates > DICT_MAX_DUPLICATES) {
            Log_Warning("%s: \"%s\" line %d: too many duplicate entries in "
                        "dictionary, quitting.\n", "DictionaryReadLines",
                        dict->fileName != NULL ? dict->fileName : "",
                        dict->lineNumber);
            dict->lineNumber = 0;
            return FALSE;
         }
         // Remembered rather than returned, so that the remaining lines are still read and
         // decoded.
         failed = TRUE;
         break;
      default:
         NOT_REACHED();
      }
   }

   // Reading is over. With the number back at 0, messages from the decoding below name the file
   // but no line.
   dict->lineNumber = 0;

   /*
    * A load that met duplicates still answers FALSE, but what it kept is
    * decoded like any other value, so that no raw bytes stay behind.
    */
   if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      return !failed;
   }

   /* A byte-order mark says UTF-8 whatever the caller's default. */
   if (hadBOM &&
       Unicode_ResolveEncoding(defaultEncoding) != STRING_ENCODING_UTF8) {
      // Messages from this attempt go to a list of their own. If the values are not valid UTF-8
      // the list is dropped and the caller's default is tried next, which may still succeed.
      MsgList *attempt = NULL;

      if (DictionarySetEncoding(dict, NULL, STRING_ENCODING_UTF8, &attempt)) {
         return !failed;
      }
      MsgList_Free(attempt);
   }

   // Reached without a mark, when the default is UTF-8 already, or after the attempt above failed.
   // Values that do not fit the default make the load fail.
   if (DictionarySetEncoding(dict, NULL, defaultEncoding, msgs)) {
      return !failed;
   }
   if (msgs != NULL) {
      MsgList_Append(msgs, MSG_ID("msg.dictionary.badDefaultEncoding")
                     "An error occurred while decoding file \"%s\" using the "
                     "default character encoding.\n",
                     dict->fileName != NULL ? dict->fileName : "");
   }
   return FALSE;
}

Bool
DictionaryLoad(Dictionary *dict, const char *path, Bool clear,
               StringEncoding defaultEncoding, MsgList **msgs)
{
   FILE *stream;
   const char *name;
   struct stat st;
   Bool ok;

   // No file to read counts as success, and with clear set it still empties the dictionary.
   if (path == NULL) {
      if (clear) {
         Dictionary_Clear(dict);
      }
      return TRUE;
   }

   // A path of "-" reads standard input, which skips the open and directory checks and is not
   // closed afterwards.
   if (strcmp(path, "-") == 0) {
      stream = stdin;
      name = "<stdin>";
   } else {
      stream = Posix_Fopen(path, "r");
      name = path;
      if (stream == NULL) {
         // Saved at once, because the logging call may change errno before the message is built.
         int err = errno;

         Log_Warning("%s: Cannot open file \"%s\": %s.\n", "DictionaryLoad",
                     path, strerror(err));
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.load.openFailed")
                           "Cannot open file \"%s\": %s.\n", path,
                           strerror(err));
         }
         return FALSE;
      }
      if (fstat(fileno(stream), &st) != 0) {
         int err = errno;

         Log_Warning("%s: Unable to get information about file \"%s\": %s.\n",
                     "DictionaryLoad", path, strerror(err));
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.load.statFailed")
                           "Unable to get information about file \"%s\": "
                           "%s.\n", path, strerror(err));
         }
         fclose(stream);
         return FALSE;
      }
      // On Linux, opening a directory for reading succeeds and the failure would only show at the
      // first read. Testing here gives a clearer message.
      if (S_ISDIR(st.st_mode)) {
         Log_Warning("%s: \"%s\" is a directory.\n", "DictionaryLoad", path);
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.load.isDirectory")
                           "\"%s\" is a directory.\n", path);
         }
         fclose(stream);
         return FALSE;
      }
   }

   // Clearing waits until the file has been opened and checked, so a missing file leaves the old
   // contents in place. A syntax error found later does not bring them back.
   if (clear) {
      Dictionary_Clear(dict);
   }
   DictionaryZeroFree(dict->fileName);
   // Set just for the duration of the read, so that messages can name the file.
   dict->fileName = Util_StrdupOrPanic(name);
   ok = DictionaryReadLines(dict, stream, defaultEncoding, msgs);
   DictionaryZeroFree(dict->fileName);
   dict->fileName = NULL;
   if (stream != stdin) {
      fclose(stream);
   }
   return ok;
}

Bool
Dictionary_Load(Dictionary *dict, const char *path, MsgList **msgs)
{
   return DictionaryLoad(dict, path, TRUE, STRING_ENCODING_DEFAULT, msgs);
}

// Variant for callers without a message list: what was collected goes to the calling thread's
// pending messages, whether or not the load succeeded.
Bool
Dictionary_LoadFromFile(Dictionary *dict, const char *path)
{
   MsgList *msgs = NULL;
   Bool ok = Dictionary_Load(dict, path, &msgs);

   DictionaryPostMsgList(msgs);
   return ok;
}

Bool
Dictionary_LoadUTF8(Dictionary *dict, const char *path, MsgList **msgs)
{
   return DictionaryLoad(dict, path, TRUE, STRING_ENCODING_UTF8, msgs);
}

// Keeps the present contents and their encoding. If an earlier load has set an encoding, the new
// lines are decoded in that one and the default does not apply.
Bool
Dictionary_Append(Dictionary *dict, const char *path, MsgList **msgs)
{
   return DictionaryLoad(dict, path, FALSE, STRING_ENCODING_DEFAULT, msgs);
}

// String counterpart of DictionaryReadLines. It has no limit on duplicates and does not look for a
// byte-order mark.
static Bool
DictionaryLoadString(Dictionary *dict, const char *text, Bool append,
                     StringEncoding defaultEncoding, MsgList **msgs)
{
   const char *p = text;
   const char *end;
   Bool ok = TRUE;
   DictionaryEntry *entry;

   // Clearing comes before the NULL test, so a NULL text without append empties the dictionary and
   // with append leaves it alone.
   if (!append) {
      Dictionary_Clear(dict);
   }
   if (text == NULL) {
      return TRUE;
   }

   dict->lineNumber = 0;
   end = text + strlen(text);
   // A newline at the very end leaves p equal to end, so it does not produce an extra empty line.
   while (p < end) {
      const char *lf = (const char *)memchr(p, '\n', end - p);
      size_t lineLen = (lf != NULL ? lf : end) - p;
      char *line;
      char *name;
      char *value;
      int res;

      /* A CR before the LF belongs to the line ending. */
      if (lf != NULL && lineLen > 0 && p[lineLen - 1] == '\r') {
         // For "a=1\r\n" the length drops from 4 to 3. A CR on a last line without LF stays part
         // of the line.
         lineLen--;
      }
      if (lineLen == 0) {
         line = Util_StrdupOrPanic("");
         name = value = NULL;
      } else {
         DictLL_ParseLine(p, lineLen, &line, &name, &value);
      }
      p = lf != NULL ? lf + 1 : end;

      res = DictionaryParseReadLine(dict, line, name, value, msgs);
      DictionaryZeroFree(line);
      DictionaryZeroFree(name);
      DictionaryZeroFree(value);
      // Ends at once, before the decoding below, in the same way as a file load.
      if (res == DICT_LINE_ERROR) {
         dict->lineNumber = 0;
         return FALSE;
      }
      if (res == DICT_LINE_DUPLICATE) {
         // Only the final answer changes; the remaining lines are still read.
         ok = FALSE;
      } else if (res != DICT_LINE_OK) {
         NOT_REACHED();
      }
   }
   dict->lineNumber = 0;

   /* As for files, values kept by a load with duplicates are decoded too. */
   if (dict->encoding == STRING_ENCODING_UNKNOWN &&
       !DictionarySetEncoding(dict, NULL, defaultEncoding, msgs)) {
      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.badDefaultEncodingNoFile")
                        "Failed to decode the dictionary in the default "
                        "character encoding.\n");
      }
      return FALSE;
   }
   if (!ok) {
      return FALSE;
   }
   // Reached only when a string load fully succeeded. The class of this one entry is changed after
   // the fact, so with class checking on, lookups must ask for protected entries to see it.
   entry = DictionaryFindEntry(dict, "encryption.unspecified.default");
   if (entry != NULL) {
      entry->isProtected = TRUE;
   }
   return TRUE;
}

Bool
Dictionary_LoadFromString(Dictionary *dict, const char *text, Bool append,
                          MsgList **msgs)
{
   return DictionaryLoadString(dict, text, append, STRING_ENCODING_DEFAULT,
                               msgs);
}

// The messages are logged before they are posted, because posting frees the list.
Bool
Dictionary_LoadFromStringWithEncoding(Dictionary *dict, const char *text,
                                      Bool append,
                                      StringEncoding defaultEncoding)
{
   MsgList *msgs = NULL;
   Bool ok = DictionaryLoadString(dict, text, append, defaultEncoding, &msgs);

   MsgList_Log(msgs);
   DictionaryPostMsgList(msgs);
   return ok;
}

Bool
Dictionary_LoadFromStringAndPost(Dictionary *dict, const char *text,
                                 Bool append)
{
   return Dictionary_LoadFromStringWithEncoding(dict, text, append,
                                                STRING_ENCODING_DEFAULT);
}


/*
 *-----------------------------------------------------------------------------
 * Text to value
 *-----------------------------------------------------------------------------
 */

Bool
Dictionary_ParseBool(const char *text, Bool *error)
{
   static const char *const yes[] = { "", "true", "t", "yes", "y", "on", "1" };
   static const char *const no[] = { "false", "f", "no", "n", "off", "0" };

   if (error != NULL) {
      *error = FALSE;
   }
   // Case is ignored and the whole text must match, so "Yes" reads as TRUE while "yes please" is
   // an error.
   if (text != NULL) {
      for (size_t i = 0; i < ARRAYSIZE(yes); i++) {
         if (strcasecmp(text, yes[i]) == 0) {
            return TRUE;
         }
      }
      for (size_t i = 0; i < ARRAYSIZE(no); i++) {
         if (strcasecmp(text, no[i]) == 0) {
            return FALSE;
         }
      }
   }
   // Reached for NULL and for texts in neither list. FALSE is then just a filler, and the error
   // flag is the way to tell it from a real "no".
   if (error != NULL) {
      *error = TRUE;
   }
   return FALSE;
}

int32
Dictionary_ParseTriState(const char *text, Bool *error)
{
   Bool boolError;
   Bool value = Dictionary_ParseBool(text, &boolError);

   if (error != NULL) {
      *error = FALSE;
   }
   // Every spelling accepted as a boolean works here too and gives 1 or 0; the remaining words
   // stand for -1.
   if (!boolError) {
      return value ? 1 : 0;
   }
   if (text != NULL &&
       (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
        strcasecmp(text, "auto") == 0)) {
      return -1;
   }
   if (error != NULL) {
      *error = TRUE;
   }
   // The same -1 as for "auto"; only the error flag separates the two.
   return -1;
}

static const char *
DictionaryTriStateName(int32 v)
{
   return v == -1 ? "default" : v == 1 ? "TRUE" : "FALSE";
}

/*
 * Parses the text into the destination as the given type. A text that does
 * not read as that type gives the default (or a zero value without one)
 * and a message naming the value used.
 */
void
DictionaryParseValue(const char *name, const char *text, int type,
                     const void *defaultValue, DictionaryValue *dest,
                     MsgList **msgs)
{
   const char *shown = text != NULL ? text : "";

   switch (type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING:
      // No copy is made: the destination shares the caller's text, which must outlive it.
      dest->str = (char *)text;
      break;

   case DICT_TYPE_BOOL: {
      Bool error;
      Bool v = Dictionary_ParseBool(text, &error);

      if (error) {
         // The caller's default is reduced to TRUE or FALSE, like a stored Bool.
         v = defaultValue != NULL ? (*(const Bool *)defaultValue ? TRUE : FALSE)
                                  : FALSE;
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.notBoolean")
                           "Value \"%s\" for variable \"%s\" is not a valid "
                           "boolean value. Using value \"%s\".\n",
                           shown, name, v ? "TRUE" : "FALSE");
         }
      }
      dest->b = v;
      break;
   }

   case DICT_TYPE_TRISTATE: {
      Bool error;
      int32 v = Dictionary_ParseTriState(text, &error);

      if (error) {
         v = defaultValue != NULL ? *(const int32 *)defaultValue : -1;
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.notTristate")
                           "Value \"%s\" for variable \"%s\" is not a valid "
                           "tristate value. Using value \"%s\".\n",
                           shown, name, DictionaryTriStateName(v));
         }
      }
      dest->i = v;
      break;
   }

   case DICT_TYPE_INT: {
      int32 fallback = defaultValue != NULL ? *(const int32 *)defaultValue : 0;
      char *endp;
      long long v;

      // NULL gives the default without a message, which DictionaryGet relies on when it needs just
      // the default in a scratch slot. An empty text gives 0 instead.
      if (text == NULL || *text == '\0') {
         dest->i = text == NULL ? fallback : 0;
         break;
      }
      // The conversion functions set errno on failure but do not clear it on success, so an old
      // ERANGE would be mistaken for a new one.
      errno = 0;
      v = strtoll(text, &endp, 0);
      // A value too big for the signed type gets a second chance as unsigned:
      // "18446744073709551615" is accepted here and ends up as -1. If the unsigned read overflows
      // as well, the default is used.
      if (errno == ERANGE) {
         errno = 0;
         v = (long long)strtoull(text, &endp, 0);
         if (errno == ERANGE) {
            if (msgs != NULL) {
               MsgList_Append(msgs, MSG_ID("msg.dictionary.integerOutOfRange")
                              "Value \"%s\" for variable \"%s\" is out of "
                              "range. Using value \"%d\".\n",
                              shown, name, fallback);
            }
            dest->i = fallback;
            break;
         }
      }
      // Text left over after the number spoils the whole value, so "12abc" gives the default, not
      // 12.
      if (errno == EINVAL || *endp != '\0') {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.notInteger")
                           "Value \"%s\" for variable \"%s\" is not a valid "
                           "integer value. Using value \"%d\".\n",
                           shown, name, fallback);
         }
         dest->i = fallback;
         break;
      }
      // Keeps the low 32 bits, so a number written as unsigned is accepted: "4294967295" becomes
      // -1.
      dest->i = (int32)(uint32)(unsigned long long)v;
      break;
   }

   case DICT_TYPE_DOUBLE: {
      double fallback = defaultValue != NULL ? *(const double *)defaultValue
                                             : 0.0;
      char *endp;
      double v;

      if (text == NULL) {
         dest->d = fallback;
         break;
      }
      errno = 0;
      v = strtod(text, &endp);
      // A text such as "1e999" exceeds the range of a double and is replaced by the default rather
      // than by infinity.
      if (errno == ERANGE) {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.doubleOutOfRange")
                           "Value \"%s\" for variable \"%s\" is out of range. "
                           "Using value \"%f\".\n", shown, name, fallback);
         }
         v = fallback;
      } else if (*endp != '\0') {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.notFloat")
                           "Value \"%s\" for variable \"%s\" is not a valid "
                           "floating point value. Using value \"%f\".\n",
                           shown, name, fallback);
         }
         v = fallback;
      }
      dest->d = v;
      break;
   }

   case DICT_TYPE_INT64: {
      int64 fallback = defaultValue != NULL ? *(const int64 *)defaultValue : 0;
      char *endp;
      unsigned long long v;

      if (text == NULL) {
         dest->i64 = fallback;
         break;
      }
      errno = 0;
      // Read as unsigned so that the full 64-bit range can be written. strtoull also takes a minus
      // sign, so "-1" comes back as -1 after the cast, as does "0xFFFFFFFFFFFFFFFF".
      v = strtoull(text, &endp, 0);
      if (errno == ERANGE) {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.integer64OutOfRange")
                           "Value \"%s\" for variable \"%s\" is out of range. "
                           "Using value \"%ld\".\n", shown, name, fallback);
         }
         dest->i64 = fallback;
      } else if (errno == EINVAL || *endp != '\0') {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.notInteger64")
                           "Value \"%s\" for variable \"%s\" is not a valid "
                           "integer value. Using value \"%ld\".\n",
                           shown, name, fallback);
         }
         dest->i64 = fallback;
      } else {
         dest->i64 = (int64)v;
      }
      break;
   }

   default:
      NOT_REACHED();
   }
}

/* Gives an untyped entry its type for good, parsing its text. */
void
DictionaryTypeEntry(Dictionary *dict, DictionaryEntry *entry, int type,
                    const void *defaultValue, MsgList **msgs)
{
   char *text = entry->value.str;
   DictionaryValue v;

   UNUSED_PARAM(dict);
   ASSERT(entry->type == DICT_TYPE_TEXT);
   v.raw = 0;
   // A failed parse makes the default permanent. If the text is "abc" and the first lookup asks
   // for an int with default 5, the entry holds 5 from then on, and a later default of 7 has no
   // effect.
   DictionaryParseValue(entry->name, text, type, defaultValue, &v, msgs);
   entry->type = type;
   if (type == DICT_TYPE_STRING) {
      // The string value is the old text itself, so it is kept. For the other types the text has
      // been parsed and is freed.
      entry->value.str = text;
   } else {
      DictionaryZeroFree(text);
      entry->value = v;
   }
}

// The result may point into the entry, to a constant or into buf, so it is good only while both
// the entry and buf are.
const char *
DictionaryValueText(const DictionaryEntry *entry, char buf[32])
{
   switch (entry->type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING:
      return entry->value.str;
   case DICT_TYPE_BOOL:
      return entry->value.b ? "TRUE" : "FALSE";
   case DICT_TYPE_INT:
      Str_Sprintf(buf, 32, "%d", entry->value.i);
      return buf;
   case DICT_TYPE_DOUBLE:
      // Six significant digits: 1234567.0 becomes "1.23457e+06", so a double read back through its
      // text can lose precision.
      Str_Sprintf(buf, 32, "%g", entry->value.d);
      return buf;
   case DICT_TYPE_TRISTATE:
      switch (entry->value.i) {
      case 0: return "FALSE";
      case 1: return "TRUE";
      case -1: return "DEFAULT";
      default: NOT_REACHED();
      }
   case DICT_TYPE_INT64:
      Str_Sprintf(buf, 32, "%ld", (long)entry->value.i64);
      return buf;
   default:
      NOT_REACHED();
   }
}


/*
 *-----------------------------------------------------------------------------
 * Lookup
 *-----------------------------------------------------------------------------
 */

Bool
Dictionary_IsDefined(Dictionary *dict, const char *name)
{
   return DictionaryFindEntry(dict, name) != NULL;
}

// Differs from Dictionary_IsDefined on remembered defaults: for those both functions answer TRUE,
// as the entry exists but was never set.
Bool
Dictionary_NotDefined(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   return entry == NULL || entry->isDefault;
}

Bool
Dictionary_HasPrefix(Dictionary *dict, const char *prefix)
{
   size_t len = strlen(prefix);

   // Walks the list because the hash index can find complete names only.
   for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
      if (strncasecmp(e->name, prefix, len) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * Answer for a lookup whose type differs from the one the entry already
 * has: the entry's text form read as the requested type, kept in the
 * entry's scratch slot. The entry itself keeps its type and value.
 */
static const void *
DictionaryGetOtherType(DictionaryEntry *entry, int type,
                       const void *defaultValue, MsgList **msgs)
{
   char buf[32];
   // The conversion goes through text. An int 1 read as a bool gives TRUE, but a bool TRUE read as
   // an int yields the text "TRUE", which is no number, and so gives the default.
   const char *text = DictionaryValueText(entry, buf);

   if (DictionaryIsStringType(type)) {
      // The text may sit in the local buffer, so it has to be copied before returning. The copy
      // replaces the one from the previous such lookup, whose pointer becomes invalid.
      DictionaryZeroFree(entry->textCache);
      entry->textCache = Util_StrdupOrPanic(text);
      entry->other.str = entry->textCache;
   } else {
      DictionaryParseValue(entry->name, text, type, defaultValue,
                           &entry->other, msgs);
   }
   return &entry->other;
}

const void *
DictionaryGet(Dictionary *dict, const void *defaultValue, int typeWord,
              const char *name, MsgList **msgs)
{
   static char *const nullString = NULL;
   static const Bool boolTrue = TRUE;
   static const Bool boolFalse = FALSE;
   static const int32 int32Zero = 0;
   static const int32 int32MinusOne = -1;
   static const double doubleZero = 0.0;
   static const int64 int64Zero = 0;
   int type = typeWord & DICT_TYPE_MASK;
   // Settled up front so that a default remembered at the end receives the class the caller asked
   // for.
   Bool wantProtected = DictionaryClassWanted(dict, typeWord);
   DictionaryEntry *entry;
   DictionaryEntry *hidden;

   if (type > DICT_TYPE_INT64) {
      NOT_REACHED();
   }

   entry = DictionaryFindEntryInClass(dict, typeWord, name);
   // Non-NULL here means that the name exists but its class kept it from the caller.
   if (entry == NULL && (hidden = DictionaryFindEntry(dict, name)) != NULL) {
      /*
       * An entry of the other class holds the name: the index has room for
       * one entry per name, so the default is answered from that entry's
       * scratch slot and nothing is remembered.
       */
      if (DictionaryIsStringType(type)) {
         const char *def = defaultValue != NULL
                           ? *(char *const *)defaultValue : NULL;

         // As in DictionaryGetOtherType, the previous answer from this slot is freed, so a pointer
         // returned earlier does not survive this lookup.
         DictionaryZeroFree(hidden->textCache);
         hidden->textCache = Util_StrdupOrPanic(def);
         hidden->other.str = hidden->textCache;
      } else {
         DictionaryParseValue(name, NULL, type, defaultValue, &hidden->other,
                              NULL);
      }
      return &hidden->other;
   }
   if (entry != NULL) {
      // First request for a real type. The text is parsed now and the entry keeps that type,
      // whereas a request for DICT_TYPE_TEXT leaves it untyped.
      if (entry->type == DICT_TYPE_TEXT && type != DICT_TYPE_TEXT) {
         DictionaryTypeEntry(dict, entry, type, defaultValue, msgs);
      }
      // Text and string entries share the same value field, so a difference between those two
      // needs no conversion.
      if (entry->type != type &&
          !(DictionaryIsStringType(entry->type) &&
            DictionaryIsStringType(type))) {
         return DictionaryGetOtherType(entry, type, defaultValue, msgs);
      }
      // Points into the entry itself, so the caller must copy the value if the entry may change or
      // be removed.
      return &entry->value;
   }

   // The name is unknown. Common defaults are answered with the constants above, which avoids
   // adding an entry and also avoids returning the caller's pointer, which may refer to a local
   // variable as it does in PreferenceRead.
   switch (type) {
   case DICT_TYPE_TEXT:
   case DICT_TYPE_STRING:
      if (defaultValue == NULL || *(char *const *)defaultValue == NULL) {
         return &nullString;
      }
      break;
   case DICT_TYPE_BOOL:
      // Both possible values have a constant, so a Bool default is never remembered.
      return defaultValue != NULL && *(const Bool *)defaultValue ? &boolTrue
                                                                 : &boolFalse;
   case DICT_TYPE_INT:
   case DICT_TYPE_TRISTATE:
      if (defaultValue == NULL || *(const int32 *)defaultValue == 0) {
         return &int32Zero;
      }
      if (*(const int32 *)defaultValue == -1) {
         return &int32MinusOne;
      }
      break;
   case DICT_TYPE_DOUBLE:
      if (defaultValue == NULL || *(const double *)defaultValue == 0.0) {
         return &doubleZero;
      }
      break;
   case DICT_TYPE_INT64:
      if (defaultValue == NULL || *(const int64 *)defaultValue == 0) {
         return &int64Zero;
      }
      break;
   }

   /* Remember the first non-trivial default; it is never written. */
   entry = DictionaryAddEntry(dict, name, defaultValue, type, TRUE, TRUE);
   // Without the matching class, the same lookup could miss this entry next time when classes are
   // checked.
   entry->isProtected = wantProtected;
   return &entry->value;
}

const void *
Dictionary_Get(Dictionary *dict, const void *defaultValue, int typeWord,
               const char *name)
{
   // With no message list, a value that does not parse is replaced by the default silently.
   return DictionaryGet(dict, defaultValue, typeWord, name, NULL);
}
