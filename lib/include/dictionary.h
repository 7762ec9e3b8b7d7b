/*
 * dictionary.h --
 *
 *    The typed name/value store behind every configuration file: a
 *    dictionary is read from a line-oriented "name = value" text file, keeps
 *    every line of that file in order, answers typed lookups with defaults,
 *    and writes itself back as a merge: unchanged lines come back byte for
 *    byte, changed entries are reformatted in place, new ones appended.
 *
 *    A dictionary has no lock of its own; its owner serialises access.
 */

#ifndef DICTIONARY_H
#define DICTIONARY_H

#include <stdio.h>
#include "vm_basic_types.h"
#include "dynbuf.h"
#include "unicodeTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MsgList;
struct FileIODescriptor;

typedef struct Dictionary Dictionary;
typedef struct DictionaryEntry DictionaryEntry;

/*
 * Value types. A type word passed to the setters and getters holds one of
 * these in its low 12 bits, optionally with one access-class bit.
 */
typedef enum DictionaryType {
   DICT_TYPE_TEXT     = 0,  /* untyped text; typed on its first typed lookup */
   DICT_TYPE_STRING   = 1,  /* char *, NULL allowed */
   DICT_TYPE_BOOL     = 2,  /* Bool */
   DICT_TYPE_INT      = 3,  /* int32 */
   DICT_TYPE_DOUBLE   = 4,  /* double */
   DICT_TYPE_TRISTATE = 5,  /* int32: -1 undecided, 0 off, 1 on */
   DICT_TYPE_INT64    = 6,  /* int64 */
} DictionaryType;

#define DICT_TYPE_MASK        0x0FFF
#define DICT_CLASS_PLAIN      0x1000  /* ask for the plain class */
#define DICT_CLASS_PROTECTED  0x2000  /* ask for the protected class */

/*
 * Optional transform of the protected section when writing: input bytes
 * and length, output appended to the buffer. FALSE fails the write.
 */
typedef Bool (*DictionaryProtectFn)(Dictionary *dict, const char *bytes,
                                    size_t length, DynBuf *out);
typedef void (*DictionaryClearedFn)(Dictionary *dict);

/* Called once per entry by Dictionary_ForEachEntry. */
typedef void (*DictionaryEntryFn)(const char *name, const char *value,
                                  int index, void *clientData);

/*
 * Line level: one line of the text format. These are reentrant.
 */

/*
 * Cuts the first line (up to the first LF) out of the buffer. *line gets a
 * new NUL-terminated copy of the line without its LF; for an entry line
 * *name and *value get new strings (the value unescaped), else NULL.
 * Answers the position after that LF, the buffer's end when there is none,
 * and NULL (with all three outputs NULL) for an empty buffer.
 */
const char *DictLL_ParseLine(const char *buf, size_t length, char **line,
                             char **name, char **value);
/* 2 a line was read, 1 end of file, 0 read error (errno set). */
int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value);
/* Appends "name = "value"\n", or the raw text and LF when name is NULL. */
Bool DictLL_FormatLine(DynBuf *out, const char *name, const char *value);
Bool DictLL_WriteLine(FILE *stream, const char *name, const char *value);
/* TRUE when a UTF-8 byte-order mark was read and skipped. */
Bool DictLL_SkipBOM(FILE *stream);

/*
 * Life and loading. The message list arguments may be NULL, which drops
 * the messages; the loads that take none append theirs to the calling
 * thread's pending messages.
 */
Dictionary *Dictionary_Create(uint32 numBuckets, Bool caseSensitive);
Dictionary *Dictionary_New(void);
void Dictionary_Destroy(Dictionary *dict);
void Dictionary_Clear(Dictionary *dict);

Bool Dictionary_Load(Dictionary *dict, const char *path,
                     struct MsgList **msgs);
Bool Dictionary_LoadFromFile(Dictionary *dict, const char *path);
Bool Dictionary_LoadUTF8(Dictionary *dict, const char *path,
                         struct MsgList **msgs);
Bool Dictionary_Append(Dictionary *dict, const char *path,
                       struct MsgList **msgs);
Bool Dictionary_LoadFromFileIO(Dictionary *dict, struct FileIODescriptor *fd,
                               struct MsgList **msgs);
Bool Dictionary_LoadFromString(Dictionary *dict, const char *text,
                               Bool append, struct MsgList **msgs);
Bool Dictionary_LoadFromStringWithEncoding(Dictionary *dict, const char *text,
                                           Bool append,
                                           StringEncoding defaultEncoding);
