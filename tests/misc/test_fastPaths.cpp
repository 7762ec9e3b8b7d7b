/*
 * The fast forms of the code-set conversions, UTF-8 validation and
 * conversion, CRC-32 and Base64 against the plain forms they replace: the
 * same bytes and the same answers on a seeded random run over every
 * encoding, and on the fuzz corpora when the tree has them.
 */

#include <gtest/gtest.h>

#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "base64.h"
#include "base64Int.h"
#include "codeset.h"
#include "codesetInt.h"
#include "cpuFeatures.h"
#include "dynbuf.h"
#include "posixTestUtil.h"
#include "unicodeTypes.h"
#include "util.h"
#include "utfConvert.h"
#include "utfInt.h"
#include "utilInt.h"

namespace {

/* The seed files of the fuzz targets (none when the tree has no fuzz folder). */
const std::vector<std::string> &
CorpusInputs()
{
   static const std::vector<std::string> inputs = [] {
      std::vector<std::string> v;
      std::error_code ec;
      std::filesystem::path root = TESSIL_SOURCE_DIR "/fuzz/seeds";
      if (!std::filesystem::is_directory(root, ec)) {
         return v;
      }
      for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
           !ec && it != std::filesystem::recursive_directory_iterator();
           it.increment(ec)) {
         if (it->is_regular_file(ec) && it->file_size(ec) <= 65536) {
            std::ifstream f(it->path(), std::ios::binary);
            v.emplace_back(std::istreambuf_iterator<char>(f),
                           std::istreambuf_iterator<char>());
         }
      }
      return v;
   }();
   return inputs;
}

/* Random texts of the kinds that take different paths. */
class TextMaker {
public:
   explicit TextMaker(uint32 seed) : rng(seed) {}

   uint32 Below(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }

   /* Any bytes. */
   std::string Bytes(size_t n)
   {
      std::string s(n, '\0');
      for (char &c : s) {
         c = (char)Below(256);
      }
      return s;
   }

   /* Well-formed UTF-8 of characters up to 'limit', weighted to the edges. */
   std::string Utf8(size_t chars, uint32 limit)
   {
      static const uint32 edges[] = {0x00, 0x7F, 0x80, 0xFF, 0x100, 0x7FF, 0x800,
                                     0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000,
                                     0x10FFFF};
      std::string s;
      while (chars-- > 0) {
         uint32 cp;
         switch (Below(4)) {
         case 0: cp = 0x20 + Below(0x5F); break;
         case 1: cp = edges[Below(ARRAYSIZE(edges))]; break;
         case 2: cp = 0x80 + Below(0x180); break;
         default: cp = Below(0x110000); break;
         }
         if (cp > limit || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0x41 + Below(26);
         }
         Put(&s, cp);
      }
      return s;
   }

   /* Well-formed UTF-8 with a few bytes changed, put in or taken out. */
   std::string Broken(const std::string &good)
   {
      std::string s = good;
      for (int i = 0, n = 1 + Below(3); i < n && !s.empty(); i++) {
         size_t at = Below((uint32)s.size());
         switch (Below(3)) {
         case 0: s[at] = (char)(0x80 + Below(0x80)); break;
         case 1: s.insert(s.begin() + at, (char)(0x80 + Below(0x80))); break;
         default: s.erase(at, 1); break;
         }
      }
      return s;
   }

