/*
 * benchSM4.h --
 *
 *    What the benchmarks of SM4/5 programs share: a program in words and
 *    in its container with its instruction count, the committed fixtures
 *    read as such, and the compile request of the reference library for a
 *    container.
 */

#ifndef BENCH_SM4_H
#define BENCH_SM4_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef TESSIL_HAVE_VKD3D
#include <vkd3d_shader.h>
#endif

#include "dxbc.h"
#include "shaderParseSM4.h"

namespace {

struct Case {
   std::vector<uint32_t> words;   /* tokens and signature block */
   dxbc::Bytes container;
   uint64_t instructions;
};

dxbc::Bytes
ReadFixture(const char *name)
{
   std::ifstream in(std::filesystem::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures" /
                    (std::string(name) + ".bin"), std::ios::binary);
   return dxbc::Bytes((std::istreambuf_iterator<char>(in)), {});
}

/* The parser's instruction count of words, 0 when it refuses them. */
uint64_t
Count(const std::vector<uint32_t> &words)
{
   SM4Program prog;
   uint64_t n = ShaderParseSM4_ParseProgram(words.data(), uint32_t(words.size() * 4), &prog)
                   ? prog.instructionCount : 0;
   ShaderParseSM4_FreeProgram(&prog);
   return n;
}

Case
Fixture(const char *name)
{
   dxbc::Bytes bin = ReadFixture(name);
   Case c{dxbc::Unwrap(bin), bin, 0};
   c.instructions = Count(c.words);
   return c;
}

#ifdef TESSIL_HAVE_VKD3D
/* The container of c compiled to SPIR-V, quietly. */
vkd3d_shader_compile_info
Vkd3dCompileInfo(const Case &c)
{
   vkd3d_shader_compile_info info = {};
   info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
   info.source.code = c.container.data();
   info.source.size = c.container.size();
   info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
   info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
   info.log_level = VKD3D_SHADER_LOG_NONE;
   return info;
}
#endif

} // namespace

#endif // BENCH_SM4_H
