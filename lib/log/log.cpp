/*
 * log.cpp --
 *
 *    The logging core: the process-wide log state with its lock, the
 *    entry points, the thresholds, and the list of outputs.
 *
 *    A message is judged against its thresholds first; one that nothing
 *    lets through costs a single comparison against logGate. A message
 *    that passes is formatted and given its line header before the lock is
 *    taken, so the lock is held only while the lines are written.
 */

#include <errno.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "logInt.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

#define LOG_MAX_OUTPUTS       10
#define LOG_STACK_BUFFER_SIZE 319
#define LOG_OVERFLOW_SIZE     32768
#define LOG_LOCK_RANK         0xFF000002u

static const LogLevelDesc logLevels[LOG_NUM_LEVELS] = {
   {  0, "audit",   'A' },
   {  1, "panic",   'E' },
   {  2, "error",   'E' },
   {  3, "warning", 'W' },
   {  4, "notice",  'I' },
   {  5, "info",    'I' },
   {  6, "verbose", 'I' },
   {  7, "trivia",  'I' },
   {  8, "debug",   'D' },
   {  9, "debug1",  'D' },
   { 10, "debug2",  'D' },
   { 11, "debug3",  'D' },
   { 12, "debug4",  'D' },
   { 13, "debug5",  'D' },
   { 14, "debug6",  'D' },
   { 15, "debug7",  'D' },
   { 16, "debug8",  'D' },
   { 17, "debug9",  'D' },
   { 18, "debug10", 'D' },
   { 19, "debug11", 'D' },
   { 20, "debug12", 'D' },
   { 21, "debug13", 'D' },
   { 22, "debug14", 'D' },
   { 23, "debug15", 'D' },
};

struct LogState {
   const char *lockName;
   std::atomic<MXUserRecLock *> lock;
   MX_Rank lockRank;
   std::atomic<Bool> noLocking;
   std::atomic<int32> lockCreation;   /* threads creating the lock now */
   int32 lockDepth;                    /* changed only by the holder */
   char *overflowBuffer;
   std::atomic<char *> overflowRef;   /* NULL while a thread uses it */
   LogRing *pending;
   uint32 numOutputs;
   LogOutput *outputs[LOG_MAX_OUTPUTS];
};

static char logOverflowBuffer[LOG_OVERFLOW_SIZE];
static uint8 logPendingBuffer[LOG_RING_SIZE];
static LogRing logPendingRing = { logPendingBuffer, 0, 0, 0, LOG_RING_SIZE };
/* Text of a pending line while it is drained; used under the lock only. */
static char logPendingText[LOG_OVERFLOW_SIZE];

static LogState logState = {
   "logLock", {nullptr}, LOG_LOCK_RANK, {FALSE}, {0}, 0,
   logOverflowBuffer, {logOverflowBuffer}, &logPendingRing, 0, {},
};

LogThresholds logGlobalLevels = { LOG_LEVEL_INFO, -1 };
std::atomic<int32> logGate{LOG_LEVEL_INFO};

static std::atomic<LogOpIDHook> logOpIDHook{nullptr};
static std::atomic<const char *> logProductInfo[4];


/*
 * The gate is recomputed after every threshold change. Changes are rare,
 * so one mutex keeps two concurrent recomputations from leaving a stale
 * maximum.
 */
void
LogRecomputeGate(void)
{
   static std::mutex gateMutex;
   std::lock_guard<std::mutex> guard(gateMutex);
   int32 gate = LOG_LEVEL_AUDIT;

   gate = MAX(gate, LogLoadLevel(&logGlobalLevels.fileLevel));
   gate = MAX(gate, LogLoadLevel(&logGlobalLevels.stderrLevel));
   for (uint32 i = 1; i <= LOG_NUM_MODULES; i++) {
      gate = MAX(gate, LogLoadLevel(&logModules[i].levels.fileLevel));
      gate = MAX(gate, LogLoadLevel(&logModules[i].levels.stderrLevel));
   }
   logGate.store(gate, std::memory_order_relaxed);
}


