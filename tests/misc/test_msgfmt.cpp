#include <gtest/gtest.h>
#include <errno.h>
#include <math.h>
#include <string>
#include <vector>

#include "err.h"
#include "msgfmt.h"
#include "str.h"
#include "util.h"

namespace {

/* A captured array that frees itself. */
struct Captured {
   MsgFmtArg *args = NULL;
   int numArgs = -1;
   std::string error;
   bool ok = false;

   ~Captured() { MsgFmt_FreeArgs(args, numArgs); }
};

void
CaptureV(Captured *c, const char *fmt, va_list va)
{
   char *error = (char *)"unset";
   c->ok = MsgFmt_GetArgsAlloc(fmt, va, &c->args, &c->numArgs, &error);
   if (c->ok) {
      EXPECT_EQ(error, nullptr);
   } else {
      c->error = error;
      free(error);
      c->numArgs = 0;
   }
}

void
Capture(Captured *c, const char *fmt, ...)
{
   va_list va;
   va_start(va, fmt);
   CaptureV(c, fmt, va);
   va_end(va);
}

std::string
Format(const char *fmt, const MsgFmtArg *args, int numArgs, int *result = NULL)
{
   char *out = NULL;
   int n = MsgFmt_FormatArgs(&out, 0, fmt, args, numArgs);
   if (result != NULL) {
      *result = n;
   }
   if (n < 0) {
      EXPECT_EQ(out, nullptr);
      return "<fail>";
   }
   std::string s(out, (size_t)n);
   EXPECT_EQ(strlen(out), (size_t)n);
   free(out);
   return s;
}

}  // namespace


TEST(MsgFmtCapture, ReorderedFormat)
{
   Captured c;
   const char *hello = "hello";
   Capture(&c, "%s %d", hello, 42);
   ASSERT_TRUE(c.ok);
   ASSERT_EQ(c.numArgs, 2);
   EXPECT_EQ(c.args[0].type, MSGFMT_TYPE_STRING);
   EXPECT_NE(c.args[0].v.string8, hello);   /* a copy, not the caller's */
   EXPECT_STREQ(c.args[0].v.string8, "hello");
   EXPECT_EQ(c.args[0].localText, nullptr);
   EXPECT_EQ(c.args[1].type, MSGFMT_TYPE_INT32);
   EXPECT_EQ(c.args[1].v.signed32, 42);

   EXPECT_EQ(Format("%2$d: %1$s", c.args, c.numArgs), "42: hello");
   EXPECT_EQ(Format("%s=%d", c.args, c.numArgs), "hello=42");
}

TEST(MsgFmtCapture, Failures)
{
   static const struct {
      const char *fmt;
      const char *error;
   } cases[] = {
      {"%1$s %1$d", "MsgFmtGetArg1: incompatible specifiers for argument 1, "
                    "old type 6, new type 1, pos \"1\", type \"d\""},
      {"%2$s", "MsgFmt_GetArgs: gap in arguments at position 1"},
      {"%s %2$d", "MsgFmt_GetArgs: error in format string"},
      {"%1$s %d", "MsgFmt_GetArgs: error in format string"},
      {"%*d", "MsgFmt_GetArgs: error in format string"},
      {"ends in %", "MsgFmt_GetArgs: error in format string"},
      {"%y", "MsgFmt_GetArgs: error in format string"},
      {"%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\""},
      {"%d %I64g", "MsgFmtGetArg1: %Lg not supported, pos \"2\", type \"I64g\""},
      {"%jf", "MsgFmtGetArg1: %jf not supported, pos \"1\", type \"jf\""},
      {"%n", "MsgFmtGetArg1: %n not supported, pos \"1\", type \"n\""},
      {"%0$d", "MsgFmt_GetArgs: error in format string"},
      {"%99999999999$d", "MsgFmtGetArg1: bad specifier, status -2, "
                         "pos \"99999999999\", type \"d\""},
      {"%1.2.3d", "MsgFmtGetArg1: bad specifier, status -2, pos \"1\", "
                  "type \"1.2.3d\""},
   };
   for (const auto &t : cases) {
      Captured c;
      Capture(&c, t.fmt, "x", 1, 2.0);
      EXPECT_FALSE(c.ok) << t.fmt;
      EXPECT_EQ(c.error, t.error) << t.fmt;
      EXPECT_EQ(c.args, nullptr);
   }
}

