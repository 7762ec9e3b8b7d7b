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

#include <mutex>
#include <string>
#include <unordered_map>

#include "codeset.h"
#include "log.h"
#include "unicodeInt.h"
#include "vm_assert.h"

static StringEncoding unicodeLocalEncoding = StringEncodingUnknown;


/*
 * The name cache: encoding names, compared ignoring case, to record
 * indices. Entries are only ever added; a second insertion of the same
 * name is refused.
 */
namespace {

struct CaselessHash {
   size_t operator()(const std::string &s) const {
      size_t h = 5381;
      for (unsigned char c : s) {
         h = h * 33 + (size_t)tolower(c);
      }
      return h;
   }
};

struct CaselessEqual {
   bool operator()(const std::string &a, const std::string &b) const {
      return strcasecmp(a.c_str(), b.c_str()) == 0;
   }
};

typedef std::unordered_map<std::string, size_t, CaselessHash, CaselessEqual>
   NameCache;

std::mutex nameCacheLock;
NameCache *nameCache;

}


static bool
UnicodeNameCacheLookup(const char *name, size_t *index)
{
   std::lock_guard<std::mutex> guard(nameCacheLock);
   if (nameCache == NULL) {
      return false;
   }
   auto it = nameCache->find(name);
   if (it == nameCache->end()) {
      return false;
   }
   *index = it->second;
   return true;
}


static void
UnicodeNameCacheInsert(const char *name, size_t index)
{
   std::lock_guard<std::mutex> guard(nameCacheLock);
   if (nameCache == NULL) {
      nameCache = new NameCache(128);
   }
   nameCache->emplace(name, index);
}


void
UnicodeNameCacheFree(void)
{
   std::lock_guard<std::mutex> guard(nameCacheLock);
   delete nameCache;
   nameCache = NULL;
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
   size_t index;

   if (!UnicodeNameCacheLookup(encodingName, &index)) {
      ssize_t rec = UnicodeFindRecord(encodingName);
      if (rec < 0) {
         Log_Info("%s: Did not find an IANA match for encoding \"%s\"\n",
                  "UnicodeIANALookup", encodingName);
         return StringEncodingUnknown;
      }
      index = (size_t)rec;
      UnicodeNameCacheInsert(encodingName, index);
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