/*
 * The log lock.
 */

static MXUserRecLock *
LogGetLock(void)
{
   MXUserRecLock *lock = logState.lock.load(std::memory_order_acquire);

   if (LIKELY(lock != NULL)) {
      return lock;
   }

   /* While the lock is being made, messages are dropped (see LogLevelSlow). */
   logState.lockCreation.fetch_add(1);
   MXUserRecLock *fresh = MXUser_CreateRecLock(logState.lockName, logState.lockRank);
   MXUserRecLock *expected = NULL;
   if (logState.lock.compare_exchange_strong(expected, fresh)) {
      lock = fresh;
   } else {
      MXUser_DestroyRecLock(fresh);
      lock = expected;
   }
   logState.lockCreation.fetch_sub(1);

   static std::once_flag tzOnce;
   std::call_once(tzOnce, tzset);
   return lock;
}


/* Returns whether the lock was taken (it is not with no-locking set). */
static Bool
LogLock(void)
{
   if (logState.noLocking.load(std::memory_order_relaxed)) {
      logState.lockDepth = 0;
      return FALSE;
   }
   MXUser_AcquireRecLock(LogGetLock());
   logState.lockDepth++;
   return TRUE;
}


static void
LogUnlock(Bool locked)
{
   if (locked) {
      logState.lockDepth--;
      MXUser_ReleaseRecLock(logState.lock.load(std::memory_order_relaxed));
   }
}


Bool
Log_IsLockHeld(void)
{
   return MXUser_IsRecLockHeld(LogGetLock());
}


void
Log_SetNoLocking(Bool noLocking)
{
   logState.noLocking.store(noLocking);
}


/*
 * Levels and thresholds.
 */

const LogLevelDesc *
Log_LevelDesc(uint32 level)
{
   return level < LOG_NUM_LEVELS ? &logLevels[level] : &logLevels[LOG_LEVEL_INFO];
}


const LogLevelDesc *
Log_LevelByName(const char *name)
{
   if (name != NULL) {
      for (const LogLevelDesc &desc : logLevels) {
         if (strcasecmp(desc.name, name) == 0) {
            return &desc;
         }
      }
   }
   return NULL;
}


static LogThresholds *
LogThresholdsOf(int32 module)
{
   if (module < 0 || module > LOG_NUM_MODULES) {
      return NULL;
   }
   return module == 0 ? &logGlobalLevels : &logModules[module].levels;
}


/* Sets one threshold (file or standard error) of a module, or the global one. */
static int32
LogSetThreshold(int32 module, int32 LogThresholds::*which, int32 level)
{
   LogThresholds *pair = LogThresholdsOf(module);

   if (pair == NULL) {
      return -1;
   }
   LogStoreLevel(&(pair->*which), level);
   LogRecomputeGate();
   return level;
}


static int32
LogGetThreshold(int32 module, int32 LogThresholds::*which)
{
   LogThresholds *pair = LogThresholdsOf(module);

   return pair == NULL ? -1 : LogLoadLevel(&(pair->*which));
}


int32
Log_SetModuleLevel(int32 module, int32 level)
{
   return LogSetThreshold(module, &LogThresholds::fileLevel, level);
}


int32
Log_GetModuleLevel(int32 module)
{
   return LogGetThreshold(module, &LogThresholds::fileLevel);
}


int32
Log_SetModuleStderrLevel(int32 module, int32 level)
{
   return LogSetThreshold(module, &LogThresholds::stderrLevel, level);
}


int32
Log_GetModuleStderrLevel(int32 module)
{
   return LogGetThreshold(module, &LogThresholds::stderrLevel);
}


int32
Log_MaxMessageLength(void)
{
   return LOG_MAX_MESSAGE_LENGTH;
}


Bool
Log_HasOutputs(void)
{
   return __atomic_load_n(&logState.numOutputs, __ATOMIC_RELAXED) > 0;
}