TEST(MsgFmtCapture, TypesBySize)
{
   static const struct {
      const char *fmt;
      int32 type;
   } cases[] = {
      {"%d", MSGFMT_TYPE_INT32},   {"%hd", MSGFMT_TYPE_INT32},
      {"%hhx", MSGFMT_TYPE_INT32}, {"%I32u", MSGFMT_TYPE_INT32},
      {"%c", MSGFMT_TYPE_INT32},   {"%lc", MSGFMT_TYPE_INT32},
      {"%C", MSGFMT_TYPE_INT32},   {"%lld", MSGFMT_TYPE_INT64},
      {"%I64d", MSGFMT_TYPE_INT64}, {"%ld", MSGFMT_TYPE_INT64},
      {"%zu", MSGFMT_TYPE_INT64},  {"%Id", MSGFMT_TYPE_INT64},
      {"%qx", MSGFMT_TYPE_INT64},  {"%p", MSGFMT_TYPE_PTR64},
      {"%f", MSGFMT_TYPE_DOUBLE},  {"%lg", MSGFMT_TYPE_DOUBLE},
      {"%s", MSGFMT_TYPE_STRING},  {"%hs", MSGFMT_TYPE_STRING},
      {"%ls", MSGFMT_TYPE_WSTRING32}, {"%S", MSGFMT_TYPE_WSTRING32},
   };
   for (const auto &t : cases) {
      Captured c;
      Capture(&c, t.fmt, (void *)NULL);
      ASSERT_TRUE(c.ok) << t.fmt << ": " << c.error;
      ASSERT_EQ(c.numArgs, 1);
      EXPECT_EQ(c.args[0].type, t.type) << t.fmt;
   }
}

TEST(MsgFmtCapture, Values)
{
   Captured c;
   const wchar_t wide[] = L"a\u20ACb";
   int64 big = -(1LL << 40);
   Capture(&c, "%.3s %s %lld %p %f %ls %.1S", "abcdef", (char *)NULL, big,
           (void *)0x7f12, 2.5, wide, wide);
   ASSERT_TRUE(c.ok) << c.error;
   ASSERT_EQ(c.numArgs, 7);
   EXPECT_STREQ(c.args[0].v.string8, "abc");
   EXPECT_EQ(c.args[1].v.string8, nullptr);
   EXPECT_EQ(c.args[2].v.signed64, big);
   EXPECT_EQ(c.args[3].v.ptr, (void *)0x7f12);
   EXPECT_EQ(c.args[4].v.float64, 2.5);
   EXPECT_STREQ(c.args[5].v.string32, wide);
   EXPECT_STREQ(c.args[6].v.string32, L"a");

   /* The same position twice with one type is one argument. */
   Captured same;
   Capture(&same, "%1$s and %1$s", "x");
   ASSERT_TRUE(same.ok);
   EXPECT_EQ(same.numArgs, 1);

   /* The error-text service's own text is recognised by its address. */
   Captured errs;
   const char *text = Err_ErrnoToString(ENOENT);
   std::string copyOfText = text;
   Capture(&errs, "%s: %s", text, copyOfText.c_str());
   ASSERT_TRUE(errs.ok);
   EXPECT_EQ(errs.args[0].type, MSGFMT_TYPE_ERRNO_STRING);
   EXPECT_EQ(errs.args[0].errorKind, MSGFMT_ERROR_KIND_ERRNO);
   EXPECT_EQ(errs.args[0].errorCode, ENOENT);
   EXPECT_NE(errs.args[0].v.string8, text);
   EXPECT_EQ(errs.args[1].type, MSGFMT_TYPE_STRING);
   EXPECT_EQ(Format("%2$s = %1$s", errs.args, errs.numArgs),
             copyOfText + " = " + copyOfText);
   MsgFmtArg *errCopy = MsgFmt_CopyArgs(errs.args, errs.numArgs);
   ASSERT_NE(errCopy, nullptr);
   EXPECT_EQ(errCopy[0].type, MSGFMT_TYPE_ERRNO_STRING);
   EXPECT_NE(errCopy[0].v.string8, errs.args[0].v.string8);
   EXPECT_EQ(Format("%s", errCopy, 2), copyOfText);
   MsgFmt_FreeArgs(errCopy, 2);

   Captured none;
   Capture(&none, "no conversions, 100%%");
   ASSERT_TRUE(none.ok);
   EXPECT_EQ(none.numArgs, 0);
   EXPECT_EQ(Format("no conversions, 100%%", none.args, none.numArgs),
             "no conversions, 100%");
}

