/*
 * URL splitting, percent-decoding, query parameters and default ports.
 */

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "url.h"

namespace {

// A null pointer becomes the text <null>, so an absent component and an empty one compare as
// different strings.
std::string
Show(const char *s)
{
   return s == nullptr ? "<null>" : std::string(s);
}

struct SplitCase {
   const char *name;
   const char *url;
   const char *scheme, *user, *password, *host, *port, *path, *query, *fragment;
   bool ipv6;
};

// A colon does not make a scheme when just a number follows: "host:8080" stays a path, but
// "host:8080/path" has the scheme "host". Without its closing bracket "[::1" is cut at the first
// colon, into host "[" and port ":1".
const SplitCase splitCases[] = {
   {"Full", "wss://me:pa%20ss@[::1]:8443/console?x=1#f",
    "wss", "me", "pa%20ss", "::1", "8443", "/console", "x=1", "f", true},
   {"HostOnly", "http://example.com", "http", NULL, NULL, "example.com", NULL, "", NULL,
    NULL, false},
   {"SchemeBeforeNonNumber", "host:8080/path", "host", NULL, NULL, NULL, NULL,
    "8080/path", NULL, NULL, false},
   {"NumberIsNoScheme", "host:8080", NULL, NULL, NULL, NULL, NULL, "host:8080", NULL,
    NULL, false},
   {"EmptyPortKept", "ws://h:/p", "ws", NULL, NULL, "h", "", "/p", NULL, NULL, false},
   {"BracketsEmptyPort", "ws://[fe80::1]:", "ws", NULL, NULL, "fe80::1", NULL, "",
    NULL, NULL, true},
   {"BracketsNotClosed", "ws://[::1/x", "ws", NULL, NULL, "[", ":1", "/x", NULL, NULL,
    false},
   {"LastAtSplitsUser", "http://a@b@c:1/", "http", "a@b", NULL, "c", "1", "/", NULL,
    NULL, false},
   {"QueryWithoutPath", "ws://h:80?a=b#c?d", "ws", NULL, NULL, "h", "80", "", "a=b",
    "c?d", false},
   {"NoAuthority", "mailto:x@y", "mailto", NULL, NULL, NULL, NULL, "x@y", NULL, NULL,
    false},
   {"BadSchemeChar", "a_b:c", NULL, NULL, NULL, NULL, NULL, "a_b:c", NULL, NULL, false},
   {"EmptyText", "", NULL, NULL, NULL, NULL, NULL, "", NULL, NULL, false},
};

class UrlSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplit, Components)
{
   // Splitting does not decode, so "pa%20ss" is expected unchanged here.
   const SplitCase &c = GetParam();
   UrlParts parts;

