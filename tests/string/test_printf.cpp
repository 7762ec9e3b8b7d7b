/*
 * The printf engine: its dialect, positional arguments, floating point and
 * a table comparison with the C library's snprintf on the conversions both
 * share.
 */

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "printfEngineInt.h"
#include "str.h"
#include "uncheckedFormat.h"

namespace {

/*
 * The helpers below hand the engine its own dialect (%I64, %Z, %S, the '
 * flag on every conversion, out-of-range positions) and so carry no format
 * check; calls of the checked entry points with such formats silence the
 * check where they stand.
 */
std::string
Fmt(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   size_t len = 0;
   char *s = Str_Vasprintf(&len, fmt, args);
   va_end(args);
   EXPECT_NE(s, nullptr) << fmt;
   if (s == nullptr) {
      return "<failed>";
   }
   std::string out(s, len);
   free(s);
   return out;
}

std::string
Sys(const char *fmt, ...)
{
   char buf[1024];
   va_list args;
   va_start(args, fmt);
   int n = vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   return std::string(buf, n < 0 ? 0 : std::min<size_t>(n, sizeof buf - 1));
}

/* Formats with explicit locale parameters. */
std::string
FmtLocale(const char *grouping, char sep, const char *point, const char *fmt,
          ...)
{
   va_list args;
   va_start(args, fmt);
   char *s = NULL;
   int n = PrintfCore(&s, grouping, sep, point, 0, fmt, args);
   va_end(args);
   EXPECT_GE(n, 0);
   std::string out = s != NULL ? std::string(s, n) : "<failed>";
   free(s);
   return out;
}

int
Fixed(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Printf_Vformat(&buf, size, fmt, args);
   va_end(args);
   return n;
}

} // namespace

TEST(PrintfEngine, FixedBufferTruncatesAndReturnsFullLength)
{
   char buf[8];
   memset(buf, 'x', sizeof buf);
   EXPECT_EQ(Fixed(buf, 4, "%s", "abcdef"), 6);
   EXPECT_STREQ(buf, "abc");
   EXPECT_EQ(buf[4], 'x');

   memset(buf, 'x', sizeof buf);
   EXPECT_EQ(Fixed(buf, 0, "%d", 12345), 5);
   EXPECT_EQ(buf[0], 'x');

   /* %n counts what the buffer dropped too. */
   int count = -1;
   EXPECT_EQ(Fixed(buf, 3, "abcdef%n!", &count), 7);
   EXPECT_EQ(count, 6);
   long long wide = -1;
   short narrow = -1;
   EXPECT_EQ(Fmt("ab%lln%hnc", &wide, &narrow), "abc");
   EXPECT_EQ(wide, 2);
   EXPECT_EQ(narrow, 2);
}

