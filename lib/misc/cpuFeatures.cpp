/*
 * cpuFeatures.cpp --
 *
 *    Which vector instruction sets may be used: the processor must have
 *    them and the operating system must save their registers on a context
 *    switch (XCR0), or the first instruction would fault.
 */

#include <cpuid.h>

#include "cpuFeatures.h"

/* The extended control register that says which register states are saved. */
static uint64
CpuFeaturesSavedState(void)
{
   uint32 lo, hi;

   __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
   return ((uint64)hi << 32) | lo;
}

static uint32
CpuFeaturesProbe(void)
{
   unsigned eax, ebx, ecx, edx;
   uint32 features = 0;

   if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      return 0;
   }
   bool sse41 = (ecx & bit_SSE4_1) && (ecx & bit_SSSE3);
   if (sse41) {
      features |= CPU_FEATURE_SSE41;
   }
   if (sse41 && (ecx & bit_PCLMUL)) {
      features |= CPU_FEATURE_PCLMUL;
   }
   if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) {
      return features;
   }
   uint64 saved = CpuFeaturesSavedState();
   bool ymm = (saved & 0x6) == 0x6;
   bool zmm = (saved & 0xE6) == 0xE6;
   if (!ymm || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
      return features;
   }
   if (ebx & bit_AVX2) {
      features |= CPU_FEATURE_AVX2;
   }
   if (zmm && (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL) &&
       (features & CPU_FEATURE_AVX2)) {
      features |= CPU_FEATURE_AVX512;
      if (ecx & bit_AVX512VBMI) {
         features |= CPU_FEATURE_AVX512VBMI;
      }
      if ((ecx & bit_VPCLMULQDQ) && (features & CPU_FEATURE_PCLMUL)) {
         features |= CPU_FEATURE_VPCLMULQDQ;
      }
   }
   return features;
}

uint32
CpuFeaturesGet(void)
{
   static const uint32 features = CpuFeaturesProbe();
   return features;
}
