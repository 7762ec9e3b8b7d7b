#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "productState.h"

/*
 * The product identity is set once per process, so every scenario runs in
 * a fresh child process (the death-test machinery re-runs this program)
 * and reports a mismatch by its exit status and a line on stderr.
 */

#define CHECK(cond)                                                     \
   do {                                                                 \
      if (!(cond)) {                                                    \
         fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
         _exit(1);                                                      \
      }                                                                 \
   } while (0)

#define CHECK_STR(a, b) CHECK(strcmp((a), (b)) == 0)

static void
RunInChild(void (*scenario)(void))
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT({ scenario(); _exit(0); }, testing::ExitedWithCode(0), "^$");
}

static void
DefaultsThenDeserialize(void)
{
   CHECK_STR(ProductState_NameOrDefault(), "Tessil Farview");
   CHECK_STR(ProductState_GetAltName(), "Tessil Farview");
   CHECK(ProductState_GetProduct() == 1);
   CHECK(ProductState_GetBuildNumber() == 0);
   CHECK_STR(ProductState_GetBundleIdentifier(), "");
   const char *version = ProductState_GetVersion();
   unsigned int major = 99, minor = 99, patch = 99;
   CHECK(sscanf(version, "%u.%u.%u", &major, &minor, &patch) == 3);

   uint32 found =
      ProductState_Deserialize("product=2;buildnumber=123;name=My#3BName;");
   CHECK(found == 0x0B);
   CHECK(ProductState_GetProduct() == 2);
   CHECK(ProductState_GetBuildNumber() == 123);
   CHECK_STR(ProductState_NameOrDefault(), "My;Name");
   CHECK_STR(ProductState_GetAltName(), "My;Name");
   CHECK_STR(ProductState_GetVersion(), version);
   CHECK_STR(ProductState_GetBuildNumberString(), "build-123");
   char full[64];
   snprintf(full, sizeof full, "%s build-123", version);
   CHECK_STR(ProductState_GetFullVersion(), full);
   CHECK_STR(ProductState_GetBuildType(), "Release");
   CHECK(ProductState_IsProduct(0x2) && !ProductState_IsProduct(0x5));
   CHECK(!ProductStateIsProduct4());

   char *text = ProductState_Serialize(0x0E);
   char expected[128];
   snprintf(expected, sizeof expected, "name=My#3BName;version=%s;buildnumber=123;",
            version);
   CHECK_STR(text, expected);
   free(text);

   /* A second deserialise changes nothing. */
   found = ProductState_Deserialize("product=4;buildnumber=7;name=Other;");
   CHECK(found == 0x0B);
   CHECK(ProductState_GetProduct() == 2);
   CHECK(ProductState_GetBuildNumber() == 123);
   CHECK_STR(ProductState_NameOrDefault(), "My;Name");
}

static void
UnsetBuildString(void)
{
   CHECK_STR(ProductState_GetBuildNumberString(), "build-00000");
   CHECK_STR(ProductState_GetProductRegistryPath(),
             "SOFTWARE\\Tessil, Inc.\\Tessil Farview");
   char *path = ProductState_GetRegistryPath("X");
   CHECK_STR(path, "SOFTWARE\\Tessil, Inc.\\X");
   free(path);
}

static void
FieldsAndRoundTrip(void)
{
   /* Unparsable numbers and unknown, empty or valueless fields are ignored. */
   uint32 found = ProductState_Deserialize(
      ";;product=x;buildnumber=12a;name;version=e.x.p;capabilities=0x10;"
      "other=1;bundleidentifier=a#23b#zz#3;=v;name=");
   CHECK(found == (0x04 | 0x10 | 0x80));
   CHECK(ProductState_GetProduct() == 1);
   CHECK_STR(ProductState_NameOrDefault(), "Tessil Farview");
   CHECK_STR(ProductState_GetVersion(), "e.x.p");
   CHECK(ProductState_GetCapabilities() == 16);
   CHECK_STR(ProductState_GetBundleIdentifier(), "a#b#zz#3");

   unsigned int major = 0, minor = 9, patch = 0;
   ProductState_GetVersionNumbers(&major, &minor, &patch);
   CHECK(major == 12 && minor == 0 && patch == 1);
   ProductState_GetVersionNumbers(NULL, NULL, NULL);

   char *text = ProductState_Serialize(0xFF);
   CHECK_STR(text, "product=1;name=Tessil Farview;version=e.x.p;buildnumber=0;"
                   "capabilities=16;bundleidentifier=a#23b#23zz#233;");
   free(text);
}

static void
SettersOnce(void)
{
   ProductState_SetName("First");
   ProductState_SetName("Second");
   ProductState_SetProduct(0);
   ProductState_SetAltName("Alt");
   ProductState_Set(8, "Third", "3.4.5", 9, 1, "id");
   ProductState_Set(16, "Fourth", "6.7.8", 10, 2, "id2");

   CHECK_STR(ProductState_NameOrDefault(), "First");
   CHECK_STR(ProductState_GetAltName(), "Alt");
   /* A product kind set to 0 answers the default. */
   CHECK(ProductState_GetProduct() == 1);
   CHECK_STR(ProductState_GetVersion(), "3.4.5");
   CHECK(ProductState_GetBuildNumber() == 9);
   CHECK(ProductState_GetCapabilities() == 1);
   CHECK_STR(ProductState_GetBundleIdentifier(), "id");

   ProductMask product = 77;
   const char *version = NULL;
   ProductState_GetCompatibility(&product, &version);
   CHECK(product == 1);
   CHECK_STR(version, "3.4.5");
   ProductState_SetCompatibility(0, "1.0.0");
   ProductState_SetCompatibility(4, "2.0.0");
   ProductState_GetCompatibility(&product, &version);
   CHECK(product == 0);
   CHECK_STR(version, "1.0.0");
}

TEST(ProductState, DefaultsThenDeserialize) { RunInChild(DefaultsThenDeserialize); }
TEST(ProductState, UnsetBuildString) { RunInChild(UnsetBuildString); }
TEST(ProductState, FieldsAndRoundTrip) { RunInChild(FieldsAndRoundTrip); }
TEST(ProductState, SettersOnce) { RunInChild(SettersOnce); }
