/*
 * msg.cpp --
 *
 *    The message state, the per-thread pending lists and the delivery of
 *    messages through the callback table: posts, questions, progress and
 *    hints.
 *
 *    Each thread's record (its pending list and its callback overrides) is
 *    used by that thread alone, without a lock. The records live in a
 *    table keyed by thread id, which is changed only under the message
 *    lock; a thread finds its own record through a per-thread cache.
 */

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hashTable.h"
#include "log.h"
#include "msgInt.h"
#include "preference.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

#define MSG_DASHES "----------------------------------------\n"

const char *const Msg_ButtonsOK[] = {
   "@&!*@*@(button.ok)OK", NULL,
};
const char *const Msg_ButtonsOKCancel[] = {
   "@&!*@*@(button.ok)OK", "@&!*@*@(button.cancel)Cancel", NULL,
};
const char *const Msg_ButtonsRetryCancel[] = {
   "@&!*@*@(button.retry)_Retry", "@&!*@*@(button.cancel)Cancel", NULL,
};
const char *const Msg_ButtonsRetryAbort[] = {
   "@&!*@*@(button.retry)_Retry", "@&!*@*@(button.abort)Cancel", NULL,
};
const char *const Msg_ButtonsYesNo[] = {
   "@&!*@*@(button.yes)_Yes", "@&!*@*@(button.no)_No", NULL,
};

MsgState msgState;

static MXUserRecLock *msgLock;
/* Changes whenever the state is made anew, so that old caches are stale. */
static std::atomic<uint64> msgGeneration{1};

/* The result buffer of Msg_GetMessages and Msg_GetMessagesAndReset. */
static char *msgMessagesBuffer;

struct MsgThreadState {
   MsgCallbackTable overrides;
   MsgList *head;               /* oldest first */
   MsgList *tail;
};

static thread_local MsgThreadState *msgThreadCache;
static thread_local uint64 msgThreadCacheGeneration;


/*
 *-----------------------------------------------------------------------------
 * State and lock
 *-----------------------------------------------------------------------------
 */

static void
MsgFreeThreadState(void *value)
{
   MsgThreadState *ts = (MsgThreadState *)value;

   MsgList_Free(ts->head);
   free(ts);
}


MXUserRecLock *
MsgLock(void)
{
   MXUserRecLock *lock = MXUser_CreateRecLockOnce(&msgLock, "msgLock",
                                                  MSG_LOCK_RANK);

   MXUser_AcquireRecLock(lock);
   if (!msgState.initialised) {
      memset(&msgState.callbacks, 0, sizeof msgState.callbacks);
      msgState.callbacks.post = MsgTerminalPost;
      msgState.callbacks.question = MsgTerminalQuestion;
      msgState.callbacks.progress = MsgTerminalProgress;
      msgState.callbacks.hint = MsgTerminalHint;
      msgState.threadStates = HashTable_Alloc(128, HashTableKeyInt | HashTableFlagAtomic,
                                              MsgFreeThreadState);
      msgState.exited = FALSE;
      msgState.initialised = TRUE;
      msgGeneration.fetch_add(1);
   }
   return lock;
}


void
MsgUnlock(void)
{
   MXUser_ReleaseRecLock(__atomic_load_n(&msgLock, __ATOMIC_ACQUIRE));
}


/*
 * The calling thread's record, made when create is set. A record found in
 * the table that this thread's cache does not know belongs to an ended
 * thread whose id was reused: it starts over empty.
 */
static MsgThreadState *
MsgGetThreadState(Bool create)
{
   if (msgThreadCache != NULL &&
       msgThreadCacheGeneration == msgGeneration.load(std::memory_order_acquire)) {
      return msgThreadCache;
   }

   MsgLockGuard guard;
   const void *key = (const void *)(uintptr_t)VThread_CurID();
   void *value = NULL;
   MsgThreadState *ts;

   if (HashTable_Lookup(msgState.threadStates, key, &value)) {
      ts = (MsgThreadState *)value;
      MsgList_Free(ts->head);
      memset(ts, 0, sizeof *ts);
   } else if (create) {
      ts = (MsgThreadState *)Util_CallocOrPanic(1, sizeof *ts);
      HashTable_Insert(msgState.threadStates, key, ts);
   } else {
      return NULL;
   }
   msgThreadCache = ts;
   msgThreadCacheGeneration = msgGeneration.load();
   return ts;
}


