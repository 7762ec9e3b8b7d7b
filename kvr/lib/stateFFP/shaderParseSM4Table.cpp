/*
 * shaderParseSM4Table.cpp --
 *
 *    The opcode table of the SM4/5 parser, written as its groups of opcodes
 *    with identical data and spread into one row per opcode on first
 *    use, and the three-row table of the extension opcode's sub-opcodes.
 */

#include <array>
#include <string_view>

#include "shaderParseSM4.h"
#include "vm_assert.h"

namespace {

constexpr const char *kNames[SM4_OPCODE_COUNT] = {
   "add", "and", "break", "breakc", "call", "callc", "case", "continue",
   "continuec", "cut", "default", "deriv_rtx", "deriv_rty", "discard", "div",
   "dp2", "dp3", "dp4", "else", "emit", "emitThenCut", "endif", "endloop",
   "endswitch", "eq", "exp", "frc", "ftoi", "ftou", "ge", "iadd", "if", "ieq",
   "ige", "ilt", "imad", "imax", "imin", "imul", "ine", "ineg", "ishl", "ishr",
   "itof", "label", "ld", "ld_ms", "log", "loop", "lt", "mad", "min", "max",
   "customdata", "mov", "movc", "mul", "ne", "nop", "not", "or", "resinfo",
   "ret", "retc", "round_ne", "round_ni", "round_pi", "round_z", "rsq",
   "sample", "sample_c", "sample_c_lz", "sample_l", "sample_d", "sample_b",
   "sqrt", "switch", "sincos", "udiv", "ult", "uge", "umul", "umad", "umax",
   "umin", "ushr", "utof", "xor", "dcl_resource", "dcl_constantBuffer",
   "dcl_sampler", "dcl_indexRange", "dcl_outputTopology",
   "dcl_inputPrimitive", "dcl_max_output_vertex_count", "dcl_input",
   "dcl_input_sgv", "dcl_input_siv", "dcl_input_ps", "dcl_input_ps_sgv",
   "dcl_input_ps_siv", "dcl_output", "dcl_output_sgv", "dcl_output_siv",
   "dcl_temps", "dcl_indexableTemp", "dcl_globalFlags", "tessil", "lod",
   "gather4", "samplepos", "sampleinfo", "reserved1", "hs_decls",
   "hs_control_point_phase", "hs_fork_phase", "hs_join_phase", "emit_stream",
   "cut_stream", "emitThenCut_stream", "interface_call", "bufinfo",
   "deriv_rtx_coarse", "deriv_rtx_fine", "deriv_rty_coarse",
   "deriv_rty_fine", "gather4_c", "gather4_po", "gather4_po_c", "rcp",
   "f32tof16", "f16tof32", "uaddc", "usubb", "countbits", "firstbit_hi",
   "firstbit_lo", "firstbit_shi", "ubfe", "ibfe", "bfi", "bfrev", "swapc",
   "dcl_stream", "dcl_function_body", "dcl_function_table", "dcl_interface",
   "dcl_input_control_point_count", "dcl_output_control_point_count",
   "dcl_tess_domain", "dcl_tess_partitioning", "dcl_tess_output_primitive",
   "dcl_hs_max_tessfactor", "dcl_hs_fork_phase_instance_count",
   "dcl_hs_join_phase_instance_count", "dcl_thread_group", "dcl_uav_typed",
   "dcl_uav_raw", "dcl_uav_structured", "dcl_tgsm_raw",
   "dcl_tgsm_structured", "dcl_resource_raw", "dcl_resource_structured",
   "ld_uav_typed", "store_uav_typed", "ld_raw", "store_raw", "ld_structured",
   "store_structured", "atomic_and", "atomic_or", "atomic_xor",
   "atomic_cmp_store", "atomic_iadd", "atomic_imax", "atomic_imin",
   "atomic_umax", "atomic_umin", "imm_atomic_alloc", "imm_atomic_consume",
   "imm_atomic_iadd", "imm_atomic_and", "imm_atomic_or", "imm_atomic_xor",
   "imm_atomic_exch", "imm_atomic_cmp_exch", "imm_atomic_imax",
   "imm_atomic_imin", "imm_atomic_umax", "imm_atomic_umin", "sync", "dadd",
   "dmax", "dmin", "dmul", "deq", "dge", "dlt", "dne", "dmov", "dmovc",
   "dtof", "ftod", "eval_snapped", "eval_sample_index", "eval_centroid",
   "dcl_gs_instance_count", "abort", "debug_break", "reserved0", "ddiv",
   "dfma", "drcp", "msad", "dtoi", "dtou", "itod", "utod",
};

struct Group {
   uint8 dst, src;
   uint32 numericType, stageMask, dstClass;
   std::array<uint32, 5> srcClass;
   const char *opcodes;   /* space-separated names */
};

#define C(...) std::array<uint32, 5>{__VA_ARGS__}

constexpr Group kGroups[] = {
   {1, 2, 1, 0x3FFF, 0x5, C(0x38, 0x38), "add div dp2 dp3 dp4 min max mul"},
   {1, 2, 2, 0x3FFF, 0x4, C(0x20, 0x20), "and or ult uge umax umin ushr xor"},
   {0, 0, 0, 0x3FFF, 0, C(), "break continue default else endif endloop endswitch loop "
                             "customdata nop ret dcl_temps dcl_indexableTemp dcl_globalFlags tessil"},
   {0, 1, 2, 0x3FFF, 0, C(0x140), "breakc continuec if retc"},
   {0, 1, 0, 0x3FFF, 0, C(), "call label dcl_resource dcl_constantBuffer dcl_sampler "
                             "dcl_resource_raw dcl_resource_structured"},
   {0, 2, 2, 0x3FFF, 0, C(0x140), "callc"},
   {0, 1, 2, 0x3FFF, 0, C(0x200), "case"},
   {0, 0, 0, 0x0822, 0, C(), "cut emit emitThenCut dcl_outputTopology dcl_inputPrimitive "
                             "dcl_max_output_vertex_count"},
   {1, 1, 1, 0x1044, 0x5, C(0x38), "deriv_rtx deriv_rty"},
   {0, 1, 2, 0x1044, 0, C(0x140), "discard"},
   {1, 2, 1, 0x3FFF, 0x4, C(0x38, 0x38), "eq ge lt ne"},
   {1, 1, 1, 0x3FFF, 0x5, C(0x38), "exp frc log round_ne round_ni round_pi round_z rsq sqrt"},
   {1, 1, 1, 0x3FFF, 0x4, C(0x38), "ftoi ftou"},
   {1, 2, 3, 0x3FFF, 0x4, C(0x28, 0x28), "iadd imax imin"},
   {1, 2, 3, 0x3FFF, 0x4, C(0x20, 0x20), "ieq ige ilt ine ishl ishr"},
   {1, 3, 3, 0x3FFF, 0x4, C(0x28, 0x28, 0x28), "imad"},
   {2, 2, 3, 0x3FFF, 0x4, C(0x28, 0x28), "imul"},
   {1, 1, 3, 0x3FFF, 0x4, C(0x20), "ineg"},
   {1, 1, 3, 0x3FFF, 0x4, C(0x28), "itof"},
   {1, 2, 2, 0x3FFF, 0x6, C(0x20, 0x20), "ld"},
   {1, 3, 2, 0x3FFF, 0x6, C(0x20, 0x20, 0x40), "ld_ms"},
   {1, 3, 1, 0x3FFF, 0x5, C(0x38, 0x38, 0x38), "mad"},
   {1, 1, 2, 0x3FFF, 0x5, C(0x38), "mov"},
   {1, 3, 2, 0x3FFF, 0x5, C(0x20, 0x38, 0x38), "movc"},
   {1, 1, 2, 0x3FFF, 0x4, C(0x20), "not utof"},
   {1, 2, 2, 0x3FFF, 0x4, C(0x40, 0x20), "resinfo ld_raw"},
   {1, 3, 1, 0x1044, 0x6, C(0x20, 0x20), "sample"},
   {1, 4, 1, 0x1044, 0x6, C(0x20, 0x80, 0x0, 0x40), "sample_c"},
   {1, 4, 1, 0x3FFF, 0x6, C(0x20, 0x80, 0x0, 0x40), "sample_c_lz"},
   {1, 4, 1, 0x3FFF, 0x6, C(0x20, 0x20, 0x0, 0x40), "sample_l"},
   {1, 5, 1, 0x3FFF, 0x6, C(0x20, 0x20, 0x0, 0x20, 0x20), "sample_d"},
   {1, 4, 1, 0x1044, 0x6, C(0x20, 0x20, 0x0, 0x40), "sample_b"},
   {0, 1, 2, 0x3FFF, 0, C(0x40), "switch"},
   {2, 1, 1, 0x3FFF, 0x5, C(0x38), "sincos"},
   {2, 2, 2, 0x3FFF, 0x4, C(0x20, 0x20), "udiv umul"},
   {1, 3, 2, 0x3FFF, 0x4, C(0x20, 0x20, 0x20), "umad"},
   {1, 0, 0, 0x3FFF, 0, C(), "dcl_indexRange dcl_output"},
   {1, 0, 0, 0x3FBB, 0, C(), "dcl_input"},
   {1, 0, 0, 0x0933, 0, C(), "dcl_input_sgv"},
   {1, 0, 0, 0x0D33, 0, C(), "dcl_input_siv"},
   {1, 0, 0, 0x1044, 0, C(), "dcl_input_ps dcl_input_ps_sgv dcl_input_ps_siv"},
   {1, 0, 0, 0x0822, 0, C(), "dcl_output_sgv"},
   {1, 0, 0, 0x0F33, 0, C(), "dcl_output_siv"},
   {1, 3, 1, 0x1040, 0x4, C(0x20, 0x20), "lod"},
   {1, 3, 1, 0x3F70, 0x6, C(0x20, 0x20, 0x40), "gather4"},
   {1, 2, 1, 0x1040, 0x4, C(0x20, 0x40), "samplepos"},
   {1, 1, 2, 0x3F70, 0x4, C(0x20), "sampleinfo"},
   {0, 0, 0, 0x3F00, 0, C(), "reserved1 dcl_function_body dcl_function_table dcl_interface "
                             "abort debug_break reserved0"},
   {0, 0, 0, 0x0200, 0, C(), "hs_decls hs_control_point_phase hs_fork_phase hs_join_phase "
                             "dcl_output_control_point_count dcl_tess_partitioning "
                             "dcl_tess_output_primitive dcl_hs_max_tessfactor "
                             "dcl_hs_fork_phase_instance_count dcl_hs_join_phase_instance_count"},
   {0, 1, 0, 0x0800, 0, C(), "emit_stream cut_stream emitThenCut_stream dcl_stream"},
   {0, 1, 2, 0x3F00, 0, C(), "interface_call"},
   {1, 1, 0, 0x3F00, 0x4, C(), "bufinfo"},
   {1, 1, 1, 0x1000, 0x5, C(0x38), "deriv_rtx_coarse deriv_rtx_fine deriv_rty_coarse deriv_rty_fine"},
   {1, 4, 1, 0x3F00, 0x6, C(0x20, 0x20, 0x80, 0x40), "gather4_c"},
   {1, 4, 1, 0x3F00, 0x4, C(0x20, 0x20, 0x20, 0x40), "gather4_po"},
   {1, 5, 1, 0x3F00, 0x4, C(0x20, 0x20, 0x20, 0x80, 0x40), "gather4_po_c"},
   {1, 1, 1, 0x3F00, 0x5, C(0x38), "rcp"},
   {1, 1, 1, 0x3F00, 0x4, C(0x38), "f32tof16 ftod"},
   {1, 1, 1, 0x3F00, 0x4, C(0x28), "f16tof32"},
   {2, 2, 2, 0x3F00, 0x4, C(0x20, 0x20), "uaddc usubb"},
   {1, 1, 2, 0x3F00, 0x4, C(0x20), "countbits firstbit_hi firstbit_lo firstbit_shi bfrev utod"},
   {1, 3, 2, 0x3F00, 0x4, C(0x20, 0x20, 0x20), "ubfe msad"},
   {1, 3, 3, 0x3F00, 0x4, C(0x20, 0x20, 0x20), "ibfe"},
   {1, 4, 2, 0x3F00, 0x4, C(0x20, 0x20, 0x20, 0x20), "bfi"},
   {2, 3, 2, 0x3F00, 0x4, C(0x20, 0x20, 0x20), "swapc"},
   {0, 0, 0, 0x0600, 0, C(), "dcl_input_control_point_count dcl_tess_domain"},
   {0, 0, 0, 0x2088, 0, C(), "dcl_thread_group"},
   {0, 1, 0, 0x3F00, 0, C(), "dcl_uav_typed"},
   {0, 1, 0, 0x3F88, 0, C(), "dcl_uav_raw dcl_uav_structured"},
   {0, 1, 0, 0x2000, 0, C(), "dcl_tgsm_raw"},
   {0, 1, 0, 0x2088, 0, C(), "dcl_tgsm_structured"},
   {1, 2, 2, 0x3F00, 0x4, C(0x20, 0x20), "ld_uav_typed store_uav_typed"},
   {1, 2, 2, 0x3F88, 0x4, C(0x40, 0x20), "store_raw"},
   {1, 3, 2, 0x3FFF, 0x4, C(0x40, 0x40, 0x20), "ld_structured"},
   {1, 3, 2, 0x3F88, 0x4, C(0x40, 0x40, 0x20), "store_structured"},
   {1, 2, 2, 0x3F00, 0x400, C(0x20, 0x40), "atomic_and atomic_or atomic_xor atomic_umax atomic_umin"},
   {1, 3, 2, 0x3F00, 0x400, C(0x20, 0x40, 0x40), "atomic_cmp_store"},
   {1, 2, 3, 0x3F00, 0x400, C(0x20, 0x40), "atomic_iadd atomic_imax atomic_imin"},
   {1, 1, 0, 0x3F00, 0x400, C(), "imm_atomic_alloc imm_atomic_consume"},
   {2, 2, 3, 0x3F00, 0x400, C(0x20, 0x40), "imm_atomic_iadd imm_atomic_imax imm_atomic_imin"},
   {2, 2, 2, 0x3F00, 0x400, C(0x20, 0x40), "imm_atomic_and imm_atomic_or imm_atomic_xor "
                                           "imm_atomic_exch imm_atomic_umax imm_atomic_umin"},
   {2, 3, 2, 0x3F00, 0x400, C(0x20, 0x40, 0x40), "imm_atomic_cmp_exch"},
   {0, 0, 0, 0x3F88, 0, C(), "sync"},
   {1, 2, 4, 0x3F00, 0x5, C(0x38, 0x38), "dadd dmax dmin dmul deq dge dlt dne ddiv"},
   {1, 1, 4, 0x3F00, 0x5, C(0x38), "dmov drcp"},
   {1, 3, 4, 0x3F00, 0x5, C(0x20, 0x38, 0x38), "dmovc"},
   {1, 1, 4, 0x3F00, 0x4, C(0x38), "dtof dtoi dtou"},
   {1, 2, 3, 0x1000, 0x4, C(0x20, 0x20), "eval_snapped"},
   {1, 2, 2, 0x1000, 0x4, C(0x20, 0x40), "eval_sample_index"},
   {1, 1, 0, 0x1000, 0x4, C(0x20), "eval_centroid"},
   {0, 0, 0, 0x0800, 0, C(), "dcl_gs_instance_count"},
   {1, 3, 4, 0x3F00, 0x5, C(0x38, 0x38, 0x38), "dfma"},
   {1, 1, 3, 0x3F00, 0x4, C(0x28), "itod"},
};

#undef C

constexpr int
FindOpcode(std::string_view name)
{
   for (uint32 i = 0; i < SM4_OPCODE_COUNT; i++) {
      if (name == kNames[i]) {
         return int(i);
      }
   }
   return -1;
}

struct Table {
   std::array<SM4OpcodeInfo, SM4_OPCODE_COUNT> rows{};
   bool complete = true;
};

/* Spreads the groups into rows; every opcode must be named exactly once. */
constexpr Table
BuildTable()
{
   Table t;
   std::array<int, SM4_OPCODE_COUNT> seen{};
   for (const Group &g : kGroups) {
      std::string_view list(g.opcodes);
      while (!list.empty()) {
         size_t space = list.find(' ');
         std::string_view name = list.substr(0, space);
         list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
         if (name.empty()) {
            continue;
         }
         int op = FindOpcode(name);
         if (op < 0) {
            t.complete = false;
            continue;
         }
         SM4OpcodeInfo &row = t.rows[size_t(op)];
         row.name = kNames[op];
         row.dstCount = g.dst;
         row.srcCount = g.src;
         row.numericType = g.numericType;
         row.stageMask = g.stageMask;
         row.dstClass = g.dstClass;
         for (size_t i = 0; i < 5; i++) {
            row.srcClass[i] = g.srcClass[i];
         }
         seen[size_t(op)]++;
      }
   }
   for (int n : seen) {
      if (n != 1) {
         t.complete = false;
      }
   }
   return t;
}

/* Spread once, on first use; a group naming an unknown or repeated opcode is a build fault. */
const Table &
GetTable()
{
   static const Table table = [] {
      Table t = BuildTable();
      VERIFY(t.complete);
      return t;
   }();
   return table;
}

constexpr SM4OpcodeInfo kExtensionRows[3] = {
   {"idiv", 2, 2, 0, 0, 0x3FFF, 0, {}},
   {"dfrc", 1, 1, 0, 4, 0x3F00, 0x5, {0x38}},
   {"drsq", 1, 1, 0, 4, 0x3F00, 0x5, {0x38}},
};

} // namespace


const SM4OpcodeInfo *
ShaderParseSM4_GetOpcodeInfo(uint32 opcode, uint32 subOpcode)
{
   if (opcode == SM4_OPCODE_TESSIL) {
      return subOpcode < 3 ? &kExtensionRows[subOpcode] : NULL;
   }
   if (opcode >= SM4_OPCODE_COUNT) {
      return NULL;
   }
   return &GetTable().rows[opcode];
}
