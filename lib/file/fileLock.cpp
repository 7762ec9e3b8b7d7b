/*
 * fileLock.cpp --
 *
 *    Advisory file locks between processes through a lock directory.
 *
 *    The lock of F is the directory F.lck. A request announces that it is
 *    choosing a ticket by creating the entry directory Dnnnnn.lck, writes
 *    its member file Ennnnn.lck with a ticket one higher than every ticket
 *    it sees, publishes it as Mnnnnn.lck, withdraws the entry directory
 *    and then waits until no member with a smaller ticket (ties broken by
 *    name) is an obstacle. The names, sizes and contents of these entries
 *    are shared with other processes and machines and must not change.
 *
 *    Entries are never followed through symbolic links: a link in a lock
 *    directory is removed itself.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "vm_basic_types.h"
#include "vm_assert.h"
#include "base64.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "fileLockInt.h"
#include "hostinfo.h"
#include "log.h"
#include "msgList.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "fileInt.h"

// Grants, releases and tests locks that cooperating processes honour, using files in a lock
// directory, or a kernel-enforced open when the host is the hypervisor kernel. FileLock_Lock
// normalizes the path and goes through FileLockIntrinsic to one of the two schemes; the token it
// returns records which one, and FileLock_Unlock takes that same way back and frees the token. In
// the directory scheme one FileLockValues record travels through the whole request, and
// FileLockScanner runs twice over the directory: first to find the highest ticket, then, after the
// member is published, to wait for those ahead. Scans also remove malformed entries and members
// whose process has ended. Internal functions return 0 or an errno value, and ENOENT for a member
// means it is gone and can be skipped.
#define FILELOCK_SUFFIX ".lck"
// Serves two limits: how long an entry directory may stay before a scan treats its request as
// abandoned, and how long a request keeps trying to create its own.
#define FILELOCK_PROGRESS_DEARTH_MSEC 8000
#define FILELOCK_PROGRESS_SAMPLE_MSEC 200
// The five leading fields of a member record are machine ID, execution ID, ticket, lock type and
// start time; anything after them must have the form key=value.
#define FILELOCK_MIN_FIELDS 5
#define FILELOCK_MAX_FIELDS 16
#define FILELOCK_STAT_READ_MAX 1023
// Longest command kept in an execution ID, parentheses included, so that a long process name
// cannot take up the fixed-size member record.
#define FILELOCK_COMMAND_MAX 64

/* Stands in a token for the member path of an implicit shared lock. */
static char fileLockImplicitMarker[] = "implicit shared lock";

// Handle of a held lock. The signature is checked before use and wiped on release, and portable
// decides which union member is valid; reading the other one would misinterpret its bytes.
struct FileLockToken {
   char signature[4];           /* "FLCK" */
   Bool portable;
   // Normalized path of the locked file, without the lock suffix; owned by the token.
   char *pathName;
   union {
      char *lockFilePath;       /* member file, or the implicit marker */
      FileIODescriptor lockFd;  /* kernel-enforced lock */
   } u;
};


// Monotonic milliseconds, so that waits and ages do not jump when the wall clock is set. The
// values make sense as differences within one run of the host, and none is written to disk.
static uint64
FileLockNowMsec(void)
{
   return (uint64)Hostinfo_MonotonicTimeNS() / 1000000;
}


static std::string
FileLockPath(const char *dir, const char *name)
{
   return std::string(dir) + "/" + name;
}


/* The name of the entry of kind ('M', 'D' or 'E') with number num. */
static std::string
FileLockEntryName(char kind, uint32 num)
{
   // Five digits with leading zeros, as FileLockValidName expects: kind 'M' and number 42 give
   // "M00042.lck".
   char name[32];
   Str_Sprintf(name, sizeof name, "%c%05u%s", kind, num, FILELOCK_SUFFIX);
   return name;
}


// Accepts a kind letter, five digits and the suffix at the end; further text between the digits
// and the suffix is tolerated. Entries that fail this test are deleted by the scan, so narrowing
// it would make the scan delete more.
static Bool
FileLockValidName(const char *name)
{
   size_t len = strlen(name);
   size_t suffixLen = strlen(FILELOCK_SUFFIX);

   if (name[0] != 'M' && name[0] != 'D' && name[0] != 'E') {
      return FALSE;
   }
   // A name shorter than six characters is rejected here too: its terminating NUL is not a digit,
   // so the loop stops before reading past the end.
   for (int i = 1; i <= 5; i++) {
      if (name[i] < '0' || name[i] > '9') {
         return FALSE;
      }
   }
   return len >= 6 + suffixLen &&
          strcmp(name + len - suffixLen, FILELOCK_SUFFIX) == 0;
}


// Multiplies by 33 and adds each byte, modulo 2^32. For "a" the result is 5381 * 33 + 97 = 177670.
uint32
FileLockLocationChecksum(const char *path)
{
   uint32 hash = 5381;

   for (const char *p = path; *p != '\0'; p++) {
      // The casts fix bytes above 127 as negative whether the platform's char is signed or not:
      // byte 0xC3 adds -61 modulo 2^32. Without them the same path could give different checksums
      // in differently built programs.
      hash = hash * 33 + (uint32)(int32)(int8)*p;
   }
   return hash;
}


static char *
FileLockChecksumText(const char *path)
{
   return Str_AsprintfOrPanic(NULL, "%u", FileLockLocationChecksum(path));
}


// Returns this machine's ID as text, computed on first use and kept for the life of the process.
// Callers share the one string and must not free it.
const char *
FileLockGetMachineID(void)
{
   static std::atomic<char *> machineID;
   char *id = machineID.load();

   if (id != NULL) {
      return id;
   }

   uint32 hostNameHash;
   uint64 hostHardwareID;
   Hostinfo_MachineID(&hostNameHash, &hostHardwareID);

   uint8 raw[12];
   // Both numbers are laid out byte by byte, lowest first, so the text does not depend on the byte
   // order of the host.
   for (int i = 0; i < 4; i++) {
      raw[i] = (uint8)(hostNameHash >> (8 * i));
   }
   for (int i = 0; i < 8; i++) {
      raw[4 + i] = (uint8)(hostHardwareID >> (8 * i));
   }

   // Twelve bytes encode to exactly 16 characters without padding, so the ID has no "=" and no
   // space that would split it into two fields of a member record.
   char encoded[32];
   VERIFY(Base64_Encode(raw, sizeof raw, encoded, sizeof encoded, NULL));
   for (char *p = encoded; *p != '\0'; p++) {
      if (*p == '/') {
         *p = '-';
      }
   }

   char *mine = Util_StrdupOrPanic(encoded);
   char *expected = NULL;
   // Threads may compute the ID at the same time. The first to store its copy wins; a loser frees
   // its own and returns the stored one, which the failed exchange has put into expected.
   if (!machineID.compare_exchange_strong(expected, mine)) {
      free(mine);
      return expected;
   }
   return mine;
}