void
Msg_ThreadExit(void)
{
   MXUserRecLock *lock = __atomic_load_n(&msgLock, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      return;
   }
   MXUser_AcquireRecLock(lock);
   if (msgState.initialised && !msgState.exited) {
      HashTable_Delete(msgState.threadStates,
                       (const void *)(uintptr_t)VThread_CurID());
   }
   msgThreadCache = NULL;
   MXUser_ReleaseRecLock(lock);
}


void
Msg_Exit(void)
{
   MXUserRecLock *lock = __atomic_load_n(&msgLock, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      return;
   }
   MXUser_AcquireRecLock(lock);
   if (msgState.initialised) {
      HashTable_Free(msgState.threadStates);
      msgState.threadStates = NULL;
      Dictionary_Destroy(msgState.catalogue);
      msgState.catalogue = NULL;
      free(msgState.locale);
      msgState.locale = NULL;
      memset(&msgState.callbacks, 0, sizeof msgState.callbacks);
      memset(msgState.severityCaptions, 0, sizeof msgState.severityCaptions);
      free(msgMessagesBuffer);
      msgMessagesBuffer = NULL;
      msgState.initialised = FALSE;
      msgState.exited = TRUE;
      msgGeneration.fetch_add(1);
   }
   msgThreadCache = NULL;
   __atomic_store_n(&msgLock, (MXUserRecLock *)NULL, __ATOMIC_RELEASE);
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}


/*
 *-----------------------------------------------------------------------------
 * Pending messages
 *-----------------------------------------------------------------------------
 */

/* Appends a chain (oldest first) to the thread's pending list. */
static void
MsgAppendPending(MsgThreadState *ts, MsgList *chain)
{
   if (chain == NULL) {
      return;
   }
   if (ts->tail == NULL) {
      ts->head = chain;
   } else {
      ts->tail->next = chain;
   }
   while (chain->next != NULL) {
      chain = chain->next;
   }
   ts->tail = chain;
}


static MsgList *
MsgDetachPending(void)
{
   MsgThreadState *ts = MsgGetThreadState(FALSE);
   MsgList *list;

   if (ts == NULL) {
      return NULL;
   }
   list = ts->head;
   ts->head = ts->tail = NULL;
   return list;
}


MsgList *
Msg_QueueV(const char *idFmt, va_list args)
{
   MsgList *m = MsgList_VCreate(idFmt, args);

   MsgAppendPending(MsgGetThreadState(TRUE), m);
   return m;
}


MsgList *
Msg_QueueFmt(const char *idFmt, ...)
{
   va_list args;
   MsgList *m;

   va_start(args, idFmt);
   m = Msg_QueueV(idFmt, args);
   va_end(args);
   return m;
}


void
Msg_QueueStr(const char *idText)
{
   MsgAppendPending(MsgGetThreadState(TRUE), MsgList_CreateStr(idText));
}


void
Msg_AppendMsgList(const MsgList *messages)
{
   MsgList *copy = MsgList_Copy(messages);
   MsgList *reversed = NULL;

   /* A MsgList runs newest first; the pending list runs oldest first. */
   while (copy != NULL) {
      MsgList *next = copy->next;
      copy->next = reversed;
      reversed = copy;
      copy = next;
   }
   if (reversed != NULL) {
      MsgAppendPending(MsgGetThreadState(TRUE), reversed);
   }
}


Bool
Msg_HasPending(void)
{
   MsgThreadState *ts = MsgGetThreadState(FALSE);

   return ts != NULL && ts->head != NULL;
}


const MsgList *
Msg_PeekPending(void)
{
   MsgThreadState *ts = MsgGetThreadState(FALSE);

   return ts != NULL ? ts->head : NULL;
}


MsgList *
Msg_TakePending(void)
{
   return MsgDetachPending();
}


/* "<name>:[ caption]", the messages and a line of dashes. */
static void
MsgLogList(const char *name, const char *caption, const MsgList *list)
{
   Log_Info("%s:%s%s\n", name, caption[0] != '\0' ? " " : "", caption);
   MsgList_Log(list);
   Log_Info(MSG_DASHES);
}


