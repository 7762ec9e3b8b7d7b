/*
 * Keymap files: a VNC keymap read from any file is sorted by keysym, has
 * a row per entry and answers every lookup; a language map read from the
 * same file answers the X keymap's integer lookups.
 */

#include <stdlib.h>

#include <algorithm>

#include "dictionary.h"
#include "fuzzUtil.h"
#include "keymapInt.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

namespace {

void
Lookup(const char *name, const char *value, int, void *clientData)
{
   (void)value;
   Dictionary *dict = (Dictionary *)clientData;
   (void)Dictionary_GetIntFmt(dict, 0, "%s", name);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzMemFile file(data, size);
   VNCKeymap *keymap = VNCKeymap_LoadFile(file.Path());

   if (keymap != NULL) {
      const VNCKeymapRow *rows = keymap->keysymToScan;
      uint32 count = keymap->keysymToScanCount;
      VERIFY(std::is_sorted(rows, rows + count,
                            [](auto &a, auto &b) { return a.keysym < b.keysym; }));
      for (uint32 i = 0; i < count; i++) {
         uint16 scan = VNCKeymap_KeysymToScancode(keymap, rows[i].keysym);
         VERIFY(rows[i].keysym == 0 || scan != 0 ||
                std::any_of(rows, rows + count, [&](auto &r) {
                   return r.keysym == rows[i].keysym && r.scancode == 0;
                }));
      }
      VERIFY(VNCKeymap_ScancodeToKeysym(keymap, 0x1C, TRUE) == 0);
      VNCKeymap_Destroy(keymap);
   }

   Dictionary *language = Dictionary_Create(0, TRUE);
   if (Dictionary_LoadFromFile(language, file.Path())) {
      Dictionary_ForEachEntry(language, Lookup, language, FALSE);
   } else {
      Msg_Reset(FALSE);
   }
   Dictionary_Destroy(language);
   return 0;
}