TEST(MsgFmtFormat, Conversions)
{
   Captured c;
   Capture(&c, "%d %u %lld %s %f %p %c %s %f %f %ls", -5, 3000000000u,
           (long long)-(1LL << 40), "abcdef", 1234.5, (void *)0x7f12, 'Z',
           "@&!*@*@(msg.nested)Hello", -INFINITY, NAN, L"w\u20ACde");
   ASSERT_TRUE(c.ok) << c.error;

   static const struct {
      const char *fmt;
      const char *out;
   } cases[] = {
      {"%1$d|%1$5d|%1$-5d|%1$05d|%1$+d", "-5|   -5|-5   |-0005|-5"},
      {"%1$x %1$hx %1$hhu %1$ld %1$lu", "fffffffb fffb 251 -5 4294967291"},
      {"%2$u %2$d %2$X", "3000000000 -1294967296 B2D05E00"},
      {"%3$lld %3$I64d %3$Ld %3$jd", "-1099511627776 -1099511627776 "
                                     "-1099511627776 -1099511627776"},
      {"%4$s|%4$.3s|%4$8s|%4$-8.2s|", "abcdef|abc|  abcdef|ab      |"},
      {"%5$.2f %5$e %5$g", "1234.50 1.234500e+03 1234.5"},
      {"%7$c|%7$3c", "Z|  Z"},
      {"%8$s", "Hello"},
      {"%9$f %9$F %9$+f %9$08f|%9$-6f|", "-inf -INF -inf     -inf|-inf  |"},
      {"%10$f %10$+G %10$5f", "nan NAN   nan"},
      {"%11$ls|%11$.4S|%11$.3ls", "w\u20ACde|w\u20AC|w"},
      {"%6$p|%6$#p|%6$-6p|", "7F12|7F12|7F12  |"},
      {"100%% %5$a %y%", "100% a y"},
      {"%3$a%s", "aabcdef"},
   };
   for (const auto &t : cases) {
      EXPECT_EQ(Format(t.fmt, c.args, c.numArgs), t.out) << t.fmt;
   }
}

TEST(MsgFmtFormat, StarsAndPositions)
{
   Captured c;
   Capture(&c, "%d %s %d", 6, "ab", -4);
   ASSERT_TRUE(c.ok);

   static const struct {
      const char *fmt;
      const char *out;
   } cases[] = {
      {"[%*s]", "[    ab]"},
      {"[%2$*1$s]", "[    ab]"},
      {"[%2$*3$s]", "[ab  ]"},         /* a negative width left-adjusts */
      {"[%2$.*3$s]", "[ab]"},          /* a negative precision is none */
      {"[%2$.*1$s]", "[ab]"},
      {"[%1$*2$d]", "<fail>"},         /* '*' needs an int */
      {"%1$d %s", "6 ab"},             /* the next plain one takes n + 1 */
   };
   for (const auto &t : cases) {
      EXPECT_EQ(Format(t.fmt, c.args, c.numArgs), t.out) << t.fmt;
   }
}

