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
 * The D3D9 name is the base name of the
 *    program's text tests/stateFFP/fixtures/<name>.asm, which the fixture
 *    script (make-fixtures.sh, run by hand) assembles into <name>.bin.
 */

#ifndef SCENE_PROGRAM_CHECK_H
#define SCENE_PROGRAM_CHECK_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace scene::check {

struct Program {
   std::string name;
   std::function<std::vector<uint32_t>()> make;
   std::string readerLacks = "";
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

/* Adds a program to a list while the test program starts. */
struct Listed {
   Listed(std::vector<Program> &list, const char *name,
          std::function<std::vector<uint32_t>()> make, const char *readerLacks = "")
   {
      list.push_back({ name, std::move(make), readerLacks });
   }
};

} // namespace scene::check

#define SCENE_CHECKED_PROGRAM(list, name, ...)                                                   \
   static const ::scene::check::Listed sceneChecked_##name(                                    \
      ::scene::check::list(), #name, [] { return std::vector<uint32_t>(__VA_ARGS__); })
#define SCENE_CHECKED_DX_PROGRAM(name, ...) SCENE_CHECKED_PROGRAM(DXPrograms, name, __VA_ARGS__)
#define SCENE_CHECKED_DX_PROGRAM_UNREAD(name, lacks, ...)                                        \
   static const ::scene::check::Listed sceneChecked_##name(                                    \
      ::scene::check::DXPrograms(), #name, [] { return std::vector<uint32_t>(__VA_ARGS__); },  \
      lacks)
#define SCENE_CHECKED_D3D9_PROGRAM(name, ...)                                                    \
   SCENE_CHECKED_PROGRAM(D3D9Programs, name, __VA_ARGS__)

#endif /* SCENE_PROGRAM_CHECK_H */
