/*
 * Checks the error text cache, the checksum, text and option helpers, the random generators and
 * SHA-1, mostly with tables of input and expected output. Where fixed answers are not enough, two
 * ways to one result are compared: split against whole input, fast against portable rounds, and
 * the library against a bitwise CRC or the sha1sum program. Some tests touch state shared by the
 * whole process, namely errno, the cached texts and getopt's optind, and set or reset it
 * themselves before they rely on it.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <string>
#include <thread>
#include <vector>

#include "errInt.h"
#include "sha1Int.h"
#include "err.h"
#include "random.h"
#include "sha1.h"
#include "util.h"

TEST(Err, CachedTextsKeepTheirAddressAndErrno)
{
   // 1234 is a marker: looking up a text must leave the caller's errno untouched.
   errno = 1234;
   const char *a = Err_ErrnoToString(ENOENT);
   EXPECT_EQ(errno, 1234);
   EXPECT_EQ(Err_ErrnoToString(ENOENT), a);
   EXPECT_STREQ(a, strerror(ENOENT));

   errno = EACCES;
   EXPECT_EQ(Err_CurrentErrnoString(), Err_ErrnoToString(EACCES));
   EXPECT_EQ(errno, EACCES);

   // The reverse lookup goes by address, not by content, so an equal copy of the text is not
   // found.
   EXPECT_EQ(Err_StringToErrno(a), ENOENT);
   std::string copy = a;
   EXPECT_EQ(Err_StringToErrno(copy.c_str()), -1);
   EXPECT_EQ(errno, EACCES);

   /* A number the system does not know still gets its text. */
   EXPECT_NE(strstr(Err_ErrnoToString(98765), "98765"), nullptr);

   // Err_Exit drops the cached texts: the old address is no longer known, and a new request builds
   // the text again.
   Err_Exit();
   EXPECT_EQ(Err_StringToErrno(a), -1);
   EXPECT_STREQ(Err_ErrnoToString(ENOENT), strerror(ENOENT));
}

TEST(Err, ThreadsAskingAtOnceShareOneText)
{
   std::vector<const char *> seen(8);
   std::vector<std::thread> threads;
   for (size_t t = 0; t < seen.size(); t++) {
      // No other test in this file asks for this number, so the threads compete to create its
      // text. Each one writes its own element, and the joins come before the reading.
      threads.emplace_back([&, t] { seen[t] = Err_ErrnoToString(EPIPE + 1000); });
   }
   for (auto &th : threads) {
      th.join();
   }
   for (const char *s : seen) {
      EXPECT_EQ(s, seen[0]);
   }
}

TEST(Err, TrimCutSequence)
{
   struct {
      std::string in;
      std::string out;
   } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xC3", "caf"},
      {"x\xE2\x82", "x"},
      {"x\xE2\x82\xAC", "x\xE2\x82\xAC"},
      {"\xF0\x9F\x98", ""},
      {"", ""},
   };
   for (auto &c : cases) {
      // Trimming shortens the text in place with a terminator and the string's size stays as it
      // was, so the result is read through c_str().
      std::string buf = c.in;
      ErrTrimCutSequence(buf.data());
      EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
   }
   /* 2047 bytes whose last character is a cut three-byte sequence. */
   std::string text(2045, 'a');
   text += "\xE2\x82";
   ErrTrimCutSequence(text.data());
   EXPECT_EQ(strlen(text.c_str()), 2045u);
}

