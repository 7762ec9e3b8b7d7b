/*
 * kvrGPU.h --
 *
 *    Names for the host's GPU: the vendor of a PCI vendor id, the family
 *    of a (vendor, device) pair and the family's name. Devices missing from
 *    the table fall back to their vendor's generic family.
 */

#ifndef KVR_GPU_H
#define KVR_GPU_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_GPU_VENDOR_AMD     0x1002
#define KVR_GPU_VENDOR_APPLE   0x106B
#define KVR_GPU_VENDOR_NVIDIA  0x10DE
#define KVR_GPU_VENDOR_INTEL   0x8086

/* "AMD", "APPLE", "NVIDIA", "Intel", or "Unknown". */
const char *KVR_GPUVendorName(uint16 vendorId);
/* The family number; the vendor's generic family when the device is not listed, 0 for an unknown vendor. */
uint32 KVR_GPUFamily(uint16 vendorId, uint16 deviceId);
/* "Family (architecture)"; "Unknown (Unknown)" for a number without a name. */
const char *KVR_GPUFamilyName(uint32 family);

#ifdef __cplusplus
}
#endif

#endif /* KVR_GPU_H */