static Bool
FileLockMachineIDMatch(const char *hostMachineID, const char *otherMachineID)
{
   // An ID in the "uuid=" form never counts as this machine, so the process of such a member is
   // not checked for being alive and its member is left to its owner.
   if (strncmp(otherMachineID, "uuid=", 5) == 0) {
      return FALSE;
   }
   return strcmp(hostMachineID, otherMachineID) == 0;
}


// Builds "pid-starttime(command)" for a running process, for example "1234-56789(vim)", or returns
// NULL when no such process exists. The start time tells a process from a later one that was given
// the same pid. The caller frees the result.
char *
FileLockGetExecutionIDOf(int pid)
{
   // Signal 0 just tests for existence. Failures other than ESRCH, such as EPERM for another
   // user's process, still mean that the process is there.
   if (kill(pid, 0) == -1 && errno == ESRCH) {
      return NULL;
   }

   char statPath[64];
   Str_Sprintf(statPath, sizeof statPath, "/proc/%d/stat", pid);

   std::string line;
   int fd = Posix_Open(statPath, O_RDONLY);
   if (fd != -1) {
      char buf[FILELOCK_STAT_READ_MAX + 1];
      size_t got = 0;
      ssize_t n;
      while (got < FILELOCK_STAT_READ_MAX &&
             (n = read(fd, buf + got, FILELOCK_STAT_READ_MAX - got)) != 0) {
         if (n < 0) {
            if (errno == EINTR) {
               continue;
            }
            // A partial line is dropped on a read error, which leads to the "pid-0" form below
            // instead of an ID built from half the data.
            got = 0;
            break;
         }
         got += (size_t)n;
      }
      close(fd);
      line.assign(buf, got);
      line = line.substr(0, line.find('\n'));
   }

   /* pid (command) state ppid ... with the start time 20 fields on. */
   size_t open = line.find('(');
   // The command may itself contain spaces and parentheses, so its end is the last ")" of the
   // line; splitting the whole line at spaces would shift the later fields.
   size_t close = line.rfind(')');
   if (open != std::string::npos && open > 0 && line[open - 1] == ' ' &&
       close != std::string::npos && close > open &&
       close + 1 < line.size() && line[close + 1] == ' ') {
      std::string pidText = line.substr(0, line.find(' '));
      std::string command = line.substr(open, close - open + 1);
      for (char &c : command) {
         // Spaces separate the fields of a member record, so none may remain inside the execution
         // ID.
         if (c == ' ') {
            c = '_';
         }
      }
      if (command.size() > FILELOCK_COMMAND_MAX) {
         // Cuts to 63 characters and puts the closing parenthesis back, which makes 64 again.
         command = command.substr(0, FILELOCK_COMMAND_MAX - 1) + ")";
      }

      std::vector<std::string> fields;
      size_t pos = close + 1;
      while (pos < line.size()) {
         size_t start = line.find_first_not_of(' ', pos);
         if (start == std::string::npos) {
            break;
         }
         size_t end = line.find(' ', start);
         fields.push_back(line.substr(start, end == std::string::npos
                                                ? std::string::npos
                                                : end - start));
         pos = end == std::string::npos ? line.size() : end;
      }
      // The list starts at the state, field 3 of the stat line, so index 19 is field 22, the start
      // time.
      if (!pidText.empty() && fields.size() >= 20) {
         return Str_AsprintfOrPanic(NULL, "%s-%s%s", pidText.c_str(),
                                    fields[19].c_str(), command.c_str());
      }
   }

   // The process exists but its details could not be read. Start time 0 means unknown, and
   // FileLockValidExecutionID then goes by the pid alone.
   return Str_AsprintfOrPanic(NULL, "%d-0", pid);
}


char *
FileLockGetExecutionID(void)
{
   char *id = FileLockGetExecutionIDOf(getpid());

   // The calling process is running by definition, so NULL cannot be an ordinary outcome here.
   VERIFY(id != NULL);
   return id;
}


/* The start time of an execution ID: the number after its first "-". */
static uint64
FileLockExecutionStartTime(const char *executionID)
{
   const char *dash = strchr(executionID, '-');

   // Parsing stops at the first non-digit: "1234-5678(cmd)" gives 5678. An ID without a dash gives
   // 0, the value for an unknown start time.
   return dash == NULL ? 0 : strtoull(dash + 1, NULL, 10);
}


// Tells whether the process that wrote an execution ID still runs. It leans towards TRUE, because
// FALSE makes the callers delete that process's member and so its lock.
Bool
FileLockValidExecutionID(const char *executionID)
{
   unsigned int upid;
   unsigned long startTime = 0;
   int pid;

   // Accepts "pid-starttime" first, with or without a command behind it, then a bare pid, which
   // leaves the start time unknown.
   if (sscanf(executionID, "%u-%lu", &upid, &startTime) == 2) {
      pid = (int)upid;
   } else if (sscanf(executionID, "%d", &pid) == 1) {
      startTime = 0;
   } else {
      pid = -1;
   }
   if (pid < 0) {
      Log_Warning("FILE: %s parse error on '%s'. Assuming valid.\n",
                  __FUNCTION__, executionID);
      return TRUE;
   }

   char *current = FileLockGetExecutionIDOf(pid);
   if (current == NULL) {
      return FALSE;
   }
   uint64 currentStart = FileLockExecutionStartTime(current);
   free(current);

   // Start times decide when both are known: a recorded "1234-500" is stale if pid 1234 now
   // started at 900. If either is 0, the existence of the pid is enough.
   return startTime == 0 || currentStart == 0 || currentStart == startTime;
}


/*
 * Removes one entry of a lock directory, a directory by rmdir and
 * anything else (a link included) by unlink. 0 or an errno value.
 */
static int
FileLockRemoveEntry(const char *path)
{
   struct stat st;

   // Lstat looks at the entry itself, so a link to a directory is not taken for a directory and
   // goes to the unlink branch.
   if (Posix_Lstat(path, &st) != 0) {
      return errno;
   }
   return S_ISDIR(st.st_mode) ? FileRemoveDirectory(path)
                              : FileDeletion(path, FALSE);
}


/* FileLockRemoveEntry in lockDir; a missing entry is no failure. */
static int
FileLockRemoveLockingFile(const char *lockDir, const char *fileName)
{
   std::string path = FileLockPath(lockDir, fileName);
   int err = FileLockRemoveEntry(path.c_str());

   // Other processes clean the same directory, so an entry may disappear between being listed and
   // being removed; the aim is reached either way.
   if (err == ENOENT) {
      return 0;
   }
   if (err != 0) {
      Log_Warning("FILE: %s of '%s' failed: %s\n", __FUNCTION__, path.c_str(),
                  Err_ErrnoToString(err));
   }
   return err;
}