void
Msg_Reset(Bool log)
{
   MsgList *list = MsgDetachPending();

   if (log) {
      MsgLogList("Msg_Reset", "", list);
   }
   MsgList_Free(list);
}


void
Msg_LogAndReset(void)
{
   MsgList *list = MsgDetachPending();

   MsgList_Log(list);
   MsgList_Free(list);
}


static const char *
MsgKeepMessages(char *text)
{
   MsgLockGuard guard;

   free(msgMessagesBuffer);
   msgMessagesBuffer = text;
   return text;
}


const char *
Msg_GetMessages(void)
{
   return MsgKeepMessages(MsgLocalizeList(Msg_PeekPending()));
}


const char *
Msg_GetMessagesAndReset(void)
{
   MsgList *list = MsgDetachPending();
   const char *text = MsgKeepMessages(MsgLocalizeList(list));

   MsgList_Free(list);
   return text;
}


/*
 *-----------------------------------------------------------------------------
 * Callback tables
 *-----------------------------------------------------------------------------
 */

void
Msg_InstallCallbacks(const MsgCallbackTable *table)
{
   MsgLockGuard guard;

   msgState.callbacks = *table;
}


void
Msg_CopyCallbacks(MsgCallbackTable *table)
{
   MsgLockGuard guard;

   *table = msgState.callbacks;
}


void
Msg_InstallThreadCallbacks(const MsgCallbackTable *table)
{
   MsgGetThreadState(TRUE)->overrides = *table;
}


void
Msg_CopyThreadCallbacks(MsgCallbackTable *table)
{
   *table = MsgGetThreadState(TRUE)->overrides;
}


/* The global table with the thread's overrides; slot 12 stays global. */
static MsgCallbackTable
MsgEffectiveCallbacks(void)
{
   MsgCallbackTable table;
   MsgThreadState *ts = MsgGetThreadState(FALSE);

   {
      MsgLockGuard guard;
      table = msgState.callbacks;
   }
   if (ts == NULL) {
      return table;
   }

#define MSG_OVERRIDE(slot)                  \
   if (ts->overrides.slot != NULL) {        \
      table.slot = ts->overrides.slot;      \
   }
   MSG_OVERRIDE(post);
   MSG_OVERRIDE(question);
   MSG_OVERRIDE(progress);
   MSG_OVERRIDE(hint);
   MSG_OVERRIDE(lazyProgressStart);
   MSG_OVERRIDE(lazyProgress);
   MSG_OVERRIDE(lazyProgressEnd);
   MSG_OVERRIDE(postList);
   MSG_OVERRIDE(questionList);
   MSG_OVERRIDE(progressList);
   MSG_OVERRIDE(hintList);
   MSG_OVERRIDE(lazyProgressStartList);
   MSG_OVERRIDE(postObserver);
#undef MSG_OVERRIDE
   return table;
}


void
Msg_RunPreErrorHook(void)
{
   void (*hook)(void);

   {
      MsgLockGuard guard;
      hook = msgState.callbacks.preErrorHook;
   }
   if (hook != NULL) {
      hook();
   }
}


/*
 *-----------------------------------------------------------------------------
 * Answer presets
 *-----------------------------------------------------------------------------
 */

int
MsgIsAnswered(const char *const *answers, int defaultAnswer, const char *msgID,
              int *answer)
{
   if (msgID != NULL) {
      char *preset = Config_ReadStringFmt(NULL, "answer.%s", msgID);

      if (preset != NULL) {
         char *wanted = MsgStripMnemonic(preset);
         int found = -1;

         for (int i = 0; answers[i] != NULL && found < 0; i++) {
            char *label = MsgStripMnemonic(MsgDefaultText(answers[i]));
            if (strcasecmp(label, wanted) == 0) {
               found = i;
            }
            free(label);
         }
         free(wanted);
         if (found >= 0) {
            Log_Info("%s: Using config default '%s' as the answer for '%s'\n",
                     "MsgIsAnswered", preset, msgID);
            free(preset);
            if (answer != NULL) {
               *answer = found;
            }
            return 2;
         }
         free(preset);
      }
   }

   if (Config_ReadBool(FALSE, "msg.autoAnswer")) {
      char *label = Msg_GetLabel(answers[defaultAnswer]);

      Log_Info("%s: Using builtin default '%s' as the answer for '%s'\n",
               "MsgIsAnswered", label, msgID);
      free(label);
      if (answer != NULL) {
         *answer = defaultAnswer;
      }
      return 1;
   }
   return 0;
}


