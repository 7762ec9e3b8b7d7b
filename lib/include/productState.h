/*
 * productState.h --
 *
 *    The product identity of the process: product kind, name, version,
 *    build number, capability word and bundle identifier. Each value has a
 *    built-in default and can be set once, typically at start-up from the
 *    serialised form that the user interface passes on: key=value fields,
 *    each ended by ";", with ";" and "#" in values written as "#" and two
 *    hexadecimal digits.
 *
 *    The first writer of a value wins; later sets are ignored. Readers need
 *    no lock.
 */

#ifndef PRODUCTSTATE_H
#define PRODUCTSTATE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 ProductMask;
typedef uint64 ProductCaps;

/* The product kind answered while none (or 0) is set. */
#define PRODUCTSTATE_DEFAULT_PRODUCT ((ProductMask)1)

/* Fields of the serialised form, in the order they are written. */
#define PRODUCTSTATE_FLAG_NONE             0x00
#define PRODUCTSTATE_FLAG_PRODUCT          0x01
#define PRODUCTSTATE_FLAG_NAME             0x02
#define PRODUCTSTATE_FLAG_VERSION          0x04
#define PRODUCTSTATE_FLAG_BUILDNUMBER      0x08
#define PRODUCTSTATE_FLAG_CAPABILITIES     0x10
#define PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER 0x80

/* Setting. ProductState_Set sets every value once; a second call does
 * nothing. The single setters set their value if it is still unset. */
void ProductState_Set(ProductMask product, const char *name,
                      const char *version, unsigned int buildNumber,
                      ProductCaps capabilities, const char *bundleIdentifier);
void ProductState_SetProduct(ProductMask product);
void ProductState_SetName(const char *name);
void ProductState_SetAltName(const char *name);
void ProductState_SetCompatibility(ProductMask product, const char *version);

/* Values, or their defaults while unset. Strings are kept by the state. */
ProductMask ProductState_GetProduct(void);
Bool ProductState_IsProduct(ProductMask mask);
Bool ProductStateIsProduct4(void);
const char *ProductState_NameOrDefault(void);
const char *ProductState_GetAltName(void);
const char *ProductState_GetVersion(void);
unsigned int ProductState_GetBuildNumber(void);
ProductCaps ProductState_GetCapabilities(void);
const char *ProductState_GetBundleIdentifier(void);
/*
 * The compatibility pair: product 0 when the compatibility product was set
 * to 0, the product kind otherwise; the compatibility version when set,
 * the version otherwise.
 */
void ProductState_GetCompatibility(ProductMask *product, const char **version);

/* Derived values, computed on first use and kept by the state. */
const char *ProductState_GetBuildNumberString(void);   /* "build-123" */
const char *ProductState_GetFullVersion(void);         /* version and build */
const char *ProductState_GetBuildType(void);           /* "Release" */
/* The three numbers of the version; each output may be NULL. */
void ProductState_GetVersionNumbers(unsigned int *major, unsigned int *minor,
                                    unsigned int *patch);
const char *ProductState_GetProductRegistryPath(void);
/* A new registry path for the name; the caller frees it. */
char *ProductState_GetRegistryPath(const char *name);

/* The serialised form of the selected fields; the caller frees it. */
char *ProductState_Serialize(uint32 flags);
/* Sets the values from a serialised form; answers the flags of the fields
 * found. */
uint32 ProductState_Deserialize(const char *state);

#ifdef __cplusplus
}
#endif

#endif /* PRODUCTSTATE_H */