TEST(MsgFmtFormat, Failures)
{
   Captured c;
   Capture(&c, "%d %s %f %lld", 1, "x", 1.0, 5LL);
   ASSERT_TRUE(c.ok);

   static const char *const cases[] = {
      "%3$d",            /* a double for %d */
      "%5$d",            /* beyond the array */
      "%1$s",            /* an int for %s */
      "%2$S",            /* a narrow string for %S */
      "%4$d",            /* a 64-bit value without a size */
      "%1$lld",          /* an int for ll */
      "%3$Lf",           /* long double */
      "%1$n",
      "%1$p",
      "%2$*1$s %3$*d",   /* '*' needs an int */
      /* The largest position has no next one to take. */
      "%2147483647$a%d",
      "%2147483647$d",
      "%2147483647$*d",
      "%2147483647$.*s",
   };
   for (const char *fmt : cases) {
      int n = 0;
      EXPECT_EQ(Format(fmt, c.args, c.numArgs, &n), "<fail>") << fmt;
      EXPECT_EQ(n, -1) << fmt;
   }

   /* A missing argument fails the fixed-buffer form too. */
   char buf[16];
   EXPECT_EQ(MsgFmt_Snprintf(buf, sizeof buf, "%3$d", c.args, 2), -1);
   EXPECT_EQ(MsgFmt_Asprintf(NULL, "%9$d", c.args, c.numArgs), nullptr);

   /* Long l sizes take either integer type. */
   EXPECT_EQ(Format("%1$ld %4$ld %1$zu", c.args, c.numArgs), "1 5 1");
}

TEST(MsgFmtFormat, LocalTextAndMarkers)
{
   static const struct {
      const char *value;
      const char *out;
   } cases[] = {
      {"@&!*@*@(msg.a)Hello", "Hello"},
      {"@&!*@*@(msg.a Hello", "@&!*@*@(msg.a Hello"},
      {"@&!*@*@(msg.a)", ""},
      {"@&!*@*(msg.a)Hello", "@&!*@*(msg.a)Hello"},
   };
   for (const auto &t : cases) {
      Captured c;
      Capture(&c, "%s", t.value);
      ASSERT_TRUE(c.ok);
      EXPECT_EQ(Format("%s", c.args, c.numArgs), t.out) << t.value;
   }

   Captured c;
   Capture(&c, "%s", "value");
   ASSERT_TRUE(c.ok);
   c.args[0].localText = "localised";
   EXPECT_EQ(Format("<%s>", c.args, c.numArgs), "<localised>");
   c.args[0].localText = NULL;

   /* A string precision bounds bytes plainly, even inside a character. */
   Captured e;
   Capture(&e, "%s", "a\xC3\xA9");
   ASSERT_TRUE(e.ok);
   EXPECT_EQ(Format("%.2s", e.args, e.numArgs), "a\xC3");
}

TEST(MsgFmtFormat, FixedBuffer)
{
   Captured c;
   Capture(&c, "%s", "abcdef");
   ASSERT_TRUE(c.ok);

   char buf[4] = "zzz";
   EXPECT_EQ(MsgFmt_Snprintf(buf, sizeof buf, "%s!", c.args, c.numArgs), 7);
   EXPECT_STREQ(buf, "abc");

   char untouched[2] = {'q', 'q'};
   EXPECT_EQ(MsgFmt_Snprintf(untouched, 0, "%s", c.args, c.numArgs), 6);
   EXPECT_EQ(untouched[0], 'q');

   size_t len = 0;
   char *s = MsgFmt_Asprintf(&len, "[%s]", c.args, c.numArgs);
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "[abcdef]");
   EXPECT_EQ(len, 8u);
   free(s);

   /* A long result grows the allocated buffer. */
   std::string fmt;
   for (int i = 0; i < 200; i++) {
      fmt += "%1$s-";
   }
   std::string expected;
   for (int i = 0; i < 200; i++) {
      expected += "abcdef-";
   }
   EXPECT_EQ(Format(fmt.c_str(), c.args, c.numArgs), expected);
}

