/*
 * unicodeSimpleTypes.cpp --
 *
 *    Encoding numbers and names: the lookup from a name to its encoding,
 *    the preferred names, and the local encoding.
 */

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "codeset.h"
#include "hashTable.h"
#include "log.h"
#include "unicodeInt.h"
#include "vm_assert.h"

static StringEncoding unicodeLocalEncoding = StringEncodingUnknown;


/*
 * The name cache: encoding names, compared ignoring case, to record
 * indices. Lookups and insertions need no lock; of two threads that enter
 * the same new name, the second insertion is refused.
 */
static HashTable *unicodeNameCache;


static HashTable *
UnicodeNameCache(void)
{
   return HashTable_AllocOnce(&unicodeNameCache, 128,
                              HashTableKeyCaselessString | HashTableFlagAtomic |
                              HashTableFlagCopyKey, NULL);
}


void
UnicodeNameCacheFree(void)
{
   HashTable *ht = __atomic_exchange_n(&unicodeNameCache, (HashTable *)NULL,
                                       __ATOMIC_ACQ_REL);
   if (ht != NULL) {
      HashTable_Free(ht);
   }
}


/* UnicodeNormalizeEncodingName: letters and digits only, lowered. */
static std::string
UnicodeNormalizeEncodingName(const char *name)
{
   std::string s;
   for (; *name != '\0'; name++) {
      unsigned char c = *name;
      if (isalnum(c)) {
         s += (char)tolower(c);
      }
   }
   return s;
}


/*
 * Record selected by a Windows code-page name ("windows-1252"), or -1.
 */
static ssize_t
UnicodeCodePageRecord(const char *name)
{
   if (strncmp(name, "windows-", 8) != 0 && strncmp(name, "Windows-", 8) != 0) {
      return -1;
   }
   const char *digits = name + 8;
   if (*digits == '\0') {
      return -1;
   }
   int64 cp = 0;
   for (const char *p = digits; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return -1;
      }
      if (cp <= MAX_INT32) {
         cp = cp * 10 + (*p - '0');
      }
   }
   if (cp == 20127) {
      return 0;
   }
   for (size_t i = 1; i < UnicodeEncodingTableSize; i++) {
      if (UnicodeEncodingTable[i].winCodePage == cp) {
         return (ssize_t)i;
      }
   }
   return -1;
}


static ssize_t
UnicodeFindRecord(const char *name)
{
   ssize_t rec = UnicodeCodePageRecord(name);
   if (rec >= 0) {
      return rec;
   }

   for (size_t i = 0; i < UnicodeEncodingTableSize; i++) {
      for (const char *const *n = UnicodeEncodingTable[i].names; *n != NULL; n++) {
         if (strcmp(*n, name) == 0) {
            return (ssize_t)i;
         }
      }
   }

   std::string loose = UnicodeNormalizeEncodingName(name);
   for (size_t i = 0; i < UnicodeEncodingTableSize; i++) {
      for (const char *const *n = UnicodeEncodingTable[i].names; *n != NULL; n++) {
         if (UnicodeNormalizeEncodingName(*n) == loose) {
            return (ssize_t)i;
         }
      }
   }
   return -1;
}


StringEncoding
UnicodeIANALookup(const char *encodingName)
{
   HashTable *cache = UnicodeNameCache();
   void *value;
   size_t index;

   if (HashTable_Lookup(cache, encodingName, &value)) {
      index = (uintptr_t)value;
   } else {
      ssize_t rec = UnicodeFindRecord(encodingName);
      if (rec < 0) {
         Log_Info("%s: Did not find an IANA match for encoding \"%s\"\n",
                  "UnicodeIANALookup", encodingName);
         return StringEncodingUnknown;
      }
      index = (size_t)rec;
      HashTable_Insert(cache, encodingName, (void *)(uintptr_t)index);
   }
   const UnicodeEncodingRecord *r = &UnicodeEncodingTable[index];
   return r->supported ? r->encoding : StringEncodingUnknown;
}


Bool
Unicode_IsEncodingValid(StringEncoding encoding)
{
   return encoding >= STRING_ENCODING_FIRST && encoding <= STRING_ENCODING_LAST;
}


StringEncoding
Unicode_GetCurrentEncoding(void)
{
   StringEncoding e = __atomic_load_n(&unicodeLocalEncoding, __ATOMIC_RELAXED);

   if (e != StringEncodingUnknown) {
      return e;
   }
   e = UnicodeIANALookup(CodeSet_GetCurrentCodeSet());
   __atomic_store_n(&unicodeLocalEncoding, e, __ATOMIC_RELAXED);
   return e;
}


StringEncoding
Unicode_ResolveEncoding(StringEncoding encoding)
{
   return encoding == StringEncodingDefault ? Unicode_GetCurrentEncoding()
                                            : encoding;
}


/*
 * Index of the first record of each value, from the second record on (the
 * first is US-ASCII, named separately).
 */
struct UnicodeValueIndex {
   int16 record[STRING_ENCODING_LAST + 1];
   UnicodeValueIndex() {
      for (auto &r : record) {
         r = -1;
      }
      for (size_t i = UnicodeEncodingTableSize; i-- > 1;) {
         record[UnicodeEncodingTable[i].encoding] = (int16)i;
      }
   }
};


const char *
Unicode_EncodingEnumToName(StringEncoding encoding)
{
   static const UnicodeValueIndex index;

   encoding = Unicode_ResolveEncoding(encoding);
   if (encoding == STRING_ENCODING_US_ASCII) {
      return "ASCII";
   }
   if (Unicode_IsEncodingValid(encoding) && index.record[encoding] >= 0) {
      const UnicodeEncodingRecord *r = &UnicodeEncodingTable[index.record[encoding]];
      return r->names[r->preferredName];
   }
   Log_Info("%s: Unknown encoding %d.\n", "Unicode_EncodingEnumToName", encoding);
   NOT_REACHED();
}