// Frees the strings of a record filled by FileLockMemberValues. The lock type is not freed because
// it points to a literal. A caller's own record must not come here, since its machine ID is the
// shared string of FileLockGetMachineID.
void
FileLockFreeValues(FileLockValues *values)
{
   free(values->machineID);
   free(values->executionID);
   free(values->locationChecksum);
   free(values->memberName);
   values->machineID = NULL;
   values->executionID = NULL;
   values->locationChecksum = NULL;
   values->memberName = NULL;
}


// Parses a plain decimal number up to max, without sign or blanks. The value is stored only on
// success.
static Bool
FileLockParseUnsigned(const std::string &text, uint64 max, uint64 *value)
{
   // Twenty digits are enough for the largest 64-bit value.
   if (text.empty() || text.size() > 20) {
      return FALSE;
   }
   uint64 v = 0;
   for (char c : text) {
      if (c < '0' || c > '9') {
         return FALSE;
      }
      uint64 digit = (uint64)(c - '0');
      // Tests for overflow before multiplying. With max 4294967295 and v 429496729, a next digit
      // of 5 passes, but for 6 the bound is 429496728 and the text is rejected.
      if (v > (max - digit) / 10) {
         return FALSE;
      }
      v = v * 10 + digit;
   }
   *value = v;
   return TRUE;
}


// Splits at runs of spaces, so leading, trailing and repeated spaces produce no empty fields.
static std::vector<std::string>
FileLockSplitFields(const char *text)
{
   std::vector<std::string> fields;
   const char *p = text;

   while (*p != '\0') {
      while (*p == ' ') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      const char *start = p;
      while (*p != '\0' && *p != ' ') {
         p++;
      }
      fields.emplace_back(start, (size_t)(p - start));
   }
   return fields;
}


/* Logs a malformed member with its fields and deletes it. */
static int
FileLockRemoveProblematic(const char *lockDir, const char *fileName,
                          const std::string &path,
                          const std::vector<std::string> &fields)
{
   Log_Warning("FILE: %s removing problematic lock file '%s'\n",
               "FileLockMemberValues", path.c_str());
   if (!fields.empty()) {
      Log_Info("FILE: %s '%s' contents are:\n", "FileLockMemberValues",
               path.c_str());
      for (size_t i = 0; i < fields.size(); i++) {
         Log_Info("FILE: %s %s argv[%u]: '%s'\n", "FileLockMemberValues",
                  fileName, (unsigned)i, fields[i].c_str());
      }
   }

   int err = FileLockRemoveLockingFile(lockDir, fileName);
   // Once the file is removed it counts as a member that does not exist, and ENOENT makes the scan
   // go on to the next one. A failed removal is passed on and ends the scan.
   return err == 0 ? ENOENT : err;
}


// Reads and checks one member file and fills memberValues with newly allocated strings, which the
// caller releases with FileLockFreeValues. On any failure memberValues is left untouched. ENOENT
// covers both a member that vanished and a malformed one that was deleted here.
int
FileLockMemberValues(const char *lockDir, const char *fileName, char *buffer,
                     size_t requiredSize, FileLockValues *memberValues)
{
   std::string path = FileLockPath(lockDir, fileName);
   FileIODescriptor desc;
   FileIO_InitDescriptor(&desc);

   FileIOResult result = FileIO_OpenFileEx(&desc, path.c_str(),
                                           FILEIO_ACCESS_READ | FILEIO_NOFOLLOW,
                                           FILEIO_ACTION_OPEN, 0444);
   if (result != FILEIO_SUCCESS) {
      // Errno is saved at once, because the logging and clean-up that follow may change it.
      int err = errno;
      if (err == ENOENT) {
         return ENOENT;
      }
      if (err == ELOOP) {
         /* A link where a member belongs: removed, never followed. */
         return FileLockRemoveProblematic(lockDir, fileName, path, {});
      }
      Log_Warning("FILE: %s open failure on '%s': %s\n", __FUNCTION__,
                  path.c_str(), Err_ErrnoToString(err));
      return err;
   }

   int64 size = FileIO_QuerySize(&desc);
   if (size == -1) {
      int err = errno;
      FileIO_CloseFile(&desc);
      if (err != ENOENT) {
         Log_Warning("FILE: %s file size failure on '%s': %s\n", __FUNCTION__,
                     path.c_str(), Err_ErrnoToString(err));
      }
      return err;
   }
   // Members are written as full blocks of one fixed size and appear under their M name only when
   // complete, so a different size means a malformed file and not one still being written.
   if ((uint64)size != requiredSize) {
      FileIO_CloseFile(&desc);
      Log_Warning("FILE: %s file '%s': size %lu, required size %zd\n",
                  __FUNCTION__, path.c_str(), (unsigned long)size,
                  (ssize_t)requiredSize);
      return FileLockRemoveProblematic(lockDir, fileName, path, {});
   }

   size_t len = 0;
   result = FileIO_ReadAll(&desc, buffer, requiredSize, &len);
   int readErr = errno;
   FileIO_CloseFile(&desc);
   if (result != FILEIO_SUCCESS && result != FILEIO_EOF) {
      Log_Warning("FILE: %s read failure on '%s': %s\n", __FUNCTION__,
                  path.c_str(), Err_ErrnoToString(readErr));
      return readErr;
   }
   if (len != requiredSize) {
      Log_Warning("FILE: %s read length issue on '%s': %zd and %zd\n",
                  __FUNCTION__, path.c_str(), (ssize_t)len,
                  (ssize_t)requiredSize);
      return EIO;
   }

   // The record is padded with zero bytes; strnlen ends the text at the first one and stays inside
   // the buffer if there is none.
   std::string text(buffer, strnlen(buffer, requiredSize));
   std::vector<std::string> fields = FileLockSplitFields(text.c_str());

   /* The older layout kept the start time beside a bare process id. */
   if (fields.size() == 6 &&
       fields[1].find_first_of("-()") == std::string::npos) {
      // The start time is joined to the pid so that the rest of the code sees one layout: "id 42 7
      // X 900 lc=5" becomes "id 42-900 7 X 900 lc=5".
      char *converted = Str_AsprintfOrPanic(NULL, "%s %s-%s %s %s %s %s",
                                            fields[0].c_str(),
                                            fields[1].c_str(),
                                            fields[4].c_str(),
                                            fields[2].c_str(),
                                            fields[3].c_str(),
                                            fields[4].c_str(),
                                            fields[5].c_str());
      fields = FileLockSplitFields(converted);
      free(converted);
   }

   Bool problematic = fields.size() < FILELOCK_MIN_FIELDS ||
                      fields.size() > FILELOCK_MAX_FIELDS;
   uint64 number = 0;
   uint64 startTime = 0;
   const char *lockType = NULL;
   const char *checksum = NULL;

   if (!problematic) {
      // The start time is parsed for validity alone; liveness checks take it from the execution
      // ID.
      problematic = !FileLockParseUnsigned(fields[2], 0xFFFFFFFFu, &number) ||
                    !FileLockParseUnsigned(fields[4], ~(uint64)0, &startTime);
      if (fields[3] == "S") {
         lockType = "S";
      } else if (fields[3] == "X") {
         lockType = "X";
      } else {
         problematic = TRUE;
      }
      // Keys other than "lc" are accepted and ignored, while a field without a key or a value
      // makes the whole record malformed.
      for (size_t i = 5; !problematic && i < fields.size(); i++) {
         size_t eq = fields[i].find('=');
         if (eq == std::string::npos || eq == 0 ||
             eq + 1 == fields[i].size()) {
            problematic = TRUE;
         } else if (fields[i].compare(0, eq, "lc") == 0) {
            // Points into the fields vector, so the vector must not change before the value is
            // duplicated below.
            checksum = fields[i].c_str() + eq + 1;
         }
      }
   }

   if (problematic) {
      return FileLockRemoveProblematic(lockDir, fileName, path, fields);
   }

   memberValues->machineID = Util_StrdupOrPanic(fields[0].c_str());
   memberValues->executionID = Util_StrdupOrPanic(fields[1].c_str());
   memberValues->lamportNumber = (uint32)number;
   memberValues->lockType = lockType;
   memberValues->locationChecksum =
      checksum == NULL ? NULL : Util_StrdupOrPanic(checksum);
   memberValues->memberName = Util_StrdupOrPanic(fileName);
   return 0;
}


