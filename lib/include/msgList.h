/*
 * msgList.h --
 *
 *    Lists of localisable messages on their way to the user. A routine that
 *    fails appends a message with its catalogue id and arguments; the caller
 *    later posts, logs or frees the whole list. Each message keeps its id,
 *    its default English format and its parsed arguments, so that the
 *    message catalogue can format it later in the user's language.
 *
 *    A message text is written "@&!*@*@(" id ")" format; text without that
 *    prefix is kept as the id "msg.literal" with the format "%s".
 */

#ifndef MSGLIST_H
#define MSGLIST_H

#include "vm_basic_types.h"
#include "msgfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One message; a list is a pointer to its first message (NULL when empty).
 * New messages go to the front, so the chain runs from the newest message
 * to the oldest.
 */
typedef struct MsgList MsgList;
struct MsgList {
   MsgList *next;
   char *id;            /* catalogue id, e.g. "msg.literal" */
   char *format;        /* default English format */
   MsgFmtArg *args;     /* parsed arguments, or NULL */
   uint32 numArgs;
};

/*
 * Add one message. A NULL list address does nothing. A format whose
 * arguments cannot be parsed is a programming error and panics.
 */
void MsgList_VAppend(MsgList **list, const char *idFmt, va_list args)
   PRINTF_LIKE(2, 0);
void MsgList_Append(MsgList **list, const char *idFmt, ...) PRINTF_LIKE(2, 3);
/* Add one message without arguments; the text is kept as it is. */
void MsgList_AppendStr(MsgList **list, const char *idText);

/* A new list of one message. */
MsgList *MsgList_VCreate(const char *idFmt, va_list args) PRINTF_LIKE(1, 0);
MsgList *MsgList_Create(const char *idFmt, ...) PRINTF_LIKE(1, 2);
MsgList *MsgList_CreateStr(const char *idText);

/* Moves the messages of appended in front of those of *list. */
void MsgList_AppendList(MsgList **list, MsgList *appended);

/* A deep copy in the same order. */
MsgList *MsgList_Copy(const MsgList *list);
void MsgList_Free(MsgList *list);

/*
 * All messages formatted, newest first, each ended by a line feed (one is
 * added to a text without one). NULL for the empty list; the caller frees.
 */
char *MsgList_ToString(const MsgList *list);
/* Logs every message as "[id] text". */
void MsgList_Log(const MsgList *list);

/* The id of the message added first, NULL for the empty list. */
const char *MsgList_FirstMsgId(const MsgList *list);
Bool MsgList_HasMessages(const MsgList *list);

#ifdef __cplusplus
}
#endif

#endif /* MSGLIST_H */