Bool
Log_IsLevelEnabled(uint32 levelWord)
{
   uint32 level = levelWord & LOG_LEVEL_MASK;
   uint32 module = levelWord >> LOG_MODULE_SHIFT;
   const LogThresholds *pair;

   if (!Log_HasOutputs() || module > LOG_NUM_MODULES) {
      return FALSE;
   }
   if (level == LOG_LEVEL_AUDIT) {
      return TRUE;
   }
   pair = module == 0 ? &logGlobalLevels : &logModules[module].levels;
   return (int32)level <= LogLoadLevel(&pair->fileLevel);
}


/*
 * Delivery. Everything below runs under the log lock.
 */

static void
LogDeliverLine(const LogLineInfo *info, size_t len, const char *line)
{
   int32 level = (int32)info->level->level;

   for (uint32 i = 0; i < logState.numOutputs; i++) {
      LogOutput *output = logState.outputs[i];
      if (output->fileLevel >= 0 &&
          (output->fileLevel >= level || info->module != 0)) {
         output->write(output, info, len, line);
      }
   }
}


static void
LogDrainPending(void)
{
   LogLineInfo info;
   size_t len;

   while (Log_RingGet(logState.pending, &info, logPendingText,
                      sizeof logPendingText, &len)) {
      LogDeliverLine(&info, len, logPendingText);
   }
}


/* Hands each line of text (every piece ending in a newline) to sink. */
template <typename Sink>
static void
LogForEachLine(LogLineInfo *info, const char *text, size_t len, Sink sink)
{
   const char *end = text + len;

   info->continuation = FALSE;
   while (text < end) {
      const char *nl = (const char *)memchr(text, '\n', (size_t)(end - text));
      size_t lineLen = nl != NULL ? (size_t)(nl + 1 - text) : (size_t)(end - text);
      sink(info, lineLen, text);
      text += lineLen;
      info->continuation = TRUE;
   }
}


static void
LogWriteStderr(const char *text, size_t len)
{
   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);
      if (n <= 0) {
         if (n < 0 && errno == EINTR) {
            continue;
         }
         return;
      }
      text += n;
      len -= (size_t)n;
   }
}


/* A text ends in a newline and needs no more room when it already has one. */
static inline Bool
LogTextFits(int n, const char *buf, size_t size)
{
   return n >= 0 && ((size_t)n + 2 <= size || (n > 0 && buf[n - 1] == '\n'));
}


static PRINTF_LIKE(3, 0) void
LogLevelSlow(uint32 levelWord, uint32 level, const char *fmt, va_list args)
{
   uint32 module = 0;
   Bool toOutputs;
   Bool toStderr;

   if (logState.lockCreation.load(std::memory_order_relaxed) != 0) {
      return;
   }
   if (level == LOG_LEVEL_AUDIT) {
      toOutputs = TRUE;
      toStderr = FALSE;
   } else {
      const LogThresholds *pair = &logGlobalLevels;
      uint32 index = levelWord >> LOG_MODULE_SHIFT;

      if (index >= 1 && index <= LOG_NUM_MODULES) {
         pair = &logModules[index].levels;
         module = index;
      }
      toOutputs = (int32)level <= LogLoadLevel(&pair->fileLevel);
      toStderr = (int32)level <= LogLoadLevel(&pair->stderrLevel);
      if (!toOutputs && !toStderr) {
         return;
      }
   }

   int savedErrno = errno;
   char stackBuf[LOG_STACK_BUFFER_SIZE];
   char *buf = stackBuf;
   size_t size = sizeof stackBuf;
   char *overflow = NULL;
   va_list copy;
   int n;

   va_copy(copy, args);
   n = Str_Vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
   va_end(copy);

   if (!LogTextFits(n, stackBuf, sizeof stackBuf)) {
      overflow = logState.overflowRef.exchange(NULL, std::memory_order_acquire);
      if (overflow != NULL) {
         buf = overflow;
         size = LOG_OVERFLOW_SIZE - 1;
         va_copy(copy, args);
         n = Str_Vsnprintf(buf, size, fmt, copy);
         va_end(copy);
      }
   }

   /*
    * The formatter cuts at a character boundary; what remains must end in
    * a newline within the buffer.
    */
   size_t len;
   if (LogTextFits(n, buf, size)) {
      len = (size_t)n;
   } else {
      len = Log_TruncateText(buf, n >= 0 ? (size_t)n : strlen(buf), size);
   }
   if (len == 0 || buf[len - 1] != '\n') {
      buf[len++] = '\n';
      buf[len] = '\0';
   }

   LogLineInfo info;
   if (toOutputs) {
      Log_MakeLineInfo(&info, module, level);
   }

   Bool locked = LogLock();

   if (toStderr) {
      LogWriteStderr(buf, len);
   }
   if (toOutputs) {
      if (logState.lockDepth < 2 && logState.numOutputs > 0) {
         LogDrainPending();
         LogForEachLine(&info, buf, len, LogDeliverLine);
      } else {
         LogForEachLine(&info, buf, len,
                        [](const LogLineInfo *i, size_t l, const char *t) {
                           Log_RingPut(logState.pending, i, l, t);
                        });
      }
   }

   LogUnlock(locked);

   if (overflow != NULL) {
      logState.overflowRef.store(overflow, std::memory_order_release);
   }
   errno = savedErrno;
}


