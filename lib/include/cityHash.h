/*
 * cityHash.h --
 *
 *    CityHash64 (version 1.1): a fast, non-cryptographic 64-bit hash of a
 *    byte string, used to key caches of state records. Its values are
 *    fixed by the algorithm, so they may be compared across runs; they
 *    must never protect anything against a chosen input.
 */

#ifndef CITY_HASH_H
#define CITY_HASH_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

uint64 CityHash64(const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* CITY_HASH_H */