TEST(Util, Checksums)
{
   const uint8 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
   // Bytes are taken as little-endian words and a short last word is filled with zeros: 0x04030201
   // ^ 0x00000005 = 0x04030204.
   EXPECT_EQ(Util_Checksum(bytes, 5), 0x04030204u);
   EXPECT_EQ(Util_Checksum32(bytes, 8), 0x04030201u ^ 0x08070605u);
   EXPECT_EQ(Util_Checksum(bytes, 0), 0u);
   EXPECT_EQ(Util_Checksum(bytes, -4), 0u);

   /* Any split of the bytes gives the checksum of the whole. */
   for (size_t a = 0; a <= 9; a++) {
      for (size_t b = a; b <= 9; b++) {
         struct iovec iov[3] = {{(void *)bytes, a},
                                {(void *)(bytes + a), b - a},
                                {(void *)(bytes + b), 9 - b}};
         EXPECT_EQ(Util_ChecksumIov(iov, 3), Util_Checksum(bytes, 9))
            << a << "," << b;
      }
   }

   // The hash starts at 5381 and multiplies by 33 before it adds each character.
   EXPECT_EQ(Util_HashString(""), 5381u);
   EXPECT_EQ(Util_HashString("a"), 5381u * 33 + 'a');
   EXPECT_EQ(Util_Crc32("123456789", 9), 0xCBF43926u);
   EXPECT_EQ(Util_Crc32("x", 0), 0u);
   EXPECT_EQ(Util_Crc32("The quick brown fox jumps over the lazy dog", 43),
             0x414FA339u);
}

TEST(Util, ThrottleAllows)
{
   // The cases lie around the points where the rate drops: 100 passes and 101 does not, 9900
   // passes and 10100 does not, 990000 passes and 1010000 does not.
   struct {
      uint32 n;
      Bool allowed;
   } cases[] = {{0, FALSE},       {1, TRUE},        {99, TRUE},
                {100, TRUE},      {101, FALSE},     {9900, TRUE},
                {10000, TRUE},    {10100, FALSE},   {990000, TRUE},
                {1000000, TRUE},  {1010000, FALSE}, {3000000, TRUE}};
   for (const auto &c : cases) {
      EXPECT_EQ(Util_ThrottleAllows(c.n), c.allowed) << c.n;
   }
}

TEST(Util, HexString)
{
   const uint8 src[] = {0xAB, 0xCD, 0x01};
   // The size includes the terminator: "AB CD" needs 6. When room runs out the output ends after a
   // whole byte, so size 5 leaves "AB" and the answer is FALSE.
   struct {
      size_t size;
      char sep;
      size_t len;
      Bool ok;
      const char *out;
   } cases[] = {
      {6, ' ', 2, TRUE, "AB CD"}, {5, ' ', 2, FALSE, "AB"},
      {2, ' ', 2, FALSE, ""},     {5, 0, 2, TRUE, "ABCD"},
      {4, 0, 2, FALSE, "AB"},     {7, 0, 3, TRUE, "ABCD01"},
      {9, ':', 3, TRUE, "AB:CD:01"}, {1, 0, 0, TRUE, ""},
   };
   for (const auto &c : cases) {
      char dst[16];
      memset(dst, '#', sizeof dst);
      EXPECT_EQ(Util_HexString(dst, c.size, src, c.len, c.sep), c.ok) << c.size;
      EXPECT_STREQ(dst, c.out) << c.size;
      EXPECT_EQ(dst[c.size], '#') << "wrote past the destination";
   }
   // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
   char dst[8] = "x";
   EXPECT_FALSE(Util_HexString(dst, 0, src, 1, 0));
   EXPECT_STREQ(dst, "x");
   EXPECT_TRUE(Util_HexStringSpaced(dst, 6, src, 2));
   EXPECT_STREQ(dst, "AB CD");
}

TEST(Util, CompareVersions)
{
   // Parts compare as numbers and missing ones count as 0. A text without a number behaves like
   // version 1 in these cases: "abc" equals "1", is below "2", and "" is above "0".
   struct {
      const char *a, *b;
      int result;
   } cases[] = {
      {"10.0", "9.9.9", 1}, {"1.2", "1.2.0", 0}, {"abc", "1", 0},
      {"1.2.3", "1.2.4", -1}, {"1.2.3.4.5", "1.2.3.4.6", -1},
      {"2", "abc", 1}, {"", "0", 1},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Util_CompareVersions(c.a, c.b), c.result) << c.a << " " << c.b;
      // Swapping the arguments must flip the sign.
      EXPECT_EQ(Util_CompareVersions(c.b, c.a), -c.result) << c.b << " " << c.a;
   }
}

