/*
 * os-release and lsb-release text: the release-file reader takes any file
 * apart into its fields, and the naming rules take any field values.
 */

#include "fuzzUtil.h"
#include "hostinfoInt.h"

namespace {

// Reads the same in-memory file twice, once with each key table, and passes the resulting fields
// to the naming functions, whose results are ignored. Slots follow the order of the table, so
// moving an entry here changes what slots[1] and slots[2] mean below.
const HostinfoDistroField osReleaseFields[] = {
   { "PRETTY_NAME=" }, { "NAME=" }, { "VERSION_ID=" }, { "BUILD_ID=" },
   { "VERSION=" }, { "CPE_NAME=" }, { "ID=" }, { "ID_LIKE=" },
};

const HostinfoDistroField lsbFields[] = {
   { "DISTRIB_ID=" }, { "DISTRIB_RELEASE=" }, { "DISTRIB_CODENAME=" },
   { "DISTRIB_DESCRIPTION=" },
};

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzMemFile file(data, size);

   auto os = HostinfoReadDistroFile(FALSE, file.Path(), osReleaseFields,
                                    ARRAYSIZE(osReleaseFields));
   if (os) {
      // One slot per key, even for keys the file lacks; the loop relies on it to index both arrays
      // with i.
      FUZZ_CHECK(os->slots.size() == ARRAYSIZE(osReleaseFields));
      std::vector<std::pair<std::string, std::string>> pairs;
      for (size_t i = 0; i < os->slots.size(); i++) {
         pairs.emplace_back(osReleaseFields[i].key, os->slots[i]);
      }
      HostinfoBuildDetailedText(pairs);
      // Slots 1 and 2 belong to NAME= and VERSION_ID=.
      HostinfoGetDistroShortName(os->slots[1].c_str(), os->slots[2].c_str());
   }
   auto lsb = HostinfoReadDistroFile(TRUE, file.Path(), lsbFields, ARRAYSIZE(lsbFields));
   if (lsb) {
      // This pass uses the joined text instead of slots, and gives no version.
      HostinfoGetDistroShortName(lsb->joined.c_str(), NULL);
   }
   return 0;
}