/*
 * Entry points. The gate test comes before anything else so that a dropped
 * message costs one comparison.
 */

void
Log_LevelV(uint32 levelWord, const char *fmt, va_list args)
{
   uint32 level = levelWord & LOG_LEVEL_MASK;

   if ((int32)level > logGate.load(std::memory_order_relaxed)) {
      return;
   }
   LogLevelSlow(levelWord, level, fmt, args);
}


void
Log_Level(uint32 levelWord, const char *fmt, ...)
{
   uint32 level = levelWord & LOG_LEVEL_MASK;
   va_list args;

   if ((int32)level > logGate.load(std::memory_order_relaxed)) {
      return;
   }
   va_start(args, fmt);
   LogLevelSlow(levelWord, level, fmt, args);
   va_end(args);
}


void
Log_Info(const char *fmt, ...)
{
   va_list args;

   if (LOG_LEVEL_INFO > logGate.load(std::memory_order_relaxed)) {
      return;
   }
   va_start(args, fmt);
   LogLevelSlow(LOG_LEVEL_INFO, LOG_LEVEL_INFO, fmt, args);
   va_end(args);
}


void
Log_Warning(const char *fmt, ...)
{
   va_list args;

   if (LOG_LEVEL_WARNING > logGate.load(std::memory_order_relaxed)) {
      return;
   }
   va_start(args, fmt);
   LogLevelSlow(LOG_LEVEL_WARNING, LOG_LEVEL_WARNING, fmt, args);
   va_end(args);
}


/*
 * Outputs.
 */

static Bool
LogIsAttached(const LogOutput *output)
{
   for (uint32 i = 0; i < logState.numOutputs; i++) {
      if (logState.outputs[i] == output) {
         return TRUE;
      }
   }
   return FALSE;
}


static void
LogRecomputeGlobals(void)
{
   int32 fileLevel = LOG_LEVEL_INFO;
   int32 stderrLevel = -1;

   if (logState.numOutputs > 0) {
      fileLevel = logState.outputs[0]->fileLevel;
      stderrLevel = logState.outputs[0]->stderrLevel;
      for (uint32 i = 1; i < logState.numOutputs; i++) {
         fileLevel = MAX(fileLevel, logState.outputs[i]->fileLevel);
      }
   }
   LogStoreLevel(&logGlobalLevels.fileLevel, fileLevel);
   LogStoreLevel(&logGlobalLevels.stderrLevel, stderrLevel);
   LogRecomputeGate();
}


static void
LogSetOutputCount(uint32 count)
{
   __atomic_store_n(&logState.numOutputs, count, __ATOMIC_RELAXED);
}


/*
 * The kinds that may be attached together: a new output of a kind is
 * refused while an output of a listed kind is attached.
 */
