/*
 * commaLocale.h --
 *
 *    Switches the process to an installed locale whose decimal point is a
 *    comma, for tests of texts that must not depend on the locale, and
 *    back again.
 */

#ifndef COMMA_LOCALE_H
#define COMMA_LOCALE_H

#include <locale.h>

#include <string>

struct CommaLocale {
   std::string old = setlocale(LC_ALL, nullptr);
   const char *name = nullptr;     /* NULL: none is installed, nothing changed */

   CommaLocale()
   {
      const char *candidates[] = { "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8" };
      for (const char *candidate : candidates) {
         if (setlocale(LC_ALL, candidate) != nullptr &&
             localeconv()->decimal_point[0] == ',') {
            name = candidate;
            return;
         }
      }
      Restore();
   }

   void Restore() { setlocale(LC_ALL, old.c_str()); }
   ~CommaLocale() { Restore(); }
};

#endif /* COMMA_LOCALE_H */
