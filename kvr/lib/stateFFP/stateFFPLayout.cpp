/*
 * stateFFPLayout.cpp --
 *
 *    The layouts of the records that the translators, the fixed-function
 *    emulation and the 3D shim share: the translation options and the
 *    shader keys are hashed, compared and read by offset.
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
              offsetof(StateFFPVSKey, contextId) == 16 &&
              offsetof(StateFFPVSKey, declElement) == 52 &&
              offsetof(StateFFPVSKey, wrapMask) == STATE_FFP_VS_KEY_GS_OFFSET &&
              offsetof(StateFFPVSKey, gsContextId) == 196,
              "vertex key layout");
static_assert(sizeof(StateFFPPSKey) == 116 &&
              offsetof(StateFFPPSKey, contextId) == 12 &&
              offsetof(StateFFPPSKey, stage) == 20,
              "pixel key layout");
static_assert(offsetof(StateFFPShaderKeys, ps) == 200,
              "the pixel key follows the vertex key");
