/*
 * The code-set layer in both implementations (ICU converters and iconv),
 * checked against the uconv and iconv programs, and the current code set.
 */

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "codeset.h"
#include "dynbuf.h"
#include "unicode.h"
#include "codesetInt.h"
#include "posixTestUtil.h"

namespace {

// Parameter of the CodeSetTools suite. ICU stands for a cleared codeSetDontUseIcu and ICONV for a
// set one.
enum Backend { ICONV, ICU };

/* A temporary directory that holds a placeholder ICU data file. */
class IcuDir {
public:
   IcuDir() : dir(scratch.Path()), file(dir + "/icudt44l.dat")
   {
      // The temporary stream is closed at the end of this statement, so the file is complete on
      // disk before a test hands dir to CodeSet_Init.
      std::ofstream(file) << "placeholder";
   }
   // Must stay declared before dir and file: members are initialised in declaration order, dir
   // takes its path from scratch, and file extends dir.
   TempDir scratch{"tessil-codeset"};
   std::string dir, file;
};

// Returns void because the ASSERT macros need it. Called from SetUp, a fatal failure here makes
// gtest skip the test body.
void
UseBackend(Backend b)
{
   if (b == ICU) {
      IcuDir icu;
      ASSERT_TRUE(CodeSet_Init(icu.dir.c_str()));
      // CodeSet_Init also returns TRUE when it falls back to iconv (see PicksTheImplementation),
      // so the flag has to be checked as well as the result.
      ASSERT_FALSE(codeSetDontUseIcu);
   } else {
      CodeSet_DontUseIcu();
      ASSERT_TRUE(codeSetDontUseIcu);
   }
}

/* Result of a conversion: ok and the bytes. */
struct Outcome {
   bool ok;
   // Convert leaves this empty on failure, while RunTool keeps whatever the program wrote before
   // it failed.
   std::string bytes;
};

Outcome
Convert(const char *from, const std::string &in, const char *to, uint32 mode)
{
   // Both outputs start with junk values, so the failure branch below shows that the conversion
   // itself reset them to null and 0.
   char *out = (char *)1;
   size_t len = 99;
   Bool ok = CodeSet_GenericToGeneric(from, in.data(), in.size(), to, mode,
                                      &out, &len);
   // Built from pointer and length because UTF-16 output holds zero bytes: "a" becomes 61 00.
   Outcome o = { ok != FALSE, ok ? std::string(out, len) : std::string() };
   if (ok) {
      // The result is followed by four zero bytes that len does not count, enough to end a string
      // of 8-, 16- or 32-bit units.
      EXPECT_EQ(memcmp(out + len, "\0\0\0\0", 4), 0);
   } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(len, 0u);
   }
   free(out);
   return o;
}

/* Runs a conversion program on the input; failure is a non-zero exit. */
Outcome
RunTool(const std::string &command, const std::string &in)
{
   // A writable array, since mkstemp replaces the X's in place with the unique name. The output
   // name is derived from it.
   char inPath[] = "/tmp/codesetInXXXXXX";
   int fd = mkstemp(inPath);
   EXPECT_GE(fd, 0);
   EXPECT_EQ(write(fd, in.data(), in.size()), (ssize_t)in.size());
   close(fd);
   std::string outPath = std::string(inPath) + ".out";
   // glibc's //TRANSLIT depends on the locale, so LC_ALL=C keeps the expected bytes independent of
   // the caller's environment. Diagnostics are dropped because just the exit status and the output
   // are judged.
   std::string cmd = "LC_ALL=C " + command + " < " + inPath + " > " + outPath + " 2>/dev/null";
   int status = system(cmd.c_str());
   std::ifstream f(outPath, std::ios::binary);
   // The extra parentheses around the first iterator keep this from being parsed as a function
   // declaration.
   std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
   unlink(inPath);
   unlink(outPath.c_str());
   // WEXITSTATUS means something only after a normal exit, hence the order. A program that is not
   // installed makes the shell exit with 127 and so counts as a failed conversion.
   return { WIFEXITED(status) && WEXITSTATUS(status) == 0, out };
}

