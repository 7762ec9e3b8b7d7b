/*
 * kvrGPU.cpp --
 *
 *    The GPU identification tables. Nothing in the display process decides
 *    anything by them; they name the host's GPU in logs and reports.
 */

#include "kvrGPU.h"

namespace {

/*
 * Family numbers. Each vendor has a generic family for its devices that
 * the table does not list; the numbers between are kept for more families
 * of that vendor.
 */
enum GPUFamily : uint32 {
   FAMILY_UNKNOWN = 0,
   FAMILY_TAHITI = 1,
   FAMILY_PITCAIRN = 2,
   FAMILY_VERDE = 3,
   FAMILY_AMD = 17,
   FAMILY_APPLE = 19,
   FAMILY_NVIDIA = 23,
   FAMILY_INTEL = 31,
};

struct GPUFamilyName {
   uint32 family;
   const char *name;
};

constexpr GPUFamilyName familyNames[] = {
   { FAMILY_UNKNOWN, "Unknown (Unknown)" },
   { FAMILY_TAHITI, "Tahiti (GCN)" },
   { FAMILY_PITCAIRN, "Pitcairn (GCN)" },
   { FAMILY_VERDE, "Verde (GCN)" },
   { FAMILY_AMD, "AMD (Unknown)" },
   { FAMILY_APPLE, "APPLE (Unknown)" },
   { FAMILY_NVIDIA, "NVIDIA (Unknown)" },
   { FAMILY_INTEL, "Intel (Unknown)" },
};

struct GPUDevice {
   uint16 vendorId;
   uint16 deviceId;
   uint32 family;
};

/* Devices whose family is known beyond their vendor. */
constexpr GPUDevice devices[] = {
   { KVR_GPU_VENDOR_AMD, 0x6798, FAMILY_TAHITI },
   { KVR_GPU_VENDOR_AMD, 0x6818, FAMILY_PITCAIRN },
   { KVR_GPU_VENDOR_AMD, 0x683D, FAMILY_VERDE },
};

struct GPUVendor {
   uint16 vendorId;
   const char *name;
   uint32 family;
};

constexpr GPUVendor vendors[] = {
   { KVR_GPU_VENDOR_AMD, "AMD", FAMILY_AMD },
   { KVR_GPU_VENDOR_APPLE, "APPLE", FAMILY_APPLE },
   { KVR_GPU_VENDOR_NVIDIA, "NVIDIA", FAMILY_NVIDIA },
   { KVR_GPU_VENDOR_INTEL, "Intel", FAMILY_INTEL },
};


const GPUVendor *
FindVendor(uint16 vendorId)
{
   for (const GPUVendor &v : vendors) {
      if (v.vendorId == vendorId) {
         return &v;
      }
   }
   return nullptr;
}

} // namespace


const char *
KVR_GPUVendorName(uint16 vendorId)
{
   const GPUVendor *v = FindVendor(vendorId);
   return v != nullptr ? v->name : "Unknown";
}


uint32
KVR_GPUFamily(uint16 vendorId, uint16 deviceId)
{
   for (const GPUDevice &d : devices) {
      if (d.vendorId == vendorId && d.deviceId == deviceId) {
         return d.family;
      }
   }
   const GPUVendor *v = FindVendor(vendorId);
   return v != nullptr ? v->family : FAMILY_UNKNOWN;
}


const char *
KVR_GPUFamilyName(uint32 family)
{
   for (const GPUFamilyName &f : familyNames) {
      if (f.family == family) {
         return f.name;
      }
   }
   return familyNames[0].name;
}