TEST(Util, GetOptLong)
{
   static int flag;
   // An entry with a null name but a value is still an option, so the list ends at the entry where
   // the value is 0 as well.
   const struct option opts[] = {
      {"verbose", no_argument, NULL, 'v'},
      {"name", required_argument, NULL, 'n'},
      {"level", optional_argument, NULL, 'l'},
      {"quiet", no_argument, &flag, 7},
      {NULL, required_argument, NULL, 'x'}, /* short only */
      {NULL, 0, NULL, 0},
   };
   char *argv[] = {(char *)"prog", (char *)"-v",     (char *)"--name=a",
                   (char *)"-lz",  (char *)"--quiet", (char *)"-x",
                   (char *)"y",    (char *)"rest",    (char *)"-n",
                   NULL};
   int argc = 9;
   std::vector<int> got;
   std::vector<std::string> args;

   // optind is global; 0 makes the scan start afresh, and without it the second loop below would
   // go on where the first ended.
   optind = 0;
   for (;;) {
      int c = Util_GetOptLong(argc, argv, opts, 1, TRUE);
      if (c == -1) {
         break;
      }
      got.push_back(c);
      // An option without an argument adds an empty text, which keeps args and got at the same
      // indexes.
      args.push_back(optarg != NULL ? optarg : "");
   }
   // "--quiet" stores 7 in flag and answers 0, and "-lz" carries its optional argument attached.
   EXPECT_EQ(got, (std::vector<int>{'v', 'n', 'l', 0, 'x'}));
   EXPECT_EQ(args[1], "a");
   EXPECT_EQ(args[2], "z");
   EXPECT_EQ(args[4], "y");
   EXPECT_EQ(flag, 7);
   EXPECT_STREQ(argv[optind], "rest"); /* mode 1 stops at a non-option */

   /* Mode 2 hands non-options back; silent reports a missing argument. */
   optind = 0;
   got.clear();
   for (int c; (c = Util_GetOptLong(argc, argv, opts, 2, TRUE)) != -1;) {
      got.push_back(c);
   }
   // "rest" comes back as 1, and the final "-n", which has nothing after it, as ':'.
   EXPECT_EQ(got, (std::vector<int>{'v', 'n', 'l', 0, 'x', 1, ':'}));
}

TEST(Util, DeriveFileName)
{
   // A null base keeps the name and exchanges its last extension, so "b.tar.gz" becomes "b.tar.x".
   // A given base replaces the name, and an absolute one the directory too.
   struct {
      const char *path, *base, *ext, *out;
   } cases[] = {
      {"/etc/x/config", NULL, "bak", "/etc/x/config.bak"},
      {"a/b.txt", "c", NULL, "a/c"},
      {"b.txt", NULL, "log", "b.log"},
      {"a/b.txt", "c", "d", "a/c.d"},
      {"a/b.txt", "/abs/c", NULL, "/abs/c"},
      {"./b.txt", "c", "d", "c.d"},
      {"a//b.tar.gz", NULL, "x", "a/b.tar.x"},
      {"/config", NULL, "bak", "/config.bak"},
      {"/config", "c", NULL, "/c"},
   };
   for (const auto &c : cases) {
      char *out = Util_DeriveFileName(c.path, c.base, c.ext);
      EXPECT_STREQ(out, c.out) << c.path;
      // The caller owns the returned name.
      free(out);
   }
   EXPECT_EQ(Util_DeriveFileName(NULL, "a", NULL), nullptr);
   EXPECT_EQ(Util_DeriveFileName("a", NULL, NULL), nullptr);
   EXPECT_EQ(Util_IsRoot(), geteuid() == 0);
   EXPECT_TRUE(Util_AlwaysTrue());
}