// Indexed by the conversion mode, so the order must follow the values of strict, substitute and
// skip: 0, 1, 2.
const char *const modeNames[] = { "stop", "substitute", "skip" };

/*
 * The program that says what a backend must produce: uconv with the
 * mode's callback for ICU; for iconv, iconv itself (strict; -c for
 * skipping; //TRANSLIT for characters the target lacks) or, for invalid
 * input in the substituting mode, uconv.
 */
Outcome
Expected(Backend b, const char *from, const std::string &in, const char *to,
         uint32 mode, bool invalidInput)
{
   std::string f = std::string(" -f ") + from;
   std::string t = std::string(" -t ") + to;
   // The flag matters just for iconv in substituting mode. "a\xFF" to UTF-8 goes to uconv there,
   // while "x\xC3\xA9y" to US-ASCII is valid input and goes on to //TRANSLIT below.
   if (b == ICU || (mode == CodeSetConvSubstitute && invalidInput)) {
      return RunTool(std::string("uconv --callback ") + modeNames[mode] + f + t, in);
   }
   switch (mode) {
   case CodeSetConvStrict:
      return RunTool("iconv" + f + t, in);
   // With ok forced to true, the code under test must also succeed on each row in this mode; a
   // refusal shows up as a mismatch.
   case CodeSetConvSkip: {
      Outcome o = RunTool("iconv -c" + f + t, in);
      o.ok = true;                  // iconv -c reports what it left out
      return o;
   }
   // Reached in the substituting mode with valid input, where the sole obstacle can be a character
   // the target lacks.
   default:
      return RunTool("iconv" + f + t + "//TRANSLIT", in);
   }
}

struct ToolCase {
   const char *from;
   const char *to;
   // A row whose text contains a zero byte must pass an explicit length, as the UTF-16LE source
   // row does; a bare literal would end at the first NUL.
   std::string in;
   // A valid character the target cannot express, such as the euro sign for ISO-8859-1, does not
   // count as invalid.
   bool invalidInput;               // bytes that are not valid in 'from'
};

// Literals are split after a hex escape when a hex digit follows, since "\xFFb" would be read as
// one escape. The invalid rows cover a stray FF, cut sequences, an encoded surrogate (ED A0 80 is
// U+D800), a value past the end (F4 90 80 80 is U+110000) and a high surrogate without its
// partner.
const ToolCase toolCases[] = {
   { "UTF-8", "UTF-16LE", "h\xC3\xA9\xF0\x9F\x98\x80", false },
   { "ISO-8859-1", "UTF-8", "caf\xE9", false },
   { "UTF-8", "ISO-8859-1", "caf\xC3\xA9", false },
   { "Shift_JIS", "UTF-8", "a\x82\xA0", false },
   { "UTF-8", "ISO-2022-JP", "a\xE3\x81\x82" "b\xE3\x81\x82", false },
   { "UTF-8", "UTF-8", "a\xFF" "b\xE2\x82" "c\xC3", true },
   { "UTF-8", "UTF-16LE", "\xED\xA0\x80x\xF4\x90\x80\x80y", true },
   { "UTF-16LE", "UTF-8", std::string("a\0\x3D\xD8", 4), true },
   { "UTF-8", "ISO-8859-1", "a\xE2\x82\xAC" "b", false },   // no euro sign
   { "UTF-8", "US-ASCII", "x\xC3\xA9y", false },
   { "UTF-8", "UTF-16", "a\xFF" "b", true },               // byte-order mark
};

class CodeSetTools : public testing::TestWithParam<Backend> {
protected:
   void SetUp() override { UseBackend(GetParam()); }
   // The choice of implementation is global to the process, so it is put back to iconv for the
   // tests that run afterwards.
   void TearDown() override { CodeSet_DontUseIcu(); }
};