static Bool
LogKindCompatible(uint32 newKind)
{
   static const struct {
      uint32 kind;
      uint32 refused[5];
   } table[] = {
      { 0x12345, { 0x45678, 0x56789 } },
      { 0x34567, { 0x45678, 0x56789 } },
      { 0x23456, { 0x23456, 0x45678, 0x56789 } },
      { 0x45678, { 0x12345, 0x23456, 0x34567, 0x56789 } },
      { 0x56789, { 0x12345, 0x23456, 0x34567, 0x45678, 0x56789 } },
   };

   for (const auto &row : table) {
      if (row.kind != newKind) {
         continue;
      }
      for (uint32 i = 0; i < logState.numOutputs; i++) {
         for (uint32 refused : row.refused) {
            if (refused != 0 && logState.outputs[i]->kindId == refused) {
               return FALSE;
            }
         }
      }
      return TRUE;
   }
   return FALSE;
}


static Bool
LogKindKnown(uint32 kind)
{
   return kind == 0x12345 || kind == 0x23456 || kind == 0x34567 ||
          kind == 0x45678 || kind == 0x56789;
}


Bool
Log_AttachOutput(LogOutput *output)
{
   Bool ok = FALSE;
   Bool locked;

   if (output == NULL) {
      return FALSE;
   }
   output->owner = (struct LogState *)&logState;
   if (output->open != NULL && !output->open(output)) {
      return FALSE;
   }

   locked = LogLock();
   if (logState.numOutputs >= LOG_MAX_OUTPUTS || LogIsAttached(output)) {
      goto out_unlock;
   }
   for (uint32 i = 0; i < logState.numOutputs; i++) {
      LogOutput *other = logState.outputs[i];
      if (other->kindId == output->kindId &&
          strcmp(other->kindName, output->kindName) == 0) {
         goto out_unlock;
      }
      if (!LogKindKnown(other->kindId)) {
         goto out_unlock;
      }
   }
   if (!LogKindCompatible(output->kindId)) {
      goto out_unlock;
   }

   logState.outputs[logState.numOutputs] = output;
   LogSetOutputCount(logState.numOutputs + 1);
   LogRecomputeGlobals();
   if (logState.numOutputs == 1) {
      LogDrainPending();
   }
   ok = TRUE;

out_unlock:
   LogUnlock(locked);
   return ok;
}


Bool
Log_ReplaceOutput(LogOutput *oldOutput, LogOutput *newOutput, Bool copyFlag)
{
   Bool ok = FALSE;
   Bool locked;
   uint32 slot = 0;

   if (newOutput != NULL) {
      newOutput->owner = (struct LogState *)&logState;
      if (newOutput->open != NULL && !newOutput->open(newOutput)) {
         return FALSE;
      }
   }

   locked = LogLock();
   if (logState.numOutputs == 0 || oldOutput == NULL) {
      goto out_unlock;
   }
   while (slot < logState.numOutputs && logState.outputs[slot] != oldOutput) {
      slot++;
   }
   if (slot == logState.numOutputs) {
      goto out_unlock;
   }
   if (newOutput != NULL) {
      if (LogIsAttached(newOutput) || newOutput->kindId != oldOutput->kindId ||
          strcmp(newOutput->kindName, oldOutput->kindName) != 0 ||
          (copyFlag && oldOutput->kindId != LOG_OUTPUT_KIND_FILE)) {
         goto out_unlock;
      }
      logState.outputs[slot] = newOutput;
      if (copyFlag) {
         LogFileCopyOnReplace(oldOutput, newOutput);
      }
   } else {
      if (copyFlag) {
         goto out_unlock;
      }
      logState.outputs[slot] = logState.outputs[logState.numOutputs - 1];
      logState.outputs[logState.numOutputs - 1] = NULL;
      LogSetOutputCount(logState.numOutputs - 1);
   }
   LogRecomputeGlobals();
   ok = TRUE;

out_unlock:
   LogUnlock(locked);
   if (ok && oldOutput->release != NULL) {
      oldOutput->release(oldOutput);
   }
   return ok;
}