   static void Put(std::string *s, uint32 cp)
   {
      if (cp < 0x80) {
         *s += (char)cp;
      } else if (cp < 0x800) {
         *s += (char)(0xC0 | (cp >> 6));
         *s += (char)(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
         *s += (char)(0xE0 | (cp >> 12));
         *s += (char)(0x80 | ((cp >> 6) & 0x3F));
         *s += (char)(0x80 | (cp & 0x3F));
      } else {
         *s += (char)(0xF0 | (cp >> 18));
         *s += (char)(0x80 | ((cp >> 12) & 0x3F));
         *s += (char)(0x80 | ((cp >> 6) & 0x3F));
         *s += (char)(0x80 | (cp & 0x3F));
      }
   }

   std::mt19937 rng;
};

/*
 * Code-set conversions in the iconv implementation: the fast paths and the
 * cached descriptors against one fresh descriptor per call.
 */

struct Converted {
   bool ok;
   std::string bytes;
   bool operator==(const Converted &o) const { return ok == o.ok && bytes == o.bytes; }
};

template <typename Convert>
Converted
RunConversion(Convert convert)
{
   DynBuf b;
   DynBuf_Init(&b);
   DynBuf_Append(&b, "prefix", 6);  /* the conversions append */
   bool ok = convert(&b);
   Converted c = {ok, std::string((const char *)b.data, b.size)};
   DynBuf_Destroy(&b);
   return c;
}

std::string
Hex(const std::string &s)
{
   std::string h;
   char b[4];
   for (unsigned char c : s.substr(0, 64)) {
      snprintf(b, sizeof b, "%02X ", c);
      h += b;
   }
   return h;
}

void
ExpectSameConversion(const char *from, const std::string &in, const char *to,
                     uint32 mode)
{
   Converted fast = RunConversion([&](DynBuf *b) {
      return CodeSet_GenericToGenericDb(from, in.data(), in.size(), to, mode, b) != FALSE;
   });
   /* The plain conversion of the implementation in use. */
   Converted reference = RunConversion([&](DynBuf *b) {
      auto plain = codeSetDontUseIcu ? CodeSetOldConvertUncached : CodeSetIcuConvertUncached;
      return plain(from, in.data(), in.size(), to, mode, b) != FALSE;
   });
   EXPECT_TRUE(fast == reference)
      << from << " -> " << to << " mode " << mode << ", " << in.size()
      << " bytes: fast " << fast.ok << " " << fast.bytes.size() << " bytes, reference "
      << reference.ok << " " << reference.bytes.size() << " bytes; input " << Hex(in);
}

bool
IconvKnows(const char *to, const char *from)
{
   iconv_t cd = iconv_open(to, from);
   if (cd == (iconv_t)-1) {
      return false;
   }
   iconv_close(cd);
   return true;
}

bool
IcuKnows(const char *name)
{
   UErrorCode err = U_ZERO_ERROR;
   UConverter *cnv = ucnv_open(name, &err);
   if (U_FAILURE(err)) {
      return false;
   }
   ucnv_close(cnv);
   return true;
}

class FastCodeSet : public ::testing::Test {
protected:
   void SetUp() override { CodeSet_DontUseIcu(); }
};

/* The same with ICU's converters serving the code-set layer. */
class FastCodeSetIcu : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::ofstream(icuDir.Path() + "/icudt44l.dat") << "placeholder";
      ASSERT_TRUE(CodeSet_Init(icuDir.Path().c_str()));
      ASSERT_FALSE(codeSetDontUseIcu);
   }
   void TearDown() override { CodeSet_DontUseIcu(); }
   TempDir icuDir{"tessil-fastcodeset"};
};

/*
 * Every spelling the fast paths know, each way, every mode given. The
 * short texts go through every pair of spellings; each seed file goes
 * through one spelling of each code set to each, the spellings taking
 * turns from one file to the next, so that every pair of spellings still
 * sees a share of the corpus.
 */
