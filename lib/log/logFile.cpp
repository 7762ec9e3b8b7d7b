/*
 * logFile.cpp --
 *
 *    The log file output: its keys, its file name, opening with safety
 *    checks, the header, rotation by size, throttling, the report of lost
 *    bytes, copying on replacement and the removal of stale logs.
 *
 *    Everything but the constructor and the stale-log removal runs under
 *    the log lock, called from the logging core.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codeset.h"
#include "dictionary.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "logInt.h"
#include "posix.h"
#include "str.h"
#include "unicodeTypes.h"
#include "util.h"
#include "vm_assert.h"

// Turns a set of keys into a log output backed by a file, and writes, rotates and throttles that
// file. LogFileVariables resolves the keys into a LogFileOutput and fills in the callbacks;
// Log_SetupFileOutput then attaches it to the log. LogFileOpen has to succeed before LogFileWrite
// is used, because it creates the ring and the line buffers. Each write then goes through
// rotation, the throttle check and the ring before the line reaches the descriptor. All of these
// steps share the counters in LogFileOutput, so a change to one counter can affect both rotation
// and throttling.
#define LOG_FILE_KIND_NAME      "file"
#define LOG_FILE_SYSTEM_DIR     "/var/log/tessil"
#define LOG_FILE_TEXT_SIZE      32768
#define LOG_FILE_LINE_MAX       32767
#define LOG_FILE_COPY_CHUNK     16384
#define LOG_FILE_NO_LIMIT       0xFFFFFFFFu
#define LOG_FILE_MIN_ROTATE     100000

#define LOG_FILE_WINDOW_US          (5 * 1000000ull)
#define LOG_FILE_THROTTLED_WINDOW_US (60 * 1000000ull)

// The callbacks cast LogOutput * to this type, which works only while base stays at offset zero.
// The structure is allocated zeroed, so whatever LogFileVariables leaves alone starts as 0, FALSE
// or NULL. The strings and buffers belong to the output and go in LogFileFree; stats and
// base.kindName are borrowed pointers.
struct LogFileOutput {
   LogOutput base;                 /* first: the log sees only this */

   char *path;
   char *suffix;
   char *dir;

   Bool opened;
   Bool append;
   Bool fastRotation;
   Bool syncAfterWrite;
   // TRUE when the path was built from dir, suffix and the process id. LogFileOpen then skips the
   // numbered rotation, and LogFile_RemoveStaleLogs does its work only in this case.
   Bool defaultName;
   Bool systemArea;
   Bool noLogAfterThreshold;

   // Number of old logs to keep. Zero means that rotation empties the file in place and that stale
   // logs are left alone.
   int32 keepOld;
   int32 permissions;
   int utcOffset;

   // Compared with rotateSize. It normally equals the file's end position, header included, but
   // restarts from 0 after a failed rotation.
   uint64 bytesWritten;
   uint64 rotateSize;
   // Bytes lost since the last notice that was written in full.
   uint64 bytesDropped;

   FileIODescriptor fd;
   uint32 prefixFlags;

   Bool throttled;
   uint32 throttleThreshold;
   // Two values are special: LOG_FILE_NO_LIMIT turns throttling off, and 0 holds back every line
   // once the threshold is reached.
   uint32 bytesPerSec;
   // Starts at the file's size on opening and grows by line lengths without their prefixes.
   // Rotation does not reset it.
   uint64 totalBytes;
   uint64 lastEvalUS;
   uint64 lastEvalTotal;

   // Receives every line, held back or not. It is cleared when throttling starts, so what is
   // drained at the end of throttling is just the held lines.
   LogRing ring;
   uint8 *ringBuffer;
   char *textBuffer;               /* LOG_FILE_TEXT_SIZE, for draining the ring */
   char *lineBuffer;               /* prefix and one line */

   const LogFileStatistics *stats;
};

static void LogFileWrite(LogOutput *output, const LogLineInfo *info, size_t len,
                         const char *line);
static Bool LogFileOpen(LogOutput *output);
static void LogFileRelease(LogOutput *output);
static void LogFileFlush(LogOutput *output);
static int LogFileControl(LogOutput *output, void *arg);


// Comparing the write callback as well as the kind is what entitles the callers to cast the
// pointer to LogFileOutput. NULL gives FALSE.
static Bool
LogFileIsFileOutput(const LogOutput *output)
{
   return output != NULL && output->kindId == LOG_OUTPUT_KIND_FILE &&
          output->write == LogFileWrite;
}


/*
 *-----------------------------------------------------------------------------
 * Keys
 *-----------------------------------------------------------------------------
 */

namespace {

/* Where a key is looked up: the caller's dictionary and the configuration. */
struct LogFileKeys {
   const char *prefix;                 /* NULL or not empty */
   const char *suffix;                 /* NULL for the file kind */
   Dictionary *dict;
   const LogConfigAccessors *acc;

   // With the suffix "x", "log.append" becomes "log.append.x"; without a suffix the key is
   // returned unchanged.
   std::string Name(const char *key, Bool useSuffix) const
   {
      std::string name = key;
      if (useSuffix && suffix != NULL) {
         name += ".";
         name += suffix;
      }
      return name;
   }

   // Needs a prefix that is not NULL, which the callers test first. Prefix "p" and "log.append.x"
   // give "p.log.append.x".
   std::string Prefixed(const std::string &name) const
   {
      return std::string(prefix) + "." + name;
   }

   /* A copy of the string value of a key, or NULL. */
   char *String(const char *key, const char *def, Bool fromDict, Bool useSuffix) const
   {
      // Later sources win: the default, the dictionary, the plain configuration name, then the
      // prefixed one. A configuration value equal to the default does not count as set: with
      // default "info", dictionary "error" and configuration "info" the result is "error". The
      // caller frees the result.
      char *value = def != NULL ? Util_StrdupOrPanic(def) : NULL;

      if (fromDict && dict != NULL) {
         free(value);
         value = Dictionary_GetStringFmt(dict, def, "%s", key);
      }
      if (acc == NULL) {
         return value;
      }
      std::string name = Name(key, useSuffix);
      Replace(&value, def, acc->readString(acc, def, name.c_str()));
      if (prefix != NULL) {
         Replace(&value, def, acc->readString(acc, def, Prefixed(name).c_str()));
      }
      return value;
   }

