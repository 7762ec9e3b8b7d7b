/*
 * dictionaryInt.h --
 *
 *    Records and helpers shared by the files of the dictionary module.
 */

#ifndef DICTIONARY_INT_H
#define DICTIONARY_INT_H

#include "dictionary.h"
#include "hashTable.h"
#include "msgList.h"

/* One line of the file, as it will next be written (LF and NUL included). */
typedef struct DictionaryLine {
   struct DictionaryLine *prev;
   struct DictionaryLine *next;
   char *text;
   DictionaryEntry *entry;    /* the entry this line defines, NULL if raw */
} DictionaryLine;

typedef union DictionaryValue {
   char *str;                 /* DICT_TYPE_TEXT and DICT_TYPE_STRING; owned */
   Bool b;
   int32 i;                   /* DICT_TYPE_INT and DICT_TYPE_TRISTATE */
   double d;
   int64 i64;
   uint64 raw;
} DictionaryValue;

struct DictionaryEntry {
   DictionaryEntry *prev;
   DictionaryEntry *next;
   DictionaryValue value;
   char *name;
   int type;
   Bool modified;             /* value differs from what its line says */
   Bool written;              /* writer's scratch flag */
   Bool isDefault;            /* remembered caller default; never written */
   Bool isProtected;          /* access class */
   char *textCache;           /* text form kept by the string readers */
   DictionaryLine *line;
   char *formattedLine;       /* written form of an entry without a line */
   DictionaryValue other;     /* answer to a lookup with a different type */
};

struct Dictionary {
   DictionaryEntry *entryHead;
   DictionaryEntry *entryTail;
   DictionaryLine *lineHead;
   DictionaryLine *lineTail;
   char *fileName;            /* only while a load runs */
   int32 lineNumber;          /* only while a load runs */
   HashTable *index;
   Bool checkClasses;
   uint32 numEntries;
   StringEncoding encoding;
   Bool modified;
   Bool newEntriesProtected;
   DictionaryProtectFn protectTransform;
   DictionaryClearedFn clearedHook;
   Bool caseSensitive;
};

/* Results of DictionaryParseReadLine. */
enum {
   DICT_LINE_OK = 0,
   DICT_LINE_DUPLICATE = 1,
   DICT_LINE_ERROR = 2,
};

/* Results of DictionaryFormatEntry. */
enum {
   DICT_FORMAT_OK = 0,
   DICT_FORMAT_NOMEM = 1,
   DICT_FORMAT_BADENCODING = 2,
};

/*
 * A message with its three forms: with file name and line number, with the
 * file name only, and without either. Each form takes the same trailing
 * string arguments.
 */
typedef struct DictionaryMsgForms {
   const char *withLine;
   const char *noLine;
   const char *noFile;
} DictionaryMsgForms;

/* Zeroes a string (or block) before freeing it; errno is kept. */
void DictionaryZeroFree(char *str);
void DictionaryZeroFreeBlock(void *block, size_t size);
Bool DictionarySecureAppend(DynBuf *buf, const void *data, size_t length);
Bool DictionaryNamesEqual(const Dictionary *dict, const char *a,
                          const char *b);

void DictionaryAppendMsg(Dictionary *dict, MsgList **msgs,
                         const DictionaryMsgForms *forms, int numArgs,
                         const char *arg1, const char *arg2,
                         const char *arg3);
void DictionaryPostMsgList(MsgList *msgs);

DictionaryLine *DictionaryAddLine(Dictionary *dict, const char *text,
                                  DictionaryEntry *entry, Bool atEnd);
void DictionaryRemoveLine(Dictionary *dict, DictionaryLine *line);
DictionaryEntry *DictionaryAddEntry(Dictionary *dict, const char *name,
                                    const void *value, int type,
                                    Bool isDefault, Bool copy);
void DictionaryRemoveEntry(Dictionary *dict, DictionaryEntry *entry);
DictionaryEntry *DictionaryFindEntry(Dictionary *dict, const char *name);
DictionaryEntry *DictionaryFindEntryInClass(Dictionary *dict, int typeWord,
                                            const char *name);
Bool DictionaryClassWanted(const Dictionary *dict, int typeWord);

/* Types whose value is a string. */
static inline Bool
DictionaryIsStringType(int type)
{
   return type == DICT_TYPE_TEXT || type == DICT_TYPE_STRING;
}

Bool DictionaryLoad(Dictionary *dict, const char *path, Bool clear,
                    StringEncoding defaultEncoding, MsgList **msgs);
Bool DictionaryReadLines(Dictionary *dict, FILE *stream,
                         StringEncoding defaultEncoding, MsgList **msgs);
int DictionaryParseReadLine(Dictionary *dict, const char *line,
                            const char *name, const char *value,
                            MsgList **msgs);
Bool DictionarySetEncoding(Dictionary *dict, const char *ianaName,
                           StringEncoding encoding, MsgList **msgs);

const void *DictionaryGet(Dictionary *dict, const void *defaultValue,
                          int typeWord, const char *name, MsgList **msgs);
void DictionaryTypeEntry(Dictionary *dict, DictionaryEntry *entry, int type,
                         const void *defaultValue, MsgList **msgs);
void DictionaryParseValue(const char *name, const char *text, int type,
                          const void *defaultValue, DictionaryValue *dest,
                          MsgList **msgs);
/* Text form of a typed value into a 32-byte buffer, or the string itself. */
const char *DictionaryValueText(const DictionaryEntry *entry, char buf[32]);

void DictionarySetEntryValue(Dictionary *dict, DictionaryEntry *entry,
                             const void *value, int type, Bool isDefault,
                             MsgList **msgs);
DictionaryEntry *DictionaryDefine(Dictionary *dict, const char *text,
                                  Bool strict, MsgList **msgs);
const char *DictionaryGetAsString(Dictionary *dict, int typeWord,
                                  const char *name);
int DictionaryFormatEntry(Dictionary *dict, DictionaryEntry *entry,
                          DynBuf *out, MsgList **msgs);
Bool DictionaryWriteBuffer(struct FileIODescriptor *fd, const char *buffer,
                           size_t length, MsgList **msgs);
void DictionarySaveFileCopy(struct FileIODescriptor *fd);
Bool DictionaryWritePath(Dictionary *dict, const char *path, MsgList **msgs);

#endif /* DICTIONARY_INT_H */
