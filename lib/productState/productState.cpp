/*
 * productState.cpp --
 *
 *    Process-wide product identity. Every value lives in its own slot,
 *    installed once by compare-and-swap on the empty slot and never changed
 *    afterwards; derived texts are cached the same way.
 */

#include <array>
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "escape.h"
#include "productState.h"
#include "str.h"
#include "strutil.h"
#include "util.h"
#include "vm_assert.h"

/* The built-in product data. */
#define PRODUCTSTATE_DEFAULT_NAME    "Tessil Farview"
#define PRODUCTSTATE_DEFAULT_VERSION "2.1.0"

struct ProductStateCompat {
   ProductMask product;
   char *version;
};

struct ProductStateVersionNumbers {
   unsigned int major;
   unsigned int minor;
   unsigned int patch;
};

static std::atomic<ProductMask *> productSlot;
static std::atomic<char *> nameSlot;
static std::atomic<char *> altNameSlot;
static std::atomic<char *> versionSlot;
static std::atomic<unsigned int *> buildNumberSlot;
static std::atomic<ProductCaps *> capabilitiesSlot;
static std::atomic<char *> bundleIdSlot;
static std::atomic<ProductStateCompat *> compatSlot;

static std::atomic<char *> buildStringCache;
static std::atomic<char *> fullVersionCache;
static std::atomic<char *> registryPathCache;
static std::atomic<ProductStateVersionNumbers *> versionNumbersCache;

/* Guards ProductState_Set, which is meant for start-up. */
static std::atomic<bool> allSet;

/*
 * Installs value into an empty slot. Answers the slot's value: the new one,
 * or the one another writer installed first, in which case the new one is
 * released.
 */
template <typename T>
static T *
ProductStateInstall(std::atomic<T *> &slot, T *value, void (*release)(T *))
{
   T *expected = NULL;

   if (slot.compare_exchange_strong(expected, value)) {
      return value;
   }
   release(value);
   return expected;
}

static void
ProductStateFreeString(char *s)
{
   free(s);
}

template <typename T>
static void
ProductStateFreeRecord(T *p)
{
   free(p);
}

static void
ProductStateSetString(std::atomic<char *> &slot, const char *value)
{
   if (value != NULL && slot.load() == NULL) {
      ProductStateInstall(slot, Util_StrdupOrPanic(value),
                          ProductStateFreeString);
   }
}

template <typename T>
static void
ProductStateSetNumber(std::atomic<T *> &slot, T value)
{
   if (slot.load() == NULL) {
      T *record = (T *)Util_MallocOrPanic(sizeof *record);
      *record = value;
      ProductStateInstall(slot, record, ProductStateFreeRecord<T>);
   }
}

/* A derived text: made on first use, the first one made is kept. */
static const char *
ProductStateCached(std::atomic<char *> &cache, char *(*make)(void))
{
   char *text = cache.load();

   if (text != NULL) {
      return text;
   }
   return ProductStateInstall(cache, make(), ProductStateFreeString);
}


/*
 *-----------------------------------------------------------------------------
 * Setting
 *-----------------------------------------------------------------------------
 */

void
ProductState_SetProduct(ProductMask product)
{
   ProductStateSetNumber(productSlot, product);
}


void
ProductState_SetName(const char *name)
{
   ProductStateSetString(nameSlot, name);
}


void
ProductState_SetAltName(const char *name)
{
   ProductStateSetString(altNameSlot, name);
}


void
ProductState_Set(ProductMask product, const char *name, const char *version,
                 unsigned int buildNumber, ProductCaps capabilities,
                 const char *bundleIdentifier)
{
   if (allSet.exchange(true)) {
      return;
   }
   ProductState_SetProduct(product);
   ProductState_SetName(name);
   ProductStateSetString(versionSlot, version);
   ProductStateSetNumber(buildNumberSlot, buildNumber);
   ProductStateSetNumber(capabilitiesSlot, capabilities);
   ProductStateSetString(bundleIdSlot, bundleIdentifier);
}


static void
ProductStateFreeCompat(ProductStateCompat *compat)
{
   free(compat->version);
   free(compat);
}


void
ProductState_SetCompatibility(ProductMask product, const char *version)
{
   if (compatSlot.load() != NULL) {
      return;
   }
   ProductStateCompat *compat =
      (ProductStateCompat *)Util_MallocOrPanic(sizeof *compat);
   compat->product = product;
   compat->version = version != NULL ? Util_StrdupOrPanic(version) : NULL;
   ProductStateInstall(compatSlot, compat, ProductStateFreeCompat);
}


/*
 *-----------------------------------------------------------------------------
 * Values
 *-----------------------------------------------------------------------------
 */