TEST(PrintfEngine, AllocatingFormExactLength)
{
   std::string big(5000, 'q');
   size_t len = 0;
   char *s = Str_Asprintf(&len, "<%s|%d>", big.c_str(), 7);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(len, big.size() + 4);
   EXPECT_EQ(strlen(s), len);
   EXPECT_EQ(std::string(s), "<" + big + "|7>");
   free(s);

   UNCHECKED_FORMAT_BEGIN
   s = Str_Asprintf(&len, "");
   UNCHECKED_FORMAT_END
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(len, 0u);
   EXPECT_STREQ(s, "");
   free(s);

   /* A NUL from %c is part of the text and of the length. */
   s = Str_Asprintf(&len, "a%cb", 0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(len, 3u);
   EXPECT_EQ(std::string(s, 3), std::string("a\0b", 3));
   free(s);
}

TEST(PrintfEngine, DialectDifferences)
{
   struct {
      std::string got;
      const char *want;
   } cases[] = {
      {Fmt("%p", (void *)0x7f12), "7F12"},
      {Fmt("%#p", (void *)0x7f12), "7F12"},
      {Fmt("%p", (void *)NULL), "0"},
      {Fmt("0x%p", (void *)0xabcdef), "0xABCDEF"},
      {Fmt("%I64d", (long long)-9000000000LL), "-9000000000"},
      {Fmt("%lld", (long long)9000000000LL), "9000000000"},
      {Fmt("%Ld", (long long)-9000000000LL), "-9000000000"},
      {Fmt("%qd", (long long)9000000000LL), "9000000000"},
      {Fmt("%I64x", 0x123456789abcULL), "123456789abc"},
      {Fmt("%I32d", -5), "-5"},
      {Fmt("%I32d%d", 1, 2), "12"},
      {Fmt("%Id", (size_t)SIZE_MAX), "-1"},
      {Fmt("%Iu", (size_t)10000000000ULL), "10000000000"},
      {Fmt("%zd", (ssize_t)-10000000000LL), "-10000000000"},
      {Fmt("%Zu", (size_t)10000000000ULL), "10000000000"},
      {Fmt("%D|%O|%U", 5000000000L, 8L, 6000000000UL),
       "5000000000|10|6000000000"},
      {Fmt("%s", (char *)NULL), "(null)"},
      {Fmt("%.3s", (char *)NULL), "(nu"},
      {Fmt("%S", (wchar_t *)NULL), "(null)"},
      {Fmt("%05s", "ab"), "000ab"},
      {Fmt("%-05s|", "ab"), "ab   |"},
      {Fmt("%03c", 'x'), "00x"},
      {Fmt("%%"), "%"},
      {Fmt("%5%"), "    %"},
      {Fmt("%a", 1.0), "a"},
      {Fmt("%y"), "y"},
      {Fmt("%-3m|"), "m  |"},
      {Fmt("abc%"), "abc"},
      {Fmt("abc%-08"), "abc"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.got, c.want);
   }
}

TEST(PrintfEngine, StringPrecisionKeepsWholeCharacters)
{
   const char *ae = "a\xC3\xA9";            /* a, U+00E9 */
   const char *euro = "\xE2\x82\xAC" "b";   /* U+20AC, b */
   const char *grin = "\xF0\x9F\x98\x80";   /* U+1F600 */
   EXPECT_EQ(Fmt("%.3s", ae), ae);
   EXPECT_EQ(Fmt("%.2s", ae), "a");
   EXPECT_EQ(Fmt("%.1s", ae), "a");
   EXPECT_EQ(Fmt("%.0s|", ae), "|");
   EXPECT_EQ(Fmt("%.2s", euro), "");
   EXPECT_EQ(Fmt("%.3s", euro), "\xE2\x82\xAC");
   EXPECT_EQ(Fmt("%.3s", grin), "");
   EXPECT_EQ(Fmt("%.4s", grin), grin);
   EXPECT_EQ(Fmt("%.10s", ae), ae); /* precision beyond the NUL */
   /* A lead byte that announces more bytes than are kept is dropped. */
   EXPECT_EQ(Fmt("%.3s", "a\xF8\x80"), "a");
   /* Width counts bytes. */
   EXPECT_EQ(Fmt("%4.2s|", ae), "   a|");
}

TEST(PrintfEngine, WideStrings)
{
   const wchar_t abc[] = {L'a', (wchar_t)0x20AC, L'b', 0};
   EXPECT_EQ(Fmt("%S", abc), "a\xE2\x82\xAC" "b");
   EXPECT_EQ(Fmt("%ls", abc), "a\xE2\x82\xAC" "b");
   EXPECT_EQ(Fmt("%.4S", abc), "a\xE2\x82\xAC");
   EXPECT_EQ(Fmt("%.3S", abc), "a");
   EXPECT_EQ(Fmt("%.1S", abc), "a");
   EXPECT_EQ(Fmt("%6S|", abc), " a\xE2\x82\xAC" "b|");

   const wchar_t bad[] = {L'x', (wchar_t)0x110000, (wchar_t)-1, L'y', 0};
   EXPECT_EQ(Fmt("%S", bad), "x\xEF\xBF\xBD\xEF\xBF\xBDy");
   const wchar_t grin[] = {(wchar_t)0x1F600, 0};
   EXPECT_EQ(Fmt("%S%S", grin, abc), "\xF0\x9F\x98\x80" "a\xE2\x82\xAC" "b");
   EXPECT_EQ(Fmt("%.3S|", grin), "|");
}

TEST(PrintfEngine, LocaleWideCharacters)
{
   /* In the C locale only ASCII has a multibyte form: the call fails. */
   EXPECT_EQ(Fmt("%C%lc", (wchar_t)'A', (wchar_t)'b'), "Ab");
   EXPECT_EQ(Str_Asprintf(NULL, "x%C", (wchar_t)0x20AC), nullptr);
   char buf[16];
   EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "ab%Ccd", (wchar_t)0x20AC), -1);
   EXPECT_STREQ(buf, "ab");
}