// Scan callback of the first pass: raises the caller's number to the highest one seen. The caller
// then adds one, so members with 3 and 7 lead to ticket 8.
int
FileLockNumberScan(const char *lockDir, const char *fileName,
                   FileLockValues *memberValues, FileLockValues *myValues)
{
   (void)lockDir;
   (void)fileName;

   if (memberValues->lamportNumber > myValues->lamportNumber) {
      myValues->lamportNumber = memberValues->lamportNumber;
   }
   return 0;
}


// Sleeps once between two looks at an obstacle, or returns EAGAIN when the request has used up its
// time. Age counts from the start of the request, so waits for several members share one budget.
int
FileLockSleeper(FileLockValues *myValues)
{
   uint64 ageMsec = FileLockNowMsec() - myValues->startTimeMsec;

   if (myValues->maxWaitMsec != FILELOCK_WAIT_INFINITE &&
       ageMsec >= myValues->maxWaitMsec) {
      return EAGAIN;
   }

   // The pause grows with the age of the request, so that long waits load a shared file system
   // less: at 10000 ms the bounds are 500 and 1000 ms. The range leaves room for waiters not to
   // wake in step.
   if (ageMsec <= 2000) {
      FileSleeper(50, 100);
   } else if (ageMsec >= 20000) {
      FileSleeper(1000, 2000);
   } else {
      FileSleeper((uint32)(ageMsec / 20), (uint32)(ageMsec / 10));
   }
   return 0;
}


// Scan callback of the second pass: returns 0 as soon as this member no longer stands in the way,
// whether it never did, has been released or belonged to a process that ended. EAGAIN reports that
// the time ran out.
int
FileLockWaitForPossession(const char *lockDir, const char *fileName,
                          FileLockValues *memberValues,
                          FileLockValues *myValues)
{
   // Smaller tickets go first and equal ones are ordered by name, so two requests never both wait
   // for each other. With ticket 5 on both sides, M00003.lck goes before M00010.lck. The caller's
   // own member compares equal and is no obstacle.
   Bool memberFirst =
      memberValues->lamportNumber < myValues->lamportNumber ||
      (memberValues->lamportNumber == myValues->lamportNumber &&
       strcmp(memberValues->memberName, myValues->memberName) < 0);
   // Two shared locks are compatible; a conflict needs at least one "X".
   Bool conflict = strcmp(memberValues->lockType, "X") == 0 ||
                   strcmp(myValues->lockType, "X") == 0;

   if (!memberFirst || !conflict) {
      return 0;
   }

   std::string path = FileLockPath(lockDir, fileName);
   Bool thisMachine = FileLockMachineIDMatch(myValues->machineID,
                                             memberValues->machineID);
   int err;

   while (TRUE) {
      // A wait time of 0 means a single try: the obstacle ends the request without a sleep.
      if (myValues->maxWaitMsec == 0) {
         err = EAGAIN;
         break;
      }
      err = FileLockSleeper(myValues);
      if (err != 0) {
         break;
      }

      struct stat st;
      if (Posix_Lstat(path.c_str(), &st) != 0) {
         // A missing member file is how a release becomes visible to those waiting.
         err = errno == ENOENT ? 0 : errno;
         break;
      }

      // The owner can end without releasing while others wait, so it is checked again in every
      // round. A process ID means something only on its own machine, so members of other machines
      // are just waited for.
      if (thisMachine &&
          !FileLockValidExecutionID(memberValues->executionID)) {
         Log_Warning("FILE: %s discarding file '%s'; invalid executionID.\n",
                     __FUNCTION__, path.c_str());
         err = FileLockRemoveLockingFile(lockDir, fileName);
         break;
      }
   }

   if (err == EAGAIN && myValues->maxWaitMsec != 0) {
      if (thisMachine) {
         Log_Info("FILE: %s timeout on '%s' due to a local process '%s'\n",
                  __FUNCTION__, path.c_str(), memberValues->executionID);
      } else {
         Log_Info("FILE: %s timeout on '%s' due to another machine '%s'\n",
                  __FUNCTION__, path.c_str(), memberValues->machineID);
      }
   }
   return err;
}


/* Notes an entry directory seen in this scan in the caller's list. */
static void
FileLockActivateEntry(FileLockValues *myValues, const char *dirName)
{
   for (FileLockActiveEntry *e = myValues->activeEntries; e != NULL;
        e = e->next) {
      // An entry already in the list keeps its age and is marked as still present; adding it anew
      // would reset the age and it would never count as abandoned.
      if (strcmp(e->dirName, dirName) == 0) {
         e->marked = TRUE;
         return;
      }
   }

   FileLockActiveEntry *e =
      (FileLockActiveEntry *)Util_CallocOrPanic(1, sizeof *e);
   e->dirName = Util_StrdupOrPanic(dirName);
   e->marked = TRUE;
   e->age = 0;
   e->next = myValues->activeEntries;
   myValues->activeEntries = e;
}


static void
FileLockFreeEntries(FileLockValues *myValues)
{
   while (myValues->activeEntries != NULL) {
      FileLockActiveEntry *e = myValues->activeEntries;
      myValues->activeEntries = e->next;
      free(e->dirName);
      free(e);
   }
}


