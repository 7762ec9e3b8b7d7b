/* The GPU identification tables: vendors, families with their fallback, names. */

#include <gtest/gtest.h>

#include "kvrGPU.h"

namespace {

// One table drives all three lookups. A known vendor with an unlisted device falls back to that
// vendor's own unknown family: 0x1002 with 0xFFFF gives 17, not 0. An unknown vendor gives 0 even
// with a listed AMD device number, as 0x1234 with 0x6798 shows.
TEST(KVRGPU, VendorsFamiliesAndNames)
{
   const struct {
      uint16 vendor;
      uint16 device;
      const char *vendorName;
      uint32 family;
      const char *familyName;
   } cases[] = {
      { 0x1002, 0x6798, "AMD", 1, "Tahiti (GCN)" },
      { 0x1002, 0x6818, "AMD", 2, "Pitcairn (GCN)" },
      { 0x1002, 0x683D, "AMD", 3, "Verde (GCN)" },
      { 0x1002, 0xFFFF, "AMD", 17, "AMD (Unknown)" },
      { 0x106B, 0x0001, "APPLE", 19, "APPLE (Unknown)" },
      { 0x10DE, 0x1B80, "NVIDIA", 23, "NVIDIA (Unknown)" },
      { 0x8086, 0x1912, "Intel", 31, "Intel (Unknown)" },
      { 0x1234, 0x6798, "Unknown", 0, "Unknown (Unknown)" },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(KVR_GPUVendorName(c.vendor), c.vendorName);
      EXPECT_EQ(KVR_GPUFamily(c.vendor, c.device), c.family) << c.vendor << ":" << c.device;
      EXPECT_STREQ(KVR_GPUFamilyName(c.family), c.familyName);
   }
   // A number without a name gives the same text as family 0, never NULL.
   EXPECT_STREQ(KVR_GPUFamilyName(5), "Unknown (Unknown)");
   EXPECT_STREQ(KVR_GPUFamilyName(1000), "Unknown (Unknown)");
}

} // namespace