/*
 *-----------------------------------------------------------------------------
 * Posting
 *-----------------------------------------------------------------------------
 */

void
Msg_Post(MsgSeverity severity, const char *msgID)
{
   MsgList *list;
   char *id = NULL;

   {
      MsgLockGuard guard;
      MsgThreadState *ts = MsgGetThreadState(FALSE);

      if (msgState.severityCaptions[0] == NULL) {
         for (uint32 i = 0; i < MSG_NUM_CAPTIONS; i++) {
            msgState.severityCaptions[i] = MsgSeverityCaption(i);
         }
      }
      if (msgID == NULL) {
         if (ts == NULL || ts->tail == NULL) {
            return;
         }
         msgID = ts->tail->id;
      }
      id = Util_StrdupOrPanic(msgID);
      list = MsgDetachPending();
      MsgLogList("Msg_Post",
                 severity < MSG_NUM_CAPTIONS ? msgState.severityCaptions[severity] : "",
                 list);
   }

   MsgCallbackTable cb = MsgEffectiveCallbacks();

   if (cb.postObserver != NULL) {
      cb.postObserver(severity, list);
   }
   if (MsgIsAnswered(Msg_ButtonsOK, 0, id, NULL) != 0) {
      goto out;
   }
   if (severity != MSG_ERROR && Config_ReadBool(FALSE, "msg.noOK")) {
      if (!Config_ReadBool(FALSE, "msg.noOKnoWarning")) {
         char *text = MsgLocalizeList(list);
         size_t len = strlen(text);

         /* The log adds the line end. */
         if (len > 0 && text[len - 1] == '\n') {
            text[len - 1] = '\0';
         }
         Log_Warning("MSG: %s\n", text);
         free(text);
      }
      goto out;
   }
   if (cb.postList != NULL) {
      cb.postList(severity, list);
   }
   if (cb.post != NULL) {
      char *text = MsgLocalizeList(list);
      cb.post(severity, id, text);
      free(text);
   }

out:
   MsgList_Free(list);
   free(id);
}


void
Msg_PostFmt(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   MsgList *m;
   char *id;

   va_start(args, idFmt);
   m = Msg_QueueV(idFmt, args);
   va_end(args);
   id = Util_StrdupOrPanic(m->id);
   Msg_Post(severity, id);
   free(id);
}


void
Msg_PostMsgList(MsgSeverity severity, const MsgList *messages)
{
   char *id = messages != NULL ? Util_StrdupOrPanic(messages->id) : NULL;

   Msg_AppendMsgList(messages);
   Msg_Post(severity, id);
   free(id);
}


/*
 *-----------------------------------------------------------------------------
 * Questions
 *-----------------------------------------------------------------------------
 */

static uint32
MsgCountAnswers(const char *const *answers)
{
   uint32 n = 0;

   while (n < MSG_MAX_ANSWERS && answers[n] != NULL) {
      n++;
   }
   return n;
}


