/*
 * GLShaderZarnCommon.cpp --
 *
 *    What every part of the GLSL generator shares: the register naming
 *    tables of the six stages, the working op table with its helper
 *    overrides, the definition-time entry and the signature dump.
 */

#include <string.h>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "shaderDump.h"
#include "stateRef.h"
#include "vm_assert.h"
#include "zarnScan.h"

ZarnGLSLOpInfo GLShaderZarnWorkingOpTable[ZARN_OPCODE_COUNT];

namespace {

constexpr uint32 kStages = 6;

/*
 * Per register file, the name patterns of the vertex, pixel, geometry,
 * hull, domain and compute stages. A pattern's %s places take the array
 * or vertex index first and the element index second; "" has no name.
 */
const char *const kNames[kStages][ZARN_FILE_COUNT] = {
   /* vertex */
   { "", "C%s[%s]", "V%s[%s]", "O%s[%s]", "R%s[%s]", "SV%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "CI%s[%s]", "CB%s[%s]", "vc%s[%s]", "", "CS%s[%s]", "", "", "",
     "", "", "", "", "", "", "", "U%s%s", "", "", "", "", "", "", "", "", "", "", "CC", "FB",
     "FT", "FP", "" },
   /* pixel */
   { "", "FC%s[%s]", "V%s[%s]", "O%s[%s]", "R%s[%s]", "S%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "FCI%s[%s]", "FCB%s[%s]", "pc%s[%s]", "", "FCS%s[%s]", "oDepth",
     "", "oMask", "", "", "", "", "", "", "", "U%s%s", "iMask", "", "", "oDepth", "oDepth", "",
     "", "", "", "", "CC", "FB", "FT", "FP", "" },
   /* geometry */
   { "", "GC%s[%s]", "V[%s*%s+%s]", "O%s[%s]", "R%s[%s]", "SG%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "GCI%s[%s]", "GCB%s[%s]", "gc%s[%s]", "primID", "GCS%s[%s]", "",
     "", "", "", "", "", "", "", "gsInstanceID", "", "U%s%s", "", "", "", "", "", "", "", "",
     "", "", "CC", "FB", "FT", "FP", "" },
   /* hull */
   { "", "HC%s[%s]", "V[%s*dim+%s]", "O%s[%s]", "R%s[%s]", "STC%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "HCI%s[%s]", "HCB%s[%s]", "hc%s[%s]", "primID", "HCS%s[%s]",
     "oDepth", "", "oMask", "ctrlPtID", "instID", "", "V[%s*dim+%s]", "", "",
     "patch_const[%s]", "U%s%s", "", "instID", "ds_generic%s[%s]", "oDepth", "oDepth", "", "",
     "", "", "", "CC", "FB", "FT", "FP", "" },
   /* domain */
   { "", "DC%s[%s]", "V[%s*%s+%s]", "O%s[%s]", "R%s[%s]", "STE%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "DCI%s[%s]", "DCB%s[%s]", "dc%s[%s]", "primID", "DCS%s[%s]",
     "oDepth", "", "oMask", "ctrlPtID", "", "domainPt", "V[%s*%s+%s]", "", "", "patch_const[%s]",
     "U%s%s", "", "", "", "", "", "", "", "", "", "", "CC", "FB", "FT", "FP", "" },
   /* compute */
   { "", "CC%s[%s]", "V[%s*%s+%s]", "O%s[%s]", "R%s[%s]", "SC%s%s", "I%s[%s]", "IA%s[%s]",
     "RA%s[%s]", "RSRC%s[%s]", "CCI%s[%s]", "CCB%s[%s]", "cc%s[%s]", "primID", "CCS%s[%s]", "",
     "", "", "", "", "", "", "", "", "", "U%s%s", "", "", "", "", "", "tid", "gid", "tid_g",
     "tid_gf", "TGSM%s", "CC", "FB", "FT", "FP", "" },
};

/*
 * A helper override: when its predicate holds at initialisation, the
 * opcode's helper text is replaced. Later rows replace earlier ones.
 */
struct HelperOverride {
   bool (*predicate)();
   uint32 opcode;
   const char *helperText;
};

bool
Glsl400()
{
   return glManager.glslLevel == GLMANAGER_GLSL_400;
}

bool
UintBitwiseIssue()
{
   return glManager.quirks.uintBitwiseIssue != 0;
}

bool
BuggyMix()
{
   return glManager.quirks.buggyGLSLMix != 0;
}

bool
BothQuirks()
{
   return UintBitwiseIssue() && BuggyMix();
}

const HelperOverride kOverrides[] = {
   { Glsl400, ZARN_OP_UMUL,
     "#define UMUL_LO(v0, v1) uintBitsToFloat(floatBitsToUint(v0) * floatBitsToUint(v1))\n"
     "vec4 UMUL_HI(vec4 v0, vec4 v1) { uvec4 hi, lo; "
     "umulExtended(floatBitsToUint(v0), floatBitsToUint(v1), hi, lo); "
     "return uintBitsToFloat(hi); }" },
   { Glsl400, ZARN_OP_IMUL,
     "#define IMUL_LO(v0, v1) intBitsToFloat(floatBitsToInt(v0) * floatBitsToInt(v1))\n"
     "vec4 IMUL_HI(vec4 v0, vec4 v1) { ivec4 hi, lo; "
     "imulExtended(floatBitsToInt(v0), floatBitsToInt(v1), hi, lo); "
     "return intBitsToFloat(hi); }" },
   { UintBitwiseIssue, ZARN_OP_AND,
     "#define AND(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) & "
     "floatBitsToUint(v1)))))\n" },
   { UintBitwiseIssue, ZARN_OP_OR,
     "#define OR(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) | "
     "floatBitsToUint(v1)))))\n" },
   { UintBitwiseIssue, ZARN_OP_XOR,
     "#define XOR(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) ^ "
     "floatBitsToUint(v1)))))\n" },
   { BuggyMix, ZARN_OP_CMP,
     "vec4 CMP(vec4 v0, vec4 v1, vec4 v2) { uvec4 mask = uvec4(0) - "
     "uvec4(greaterThanEqual(v0, vec4(0.0f))); return uintBitsToFloat((mask & "
     "floatBitsToUint(v2)) | (~mask & floatBitsToUint(v1))); }" },
   { BuggyMix, ZARN_OP_MOVC,
     "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) { uvec4 mask = uvec4(0) - "
     "uvec4(bvec4(floatBitsToUint(v0))); return uintBitsToFloat((mask & "
     "floatBitsToUint(v1)) | (~mask & floatBitsToUint(v2))); }" },
   { BothQuirks, ZARN_OP_CMP,
     "vec4 CMP(vec4 v0, vec4 v1, vec4 v2) { bvec4 b = greaterThanEqual(v0, vec4(0.0f)); "
     "return vec4(b.x ? v2.x : v1.x, b.y ? v2.y : v1.y, b.z ? v2.z : v1.z, "
     "b.w ? v2.w : v1.w); }" },
   { BothQuirks, ZARN_OP_MOVC,
     "vec4 MOVC(vec4 v0, vec4 v1, vec4 v2) { bvec4 b = bvec4(floatBitsToUint(v0)); "
     "return vec4(b.x ? v1.x : v2.x, b.y ? v1.y : v2.y, b.z ? v1.z : v2.z, "
     "b.w ? v1.w : v2.w); }" },
};

/* A record's text: a copy of the buffer's bytes in memory group 49. */
char *
CopyText(const DynBuf &buf)
{
   char *text = static_cast<char *>(KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLSHADER, buf.size + 1));
   if (buf.size != 0) {
      memcpy(text, buf.data, buf.size);
   }
   text[buf.size] = '\0';
   return text;
}

} // namespace


