/*
 * quilletPatterns.cpp --
 *
 *    The regular expressions run over the dynamic loader's trace output.
 *    The loader reports a missing library as "<name> => not found" and an
 *    undefined symbol or symbol version with "undefined symbol" or "not
 *    defined" in the line; each pattern finds either the missing library or
 *    a symbol that only the shipped copy of that library provides.
 */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "quilletInt.h"
#include "vm_assert.h"

// Keeps one extended regular expression for each QuilletPattern and answers whether a text matches
// it. The table is indexed by the enum, so its entries must stand in the order of the constants.
// Quillet_CompilePatterns has to run before Quillet_MatchPattern; Quillet_FreePatterns goes back
// to the uncompiled state, from which compiling again is allowed. The compiled array and its flag
// are shared by these functions without a lock.
static const char *const quilletPatternText[QUILLET_PAT_COUNT] = {
   R"re((libXfixes\.so\.3 => not found)|([^a-zA-Z_0-9]XFixes[A-Z]))re",
   R"re((libXext\.so\.6 => not found)|([^a-zA-Z_0-9](DPMS|Xag|Xcup|Xdbe|Xevi|Xext|XGE|XLbx|Xmbuf|XMIT|XSecurity|XShape|XShm)[A-Z]))re",
   R"re((libXtst\.so\.6 => not found)|([^a-zA-Z_0-9](XRecord|XTest)[A-Z]))re",
   R"re((libXrender\.so\.1 => not found)|([^a-zA-Z_0-9]XRender[A-Z]))re",
   R"re((libXrandr\.so\.2 => not found)|([^a-zA-Z_0-9]XRR[A-Z]))re",
   R"re((libXinerama\.so\.1 => not found)|([^a-zA-Z_0-9](Xinerama|XPanoramiX)[A-Z]))re",
   R"re((libXi\.so\.6 => not found)|([^a-zA-Z_0-9](XI|_Xi|XDevice)[A-Z]))re",
   R"re((libXdamage\.so\.1 => not found)|([^a-zA-Z_0-9]XDamage[A-Z]))re",
   R"re((libXcursor\.so\.1 => not found)|([^a-zA-Z_0-9](Xcursor|_Xcursor)[A-Z]))re",
   R"re((libXcomposite\.so\.1 => not found)|([^a-zA-Z_0-9]XComposite[A-Z]))re",
   R"re((libXau\.so\.6 => not found)|([^a-zA-Z_0-9]Xau[A-Z]))re",
   R"re([^a-zA-Z_0-9](X(Get|Free)EventData|_XGetRequest|_X(Copy|Fetch|Free|Is|Store|(Unknown(Copy|Wire)))EventCookie|_XEatDataWords|XESet(WireTo|Copy)EventCookie))re",
   R"re((not found)|(undefined symbol)|(symbol.+not defined))re",
   R"re([^\\/]*[Ll]ib[^\\/]+(\.so(\.([0-9]|[1-9][0-9])){0,3})$)re",
   R"re((libfuse\.so\.2 => not found)|([^a-zA-Z_0-9](fuse_|__fuse_)[a-z])|(FUSE_2\.))re",
   R"re((lib(gcc_s\.so\.1|stdc\+\+\.so\.6) => not found)|(GCC_3\.|GCC_4\.|GLIBCXX_3\.4|CXXABI_1\.3|CXXABI_TM_1))re",
   R"re((libffi\.so\.6 => not found)|([^a-zA-Z_0-9]ffi_[a-z]))re",
   R"re((lib(xml2\.so\.2|z\.so\.1) => not found)|([^a-zA-Z_0-9](xml[A-Z]|adler32|compress|crc32|deflate|gz[a-z]|inflate|uncompress|zError|zlib))|LIBXML2_2\.|ZLIB_1\.2\.)re",
   R"re((libexpat\.so\.1 => not found)|([^a-zA-Z_0-9](XML_|Xml)[A-Z]))re",
   R"re((libpng16\.so\.16 => not found)|([^a-zA-Z_0-9]png_[a-z])|PNG16_0)re",
   R"re((libpng12\.so\.0 => not found)|([^a-zA-Z_0-9]png_[a-z])|PNG12_0)re",
   R"re((libpixman-1\.so\.0 => not found)|([^a-zA-Z_0-9]pixman_[a-z]))re",
   R"re((libfreetype\.so\.6 => not found)|([^a-zA-Z_0-9](FT_|FTC_|TT_)[A-Z]))re",
   R"re((libfontconfig\.so\.1 => not found)|([^a-zA-Z_0-9]Fc[A-Z][a-z]))re",
   R"re((libharfbuzz\.so\.0 => not found)|([^a-zA-Z_0-9]hb_[a-z]))re",
   R"re((libdbus-1\.so\.3 => not found)|([^a-zA-Z_0-9]dbus_[a-z]))re",
   R"re((libatk-bridge-2\.0\.so\.0 => not found)|([^a-zA-Z_0-9]atk_[a-z]))re",
   R"re((libgcrypt\.so\.20 => not found)|([^a-zA-Z_0-9](gcry_|_gcry_)[a-z]))re",
   R"re((lib(glib-2\.0\.so\.0|gobject-2\.0\.so\.0|gmodule-2\.0\.so\.0|gio-2\.0\.so\.0|gthread-2\.0\.so\.0) => not found)|([^a-zA-Z_0-9]g_[a-zA-Z_0-9]))re",
   R"re((lib(cairo\.so\.2|pango-1\.0\.so\.0|gdk_pixbuf-2\.0\.so\.0|gtk-x11-2\.0\.so\.0|gdk-x11-2\.0\.so\.0) => not found)|([^a-zA-Z_0-9](gdk_|gtk_|cairo_|pango_|gdk_pix)[a-zA-Z_0-9]))re",
   R"re((lib(cairo\.so\.2|pango-1\.0\.so\.0|gdk_pixbuf-2\.0\.so\.0|gcr-ui-3\.so\.1|gcr-base-3\.so\.1|gck-1\.so\.0|gdk-3\.so\.0|gtk-3\.so\.0) => not found)|([^a-zA-Z_0-9](gdk_|gtk_|cairo_|pango_|gdk_pix|gcr_|_gcr_|gck_)[a-zA-Z_0-9]))re",
};