// Makes one pass over the directory and calls func for each usable member. With cleanUp set, entry
// directories are noted in activeEntries and, while that list is not empty, the members are not
// looked at. The result is then 0 without func having run, and FileLockScanner has to call again.
int
FileLockScanDirectory(const char *lockDir, FileLockMemberFunc func,
                      FileLockValues *myValues, Bool cleanUp)
{
   char **names = NULL;
   int count = File_ReadDirectoryNames(lockDir, &names);

   if (count == -1) {
      Log_Info("FILE: %s: Could not read the directory '%s': %d\n",
               __FUNCTION__, lockDir, errno);
      return EDOM;
   }

   // The names are copied and the C array freed at once, so the early returns below have nothing
   // to release.
   std::vector<std::string> entries;
   for (int i = 0; i < count; i++) {
      entries.push_back(names[i]);
      free(names[i]);
   }
   free(names);

   int err = 0;
   std::vector<std::string> members;
   for (const std::string &name : entries) {
      if (!FileLockValidName(name.c_str())) {
         Log_Info("FILE: %s discarding %s from %s'; invalid file name.\n",
                  __FUNCTION__, name.c_str(), lockDir);
         err = FileLockRemoveLockingFile(lockDir, name.c_str());
         if (err != 0) {
            return err;
         }
         continue;
      }
      if (name[0] == 'D') {
         // The first pass ignores entry directories because the caller's own still exists then and
         // it would wait for itself. Entries of kind E are left alone in both passes.
         if (cleanUp) {
            FileLockActivateEntry(myValues, name.c_str());
         }
      } else if (name[0] == 'M') {
         members.push_back(name);
      }
   }

   // An entry directory stands for a request that may still publish a ticket smaller than or equal
   // to the caller's, so deciding from the present members would be too early.
   if (myValues->activeEntries != NULL) {
      return 0;
   }

   const char *myMachineID = FileLockGetMachineID();
   for (const std::string &name : members) {
      // The caller's own member is not read back from disk; its record in memory serves as both
      // arguments.
      if (myValues->memberName != NULL &&
          name == myValues->memberName) {
         err = func(lockDir, name.c_str(), myValues, myValues);
         if (err != 0) {
            break;
         }
         continue;
      }

      char buffer[FILELOCK_DATA_SIZE];
      FileLockValues memberValues = {};
      err = FileLockMemberValues(lockDir, name.c_str(), buffer, sizeof buffer,
                                 &memberValues);
      // Released since the listing, or malformed and already deleted: in both cases it no longer
      // counts.
      if (err == ENOENT) {
         err = 0;
         continue;
      }
      if (err != 0) {
         break;
      }

      const char *reason = NULL;
      if (FileLockMachineIDMatch(myMachineID, memberValues.machineID)) {
         if (!FileLockValidExecutionID(memberValues.executionID)) {
            // The same process on the same machine, but recorded for another lock path: the
            // directory was moved or copied with the member in it, so the member holds nothing
            // here. Members without a checksum are kept, as there is nothing to compare.
            reason = "invalid executionID";
         } else if (strcmp(memberValues.executionID,
                           myValues->executionID) == 0 &&
                    memberValues.locationChecksum != NULL &&
                    strcmp(memberValues.locationChecksum,
                           myValues->locationChecksum) != 0) {
            reason = "lock file has been moved.";
         }
      }

      if (reason != NULL) {
         if (strcmp(reason, "invalid executionID") == 0) {
            Log_Info("FILE: %s discarding %s from %s': invalid executionID "
                     "%s.\n", __FUNCTION__, name.c_str(), lockDir,
                     memberValues.executionID);
         } else {
            Log_Info("FILE: %s discarding %s from %s': %s\n", __FUNCTION__,
                     name.c_str(), lockDir, reason);
         }
         err = FileLockRemoveLockingFile(lockDir, name.c_str());
      } else {
         err = func(lockDir, name.c_str(), &memberValues, myValues);
      }
      // The record is released before err is looked at, so that leaving the loop does not leak it.
      FileLockFreeValues(&memberValues);
      if (err != 0) {
         break;
      }
   }
   return err;
}


// Repeats the scan until no entry directory remains, so that func has been applied to the members.
// Without cleanUp the list stays empty and one pass is enough.
int
FileLockScanner(const char *lockDir, FileLockMemberFunc func,
                FileLockValues *myValues, Bool cleanUp)
{
   int err;

   myValues->activeEntries = NULL;

   while (TRUE) {
      err = FileLockScanDirectory(lockDir, func, myValues, cleanUp);
      if (err != 0 || myValues->activeEntries == NULL) {
         break;
      }

      /* Age the entry directories; those present too long are abandoned. */
      FileLockActiveEntry **link = &myValues->activeEntries;
      while (*link != NULL) {
         FileLockActiveEntry *e = *link;
         // Not seen in the latest scan, so the request has finished choosing; it is dropped from
         // the list without touching the disk.
         Bool drop = !e->marked;

         // The age grows by 200 with each sighting, so an entry first seen at 0 exceeds 8000 at
         // the 42nd consecutive sighting.
         if (e->marked && e->age > FILELOCK_PROGRESS_DEARTH_MSEC) {
            Log_Info("FILE: %s discarding %s data from '%s'.\n", __FUNCTION__,
                     e->dirName, lockDir);
            // The digits follow the kind letter: "D00042.lck" gives 42, from which the names of
            // the M and E entries are rebuilt.
            uint32 num = (uint32)strtoul(e->dirName + 1, NULL, 10);
            FileLockRemoveLockingFile(lockDir,
                                      FileLockEntryName('M', num).c_str());
            FileLockRemoveLockingFile(lockDir,
                                      FileLockEntryName('E', num).c_str());
            // The entry directory goes last. While it exists no other request can take the same
            // number, so the two removals above cannot hit the files of a new owner.
            FileLockRemoveLockingFile(lockDir, e->dirName);
            drop = TRUE;
         } else if (e->marked) {
            // The mark is cleared for the next scan, which sets it again if the entry is still
            // there.
            e->marked = FALSE;
            e->age += FILELOCK_PROGRESS_SAMPLE_MSEC;
         }

         if (drop) {
            *link = e->next;
            free(e->dirName);
            free(e);
         } else {
            link = &e->next;
         }
      }

      FileSleeper(FILELOCK_PROGRESS_SAMPLE_MSEC, FILELOCK_PROGRESS_SAMPLE_MSEC);
   }

   // The list can still hold entries when a scan ended with an error.
   FileLockFreeEntries(myValues);
   return err;
}


/*
 * mkdir with mode 0777 whatever the umask: the lock directory and its
 * entry directories are shared by every user of the file. The mode is
 * set on the new directory itself, not through the process umask, which
 * other threads share.
 */
static int
FileLockMakeSharedDir(const char *path)
{
   // The umask still applies to this call: 0777 under umask 022 yields 0755, which would keep
   // other users from adding entries. Hence the second step.
   if (Posix_Mkdir(path, 0777) != 0) {
      return errno;
   }

   int fd = Posix_Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
   // The directory exists by now, so a failure to open it or to widen its mode is not reported as
   // a failure to create it.
   if (fd != -1) {
      fchmod(fd, 0777);
      close(fd);
   }
   return 0;
}