const char *const *
GLShaderZarnGetNamingTable(uint32 stage)
{
   if (stage >= kStages) {
      NOT_REACHED();
   }
   return kNames[stage];
}


char
GLShaderZarnStageLetter(uint32 stage)
{
   if (stage >= kStages) {
      NOT_REACHED();
   }
   return "vpghdc"[stage];
}


void
GLShaderZarn_InitOpTable(void)
{
   memcpy(GLShaderZarnWorkingOpTable, GLShaderZarnOpTable, sizeof GLShaderZarnWorkingOpTable);
   for (const HelperOverride &o : kOverrides) {
      if (o.predicate()) {
         GLShaderZarnWorkingOpTable[o.opcode].helperText = o.helperText;
      }
   }
}


void
GLShaderZarnFreeTexts(GLShaderZarnShader *shader)
{
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->declarations);
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->body);
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->definedConsts);
   shader->declarations = NULL;
   shader->body = NULL;
   shader->definedConsts = NULL;
   shader->definedConstCount = 0;
}


void
GLShaderZarnSetDefinedConsts(GLShaderZarnShader *shader, const StateRefDefinedConst *consts,
                             uint32 count)
{
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->definedConsts);
   shader->definedConsts = NULL;
   shader->definedConstCount = 0;
   if (consts == NULL || count == 0) {
      return;
   }
   count = MIN(count, (uint32)STATE_REF_MAX_DEFINED_CONSTS);
   shader->definedConsts = static_cast<StateRefDefinedConst *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, count, sizeof *consts));
   memcpy(shader->definedConsts, consts, count * sizeof *consts);
   shader->definedConstCount = count;
}


/* Replaces the record's texts by the two buffers' contents. */
void
GLShaderZarnStoreTexts(GLShaderZarnShader *shader, const DynBuf *declarations,
                       const DynBuf *body)
{
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->declarations);
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader->body);
   shader->declarations = CopyText(*declarations);
   shader->body = CopyText(*body);
}


Bool
GLShaderZarn_TranslateShader(GLShaderZarnShader *shader, uint32 stage, const uint32 *program,
                             const SM4Program *signatures)
{
   if (!ZarnScan_Program(program, stage, &shader->scan, &shader->interfaces,
                         &shader->bindings)) {
      Log_Warning("GLShader: The program of a stage %u shader cannot be scanned; "
                  "it is defined without text.\n", stage);
      DynBuf empty;
      DynBuf_Init(&empty);
      GLShaderZarnStoreTexts(shader, &empty, &empty);
      shader->info.stage = stage;
      return TRUE;
   }
   return TranslateBody(stage, shader, program, signatures);
}


char *
GLShaderZarn_DumpSignatures(const SM4Program *signatures)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   if (signatures != NULL) {
      ShaderDumpSM4_PrintSignatures(&buf, signatures);
   }
   return DynBuf_DetachString(&buf);
}