   /*
    * A typed key: the dictionary's value, then the configuration's plain
    * and prefixed names, each only where it differs from the default.
    */
   template <typename T, typename DictGet, typename ConfigGet>
   T Typed(const char *key, T def, DictGet dictGet, ConfigGet configGet) const
   {
      // With default 3, dictionary 5 and a plain configuration value of 7, the result is 7; a
      // prefixed value of 9 would beat that. A configuration value of 3 looks the same as an
      // absent one and leaves the dictionary's 5 in place.
      T value = dict != NULL ? dictGet(key) : def;

      if (acc != NULL) {
         // The kind's suffix applies to the configuration names only; the dictionary was asked for
         // the bare key.
         std::string name = Name(key, TRUE);
         T v = configGet(name.c_str());
         if (v != def) {
            value = v;
         }
         if (prefix != NULL) {
            v = configGet(Prefixed(name).c_str());
            if (v != def) {
               value = v;
            }
         }
      }
      return value;
   }

   int32 Int(const char *key, int32 def) const
   {
      return Typed(
         key, def, [&](const char *k) { return Dictionary_GetIntFmt(dict, def, "%s", k); },
         [&](const char *n) { return acc->readInt(acc, def, n); });
   }

   Bool Boolean(const char *key, Bool def) const
   {
      return Typed(
         key, def, [&](const char *k) { return Dictionary_GetBoolFmt(dict, def, "%s", k); },
         [&](const char *n) { return acc->readBool(acc, def, n); });
   }

   /* A level name: "none" is -1, an unknown name gives unknownLevel. */
   int32 Level(const char *key, const char *def, int32 unknownLevel, Bool fromDict,
               Bool useSuffix) const
   {
      // The default passes through the same name lookup as a configured value, so it must be a
      // level name or "none".
      char *name = String(key, def, fromDict, useSuffix);
      int32 level = LevelOf(name, unknownLevel);
      free(name);
      return level;
   }

   static int32 LevelOf(const char *name, int32 unknownLevel)
   {
      const LogLevelDesc *desc;

      // "none" has to be tested before the lookup, because it stands for the number -1 and not for
      // a level descriptor. The comparison with it ignores case.
      if (name == NULL) {
         return unknownLevel;
      }
      if (strcasecmp(name, "none") == 0) {
         return -1;
      }
      desc = Log_LevelByName(name);
      return desc != NULL ? (int32)desc->level : unknownLevel;
   }

private:
   /* A configuration string replaces the value only when it differs from the default. */
   static void Replace(char **value, const char *def, char *found)
   {
      // With a NULL default, any string that was found counts as different, even an empty one.
      Bool differs = def == NULL ? found != NULL
                                 : found != NULL && strcmp(found, def) != 0;
      if (differs) {
         // Takes ownership of found in both branches: it either becomes the value, and the earlier
         // one is freed, or is freed itself.
         free(*value);
         *value = found;
      } else {
         free(found);
      }
   }
};

} // namespace


/* An integer key with its minimum. */
static int32
LogFileInt32(const LogFileKeys &keys, const char *key, int32 def, int32 minimum)
{
   // A value below the minimum falls back to the default and is not raised to the minimum: -2 for
   // log.keepOld gives 3, not 0. The default must therefore satisfy the minimum itself.
   int32 value = keys.Int(key, def);

   if (value < minimum) {
      Log_Warning("%s: %s (%d) is invalid. Set to %d.\n", "LogFileInt32", key,
                  value, def);
      value = def;
   }
   return value;
}


/*
 *-----------------------------------------------------------------------------
 * Making the output
 *-----------------------------------------------------------------------------
 */

static void
LogFileFree(LogFileOutput *out)
{
   // Also used on a half-built output: members not yet set are NULL, which free accepts. The
   // descriptor must have been through FileIO_InitDescriptor before this test.
   if (FileIO_HasFd(&out->fd)) {
      FileIO_CloseFile(&out->fd);
   }
   free(out->path);
   free(out->suffix);
   free(out->dir);
   free(out->ringBuffer);
   free(out->textBuffer);
   free(out->lineBuffer);
   free(out);
}


