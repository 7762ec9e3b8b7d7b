/*
 * locale.cpp --
 *
 *    The user's locale, read from the environment with only temporary
 *    switches of the process's own locale.
 */

#include <atomic>
#include <locale.h>
#include <string.h>
#include <strings.h>

#include "err.h"
#include "localeUtil.h"
#include "log.h"
#include "posix.h"
#include "util.h"

// Answers locale questions from the process's current locale and, where that is still plain "C" or
// "POSIX", from the environment. Locale_GetCategoryName does the lookup; the numeric and messages
// queries build on it, the latter matching the name against the table of catalogue languages.
// Locale_Errno2LocalString instead builds a separate locale object for messages, so it leaves the
// process locale alone. Strings handed out are heap copies that the caller frees.
struct LocaleLanguage {
   const char *language;
   const char *name;
};

/* Locales whose messages have a catalogue, in match order. */
static const LocaleLanguage localeLanguages[] = {
   {"de", "de_AT"}, {"de", "de_BE"}, {"de", "de_CH"}, {"de", "de_DE"},
   {"de", "de_LI"}, {"de", "de_LU"},
   {"es", "es_AR"}, {"es", "es_BO"}, {"es", "es_CL"}, {"es", "es_CO"},
   {"es", "es_CR"}, {"es", "es_CU"}, {"es", "es_DO"}, {"es", "es_EC"},
   {"es", "es_ES"}, {"es", "es_GT"}, {"es", "es_HN"}, {"es", "es_MX"},
   {"es", "es_NI"}, {"es", "es_PA"}, {"es", "es_PE"}, {"es", "es_PR"},
   {"es", "es_PY"}, {"es", "es_SV"}, {"es", "es_US"}, {"es", "es_UY"},
   {"es", "es_VE"},
   {"fr", "fr_BE"}, {"fr", "fr_CA"}, {"fr", "fr_CH"}, {"fr", "fr_FR"},
   {"fr", "fr_LU"},
   {"it", "it_CH"}, {"it", "it_IT"},
   {"ja", "ja_JP"},
   {"ko", "ko_KR"},
   {"nl", "nl_AW"}, {"nl", "nl_BE"}, {"nl", "nl_NL"},
   {"pt_BR", "pt_BR"},
   {"ru", "ru_RU"}, {"ru", "ru_UA"},
   {"zh_CN", "zh_CN"},
   {"zh_TW", "zh_TW"},
};

static_assert(ARRAYSIZE(localeLanguages) == 44, "one row per locale");

static std::atomic<bool> localeEnvironmentLogged;

// Exact match: a name with a codeset, such as "C.UTF-8", does not count as plain.
static bool
LocaleIsPlain(const char *name)
{
   return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}


char *
Locale_GetCategoryName(int category)
{
   const char *current = setlocale(category, NULL);

   if (current == NULL) {
      Log_Info("LOCALE cannot get initial locale for category %d.\n", category);
      return NULL;
   }
   if (!LocaleIsPlain(current)) {
      return Util_StrdupOrPanic(current);
   }

   // The next setlocale call may overwrite the string behind current, so the name to restore is
   // copied first.
   char *saved = Util_StrdupOrPanic(current);
   char *answer = NULL;
   const char *fromEnvironment = setlocale(category, "");
   if (fromEnvironment == NULL) {
      Log_Info("LOCALE cannot set default locale for category %d.\n", category);
   } else if (!LocaleIsPlain(fromEnvironment)) {
      answer = Util_StrdupOrPanic(fromEnvironment);
   }
   // Runs on failure too, and only after the answer is copied, since this call may overwrite that
   // string as well.
   setlocale(category, saved);
   free(saved);
   return answer;
}


char *
Locale_GetNumericName(void)
{
   return Locale_GetCategoryName(LC_NUMERIC);
}


char *
Locale_GetMessagesLanguage(void)
{
   char *name = Locale_GetCategoryName(LC_MESSAGES);

   if (name == NULL) {
      return NULL;
   }

   const char *dot = strchr(name, '.');
   // Leaves the codeset out: "de_DE.UTF-8" compares 5 characters, misses "de" and matches the
   // "de_DE" row.
   size_t len = dot != NULL ? (size_t)(dot - name) : strlen(name);
   const char *language = NULL;
   for (const LocaleLanguage &row : localeLanguages) {
      // A bare language works as a prefix: "pt" compares 2 characters and finds "pt_BR", while
      // "zh" gets "zh_CN" because that row comes first.
      if (strncasecmp(name, row.language, len) == 0 ||
          strncasecmp(name, row.name, len) == 0) {
         language = row.language;
         break;
      }
   }

   Log_Info("LOCALE %s -> %s\n", name, language != NULL ? language : "NULL");
   free(name);
   return language != NULL ? Util_StrdupOrPanic(language) : NULL;
}


char *
Locale_Errno2LocalString(int errorNumber)
{
   // exchange lets exactly one caller in, even when several threads arrive together.
   if (!localeEnvironmentLogged.exchange(true)) {
      Log_Info("%s: \"%s\" locale found. LC_ALL=%s, LANG=%s\n",
               __func__, setlocale(LC_ALL, NULL), Posix_Getenv("LC_ALL"),
               Posix_Getenv("LANG"));
      /* setlocale's answer may change with the next call: keep a copy. */
      const char *all = setlocale(LC_ALL, NULL);
      char *allCopy = Util_StrdupOrPanic(all != NULL ? all : "(null)");
      Log_Info("%s: locale(LC_ALL)=%s locale(LC_MESSAGES)=%s\n", __func__,
               allCopy, setlocale(LC_MESSAGES, NULL));
      free(allCopy);
   }

   locale_t messages = newlocale(LC_MESSAGES_MASK, "", (locale_t)0);
   if (messages != (locale_t)0) {
      // The text may belong to the locale object, so it is copied before freelocale.
      char *text = Util_StrdupOrPanic(strerror_l(errorNumber, messages));
      freelocale(messages);
      return text;
   }

   return Util_StrdupOrPanic(Err_ErrnoToString(errorNumber));
}