TEST_P(CodeSetTools, AgreesWithTheConversionPrograms)
{
   for (const ToolCase &c : toolCases) {
      // Eleven rows in three modes give 33 comparisons for each backend.
      for (uint32 mode = 0; mode < 3; mode++) {
         Outcome got = Convert(c.from, c.in, c.to, mode);
         Outcome want = Expected(GetParam(), c.from, c.in, c.to, mode,
                                 c.invalidInput);
         EXPECT_EQ(got.ok, want.ok) << c.from << "->" << c.to << " mode " << mode;
         // Bytes are compared only when both sides succeed: a program that stops midway may
         // already have written a prefix, while Convert reports no bytes on failure.
         if (got.ok && want.ok) {
            EXPECT_EQ(got.bytes, want.bytes)
               << c.from << "->" << c.to << " mode " << mode;
         }
      }
   }
}

TEST_P(CodeSetTools, InvalidUtf8IsRepairedNotCut)
{
   /* Substitution and skipping go on past the first invalid sequence. */
   Outcome sub = Convert("UTF-8", "a\xFF" "b", "UTF-8", CodeSetConvSubstitute);
   EXPECT_TRUE(sub.ok);
   // FF alone becomes one U+FFFD, which is EF BF BD in UTF-8, and the "b" after it survives.
   EXPECT_EQ(sub.bytes, "a\xEF\xBF\xBD" "b");
   /* A stateful target is back in its initial state before a substitute. */
   Outcome jis = Convert("UTF-8", "\xE3\x81\x82\xFF\xE3\x81\x82", "ISO-2022-JP",
                         CodeSetConvSubstitute);
   EXPECT_TRUE(jis.ok);
   char *back = nullptr;
   // The substitute may be "?" or 1A, so the output is judged by decoding it again. If the
   // substitute were written while the two-byte set was still selected, this strict decoding would
   // not give back the text. The null length pointer shows that this output is optional.
   ASSERT_TRUE(CodeSet_GenericToGeneric("ISO-2022-JP", jis.bytes.data(),
                                        jis.bytes.size(), "UTF-8",
                                        CodeSetConvStrict, &back, nullptr));
   EXPECT_TRUE(strcmp(back, "\xE3\x81\x82?\xE3\x81\x82") == 0 ||
               strcmp(back, "\xE3\x81\x82\x1A\xE3\x81\x82") == 0) << back;
   free(back);
   Outcome skip = Convert("UTF-8", "a\xFF" "b", "UTF-8", CodeSetConvSkip);
   EXPECT_TRUE(skip.ok);
   EXPECT_EQ(skip.bytes, "ab");
   EXPECT_FALSE(Convert("UTF-8", "a\xFF" "b", "UTF-8", CodeSetConvStrict).ok);

   /* Many invalid sequences: each is replaced or left out, none fails. */
   std::string many, substituted, skipped;
   // Input and expected results are built side by side, so the position of each repair is checked
   // and not just their number.
   for (int i = 0; i < 100; i++) {
      many += "a\xFF";
      substituted += "a\xEF\xBF\xBD";
      skipped += "a";
   }
   sub = Convert("UTF-8", many, "UTF-8", CodeSetConvSubstitute);
   EXPECT_TRUE(sub.ok);
   EXPECT_EQ(sub.bytes, substituted);
   skip = Convert("UTF-8", many, "UTF-8", CodeSetConvSkip);
   EXPECT_TRUE(skip.ok);
   EXPECT_EQ(skip.bytes, skipped);
   jis = Convert("UTF-8", many, "ISO-2022-JP", CodeSetConvSubstitute);
   EXPECT_TRUE(jis.ok);
   // 100 letters and 100 one-byte substitutes. No escape sequences are added, because the output
   // never leaves ASCII.
   EXPECT_EQ(jis.bytes.size(), 200u);
   /* The output block grows with the output, not with each repair. */
   DynBuf db;
   DynBuf_Init(&db);
   EXPECT_TRUE(CodeSet_GenericToGenericDb("UTF-8", many.data(), many.size(),
                                          "UTF-16LE", CodeSetConvSubstitute,
                                          &db));
   // 100 times "a" plus U+FFFD is 200 UTF-16 units, or 400 bytes.
   EXPECT_EQ(db.size, 400u);
   EXPECT_LE(db.allocated, 4096u);
   DynBuf_Destroy(&db);

   char *s = Unicode_AllocWithLength("a\xFF" "b", -1, STRING_ENCODING_UTF8);
   EXPECT_STREQ(s, "a\xEF\xBF\xBD" "b");
   free(s);
}