/*
 * Makes the entry directory D(r) of a fresh number r in lockDir, creating
 * lockDir when needed. 0, or an errno value.
 */
static int
FileLockCreateEntryDirectory(const char *lockDir, std::string *entryDirectory,
                             std::string *entryFilePath,
                             std::string *memberFilePath,
                             std::string *memberName)
{
   uint64 startMsec = FileLockNowMsec();

   while (TRUE) {
      struct stat st;

      // Checked again in every round, because whoever releases a lock also tries to remove the
      // lock directory, and it may vanish between two attempts.
      if (Posix_Stat(lockDir, &st) != 0) {
         int err = errno;
         if (err != ENOENT) {
            Log_Warning("FILE: %s stat failure on '%s': %s\n", __FUNCTION__,
                        lockDir, Err_ErrnoToString(err));
            return err;
         }
         err = FileLockMakeSharedDir(lockDir);
         // EEXIST means that another process created the directory first, which serves just as
         // well.
         if (err != 0 && err != EEXIST) {
            Log_Warning("FILE: %s creation failure on '%s': %s\n",
                        __FUNCTION__, lockDir, Err_ErrnoToString(err));
            return err;
         }
      } else if (S_ISREG(st.st_mode)) {
         Log_Info("FILE: %s: '%s' exists; an old style lock file?\n",
                  __FUNCTION__, lockDir);
         return EBUSY;
      } else if (!S_ISDIR(st.st_mode)) {
         if (FileDeletion(lockDir, FALSE) != 0) {
            Log_Warning("FILE: %s: '%s' exists and is not a directory.\n",
                        __FUNCTION__, lockDir);
            return ENOTDIR;
         }
         continue;
      }

      // Sixteen random bits give 0 to 65535, which fits the five digits of an entry name.
      uint32 num = (FileSimpleRandom() >> 8) & 0xFFFF;
      std::string dName = FileLockEntryName('D', num);
      std::string mName = FileLockEntryName('M', num);
      std::string entryDir = FileLockPath(lockDir, dName.c_str());
      std::string memberPath = FileLockPath(lockDir, mName.c_str());

      int err = FileLockMakeSharedDir(entryDir.c_str());
      if (err == 0) {
         // Creating D reserves the number, since mkdir succeeds for one process only. The number
         // is usable if no member file has it; otherwise D is given back and another number is
         // tried. The check must come after the mkdir, or a member could appear in between.
         if (Posix_Lstat(memberPath.c_str(), &st) != 0 && errno == ENOENT) {
            *entryDirectory = entryDir;
            *entryFilePath =
               FileLockPath(lockDir, FileLockEntryName('E', num).c_str());
            *memberFilePath = memberPath;
            *memberName = mName;
            return 0;
         }
         err = FileRemoveDirectory(entryDir.c_str());
         if (err != 0) {
            Log_Warning("FILE: %s unable to remove '%s': %s\n", __FUNCTION__,
                        entryDir.c_str(), Err_ErrnoToString(err));
            return err;
         }
      } else if (err != EEXIST && err != ENOENT) {
         Log_Warning("FILE: %s creation failure on '%s': %s\n", __FUNCTION__,
                     entryDir.c_str(), Err_ErrnoToString(err));
         return err;
      }

      if (FileLockNowMsec() - startMsec > FILELOCK_PROGRESS_DEARTH_MSEC) {
         Log_Warning("FILE: %s lack of progress on '%s'\n", __FUNCTION__,
                     lockDir);
         return EBUSY;
      }
   }
}


/* Writes the caller's member record into the open E file. */
static int
FileLockWriteMember(FileIODescriptor *desc, const char *path,
                    const FileLockValues *myValues)
{
   char buffer[FILELOCK_DATA_SIZE];
   // Zeroes the whole block: it is written in full, and the reader takes the first zero byte as
   // the end of the text.
   memset(buffer, 0, sizeof buffer);

   // Produces, for example, "id 1234-900(vim) 8 X 900 lc=177670". The start time appears both
   // inside the execution ID and as a field of its own, and the order must match what
   // FileLockMemberValues parses.
   Str_Sprintf(buffer, sizeof buffer, "%s %s %u %s %lu lc=%s",
               myValues->machineID, myValues->executionID,
               myValues->lamportNumber, myValues->lockType,
               (unsigned long)FileLockExecutionStartTime(myValues->executionID),
               myValues->locationChecksum);

   size_t written = 0;
   FileIOResult result = FileIO_WriteAll(desc, buffer, sizeof buffer, &written);
   int err = errno;
   if (result != FILEIO_SUCCESS) {
      Log_Warning("FILE: %s write of '%s' failed: %s\n",
                  "FileLockCreateMemberFile", path, Err_ErrnoToString(err));
      FileIO_CloseFile(desc);
      // A failed write may leave errno at 0, which the caller would take for success.
      return err == 0 ? EIO : err;
   }
   // Some file systems report a failed write only on close, so the record counts as written once
   // this succeeds.
   if (FileIO_CloseFile(desc) != FILEIO_SUCCESS) {
      err = errno;
      Log_Warning("FILE: %s close of '%s' failed: %s\n",
                  "FileLockCreateMemberFile", path, Err_ErrnoToString(err));
      return err;
   }
   if (written != sizeof buffer) {
      Log_Warning("FILE: %s write length issue on '%s': %zd and %zd\n",
                  "FileLockCreateMemberFile", path, (ssize_t)written,
                  (ssize_t)sizeof buffer);
      return EIO;
   }
   return 0;
}


/* Clean-up after a failure: errno stays that of the failure. */
static void
FileLockRemoveQuietly(const std::string &path)
{
   // Restores errno when the function returns, after the removal may have changed it.
   FileErrnoKeeper keep;

   FileLockRemoveEntry(path.c_str());
}


static FileLockToken *
FileLockNewToken(const char *pathName, Bool portable)
{
   // The zeroed union has no valid lock yet; each caller fills in the member that matches
   // portable.
   FileLockToken *token = (FileLockToken *)Util_CallocOrPanic(1, sizeof *token);

   memcpy(token->signature, "FLCK", 4);
   token->portable = portable;
   token->pathName = Util_StrdupOrPanic(pathName);
   return token;
}


