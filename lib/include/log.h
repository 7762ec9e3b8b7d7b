/*
 * log.h --
 *
 *    The logging core: the entry points every module calls, the 24 levels
 *    and the per-module thresholds, the layout of a log line, and the
 *    interface through which output kinds (the log file) plug in.
 *
 *    A message is formatted once, outside the log lock, split into lines
 *    and handed to every attached output. Lines logged while no output is
 *    attached are held in a 64 KiB ring and written when the first output
 *    attaches. Every entry point keeps the caller's errno unchanged.
 */

#ifndef LOG_H
#define LOG_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Levels. A level word is (module index << 5) | level; module index 0
 * means no module: the global thresholds decide.
 */
typedef enum LogLevel {
   LOG_LEVEL_AUDIT    = 0,
   LOG_LEVEL_PANIC    = 1,
   LOG_LEVEL_ERROR    = 2,
   LOG_LEVEL_WARNING  = 3,
   LOG_LEVEL_NOTICE   = 4,
   LOG_LEVEL_INFO     = 5,
   LOG_LEVEL_VERBOSE  = 6,
   LOG_LEVEL_TRIVIA   = 7,
   LOG_LEVEL_DEBUG    = 8,
   LOG_LEVEL_DEBUG_01 = 9,   /* debug n is LOG_LEVEL_DEBUG + n */
   LOG_LEVEL_DEBUG_15 = 23,
} LogLevel;

#define LOG_NUM_LEVELS       24
#define LOG_LEVEL_MASK       31u
#define LOG_MODULE_SHIFT     5
#define LOG_LEVEL_WORD(module, level) \
   (((uint32)(module) << LOG_MODULE_SHIFT) | ((uint32)(level) & LOG_LEVEL_MASK))

typedef struct LogLevelDesc {
   uint32 level;
   const char *name;        /* "audit" ... "debug15" */
   char designator;         /* A, E, W, I or D */
} LogLevelDesc;

/*
 * The module table: rows 1 to LOG_NUM_MODULES, each with a file and a
 * standard-error threshold (-1 at start: nothing passes).
 */
#define LOG_NUM_MODULES           307
#define LOG_MODULE_NOT_FOUND      308

#define LOG_MODULE_KVR                126
#define LOG_MODULE_KVR_HOST_CURSOR    127
#define LOG_MODULE_KVR_MOUSE          128
#define LOG_MODULE_KVR_KEYBOARD       129
#define LOG_MODULE_KVR_CLIENT         130
#define LOG_MODULE_KVR_INPUT          131
#define LOG_MODULE_KVR_FRAME          132
#define LOG_MODULE_KVR_CURSOR_POS     133
#define LOG_MODULE_KVR_DX11_WINDOW    134
#define LOG_MODULE_KVR_RENDER_RECORD  135
#define LOG_MODULE_KVR_CONFIG         136
#define LOG_MODULE_VMDB_SCHEMA        137
#define LOG_MODULE_KVR_RENDER_OPS     151
#define LOG_MODULE_KVR_SERVER         152
#define LOG_MODULE_KVR_SWB            153
#define LOG_MODULE_KVNC               158

/* Longest text that one call writes whole; callers split longer texts. */
#define LOG_MAX_MESSAGE_LENGTH 32623


/* Entry points. */