TEST(PrintfEngine, PositionalArguments)
{
   EXPECT_EQ(Fmt("%2$s %1$s", "ab", "cd"), "cd ab");
   EXPECT_EQ(Fmt("%1$s %s", "ab", "cd"), "ab cd");
   EXPECT_EQ(Fmt("%s %1$s %s", "ab", "cd"), "ab ab cd");
   /* Only position 3 is named: 1 and 2 are fetched as ints. */
   EXPECT_EQ(Fmt("%3$s", 1, 2, "three"), "three");
   EXPECT_EQ(Fmt("%3$f %1$lld %2$p", 9LL, (void *)0x10, 1.5),
             "1.500000 9 10");
   EXPECT_EQ(Fmt("%2$*1$d|", 5, 42), "   42|");
   EXPECT_EQ(Fmt("%1$.*2$f|%1$e", 3.14159, 2), "3.14|3.141590e+00");
   EXPECT_EQ(Fmt("%3$*1$.*2$s|", -6, 2, "abc"), "ab    |");
   EXPECT_EQ(Fmt("%1$Lf %2$d", (long double)2.5, 7), "2.500000 7");
   EXPECT_EQ(Fmt("%3$c%2$c%1$c", 'a', 'b', 'c'), "cba");
   /* More positions than the call keeps inside itself. */
   EXPECT_EQ(Fmt("%10$d %9$d %1$d %2$d %3$d %4$d %5$d %6$d %7$d %8$d", 1, 2,
                 3, 4, 5, 6, 7, 8, 9, 10),
             "10 9 1 2 3 4 5 6 7 8");
   EXPECT_EQ(Fmt("%1$lld %2$hhd %3$hd %4$zu", LLONG_MIN, 300, 70000,
                 (size_t)12),
             "-9223372036854775808 44 4464 12");
   int n = 0;
   EXPECT_EQ(Fmt("%2$s%1$n", &n, "abc"), "abc");
   EXPECT_EQ(n, 3);
   /* A position beyond the int range fails the call. */
   UNCHECKED_FORMAT_BEGIN
   EXPECT_EQ(Str_Asprintf(NULL, "%99999999999$d", 1), nullptr);
   UNCHECKED_FORMAT_END
}

TEST(PrintfEngine, StarWidthAndPrecision)
{
   EXPECT_EQ(Fmt("%*d|", -5, 42), "42   |");
   EXPECT_EQ(Fmt("%*d|", 5, 42), "   42|");
   EXPECT_EQ(Fmt("%.*f", -1, 2.0), "2.000000");
   EXPECT_EQ(Fmt("%.*s", 2, "abc"), "ab");
   EXPECT_EQ(Fmt("%-*.*s|", 4, 1, "abc"), "a   |");
   EXPECT_EQ(Fmt("%5.3d|%-5.3d|", 7, 7), "  007|007  |");
   /* A later width replaces an earlier one. */
   EXPECT_EQ(Fmt("%3*d|", 6, 1), "     1|");
   /* Fields that would pass the int range fail the call. */
   UNCHECKED_FORMAT_BEGIN
   EXPECT_EQ(Str_Asprintf(NULL, "%*d", INT_MIN, 1), nullptr);
   EXPECT_EQ(Str_Asprintf(NULL, "%2147483648d", 1), nullptr);
   UNCHECKED_FORMAT_END
   char buf[8];
   EXPECT_EQ(Fixed(buf, sizeof buf, "%2147483647d", 1), INT_MAX);
   EXPECT_EQ(Fixed(buf, sizeof buf, "%2147483647d%2147483647d", 1, 2), -1);
}

