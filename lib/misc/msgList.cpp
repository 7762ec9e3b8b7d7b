/*
 * msgList.cpp --
 *
 *    Lists of localisable messages: each keeps its catalogue id, its
 *    default format and its parsed arguments until the list is posted,
 *    logged or freed.
 */

#include <string.h>

#include "log.h"
#include "msgList.h"
#include "str.h"
#include "util.h"

#define MSGLIST_LITERAL "@&!*@*@(msg.literal)%s"

/* "@&!*@*@(" id ")" format: the 8-byte marker and a closing parenthesis. */
static const char *
MsgListIdEnd(const char *text)
{
   if (text == NULL || strncmp(text, "@&!*@*@(", 8) != 0) {
      return NULL;
   }
   return strchr(text + 8, ')');
}

/*
 * The new message for an id-prefixed text, with its id and format and no
 * arguments yet. A text without an id is appended as a literal message
 * instead, and NULL answered; so is NULL for a missing list.
 */
static MsgList *
MsgListBegin(MsgList **list, const char *text)
{
   const char *idEnd = MsgListIdEnd(text);

   if (idEnd == NULL) {
      MsgList_Append(list, MSGLIST_LITERAL, text);
      return NULL;
   }
   if (list == NULL) {
      return NULL;
   }

   MsgList *m = (MsgList *)Util_CallocOrPanic(1, sizeof *m);
   m->id = Util_StrndupOrPanic(text + 8, (size_t)(idEnd - (text + 8)));
   m->format = Util_StrdupOrPanic(idEnd + 1);
   return m;
}


void
MsgList_VAppend(MsgList **list, const char *idFmt, va_list args)
{
   MsgList *m = MsgListBegin(list, idFmt);

   if (m == NULL) {
      return;
   }

   MsgFmtArg *fmtArgs;
   int numArgs;
   char *error;
   if (!MsgFmt_GetArgsAlloc(m->format, args, &fmtArgs, &numArgs, &error)) {
      Panic("%s error: %s\nformat <%s>\n", "MsgList_VAppend", error, m->format);
   }
   m->args = fmtArgs;
   m->numArgs = (uint32)numArgs;
   m->next = *list;
   *list = m;
}


void
MsgList_Append(MsgList **list, const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}


void
MsgList_AppendStr(MsgList **list, const char *idText)
{
   MsgList *m = MsgListBegin(list, idText);

   if (m != NULL) {
      m->next = *list;
      *list = m;
   }
}


MsgList *
MsgList_VCreate(const char *idFmt, va_list args)
{
   MsgList *list = NULL;

   MsgList_VAppend(&list, idFmt, args);
   return list;
}


MsgList *
MsgList_Create(const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   MsgList *list = MsgList_VCreate(idFmt, args);
   va_end(args);
   return list;
}


MsgList *
MsgList_CreateStr(const char *idText)
{
   MsgList *list = NULL;

   MsgList_AppendStr(&list, idText);
   return list;
}


void
MsgList_AppendList(MsgList **list, MsgList *appended)
{
   if (list == NULL || appended == NULL) {
      MsgList_Free(appended);
      return;
   }

   MsgList *last = appended;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = *list;
   *list = appended;
}


MsgList *
MsgList_Copy(const MsgList *list)
{
   MsgList *copy = NULL;
   MsgList **tail = &copy;

   for (const MsgList *m = list; m != NULL; m = m->next) {
      MsgList *c = (MsgList *)Util_CallocOrPanic(1, sizeof *c);
      c->id = Util_StrdupOrPanic(m->id);
      c->format = Util_StrdupOrPanic(m->format);
      c->numArgs = m->numArgs;
      if (m->numArgs > 0) {
         c->args = MsgFmt_CopyArgs(m->args, (int)m->numArgs);
         if (c->args == NULL) {
            UtilAllocationFailure();
         }
      }
      *tail = c;
      tail = &c->next;
   }
   return copy;
}


void
MsgList_Free(MsgList *list)
{
   while (list != NULL) {
      MsgList *next = list->next;
      free(list->id);
      free(list->format);
      MsgFmt_FreeArgs(list->args, (int)list->numArgs);
      free(list);
      list = next;
   }
}


/*
 * The text of one message. A format that does not format against its own
 * arguments (a text appended without parsing that contains a conversion)
 * is shown as it stands rather than lost.
 */
static char *
MsgListFormat(const MsgList *m)
{
   char *text = MsgFmt_Asprintf(NULL, m->format, m->args, (int)m->numArgs);

   return text != NULL ? text : Util_StrdupOrPanic(m->format);
}

static bool
MsgListEndsInNewline(const char *text)
{
   size_t len = strlen(text);

   return len > 0 && text[len - 1] == '\n';
}


char *
MsgList_ToString(const MsgList *list)
{
   if (list == NULL) {
      return NULL;
   }

   char *result = Util_StrdupOrPanic("");
   size_t len = 0;
   for (const MsgList *m = list; m != NULL; m = m->next) {
      char *text = MsgListFormat(m);
      size_t textLen = strlen(text);
      bool newline = !MsgListEndsInNewline(text);

      result = (char *)Util_ReallocOrPanic(result, len + textLen + newline + 1);
      memcpy(result + len, text, textLen);
      len += textLen;
      if (newline) {
         result[len++] = '\n';
      }
      result[len] = '\0';
      free(text);
   }
   return result;
}


void
MsgList_Log(const MsgList *list)
{
   for (const MsgList *m = list; m != NULL; m = m->next) {
      char *text = MsgListFormat(m);

      Log_Info("[%s] %s%s", m->id, text, MsgListEndsInNewline(text) ? "" : "\n");
      free(text);
   }
}


const char *
MsgList_FirstMsgId(const MsgList *list)
{
   if (list == NULL) {
      return NULL;
   }
   while (list->next != NULL) {
      list = list->next;
   }
   return list->id;
}


Bool
MsgList_HasMessages(const MsgList *list)
{
   return list != NULL;
}