void Log_Info(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Log_Warning(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Log_Level(uint32 levelWord, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Log_LevelV(uint32 levelWord, const char *fmt, va_list args)
   PRINTF_LIKE(2, 0);

/*
 * Counts one occurrence in the caller's counter and logs only occurrences
 * 1-99, then every 100th below 10000, every 10000th below 1000000 and
 * every millionth after that.
 */
void Log_InfoThrottled(uint32 *counter, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Log_WarningThrottled(uint32 *counter, const char *fmt, ...)
   PRINTF_LIKE(2, 3);

/*
 * TRUE when a message at this word would reach the outputs. FALSE with no
 * output attached and for a module index above LOG_NUM_MODULES.
 */
Bool Log_IsLevelEnabled(uint32 levelWord);

int32 Log_MaxMessageLength(void);


/* Thresholds and levels. Index 0 is the global threshold; -1 for a bad index. */

int32 Log_SetModuleLevel(int32 module, int32 level);
int32 Log_GetModuleLevel(int32 module);
int32 Log_SetModuleStderrLevel(int32 module, int32 level);
int32 Log_GetModuleStderrLevel(int32 module);

/* 1..LOG_NUM_MODULES for an exactly matching name, else LOG_MODULE_NOT_FOUND. */
uint32 Log_LookupModule(const char *name);
/* The row's name, or NULL for an index outside 1..LOG_NUM_MODULES. */
const char *Log_ModuleName(uint32 module);

/* Case-insensitive lookup among the 24 names; NULL when none matches. */
const LogLevelDesc *Log_LevelByName(const char *name);
/* The descriptor of a level number; above 23 that of info. */
const LogLevelDesc *Log_LevelDesc(uint32 level);


/* Process-wide settings. */

/* Stores a copy of each string not yet stored; NULL leaves that one unset. */
void Log_SetProductInfo(const char *name, const char *version,
                        const char *build, const char *option);
/* The stored strings, NULL where unset. */
void Log_GetProductInfo(const char **name, const char **version,
                        const char **build, const char **option);

/* Fills the operation id (at most size - 1 characters) and answers TRUE. */
typedef Bool (*LogOpIDHook)(size_t size, char *buf);
void Log_SetOpIDHook(LogOpIDHook hook);

/* Switches the log lock off (TRUE) or back on; a nested panic uses it. */
void Log_SetNoLocking(Bool noLocking);
/* Whether the calling thread holds the log lock (creating it if needed). */
Bool Log_IsLockHeld(void);

/* The host's operating-system description, "unknown" when there is none. */
const char *Log_HostDescription(void);
/* Offset of the local time zone from UTC in seconds, east positive. */
int Log_UTCOffset(void);
/* Writes the current timestamp ("%04d-%02d-%02dT%02d:%02d:%02d[.mmm]Z"). */
size_t Log_FormatTime(Bool useMilliseconds, char *buf, size_t size);


/* Outputs. */

#define LOG_OUTPUT_SIGNATURE  0x01010101u
#define LOG_OUTPUT_KIND_FILE  0x12345u

/* The header shared by every line of one message. */
typedef struct LogLineInfo {
   uint32 module;                 /* pair that decided: 0 global, else row */
   const LogLevelDesc *level;
   Bool continuation;             /* FALSE on a message's first line */
   char threadName[32];
   char opID[38];
   char timeText[40];
   char msecText[8];
   char zoneText[4];
} LogLineInfo;

typedef struct LogOutput LogOutput;

/*
 * One log destination. A kind embeds this record first and fills it in
 * its constructor; its own fields follow.
 */
struct LogOutput {
   uint32 signature;              /* LOG_OUTPUT_SIGNATURE */
   uint32 kindId;
   const char *kindName;
   struct LogState *owner;        /* set at attach */
   int32 fileLevel;
   int32 stderrLevel;

   /* Writes one line (newline included) under the log lock. */
   void (*write)(LogOutput *output, const LogLineInfo *info, size_t len,
                 const char *line);
   /* Called when the output is attached; FALSE refuses the attach. */
   Bool (*open)(LogOutput *output);
   /* Frees the output. */
   void (*release)(LogOutput *output);
   /* From now on the output writes everything it is given. */
   void (*flush)(LogOutput *output);
   int (*control)(LogOutput *output, void *arg);
};

/*
 * Attaches an output (at most 10). A failed attach does not release the
 * output: the caller does, with Log_DestroyOutput.
 */
Bool Log_AttachOutput(LogOutput *output);
/*
 * Puts newOutput (or nothing) in oldOutput's place and releases oldOutput.
 * With copyFlag, only for file outputs, the old file's contents move into
 * the new file.
 */
Bool Log_ReplaceOutput(LogOutput *oldOutput, LogOutput *newOutput, Bool copyFlag);
/* Releases an output that is not attached; FALSE (nothing done) when it is. */
Bool Log_DestroyOutput(LogOutput *output);
void Log_RemoveAllOutputs(void);
int32 Log_SetOutputLevel(LogOutput *output, int32 level);
int Log_ControlOutput(LogOutput *output, void *arg);
void Log_ResetOutputControls(void);
void Log_FlushAllOutputs(void);
Bool Log_HasOutputs(void);
/* The path of the first attached file output, or NULL. */
const char *Log_GetFileName(void);


/* Aids for output kinds. */

/* Prefix flags of an output. */
#define LOG_PREFIX_TIMESTAMPS   0x01u
#define LOG_PREFIX_MILLISECONDS 0x02u
#define LOG_PREFIX_THREAD_NAME  0x04u
#define LOG_PREFIX_OPID         0x08u
#define LOG_PREFIX_LEVEL        0x10u

#define LOG_PREFIX_SIZE         166   /* ordinary lines */
#define LOG_HEADER_PREFIX_SIZE  192   /* log file header lines */

/* Fills the time texts of a line header with the current time. */
void Log_MakeTimestamp(LogLineInfo *info);
/*
 * A fresh line header: the given pair and level, the calling thread's
 * name, the operation id and the current time.
 */
void Log_MakeLineInfo(LogLineInfo *info, uint32 module, uint32 level);
/* Builds the prefix of a line into buf (NUL-terminated); returns its length. */
size_t Log_MakeLinePrefix(const LogLineInfo *info, uint32 prefixFlags,
                          char *buf, size_t size);
/*
 * Cuts text[0..len) so that it, a newline and a NUL fit in size bytes,
 * dropping a split UTF-8 character whole; writes the newline and the NUL
 * and returns the new length (newline included).
 */
size_t Log_TruncateText(char *text, size_t len, size_t size);

/*
 * A ring of line records {u16 length, line header, text}, wrapping at the
 * buffer end; the oldest whole records are dropped to make room.
 */
#define LOG_RING_SIZE 65536

typedef struct LogRing {
   uint8 *buffer;
   uint32 writePos;
   uint32 readPos;
   uint32 used;
   uint32 size;
} LogRing;

void Log_RingInit(LogRing *ring, void *buffer, uint32 size);
void Log_RingClear(LogRing *ring);
Bool Log_RingIsEmpty(const LogRing *ring);
void Log_RingPut(LogRing *ring, const LogLineInfo *info, size_t len,
                 const char *text);
/*
 * Takes the oldest record: its header, and at most maxText - 1 text bytes
 * (longer texts are cut by the truncation rule). FALSE when empty.
 */
Bool Log_RingGet(LogRing *ring, LogLineInfo *info, char *text, size_t maxText,
                 size_t *len);


/*
 * The typed configuration operations through which the log reads its keys.
 * Every slot receives the record first. Strings returned are new copies
 * (or NULL) that the caller frees.
 */
typedef struct LogConfigAccessors LogConfigAccessors;
struct LogConfigAccessors {
   void *unused0;
   void *unused1;
   char *(*readString)(const LogConfigAccessors *acc, const char *def, const char *key);
   char *(*readPath)(const LogConfigAccessors *acc, const char *def, const char *key);
   char *(*readDirectory)(const LogConfigAccessors *acc, const char *def, const char *key);
   void (*setString)(const LogConfigAccessors *acc, const char *value, const char *key);
   void (*setInt)(const LogConfigAccessors *acc, int32 value, const char *key);
   void (*setBool)(const LogConfigAccessors *acc, Bool value, const char *key);
   char *(*readLocalizedString)(const LogConfigAccessors *acc, const char *def,
                                const char *key);
   int32 (*readInt)(const LogConfigAccessors *acc, int32 def, const char *key);
   void (*setInt64)(const LogConfigAccessors *acc, int64 value, const char *key);
   int64 (*readInt64)(const LogConfigAccessors *acc, int64 def, const char *key);
   void (*setDouble)(const LogConfigAccessors *acc, double value, const char *key);
   Bool (*readBool)(const LogConfigAccessors *acc, Bool def, const char *key);
   uint32 (*readUint32)(const LogConfigAccessors *acc, uint32 def, const char *key);
   int32 (*readTriState)(const LogConfigAccessors *acc, int32 def, const char *key);
   void (*unset)(const LogConfigAccessors *acc, const char *key);
   void (*flush)(const LogConfigAccessors *acc);
   void (*save)(const LogConfigAccessors *acc);
   void (*reload)(const LogConfigAccessors *acc);
   void (*lock)(const LogConfigAccessors *acc);
   void (*unlock)(const LogConfigAccessors *acc);
   Bool (*isUnset)(const LogConfigAccessors *acc, const char *key);
   int (*reserved23)(const LogConfigAccessors *acc);
   int (*reserved24)(const LogConfigAccessors *acc);
   int (*reserved25)(const LogConfigAccessors *acc);
   int (*reserved26)(const LogConfigAccessors *acc);
   int (*reserved27)(const LogConfigAccessors *acc);
};

const LogConfigAccessors *Log_GetConfigAccessors(void);


/* Small aids. */

/* 16 bytes a line: "%s %03zx: <hex field><character field>\n". */
void Log_HexDump(uint32 levelWord, const char *prefix, const void *data, size_t len);
void Log_HexDumpInfo(const char *prefix, const void *data, size_t len);

/* Count 0 starts timing; later calls log the time since the previous call. */
void Log_Timing(uint64 *stamp, int count, const char *label);

/*
 * Counts value in bucket floor(log2(value)) (at most count - 1) and logs
 * the buckets, then starts a new period, every interval calls.
 */
void Log_Histogram(uint32 value, uint32 *buckets, int count, const char *label,
                   int *counter, int interval);

/*
 * A multi-part message: create a buffer, append to it, then emit it as one
 * message (which frees the buffer).
 */
typedef struct DynBuf DynBuf;
DynBuf *Log_BufferCreate(void);
void Log_BufferAppend(DynBuf *buf, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Log_BufferEmit(DynBuf *buf, uint32 levelWord);

#ifdef __cplusplus
}
#endif

#endif /* LOG_H */