TEST(PrintfEngine, Grouping)
{
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'d", 1234567), "1,234,567");
   EXPECT_EQ(FmtLocale("\3\2", ',', ".", "%'d", 1234567), "12,34,567");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'d|%'d|%'d", 123, -1000, 0),
             "123|-1,000|0");
   EXPECT_EQ(FmtLocale("\3", '.', ",", "%'u", 4294967295u), "4.294.967.295");
   EXPECT_EQ(FmtLocale("\3\177", ',', ".", "%'d", 123456789), "123456,789");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'x %'o", 0x123456, 01234567),
             "123456 1234567");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'012d", 1234567), "0001,234,567");
   /* Floating point groups its integer part. */
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'.2f", 1234567.891), "1,234,567.89");
   EXPECT_EQ(FmtLocale("\3\2", ',', ".", "%'.0f", 1234567.0), "12,34,567");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'g", 1234567.0), "1.23457e+06");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'g", 123456.0), "123,456");
   EXPECT_EQ(FmtLocale("\3", ',', ".", "%'f", 0.5), "0.500000");
   EXPECT_EQ(FmtLocale("\3", ' ', ",", "%'.1f", 12345.25), "12 345,2");
   /* No description, or no usable separator: grouping has no effect. */
   EXPECT_EQ(FmtLocale("", ',', ".", "%'d", 1234567), "1234567");
   EXPECT_EQ(FmtLocale(NULL, ',', ".", "%'d", 1234567), "1234567");
   EXPECT_EQ(FmtLocale("\3", '\0', ".", "%'d", 1234567), "1234567");
   EXPECT_EQ(FmtLocale("\3", (char)0xE2, ".", "%'d", 1234567), "1234567");

   char buf[32];
   EXPECT_EQ(Str_SprintfCLocale(buf, sizeof buf, "%'d %.1f", 1234567, 2.5),
             11);
   EXPECT_STREQ(buf, "1234567 2.5");
}

TEST(PrintfEngine, FloatingPoint)
{
   double inf = INFINITY;
   struct {
      std::string got;
      const char *want;
   } cases[] = {
      {Fmt("%e", 1e100), "1.000000e+100"},
      {Fmt("%.2e", 12345.0), "1.23e+04"},
      {Fmt("%g", 0.0001), "0.0001"},
      {Fmt("%g", 0.00001), "1e-05"},
      {Fmt("%g", 100000.0), "100000"},
      {Fmt("%g", 1000000.0), "1e+06"},
      {Fmt("%#g", 1.0), "1.00000"},
      {Fmt("%#.0e|%#.0f", 3.0, 3.0), "3.e+00|3."},
      {Fmt("%f", inf), "inf"},
      {Fmt("%F", inf), "INF"},
      {Fmt("%+f", inf), "+inf"},
      {Fmt("%08f", -inf), "    -inf"},
      {Fmt("%-8e|", inf), "inf     |"},
      {Fmt("%G", -inf), "-INF"},
      {Fmt("%f|%E", NAN, NAN), "nan|NAN"},
      {Fmt("%f", -NAN), "-nan"},
      {Fmt("%f|%e|%g", 0.0, 0.0, 0.0), "0.000000|0.000000e+00|0"},
      {Fmt("%.0e|%.0f|%.0g", 0.0, 0.0, 0.0), "0e+00|0|0"},
      {Fmt("%f|%g", -0.0, -0.0), "-0.000000|-0"},
      {Fmt("%.3f", 0.0005), "0.001"},
      {Fmt("%.2f|%.0f|%.0f", 0.125, 0.5, 1.5), "0.12|0|2"},
      {Fmt("%.1f", 1e-10), "0.0"},
      {Fmt("%Lf|%llg", (long double)1.25, (long double)0.5), "1.250000|0.5"},
      {Fmt("%08.3f|%-8.2e|%+.3g", -3.14159, 31.5, 2.0),
       "-003.142|3.15e+01|+2"},
      {Fmt("%.20f", 0.1), "0.10000000000000001000"},
      {Fmt("%.25e", 1.0 / 3), "3.3333333333333330000000000e-01"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.got, c.want);
   }
   EXPECT_EQ(FmtLocale(NULL, ',', ",", "%.2f|%#.0e", 1.5, 2.0), "1,50|2,e+00");
}

/*
 * The fixed-point digits equal those of the system's fcvt_r (with trailing
 * zeros removed), rounding ties and all.
 */