// Returns an output that is not yet open, or NULL with everything released. kindName is kept by
// pointer and must outlive the output.
LogOutput *
LogFileVariables(const char *prefix, const char *kindName, Dictionary *dict,
                 const LogConfigAccessors *accessors)
{
   // A NULL prefix means no prefixed lookup. An empty one is refused, since it would produce names
   // that start with a dot.
   if ((prefix != NULL && prefix[0] == '\0') || kindName == NULL ||
       kindName[0] == '\0') {
      return NULL;
   }

   LogFileOutput *out = (LogFileOutput *)Util_CallocOrPanic(1, sizeof *out);
   // The kind "file" uses the plain configuration names; any other kind name is appended to them
   // as a suffix.
   LogFileKeys keys = {
      prefix, strcmp(kindName, LOG_FILE_KIND_NAME) == 0 ? NULL : kindName, dict,
      accessors,
   };
   char *logConfig;
   char *fileName;
   char *configured = NULL;

   out->base.signature = LOG_OUTPUT_SIGNATURE;
   out->base.kindId = LOG_OUTPUT_KIND_FILE;
   out->base.kindName = kindName;
   out->base.write = LogFileWrite;
   out->base.open = LogFileOpen;
   out->base.release = LogFileRelease;
   out->base.flush = LogFileFlush;
   out->base.control = LogFileControl;
   FileIO_InitDescriptor(&out->fd);
   out->utcOffset = Log_UTCOffset();

   {
      /* These four come from the caller's dictionary only. */
      LogFileKeys dictOnly = keys;
      dictOnly.acc = NULL;
      logConfig = dictOnly.String("log.config", NULL, TRUE, FALSE);
      fileName = dictOnly.String("log.fileName", NULL, TRUE, FALSE);
      out->suffix = dictOnly.String("log.suffix", NULL, TRUE, FALSE);
      out->systemArea = dictOnly.Boolean("log.systemAreaTemp", FALSE);
   }

   static const struct {
      const char *key;
      Bool def;
      uint32 flag;
   } prefixKeys[] = {
      { "log.useTimeStamps", TRUE, LOG_PREFIX_TIMESTAMPS },
      { "log.useMilliseconds", TRUE, LOG_PREFIX_MILLISECONDS },
      { "log.useThreadName", TRUE, LOG_PREFIX_THREAD_NAME },
      { "log.useOpID", FALSE, LOG_PREFIX_OPID },
      { "log.useLevelDesignator", TRUE, LOG_PREFIX_LEVEL },
   };
   for (const auto &k : prefixKeys) {
      if (keys.Boolean(k.key, k.def)) {
         out->prefixFlags |= k.flag;
      }
   }
   out->append = keys.Boolean("log.append", FALSE);
   out->syncAfterWrite = keys.Boolean("log.syncAfterWrite", FALSE);
   out->fastRotation = keys.Boolean("log.fastRotation", FALSE);
   out->keepOld = LogFileInt32(keys, "log.keepOld", 3, 0);

   int32 rotateSize = LogFileInt32(keys, "log.rotateSize", 0, 0);
   // Zero stays zero and means no rotation. Anything from 1 to 99999 is raised, so 5000 becomes
   // 100000.
   if (rotateSize > 0 && rotateSize < LOG_FILE_MIN_ROTATE) {
      Log_Warning("%s: log.rotateSize (%d) is too small. Set to %d.\n",
                  "LogFileVariables", rotateSize, LOG_FILE_MIN_ROTATE);
      rotateSize = LOG_FILE_MIN_ROTATE;
   }
   out->rotateSize = (uint64)rotateSize;
   // The default is octal. With a minimum of 1, a configured mode of 0 is replaced by 0640.
   out->permissions = LogFileInt32(keys, "log.permissions", 0640, 1);
   out->throttleThreshold = (uint32)LogFileInt32(keys, "log.throttleThreshold",
                                                 1000000, 0);
   // Both -1 and 0 mean no limit. Values below -1 are invalid and become 1000.
   int32 rate = LogFileInt32(keys, "log.throttleBytesPerSec", 1000, -1);
   out->bytesPerSec = rate <= 0 ? LOG_FILE_NO_LIMIT : (uint32)rate;
   out->noLogAfterThreshold = keys.Boolean("log.noLogAfterThreshold", FALSE);
   // Must follow the translation of the rate above: a 0 read from the key means no limit, while a
   // 0 stored here makes LogFileThrottleCheck hold back every line past the threshold.
   if (out->noLogAfterThreshold) {
      out->bytesPerSec = 0;
   }
   out->base.fileLevel = keys.Level("log.fileLevel", "info", LOG_LEVEL_INFO,
                                    TRUE, TRUE);
   {
      // The stderr level comes from the configuration alone, under its plain and prefixed names
      // without the kind's suffix.
      LogFileKeys configOnly = keys;
      configOnly.dict = NULL;
      out->base.stderrLevel = configOnly.Level("log.stderrLevel", "none", -1,
                                               FALSE, FALSE);
   }

   /* The path: the key named by log.config, else log.fileName. */
   if (logConfig != NULL && logConfig[0] != '\0' && accessors != NULL) {
      // The value of log.config is itself the name of a key, and that key holds the path.
      // log.fileName is then ignored and freed below.
      configured = accessors->readString(accessors, NULL, logConfig);
   } else {
      // Moves the string to configured; clearing fileName keeps the free below from releasing it
      // as well.
      configured = fileName;
      fileName = NULL;
   }
   free(logConfig);
   free(fileName);
   // An empty path counts as none, so the default name is used.
   if (configured != NULL && configured[0] == '\0') {
      free(configured);
      configured = NULL;
   }

   // The directory is set up even when a configured path lies elsewhere, so a failure here fails
   // the whole output.
   out->dir = out->systemArea ? Util_StrdupOrPanic(LOG_FILE_SYSTEM_DIR)
                              : File_GetUserTempDir(TRUE);
   if (out->dir == NULL) {
      Log_Warning("Failed to establish the safe logging directory area: %s\n",
                  Err_ErrnoToString(errno));
      goto out_fail;
   }
   if (!File_CreateDirectoryHierarchy(out->dir, NULL)) {
      Log_Warning("Safe logging area '%s' validation failed!\n", out->dir);
      goto out_fail;
   }

   if (configured != NULL) {
      char *dirPart = NULL;
      char *basePart = NULL;
      File_SplitDirAndBase(configured, &dirPart, &basePart);
      // Only the last component is expanded; the directory part is used as it was given.
      char *expanded = Util_ExpandString(basePart);
      if (expanded == NULL) {
         free(dirPart);
         free(basePart);
         goto out_fail;
      }
      if (dirPart == NULL || dirPart[0] == '\0') {
         // Without a directory part the expanded name itself becomes the path, so it is freed only
         // in the other branch, where File_JoinPath made a new string.
         out->path = expanded;
      } else {
         out->path = File_JoinPath(dirPart, expanded);
         free(expanded);
      }
      free(dirPart);
      free(basePart);
      out->defaultName = FALSE;
   } else {
      // With suffix "ui" and process id 1234 the name is "tessil-ui-1234.log". The id must stay
      // after the last dash, because LogFile_RemoveStaleLogs reads it from there.
      char *pattern = Str_AsprintfOrPanic(NULL, "%s%s%s-$PID.log", "tessil",
                                          out->suffix != NULL ? "-" : "",
                                          out->suffix != NULL ? out->suffix : "");
      char *expanded = Util_ExpandString(pattern);
      free(pattern);
      if (expanded == NULL) {
         goto out_fail;
      }
      out->path = File_JoinPath(out->dir, expanded);
      free(expanded);
      out->defaultName = TRUE;
   }
   free(configured);
   // Does not jump to out_fail, because configured has just been freed and would be freed a second
   // time there.
   if (out->path == NULL) {
      LogFileFree(out);
      return NULL;
   }
   return &out->base;

out_fail:
   free(configured);
   LogFileFree(out);
   return NULL;
}


