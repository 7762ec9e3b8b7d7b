/*
 * xkeymap.cpp --
 *
 *    Host X keycodes to PC scan codes. A local X.Org server's keycodes are
 *    translated by a built-in table (xkb or evdev keycodes, from
 *    xkeymapKeycodes.def); other servers are read by keysym, through a
 *    language file or the built-in US table. The callers hold the Xlib
 *    lock, so the Xlib calls here are made directly.
 */

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <string>

#include "dictionary.h"
#include "keymapInt.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "productState.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

constexpr size_t XKEYMAP_NUM_KEYCODES = 256;
constexpr uint16 XKEYMAP_NOT_CACHED = XKEYMAP_SCANCODE_UNKNOWN;
constexpr const char XKEYMAP_DEFAULT_LIBDIR[] = "/usr/lib/tessil";

typedef std::array<uint16, XKEYMAP_NUM_KEYCODES> XKeymapTable;

enum XKeymapKeycodes { XKEYMAP_XKB, XKEYMAP_EVDEV };

constexpr XKeymapTable
XKeymapMakeTable(XKeymapKeycodes which)
{
   XKeymapTable table{};
   auto run = [&](XKeymapKeycodes w, uint32 first, uint32 last) {
      for (uint32 k = first; w == which && k <= last; k++) {
         table[k] = (uint16)(k - 8);
      }
   };
   auto key = [&](XKeymapKeycodes w, uint32 keycode, uint32 scan) {
      if (w == which) {
         table[keycode] = (uint16)scan;
      }
   };
   auto keys = [&](XKeymapKeycodes w, uint32 first, std::initializer_list<uint32> scans) {
      for (uint32 scan : scans) {
         key(w, first++, scan);
      }
   };
#define XKB_RUN(first, last) run(XKEYMAP_XKB, first, last);
#define XKB_KEY(k, s) key(XKEYMAP_XKB, k, s);
#define XKB_KEYS(first, ...) keys(XKEYMAP_XKB, first, {__VA_ARGS__});
#define EVDEV_RUN(first, last) run(XKEYMAP_EVDEV, first, last);
#define EVDEV_KEY(k, s) key(XKEYMAP_EVDEV, k, s);
#define EVDEV_KEYS(first, ...) keys(XKEYMAP_EVDEV, first, {__VA_ARGS__});
#include "xkeymapKeycodes.def"
   (void)keys;
   return table;
}

constexpr XKeymapTable xkbTable = XKeymapMakeTable(XKEYMAP_XKB);
constexpr XKeymapTable evdevTable = XKeymapMakeTable(XKEYMAP_EVDEV);

/* Keysyms the detectors and the lookup name. */
constexpr unsigned long KS_BACKSLASH = 0x5C;
constexpr unsigned long KS_KANA_RO = 0x4DB;
constexpr unsigned long KS_ALT_L = 0xFFE9;
constexpr unsigned long KS_META_L = 0xFFE7;
constexpr unsigned long KS_SSHARP = 0xDF;

struct XKeymapState {
   bool keycodeMapActive = false;
   const XKeymapTable *keycodeTable = &xkbTable;
   Dictionary *languageMap = NULL;
   XKeymapTable cache;

   XKeymapState() { cache.fill(XKEYMAP_NOT_CACHED); }
};

XKeymapState xkeymap;


/* The layout detectors, run in table order on the server's keysym map. */

struct XKeymapPair {
   unsigned long first;
   unsigned long second;
};

enum XKeymapSignature {
   SIG_NONE,          /* never matches */
   SIG_PAIR,          /* one keycode with the pair */
   SIG_TWO_OF,        /* at least two keycodes with either pair */
   SIG_FIRST,         /* a keycode whose first keysym is pairs[0].first */
   SIG_JAPANESE,      /* no us pair, and a Japanese conversion key */
};

struct XKeymapDetector {
   const char *name;
   XKeymapSignature kind;
   XKeymapPair pairs[2];
};

constexpr XKeymapPair US_PAIR = {0x60, 0x7E};   /* grave, asciitilde */

