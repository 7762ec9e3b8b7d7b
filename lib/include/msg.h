/*
 * msg.h --
 *
 *    Localisable messages on their way to the user. A text that may reach
 *    the user is written "@&!*@*@(" id ")" default-text; code queues such
 *    messages on the calling thread's pending list while it works, and the
 *    layer that decides to show them posts them, asks a question, reports
 *    progress or shows a hint. Posting and asking consume the thread's
 *    whole pending list.
 *
 *    Texts are localised through the catalogue of the current locale (a
 *    dictionary of id = translated format) and delivered through a table
 *    of callbacks: one global table, which starts with terminal defaults,
 *    and optional per-thread overrides.
 *
 *    Configuration: "msg.autoAnswer" answers every question with its
 *    default, "answer.<id>" presets the answer of one message by its label,
 *    "msg.noOK" keeps notices other than errors (and hints) from the user,
 *    "msg.noOKnoWarning" drops them without a log line.
 */

#ifndef MSG_H
#define MSG_H

#include <stdarg.h>

#include "vm_basic_types.h"
#include "msgList.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Severity of a posted message. */
typedef uint32 MsgSeverity;
#define MSG_INFO            0u
#define MSG_INFO_ALT        1u   /* shown as information */
#define MSG_WARNING         2u
#define MSG_ERROR           3u   /* never suppressed by configuration */
#define MSG_CONFIG_EDITOR   4u
#define MSG_HOME_PAGE_INFO  8u

/* Result of a hint. */
#define MSG_HINT_OK         0
#define MSG_HINT_CANCEL     1
#define MSG_HINT_NOT_SHOWN  2

/* A question takes at most this many answers. */
#define MSG_MAX_ANSWERS     9
/* Longest message id. */
#define MSG_MAX_ID          127

/* NULL-terminated answer lists; "_" marks a label's mnemonic letter. */
extern const char *const Msg_ButtonsOK[];
extern const char *const Msg_ButtonsOKCancel[];
extern const char *const Msg_ButtonsRetryCancel[];
extern const char *const Msg_ButtonsRetryAbort[];
extern const char *const Msg_ButtonsYesNo[];

/*
 * The fourteen delivery slots, each optional. Texts and lists handed to a
 * callback belong to this module and are freed after the call.
 */
typedef struct MsgCallbackTable {
   /* 0 */ void (*post)(MsgSeverity severity, const char *msgID,
                        const char *message);
   /* 1 */ int (*question)(const char *const *labels, int defaultAnswer,
                           const char *msgID, const char *message);
   /* 2 */ int (*progress)(const char *msgID, const char *message, int percent,
                           Bool allowCancel);
   /* 3 */ int (*hint)(Bool okCancel, const char *msgID, const char *message);
   /* 4 */ void *(*lazyProgressStart)(const char *msgID, const char *message,
                                      Bool allowCancel);
   /* 5 */ int (*lazyProgress)(void *handle, const char *msgID,
                               const char *message, Bool allowCancel,
                               int percent);
   /* 6 */ int (*lazyProgressEnd)(void *handle);
   /* 7 */ void (*postList)(MsgSeverity severity, MsgList *messages);
   /* 8 */ int (*questionList)(const char *const *answers, int defaultAnswer,
                               MsgList *messages);
   /* 9 */ int (*progressList)(MsgList *messages, int percent, Bool allowCancel);
   /* 10 */ int (*hintList)(Bool okCancel, MsgList *messages);
   /* 11 */ void *(*lazyProgressStartList)(MsgList *message);
   /* 12 */ void (*preErrorHook)(void);     /* global table only */
   /* 13 */ void (*postObserver)(MsgSeverity severity, MsgList *messages);
} MsgCallbackTable;


/* The calling thread's pending messages. */

/* Appends one message; answers its record, still owned by the list. */
MsgList *Msg_QueueFmt(const char *idFmt, ...) PRINTF_LIKE(1, 2);
MsgList *Msg_QueueV(const char *idFmt, va_list args) PRINTF_LIKE(1, 0);
/* Appends a message without arguments. */
void Msg_QueueStr(const char *idText);
/* Appends copies of a list's messages, oldest first. NULL does nothing. */
void Msg_AppendMsgList(const MsgList *messages);
Bool Msg_HasPending(void);
/* The pending list (oldest first), still owned by this module. */
const MsgList *Msg_PeekPending(void);
/* The pending list (oldest first), detached; the caller frees it. */
MsgList *Msg_TakePending(void);
/* Frees the pending list; with log, logs it first. */
void Msg_Reset(Bool log);
void Msg_LogAndReset(void);
/*
 * The localised text of the pending list in a process-wide buffer that
 * the next call of either replaces. The second also frees the list.
 */