TEST_P(CodeSetTools, EdgesOfTheGenericConversion)
{
   char *out = nullptr;
   size_t len = 99;
   // Empty input is a success, not a failure: it returns a real block, which holds the four zero
   // bytes and must be freed.
   ASSERT_TRUE(CodeSet_GenericToGeneric("UTF-8", "", 0, "UTF-16LE",
                                        CodeSetConvStrict, &out, &len));
   EXPECT_EQ(len, 0u);
   EXPECT_EQ(memcmp(out, "\0\0\0\0", 4), 0);
   free(out);

   EXPECT_FALSE(Convert("no-such-code-set", "a", "UTF-8", CodeSetConvStrict).ok);
   // Substitution repairs text, not names: an unknown code set fails in this mode too.
   EXPECT_FALSE(Convert("UTF-8", "a", "no-such-code-set", CodeSetConvSubstitute).ok);

   /* A large input grows the output through several enlargements. */
   std::string big(300000, 'x');
   big += "\xC3\xA9";
   Outcome o = Convert("UTF-8", big, "UTF-16LE", CodeSetConvStrict);
   ASSERT_TRUE(o.ok);
   // The last character takes two bytes in UTF-8 but one UTF-16 unit. 300002 input bytes are
   // therefore 300001 characters and 600002 output bytes.
   EXPECT_EQ(o.bytes.size(), 2 * (big.size() - 1));

   DynBuf db;
   DynBuf_Init(&db);
   // The marker shows that conversions append to what the buffer holds.
   DynBuf_Append(&db, "<", 1);
   EXPECT_TRUE(CodeSet_GenericToGenericDb("ISO-8859-1", "\xE9", 1, "UTF-8",
                                          CodeSetConvStrict, &db));
   // A failed strict conversion must leave the buffer as it was, so the check below expects just
   // the marker and the first result.
   EXPECT_FALSE(CodeSet_GenericToGenericDb("UTF-8", "\xFF", 1, "UTF-8",
                                           CodeSetConvStrict, &db));
   EXPECT_EQ(std::string((char *)db.data, db.size), "<\xC3\xA9");
   DynBuf_Destroy(&db);
}

TEST_P(CodeSetTools, Validation)
{
   // The six-byte UTF-16LE row ends in the pair D83D DE00, which is valid, whereas F4 BE A0 83
   // decodes to 0x13E803, above the Unicode limit.
   static const struct {
      const char *code;
      std::string buf;
      Bool valid;
   } cases[] = {
      { "UTF-8", "a\xC3\xA9", TRUE },
      { "UTF-8", "a\xC3", FALSE },
      { "UTF-16LE", std::string("a\0\x3D\xD8\0\xDE", 6), TRUE },
      { "Shift_JIS", "\x82\xA0", TRUE },
      { "US-ASCII", "\x80", FALSE },
      { "UTF-8", "", TRUE },
      /* Beyond U+10FFFF, and a surrogate: ill-formed in both back ends. */
      { "UTF-8", "2\xF4\xBE\xA0\x83", FALSE },
      { "UTF-8", "\xED\xA0\x80", FALSE },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(CodeSet_Validate(c.buf.data(), c.buf.size(), c.code), c.valid)
         << c.code;
   }
   EXPECT_TRUE(Unicode_IsBufferValid("\x82\xA0", -1, 27));
   EXPECT_TRUE(CodeSet_IsEncodingSupported("ISO-8859-2"));
   /* Only the converters know GB18030; the table marks it unsupported. */
   EXPECT_EQ(CodeSet_IsEncodingSupported("GB18030"), GetParam() == ICU);
}

