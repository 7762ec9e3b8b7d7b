/*
 * sceneProgramCheck.h --
 *
 *    The hand-encoded programs the scenes draw with, listed for the check
 *    that an independent reader takes them (test_scene3dPrograms.cpp): a
 *    DX10/11 program goes to vkd3d-compiler in a container of its own, an
 *    SM1-3 program is compared word for word with the assembly of its
 *    text that the fixture script commits. A scene file lists its own
 *    programs where it defines them, at namespace scope:
 *
 *       SCENE_CHECKED_DX_PROGRAM(MyPS, dx::MyPS());
 *       SCENE_CHECKED_D3D9_PROGRAM(scene_my_ps_2_0, d3d9::MyPS20());
 *
 *    The DX name is the case's name. A DX program with an instruction the
 *    reader does not know is listed with the reader's complaint, which the
 *    case then expects to be its only one:
 *
 *       SCENE_CHECKED_DX_PROGRAM_UNREAD(MyPS, "Unrecognized opcode 0x4,", dx::MyPS());
 *
 *    Programs built from the rows of a table are listed by a loop over the
 *    rows, a function returning the programs (each with its name):
 *
 *       SCENE_CHECKED_DX_PROGRAMS(Opcodes, [] { ... return programs; });
 *
 *    The D3D9 name is the base name of the
 *    program's text tests/stateFFP/fixtures/<name>.asm, which the fixture
 *    script (make-fixtures.sh, run by hand) assembles into <name>.bin.
 */

#ifndef SCENE_PROGRAM_CHECK_H
#define SCENE_PROGRAM_CHECK_H

#include <cctype>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace scene::check {

struct Program {
   std::string name;
   std::function<std::vector<uint32_t>()> make;
   std::string readerLacks = "";
   bool ofTable = false;   /* found among a table's scenes; a program listed by name goes first */
};

inline void
PrintTo(const Program &p, std::ostream *os)
{
   *os << p.name;
}

inline std::vector<Program> &
DXPrograms()
{
   static std::vector<Program> list;
   return list;
}

inline std::vector<Program> &
D3D9Programs()
{
   static std::vector<Program> list;
   return list;
}

/*
 * The list each program once: one the scenes of a table share with one
 * listed by name (or with another table) is read under the first name.
 */
inline std::vector<Program>
Distinct(const std::vector<Program> &list)
{
   std::vector<Program> out;
   std::set<std::vector<uint32_t>> seen;
   for (bool ofTable : { false, true }) {
      for (const Program &p : list) {
         if (p.ofTable == ofTable && seen.insert(p.make()).second) {
            out.push_back(p);
         }
      }
   }
   return out;
}

/* Adds a program to a list while the test program starts. */
struct Listed {
   Listed(std::vector<Program> &list, const char *name,
          std::function<std::vector<uint32_t>()> make, const char *readerLacks = "")
   {
      list.push_back({ name, std::move(make), readerLacks });
   }
};

/* Adds every program a function builds, while the test program starts. */
struct ListedAll {
   ListedAll(std::vector<Program> &list, const std::function<std::vector<Program>()> &all)
   {
      for (Program &p : all()) {
         list.push_back(std::move(p));
      }
   }
};

/*
 * The distinct programs of a table of scenes, each named after the table,
 * the first scene that draws it and its stage.
 */
template <typename Scenes>
std::vector<Program>
ProgramsOfScenes(const std::string &table, const Scenes &scenes)
{
   std::vector<Program> out;
   std::set<std::vector<uint32_t>> seen;
   for (const auto &s : scenes) {
      const std::pair<const char *, std::vector<uint32_t>> stages[] = {
         { "VS", s.vs }, { "PS", s.ps }, { "GS", s.gs }, { "HS", s.hs }, { "DS", s.ds }
      };
      for (const auto &[stage, words] : stages) {
         if (words.empty() || !seen.insert(words).second) {
            continue;
         }
         std::string name = table;
         name.append("_").append(s.name).append("_").append(stage);
         for (char &c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
         }
         for (const Program &p : out) {
            if (p.name == name) {
               name.append("_").append(std::to_string(out.size()));
            }
         }
         out.push_back({ name, [words = words] { return words; }, "", true });
      }
   }
   return out;
}

} // namespace scene::check

#define SCENE_CHECKED_PROGRAM(list, name, ...)                                                   \
   static const ::scene::check::Listed sceneChecked_##name(                                    \
      ::scene::check::list(), #name, [] { return std::vector<uint32_t>(__VA_ARGS__); })
#define SCENE_CHECKED_DX_PROGRAM(name, ...) SCENE_CHECKED_PROGRAM(DXPrograms, name, __VA_ARGS__)
#define SCENE_CHECKED_DX_PROGRAM_UNREAD(name, lacks, ...)                                        \
   static const ::scene::check::Listed sceneChecked_##name(                                    \
      ::scene::check::DXPrograms(), #name, [] { return std::vector<uint32_t>(__VA_ARGS__); },  \
      lacks)
#define SCENE_CHECKED_DX_PROGRAMS(tag, ...)                                                      \
   static const ::scene::check::ListedAll sceneCheckedAll_##tag(::scene::check::DXPrograms(),  \
                                                                 __VA_ARGS__)
#define SCENE_CHECKED_D3D9_PROGRAMS(tag, ...)                                                    \
   static const ::scene::check::ListedAll sceneCheckedAll_##tag(::scene::check::D3D9Programs(), \
                                                                 __VA_ARGS__)
#define SCENE_CHECKED_D3D9_PROGRAM(name, ...)                                                    \
   SCENE_CHECKED_PROGRAM(D3D9Programs, name, __VA_ARGS__)

#endif /* SCENE_PROGRAM_CHECK_H */