/*
 *-----------------------------------------------------------------------------
 * Opening
 *-----------------------------------------------------------------------------
 */

/*
 * Opens the path for reading and writing, created with the output's mode,
 * without following a symbolic link, and checks that the open file is the
 * one the path names.
 */
static Bool
LogFileOpenChecked(LogFileOutput *out, FileIODescriptor *fd)
{
   struct stat fdStat;
   struct stat pathStat;
   FileIOResult res;

   // The open does not truncate, so existing content survives until the checks have passed;
   // callers that want an empty file cut it afterwards.
   FileIO_InitDescriptor(fd);
   res = FileIO_OpenFileEx(fd, out->path,
                           FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE |
                              FILEIO_NOFOLLOW | FILEIO_CLOSE_ON_EXEC,
                           FILEIO_ACTION_OPEN_CREATE, out->permissions);
   if (res != FILEIO_SUCCESS) {
      // This lstat only chooses the wording of the warning; the open has failed either way.
      if (Posix_Lstat(out->path, &pathStat) == 0 && S_ISLNK(pathStat.st_mode)) {
         Log_Warning("Log file '%s' is a symbolic link.\n", out->path);
      } else {
         Log_Warning("Unable to open '%s': %s\n", out->path, FileIO_ErrorText(res));
      }
      return FALSE;
   }

   // The descriptor and the path must agree in both device and inode. This catches a path that was
   // replaced between the open and this point, when writing would go to a file nobody finds under
   // that name.
   if (fstat(fd->fd, &fdStat) != 0) {
      Log_Warning("Cannot fstat the file '%s': '%s'\n", out->path,
                  Err_ErrnoToString(errno));
   } else if (Posix_Lstat(out->path, &pathStat) != 0) {
      Log_Warning("Cannot lstat the file '%s': '%s'\n", out->path,
                  Err_ErrnoToString(errno));
   } else if (S_ISLNK(pathStat.st_mode)) {
      Log_Warning("Log file '%s' is a symbolic link.\n", out->path);
   } else if (fdStat.st_dev != pathStat.st_dev || fdStat.st_ino != pathStat.st_ino) {
      Log_Warning("Log file '%s' has changed.\n", out->path);
   } else {
      return TRUE;
   }
   // Reached from every failed check. Only the TRUE return leaves the descriptor open, and the
   // caller then owns it.
   FileIO_CloseFile(fd);
   return FALSE;
}


/* Writes all of buf; answers the bytes written. */
static size_t
LogFileWriteBytes(FileIODescriptor *fd, const char *buf, size_t len)
{
   size_t actual = 0;

   // Without a descriptor nothing is written, so LogFileWriteLine counts the whole line as
   // dropped. The result of FileIO_WriteAll is not needed, as callers compare the returned count
   // with the length they asked for.
   if (!FileIO_HasFd(fd)) {
      return 0;
   }
   FileIO_WriteAll(fd, buf, len, &actual);
   return actual;
}


/* The header: product, host and time zone lines. */
static Bool
LogFileLabel(LogFileOutput *out, FileIODescriptor *fd, const LogLineInfo *info)
{
   const char *name;
   const char *version;
   const char *build;
   const char *option;
   char prefix[LOG_HEADER_PREFIX_SIZE];
   std::vector<std::string> lines;

   Log_GetProductInfo(&name, &version, &build, &option);
   Log_MakeLinePrefix(info, out->prefixFlags, prefix, sizeof prefix);

   // Puts the prefix in front of the text and frees the text, which has to come from the heap.
   auto add = [&](char *text) {
      lines.push_back(std::string(prefix) + text);
      free(text);
   };
   add(Str_AsprintfOrPanic(NULL, "Log for %s pid=%d version=%s build=%s option=%s\n",
                           name != NULL ? name : "unknown", (int)getpid(),
                           version != NULL ? version : "unknown",
                           build != NULL ? build : "unknown",
                           option != NULL ? option : "unknown"));
   add(Str_AsprintfOrPanic(NULL, "The host is %d-bit.\n",
                           Hostinfo_GetMachineBitWidth()));
   add(Str_AsprintfOrPanic(NULL, "Host codepage=%s encoding=%s\n",
                           CodeSet_GetCurrentCodeSet(),
                           Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding())));
   // When the line prefixes carry no time, the header records once when the log was made.
   if ((out->prefixFlags & LOG_PREFIX_TIMESTAMPS) == 0) {
      add(Str_AsprintfOrPanic(NULL, "Log creation time is %s%s%s\n", info->timeText,
                              info->msecText, info->zoneText));
   }
   {
      char *text = Str_AsprintfOrPanic(NULL, "%sHost is %s\n", prefix,
                                       Log_HostDescription());
      lines.push_back(text);
      free(text);
   }
   // The hours keep the sign and the minutes are made positive: 19800 seconds print as +05:30 and
   // -12600 as -03:30.
   add(Str_AsprintfOrPanic(NULL, "Host offset from UTC is %+03d:%02d.\n",
                           out->utcOffset / 3600, abs(out->utcOffset) % 3600 / 60));

   for (const std::string &line : lines) {
      // One short write fails the whole header. The callers then close and remove the file, so no
      // log is left with half a header.
      if (LogFileWriteBytes(fd, line.data(), line.size()) != line.size()) {
         Log_Warning("Unable to label log file '%s'\n", out->path);
         return FALSE;
      }
   }
   return TRUE;
}