// Carries out the directory protocol for one request and returns the token, or NULL with the errno
// value in err. Each failure path removes what was created up to that point, files before the
// directories that must be empty for rmdir.
static FileLockToken *
FileLockIntrinsicPortable(const char *pathName, const char *lockDir,
                          FileLockValues *myValues, int *err)
{
   std::string entryDirectory, entryFilePath, memberFilePath, memberName;

   *err = FileLockCreateEntryDirectory(lockDir, &entryDirectory,
                                       &entryFilePath, &memberFilePath,
                                       &memberName);
   if (*err != 0) {
      // A reader that cannot create anything at this place gets its lock without an entry on disk.
      // Other processes cannot see such a lock, and the marker tells the release that there is
      // nothing to delete. An exclusive request fails instead.
      if ((*err == EACCES || *err == EROFS) && !myValues->exclusive) {
         Log_Warning("FILE: %s implicit %s lock succeeded on '%s'.\n",
                     "FileLockIntrinsicPortable", "S", pathName);
         FileLockToken *token = FileLockNewToken(pathName, TRUE);
         token->u.lockFilePath = fileLockImplicitMarker;
         *err = 0;
         return token;
      }
      return NULL;
   }

   FileIODescriptor desc;
   FileIO_InitDescriptor(&desc);
   if (FileIO_OpenFileEx(&desc, entryFilePath.c_str(),
                         FILEIO_ACCESS_WRITE | FILEIO_NOFOLLOW,
                         FILEIO_ACTION_CREATE_NEW, 0644) != FILEIO_SUCCESS) {
      *err = errno;
      FileLockRemoveQuietly(entryDirectory);
      FileLockRemoveQuietly(lockDir);
      return NULL;
   }

   // Needed by the second scan to recognize the caller's own member and to break ties;
   // FileLockIntrinsic frees it on every path.
   myValues->memberName = Util_StrdupOrPanic(memberName.c_str());

   *err = FileLockScanner(lockDir, FileLockNumberScan, myValues, FALSE);
   if (*err != 0) {
      FileIO_CloseFile(&desc);
      FileLockRemoveQuietly(entryFilePath);
      FileLockRemoveQuietly(entryDirectory);
      FileLockRemoveQuietly(lockDir);
      return NULL;
   }

   // With no other member the number is still 0 and the first ticket becomes 1.
   myValues->lamportNumber++;

   *err = FileLockWriteMember(&desc, entryFilePath.c_str(), myValues);
   // The record is complete and closed before the rename, and a rename within one directory is
   // atomic, so others see either no member or a full one.
   if (*err == 0) {
      *err = FileRename(entryFilePath.c_str(), memberFilePath.c_str());
      if (*err != 0) {
         Log_Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n",
                     __FUNCTION__, entryFilePath.c_str(),
                     memberFilePath.c_str(), Err_ErrnoToString(*err));
      }
   }
   // The entry directory may go only after the member is published. In the reverse order another
   // request could scan in the gap, find neither of them and take the lock although a smaller
   // ticket is about to appear.
   if (*err == 0) {
      *err = FileRemoveDirectory(entryDirectory.c_str());
      if (*err != 0) {
         Log_Warning("FILE: %s unable to remove '%s': %s\n", __FUNCTION__,
                     entryDirectory.c_str(), Err_ErrnoToString(*err));
      }
   }
   if (*err != 0) {
      // The record is under its E or its M name depending on how far things got, so both are
      // tried; a missing one is ignored.
      FileLockRemoveQuietly(entryFilePath);
      FileLockRemoveQuietly(memberFilePath);
      FileLockRemoveQuietly(entryDirectory);
      FileLockRemoveQuietly(lockDir);
      return NULL;
   }

   *err = FileLockScanner(lockDir, FileLockWaitForPossession, myValues, TRUE);
   // Success means every conflicting member ahead is gone. The caller's member file stays in place
   // and is the lock from now on.
   if (*err != 0) {
      /*
       * Whatever ended the wait, the member goes: left behind it would
       * hold off every other request until this process ends.
       */
      FileLockRemoveQuietly(memberFilePath);
      FileLockRemoveQuietly(lockDir);
      return NULL;
   }

   FileLockToken *token = FileLockNewToken(pathName, TRUE);
   token->u.lockFilePath = Util_StrdupOrPanic(memberFilePath.c_str());
   return token;
}


/*
 * The lock of the hypervisor-kernel host: the kernel-enforced lock of an
 * open file P.lck, retried while another holder has it.
 */
static FileLockToken *
FileLockIntrinsicMandatory(const char *pathName, const char *lockFile,
                           FileLockValues *myValues, int *err)
{
   uint32 access = FILEIO_LOCK_MANDATORY |
                   (myValues->exclusive ? FILEIO_ACCESS_WRITE
                                        : FILEIO_ACCESS_READ);
   FileIODescriptor desc;

   while (TRUE) {
      FileIO_InitDescriptor(&desc);
      FileIOResult result = FileIO_OpenFileEx(&desc, lockFile, access,
                                              FILEIO_ACTION_OPEN_CREATE, 0600);
      if (result == FILEIO_SUCCESS) {
         break;
      }
      if (result != FILEIO_LOCK_FAILED) {
         *err = errno;
         return NULL;
      }
      // A timeout returns NULL with err 0, which FileLock_Lock reports as EAGAIN. Errors other
      // than a lock conflict end the loop above with their errno.
      if (myValues->maxWaitMsec == 0 || FileLockSleeper(myValues) != 0) {
         *err = 0;
         return NULL;
      }
   }

   FileLockToken *token = FileLockNewToken(pathName, FALSE);
   // The open descriptor is the lock: it stays open in the token until FileUnlockIntrinsic closes
   // it.
   token->u.lockFd = desc;
   *err = 0;
   return token;
}


// Prepares the request record and picks the scheme for this host. NULL with err 0 means that the
// time ran out; any other failure leaves an errno value there.
FileLockToken *
FileLockIntrinsic(const char *pathName, Bool exclusivity,
                  uint32 msecMaxWaitTime, int *err)
{
   std::string lockDir = std::string(pathName) + FILELOCK_SUFFIX;
   FileLockValues myValues = {};

   myValues.lockType = exclusivity ? "X" : "S";
   myValues.exclusive = exclusivity;
   myValues.startTimeMsec = FileLockNowMsec();
   myValues.maxWaitMsec = msecMaxWaitTime;

   FileLockToken *token;
   if (HostType_IsHypervisorKernel()) {
      token = FileLockIntrinsicMandatory(pathName, lockDir.c_str(), &myValues,
                                         err);
   } else {
      // Borrowed from the process-wide cache, which is why the strings are freed one by one below
      // and this one is left out.
      myValues.machineID = (char *)FileLockGetMachineID();
      myValues.executionID = FileLockGetExecutionID();
      myValues.lamportNumber = 0;
      // Computed from the lock directory's path, suffix included; the scan compares it to detect a
      // moved directory.
      myValues.locationChecksum = FileLockChecksumText(lockDir.c_str());
      myValues.memberName = NULL;

      token = FileLockIntrinsicPortable(pathName, lockDir.c_str(), &myValues,
                                        err);
      free(myValues.executionID);
      free(myValues.locationChecksum);
      free(myValues.memberName);
   }

   if (token == NULL && *err == EAGAIN) {
      *err = 0;  /* a timeout */
   }
   return token;
}