/*
 * Names without a converter: nothing validates in them, the old back end
 * denies support for names the C library cannot convert, and the empty
 * text converts from every encoding of the table, converter or not.
 */
TEST_P(CodeSetTools, NamesWithoutAConverter)
{
   EXPECT_FALSE(CodeSet_Validate("x", 1, "NO-SUCH-CODE"));
   if (GetParam() == ICONV) {
      EXPECT_FALSE(CodeSet_IsEncodingSupported("KS_C_5601-1987"));
   }
   for (StringEncoding e = STRING_ENCODING_FIRST; e <= STRING_ENCODING_LAST; e++) {
      if (!Unicode_IsEncodingValid(e)) {
         continue;
      }
      char *empty = Unicode_AllocWithLength("", 0, e);
      // EXPECT_STREQ tells null from "", so the call has to return a real string even for an
      // encoding without a converter.
      EXPECT_STREQ(empty, "") << Unicode_EncodingEnumToName(e);
      free(empty);
   }
}

// gtest appends the returned name to each test name, giving for example
// Backends/CodeSetTools.Validation/Icu. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CodeSetTools, testing::Values(ICONV, ICU),
                         [](const testing::TestParamInfo<Backend> &i) {
                            return std::string(i.param == ICU ? "Icu" : "Iconv");
                         });

TEST(CodeSetInit, PicksTheImplementation)
{
   IcuDir icu;
   EXPECT_TRUE(CodeSet_Init(icu.dir.c_str()));
   EXPECT_FALSE(codeSetDontUseIcu);
   CodeSet_DontUseIcu();
   EXPECT_TRUE(codeSetDontUseIcu);

   // A missing data file is not an error: initialisation succeeds and iconv is used.
   EXPECT_TRUE(CodeSet_Init("/nonexistent-dir"));
   EXPECT_TRUE(codeSetDontUseIcu);
   /* A directory of that name does not count. */
   std::string sub = icu.dir + "/inner";
   mkdir(sub.c_str(), 0700);
   std::string fake = sub + "/icudt44l.dat";
   mkdir(fake.c_str(), 0700);
   EXPECT_TRUE(CodeSet_Init(sub.c_str()));
   EXPECT_TRUE(codeSetDontUseIcu);
   // The inner directory goes first because rmdir accepts only an empty one.
   rmdir(fake.c_str());
   rmdir(sub.c_str());
}

TEST(CodeSetDeathTest, ProgrammingErrorsPanic)
{
   // The statement runs in a child process, so choosing ICU there does not affect later tests.
   // Mode 3 is one past the last valid mode.
   EXPECT_DEATH({
      IcuDir icu;
      CodeSet_Init(icu.dir.c_str());
      Convert("UTF-8", "a", "UTF-8", 3);
   }, "NOT_IMPLEMENTED lib/misc/codeset");
   // The length is 2^31, one more than a signed 32-bit integer can hold. It has to be refused
   // before the text is read, as the literal is only two bytes long.
   EXPECT_DEATH(CodeSet_Validate("a", (size_t)0x80000000, "UTF-8"),
                "VERIFY lib/misc/codeset");
}