static void
LogFileCreateRing(LogFileOutput *out)
{
   // The buffers are allocated once and reused, while the ring is reset on each call. lineBuffer
   // has room for the longest prefix plus LOG_FILE_LINE_MAX bytes, the limit to which
   // LogFileWriteLine cuts the text.
   if (out->ringBuffer == NULL) {
      out->ringBuffer = (uint8 *)Util_MallocOrPanic(LOG_RING_SIZE);
      out->textBuffer = (char *)Util_MallocOrPanic(LOG_FILE_TEXT_SIZE);
      out->lineBuffer = (char *)Util_MallocOrPanic(LOG_PREFIX_SIZE + LOG_FILE_LINE_MAX + 2);
   }
   Log_RingInit(&out->ring, out->ringBuffer, LOG_RING_SIZE);
}


static uint64
LogFileEndPosition(FileIODescriptor *fd)
{
   // A failed seek counts as position 0.
   int64 end = FileIO_SetPosition(fd, 0, FILEIO_SEEK_END);

   return end > 0 ? (uint64)end : 0;
}


static Bool
LogFileOpen(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;
   struct stat st;
   LogLineInfo info;

   // Opening again is harmless and does not repeat the rotation or the header.
   if (out->opened) {
      return TRUE;
   }

   // Posix_Stat follows links, so a link to a device or directory is refused here too. A path that
   // does not exist passes, since the file is created below.
   if (Posix_Stat(out->path, &st) == 0 &&
       (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode) ||
        S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode))) {
      Log_Warning("Rejecting '%s' because it is not an acceptable type.\n", out->path);
      return FALSE;
   }

   // Appending skips rotation, truncation and the header. The existing size counts toward
   // rotation: a file of 90000 bytes with a rotate size of 100000 rotates on the first write after
   // 10001 more bytes.
   if (out->append) {
      if (LogFileOpenChecked(out, &out->fd)) {
         LogFileCreateRing(out);
         out->bytesWritten = LogFileEndPosition(&out->fd);
         goto out_opened;
      }
      Log_Warning("Could not open log file '%s' for append, ignoring log.append "
                  "option\n", out->path);
      // From here the output behaves as one that starts a fresh file. LogFileCopyOnReplace reads
      // this flag as well, so it must match what was really done.
      out->append = FALSE;
   }

   // The old file has to be moved away before the open below, which would otherwise reopen it and
   // have it truncated. With keepOld at 0 that is just what happens.
   if (!out->defaultName && out->keepOld != 0) {
      File_RotateNumbered(out->path, out->keepOld, out->fastRotation, NULL);
   }
   if (!LogFileOpenChecked(out, &out->fd)) {
      Log_Warning("Open of '%s' failed\n", out->path);
      return FALSE;
   }
   // Needed whenever the file was not rotated away, for instance when a default name already
   // exists from an earlier process with the same id.
   if (!FileIO_SetLength(&out->fd, 0)) {
      Log_Warning("Truncation of '%s' failed: %s\n", out->path,
                  Err_ErrnoToString(errno));
      FileIO_CloseAndRemove(&out->fd);
      return FALSE;
   }
   Log_MakeLineInfo(&info, 0, LOG_LEVEL_INFO);
   if (!LogFileLabel(out, &out->fd, &info)) {
      FileIO_CloseAndRemove(&out->fd);
      return FALSE;
   }
   LogFileCreateRing(out);
   out->bytesWritten = LogFileEndPosition(&out->fd);

out_opened:
   // Existing content counts toward the throttle threshold too: after appending to a file of
   // 1000000 bytes, the default threshold is already reached at the first line.
   out->totalBytes = out->bytesWritten;
   out->opened = TRUE;
   return TRUE;
}


/*
 *-----------------------------------------------------------------------------
 * Writing
 *-----------------------------------------------------------------------------
 */

static void
LogFileCount(LogFileOutput *out, size_t asked, size_t written)
{
   // Nothing is counted until LogFileControl has supplied the pointers, and each of them may be
   // NULL on its own. A line of 120 bytes of which 100 were written adds 1 incomplete write, 20
   // dropped bytes and 100 written ones.
   if (out->stats == NULL) {
      return;
   }
   if (written < asked && out->stats->incompleteWrites != NULL) {
      (*out->stats->incompleteWrites)++;
   }
   if (out->stats->bytesDropped != NULL) {
      *out->stats->bytesDropped += asked - written;
   }
   if (out->stats->bytesWritten != NULL) {
      *out->stats->bytesWritten += written;
   }
}


/* Writes one line with its prefix, after any report of lost bytes. */
static void
LogFileWriteLine(LogFileOutput *out, const LogLineInfo *info, size_t len,
                 const char *text)
{
   // Keeps the memcpy below within lineBuffer; the rest of a longer text is cut off.
   len = MIN(len, (size_t)LOG_FILE_LINE_MAX);

   if (out->bytesDropped > 0 && FileIO_HasFd(&out->fd)) {
      // A copy, so that the caller's line keeps its own level and continuation mark.
      LogLineInfo audit = *info;
      char notice[LOG_PREFIX_SIZE + 96];

      audit.level = Log_LevelDesc(LOG_LEVEL_AUDIT);
      audit.continuation = FALSE;
      size_t n = Log_MakeLinePrefix(&audit, out->prefixFlags, notice, LOG_PREFIX_SIZE);
      // The 96 bytes beyond the prefix are enough: the fixed text takes 52 and an unsigned long at
      // most 20 digits.
      int m = Str_Snprintf(notice + n, sizeof notice - n,
                           ">>> Error writing log, %lu bytes discarded. Disk full?\n",
                           (unsigned long)out->bytesDropped);
      size_t noticeLen = n + (size_t)MAX(m, 0);
      // The count is cleared only when the whole notice got out; otherwise the next line tries
      // again with the sum lost by then.
      if (LogFileWriteBytes(&out->fd, notice, noticeLen) == noticeLen) {
         out->bytesDropped = 0;
      }
   }

   size_t n = Log_MakeLinePrefix(info, out->prefixFlags, out->lineBuffer,
                                 LOG_PREFIX_SIZE);
   memcpy(out->lineBuffer + n, text, len);
   size_t total = n + len;
   size_t written = LogFileWriteBytes(&out->fd, out->lineBuffer, total);

   // Of a 200-byte line with only 150 bytes written, 50 go to bytesDropped and are reported ahead
   // of the next line. The count includes the prefix.
   out->bytesWritten += written;
   out->bytesDropped += total - written;
   if (written > 0 && out->syncAfterWrite) {
      FileIO_Sync(&out->fd);
   }
   LogFileCount(out, total, written);
}