Bool
Log_DestroyOutput(LogOutput *output)
{
   Bool attached;
   Bool locked;

   if (output == NULL) {
      return TRUE;
   }
   locked = LogLock();
   attached = LogIsAttached(output);
   LogUnlock(locked);
   if (attached) {
      return FALSE;
   }
   if (output->release != NULL) {
      output->release(output);
   }
   return TRUE;
}


void
Log_RemoveAllOutputs(void)
{
   LogOutput *removed[LOG_MAX_OUTPUTS];
   uint32 count;
   Bool locked = LogLock();

   count = logState.numOutputs;
   for (uint32 i = 0; i < count; i++) {
      removed[i] = logState.outputs[i];
      logState.outputs[i] = NULL;
   }
   LogSetOutputCount(0);
   logState.lockCreation.store(0);
   LogUnlock(locked);

   logState.noLocking.store(FALSE);
   logState.lockDepth = 0;

   for (uint32 i = 0; i < count; i++) {
      if (removed[i]->release != NULL) {
         removed[i]->release(removed[i]);
      }
   }
}


int32
Log_SetOutputLevel(LogOutput *output, int32 level)
{
   Bool locked = LogLock();
   int32 old = output->fileLevel;

   output->fileLevel = level;
   LogRecomputeGlobals();
   LogUnlock(locked);
   return old;
}


int
Log_ControlOutput(LogOutput *output, void *arg)
{
   Bool locked = LogLock();
   int result = output->control != NULL ? output->control(output, arg) : 0;

   LogUnlock(locked);
   return result;
}


void
Log_ResetOutputControls(void)
{
   Bool locked = LogLock();

   for (uint32 i = 0; i < logState.numOutputs; i++) {
      LogOutput *output = logState.outputs[i];
      if (output->control != NULL) {
         output->control(output, NULL);
      }
   }
   LogUnlock(locked);
}


void
Log_FlushAllOutputs(void)
{
   Bool locked = LogLock();

   for (uint32 i = 0; i < logState.numOutputs; i++) {
      LogOutput *output = logState.outputs[i];
      if (output->flush != NULL) {
         output->flush(output);
      }
   }
   LogUnlock(locked);
}


const char *
Log_GetFileName(void)
{
   const char *name = NULL;
   Bool locked = LogLock();

   for (uint32 i = 0; i < logState.numOutputs; i++) {
      if (logState.outputs[i]->kindId == LOG_OUTPUT_KIND_FILE) {
         name = LogFile_GetFileName(logState.outputs[i]);
         break;
      }
   }
   LogUnlock(locked);
   return name;
}


/*
 * Process-wide settings.
 */

void
Log_SetProductInfo(const char *name, const char *version, const char *build,
                   const char *option)
{
   const char *values[4] = { name, version, build, option };

   for (int i = 0; i < 4; i++) {
      if (values[i] == NULL || logProductInfo[i].load() != NULL) {
         continue;
      }
      char *copy = Util_StrdupOrPanic(values[i]);
      const char *expected = NULL;
      if (!logProductInfo[i].compare_exchange_strong(expected, copy)) {
         free(copy);
      }
   }
}


void
Log_GetProductInfo(const char **name, const char **version, const char **build,
                   const char **option)
{
   const char **out[4] = { name, version, build, option };

   for (int i = 0; i < 4; i++) {
      if (out[i] != NULL) {
         *out[i] = logProductInfo[i].load();
      }
   }
}


void
Log_SetOpIDHook(LogOpIDHook hook)
{
   logOpIDHook.store(hook);
}


/* The operation id from the hook, or empty. */
void
LogFillOpID(char *opID, size_t size)
{
   LogOpIDHook hook = logOpIDHook.load(std::memory_order_relaxed);

   opID[0] = '\0';
   if (hook != NULL && hook(size - 1, opID)) {
      opID[size - 1] = '\0';
   } else {
      opID[0] = '\0';
   }
}