// Entries hold live expressions only while quilletPatternsCompiled is TRUE.
static regex_t quilletPatterns[QUILLET_PAT_COUNT];
static Bool quilletPatternsCompiled;


const char *
Quillet_PatternText(QuilletPattern pattern)
{
   // QUILLET_PAT_COUNT itself is refused here, although the selection tables use it to mean "no
   // pattern".
   VERIFY(pattern >= 0 && pattern < QUILLET_PAT_COUNT);
   return quilletPatternText[pattern];
}


/*
 * Anchors match at every line of the trace output and no wildcard or
 * bracket expression crosses a newline; only match or no match is asked.
 */
void
Quillet_CompilePatterns(void)
{
   // Compiling over live entries would leak what regcomp allocated for them, so a repeated call
   // does nothing.
   if (quilletPatternsCompiled) {
      return;
   }
   for (int i = 0; i < QUILLET_PAT_COUNT; i++) {
      if (regcomp(&quilletPatterns[i], quilletPatternText[i],
                  REG_EXTENDED | REG_NOSUB | REG_NEWLINE) != 0) {
         // Only the entries before the failing one were compiled, and the failing one must not be
         // passed to regfree. A failure at i = 3 releases 0, 1 and 2.
         for (int j = 0; j < i; j++) {
            regfree(&quilletPatterns[j]);
         }
         fputs(QUILLET_STDERR_PREFIX
               "C Library does not support the POSIX regular expression.\n",
               stderr);
         exit(1);
      }
   }
   quilletPatternsCompiled = TRUE;
}


void
Quillet_FreePatterns(void)
{
   if (!quilletPatternsCompiled) {
      return;
   }
   for (int i = 0; i < QUILLET_PAT_COUNT; i++) {
      regfree(&quilletPatterns[i]);
   }
   // Clearing the flag keeps a second call from releasing the same entries twice.
   quilletPatternsCompiled = FALSE;
}


int
Quillet_MatchPattern(QuilletPattern pattern, const char *text)
{
   VERIFY(quilletPatternsCompiled);
   VERIFY(pattern >= 0 && pattern < QUILLET_PAT_COUNT);
   // The raw regexec result goes back: 0 for a match, REG_NOMATCH, or an error such as REG_ESPACE,
   // which callers must tell apart. With the Xrandr pattern, "undefined symbol: XRRGetMonitors"
   // matches because the space satisfies the leading bracket; "myXRRGetMonitors" does not. A
   // symbol at the very start of a line does not match either, since the bracket needs a
   // character.
   return regexec(&quilletPatterns[pattern], text, 0, NULL, 0);
}