/* Whether this line is held back. */
static Bool
LogFileThrottleCheck(LogFileOutput *out, size_t len)
{
   // Returns before anything is counted, so totalBytes stands still while there is no limit.
   if (out->bytesPerSec == LOG_FILE_NO_LIMIT) {
      return FALSE;
   }
   // Held lines are counted as well, so the rate below measures what callers try to log, not what
   // reaches the file. That is what lets throttling end when they slow down.
   out->totalBytes += len;
   if (out->totalBytes < out->throttleThreshold) {
      return FALSE;
   }
   if (out->bytesPerSec == 0) {
      return TRUE;
   }

   uint64 now = (uint64)Hostinfo_MonotonicTimeNS() / 1000;
   uint64 window = out->throttled ? LOG_FILE_THROTTLED_WINDOW_US : LOG_FILE_WINDOW_US;
   if (now - out->lastEvalUS > window) {
      // Times are in microseconds, hence the factor. At the default limit of 1000, 30000 bytes in
      // 6 seconds give 5000 and start throttling; the next verdict comes after more than 60
      // seconds, where 48000 bytes in 61 seconds give 786 and end it. The window test above also
      // keeps the divisor from being zero.
      uint64 rate = (out->totalBytes - out->lastEvalTotal) * 1000000 /
                    (now - out->lastEvalUS);
      out->lastEvalUS = now;
      out->lastEvalTotal = out->totalBytes;
      return rate > out->bytesPerSec;
   }
   // Between evaluations the current state stands, so the answer cannot flip from line to line.
   return out->throttled;
}


/*
 * A rotation whose new file could not be made: logging stays on the old
 * file, which gets its name back, and the next try waits until another
 * rotate size has been written. Trying again on the next line would rotate
 * the kept copies, the old file among them, away line by line, and the
 * warning about each failure would itself be a line that tries again.
 */
static void
LogFileRotateFailed(LogFileOutput *out, char *rotatedTo)
{
   // rotatedTo is NULL when no file was moved. Renaming does not disturb out->fd, which stays open
   // on the old file throughout.
   if (rotatedTo != NULL) {
      Posix_Rename(rotatedTo, out->path);
      free(rotatedTo);
   }
   out->bytesWritten = 0;
}


/* Rotation by size: a fresh file with a header, or the old one kept. */
static void
LogFileRotate(LogFileOutput *out, const LogLineInfo *info)
{
   FileIODescriptor fresh;
   char *rotatedTo = NULL;

   if (out->keepOld != 0) {
      File_RotateNumbered(out->path, out->keepOld, out->fastRotation, &rotatedTo);
   }
   // The new file is prepared in its own descriptor; out->fd stays usable until the header is
   // written, so a failure costs no log line.
   if (!LogFileOpenChecked(out, &fresh)) {
      LogFileRotateFailed(out, rotatedTo);
      return;
   }
   // With no copies kept, the path still names the current file, so fresh refers to that same file
   // and empties it. Otherwise content found here means that the old file was not moved; it is
   // left alone and the header goes after it.
   if (out->keepOld == 0) {
      FileIO_SetLength(&fresh, 0);
   }
   FileIO_SetPosition(&fresh, 0, FILEIO_SEEK_END);

   // The header takes its time from the line that caused the rotation, but that line's level and
   // continuation mark must not carry over.
   LogLineInfo header = *info;
   header.level = Log_LevelDesc(LOG_LEVEL_INFO);
   header.continuation = FALSE;
   if (!LogFileLabel(out, &fresh, &header)) {
      FileIO_CloseAndRemove(&fresh);
      LogFileRotateFailed(out, rotatedTo);
      return;
   }
   free(rotatedTo);
   FileIO_CloseFile(&out->fd);
   // The output takes over the new descriptor, so fresh must not be closed here.
   out->fd = fresh;
   out->bytesWritten = LogFileEndPosition(&out->fd);
   out->bytesDropped = 0;
}


static void
LogFileWrite(LogOutput *output, const LogLineInfo *info, size_t len,
             const char *line)
{
   LogFileOutput *out = (LogFileOutput *)output;

   // Tested before the line is written and with a strict comparison, so a file can pass the rotate
   // size by the last line written to it.
   if (out->rotateSize != 0 && out->bytesWritten > out->rotateSize) {
      LogFileRotate(out, info);
   }

   // Runs for every line, continuations included, because it also does the counting.
   Bool throttled = LogFileThrottleCheck(out, len);
   // The state changes only at the start of a message, so a message continued over several lines
   // is not split between the file and the ring.
   if (throttled != out->throttled && !info->continuation) {
      if (throttled) {
         LogLineInfo audit = *info;
         char notice[64];
         int n = Str_Snprintf(notice, sizeof notice, "<<< %s Throttled >>>\n",
                              out->base.kindName);

         audit.level = Log_LevelDesc(LOG_LEVEL_AUDIT);
         // Written while throttled is still FALSE and before the ring is cleared. The line that
         // set off throttling is then the first one held, through the Log_RingPut below.
         LogFileWriteLine(out, &audit, (size_t)MAX(n, 0), notice);
         Log_RingClear(&out->ring);
      } else {
         LogLineInfo held;
         size_t heldLen;
         // The held lines go out before the current one, which keeps the file in logging order.
         // Each keeps its own line info, and so its original time.
         while (Log_RingGet(&out->ring, &held, out->textBuffer, LOG_FILE_TEXT_SIZE,
                            &heldLen)) {
            LogFileWriteLine(out, &held, heldLen, out->textBuffer);
         }
      }
      out->throttled = throttled;
   }

   Log_RingPut(&out->ring, info, len, line);
   if (!out->throttled) {
      LogFileWriteLine(out, info, len, line);
   }
}