void
CheckDirectPairs(std::initializer_list<uint32> modes)
{
   static const char *const names[] = {
      "UTF-8", "utf8", "ISO-8859-1", "iso_8859-1", "ISO8859-1", "latin1",
      "ASCII", "us-ascii", "ANSI_X3.4-1968",
   };
   constexpr size_t NAMES = ARRAYSIZE(names);
   TextMaker make(1234);
   std::vector<std::string> inputs = {"", std::string(1, '\0'), "plain",
                                      "caf\xC3\xA9", "caf\xE9", "\xE2\x82\xAC",
                                      "\xED\xA0\x80", "\xC3", "\xF4\x90\x80\x80"};
   for (int i = 0; i < 40; i++) {
      std::string good = make.Utf8(1 + make.Below(40), i % 2 ? 0xFF : 0x10FFFF);
      inputs.push_back(good);
      inputs.push_back(make.Broken(good));
      inputs.push_back(make.Bytes(1 + make.Below(40)));
   }
   for (const char *from : names) {
      for (const char *to : names) {
         for (uint32 mode : modes) {
            for (const std::string &in : inputs) {
               ExpectSameConversion(from, in, to, mode);
            }
         }
      }
   }
   const std::vector<std::string> &corpus = CorpusInputs();
   for (size_t k = 0; k < corpus.size(); k++) {
      for (size_t f = 0; f < NAMES; f++) {
         const char *to = names[(f + k) % NAMES];
         for (uint32 mode : modes) {
            ExpectSameConversion(names[f], corpus[k], to, mode);
         }
      }
   }
}

TEST_F(FastCodeSet, DirectPairsMatchIconv)
{
   CheckDirectPairs({0u, 1u, 2u, 3u});
}

/* ICU's form knows the three modes only. */
TEST_F(FastCodeSetIcu, DirectPairsMatchIcu)
{
   CheckDirectPairs({CodeSetConvStrict, CodeSetConvSubstitute, CodeSetConvSkip});
}

/*
 * Every encoding of the table to and from UTF-8, on random text, broken
 * text, random bytes and what the strict conversion made of the text.
 */
void
CheckEveryEncoding(bool (*known)(const char *name))
{
   TextMaker make(5678);
   int checked = 0;
   for (StringEncoding e = STRING_ENCODING_FIRST; e <= STRING_ENCODING_LAST; e++) {
      const char *name = Unicode_EncodingEnumToName(e);
      if (!known(name)) {
         continue;
      }
      checked++;
      for (int i = 0; i < 3; i++) {
         std::string text = make.Utf8(1 + make.Below(24), i == 0 ? 0x7F : 0x10FFFF);
         std::vector<std::string> toUtf8 = {make.Bytes(1 + make.Below(24))};
         for (uint32 mode : {0u, 1u, 2u}) {
            ExpectSameConversion("UTF-8", text, name, mode);
            ExpectSameConversion("UTF-8", make.Broken(text), name, mode);
         }
         char *converted;
         size_t len;
         if (CodeSet_GenericToGeneric("UTF-8", text.data(), text.size(), name,
                                      CodeSetConvStrict, &converted, &len)) {
            toUtf8.emplace_back(converted, len);
            free(converted);
         }
         for (const std::string &bytes : toUtf8) {
            for (uint32 mode : {0u, 1u, 2u}) {
               ExpectSameConversion(name, bytes, "UTF-8", mode);
            }
         }
      }
   }
   EXPECT_GT(checked, 100);
}

TEST_F(FastCodeSet, EveryEncodingMatchesIconv)
{
   CheckEveryEncoding([](const char *name) {
      return IconvKnows(name, "UTF-8") || IconvKnows("UTF-8", name);
   });
}

TEST_F(FastCodeSetIcu, EveryEncodingMatchesIcu)
{
   CheckEveryEncoding(IcuKnows);
}

/*
 * A cached descriptor left inside a shifted state by a failed conversion
 * starts the next conversion from the initial state.
 */
void
CheckCachedConverterStartsFresh()
{
   const char *jis = "ISO-2022-JP";
   std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC";
   ExpectSameConversion("UTF-8", kanji + "\xC3\xA9", jis, CodeSetConvStrict);
   ExpectSameConversion("UTF-8", "abc", jis, CodeSetConvStrict);
   ExpectSameConversion("UTF-8", kanji, jis, CodeSetConvStrict);
   ExpectSameConversion("UTF-8", kanji + "\xC3\xA9" + kanji, jis, CodeSetConvSubstitute);
   /* A code set to itself through converters: ill-formed input is repaired. */
   ExpectSameConversion("UTF-8", "a\xFF" + kanji, "UTF-8", CodeSetConvSubstitute);
   ExpectSameConversion("UTF-16LE", std::string("a\0\x3D\xD8" "b\0", 6), "UTF-16LE",
                        CodeSetConvSkip);
}