ProductMask
ProductState_GetProduct(void)
{
   ProductMask *product = productSlot.load();

   return product == NULL || *product == 0 ? PRODUCTSTATE_DEFAULT_PRODUCT
                                           : *product;
}


Bool
ProductState_IsProduct(ProductMask mask)
{
   return (ProductState_GetProduct() & mask) != 0;
}


Bool
ProductStateIsProduct4(void)
{
   return ProductState_IsProduct(0x4);
}


const char *
ProductState_NameOrDefault(void)
{
   const char *name = nameSlot.load();

   return name != NULL ? name : PRODUCTSTATE_DEFAULT_NAME;
}


const char *
ProductState_GetAltName(void)
{
   const char *name = altNameSlot.load();

   return name != NULL ? name : ProductState_NameOrDefault();
}


const char *
ProductState_GetVersion(void)
{
   const char *version = versionSlot.load();

   return version != NULL ? version : PRODUCTSTATE_DEFAULT_VERSION;
}


unsigned int
ProductState_GetBuildNumber(void)
{
   unsigned int *build = buildNumberSlot.load();

   return build != NULL ? *build : 0;
}


ProductCaps
ProductState_GetCapabilities(void)
{
   ProductCaps *caps = capabilitiesSlot.load();

   return caps != NULL ? *caps : 0;
}


const char *
ProductState_GetBundleIdentifier(void)
{
   const char *id = bundleIdSlot.load();

   return id != NULL ? id : "";
}


void
ProductState_GetCompatibility(ProductMask *product, const char **version)
{
   ProductStateCompat *compat = compatSlot.load();

   if (product != NULL) {
      *product = compat != NULL && compat->product == 0
                    ? 0 : ProductState_GetProduct();
   }
   if (version != NULL) {
      *version = compat != NULL && compat->version != NULL
                    ? compat->version : ProductState_GetVersion();
   }
}


/*
 *-----------------------------------------------------------------------------
 * Derived values
 *-----------------------------------------------------------------------------
 */

static char *
ProductStateMakeBuildString(void)
{
   unsigned int build = ProductState_GetBuildNumber();

   return build == 0 ? Str_AsprintfOrPanic(NULL, "build-%05u", build)
                     : Str_AsprintfOrPanic(NULL, "build-%u", build);
}


const char *
ProductState_GetBuildNumberString(void)
{
   return ProductStateCached(buildStringCache, ProductStateMakeBuildString);
}


static char *
ProductStateMakeFullVersion(void)
{
   return Str_AsprintfOrPanic(NULL, "%s %s", ProductState_GetVersion(),
                              ProductState_GetBuildNumberString());
}


const char *
ProductState_GetFullVersion(void)
{
   return ProductStateCached(fullVersionCache, ProductStateMakeFullVersion);
}


const char *
ProductState_GetBuildType(void)
{
   return "Release";
}


void
ProductState_GetVersionNumbers(unsigned int *major, unsigned int *minor,
                               unsigned int *patch)
{
   ProductStateVersionNumbers *numbers = versionNumbersCache.load();

   if (numbers == NULL) {
      const char *version = ProductState_GetVersion();
      numbers = (ProductStateVersionNumbers *)Util_CallocOrPanic(1, sizeof *numbers);
      if (strcmp(version, "e.x.p") == 0) {
         /* The version of experimental builds. */
         numbers->major = 12;
         numbers->minor = 0;
         numbers->patch = 1;
      } else {
         sscanf(version, "%u.%u.%u", &numbers->major, &numbers->minor,
                &numbers->patch);
      }
      numbers = ProductStateInstall(versionNumbersCache, numbers,
                                    ProductStateFreeRecord<ProductStateVersionNumbers>);
   }
   if (major != NULL) {
      *major = numbers->major;
   }
   if (minor != NULL) {
      *minor = numbers->minor;
   }
   if (patch != NULL) {
      *patch = numbers->patch;
   }
}


char *
ProductState_GetRegistryPath(const char *name)
{
   return Str_AsprintfOrPanic(NULL, "SOFTWARE\\Tessil, Inc.\\%s", name);
}


static char *
ProductStateMakeRegistryPath(void)
{
   return ProductState_GetRegistryPath(ProductState_NameOrDefault());
}


const char *
ProductState_GetProductRegistryPath(void)
{
   return ProductStateCached(registryPathCache, ProductStateMakeRegistryPath);
}


/*
 *-----------------------------------------------------------------------------
 * Serialised form
 *-----------------------------------------------------------------------------
 */

