/*
 * shaderTrans.h --
 *
 *    The translation of DX10/11-level programs and SM1-3 vertex and pixel
 *    shaders into the shader intermediate form. A program is translated only
 *    after the parser accepted it.
 */

#ifndef SHADER_TRANS_H
#define SHADER_TRANS_H

#include "vm_basic_types.h"
#include "shaderParseSM4.h"
#include "shaderTransOptions.h"
#include "stateFFPKeys.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A parsed DX10/11-level program into a builder made for its type. False
 * when the program goes beyond what the builder holds; the caller then
 * destroys the builder and drops the program.
 */
Bool ShaderTransSM4_Translate(SM4Program *program, ShaderTransOptions *options,
                              ZarnEmitter *builder);
/* An SM1-3 vertex shader of tokenCount words for the draw's vertex key. */
Bool ShaderTransVS_TranslateVS(ZarnEmitter *builder, uint32 tokenCount,
                               const uint32 *tokens, const StateFFPVSKey *key,
                               const ShaderTransOptions *options);
/*
 * A ps_2_0, ps_2_x or ps_3_0 pixel shader for the draw's keys, with the
 * fixed-function pixel steps the keys ask for; of the vertex key only the
 * fog flags are read.
 */
Bool ShaderTransPS_TranslatePS(ZarnEmitter *builder, const StateFFPVSKey *vsKey,
                               const StateFFPPSKey *psKey, uint32 tokenCount,
                               const uint32 *tokens,
                               const ShaderTransOptions *options);

/*
 * A ps_1_0 to ps_1_4 pixel shader for the draw's keys, with the
 * fixed-function pixel steps the keys ask for and the colour clamped to
 * [0, 1]; of the vertex key only the fog flags and the projected stages
 * are read.
 */
Bool ShaderTransPS_TranslatePS1x(ZarnEmitter *builder, const StateFFPVSKey *vsKey,
                                 const StateFFPPSKey *psKey, uint32 tokenCount,
                                 const uint32 *tokens);

#ifdef __cplusplus
}
#endif

#endif /* SHADER_TRANS_H */
