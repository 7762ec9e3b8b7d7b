/*
 * msg.h --
 *
 *    Catalogue messages queued on the calling thread's pending list.
 *    (A stand-in that logs the messages until the message catalogue
 *    replaces this file.)
 */

#ifndef MSG_H
#define MSG_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MsgList;

struct MsgList *Msg_QueueFmt(const char *idFmt, ...);
struct MsgList *Msg_QueueV(const char *idFmt, va_list args);
void Msg_QueueStr(const char *idText);
Bool Msg_HasPending(void);
void Msg_Reset(Bool log);

#ifdef __cplusplus
}
#endif

#endif /* MSG_H */
