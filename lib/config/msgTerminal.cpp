/*
 * msgTerminal.cpp --
 *
 *    The default callbacks of the global table: messages go to the
 *    terminal, questions and hints are answered on standard input.
 *
 *    At the end of standard input a question answers its default and a
 *    hint its cancel choice (OK for a hint that has no cancel), so that
 *    nothing waits on input that cannot come.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "msgInt.h"
#include "productState.h"
#include "str.h"
#include "util.h"

#define MSG_TERMINAL_WIDTH 79
#define MSG_TITLE_SHOWN    64
#define MSG_LINE_MAX       1024

/* The title of the progress line, set by a negative percent. */
static char msgProgressTitle[MSG_TERMINAL_WIDTH + 1];


/* Formats through the system's own printf engine. */
static PRINTF_LIKE(2, 3) void
MsgPrint(FILE *stream, const char *fmt, ...)
{
   va_list args;
   char *text;

   va_start(args, fmt);
   text = Str_VasprintfOrPanic(NULL, fmt, args);
   va_end(args);
   fputs(text, stream);
   free(text);
}


const char *
MsgSeverityCaption(MsgSeverity severity)
{
   static const char *const captions[MSG_NUM_CAPTIONS] = {
      "@&!*@*@(msg.msg.info)Information",
      "@&!*@*@(msg.msg.info)Information",
      "@&!*@*@(msg.msg.warning)Warning",
      "@&!*@*@(msg.msg.error)Error",
      "@&!*@*@(msg.msg.configEditor)Configuration editor",
      "",
      "",
      "",
      "@&!*@*@(msg.msg.homePageInfo)Home page information",
   };

   return severity < MSG_NUM_CAPTIONS ? MsgDefaultText(captions[severity]) : "";
}


void
MsgTerminalPost(MsgSeverity severity, const char *msgID, const char *message)
{
   UNUSED_PARAM(msgID);
   MsgPrint(stderr, "\n%s %s:\n%s\n", ProductState_NameOrDefault(),
           MsgSeverityCaption(severity), message);
   fflush(stderr);
}


/*
 * Reads one line of at most MSG_LINE_MAX bytes and answers the number on
 * it when the line holds nothing else (blanks, tabs and CR may follow).
 * -1 for a line that is not a number, -2 at the end of input.
 */
static long
MsgReadNumber(void)
{
   char line[MSG_LINE_MAX + 1];
   char *end;
   long value;

   if (fgets(line, sizeof line, stdin) == NULL) {
      return -2;
   }
   if (strchr(line, '\n') == NULL && !feof(stdin)) {
      int c;
      while ((c = getchar()) != EOF && c != '\n') {
      }
      return -1;
   }
   errno = 0;
   value = strtol(line, &end, 10);
   if (end == line || errno != 0 || value < 0) {
      return -1;
   }
   while (*end == ' ' || *end == '\t' || *end == '\r') {
      end++;
   }
   return *end == '\n' || *end == '\0' ? value : -1;
}


int
MsgTerminalQuestion(const char *const *labels, int defaultAnswer,
                    const char *msgID, const char *message)
{
   char *title = Msg_GetString("@&!*@*@(msg.msg.question)Question");
   int count = 0;

   UNUSED_PARAM(msgID);
   MsgPrint(stdout, "\n\n%s %s:\n%s\n", ProductState_NameOrDefault(), title, message);
   free(title);
   for (; labels[count] != NULL; count++) {
      MsgPrint(stdout, "%d) %s\n", count, labels[count]);
   }
   MsgPrint(stdout, "\n");

   for (;;) {
      char *prompt = Msg_Format("@&!*@*@(msg.msg.chooseNumber)Select a number "
                                "from 0-%d: ", count - 1);
      fputs(prompt, stdout);
      fflush(stdout);
      free(prompt);

      long n = MsgReadNumber();
      if (n == -2) {
         return defaultAnswer;
      }
      if (n >= 0 && n < count) {
         return (int)n;
      }
   }
}


int
MsgTerminalProgress(const char *msgID, const char *message, int percent,
                    Bool allowCancel)
{
   UNUSED_PARAM(msgID);
   UNUSED_PARAM(allowCancel);

   if (percent < 0) {
      size_t len = strlen(message);
      if (len > 0 && message[len - 1] == '\n') {
         len--;
      }
      len = MIN(len, (size_t)MSG_TERMINAL_WIDTH);
      memcpy(msgProgressTitle, message, len);
      msgProgressTitle[len] = '\0';
   }

   char line[MSG_TERMINAL_WIDTH + 32];
   Str_Snprintf(line, sizeof line, "%.*s (%d%%)", MSG_TITLE_SHOWN, msgProgressTitle,
                percent);
   MsgPrint(stdout, "\r%-*.*s", MSG_TERMINAL_WIDTH, MSG_TERMINAL_WIDTH, line);
   if (percent > 100) {
      MsgPrint(stdout, "\n");
   }
   fflush(stdout);
   return 0;
}


int
MsgTerminalHint(Bool okCancel, const char *msgID, const char *message)
{
   char *title = Msg_GetString("@&!*@*@(msg.msg.hint)Hint");
   char *ok = Msg_GetLabel("@&!*@*@(button.ok)OK");
   int highest = okCancel ? 1 : 0;

   UNUSED_PARAM(msgID);
   MsgPrint(stdout, "\n\n%s %s:\n%s\n", ProductState_NameOrDefault(), title, message);
   MsgPrint(stdout, "%d) %s\n", 0, ok);
   if (okCancel) {
      char *cancel = Msg_GetLabel("@&!*@*@(button.cancel)Cancel");
      MsgPrint(stdout, "%d) %s\n", 1, cancel);
      free(cancel);
   }
   fflush(stdout);
   free(title);
   free(ok);

   for (;;) {
      long n = MsgReadNumber();
      if (n == -2) {
         return highest;
      }
      if (n >= 0 && n <= highest) {
         return (int)n;
      }
   }
}
