/*
 * Which entries the dictionary log shows and which it hides: one line per
 * entry, the value replaced by "<not printed>" for names that hold keys,
 * passwords and other secrets.
 */

#include <gtest/gtest.h>

#include <string>

#include "dictionary.h"
#include "log.h"

namespace {

std::string
LogOf(Dictionary *dict)
{
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   ::testing::internal::CaptureStderr();
   Dictionary_Log(dict);
   return ::testing::internal::GetCapturedStderr();
}

std::string
Shown(const char *name, const char *value)
{
   char line[128];
   snprintf(line, sizeof line, "DICT %25s = \"%s\"\n", name, value);
   return line;
}

std::string
Hidden(const char *name)
{
   char line[128];
   snprintf(line, sizeof line, "DICT %25s = <not printed>\n", name);
   return line;
}

TEST(DictLogSecrets, NamesTable)
{
   static const struct {
      const char *name;
      bool hidden;
   } cases[] = {
      {"dataFileKey", true},
      {"ANCESTORDATAFILEKEYS", true},
      {"Annotation", true},
      {"GuestInfo.ip", true},
      {"a.key", true},
      {"ssl.KEY", true},
      {"vm.passwd", true},
      {"user.Password", true},
      {"remote.clientSecret", true},
      {"proxy.authToken", true},
      {"auth.ticketCache", true},
      {"cookie", true},
      {"session.cookieJar", true},
      /* Only the last component counts, and ".key" must be a suffix. */
      {"password.hint", false},
      {"token.count", false},
      {"ssl.keyFile", false},
      {"monkey", false},
      {".key", false},
      {"vm.annotationText", false},
      {"plain", false},
   };

   for (const auto &c : cases) {
      Dictionary *dict = Dictionary_New();
      Dictionary_PutStringFmt(dict, "v4lue", "%s", c.name);
      std::string log = LogOf(dict);
      std::string line = c.hidden ? Hidden(c.name) : Shown(c.name, "v4lue");
      EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << log;
      if (c.hidden) {
         EXPECT_EQ(log.find("v4lue"), std::string::npos) << c.name << ": " << log;
      }
      Dictionary_Destroy(dict);
   }
}

/* Typed values of secret names are hidden too; other typed values shown. */
TEST(DictLogSecrets, TypedValues)
{
   Dictionary *dict = Dictionary_New();
   Dictionary_PutIntFmt(dict, 1234, "pin.secret");
   Dictionary_PutBoolFmt(dict, TRUE, "remote.token");
   Dictionary_PutIntFmt(dict, 5678, "count");
   Dictionary_PutInt64Fmt(dict, 1LL << 40, "size");

   std::string log = LogOf(dict);
   EXPECT_NE(log.find(Hidden("pin.secret")), std::string::npos) << log;
   EXPECT_NE(log.find(Hidden("remote.token")), std::string::npos) << log;
   EXPECT_EQ(log.find("1234"), std::string::npos) << log;
   EXPECT_EQ(log.find("TRUE"), std::string::npos) << log;
   EXPECT_NE(log.find(Shown("count", "5678")), std::string::npos) << log;
   EXPECT_NE(log.find(Shown("size", "1099511627776")), std::string::npos) << log;
   Dictionary_Destroy(dict);
}

} // namespace