const char *Msg_GetMessages(void);
const char *Msg_GetMessagesAndReset(void);


/* Localising. All results are new strings the caller frees. */

/* Every message localised and formatted, each ending with a line feed. */
char *Msg_FormatList(const MsgList *messages);
char *Msg_Format(const char *idFmt, ...) PRINTF_LIKE(1, 2);
char *Msg_VFormat(const char *idFmt, va_list args) PRINTF_LIKE(1, 0);
/* The localised text of an id-prefixed text, not formatted. */
char *Msg_GetString(const char *idText);
/* Msg_GetString when the text carries an id, else a copy; NULL for NULL. */
char *Msg_GetStringIfId(const char *text);
/* The localised label without its mnemonic marks ("__" keeps one "_"). */
char *Msg_GetLabel(const char *idLabel);
/* "0 bytes", "1 byte", "1023 bytes", "1.5 KB", "2 MB" ... */
char *Msg_FormatSizeInBytes(uint64 bytes);
/* The locale of the loaded catalogue, or NULL. */
char *Msg_GetLocale(void);


/* Delivering. */

void Msg_Post(MsgSeverity severity, const char *msgID);
void Msg_PostFmt(MsgSeverity severity, const char *idFmt, ...)
   PRINTF_LIKE(2, 3);
/* Queues copies of the list and posts them with the id of its head. */
void Msg_PostMsgList(MsgSeverity severity, const MsgList *messages);
/* The chosen answer, 0-based. */
int Msg_Question(const char *const *answers, int defaultAnswer,
                 const char *idFmt, ...) PRINTF_LIKE(3, 4);
/* The answer of the last progress callback called, 0 without one. */
int Msg_Progress(int percent, Bool allowCancel, const char *idFmt, ...)
   PRINTF_LIKE(3, 4);
int Msg_ProgressScaled(int percent, int step, int numSteps, Bool allowCancel);
void *Msg_LazyProgressStart(Bool allowCancel, const char *idFmt, ...)
   PRINTF_LIKE(2, 3);
int Msg_LazyProgress(void *handle, Bool allowCancel, int percent,
                     const char *idFmt, ...) PRINTF_LIKE(4, 5);
int Msg_LazyProgressEnd(void *handle);
/* Hints answer MSG_HINT_OK, MSG_HINT_CANCEL or MSG_HINT_NOT_SHOWN. */
int MsgHint(Bool okCancel, const MsgList *messages);
int Msg_HintMsgList(Bool unused, Bool okCancel, const MsgList *messages);
int Msg_Hint(Bool unused, Bool okCancel, const char *idFmt, ...)
   PRINTF_LIKE(3, 4);
/*
 * Whether the configuration answers a question: 0 no, 1 by msg.autoAnswer
 * (the default), 2 by answer.<id>. The answer goes to *answer when given.
 */
int MsgIsAnswered(const char *const *answers, int defaultAnswer,
                  const char *msgID, int *answer);
void Msg_RunPreErrorHook(void);


/* Set-up. */

void Msg_InstallCallbacks(const MsgCallbackTable *table);
void Msg_CopyCallbacks(MsgCallbackTable *table);
void Msg_InstallThreadCallbacks(const MsgCallbackTable *table);
void Msg_CopyThreadCallbacks(MsgCallbackTable *table);
/*
 * Loads <dir>/messages/<locale>/<name>.qmsg (without dir, under the
 * library directory) and makes it the catalogue; a NULL locale removes the
 * catalogue. A file that cannot be read leaves the current one.
 */
void Msg_SetLocaleEx(const char *locale, const char *name, const char *dir);
void Msg_LoadLocale(const char *locale, const char *name);
/* Adds a file's entries to the catalogue (or makes it the catalogue). */
Bool Msg_LoadMessageFile(const char *locale, const char *path);
/* Frees the calling thread's record; the thread library calls it. */
void Msg_ThreadExit(void);
/* Frees the whole message state. */
void Msg_Exit(void);

#ifdef __cplusplus
}
#endif

#endif /* MSG_H */