   Url_InitCopy(&parts, c.url);
   Url_Split(&parts);
   EXPECT_EQ(Show(parts.scheme), Show(c.scheme));
   EXPECT_EQ(Show(parts.user), Show(c.user));
   EXPECT_EQ(Show(parts.password), Show(c.password));
   EXPECT_EQ(Show(parts.host), Show(c.host));
   EXPECT_EQ(Show(parts.port), Show(c.port));
   EXPECT_EQ(Show(parts.path), Show(c.path));
   EXPECT_EQ(Show(parts.query), Show(c.query));
   EXPECT_EQ(Show(parts.fragment), Show(c.fragment));
   EXPECT_EQ((bool)parts.ipv6, c.ipv6);
   Url_Free(&parts);
   EXPECT_EQ(parts.buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlSplit, testing::ValuesIn(splitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                            // The case name becomes part of the test name, so it must be unique
                            // and made of letters, digits or underscores.
                            return std::string(info.param.name);
                         });


TEST(Url, ParseDecodesComponents)
{
   UrlParts parts;

   // The heap copy is handed over and not freed here; Url_Free ends its use.
   Url_Init(&parts, strdup("wss://me:pa%20ss@[::1]:8443/con%73ole?x=%41"));
   ASSERT_TRUE(Url_Parse(&parts));
   EXPECT_STREQ(parts.password, "pa ss");
   EXPECT_STREQ(parts.path, "/console");
   EXPECT_STREQ(parts.query, "x=%41");   /* the query is left to the walk */
   Url_Free(&parts);

   // A decoded zero byte makes the parse fail and leaves the user cut before it, as "u". The parts
   // still need Url_Free after the failure.
   Url_InitCopy(&parts, "http://u%00@h/p");
   EXPECT_FALSE(Url_Parse(&parts));
   EXPECT_STREQ(parts.user, "u");
   Url_Free(&parts);
}


TEST(Url, AuthorityOnly)
{
   UrlParts parts;

   // There is no scheme and no path in this form. The colon after the user gives an empty
   // password, not a null one.
   Url_InitCopy(&parts, "user:@proxy.example:3128");
   Url_ParseAuthorityOnly(&parts);
   EXPECT_STREQ(parts.user, "user");
   EXPECT_STREQ(parts.password, "");
   EXPECT_STREQ(parts.host, "proxy.example");
   EXPECT_STREQ(parts.port, "3128");
   EXPECT_EQ(parts.path, nullptr);
   Url_Free(&parts);
}


TEST(Url, PercentDecode)
{
   // A bad escape or a zero byte ends the text where it stood, so "a%zzb" leaves "a". Bad UTF-8 is
   // reported with the decoded bytes left in place, and a plus sign is not turned into a space.
   const struct {
      const char *in;
      UrlDecodeResult result;
      const char *out;
   } cases[] = {
      {"a%2", UrlDecodeBadEscape, "a"},
      {"a%zzb", UrlDecodeBadEscape, "a"},
      {"a%00b", UrlDecodeNul, "a"},
      {"%C3%A9", UrlDecodeOK, "\xC3\xA9"},
      {"%c3%a9x", UrlDecodeOK, "\xC3\xA9x"},
      {"%C3", UrlDecodeBadUtf8, "\xC3"},
      {"plain+text", UrlDecodeOK, "plain+text"},
      {"%25%2F", UrlDecodeOK, "%/"},
      {"", UrlDecodeOK, ""},
   };

   for (const auto &c : cases) {
      // Decoding writes into its argument, so each case needs its own writable copy.
      std::string buf = c.in;
      EXPECT_EQ(Url_PercentDecode(buf.data()), c.result) << c.in;
      EXPECT_STREQ(buf.c_str(), c.out) << c.in;
   }
   EXPECT_EQ(Url_PercentDecode(NULL), UrlDecodeOK);
}


TEST(Url, QueryParams)
{
   using Seen = std::vector<std::pair<std::string, std::string>>;
   auto collect = [](const char *name, const char *value, void *data) -> Bool {
      ((Seen *)data)->emplace_back(name, Show(value));
      return TRUE;
   };
   Seen seen;

   // Parameters before the bad escape have already reached the callback when the walk fails. A
   // name without "=" has a null value.
   EXPECT_FALSE(Url_ForEachQueryParam("a=1&b&c=%zz", collect, &seen));
   EXPECT_EQ(seen, (Seen{{"a", "1"}, {"b", "<null>"}}));

   seen.clear();
   // Names and values are both decoded, and either may be empty: "=e" has the name "" and "x=" the
   // value "".
   EXPECT_TRUE(Url_ForEachQueryParam("n%61me=v+1%21&=e&x=", collect, &seen));
   EXPECT_EQ(seen, (Seen{{"name", "v+1!"}, {"", "e"}, {"x", ""}}));

   seen.clear();
   EXPECT_TRUE(Url_ForEachQueryParam(NULL, collect, &seen));
   EXPECT_TRUE(seen.empty());

   /* A callback's FALSE ends the walk. */
   int calls = 0;
   // The counter goes to 1, which is below 2, then to 2, which answers FALSE; "c" is never
   // visited.
   EXPECT_FALSE(Url_ForEachQueryParam(
      "a&b&c",
      [](const char *, const char *, void *data) -> Bool { return ++*(int *)data < 2; },
      &calls));
   EXPECT_EQ(calls, 2);
}


TEST(Url, DefaultPorts)
{
   // Schemes match in any letter case; an unlisted or null scheme has no default.
   EXPECT_STREQ(Url_DefaultPort("HTTP"), "80");
   EXPECT_STREQ(Url_DefaultPort("https"), "443");
   EXPECT_STREQ(Url_DefaultPort("ftp"), "21");
   EXPECT_STREQ(Url_DefaultPort("Ssh"), "22");
   EXPECT_STREQ(Url_DefaultPort("telnet"), "23");
   EXPECT_EQ(Url_DefaultPort("ws"), nullptr);
   EXPECT_EQ(Url_DefaultPort(NULL), nullptr);
}

} // namespace