constexpr XKeymapDetector XKEYMAP_DETECTORS[] = {
   {"be", SIG_TWO_OF, {{0xB2, 0xB3}, {0xB5, 0xA3}}},
   {"chfr", SIG_TWO_OF, {{0xA7, 0xB0}, {0xE8, 0xFC}}},
   {"chde", SIG_TWO_OF, {{0xA7, 0xB0}, {0xFC, 0xE8}}},
   {"de", SIG_FIRST, {{KS_SSHARP, 0}, {0, 0}}},
   {"dk", SIG_PAIR, {{0xBD, 0xA7}, {0, 0}}},
   {"es", SIG_PAIR, {{0xA1, 0xBF}, {0, 0}}},
   {NULL, SIG_NONE, {{0, 0}, {0, 0}}},
   {"fr", SIG_PAIR, {{0x2A, 0xB5}, {0, 0}}},
   {"gb", SIG_PAIR, {{0x60, 0xAC}, {0, 0}}},
   {"is", SIG_PAIR, {{0xFE, 0xDE}, {0, 0}}},
   {"it", SIG_PAIR, {{0xF9, 0xA7}, {0, 0}}},
   {"jp", SIG_JAPANESE, {{0, 0}, {0, 0}}},
   {"no", SIG_PAIR, {{0x7C, 0xA7}, {0, 0}}},
   {"pt", SIG_PAIR, {{0x7E, 0x5E}, {0, 0}}},
   {"se", SIG_PAIR, {{0xA7, 0xBD}, {0, 0}}},
   {"us", SIG_PAIR, {US_PAIR, {0, 0}}},
};

/* Muhenkan, Henkan_Mode, Hiragana_Katakana, Zenkaku_Hankaku. */
constexpr unsigned long JAPANESE_KEYS[] = {0xFF22, 0xFF23, 0xFF27, 0xFF2A};

struct XKeymapView {
   const unsigned long *keysyms;
   int perKeycode;
   int count;

   unsigned long At(int keycode, int index) const
   {
      return keysyms[(size_t)keycode * (size_t)perKeycode + (size_t)index];
   }

   /* How many keycodes begin with the pair. */
   int CountPair(const XKeymapPair &pair) const
   {
      int n = 0;
      for (int k = 0; perKeycode >= 2 && k < count; k++) {
         n += At(k, 0) == pair.first && At(k, 1) == pair.second;
      }
      return n;
   }

   bool HasFirst(unsigned long keysym) const
   {
      for (int k = 0; perKeycode >= 1 && k < count; k++) {
         if (At(k, 0) == keysym) {
            return true;
         }
      }
      return false;
   }
};


bool
XKeymapMatches(const XKeymapDetector &d, const XKeymapView &view)
{
   switch (d.kind) {
   case SIG_NONE:
      return false;
   case SIG_PAIR:
      return view.CountPair(d.pairs[0]) >= 1;
   case SIG_TWO_OF:
      return view.CountPair(d.pairs[0]) + view.CountPair(d.pairs[1]) >= 2;
   case SIG_FIRST:
      return view.HasFirst(d.pairs[0].first);
   case SIG_JAPANESE:
      if (view.CountPair(US_PAIR) >= 1) {
         return false;
      }
      for (unsigned long keysym : JAPANESE_KEYS) {
         if (view.HasFirst(keysym)) {
            return true;
         }
      }
      return false;
   }
   return false;
}


/* The loaded language map, reusing the dictionary of an earlier choice. */
bool
XKeymapLoadLanguageMap(const char *path)
{
   if (xkeymap.languageMap == NULL) {
      /* Keysym names differ by case alone ("a", "A"). */
      xkeymap.languageMap = Dictionary_Create(0, TRUE);
   }
   if (Dictionary_LoadFromFile(xkeymap.languageMap, path)) {
      return true;
   }
   Msg_Reset(FALSE);
   return false;
}


void
XKeymapFreeLanguageMap(void)
{
   if (xkeymap.languageMap != NULL) {
      Dictionary_Destroy(xkeymap.languageMap);
      xkeymap.languageMap = NULL;
   }
}


/* The language file of the fixed folder next to the program. */
std::string
XKeymapFallbackPath(const char *language)
{
   char exe[PATH_MAX];
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);

   if (n <= 0) {
      return "";
   }
   exe[n] = '\0';
   char *slash = strrchr(exe, '/');
   if (slash == NULL) {
      return "";
   }
   *slash = '\0';
   char *path = Str_Asprintf(NULL, "%s/tessil-%s-%u/%s", exe, ProductState_GetVersion(),
                             ProductState_GetBuildNumber(), language);
   std::string result = path;
   free(path);
   return result;
}


/*
 * Step 1: the built-in keycode table, the evdev one when the server's
 * rules say so. FALSE when the keyboard model cannot be read.
 */