TEST(MsgFmtCopy, DeepCopy)
{
   Captured c;
   Capture(&c, "%s %d %s", "abc", 7, (char *)NULL);
   ASSERT_TRUE(c.ok);

   MsgFmtArg *copy = MsgFmt_CopyArgs(c.args, c.numArgs);
   ASSERT_NE(copy, nullptr);
   EXPECT_NE(copy[0].v.string8, c.args[0].v.string8);
   EXPECT_STREQ(copy[0].v.string8, "abc");
   EXPECT_EQ(copy[1].v.signed32, 7);
   EXPECT_EQ(copy[2].v.string8, nullptr);
   MsgFmt_FreeArgs(c.args, c.numArgs);
   c.args = NULL;
   c.numArgs = 0;
   EXPECT_EQ(Format("%s %d %s", copy, 3), "abc 7 (null)");
   MsgFmt_FreeArgs(copy, 3);

   /* A count below 1 frees only the array. */
   MsgFmtArg *bare = (MsgFmtArg *)Util_CallocOrPanic(2, sizeof *bare);
   MsgFmt_FreeArgs(bare, 0);
}

TEST(MsgFmtCopyDeathTest, WideStringsCannotBeCopied)
{
   Captured c;
   Capture(&c, "%ls", L"x");
   ASSERT_TRUE(c.ok);
   EXPECT_EXIT(MsgFmt_CopyArgs(c.args, c.numArgs), testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED lib/misc/msgfmt.cpp:[0-9]+\n");
}

namespace {

Bool
CaptureInBuffer(void *buf, size_t *size, MsgFmtArg **args, int *numArgs,
                char **error, const char *fmt, ...)
{
   va_list va;
   va_start(va, fmt);
   Bool ok = MsgFmt_GetArgs(fmt, va, args, numArgs, error, buf, size);
   va_end(va);
   return ok;
}

}  // namespace

TEST(MsgFmtBuffer, ArrayAndStringsInOneBlock)
{
   alignas(8) char buf[256];
   size_t size = sizeof buf;
   MsgFmtArg *args = NULL;
   int numArgs = 0;
   char *error = (char *)"unset";

   ASSERT_TRUE(CaptureInBuffer(buf, &size, &args, &numArgs, &error,
                               "%s %d %ls", "hello", 3, L"w"));
   EXPECT_EQ(error, nullptr);
   ASSERT_EQ(numArgs, 3);
   EXPECT_EQ((char *)args, buf);
   EXPECT_GT(size, 3 * sizeof(MsgFmtArg) + 6);
   EXPECT_LE(size, sizeof buf);
   EXPECT_GE(args[0].v.string8, buf + 3 * sizeof(MsgFmtArg));
   EXPECT_LT(args[0].v.string8, buf + size);
   EXPECT_EQ(Format("%2$d %1$s %3$ls", args, numArgs), "3 hello w");

   /* Offsets and back. */
   MsgFmt_ArgsToOffsets(args, numArgs);
   EXPECT_EQ(args[0].v.offset, (int32)(3 * sizeof(MsgFmtArg)));
   const void *s = NULL;
   EXPECT_EQ(MsgFmt_OffsetString(args, numArgs, 0, buf + size, &s), 0);
   EXPECT_STREQ((const char *)s, "hello");
   EXPECT_EQ(MsgFmt_OffsetString(args, numArgs, 1, buf + size, &s), -1);
   /* The block ends before the string's terminator. */
   EXPECT_EQ(MsgFmt_OffsetString(args, numArgs, 0,
                                 buf + args[0].v.offset + 5, &s), -1);
   EXPECT_EQ(s, nullptr);
   EXPECT_EQ(MsgFmt_OffsetsToArgs(args, numArgs, buf + size), 0);
   EXPECT_EQ(Format("%2$d %1$s %3$ls", args, numArgs), "3 hello w");

   /* An offset pointing into the array itself is refused. */
   MsgFmt_ArgsToOffsets(args, numArgs);
   args[0].v.offset = 8;
   EXPECT_EQ(MsgFmt_OffsetsToArgs(args, numArgs, buf + size), -1);
   EXPECT_EQ(args[0].v.string8, nullptr);
}

TEST(MsgFmtBuffer, Failures)
{
   alignas(8) char buf[128];
   MsgFmtArg *args = NULL;
   int numArgs = 0;
   char *error = NULL;

   /* The error text lives in the buffer. */
   size_t size = sizeof buf;
   EXPECT_FALSE(CaptureInBuffer(buf, &size, &args, &numArgs, &error, "%2$d", 1));
   ASSERT_NE(error, nullptr);
   EXPECT_GE(error, buf);
   EXPECT_LT(error, buf + sizeof buf);
   EXPECT_STREQ(error, "MsgFmt_GetArgs: gap in arguments at position 1");

   /* No room for the array. */
   size = 2 * sizeof(MsgFmtArg) + 20;
   EXPECT_FALSE(CaptureInBuffer(buf, &size, &args, &numArgs, &error,
                                "%d %d %d", 1, 2, 3));
   EXPECT_STREQ(error, "MsgFmtGetArg1: out of memory at arg 3");

   /* No room for a string. */
   size = sizeof(MsgFmtArg) + 10;
   EXPECT_FALSE(CaptureInBuffer(buf, &size, &args, &numArgs, &error, "%s",
                                "a long string"));
   EXPECT_STREQ(error, "MsgFmt_GetArgs: out of memory");

   /* A message longer than the buffer is cut to it. */
   size = 20;
   EXPECT_FALSE(CaptureInBuffer(buf, &size, &args, &numArgs, &error, "%d", 1));
   EXPECT_STREQ(error, "MsgFmtGetArg1: out ");
}

TEST(MsgFmtDecode, Specs)
{
   static const struct {
      const char *pos;
      const char *spec;
      int status, position, flags, width, precision;
      char size, conversion;
   } cases[] = {
      {"1", "d", 0, 1, 0, -1, -1, '\0', 'd'},
      {"12", "-08.3lld", 0, 12, MSGFMT_FLAG_MINUS | MSGFMT_FLAG_ZERO, 8, 3, 'L', 'd'},
      {"1", " #'+x", 0, 1, MSGFMT_FLAG_SPACE | MSGFMT_FLAG_ALT | MSGFMT_FLAG_QUOTE |
                           MSGFMT_FLAG_PLUS, -1, -1, '\0', 'x'},
      {"1", ".s", 0, 1, 0, -1, 0, '\0', 's'},
      {"1", "I64u", 0, 1, 0, -1, -1, 'L', 'u'},
      {"1", "I32u", 0, 1, 0, -1, -1, '\0', 'u'},
      {"1", "Iu", 0, 1, 0, -1, -1, 'z', 'u'},
      {"1", "qd", 0, 1, 0, -1, -1, 'L', 'd'},
      {"1", "hhd", 0, 1, 0, -1, -1, 'H', 'd'},
      {"1", "Zd", 0, 1, 0, -1, -1, 'z', 'd'},
      {"1", "jd", 0, 1, 0, -1, -1, 'j', 'd'},
      {"1", "tS", 0, 1, 0, -1, -1, 't', 'S'},
      {"0", "d", -2, 0, 0, -1, -1, '\0', '\0'},
      {"2147483648", "d", -2, -1, 0, -1, -1, '\0', '\0'},
      {"1", "99999999999d", -2, 1, 0, -1, -1, '\0', '\0'},
      {"1", ".99999999999d", -2, 1, 0, -1, -1, '\0', '\0'},
      {"1", "lhd", -2, 1, 0, -1, -1, '\0', '\0'},
      {"1", "dd", -2, 1, 0, -1, -1, '\0', '\0'},
      {"1", "y", -2, 1, 0, -1, -1, '\0', '\0'},
      {"x", "d", -2, 0, 0, -1, -1, '\0', '\0'},
   };
   for (const auto &t : cases) {
      int position = 0, flags = 0, width = -1, precision = -1;
      char size = '\0', conversion = '\0';
      int status = MsgFmt_DecodeSpec(t.pos, strlen(t.pos), t.spec, strlen(t.spec),
                                     &position, &flags, &width, &precision,
                                     &size, &conversion);
      EXPECT_EQ(status, t.status) << t.pos << " " << t.spec;
      EXPECT_EQ(position, t.position) << t.spec;
      if (status == 0) {
         EXPECT_EQ(flags, t.flags) << t.spec;
         EXPECT_EQ(width, t.width) << t.spec;
         EXPECT_EQ(precision, t.precision) << t.spec;
         EXPECT_EQ(size, t.size) << t.spec;
         EXPECT_EQ(conversion, t.conversion) << t.spec;
      }
   }
}

namespace {

struct ScanLog {
   std::vector<std::string> pieces;
   int stopAt = -1;
};

int
ScanLit(void *data, const char *buf, int size)
{
   ScanLog *log = (ScanLog *)data;
   log->pieces.push_back("L:" + std::string(buf, (size_t)size));
   return 1;
}

int
ScanSpec(void *data, const char *pos, unsigned int posSize, const char *type,
         unsigned int typeSize)
{
   ScanLog *log = (ScanLog *)data;
   log->pieces.push_back("C:" + std::string(pos, posSize) + "/" +
                         std::string(type, typeSize));
   return (int)log->pieces.size() == log->stopAt ? -7 : 0;
}

std::string
Scan(bool win32, const char *fmt, int *status, int stopAt = -1)
{
   ScanLog log;
   log.stopAt = stopAt;
   *status = win32 ? MsgFmt_ScanWin32Format(ScanLit, ScanSpec, &log, fmt)
                   : MsgFmt_ScanFormat(ScanLit, ScanSpec, &log, fmt);
   std::string all;
   for (const auto &p : log.pieces) {
      all += "[" + p + "]";
   }
   return all;
}

}  // namespace

TEST(MsgFmtScan, Pieces)
{
   static const struct {
      bool win32;
      const char *fmt;
      int status;
      const char *pieces;
   } cases[] = {
      {false, "a%%b%dc", 0, "[L:a][L:%b][C:1/d][L:c]"},
      {false, "%s%-5.2lf", 0, "[L:][C:1/s][L:][C:2/-5.2lf][L:]"},
      {false, "x%2$s %1$d", 0, "[L:x][C:2/s][L: ][C:1/d][L:]"},
      {false, "%10d", 0, "[L:][C:1/10d][L:]"},
      {false, "", 0, "[L:]"},
      {false, "ab%", -2, ""},
      {false, "%d%1$d", -2, "[L:][C:1/d]"},
      {false, "%*d", -2, ""},
      {true, "%1 and %2!d!%%", 0, "[L:][C:1/s][L: and ][C:2/d][L:][L:%]"},
      {true, "%1!!x%.", 0, "[L:][C:1/][L:x][L:.]"},
      {true, "%1!d", -2, ""},
      {true, "end%", -2, ""},
   };
   for (const auto &t : cases) {
      int status;
      EXPECT_EQ(Scan(t.win32, t.fmt, &status), t.pieces) << t.fmt;
      EXPECT_EQ(status, t.status) << t.fmt;
   }

   /* A negative callback result stops the scan and is its result. */
   int status;
   EXPECT_EQ(Scan(false, "%d %d %d", &status, 2), "[L:][C:1/d]");
   EXPECT_EQ(status, -7);
}

TEST(MsgFmtScanDeathTest, Win32ProgrammingErrors)
{
   EXPECT_EXIT(MsgFmt_ScanWin32Format(NULL, ScanSpec, NULL, "a%0"),
               testing::ExitedWithCode(255), "VERIFY lib/misc/msgfmt.cpp");
   EXPECT_EXIT(MsgFmt_ScanWin32Format(NULL, ScanSpec, NULL, "a%n"),
               testing::ExitedWithCode(255), "VERIFY lib/misc/msgfmt.cpp");
}