TEST(Random, MinStdAndPcg32)
{
   // Each step is x * 16807 modulo 2^31 - 1. Zero would stay zero for ever, so it gives 1 instead.
   EXPECT_EQ(Random_MinStdNext(1), 16807u);
   EXPECT_EQ(Random_MinStdNext(16807), 282475249u);
   EXPECT_EQ(Random_MinStdNext(0), 1u);
   EXPECT_EQ(Util_RandomNext(1), 16807u);
   /* The generator's known 10000th value from seed 1. */
   uint32 x = 1;
   for (int i = 0; i < 10000; i++) {
      x = Random_MinStdNext(x);
   }
   EXPECT_EQ(x, 1043618065u);

   RandomPcg32 rng;
   Random_Pcg32Seed(&rng, 42, 54);
   const uint32 expected[] = {0xA15C02B7, 0x7B47F409, 0xBA1D3330,
                              0x83D2F293, 0xBFA4784B, 0xCBED606E};
   for (uint32 e : expected) {
      EXPECT_EQ(Random_Pcg32Next(&rng), e);
   }
   Random_Pcg32Seed(&rng, 42, 54);
   // The first 32-bit draw becomes the high half.
   EXPECT_EQ(Random_Pcg32Next64(&rng), 0xA15C02B77B47F409ull);

   /* Two words at different addresses give different streams. */
   uint64 words[2] = {7, 7};
   uint32 a = Random_Pcg32AddrStream(&words[0]);
   uint32 b = Random_Pcg32AddrStream(&words[1]);
   EXPECT_EQ(a, b); /* the first output depends on the state only */
   EXPECT_NE(words[0], words[1]);
   EXPECT_NE(Random_Pcg32AddrStream64(&words[0]),
             Random_Pcg32AddrStream64(&words[1]));
}

TEST(Random, TT800AndCrypto)
{
   RandomTT800 *a = Random_TT800Create(5);
   RandomTT800 *b = Random_TT800Create(5);
   RandomTT800 *c = Random_TT800Create(6);
   Bool differs = FALSE;
   for (int i = 0; i < 100; i++) {
      uint32 v = Random_TT800Next(a);
      EXPECT_EQ(v, Random_TT800Next(b));
      // The flag gathers any difference, since single draws from two seeds may happen to agree.
      differs |= v != Random_TT800Next(c);
   }
   EXPECT_TRUE(differs);
   free(a);
   free(b);
   free(c);

   uint8 buf[64] = {0};
   EXPECT_TRUE(Random_Crypto(0, NULL));
   EXPECT_TRUE(Random_Crypto(sizeof buf, buf));
   int zeros = 0;
   for (uint8 v : buf) {
      zeros += v == 0;
   }
   // About one byte in four hundred should be... zero by chance, far from 16 in 64, so reaching
   // that many means that the buffer was not properly filled.
   EXPECT_LT(zeros, 16);
}

// Hashes data in pieces of chunk bytes and gives upper-case hex. chunk must not be 0, or the loop
// would not advance.
static std::string
Sha1Hex(const std::string &data, size_t chunk)
{
   Sha1HashContext ctx;
   uint8 digest[SHA1_HASH_LEN];
   char hex[2 * SHA1_HASH_LEN + 1];

   Sha1Hash_Init(&ctx);
   for (size_t i = 0; i < data.size(); i += chunk) {
      Sha1Hash_Update(&ctx, data.data() + i, MIN(chunk, data.size() - i));
   }
   Sha1Hash_Final(digest, &ctx);
   // Final must wipe the whole context, so that no state of the hashed data stays behind.
   for (size_t i = 0; i < sizeof ctx; i++) {
      EXPECT_EQ(((uint8 *)&ctx)[i], 0) << "context not cleared";
   }
   Util_HexString(hex, sizeof hex, digest, sizeof digest, 0);
   return hex;
}

