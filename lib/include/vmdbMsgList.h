/*
 * vmdbMsgList.h --
 *
 *    Messages and questions as database subtrees: message lists written
 *    below a context's current path and read back, the text of the answer
 *    a user chose for a question, and the comparison and copying of a
 *    subtree between two contexts. Every operation restores the current
 *    path before it returns.
 */

#ifndef VMDB_MSG_LIST_H
#define VMDB_MSG_LIST_H

#include "msgList.h"
#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Replaces "msgList/" below the current path by the messages of list
 * (none: only removes it). Arguments of types that have no database
 * form (invalid, string16, string32) give -3 and leave no "msgList/".
 */
VmdbResult VmdbUtil_SetMsgList(VmdbCtx *ctx, const MsgList *list);
/*
 * Reads "msgList/" below the current path into a new list in position
 * order (*out NULL without messages); free it with MsgList_Free. Stored
 * lists with missing, repeated or out-of-range positions or argument
 * indices, or unknown argument types, give -2.
 */
VmdbResult VmdbUtil_AllocGetMsgList(VmdbCtx *ctx, MsgList **out);
/*
 * A new heap copy of the text of the answer in "input/choice" to the
 * question below the current path, or NULL for none.
 */
VmdbResult VmdbUtil_GetChoiceText(VmdbCtx *ctx, char **out);

/*
 * 1 when some value below firstPath differs from the value at the same
 * relative path below secondPath, else 0; or the walk's failure.
 */
VmdbResult VmdbUtil_SubtreeDiffers(VmdbCtx *first, VmdbCtx *second, const char *firstPath,
                                   const char *secondPath);
/* Writes the values below from at the same places below to, when they differ. */
VmdbResult VmdbUtil_CopySubtree(VmdbCtx *first, VmdbCtx *second, const char *from,
                                const char *to);
/* The same, writing every value. */
VmdbResult VmdbUtil_CopySubtreeAlways(VmdbCtx *first, VmdbCtx *second, const char *from,
                                      const char *to);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_MSG_LIST_H */