// Releases the lock and frees the token even when an error is returned, so the caller must not use
// the token again in either case.
int
FileUnlockIntrinsic(FileLockToken *token)
{
   int err = 0;

   VERIFY(token != NULL && memcmp(token->signature, "FLCK", 4) == 0);

   if (token->portable) {
      // Compares addresses, not text: the marker is a static array that must be neither deleted as
      // a path nor freed.
      if (token->u.lockFilePath != fileLockImplicitMarker) {
         std::string lockDir = std::string(token->pathName) + FILELOCK_SUFFIX;

         // Deleting the member file is the release itself; waiting requests notice that it is
         // missing.
         err = FileDeletion(token->u.lockFilePath, FALSE);
         FileLockRemoveQuietly(lockDir);  /* fails while others are in it */
         free(token->u.lockFilePath);
      }
   } else {
      std::string lockFile = std::string(token->pathName) + FILELOCK_SUFFIX;

      // Closing comes first because it gives up the kernel lock. The file is then removed, and
      // EBUSY or ENOENT is accepted, as another process may already hold the file or have removed
      // it.
      if (FileIO_CloseFile(&token->u.lockFd) != FILEIO_SUCCESS) {
         err = errno;
      }
      int removeErr = FileDeletion(lockFile.c_str(), FALSE);
      if (err == 0 && removeErr != EBUSY && removeErr != ENOENT) {
         err = removeErr;
      }
   }

   // Wiped before the memory is freed, so the signature is no longer left there as that of a live
   // token.
   memset(token->signature, 0, sizeof token->signature);
   free(token->pathName);
   free(token);
   return err;
}


// Reports the state at one moment without taking a lasting lock; it may have changed by the time
// the caller acts. A missing lock file or directory means unlocked and is no error.
Bool
FileLockIsLocked(const char *pathName, int *err)
{
   std::string lockPath = std::string(pathName) + FILELOCK_SUFFIX;

   *err = 0;
   if (HostType_IsHypervisorKernel()) {
      FileIODescriptor desc;
      FileIO_InitDescriptor(&desc);
      FileIOResult result = FileIO_OpenFileEx(&desc, lockPath.c_str(),
                                              FILEIO_ACCESS_READ |
                                                 FILEIO_ACCESS_WRITE |
                                                 FILEIO_LOCK_MANDATORY,
                                              FILEIO_ACTION_OPEN, 0600);
      // The open took the lock itself, so nobody else held it; closing gives it back at once.
      if (result == FILEIO_SUCCESS) {
         FileIO_CloseFile(&desc);
         return FALSE;
      }
      if (result == FILEIO_LOCK_FAILED) {
         return TRUE;
      }
      *err = errno == ENOENT ? 0 : errno;
      return FALSE;
   }

   char **names = NULL;
   int count = File_ReadDirectoryNames(lockPath.c_str(), &names);
   if (count == -1) {
      *err = errno == ENOENT ? 0 : errno;
      return FALSE;
   }

   Bool locked = FALSE;
   for (int i = 0; i < count; i++) {
      // Goes by names alone, so a published request that is still waiting counts as well. Nothing
      // is read or cleaned up here.
      if (names[i][0] == 'M') {
         locked = TRUE;
      }
      free(names[i]);
   }
   free(names);
   return locked;
}


/*
 * The path as the lock directory is named after: its directory part made
 * a full path. A bare name lies in the current directory, which is made a
 * full path too: the members of one process for one lock directory must
 * carry one location checksum however the file was named, or the process
 * would take its own member for that of a moved lock directory and remove
 * it. NULL when the directory cannot be resolved.
 */
static char *
FileLockNormalizePath(const char *filePath)
{
   char *dir = NULL;
   char *base = NULL;
   char *result = NULL;

   File_SplitDirAndBase(filePath, &dir, &base);
   // A file directly under the root has an empty directory part: "/foo" splits into "" and "foo"
   // and is put together again without resolving a directory.
   if (*dir == '\0' && File_IsFullPath(filePath)) {
      result = Str_AsprintfOrPanic(NULL, "/%s", base);
   } else {
      char *fullDir = File_FullPath(*dir == '\0' ? "." : dir);
      if (fullDir != NULL) {
         result = File_JoinPath(fullDir, base);
         free(fullDir);
      }
   }
   free(dir);
   free(base);
   return result;
}


static void
FileLockAppendMessage(MsgList **msgs, int err)
{
   if (msgs != NULL) {
      MsgList_Append(msgs, "@&!*@*@(msg.fileLock.posix)A file locking error "
                     "(%d) has occurred: %s.", err, Err_ErrnoToString(err));
   }
}


// Takes the lock for filePath, shared if readOnly and exclusive otherwise. On NULL, err is
// nonzero: EINVAL for a path that cannot be resolved, EAGAIN for a timeout, or the errno of the
// failure. Unlike in the functions below, err must not be NULL, while msgs may be.
FileLockToken *
FileLock_Lock(const char *filePath, Bool readOnly, uint32 msecMaxWaitTime,
              int *err, MsgList **msgs)
{
   int res = 0;
   FileLockToken *token = NULL;
   char *normalized = FileLockNormalizePath(filePath);

   if (normalized == NULL) {
      res = EINVAL;
   } else {
      token = FileLockIntrinsic(normalized, !readOnly, msecMaxWaitTime, &res);
      free(normalized);
   }

   if (token == NULL) {
      // The inner functions report a timeout as 0, which here would look like success.
      if (res == 0) {
         res = EAGAIN;
      }
      FileLockAppendMessage(msgs, res);
   }
   *err = res;
   return token;
}


// Releases a token from FileLock_Lock and consumes it whatever the result. FALSE means that some
// step of the release failed, with the reason in err and msgs if these are given.
Bool
FileLock_Unlock(FileLockToken *token, int *err, MsgList **msgs)
{
   int res = FileUnlockIntrinsic(token);

   if (err != NULL) {
      *err = res;
   }
   if (res != 0) {
      FileLockAppendMessage(msgs, res);
   }
   return res == 0;
}


// FALSE can mean unlocked as well as unknown; a caller that needs the difference must look at err,
// which is 0 when the answer is definite.
Bool
FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs)
{
   int res = 0;
   Bool locked = FALSE;
   char *normalized = FileLockNormalizePath(filePath);

   if (normalized == NULL) {
      res = EINVAL;
   } else {
      locked = FileLockIsLocked(normalized, &res);
      free(normalized);
   }

   if (res != 0) {
      FileLockAppendMessage(msgs, res);
   }
   if (err != NULL) {
      *err = res;
   }
   return locked;
}


// Returns a copy that the caller frees and that outlives the token. It is the normalized path,
// which may differ from the name given to FileLock_Lock.
char *
FileLock_TokenPathName(const FileLockToken *token)
{
   VERIFY(token != NULL && memcmp(token->signature, "FLCK", 4) == 0);
   return Util_StrdupOrPanic(token->pathName);
}