TEST(CodeSetOld, OwnConverters)
{
   DynBuf db;
   DynBuf_Init(&db);
   EXPECT_FALSE(CodeSetOld_Utf16leToUtf8Db("abc", 3, &db));
   EXPECT_TRUE(CodeSetOld_Utf16leToUtf8Db("", 0, &db));
   // One byte is accepted and adds nothing, whereas the three bytes above are refused.
   EXPECT_TRUE(CodeSetOld_Utf16leToUtf8Db("a", 1, &db));
   EXPECT_EQ(db.size, 0u);
   EXPECT_FALSE(CodeSetOld_Utf16leToUtf8Db("a\0\x3D\xD8", 4, &db));   // lone high
   EXPECT_FALSE(CodeSetOld_Utf16leToUtf8Db("\x00\xDC" "a\0", 4, &db)); // low first
   EXPECT_FALSE(CodeSetOld_Utf16leToUtf8Db("\x3D\xD8" "a\0", 4, &db));
   // The first of the failing inputs starts with a valid "a", so a size of 0 shows that partial
   // output is not left in the buffer.
   EXPECT_EQ(db.size, 0u);
   // The pair gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. E9 gives two.
   EXPECT_TRUE(CodeSetOld_Utf16leToUtf8Db("\x3D\xD8\x00\xDE" "\xE9\0", 6, &db));
   EXPECT_EQ(std::string((char *)db.data, db.size), "\xF0\x9F\x98\x80\xC3\xA9");
   DynBuf_Destroy(&db);

   char *out;
   size_t len;
   ASSERT_TRUE(CodeSetOld_Utf16beToUtf8("\xD8\x3D\xDE\x00", 4, &out, &len));
   EXPECT_EQ(std::string(out, len), "\xF0\x9F\x98\x80");
   free(out);
   // Three ill-formed inputs: an encoded surrogate, a value above U+10FFFF, and NUL in an overlong
   // two-byte form.
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xED\xA0\x80", 3, &out, &len));
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xF4\x90\x80\x80", 4, &out, &len));
   EXPECT_FALSE(CodeSetOld_Utf8ToUtf16le("\xC0\x80", 2, &out, &len));

   // The substitute depends on the target: U+FFFD in UTF-8, 1A in ASCII. It stands for a
   // character, not a byte, so the two bytes of C3 A9 become a single 1A.
   static const struct {
      bool toAscii;
      uint32 mode;
      std::string in;
      bool ok;
      std::string out;
   } ascii[] = {
      { false, 0, "a\xE9" "b", false, "" },
      { false, 1, "a\xE9" "b", true, "a\xEF\xBF\xBD" "b" },
      { false, 2, "a\xE9" "b", true, "ab" },
      { true, 0, "a\xC3\xA9" "b", false, "" },
      { true, 1, "a\xC3\xA9" "b\xFF", true, "a\x1A" "b\x1A" },
      { true, 2, "a\xC3\xA9" "b", true, "ab" },
   };
   for (const auto &c : ascii) {
      Bool ok = c.toAscii
         ? CodeSetOld_Utf8ToAscii(c.in.data(), c.in.size(), c.mode, &out, &len)
         : CodeSetOld_AsciiToUtf8(c.in.data(), c.in.size(), c.mode, &out, &len);
      EXPECT_EQ(ok != FALSE, c.ok);
      // The output is read and freed only after success; the text in the failing rows is never
      // compared.
      if (ok) {
         EXPECT_EQ(std::string(out, len), c.out);
         free(out);
      }
   }
}

/*
 * The current code set is fixed on first use, so each case runs in a
 * child of its own.
 */
void
CurrentCodeSetAndExit(const char *fnEnc, const char *broken, const char *expected)
{
   // glibc calls the code set of the C locale ANSI_X3.4-1968, which fixes the answer for the cases
   // that fall back to the locale.
   setenv("LC_ALL", "C", 1);
   if (fnEnc != nullptr) {
      setenv("G_FILENAME_ENCODING", fnEnc, 1);
   } else {
      // Null means unset and "" means set but empty. The two must stay apart, because for
      // G_BROKEN_FILENAMES they lead to different results.
      unsetenv("G_FILENAME_ENCODING");
   }
   if (broken != nullptr) {
      setenv("G_BROKEN_FILENAMES", broken, 1);
   } else {
      unsetenv("G_BROKEN_FILENAMES");
   }
   const char *cs = CodeSet_GetCurrentCodeSet();
   // gtest shows the child's stderr when the expectation fails, so the code set actually found can
   // be read there.
   fprintf(stderr, "code set [%s]\n", cs);
   exit(strcmp(cs, expected) == 0 ? 0 : 1);
}