Bool Dictionary_LoadFromStringAndPost(Dictionary *dict, const char *text,
                                      Bool append);

/*
 * Encoding of the file's values (StringEncodingUnknown while not known).
 */
StringEncoding Dictionary_GetEncoding(const Dictionary *dict);
void Dictionary_SetEncodingRaw(Dictionary *dict, StringEncoding encoding);
/* FALSE when a string value cannot be represented in the new encoding. */
Bool Dictionary_ChangeEncoding(Dictionary *dict, StringEncoding encoding);

/*
 * Lookup. Dictionary_Get answers a pointer to the value (for strings a
 * pointer to the char *), valid until the entry changes or is removed; a
 * string found through it belongs to the dictionary. The first non-trivial
 * default given for a name is remembered and answered to later lookups,
 * but never written.
 */
Bool Dictionary_IsDefined(Dictionary *dict, const char *name);
Bool Dictionary_NotDefined(Dictionary *dict, const char *name);
Bool Dictionary_HasPrefix(Dictionary *dict, const char *prefix);
const void *Dictionary_Get(Dictionary *dict, const void *defaultValue,
                           int typeWord, const char *name);
Bool Dictionary_ParseBool(const char *text, Bool *error);
int32 Dictionary_ParseTriState(const char *text, Bool *error);

/* Text form of a value; belongs to the dictionary. NULL when absent. */
const char *Dictionary_GetAsString(Dictionary *dict, const char *name);
const char *Dictionary_GetAsStringPlain(Dictionary *dict, const char *name);
const char *Dictionary_GetAsStringProtected(Dictionary *dict,
                                            const char *name);
/* The matching choice (a pointer from the array), else the default. */
const char *Dictionary_GetEnum(Dictionary *dict, const char *defaultValue,
                               const char *const *choices, const char *name,
                               struct MsgList **msgs);
char *Dictionary_GetEnumFmt(Dictionary *dict, const char *defaultValue,
                            const char *const *choices, const char *fmt, ...)
   PRINTF_LIKE(4, 5);

/* Number of entries, default entries not counted. */
uint32 Dictionary_Count(Dictionary *dict);
/* Calls fn for each entry in order; answers the number of calls. */
int Dictionary_ForEachEntry(Dictionary *dict, DictionaryEntryFn fn,
                            void *clientData, Bool includeDefaults);
Bool Dictionary_IsModified(const Dictionary *dict);
Bool Dictionary_IsProtected(Dictionary *dict);
/* Logs every entry at level info; values of secrets are not printed. */
void Dictionary_Log(Dictionary *dict);

/*
 * Changes.
 */
void Dictionary_Set(Dictionary *dict, const void *value, int typeWord,
                    const char *name);
/*
 * "name=value" text, stored as untyped text. Dictionary_Define replaces an
 * existing value; Dictionary_DefineStrict reports an existing name, leaves
 * it unchanged and answers NULL.
 */
DictionaryEntry *Dictionary_Define(Dictionary *dict, const char *text,
                                   struct MsgList **msgs);
DictionaryEntry *Dictionary_DefineStrict(Dictionary *dict, const char *text,
                                         struct MsgList **msgs);
Bool Dictionary_Unset(Dictionary *dict, const char *name);
Bool Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix);
DictionaryEntry *Dictionary_Touch(Dictionary *dict, const char *name);

/*
 * Writing. Dictionary_WriteToBuffer hands back a new NUL-terminated buffer
 * and its length counting the NUL. Dictionary_Write replaces the file
 * atomically through a temporary sibling, so a failure leaves the old file
 * whole.
 */
Bool Dictionary_WriteToBuffer(Dictionary *dict, Bool protect, char **buffer,
                              size_t *length);
Bool Dictionary_WriteToFileIO(Dictionary *dict, struct FileIODescriptor *fd,
                              struct FileIODescriptor *second,
                              struct MsgList **msgs);
Bool Dictionary_Write(Dictionary *dict, const char *path);
Bool Dictionary_MakeExecutable(const char *path);
char *Dictionary_DeriveFileName(Dictionary *dict, const char *basePath,
                                const char *name, const char *suffix);
Bool Dictionary_AddInterpreterLine(Dictionary *dict, const char *path);
void Dictionary_AddHeaderLines(const char *const *lines, Dictionary *dict);

/*
 * Typed accessors: the entry name is built from a printf format (cut at
 * 1023 bytes). The getters answer the value or the default; strings come
 * back as a new copy owned by the caller.
 */
