/*
 * msgStandin.cpp --
 *
 *    Temporary message queue: queued messages are logged at once and no
 *    list is kept. The message catalogue replaces this file.
 */

#include "log.h"
#include "msg.h"
#include "str.h"

#include <stdlib.h>

struct MsgList *
Msg_QueueV(const char *idFmt, va_list args)
{
   char *text = Str_Vasprintf(NULL, idFmt, args);
   if (text != NULL) {
      Log_Info("Msg_Queue: %s", text);
      free(text);
   }
   return NULL;
}

struct MsgList *
Msg_QueueFmt(const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   Msg_QueueV(idFmt, args);
   va_end(args);
   return NULL;
}

void
Msg_QueueStr(const char *idText)
{
   Log_Info("Msg_Queue: %s", idText);
}

Bool
Msg_HasPending(void)
{
   return FALSE;
}

void
Msg_Reset(Bool log)
{
   (void)log;
}