TEST(Sha1, StandardVectorsInAnyChunking)
{
   struct {
      std::string in;
      const char *digest;
   } cases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {std::string(55, 'x'), nullptr}, /* padding fits the block exactly */
      {std::string(56, 'x'), nullptr}, /* padding spills into a new block */
      {std::string(64, 'x'), nullptr},
   };
   for (const auto &c : cases) {
      // The extra 1 keeps the chunk above zero for the empty input and passes any other in one
      // update.
      std::string whole = Sha1Hex(c.in, c.in.size() + 1);
      if (c.digest != nullptr) {
         EXPECT_EQ(whole, c.digest) << c.in.size();
      }
      if (c.in.size() < 100000) {
         for (size_t chunk : {1, 3, 63, 64, 65}) {
            EXPECT_EQ(Sha1Hex(c.in, chunk), whole) << chunk;
         }
      } else {
         // 4097 is 64 blocks and one byte, so each piece starts one byte further into a block.
         EXPECT_EQ(Sha1Hex(c.in, 4097), whole);
      }
   }
}

TEST(Sha1, AgreesWithSha1sum)
{
   std::string data;
   for (int i = 0; i < 5000; i++) {
      data += (char)(i * 7 + i / 13);
   }
   // mkstemp writes the final name over the X's, so the template has to be a writable string.
   std::string tmpl = testing::TempDir() + "tessil-sha1-XXXXXX";
   char *path = tmpl.data();
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
   close(fd);

   std::string cmd = std::string("sha1sum ") + path;
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(p, nullptr);
   char out[41] = {0};
   ASSERT_EQ(fread(out, 1, 40, p), 40u);
   pclose(p);
   unlink(path);

   std::string expected(out);
   for (char &ch : expected) {
      // sha1sum prints lower-case digits, while Sha1Hex gives upper-case ones.
      ch = (char)toupper(ch);
   }
   EXPECT_EQ(Sha1Hex(data, 100), expected);
}

TEST(Sha1, InstructionSetRoundsMatchPortableOnes)
{
   std::vector<uint8> data(64 * 37);
   uint32 x = 1;
   for (auto &b : data) {
      x = Random_MinStdNext(x);
      b = (uint8)x;
   }
   uint32 fast[5] = {1, 2, 3, 4, 5};
   uint32 portable[5] = {1, 2, 3, 4, 5};
   // The last argument counts 64-byte blocks, and both versions update a state that starts with
   // the same five words.
   Sha1HashTransform(fast, data.data(), 37);
   Sha1HashTransformPortable(portable, data.data(), 37);
   EXPECT_EQ(memcmp(fast, portable, sizeof fast), 0);
}

/* Bit by bit, straight from the polynomial. */
static uint32
Crc32Reference(const uint8 *p, size_t n)
{
   // Starting from all ones and inverting at the end gives 0 for no bytes, as Util_Crc32 does.
   // Bits are taken lowest first, so the register shifts right.
   uint32 crc = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++) {
      crc ^= p[i];
      for (int k = 0; k < 8; k++) {
         crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
      }
   }
   return ~crc;
}

TEST(Util, Crc32MatchesThePolynomialAtEveryLengthAndAlignment)
{
   std::vector<uint8> data(5000);
   uint32 x = 7;
   for (auto &b : data) {
      x = Random_MinStdNext(x);
      b = (uint8)(x >> 3);
   }
   // Lengths up to 300 at three neighbouring offsets cover short inputs, leftover tails and
   // unaligned starts.
   for (size_t offset = 0; offset < 3; offset++) {
      for (size_t n = 1; n <= 300; n++) {
         ASSERT_EQ(Util_Crc32(data.data() + offset, (int32)n),
                   Crc32Reference(data.data() + offset, n))
            << "offset " << offset << " length " << n;
      }
   }
   // Offset 1 and length 4999 end exactly at the end of the data.
   EXPECT_EQ(Util_Crc32(data.data() + 1, 4999), Crc32Reference(data.data() + 1, 4999));
}