TEST_F(FastCodeSet, CachedDescriptorStartsFresh)
{
   if (!IconvKnows("ISO-2022-JP", "UTF-8")) {
      GTEST_SKIP() << "iconv cannot convert to ISO-2022-JP";
   }
   CheckCachedConverterStartsFresh();
}

TEST_F(FastCodeSetIcu, CachedConverterStartsFresh)
{
   CheckCachedConverterStartsFresh();
   /* Validation shares the converters and leaves them fit for conversion. */
   EXPECT_FALSE(CodeSet_Validate("\x82", 1, "Shift_JIS"));
   ExpectSameConversion("Shift_JIS", "a\x82\xA0", "UTF-8", CodeSetConvSubstitute);
   EXPECT_TRUE(CodeSet_Validate("a\x82\xA0", 3, "Shift_JIS"));
}

/*
 * More code sets than the thread keeps converters for, every ordered pair
 * in turn: opening one side's converter never closes the other side's.
 */
TEST_F(FastCodeSetIcu, ConversionsBeyondTheCachedConverters)
{
   static const char *const names[] = {
      "UTF-16LE", "KOI8-R", "Shift_JIS", "windows-1251", "EUC-KR", "Big5",
   };
   const std::string text = "plain \xC3\xA9\xD0\x96";
   for (int round = 0; round < 3; round++) {
      for (const char *from : names) {
         for (const char *to : names) {
            Converted in = RunConversion([&](DynBuf *b) {
               return CodeSetIcuConvertUncached("UTF-8", text.data(), text.size(), from,
                                                CodeSetConvSubstitute, b) != FALSE;
            });
            ASSERT_TRUE(in.ok) << from;
            ExpectSameConversion(from, in.bytes, to, CodeSetConvSubstitute);
         }
      }
   }
}

/*
 * UTF-8 validation: every vector form this processor runs against the
 * automaton.
 */

struct Validator {
   const char *name;
   UtfValidateFn fn;
};

std::vector<Validator>
VectorValidators()
{
   std::vector<Validator> v;
   if (CpuFeaturesGet() & CPU_FEATURE_SSE41) {
      v.push_back({"SSE4.1", UtfValidateSse41});
   }
   if (CpuFeaturesGet() & CPU_FEATURE_AVX2) {
      v.push_back({"AVX2", UtfValidateAvx2});
   }
   return v;
}

void
ExpectSameValidity(const std::vector<Validator> &validators, const std::string &in)
{
   const uint8 *p = (const uint8 *)in.data();
   for (Bool noNul : {FALSE, TRUE}) {
      Bool reference = UtfValidateScalar(p, in.size(), noNul);
      for (const Validator &v : validators) {
         ASSERT_EQ(v.fn(p, in.size(), noNul), reference)
            << v.name << (noNul ? " without NUL" : "") << ", " << in.size()
            << " bytes: " << Hex(in);
      }
   }
}

TEST(FastUtf8, VectorValidatorsMatchAutomaton)
{
   std::vector<Validator> validators = VectorValidators();
   if (validators.empty()) {
      GTEST_SKIP() << "this processor runs no vector form";
   }
   TextMaker make(4321);

   /* Every pair of bytes across the 16- and 32-byte block edges. */
   for (size_t at : {15u, 31u}) {
      std::string s(40, 'a');
      for (uint32 pair = 0; pair < 0x10000; pair++) {
         s[at] = (char)(pair >> 8);
         s[at + 1] = (char)pair;
         ExpectSameValidity(validators, s);
      }
   }
   /* Sequences of three and four bytes, whole, cut short or at the end. */
   for (int i = 0; i < 20000; i++) {
      std::string s(make.Below(70), 'b');
      std::string seq;
      seq += (char)(0xE0 + make.Below(0x20));
      for (int k = 0, n = 1 + make.Below(3); k < n; k++) {
         seq += (char)(make.Below(4) == 0 ? make.Below(256) : 0x80 + make.Below(0x40));
      }
      s.insert(make.Below((uint32)s.size() + 1), seq);
      ExpectSameValidity(validators, s);
   }
   /* Texts of every length up to a few blocks, whole and broken. */
   for (int i = 0; i < 3000; i++) {
      std::string good = make.Utf8(make.Below(120), 0x10FFFF);
      ExpectSameValidity(validators, good);
      ExpectSameValidity(validators, make.Broken(good));
      ExpectSameValidity(validators, good + std::string(1, '\0') + good);
      ExpectSameValidity(validators, make.Bytes(make.Below(100)));
   }
   for (const std::string &in : CorpusInputs()) {
      ExpectSameValidity(validators, in);
   }
}