int
Msg_Question(const char *const *answers, int defaultAnswer, const char *idFmt, ...)
{
   va_list args;
   MsgList *list;
   char *id;
   int answer = 0;
   uint32 count = 0;

   va_start(args, idFmt);
   id = Util_StrdupOrPanic(Msg_QueueV(idFmt, args)->id);
   va_end(args);
   list = MsgDetachPending();
   MsgLogList("Msg_Question", "", list);

   if (MsgIsAnswered(answers, defaultAnswer, id, &answer) != 0) {
      Msg_Reset(FALSE);
      Log_Info("%s: %s reply=%d\n", "MsgQuestion", id, answer);
      MsgList_Free(list);
      free(id);
      return answer;
   }

   MsgCallbackTable cb = MsgEffectiveCallbacks();

   /* Asks, and asks once more after an answer outside the list. */
   auto askTwice = [&](auto ask) {
      for (int attempt = 0; attempt < 2; attempt++) {
         answer = ask();
         if ((uint32)answer < count) {
            return;
         }
         if (attempt == 0) {
            Log_Info("%s: Invalid reply: %u (max = %u). Reposting question.\n",
                     "MsgQuestion", (uint32)answer, count - 1);
         }
      }
   };

   if (cb.question != NULL) {
      const char *labels[MSG_MAX_ANSWERS + 1] = { NULL };
      char *text = MsgLocalizeList(list);

      count = MsgCountAnswers(answers);
      for (uint32 i = 0; i < count; i++) {
         labels[i] = Msg_GetString(answers[i]);
      }
      askTwice([&] { return cb.question(labels, defaultAnswer, id, text); });
      for (uint32 i = 0; i < count; i++) {
         free((char *)labels[i]);
      }
      free(text);
   }
   if (cb.questionList != NULL) {
      count = MsgCountAnswers(answers);
      askTwice([&] { return cb.questionList(answers, defaultAnswer, list); });
   }
   if ((uint32)answer >= count) {
      Log_Info("%s: Invalid reply: %u (max = %u).  Using default value.\n",
               "MsgQuestion", (uint32)answer, count - 1);
      answer = defaultAnswer;
   }

   Log_Info("%s: %s reply=%d\n", "MsgQuestion", id, answer);
   MsgList_Free(list);
   free(id);
   return answer;
}


/*
 *-----------------------------------------------------------------------------
 * Progress
 *-----------------------------------------------------------------------------
 */

/*
 * The one-message list of a progress format, with its id copied into
 * idBuf; NULL without a format.
 */
static MsgList *
MsgProgressMessage(const char *caller, const char *idFmt, va_list args,
                   char *idBuf)
{
   MsgFmtArg *fmtArgs = NULL;
   int numArgs = 0;
   char *error = NULL;

   if (idFmt == NULL) {
      return NULL;
   }
   const char *format = MsgLookupId(idFmt, NULL, idBuf);
   if (!MsgFmt_GetArgsAlloc(format, args, &fmtArgs, &numArgs, &error)) {
      Panic("%s error: %s\nformat <%s>\n", caller, error, format);
   }

   MsgList *m = (MsgList *)Util_CallocOrPanic(1, sizeof *m);
   m->id = Util_StrdupOrPanic(idBuf);
   m->format = Util_StrdupOrPanic(format);
   m->args = fmtArgs;
   m->numArgs = (uint32)numArgs;
   return m;
}


static int
MsgProgressV(int percent, Bool allowCancel, const char *idFmt, va_list args)
{
   char id[MSG_MAX_ID + 1];
   MsgList *m = MsgProgressMessage("Msg_Progress", idFmt, args, id);
   MsgCallbackTable cb = MsgEffectiveCallbacks();
   int result = 0;

   if (cb.progress != NULL) {
      char *text = m != NULL ? MsgLocalizeList(m) : Util_StrdupOrPanic("");
      result = cb.progress(m != NULL ? id : NULL, text, percent, allowCancel);
      free(text);
   }
   if (cb.progressList != NULL) {
      result = cb.progressList(m, percent, allowCancel);
   }
   MsgList_Free(m);
   return result;
}


int
Msg_Progress(int percent, Bool allowCancel, const char *idFmt, ...)
{
   va_list args;
   int result;

   va_start(args, idFmt);
   result = MsgProgressV(percent, allowCancel, idFmt, args);
   va_end(args);
   return result;
}


int
Msg_ProgressScaled(int percent, int step, int numSteps, Bool allowCancel)
{
   if (numSteps == 0) {
      return Msg_Progress(percent, allowCancel, NULL);
   }
   if (percent == -1 || percent == 101) {
      return 0;
   }

   int begin = step * 100 / numSteps;
   int end = (step * 100 + 100) / numSteps;
   return Msg_Progress(begin + percent * (end - begin) / 100, allowCancel, NULL);
}


