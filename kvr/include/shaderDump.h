/*
 * shaderDump.h --
 *
 *    Diagnostic text of shader programs and of the 3D state that binds
 *    them: the disassemblers of parsed SM4/5 programs and of SM1-3 token
 *    arrays, the JSON dumps of a DX10-level and of a DX9-level context,
 *    the initializer text of a token array, and the recognition of a
 *    fixed set of pixel programs by their exact bytecode.
 *
 *    Every text is built in a DynBuf and handed back NUL-terminated; the
 *    caller frees it with free(). Nothing here fails on odd values: what
 *    has no name prints as an "UNKNOWN_..." or "???" form. The SM1-3
 *    disassembler reads guest words itself and never reads past the
 *    array: missing words read as 0.
 */

#ifndef SHADER_DUMP_H
#define SHADER_DUMP_H

#include "vm_basic_types.h"
#include "dynbuf.h"
#include "kvrHostOps.h"
#include "shaderParseSM4.h"

#ifdef __cplusplus
extern "C" {
#endif


/* SM4/5 disassembly of a program the parser accepted. */

char *ShaderDumpSM4_Disassemble(const SM4Program *program);
/* Logs the disassembly at info level, line by line when it is long. */
void ShaderDumpSM4_Log(const SM4Program *program);
/* Appends the input, output and patch-constant signature lists. */
void ShaderDumpSM4_PrintSignatures(DynBuf *buf, const SM4Program *program);


/* SM1-3 disassembly of wordCount words (the version token first). */

char *ShaderDumpSM3_Disassemble(const uint32 *tokens, uint32 wordCount);
void ShaderDumpSM3_Log(const uint32 *tokens, uint32 wordCount);


/* Known pixel programs. */

typedef uint32 ShaderTransKnownShaderKind; /* 0: not recognised, 1..7 */

/*
 * The kind of the listed program whose words are exactly these: among
 * the ps_2_0 programs when ps20, else among the ps_4_0 ones.
 */
ShaderTransKnownShaderKind ShaderTrans_IdentifyKnownShader(const uint32 *tokens,
                                                           uint32 wordCount,
                                                           Bool ps20);


/* DX10-level state. */

/* The context state as JSON on one line. */
char *StateDumpDX10_ToJSON(const DXContextState *state);
/* The words as the body of a C array initializer, six to the line. */
char *StateDumpDX10_TokensAsArrayText(const uint32 *tokens, uint32 wordCount);


/* DX9-level state. */

#define STATE_DUMP_D3D9_RENDER_STATES  100
#define STATE_DUMP_D3D9_TEXTURE_STAGES 8
#define STATE_DUMP_D3D9_TEXTURE_STATES 33
#define STATE_DUMP_D3D9_MATRICES       15
#define STATE_DUMP_D3D9_LIGHTS         8

/* A self-contained copy of a legacy context's state; it owns its tokens. */
typedef struct StateDumpD3D9Snapshot {
   int32 viewport[4];
   int32 scissorRect[4];
   float zRange[2];
   uint32 renderStates[STATE_DUMP_D3D9_RENDER_STATES];
   uint32 numTextureStages;
   uint32 textureStages[STATE_DUMP_D3D9_TEXTURE_STAGES][STATE_DUMP_D3D9_TEXTURE_STATES];
   uint32 face;
   float material[4][4];      /* diffuse, ambient, specular, emissive */
   float shininess;
   float clipPlanes[6][4];
   float matrices[STATE_DUMP_D3D9_MATRICES][16];
   uint32 numLights;
   LegacyLight lights[STATE_DUMP_D3D9_LIGHTS];
   LegacyShaderConstants shaderConsts[3]; /* vertex, pixel, one more */
   uint32 vertexShaderId;
   uint32 vertexShaderNumTokens;
   uint32 *vertexShaderTokens;
   uint32 pixelShaderId;
   uint32 pixelShaderNumTokens;
   uint32 *pixelShaderTokens;
} StateDumpD3D9Snapshot;

/* Clears the snapshot and copies the state into it; TRUE. */
Bool StateDumpD3D9_TakeSnapshot(const LegacyContextState *state,
                                StateDumpD3D9Snapshot *snapshot);
/* Frees the token copies and clears the snapshot. */
void StateDumpD3D9_FreeSnapshot(StateDumpD3D9Snapshot *snapshot);
char *StateDumpD3D9_ToJSON(const StateDumpD3D9Snapshot *snapshot);

/*
 * Names of render states (0-99), texture-stage states (0-33) and
 * transforms (0-15) and back; found, when given, tells whether a row
 * matched (names compare exactly).
 */
const char *StateDumpD3D9_RenderStateName(uint32 value, Bool *found);
const char *StateDumpD3D9_TextureStateName(uint32 value, Bool *found);
const char *StateDumpD3D9_TransformName(uint32 value, Bool *found);
uint32 StateDumpD3D9_RenderStateFromName(const char *name, Bool *found);
uint32 StateDumpD3D9_TextureStateFromName(const char *name, Bool *found);
uint32 StateDumpD3D9_TransformFromName(const char *name, Bool *found);

#ifdef __cplusplus
}
#endif

#endif /* SHADER_DUMP_H */
