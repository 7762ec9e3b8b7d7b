#include <gtest/gtest.h>
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <optional>
#include <string.h>
#include <string>
#include <vector>

#include "infoToStderr.h"
#include "localeUtil.h"

namespace {

/*
 * Sets the locale variables of the environment for one test; the tests
 * read the lines the library logs from standard error.
 */
class LocaleEnv : public InfoToStderrTest {
protected:
   void SetUp() override
   {
      InfoToStderrTest::SetUp();
      for (const char *var : vars) {
         const char *v = getenv(var);
         saved.push_back(v != NULL ? std::optional<std::string>(v) : std::nullopt);
         unsetenv(var);
      }
   }
   void TearDown() override
   {
      for (size_t i = 0; i < ARRAYSIZE(vars); i++) {
         if (saved[i]) {
            setenv(vars[i], saved[i]->c_str(), 1);
         } else {
            unsetenv(vars[i]);
         }
      }
      InfoToStderrTest::TearDown();
   }

   static constexpr const char *vars[] = {"LC_ALL", "LC_MESSAGES", "LANG",
                                          "LANGUAGE"};
   std::vector<std::optional<std::string>> saved;
};

std::string
Take(char *s)
{
   std::string r = s != NULL ? s : "<null>";
   free(s);
   return r;
}

}  // namespace

TEST_F(LocaleEnv, MessagesLanguage)
{
   static const struct {
      const char *lang;
      const char *language;
      const char *logLine;   /* NULL: no LOCALE line */
   } cases[] = {
      {"fr_CA.UTF-8", "fr", "LOCALE fr_CA.UTF-8 -> fr\n"},
      {"de_DE.UTF-8", "de", "LOCALE de_DE.UTF-8 -> de\n"},
      {"es_MX", "es", "LOCALE es_MX -> es\n"},
      {"pt_BR.UTF-8", "pt_BR", "LOCALE pt_BR.UTF-8 -> pt_BR\n"},
      {"zh_TW.UTF-8", "zh_TW", "LOCALE zh_TW.UTF-8 -> zh_TW\n"},
      {"en_US.UTF-8", "<null>", "LOCALE en_US.UTF-8 -> NULL\n"},
      {"de_DE@euro", "<null>", NULL},
      {"C", "<null>", NULL},
   };
   ASSERT_STREQ(setlocale(LC_MESSAGES, NULL), "C");
   for (const auto &t : cases) {
      setenv("LANG", t.lang, 1);
      testing::internal::CaptureStderr();
      std::string language = Take(Locale_GetMessagesLanguage());
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(language, t.language) << t.lang;
      if (t.logLine != NULL) {
         EXPECT_NE(log.find(t.logLine), std::string::npos) << log;
      } else if (strcmp(t.lang, "C") == 0) {
         EXPECT_EQ(log.find("LOCALE"), std::string::npos) << log;
      }
      /* The process's own locale is left as it was. */
      EXPECT_STREQ(setlocale(LC_MESSAGES, NULL), "C");
   }

   /* LC_MESSAGES in the environment wins over LANG. */
   setenv("LANG", "fr_FR.UTF-8", 1);
   setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
   testing::internal::CaptureStderr();
   EXPECT_EQ(Take(Locale_GetMessagesLanguage()), "it");
   testing::internal::GetCapturedStderr();
}

TEST_F(LocaleEnv, CategoryName)
{
   setenv("LANG", "de_DE.UTF-8", 1);
   EXPECT_EQ(Take(Locale_GetNumericName()), "de_DE.UTF-8");
   EXPECT_STREQ(setlocale(LC_NUMERIC, NULL), "C");

   /* A category already set answers its own name. */
   ASSERT_NE(setlocale(LC_NUMERIC, "fr_FR.UTF-8"), nullptr);
   EXPECT_EQ(Take(Locale_GetCategoryName(LC_NUMERIC)), "fr_FR.UTF-8");
   setlocale(LC_NUMERIC, "C");

   /* A locale that is not installed cannot be set from the environment. */
   setenv("LANG", "xx_YY.UTF-8", 1);
   testing::internal::CaptureStderr();
   EXPECT_EQ(Take(Locale_GetCategoryName(LC_NUMERIC)), "<null>");
   std::string log = testing::internal::GetCapturedStderr();
   EXPECT_NE(log.find("LOCALE cannot set default locale for category " +
                      std::to_string(LC_NUMERIC) + ".\n"), std::string::npos)
      << log;

   testing::internal::CaptureStderr();
   EXPECT_EQ(Take(Locale_GetCategoryName(-12345)), "<null>");
   log = testing::internal::GetCapturedStderr();
   EXPECT_NE(log.find("LOCALE cannot get initial locale for category -12345.\n"),
             std::string::npos) << log;
}

TEST_F(LocaleEnv, ErrnoTexts)
{
   setenv("LANG", "C", 1);
   testing::internal::CaptureStderr();
   EXPECT_EQ(Take(Locale_Errno2LocalString(ENOENT)), "No such file or directory");
   std::string log = testing::internal::GetCapturedStderr();
   EXPECT_NE(log.find("Locale_Errno2LocalString: \"C\" locale found. LC_ALL=(null), "
                      "LANG=C\n"), std::string::npos) << log;
   EXPECT_NE(log.find("Locale_Errno2LocalString: locale(LC_ALL)=C "
                      "locale(LC_MESSAGES)=C\n"), std::string::npos) << log;

   /* The environment is logged only once. */
   setenv("LANG", "de_DE.UTF-8", 1);
   testing::internal::CaptureStderr();
   EXPECT_EQ(Take(Locale_Errno2LocalString(ENOENT)),
             "Datei oder Verzeichnis nicht gefunden");
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   EXPECT_STREQ(setlocale(LC_MESSAGES, NULL), "C");

   /* An environment locale that cannot be made falls back to the process's. */
   setenv("LANG", "xx_YY.UTF-8", 1);
   EXPECT_EQ(Take(Locale_Errno2LocalString(EACCES)), "Permission denied");
}
