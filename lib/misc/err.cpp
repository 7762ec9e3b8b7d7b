/*
 * err.cpp --
 *
 *    Error texts from the system's message table, cached per number in a
 *    process-wide table; a second table maps each cached text's address
 *    back to its entry. Both are lock-free atomic tables.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "errInt.h"
#include "hashTable.h"
#include "util.h"

// The entry owns its text. Callers of Err_ErrnoToString get that very pointer, so it must be
// neither changed nor freed by them.
typedef struct ErrEntry {
   int number;
   char *text;
} ErrEntry;

#define ERR_TABLE_BUCKETS 2048
#define ERR_TEXT_BUFFER   2048

static HashTable *errNumberTable;
static HashTable *errTextTable;

static void
ErrFreeEntry(void *value)
{
   ErrEntry *e = (ErrEntry *)value;

   free(e->text);
   free(e);
}

static HashTable *
ErrNumberTable(void)
{
   return HashTable_AllocOnce(&errNumberTable, ERR_TABLE_BUCKETS,
                              HashTableKeyInt | HashTableFlagAtomic,
                              ErrFreeEntry);
}

// No free function here: the entries belong to the number table, and releasing them from both
// would free them twice.
static HashTable *
ErrTextTable(void)
{
   return HashTable_AllocOnce(&errTextTable, ERR_TABLE_BUCKETS,
                              HashTableKeyInt | HashTableFlagAtomic, NULL);
}

// Steps back over continuation bytes to the lead byte, whose leading one bits give the length of
// the sequence. For "ab" followed by E2 82, the lead E2 announces three bytes but only two are
// there, so "ab" remains.
void
ErrTrimCutSequence(char *text)
{
   size_t len = strlen(text);
   size_t start;
   unsigned char lead;

   if (len == 0) {
      return;
   }
   start = len - 1;
   while (start > 0 && ((unsigned char)text[start] & 0xC0) == 0x80) {
      start--;
   }
   lead = (unsigned char)text[start];
   if (lead < 0x80) {
      return;
   }
   uint8 inverted = (uint8)~lead;
   // The shift puts the byte at the top of the word, so that leading zeros of the inverse count
   // leading ones of the lead. FF is handled apart because clz is undefined for 0.
   size_t leadingOnes = inverted == 0 ? 8 : (size_t)__builtin_clz((uint32)inverted << 24);
   if (leadingOnes == len - start) {
      return; /* the sequence is complete */
   }
   text[start] = '\0';
}

const char *
Err_SystemText(int errorNumber, char *buf, size_t size)
{
   // This is the GNU form, which may return a string of its own and leave buf untouched, so only
   // the returned pointer counts.
   return strerror_r(errorNumber, buf, size);
}

const char *
Err_ErrnoToString(int errorNumber)
{
   int savedErrno = errno;
   HashTable *numbers = ErrNumberTable();
   const void *key = (const void *)(intptr_t)errorNumber;
   ErrEntry *entry;

   if (!HashTable_Lookup(numbers, key, (void **)&entry)) {
      char buf[ERR_TEXT_BUFFER];
      ErrEntry *made = (ErrEntry *)Util_MallocOrPanic(sizeof *made);

      made->number = errorNumber;
      made->text = Util_StrdupOrPanic(Err_SystemText(errorNumber, buf,
                                                     sizeof buf));
      // Trimming comes before the insert, because other threads can read the text once it is in
      // the table.
      ErrTrimCutSequence(made->text);
      entry = (ErrEntry *)HashTable_LookupOrInsert(numbers, key, made);
      if (entry != made) {
         ErrFreeEntry(made); /* another thread cached this number first */
      }
   }
   /* Insert fails harmlessly when the mapping is already there. */
   HashTable_Insert(ErrTextTable(), entry->text, entry);

   errno = savedErrno;
   return entry->text;
}

const char *
Err_CurrentErrnoString(void)
{
   return Err_ErrnoToString(errno);
}

// The lookup goes by address, not by content: a copy of a cached text gives -1.
int
Err_StringToErrno(const char *text)
{
   int savedErrno = errno;
   ErrEntry *entry;
   int result = -1;

   if (HashTable_Lookup(ErrTextTable(), text, (void **)&entry)) {
      result = entry->number;
   }
   errno = savedErrno;
   return result;
}

void
Err_Exit(void)
{
   int savedErrno = errno;
   // Both pointers are taken out before anything is freed, so a later call builds new tables.
   // Texts handed out earlier end with the old ones.
   HashTable *numbers = __atomic_exchange_n(&errNumberTable, (HashTable *)NULL,
                                            __ATOMIC_ACQ_REL);
   HashTable *texts = __atomic_exchange_n(&errTextTable, (HashTable *)NULL,
                                          __ATOMIC_ACQ_REL);

   HashTable_Free(texts);
   HashTable_Free(numbers);
   errno = savedErrno;
}
