/*
 * stateFFPLayout.cpp --
 *
 *    The layouts of the records that the translators, the fixed-function
 *    emulation and the 3D shim share: the translation options and the
 *    shader keys are hashed, compared and read by offset, the state-
 *    reference block travels whole from the builder to the shim.
 */

#include <stddef.h>

#include "shaderTransOptions.h"
#include "stateFFP.h"

static_assert(sizeof(ShaderTransOptions) == 24, "the options are 24 bytes");
static_assert(offsetof(ShaderTransOptions, noPackedYUY2) == 12 &&
              offsetof(ShaderTransOptions, maxAliasedLineWidth) == 16 &&
              offsetof(ShaderTransOptions, maxSmoothLineWidth) == 20,
              "options layout");
static_assert(sizeof(StateFFPVSKey) == 200 &&
              offsetof(StateFFPVSKey, ffpBits) == 4 &&
              offsetof(StateFFPVSKey, texCoordStageMask) == 8 &&
              offsetof(StateFFPVSKey, lightTypeCounts) == 9 &&
              offsetof(StateFFPVSKey, clipFlags) == 10 &&
              offsetof(StateFFPVSKey, vsId) == 12 &&
              offsetof(StateFFPVSKey, contextId) == 16 &&
              offsetof(StateFFPVSKey, stageTexCoord) == 20 &&
              offsetof(StateFFPVSKey, declElement) == 52 &&
              offsetof(StateFFPVSKey, wrapMask) == STATE_FFP_VS_KEY_GS_OFFSET &&
              offsetof(StateFFPVSKey, gsFlags) == 192 &&
              offsetof(StateFFPVSKey, gsContextId) == 196,
              "vertex key layout");
/* Stage s's colour-key format is the word at byte 28 + 12s. */
static_assert(sizeof(StateFFPPSKey) == 116 &&
              offsetof(StateFFPPSKey, psId) == 8 &&
              offsetof(StateFFPPSKey, contextId) == 12 &&
              offsetof(StateFFPPSKey, vsFlags) == 16 &&
              offsetof(StateFFPPSKey, stage) == 20 &&
              offsetof(StateFFPPSKey, stage) + 2 * sizeof(uint32) == 28,
              "pixel key layout");
static_assert(offsetof(StateFFPShaderKeys, ps) == 200,
              "the pixel key follows the vertex key");
static_assert(sizeof(StateRefEntry) == 12 &&
              offsetof(StateRefBlock, count) == 184 * 12 &&
              offsetof(StateRefBlock, usage) == 184 * 12 + 40 &&
              offsetof(StateRefBlock, definedConsts) == 184 * 12 + 48 &&
              sizeof(StateRefDefinedConst) == 20,
              "state-reference block layout");
static_assert(sizeof(StateFFPMatrixCache) == 4 + 7 * 64,
              "the matrix cache: dirty mask and seven matrices");