static void
LogFileFlush(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;

   // Writes nothing itself: it lifts the limit for the rest of the output's life, as
   // LogFileThrottleCheck then returns at its first test.
   out->throttled = FALSE;
   out->throttleThreshold = 0;
   out->bytesPerSec = LOG_FILE_NO_LIMIT;
}


// The structure is kept by pointer and must stay valid as long as lines are written; NULL switches
// the counting off.
static int
LogFileControl(LogOutput *output, void *arg)
{
   ((LogFileOutput *)output)->stats = (const LogFileStatistics *)arg;
   return 1;
}


// Closes the file and frees the structure itself, so neither the output nor a name from
// LogFile_GetFileName may be used afterwards.
static void
LogFileRelease(LogOutput *output)
{
   LogFileOutput *out = (LogFileOutput *)output;

   out->base.signature = 0;
   out->base.kindId = 0;
   LogFileFree(out);
}


// The string belongs to the output, so the caller must not free it. Outputs of another kind, and
// NULL, give NULL.
const char *
LogFile_GetFileName(LogOutput *output)
{
   return LogFileIsFileOutput(output) ? ((LogFileOutput *)output)->path : NULL;
}


/*
 *-----------------------------------------------------------------------------
 * Copying on replacement
 *-----------------------------------------------------------------------------
 */

void
LogFileCopyOnReplace(LogOutput *oldOutput, LogOutput *newOutput)
{
   // The old log is carried over into the new file and its own file removed, which needs a path
   // and a descriptor on both sides; any other kind is left alone.
   if (!LogFileIsFileOutput(oldOutput) || !LogFileIsFileOutput(newOutput)) {
      return;
   }
   LogFileOutput *from = (LogFileOutput *)oldOutput;
   LogFileOutput *to = (LogFileOutput *)newOutput;
   struct stat fromStat;
   struct stat toStat;

   /*
    * When the old path names the new output's file (the same path, perhaps
    * after the old file was rotated away), copying it into itself and
    * deleting it would lose the log.
    */
   if (FileIO_HasFd(&to->fd) && Posix_Stat(from->path, &fromStat) == 0 &&
       fstat(to->fd.fd, &toStat) == 0 && fromStat.st_dev == toStat.st_dev &&
       fromStat.st_ino == toStat.st_ino) {
      return;
   }

   FileIODescriptor src;
   FileIO_InitDescriptor(&src);
   /* A link planted where the old log was would copy its target into the log. */
   FileIOResult res = FileIO_OpenFileEx(&src, from->path,
                                        FILEIO_ACCESS_READ | FILEIO_NOFOLLOW,
                                        FILEIO_ACTION_OPEN, 0);
   if (res != FILEIO_SUCCESS) {
      Log_Warning("Open failed on '%s': %s\n", from->path, FileIO_ErrorText(res));
      return;
   }

   // An appended file keeps its content and gets the old log after it. Otherwise the old log is
   // written from the start, over the header that LogFileOpen made.
   if (to->append) {
      FileIO_SetPosition(&to->fd, 0, FILEIO_SEEK_END);
   } else {
      FileIO_SetPosition(&to->fd, 0, FILEIO_SEEK_BEGIN);
      to->bytesWritten = 0;
   }

   std::vector<char> chunk(LOG_FILE_COPY_CHUNK);
   for (;;) {
      size_t got = 0;
      res = FileIO_ReadAll(&src, chunk.data(), chunk.size(), &got);
      if (res != FILEIO_SUCCESS && res != FILEIO_EOF) {
         Log_Warning("Read failed on '%s': %s\n", from->path, FileIO_ErrorText(res));
         break;
      }
      if (got > 0) {
         size_t put = 0;
         FileIOResult wres = FileIO_WriteAll(&to->fd, chunk.data(), got, &put);
         if (wres != FILEIO_SUCCESS || put != got) {
            Log_Warning("Write failed on '%s': %s\n", to->path,
                        FileIO_ErrorText(wres));
            break;
         }
      }
      // The counters follow the real file position after each chunk, so rotation and the throttle
      // threshold take the copied bytes into account.
      int64 pos = FileIO_SetPosition(&to->fd, 0, FILEIO_SEEK_CURRENT);
      to->bytesWritten = pos > 0 ? (uint64)pos : 0;
      to->totalBytes = to->bytesWritten;
      // A short chunk ends the copy: 40000 bytes arrive as 16384, 16384 and 7232. An exact
      // multiple such as 32768 needs a third read, which yields 0 bytes.
      if (res == FILEIO_EOF || got < chunk.size()) {
         break;
      }
   }
   // If the new header had 400 bytes and the old log only 100, the last 300 bytes of the header
   // would otherwise follow the copied text.
   if (!to->append) {
      /* What remains of the new file's own header goes. */
      FileIO_SetLength(&to->fd, to->bytesWritten);
   }
   FileIO_CloseFile(&src);
   File_Remove(from->path);
}


/*
 *-----------------------------------------------------------------------------
 * Set-up and stale logs
 *-----------------------------------------------------------------------------
 */