TEST(PrintfEngine, FixedDigitsMatchFcvt)
{
   std::mt19937_64 rng(7);
   std::vector<double> values = {0.0,    -0.0,    0.5,   1.5,      2.5,
                                 0.125,  0.375,   1e-7,  123.4565, 1e21,
                                 1e300,  DBL_MAX, DBL_MIN, 5e-324, 0.045,
                                 999.95, 9.5,     -2.675};
   for (int i = 0; i < 3000; i++) {
      uint64 bits = rng();
      double d;
      memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) {
         values.push_back(d);
      }
      values.push_back((double)(rng() % 100000) / 1000.0);
      values.push_back(std::ldexp((double)(rng() % 4096), -(int)(rng() % 14)));
   }
   for (double v : values) {
      for (int nd : {0, 1, 2, 3, 6, 10, 17, 20}) {
         char ref[400];
         int refDecpt, refSign;
         ASSERT_EQ(fcvt_r(v, nd, &refDecpt, &refSign, ref, sizeof ref), 0);
         size_t len = strlen(ref);
         while (len > 0 && ref[len - 1] == '0') {
            len--;
         }
         ref[len] = '\0';

         int decpt;
         Bool sign;
         char *end;
         char *got = PrintfDigits(PRINTF_DIGITS_FRACTION, nd, &decpt, &sign,
                                  &end, v);
         ASSERT_NE(got, nullptr);
         EXPECT_STREQ(got, ref) << v << " " << nd;
         EXPECT_EQ(decpt, refDecpt) << v << " " << nd;
         EXPECT_EQ(sign != 0, refSign != 0) << v;
         EXPECT_EQ(end, got + strlen(got));
         free(got);
      }
   }
}

TEST(PrintfEngine, SharedRoutines)
{
   char buf[PRINTF_CONV_BUF];
   char *end = buf + sizeof buf;
   auto text = [&](uint64 v, int base, Bool alt, Bool grp, const char *g) {
      char *p = PrintfNumberToText(v, end, base, alt, "0123456789ABCDEF", grp,
                                   '.', g);
      return std::string(p, end);
   };
   EXPECT_EQ(text(0, 10, FALSE, FALSE, NULL), "0");
   EXPECT_EQ(text(UINT64_MAX, 10, FALSE, FALSE, NULL), "18446744073709551615");
   EXPECT_EQ(text(UINT64_MAX, 10, FALSE, TRUE, "\1"),
             "1.8.4.4.6.7.4.4.0.7.3.7.0.9.5.5.1.6.1.5");
   EXPECT_EQ(text(8, 8, TRUE, FALSE, NULL), "010");
   EXPECT_EQ(text(0, 8, TRUE, FALSE, NULL), "0");
   EXPECT_EQ(text(0xBEEF, 16, FALSE, FALSE, NULL), "BEEF");

   char e[16];
   EXPECT_EQ(PrintfExponentText(e, 5, 'e'), 4);
   EXPECT_EQ(std::string(e, 4), "e+05");
   EXPECT_EQ(PrintfExponentText(e, -123, 'E'), 5);
   EXPECT_EQ(std::string(e, 5), "E-123");

   const wchar_t w[] = {L'a', (wchar_t)0xE9, 0};
   char *u = PrintfWideToUtf8(w, -1);
   EXPECT_STREQ(u, "a\xC3\xA9");
   EXPECT_EQ(memcmp(u + 3, "\0\0\0\0", 4), 0);
   free(u);
   u = PrintfWideToUtf8(w, 2);
   EXPECT_STREQ(u, "a");
   free(u);
}

/*
 * Table comparison with the C library over the conversions both define,
 * leaving out the documented differences of the dialect.
 */
TEST(PrintfTable, IntegersMatchSystem)
{
   const char *flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " +", "#0",
                          "'", "+-#"};
   const char *widths[] = {"", "1", "6", "25"};
   const char *precs[] = {"", ".", ".0", ".1", ".5", ".22"};
   const char *sizes[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
   const char convs[] = "diouxX";
   const long long values[] = {0,         1,        -1,       42,
                               -42,       255,      256,      65535,
                               -32769,    INT_MAX,  INT_MIN,  UINT_MAX,
                               1234567,   LLONG_MAX, LLONG_MIN, -1000000000000LL};
   int compared = 0;

   for (const char *size : sizes) {
      for (const char *c = convs; *c != '\0'; c++) {
         for (const char *flag : flags) {
            for (const char *width : widths) {
               for (const char *prec : precs) {
                  std::string f = std::string("[%") + flag + width + prec +
                                  size + *c + "]";
                  for (long long v : values) {
                     std::string got, want;
                     if (size[0] == '\0' || size[0] == 'h') {
                        got = Fmt(f.c_str(), (int)v);
                        want = Sys(f.c_str(), (int)v);
                     } else {
                        got = Fmt(f.c_str(), v);
                        want = Sys(f.c_str(), v);
                     }
                     ASSERT_EQ(got, want) << f << " " << v;
                     compared++;
                  }
               }
            }
         }
      }
   }
   EXPECT_GT(compared, 100000);
}