/*
 * CRC-32: every folding form this processor runs against a bit-at-a-time
 * reference, over lengths around each form's block sizes and alignments.
 */

uint32
Crc32Reference(const uint8 *p, size_t n)
{
   uint32 crc = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++) {
      crc ^= p[i];
      for (int k = 0; k < 8; k++) {
         crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      }
   }
   return ~crc;
}

TEST(FastCrc32, EveryFormMatchesReference)
{
   std::vector<UtilCrc32Form> forms = {UTIL_CRC32_TABLES};
   if (CpuFeaturesGet() & CPU_FEATURE_PCLMUL) {
      forms.push_back(UTIL_CRC32_CLMUL);
   }
   if (CpuFeaturesGet() & CPU_FEATURE_VPCLMULQDQ) {
      forms.push_back(UTIL_CRC32_VPCLMULQDQ);
   }
   TextMaker make(2468);
   std::string data = make.Bytes(70000);
   const uint8 *base = (const uint8 *)data.data();
   std::vector<size_t> lengths;
   for (size_t n = 0; n <= 1100; n++) {
      lengths.push_back(n);
   }
   lengths.insert(lengths.end(), {4095, 4096, 4097, 65535, 69996});
   for (size_t n : lengths) {
      for (size_t offset : {0u, 1u, 3u}) {
         uint32 reference = Crc32Reference(base + offset, n);
         for (UtilCrc32Form form : forms) {
            ASSERT_EQ(~UtilCrc32Run(form, 0xFFFFFFFFu, base + offset, n), reference)
               << "form " << form << ", " << n << " bytes at " << offset;
         }
         if (n <= 0x7FFFFFFF) {
            ASSERT_EQ(Util_Crc32(base + offset, (int32)n), n == 0 ? 0 : reference);
         }
      }
   }
}

/*
 * Base64: the vector forms against the plain ones, on every length around
 * the block sizes, with whitespace, padding, NULs and bad bytes put in,
 * and with destinations too small.
 */

struct Decoded {
   Bool ok;
   std::string bytes;
   std::string after;   /* the destination beyond the decoded bytes */
   bool operator==(const Decoded &o) const
   {
      return ok == o.ok && bytes == o.bytes && after == o.after;
   }
};

Decoded
DecodeWith(Bool vector, const std::string &text, size_t dstSize)
{
   std::string dst(dstSize + 16, '\x5A');
   size_t len = 12345;
   Decoded d;
   d.ok = Base64DecodeWith(vector, text.data(), text.size(), (uint8 *)dst.data(),
                           dstSize, &len);
   d.bytes = dst.substr(0, len);
   d.after = dst.substr(len);
   return d;
}