/* The module filters of every module, from the configuration. */
static void
LogFileReadModuleFilters(const char *prefix, const LogConfigAccessors *accessors)
{
   LogFileKeys keys = { prefix, NULL, NULL, accessors };

   // Module numbers start at 1 and include LOG_NUM_MODULES; numbers without a name are skipped.
   for (uint32 m = 1; m <= LOG_NUM_MODULES; m++) {
      const char *name = Log_ModuleName(m);
      if (name == NULL) {
         continue;
      }
      std::string fileKey = std::string("log.filter.minLogLevel.") + name;
      std::string errKey = std::string("log.filter.minStderrLevel.") + name;
      // With a NULL default, an absent key gives NULL and the module keeps its present level. A
      // name that is not a level gives -1, the same as "none".
      char *level = keys.String(fileKey.c_str(), NULL, FALSE, TRUE);
      if (level != NULL) {
         Log_SetModuleLevel((int32)m, LogFileKeys::LevelOf(level, -1));
         free(level);
      }
      level = keys.String(errKey.c_str(), NULL, FALSE, TRUE);
      if (level != NULL) {
         Log_SetModuleStderrLevel((int32)m, LogFileKeys::LevelOf(level, -1));
         free(level);
      }
   }
}


// Returns the attached output, or NULL if it could not be made or attached. The module filters are
// set last, so a failed set-up leaves the module levels as they were.
LogOutput *
Log_SetupFileOutput(const char *prefix, Dictionary *dict,
                    const LogConfigAccessors *accessors, Bool removeStale)
{
   LogOutput *output = LogFileVariables(prefix, LOG_FILE_KIND_NAME, dict, accessors);

   if (output == NULL) {
      return NULL;
   }
   if (removeStale) {
      LogFile_RemoveStaleLogs(output, NULL, NULL);
   }
   if (!Log_AttachOutput(output)) {
      Log_DestroyOutput(output);
      return NULL;
   }
   if (accessors != NULL) {
      LogFileReadModuleFilters(prefix, accessors);
   }
   return output;
}


LogOutput *
Log_SetupFileOutputForPath(const char *prefix, const LogConfigAccessors *accessors,
                           const char *path)
{
   // log.fileName is read from a dictionary only, so the path is handed over in a temporary one.
   // It can be destroyed right away, because the output holds its own strings.
   Dictionary *dict = Dictionary_New();
   LogOutput *output;

   Dictionary_PutStringFmt(dict, path, "%s", "log.fileName");
   output = Log_SetupFileOutput(prefix, dict, accessors, FALSE);
   Dictionary_Destroy(dict);
   return output;
}


/* The default matcher: the name starts with the base's part before its last "-". */
static Bool
LogFileDefaultMatch(void *data, const char *name)
{
   // For "tessil-ui-1234.log" the last dash is at index 9, so names starting with "tessil-ui"
   // match whatever process id follows. Without a dash the whole base must match.
   const char *base = (const char *)data;
   const char *dash = strrchr(base, '-');
   size_t len = dash != NULL ? (size_t)(dash - base) : strlen(base);

   return strncmp(name, base, len) == 0;
}


Bool
LogFile_RemoveStaleLogs(LogOutput *output, LogFileStaleMatcher matcher,
                        void *matcherData)
{
   // Restored at the end, so the directory and file calls below do not change errno for the
   // caller.
   int savedErrno = errno;
   Bool failed = FALSE;

   if (!LogFileIsFileOutput(output)) {
      return FALSE;
   }
   LogFileOutput *out = (LogFileOutput *)output;
   // Only default names carry a process id to judge by, and with keepOld at 0 nothing is removed.
   // FALSE means that no removal failed, not that something was removed.
   if (!out->defaultName || out->keepOld == 0) {
      return FALSE;
   }

   char *dir = NULL;
   char *base = NULL;
   File_SplitDirAndBase(out->path, &dir, &base);
   // The default matcher works on base, which therefore has to live until the directory loop is
   // over.
   if (matcher == NULL) {
      matcher = LogFileDefaultMatch;
      matcherData = base;
   }

   struct Stale {
      std::string path;
      int64 modTime;
   };
   std::vector<Stale> stale;
   char **names = NULL;
   // If the directory cannot be read and the count is not positive, the loop is skipped and
   // nothing is deleted.
   int count = File_ReadDirectoryNames(dir, &names);

   for (int i = 0; i < count; i++) {
      if (matcher(matcherData, names[i])) {
         const char *dash = strrchr(names[i], '-');
         char *end = NULL;
         long pid = dash != NULL ? strtol(dash + 1, &end, 10) : 0;

         // From "tessil-1234.log" strtol reads 1234 and stops at the dot; "tessil-old.log" has no
         // digits and is passed over. The upper bound makes the cast to int exact, and a file is
         // taken only when its process is known to be dead, not when the query is uncertain.
         if (dash != NULL && end != dash + 1 && pid > 0 && pid <= INT32_MAX &&
             Hostinfo_ProcessExists((int)pid) == HOSTINFO_PROCESS_QUERY_DEAD) {
            char *full = File_JoinPath(dir, names[i]);
            stale.push_back({ full, -1 });
            free(full);
         }
      }
      free(names[i]);
   }
   free(names);

   if (stale.size() > (size_t)out->keepOld) {
      // With 5 stale logs and keepOld at 3, the 2 oldest go.
      size_t toDelete = stale.size() - (size_t)out->keepOld;
      std::vector<Stale> timed;

      for (Stale &s : stale) {
         int64 createTime, accessTime, changeTime, modTime = -1;
         // A file whose time cannot be read has no place in the age order, so it is never deleted,
         // although it still counts in toDelete. That is why the deletion loop is also bounded by
         // timed.size().
         if (File_GetTimes(s.path.c_str(), &createTime, &accessTime, &modTime,
                           &changeTime) && modTime >= 0) {
            s.modTime = modTime;
            timed.push_back(s);
         }
      }
      std::sort(timed.begin(), timed.end(),
                [](const Stale &a, const Stale &b) { return a.modTime < b.modTime; });
      for (size_t i = 0; i < toDelete && i < timed.size(); i++) {
         // A failed removal is remembered for the result, but the remaining files are still tried.
         if (File_Remove(timed[i].path.c_str()) != 0) {
            failed = TRUE;
         }
      }
   }

   free(dir);
   free(base);
   errno = savedErrno;
   return failed;
}
