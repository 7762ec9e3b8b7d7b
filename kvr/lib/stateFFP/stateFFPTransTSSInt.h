/*
 * stateFFPTransTSSInt.h --
 *
 *    The texture-operation table of the texture-stage emulation, one row
 *    per value of the 5-bit operation field of a stage record, generated
 *    by gen/gen_tss_ops.py.
 */

#ifndef STATE_FFP_TRANS_TSS_INT_H
#define STATE_FFP_TRANS_TSS_INT_H

#include "stateFFPTransTSS.h"

#define STATE_FFP_TSS_OP_COUNT 32

extern const StateFFPTSSOpDesc StateFFPTransTSSOps[STATE_FFP_TSS_OP_COUNT];

#endif /* STATE_FFP_TRANS_TSS_INT_H */