bool
XKeymapSetKeycodeMapping(Display *display)
{
   static const char FN[] = "XKeymapSetKeycodeMapping";

   xkeymap.keycodeMapActive = true;
   xkeymap.keycodeTable = &xkbTable;

   Atom rules = XInternAtom(display, "_XKB_RULES_NAMES", True);
   if (rules == None) {
      Log_Info("%s: Cannot detect the host keyboard model.\n", FN);
      return false;
   }
   Atom type;
   int format;
   unsigned long items, after;
   unsigned char *value = NULL;
   int status = XGetWindowProperty(display, RootWindow(display, DefaultScreen(display)),
                                   rules, 0, 100, False, AnyPropertyType, &type, &format,
                                   &items, &after, &value);
   if (status != Success || value == NULL || items == 0 || format != 8) {
      Log_Info("%s: Cannot get the window property.\n", FN);
      if (value != NULL) {
         XFree(value);
      }
      return false;
   }
   for (unsigned long i = 0; i < items; i += strnlen((char *)value + i, items - i) + 1) {
      size_t len = strnlen((char *)value + i, items - i);
      if (len == 5 && memcmp(value + i, "evdev", 5) == 0) {
         xkeymap.keycodeTable = &evdevTable;
         break;
      }
   }
   XFree(value);
   Log_Info("%s: use %s keycode mapping.\n", "XKeymap_PowerOn",
            xkeymap.keycodeTable == &evdevTable ? "evdev" : "xkb");
   return true;
}


/* Detects the server's layout; the caller frees the name. NULL on failure. */
char *
XKeymapDetectLanguage(Display *display)
{
   static const char FAILED[] = "XKeymap: Failed to determine language-specific keyboard mapping.";
   int minKeycode, maxKeycode, perKeycode;

   VERIFY(display != NULL);
   XDisplayKeycodes(display, &minKeycode, &maxKeycode);
   KeySym *map = XGetKeyboardMapping(display, (KeyCode)minKeycode,
                                     maxKeycode - minKeycode + 1, &perKeycode);
   if (map == NULL) {
      Log_Info("XKeymap: Cannot get X keymap.\n");
      Log_Info("%s", FAILED);
      return NULL;
   }
   const char *name = XKeymapDetectLayout(map, perKeycode, minKeycode,
                                          maxKeycode - minKeycode + 1);
   XFree(map);
   if (name == NULL) {
      Log_Info("%s", FAILED);
      return NULL;
   }
   Log_Info("XKeymap: A language-specific mapping from X keysyms to machine scancodes "
            "will be used, based on the detected keyboard type of \"%s\".\n", name);
   return Util_StrdupOrPanic(name);
}


/* Step 2 and 3: a language map, or the built-in US table. FALSE on a refusal. */
bool
XKeymapSetLanguageMapping(Display *display)
{
   xkeymap.keycodeMapActive = false;

   char *fileName = Config_ReadPathName(NULL, "xkeymap.fileName");
   char *language = NULL;
   std::string path;

   if (fileName != NULL) {
      path = fileName;
   } else {
      language = Config_ReadString(NULL, "xkeymap.language");
      if (language != NULL && strchr(language, '/') != NULL) {
         Log_Info("XKeymap: The xkeymap language name \"%s\" must not contain '/'.\n",
                  language);
         free(language);
         return false;
      }
      if (language == NULL && (language = XKeymapDetectLanguage(display)) == NULL) {
         return false;
      }
      char *libdir = Config_ReadPathName(XKEYMAP_DEFAULT_LIBDIR, "libdir");
      char *text = Str_Asprintf(NULL, "%s/xkeymap/%s", libdir, language);
      path = text;
      free(text);
      free(libdir);
   }

   bool loaded = XKeymapLoadLanguageMap(path.c_str());
   if (!loaded && language != NULL) {
      std::string fallback = XKeymapFallbackPath(language);
      loaded = !fallback.empty() && XKeymapLoadLanguageMap(fallback.c_str());
   }
   if (!loaded) {
      if (language != NULL) {
         Log_Info("XKeymap: The keymap table for \"%s\" is invalid or incomplete.  "
                  "We will use the built-in US table.\n", language);
      } else {
         Log_Info("XKeymap: Keymap table : \"%s\" is invalid or incomplete.  "
                  "We will use the built-in US table\n", path.c_str());
      }
      XKeymapFreeLanguageMap();
      xkeymap.keycodeMapActive = false;
   }
   free(language);
   free(fileName);
   return true;
}