void *
Msg_LazyProgressStart(Bool allowCancel, const char *idFmt, ...)
{
   MsgCallbackTable cb = MsgEffectiveCallbacks();
   char id[MSG_MAX_ID + 1];
   va_list args;
   void *handle = NULL;

   if (cb.lazyProgressStart == NULL && cb.lazyProgressStartList == NULL) {
      return NULL;
   }
   va_start(args, idFmt);
   MsgList *m = MsgProgressMessage("Msg_LazyProgressStart", idFmt, args, id);
   va_end(args);

   if (cb.lazyProgressStart != NULL) {
      char *text = m != NULL ? MsgLocalizeList(m) : Util_StrdupOrPanic("");
      handle = cb.lazyProgressStart(m != NULL ? id : NULL, text, allowCancel);
      free(text);
   }
   if (cb.lazyProgressStartList != NULL) {
      handle = cb.lazyProgressStartList(m);
   }
   MsgList_Free(m);
   return handle;
}


int
Msg_LazyProgress(void *handle, Bool allowCancel, int percent, const char *idFmt, ...)
{
   MsgCallbackTable cb = MsgEffectiveCallbacks();
   char id[MSG_MAX_ID + 1];
   va_list args;
   int result;

   if (cb.lazyProgress == NULL) {
      return 0;
   }
   va_start(args, idFmt);
   MsgList *m = MsgProgressMessage("Msg_LazyProgress", idFmt, args, id);
   va_end(args);

   char *text = m != NULL ? MsgLocalizeList(m) : Util_StrdupOrPanic("");
   result = cb.lazyProgress(handle, m != NULL ? id : NULL, text, allowCancel, percent);
   free(text);
   MsgList_Free(m);
   return result;
}


int
Msg_LazyProgressEnd(void *handle)
{
   MsgCallbackTable cb = MsgEffectiveCallbacks();

   return cb.lazyProgressEnd != NULL ? cb.lazyProgressEnd(handle) : 0;
}


/*
 *-----------------------------------------------------------------------------
 * Hints
 *-----------------------------------------------------------------------------
 */

int
MsgHint(Bool okCancel, const MsgList *messages)
{
   const char *id = messages != NULL ? messages->id : NULL;
   int answer = 0;

   {
      char *text = messages != NULL
                      ? MsgFmt_Asprintf(NULL, messages->format, messages->args,
                                        (int)messages->numArgs)
                      : NULL;
      size_t len = text != NULL ? strlen(text) : 0;

      Log_Info("%s: %s\n%s%s---------------------------------------\n", "MsgHint",
               id, text != NULL ? text : "",
               len > 0 && text[len - 1] != '\n' ? "\n" : "");
      free(text);
   }

   switch (MsgIsAnswered(okCancel ? Msg_ButtonsOKCancel : Msg_ButtonsOK, 0, id,
                         &answer)) {
   case 2:
      return answer == 0 ? MSG_HINT_OK : MSG_HINT_CANCEL;
   case 1:
      return MSG_HINT_NOT_SHOWN;
   default:
      break;
   }

   if (Config_ReadBool(FALSE, "msg.noOK")) {
      Log_Info("%s: Not showing hint %s (%s).\n", "MsgHint", id, "msg.noOK");
      return MSG_HINT_NOT_SHOWN;
   }

   MsgCallbackTable cb = MsgEffectiveCallbacks();
   int result = MSG_HINT_NOT_SHOWN;

   if (cb.hint != NULL) {
      char *text = MsgLocalizeList(messages);
      result = cb.hint(okCancel, id, text);
      free(text);
   }
   if (cb.hintList != NULL) {
      MsgList *copy = MsgList_Copy(messages);
      result = cb.hintList(okCancel, copy);
      MsgList_Free(copy);
   }
   return result;
}


int
Msg_HintMsgList(Bool unused, Bool okCancel, const MsgList *messages)
{
   UNUSED_PARAM(unused);
   return MsgHint(okCancel, messages);
}


int
Msg_Hint(Bool unused, Bool okCancel, const char *idFmt, ...)
{
   va_list args;
   MsgList *m;
   int result;

   UNUSED_PARAM(unused);
   va_start(args, idFmt);
   m = MsgList_VCreate(idFmt, args);
   va_end(args);
   result = MsgHint(okCancel, m);
   MsgList_Free(m);
   return result;
}