TEST(PrintfTable, StringsAndCharactersMatchSystem)
{
   const char *flags[] = {"", "-", "+", " ", "#"};
   const char *widths[] = {"", "1", "4", "12", "*"};
   const char *precs[] = {"", ".", ".0", ".3", ".20", ".*"};
   const char *strings[] = {"", "a", "hello", "hello, world!"};

   for (const char *flag : flags) {
      for (const char *width : widths) {
         for (const char *prec : precs) {
            std::string fs = std::string("<%") + flag + width + prec + "s>";
            std::string fc = std::string("<%") + flag + width + "c%%>";
            bool starW = width[0] == '*';
            bool starP = strcmp(prec, ".*") == 0;
            for (const char *s : strings) {
               for (int star : {-7, 0, 3}) {
                  std::string got, want;
                  if (starW && starP) {
                     got = Fmt(fs.c_str(), star, star + 2, s);
                     want = Sys(fs.c_str(), star, star + 2, s);
                  } else if (starW || starP) {
                     got = Fmt(fs.c_str(), star, s);
                     want = Sys(fs.c_str(), star, s);
                  } else {
                     got = Fmt(fs.c_str(), s);
                     want = Sys(fs.c_str(), s);
                  }
                  ASSERT_EQ(got, want) << fs << " " << s << " " << star;
               }
            }
            if (!starW) {
               ASSERT_EQ(Fmt(fc.c_str(), 'z'), Sys(fc.c_str(), 'z')) << fc;
            }
         }
      }
   }
}

/*
 * Floating point: %f always matches; %e and %g match exactly where the
 * system's significant-digit generator scales the value without rounding,
 * and elsewhere differ by at most one unit in the last digit.
 */
TEST(PrintfTable, FloatingPointMatchesSystem)
{
   const char *flags[] = {"", "-", "+", " ", "#", "0", "+0", "-#", "'", "#0"};
   const char *widths[] = {"", "1", "12", "30"};
   const char *precs[] = {"", ".0", ".1", ".3", ".6", ".10", ".16"};
   const char convs[] = "fFeEgG";

   std::vector<double> exact = {0.0,       -0.0,     1.0,       1.5,
                                2.5,       9.5,      9.9999995, 1.0000005,
                                0.5,       0.25,     0.125,     0.0625,
                                -7.875,    3.14159,  1.25e-1,   5.0,
                                INFINITY,  -INFINITY, NAN,      -NAN};
   std::vector<double> other = {123456.789, 1e21,    1e-7,     0.1,
                                0.3,        2.675,   1e300,    -1e-300,
                                DBL_MAX,    DBL_MIN, 5e-324,   999.5,
                                0.0001,     0.00001, 100000.0, 1e15};
   std::mt19937_64 rng(11);
   for (int i = 0; i < 40; i++) {
      other.push_back(std::ldexp((double)(rng() % 1000000), (int)(rng() % 80) - 40));
   }

   for (const char *c = convs; *c != '\0'; c++) {
      bool fixed = *c == 'f' || *c == 'F';
      for (const char *flag : flags) {
         for (const char *width : widths) {
            for (const char *prec : precs) {
               std::string f = std::string("%") + flag + width + prec + *c;
               for (double v : exact) {
                  ASSERT_EQ(Fmt(f.c_str(), v), Sys(f.c_str(), v)) << f << " " << v;
               }
               for (double v : other) {
                  std::string got = Fmt(f.c_str(), v);
                  std::string want = Sys(f.c_str(), v);
                  if (fixed || got == want) {
                     ASSERT_EQ(got, want) << f << " " << v;
                     continue;
                  }
                  /* A number, within one unit of the last digit. */
                  char *rest;
                  long double g = strtold(got.c_str(), &rest);
                  ASSERT_EQ(strspn(rest, " "), strlen(rest)) << f << " " << got;
                  long double w = strtold(want.c_str(), NULL);
                  int p = prec[0] == '\0' ? 6 : atoi(prec + 1);
                  if (*c == 'g' || *c == 'G') {
                     p = p == 0 ? 0 : p - 1;
                  }
                  long double unit =
                     std::pow(10.0L, std::floor(std::log10(std::fabs(w))) - p);
                  long double allowed =
                     std::max(unit * 1.0001L, std::fabs(w) * 1e-15L);
                  ASSERT_LE(std::fabs(g - w), allowed) << f << " " << v
                                                             << " " << got
                                                             << " " << want;
               }
            }
         }
      }
   }
}