/* Values are written with ";" and "#" as "#" and two hexadecimal digits. */
static char *
ProductStateEscape(const char *value)
{
   static const std::array<int, 256> toEscape = [] {
      std::array<int, 256> table{};
      table[(unsigned char)';'] = 1;
      table[(unsigned char)'#'] = 1;
      return table;
   }();

   char *escaped = Escape_HexWithChar('#', toEscape.data(), value,
                                      strlen(value), NULL);
   VERIFY(escaped != NULL);
   return escaped;
}


char *
ProductState_Serialize(uint32 flags)
{
   char *out = Util_StrdupOrPanic("");

   auto append = [&out](const char *key, const char *fmt, auto value) {
      char *field = Str_AsprintfOrPanic(NULL, fmt, key, value);
      char *joined = Str_AsprintfOrPanic(NULL, "%s%s", out, field);
      free(field);
      free(out);
      out = joined;
   };
   auto appendString = [&append](const char *key, const char *value) {
      char *escaped = ProductStateEscape(value);
      append(key, "%s=%s;", escaped);
      free(escaped);
   };

   if (flags & PRODUCTSTATE_FLAG_PRODUCT) {
      append("product", "%s=%u;", (unsigned int)ProductState_GetProduct());
   }
   if (flags & PRODUCTSTATE_FLAG_NAME) {
      appendString("name", ProductState_NameOrDefault());
   }
   if (flags & PRODUCTSTATE_FLAG_VERSION) {
      appendString("version", ProductState_GetVersion());
   }
   if (flags & PRODUCTSTATE_FLAG_BUILDNUMBER) {
      append("buildnumber", "%s=%u;", ProductState_GetBuildNumber());
   }
   if (flags & PRODUCTSTATE_FLAG_CAPABILITIES) {
      append("capabilities", "%s=%lu;",
             (unsigned long)ProductState_GetCapabilities());
   }
   if (flags & PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER) {
      appendString("bundleidentifier", ProductState_GetBundleIdentifier());
   }
   return out;
}


uint32
ProductState_Deserialize(const char *state)
{
   ProductMask product = ProductState_GetProduct();
   unsigned int buildNumber = ProductState_GetBuildNumber();
   ProductCaps capabilities = ProductState_GetCapabilities();
   char *name = Util_StrdupOrPanic(ProductState_NameOrDefault());
   char *version = Util_StrdupOrPanic(ProductState_GetVersion());
   char *bundleId = Util_StrdupOrPanic(ProductState_GetBundleIdentifier());
   uint32 found = PRODUCTSTATE_FLAG_NONE;

   for (const char *field = state; *field != '\0';) {
      const char *end = strchr(field, ';');
      size_t len = end != NULL ? (size_t)(end - field) : strlen(field);
      const char *eq = (const char *)memchr(field, '=', len);

      if (eq != NULL && eq + 1 < field + len) {
         size_t keyLen = (size_t)(eq - field);
         char *value = Escape_UndoHex('#', eq + 1, len - keyLen - 1, NULL);
         VERIFY(value != NULL);

         auto isKey = [&](const char *key) {
            return keyLen == strlen(key) && strncmp(field, key, keyLen) == 0;
         };
         int32 n32;
         int64 n64;
         char **text = NULL;
         uint32 flag = PRODUCTSTATE_FLAG_NONE;

         if (isKey("product")) {
            if (StrUtil_ParseInt32(&n32, value)) {
               product = (ProductMask)n32;
               flag = PRODUCTSTATE_FLAG_PRODUCT;
            }
         } else if (isKey("buildnumber")) {
            if (StrUtil_ParseInt32(&n32, value)) {
               buildNumber = (unsigned int)n32;
               flag = PRODUCTSTATE_FLAG_BUILDNUMBER;
            }
         } else if (isKey("capabilities")) {
            if (StrUtil_ParseInt64(&n64, value)) {
               capabilities = (ProductCaps)n64;
               flag = PRODUCTSTATE_FLAG_CAPABILITIES;
            }
         } else if (isKey("name")) {
            text = &name;
            flag = PRODUCTSTATE_FLAG_NAME;
         } else if (isKey("version")) {
            text = &version;
            flag = PRODUCTSTATE_FLAG_VERSION;
         } else if (isKey("bundleidentifier")) {
            text = &bundleId;
            flag = PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER;
         }

         if (text != NULL) {
            free(*text);
            *text = value;
         } else {
            free(value);
         }
         found |= flag;
      }
      field += len;
      if (*field == ';') {
         field++;
      }
   }

   ProductState_Set(product, name, version, buildNumber, capabilities,
                    bundleId);
   free(name);
   free(version);
   free(bundleId);
   return found;
}