void
ExpectCurrentCodeSet(const char *fnEnc, const char *broken, const char *expected)
{
   EXPECT_EXIT(CurrentCodeSetAndExit(fnEnc, broken, expected),
               testing::ExitedWithCode(0), "") << (fnEnc ? fnEnc : "(unset)");
}

TEST(CodeSetCurrent, FromTheEnvironment)
{
   // The first entry of the list wins, and "@locale" stands for the locale's code set. Without a
   // usable entry, G_BROKEN_FILENAMES selects the locale by being set at all, even to "". With
   // neither, the answer is UTF-8.
   ExpectCurrentCodeSet("ISO-8859-15,UTF-8", nullptr, "ISO-8859-15");
   ExpectCurrentCodeSet("@locale,UTF-8", nullptr, "ANSI_X3.4-1968");
   ExpectCurrentCodeSet("@locale", "1", "ANSI_X3.4-1968");
   ExpectCurrentCodeSet("", "", "ANSI_X3.4-1968");
   ExpectCurrentCodeSet("", nullptr, "UTF-8");
   ExpectCurrentCodeSet(nullptr, nullptr, "UTF-8");
}

void
InitLocalAndExit()
{
   // In ISO-8859-15 the byte A4 is the euro sign, unlike in ISO-8859-1, so the environment check
   // below also proves that the right table was used.
   setenv("G_FILENAME_ENCODING", "ISO-8859-15", 1);
   char arg0[] = "caf\xE9";
   char env0[] = "X=\xA4";
   char *args[] = { arg0, nullptr };
   char *envs[] = { env0, nullptr };
   char **argv = args;
   char **envp = envs;
   // Both pointers are in-out: they go in as the local arrays and come back as new arrays of UTF-8
   // strings, each still ended by a null pointer.
   Unicode_Init(1, &argv, &envp);
   bool ok = argv != args && strcmp(argv[0], "caf\xC3\xA9") == 0 &&
             argv[1] == nullptr && strcmp(envp[0], "X=\xE2\x82\xAC") == 0 &&
             envp[1] == nullptr && Unicode_GetCurrentEncoding() == 20 &&
             Unicode_ResolveEncoding(-1) == 20;
   // The way back: the three UTF-8 bytes of the euro sign become the single local byte A4.
   char *local = Unicode_GetAllocBytes("\xE2\x82\xAC", STRING_ENCODING_DEFAULT);
   ok = ok && local != nullptr && strcmp(local, "\xA4") == 0;
   free(local);
   // Takes the arrays made by Unicode_Init, not the local ones on the stack.
   Unicode_Shutdown(1, argv, envp);
   exit(ok ? 0 : 1);
}

void
InitWideAndExit()
{
   static const utf16_t w0[] = { 'a', 0xE9, 0 };
   utf16_t *wargs[] = { (utf16_t *)w0, nullptr };
   utf16_t *wenvs[] = { nullptr };
   char **argv = nullptr;
   char **envp = nullptr;
   // Here argv and envp are pure outputs. The environment is empty, so its result is just the
   // closing null pointer.
   Unicode_InitW(1, wargs, wenvs, &argv, &envp);
   bool ok = strcmp(argv[0], "a\xC3\xA9") == 0 && argv[1] == nullptr &&
             envp[0] == nullptr;
   Unicode_Shutdown(1, argv, envp);
   exit(ok ? 0 : 1);
}

TEST(UnicodeInit, ConvertsArgumentsAndEnvironment)
{
   EXPECT_EXIT(InitLocalAndExit(), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(InitWideAndExit(), testing::ExitedWithCode(0), "");
}

TEST(UnicodeInitDeathTest, UnsupportedLocalEncodingPanics)
{
   // There is nothing to convert, so the encoding alone must end the process. GB18030 fits because
   // the table marks it as unsupported.
   EXPECT_DEATH({
      setenv("G_FILENAME_ENCODING", "GB18030", 1);
      Unicode_Init(0, nullptr, nullptr);
   }, "Unsupported local character encoding \"GB18030\".");
}

}  // namespace