void Dictionary_PutTextFmt(Dictionary *dict, const char *value,
                           const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutTextPlainFmt(Dictionary *dict, const char *value,
                                const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutTextProtectedFmt(Dictionary *dict, const char *value,
                                    const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutStringFmt(Dictionary *dict, const char *value,
                             const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutStringPlainFmt(Dictionary *dict, const char *value,
                                  const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutStringProtectedFmt(Dictionary *dict, const char *value,
                                      const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutBoolFmt(Dictionary *dict, Bool value, const char *fmt, ...)
   PRINTF_LIKE(3, 4);
void Dictionary_PutBoolPlainFmt(Dictionary *dict, Bool value,
                                const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutBoolProtectedFmt(Dictionary *dict, Bool value,
                                    const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutIntFmt(Dictionary *dict, int32 value, const char *fmt, ...)
   PRINTF_LIKE(3, 4);
void Dictionary_PutIntPlainFmt(Dictionary *dict, int32 value,
                               const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutIntProtectedFmt(Dictionary *dict, int32 value,
                                   const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutInt64Fmt(Dictionary *dict, int64 value,
                            const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutInt64PlainFmt(Dictionary *dict, int64 value,
                                 const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutInt64ProtectedFmt(Dictionary *dict, int64 value,
                                     const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutDoubleFmt(Dictionary *dict, double value,
                             const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutDoublePlainFmt(Dictionary *dict, double value,
                                  const char *fmt, ...) PRINTF_LIKE(3, 4);
void Dictionary_PutDoubleProtectedFmt(Dictionary *dict, double value,
                                      const char *fmt, ...) PRINTF_LIKE(3, 4);

char *Dictionary_GetStringFmt(Dictionary *dict, const char *defaultValue,
                              const char *fmt, ...) PRINTF_LIKE(3, 4);
char *Dictionary_GetStringPlainFmt(Dictionary *dict, const char *defaultValue,
                                   const char *fmt, ...) PRINTF_LIKE(3, 4);
char *Dictionary_GetStringProtectedFmt(Dictionary *dict,
                                       const char *defaultValue,
                                       const char *fmt, ...) PRINTF_LIKE(3, 4);
Bool Dictionary_GetBoolFmt(Dictionary *dict, Bool defaultValue,
                           const char *fmt, ...) PRINTF_LIKE(3, 4);
Bool Dictionary_GetBoolPlainFmt(Dictionary *dict, Bool defaultValue,
                                const char *fmt, ...) PRINTF_LIKE(3, 4);
Bool Dictionary_GetBoolProtectedFmt(Dictionary *dict, Bool defaultValue,
                                    const char *fmt, ...) PRINTF_LIKE(3, 4);
int32 Dictionary_GetIntFmt(Dictionary *dict, int32 defaultValue,
                           const char *fmt, ...) PRINTF_LIKE(3, 4);
int32 Dictionary_GetIntPlainFmt(Dictionary *dict, int32 defaultValue,
                                const char *fmt, ...) PRINTF_LIKE(3, 4);
int32 Dictionary_GetIntProtectedFmt(Dictionary *dict, int32 defaultValue,
                                    const char *fmt, ...) PRINTF_LIKE(3, 4);
int64 Dictionary_GetInt64Fmt(Dictionary *dict, int64 defaultValue,
                             const char *fmt, ...) PRINTF_LIKE(3, 4);
int64 Dictionary_GetInt64PlainFmt(Dictionary *dict, int64 defaultValue,
                                  const char *fmt, ...) PRINTF_LIKE(3, 4);
int64 Dictionary_GetInt64ProtectedFmt(Dictionary *dict, int64 defaultValue,
                                      const char *fmt, ...) PRINTF_LIKE(3, 4);
double Dictionary_GetDoubleFmt(Dictionary *dict, double defaultValue,
                               const char *fmt, ...) PRINTF_LIKE(3, 4);
double Dictionary_GetDoublePlainFmt(Dictionary *dict, double defaultValue,
                                    const char *fmt, ...) PRINTF_LIKE(3, 4);
double Dictionary_GetDoubleProtectedFmt(Dictionary *dict, double defaultValue,
                                        const char *fmt, ...) PRINTF_LIKE(3, 4);
Bool Dictionary_UnsetFmt(Dictionary *dict, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

#ifdef __cplusplus
}
#endif

#endif /* DICTIONARY_H */