TEST(FastBase64, VectorFormsMatchPlainOnes)
{
   if (!(CpuFeaturesGet() & CPU_FEATURE_AVX2)) {
      GTEST_SKIP() << "this processor has no AVX2";
   }
   TextMaker make(97531);
   static const char noise[] = {' ', '\n', '\r', '\t', '=', '\0', '*', '-', '\x80', '_'};
   std::vector<std::string> texts;
   for (size_t n = 0; n <= 300; n++) {
      std::string bytes = make.Bytes(n);
      std::string encoded(Base64_EncodedLength(NULL, n) + 8, '\x5A');
      std::string plain = encoded;
      size_t vectorLen = 99, plainLen = 99, textLen = 0;
      for (size_t size : {encoded.size() - 8, encoded.size() - 9}) {
         Bool v = Base64EncodeWith(TRUE, (const uint8 *)bytes.data(), n, encoded.data(),
                                   size, &vectorLen);
         Bool p = Base64EncodeWith(FALSE, (const uint8 *)bytes.data(), n, plain.data(),
                                   size, &plainLen);
         ASSERT_EQ(v, p) << n << " bytes into " << size;
         ASSERT_EQ(vectorLen, plainLen);
         ASSERT_EQ(encoded, plain) << n << " bytes into " << size;
         textLen = MAX(textLen, vectorLen);
      }
      std::string text = encoded.substr(0, textLen);
      ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
      texts.push_back(text);
      std::string broken = text;
      for (int k = 0, m = (int)make.Below(3); k < m && !broken.empty(); k++) {
         broken.insert(make.Below((uint32)broken.size()), 1,
                       noise[make.Below(sizeof noise)]);
      }
      texts.push_back(broken);
   }
   for (const std::string &in : CorpusInputs()) {
      texts.push_back(in);
   }
   for (const std::string &text : texts) {
      size_t full = text.size() / 4 * 3 + 3;
      for (size_t dstSize : {full, full / 2, (size_t)0}) {
         ASSERT_TRUE(DecodeWith(TRUE, text, dstSize) == DecodeWith(FALSE, text, dstSize))
            << text.size() << " characters into " << dstSize << ": " << Hex(text);
      }
   }
}

/*
 * UTF-8 to UTF-16 and UTF-32: the fast path for well-formed chunks against
 * the checking loop alone, in both modes and with targets of every fit.
 */

template <typename Unit, typename Convert>
std::string
ConvertFrom8(Convert convert, const std::string &in, size_t room, UtfConvertFlags flags)
{
   std::vector<Unit> out(room + 1, 0x5A5A);
   const uint8 *src = (const uint8 *)in.data();
   Unit *dst = out.data();
   UtfConvertResult r = convert(&src, src + in.size(), &dst, dst + room, flags);
   return std::to_string(r) + " " + std::to_string(src - (const uint8 *)in.data()) + " " +
          std::string((const char *)out.data(), out.size() * sizeof(Unit));
}

template <typename Unit, typename Fast, typename Plain>
void
ExpectSameFrom8(Fast fast, Plain plain, const std::string &in)
{
   for (UtfConvertFlags flags : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
      for (size_t room : {in.size(), in.size() / 2, in.size() - in.size() / 16}) {
         ASSERT_EQ(ConvertFrom8<Unit>(fast, in, room, flags),
                   ConvertFrom8<Unit>(plain, in, room, flags))
            << in.size() << " bytes, room " << room << ", flags " << flags;
      }
   }
}

TEST(FastUtf8, ConversionsMatchCheckingLoop)
{
   TextMaker make(8642);
   std::vector<std::string> inputs;
   for (int i = 0; i < 60; i++) {
      /* Long enough for several chunks, with characters across the cuts. */
      std::string good = make.Utf8(100 + make.Below(5000), i % 3 ? 0x10FFFF : 0x7FF);
      inputs.push_back(good);
      inputs.push_back(make.Broken(good));
      inputs.push_back(std::string(4000 + make.Below(200), 'a') + good);
   }
   inputs.push_back(make.Bytes(9000));
   inputs.insert(inputs.end(), CorpusInputs().begin(), CorpusInputs().end());
   for (const std::string &in : inputs) {
      ExpectSameFrom8<uint16>(UtfConvert_8To16, UtfConvertPlain8To16, in);
      ExpectSameFrom8<uint32>(UtfConvert_8To32, UtfConvertPlain8To32, in);
   }
}

} // namespace