uint16
XKeymapUSScancode(unsigned long keysym)
{
   for (const VNCKeymapRow &row : XKeymapUSRows()) {
      if (row.keysym == keysym || row.keysym == 0) {
         return row.scancode;
      }
   }
   return 0;
}

} // namespace


std::span<const uint16, 256> XKeymapXkbTable(void) { return xkbTable; }
std::span<const uint16, 256> XKeymapEvdevTable(void) { return evdevTable; }


const char *
XKeymapDetectLayout(const unsigned long *keysyms, int keysymsPerKeycode, int minKeycode,
                    int count)
{
   static char name[16];
   (void)minKeycode;
   XKeymapView view = {keysyms, keysymsPerKeycode, count};

   if (keysyms == NULL || keysymsPerKeycode < 1 || count < 1) {
      return NULL;
   }
   bool wide = view.HasFirst(KS_ALT_L) && view.HasFirst(KS_META_L);
   for (const XKeymapDetector &d : XKEYMAP_DETECTORS) {
      bool needsTwo = d.kind == SIG_PAIR || d.kind == SIG_TWO_OF;
      if ((needsTwo && keysymsPerKeycode < 2) || !XKeymapMatches(d, view)) {
         continue;
      }
      bool japanese = d.kind == SIG_JAPANESE;
      Str_Sprintf(name, sizeof name, "%s%s", d.name,
                  japanese ? (wide ? "109" : "106") : (wide ? "104" : "101"));
      return name;
   }
   return NULL;
}


int
XKeymap_PowerOn(Bool isXFree86, Bool isLocal, Display *display)
{
   bool useKeycodes =
      Config_ReadBool(FALSE, "xkeymap.useKeycodeMap") ||
      (!Config_ReadBool(FALSE, "xkeymap.noKeycodeMap") && isXFree86 &&
       (isLocal || Config_ReadBool(FALSE, "xkeymap.useKeycodeMapIfXFree86")));

   if ((!useKeycodes || !XKeymapSetKeycodeMapping(display)) &&
       !XKeymapSetLanguageMapping(display)) {
      return 0;
   }
   xkeymap.cache.fill(XKEYMAP_NOT_CACHED);
   return 1;
}


uint16
XKeymap_KeycodeToScancode(Display *display, uint32 keycode)
{
   if (keycode >= XKEYMAP_NUM_KEYCODES) {
      return XKEYMAP_SCANCODE_UNKNOWN;
   }
   if (xkeymap.cache[keycode] != XKEYMAP_NOT_CACHED) {
      return xkeymap.cache[keycode];
   }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
   KeySym keysym = XKeycodeToKeysym(display, (KeyCode)keycode, 0);
   if (keysym == KS_BACKSLASH && XKeycodeToKeysym(display, (KeyCode)keycode, 2) == KS_KANA_RO) {
      keysym = KS_KANA_RO;
   }
#pragma GCC diagnostic pop
   const char *name = keysym != NoSymbol ? XKeysymToString(keysym) : NULL;

   int32 scan = Config_ReadIntFmt(XKEYMAP_SCANCODE_UNKNOWN, "xkeymap.keycode.%u", keycode);
   if (scan == XKEYMAP_SCANCODE_UNKNOWN && name != NULL) {
      scan = Config_ReadIntFmt(XKEYMAP_SCANCODE_UNKNOWN, "xkeymap.keysym.%s", name);
   }
   if (scan == XKEYMAP_SCANCODE_UNKNOWN) {
      if (xkeymap.keycodeMapActive) {
         scan = (*xkeymap.keycodeTable)[keycode];
      } else if (xkeymap.languageMap != NULL) {
         scan = name == NULL ? 0 : Dictionary_GetIntFmt(xkeymap.languageMap, 0, "%s", name);
      } else {
         scan = XKeymapUSScancode(keysym);
      }
   }
   xkeymap.cache[keycode] = (uint16)scan;
   return (uint16)scan;
}


int
XKeymap_ScancodeToKeycode(Display *display, uint16 scancode)
{
   (void)display;
   if (!xkeymap.keycodeMapActive) {
      return -1;
   }
   for (size_t k = 0; k < XKEYMAP_NUM_KEYCODES; k++) {
      if ((*xkeymap.keycodeTable)[k] == scancode) {
         return (int)k;
      }
   }
   return -1;
}
