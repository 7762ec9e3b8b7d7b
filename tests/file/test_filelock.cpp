/*
 * Tests the lock protocol that works through a directory named after the locked file with ".lck"
 * added. Each request puts a member file there, holding machine, process, number and type, and
 * members are ordered by number and then by name to decide who waits. Some tests plant member
 * files by hand to check parsing, ordering and clean-up; others fork children so that separate
 * processes contend for real, with pipes fixing the order of events. A failed request must take
 * its member away again, and releasing the last lock must remove the directory.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "file.h"
#include "fileIO.h"
#include "fileLockInt.h"
#include "hostinfo.h"
#include "msgList.h"
#include "fileTestUtil.h"
#include "posixTestUtil.h"

// Supplies one file to lock and the path of its lock directory. The directory is not created in
// advance: either the library makes it, or WriteMember does when a test plants a member.
class FileLockTest : public FileTest {
public:
   std::string target;   /* the locked file */
   std::string lockDir;  /* its lock directory */

protected:
   void SetUp() override
   {
      FileTest::SetUp();
      target = P("vm.cfg");
      lockDir = target + ".lck";
      Write(target, "data");
   }

public:
   // Returns the sorted entry names. The error code form of the iterator gives an empty list when
   // the lock directory does not exist, where the plain form would throw.
   std::vector<std::string> LockDirNames() const
   {
      std::vector<std::string> out;
      std::error_code ec;
      for (const auto &e : std::filesystem::directory_iterator(lockDir, ec)) {
         out.push_back(e.path().filename().string());
      }
      std::sort(out.begin(), out.end());
      return out;
   }

   /* A member file with the given text, NUL-padded to size bytes. */
   void WriteMember(const std::string &name, const std::string &text,
                    size_t size = FILELOCK_DATA_SIZE) const
   {
      std::string content = text;
      // Cuts as well as pads, so a size of 511 or 513 gives a member file of exactly the wrong
      // length.
      content.resize(size, '\0');
      // The result is ignored because the directory may exist already from an earlier member.
      mkdir(lockDir.c_str(), 0777);
      Write(lockDir + "/" + name, content);
   }
};

// Milliseconds of a monotonic clock, so setting the system time cannot disturb the durations
// measured with it.
static int64
NowMs()
{
   return Hostinfo_MonotonicTimeNS() / 1000000;
}

// Splits at white space. A run of spaces counts as one separator, so no empty fields appear.
static std::vector<std::string>
Fields(const std::string &text)
{
   std::vector<std::string> out;
   std::istringstream in(text);
   std::string f;
   while (in >> f) {
      out.push_back(f);
   }
   return out;
}

/* A member of a live process of this machine, as the protocol writes it. */
static std::string
LiveMemberText(uint32 number, const char *type, const std::string &lc)
{
   char *exec = FileLockGetExecutionID();
   // Cuts the start time out of the execution ID: "4711-99(sh)" becomes "99(sh)" after the dash,
   // and the next line stops at the parenthesis, leaving "99".
   std::string start = std::string(exec).substr(std::string(exec).find('-') + 1);
   start = start.substr(0, start.find('('));
   // Fields in order: machine, execution ID, number, type, start time, then the checksum as a
   // named argument. The start time thus appears twice, once inside the execution ID.
   std::string text = std::string(FileLockGetMachineID()) + " " + exec + " " +
                      std::to_string(number) + " " + type + " " + start +
                      " lc=" + lc;
   free(exec);
   return text;
}

TEST_F(FileLockTest, MemberFileOnDisk)
{
   int err = -1;
   FileLockToken *token = FileLock_Lock(target.c_str(), FALSE,
                                        FILELOCK_WAIT_INFINITE, &err, NULL);
   ASSERT_NE(token, nullptr);
   EXPECT_EQ(err, 0);
   EXPECT_EQ(TakeStr(FileLock_TokenPathName(token)), target);
   EXPECT_TRUE(FileLock_IsLocked(target.c_str(), &err, NULL));

   std::vector<std::string> names = LockDirNames();
   ASSERT_EQ(names.size(), 1u);
   const std::string &name = names[0];
   // A member name has ten characters: the letter M, five more, and ".lck".
   EXPECT_EQ(name.size(), strlen("M00000.lck"));
   EXPECT_EQ(name[0], 'M');
   EXPECT_EQ(name.substr(6), ".lck");

   std::string content = Read(lockDir + "/" + name);
   ASSERT_EQ(content.size(), 512u);
   // The text ends at the first NUL, and from there to byte 512 nothing else may follow.
   size_t textLen = strlen(content.c_str());
   EXPECT_EQ(content.find_first_not_of('\0', textLen), std::string::npos);

   std::vector<std::string> f = Fields(content.substr(0, textLen));
   ASSERT_EQ(f.size(), 6u) << content.c_str();
   EXPECT_EQ(f[0], FileLockGetMachineID());
   EXPECT_EQ(f[0].size(), 16u);
   EXPECT_EQ(f[0].find('/'), std::string::npos);
   EXPECT_EQ(f[1], TakeStr(FileLockGetExecutionID()));
   // The lock directory was empty, so the first request gets number 1.
   EXPECT_EQ(f[2], "1");
   EXPECT_EQ(f[3], "X");
   // Without the part in parentheses the execution ID is the pid, a dash and the start time, and
   // that start time must equal the separate fifth field.
   EXPECT_EQ(f[1].substr(0, f[1].find('(')),
             std::to_string(getpid()) + "-" + f[4]);
   // The checksum is taken over the path of the lock directory, not over the path of the locked
   // file.
   EXPECT_EQ(f[5], "lc=" + std::to_string(
                            FileLockLocationChecksum(lockDir.c_str())));

   /* The next request of a shared lock takes the next number. */
   FileLockToken *shared = FileLock_Lock(target.c_str(), TRUE, 0, &err, NULL);
   EXPECT_EQ(shared, nullptr);
   // The lock is not granted again to the process that already holds it: its own exclusive member
   // blocks a shared request too, and with no waiting time that gives EAGAIN.
   EXPECT_EQ(err, EAGAIN);
   EXPECT_EQ(LockDirNames(), names);  /* its member removed again */

   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));
   EXPECT_EQ(err, 0);
   // The last member to leave takes the directory with it.
   EXPECT_FALSE(Exists(lockDir));
   EXPECT_FALSE(FileLock_IsLocked(target.c_str(), &err, NULL));
   EXPECT_EQ(err, 0);
}

/*
 * A bare name, a relative and a full path of one file are one lock, also
 * within one process.
 */
TEST_F(FileLockTest, PathsAreNormalised)
{
   std::string cwd = std::filesystem::current_path().string();
   ASSERT_EQ(mkdir(P("sub").c_str(), 0755), 0);
   ASSERT_EQ(chdir(P("sub").c_str()), 0);
   int err;
   // From inside sub, the bare name means sub/vm.cfg and not the target. No such file was created,
   // so a lock does not need its file to exist.
   FileLockToken *token = FileLock_Lock("vm.cfg", FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr);
   EXPECT_EQ(TakeStr(FileLock_TokenPathName(token)), P("sub/vm.cfg"));
   EXPECT_TRUE(Exists(P("sub/vm.cfg.lck")));
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));

   token = FileLock_Lock("../vm.cfg", FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr);
   EXPECT_EQ(TakeStr(FileLock_TokenPathName(token)), target);
   ASSERT_EQ(chdir(dir.c_str()), 0);
   // Three spellings of the target. Each must meet the exclusive lock taken as "../vm.cfg"; if
   // paths were compared as given, the process would be granted a second lock on one file.
   for (const char *other : { "vm.cfg", "./vm.cfg", target.c_str() }) {
      EXPECT_EQ(FileLock_Lock(other, TRUE, 0, &err, NULL), nullptr) << other;
      EXPECT_EQ(err, EAGAIN) << other;
   }
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));
   ASSERT_EQ(chdir(cwd.c_str()), 0);

   MsgList *msgs = NULL;
   EXPECT_EQ(FileLock_Lock(P("missing/file").c_str(), FALSE, 0, &err, &msgs),
             nullptr);
   // The lock directory cannot be made because its parent does not exist. The error is returned
   // both as a number and as a message, which the caller frees.
   EXPECT_EQ(err, ENOENT);
   ASSERT_NE(msgs, nullptr);
   EXPECT_STREQ(MsgList_FirstMsgId(msgs), "msg.fileLock.posix");
   MsgList_Free(msgs);
}

TEST(FileLockValues, LocationChecksum)
{
   // The sum starts at 5381 and each byte gives h * 33 + c. For "a" that is 177573 + 97 = 177670.
   // For the byte 0xFF it is 177573 - 1 = 177572, where an unsigned reading would add 255.
   EXPECT_EQ(FileLockLocationChecksum(""), 5381u);
   EXPECT_EQ(FileLockLocationChecksum("a"), 5381u * 33 + 'a');
   /* Bytes count as signed. */
   EXPECT_EQ(FileLockLocationChecksum("\xff"), 5381u * 33 - 1);
}

TEST(FileLockValues, ExecutionIDs)
{
   std::string mine = TakeStr(FileLockGetExecutionID());
   std::string stat = [] {
      std::ifstream in("/proc/self/stat");
      std::string line;
      std::getline(in, line);
      return line;
   }();
   std::string prefix = std::to_string(getpid()) + "-";
   // rfind at position 0 is a test for the beginning of the string.
   ASSERT_EQ(mine.rfind(prefix, 0), 0u) << mine;
   // The process name in the stat line may itself contain parentheses, so it runs from the first
   // opening one to the last closing one.
   std::string name = stat.substr(stat.find('('), stat.rfind(')') -
                                                     stat.find('(') + 1);
   EXPECT_EQ(mine.substr(mine.find('(')), name);
   EXPECT_TRUE(FileLockValidExecutionID(mine.c_str()));

   std::string start = mine.substr(prefix.size(), mine.find('(') - prefix.size());
   // The same pid with a start time one higher describes another process that had this pid, so it
   // has to count as dead.
   std::string otherStart = prefix + std::to_string(std::stoull(start) + 1);

   pid_t child = fork();
   if (child == 0) {
      _exit(0);
   }
   // The child must be reaped as well as finished: a zombie keeps its pid and its entry in /proc.
   waitpid(child, NULL, 0);
   std::string dead = std::to_string(child) + "-5(x)";

   // An ID is invalid only when the process is provably gone or its start time differs. Whatever
   // cannot be judged counts as valid, because removing the member of a live holder would let two
   // processes own one lock.
   const struct {
      std::string id;
      bool valid;
   } cases[] = {
      { mine, true },
      { prefix + "0", true },                 /* no start time recorded */
      { std::to_string(getpid()), true },      /* pid only */
      { otherStart, false },                   /* a reused pid */
      { dead, false },
      { std::to_string(child), false },
      { "garbage", true },                     /* cannot tell: valid */
      { "-5", true },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(FileLockValidExecutionID(c.id.c_str()) != FALSE, c.valid)
         << c.id;
   }
   EXPECT_EQ(FileLockGetExecutionIDOf(child), nullptr);
}

TEST_F(FileLockTest, MemberValues)
{
   const char *m = FileLockGetMachineID();
   const std::string mid = m;
   // A member is rejected for a wrong file size, too few or too many fields, or a field that does
   // not parse. The 17 fields are the five fixed ones plus twelve arguments, and 4294967296 is
   // 2^32, one too many for a 32-bit number. Unknown arguments are accepted as long as they have
   // the form name=value.
   const struct {
      const char *what;
      std::string text;
      size_t size;
      bool valid;
   } cases[] = {
      { "current", mid + " 4711-99(sh) 3 X 99 lc=12", 512, true },
      { "five fields", mid + " 4711-99(sh) 3 S 99", 512, true },
      { "older layout", mid + " 4711 3 S 99 lc=12", 512, true },
      { "unknown argument", mid + " 1-2(a) 3 S 4 lc=5 k=v", 512, true },
      { "runs of spaces", mid + "   1-2(a)  3 S  4", 512, true },
      { "511 bytes", mid + " 1-2(a) 3 S 4 lc=5", 511, false },
      { "513 bytes", mid + " 1-2(a) 3 S 4 lc=5", 513, false },
      { "4 fields", mid + " 1-2(a) 3 S", 512, false },
      { "17 fields", mid + " 1-2(a) 3 S 4 a=1 b=1 c=1 d=1 e=1 f=1 g=1 h=1 "
                     "i=1 j=1 k=1 l=1", 512, false },
      { "lower-case type", mid + " 1-2(a) 3 x 4 lc=5", 512, false },
      { "type XX", mid + " 1-2(a) 3 XX 4 lc=5", 512, false },
      { "number", mid + " 1-2(a) 3a S 4 lc=5", 512, false },
      { "number too big", mid + " 1-2(a) 4294967296 S 4 lc=5", 512, false },
      { "negative start", mid + " 1-2(a) 3 S -4 lc=5", 512, false },
      { "argument without =", mid + " 1-2(a) 3 S 4 lc", 512, false },
      { "argument without name", mid + " 1-2(a) 3 S 4 =5", 512, false },
      { "argument without value", mid + " 1-2(a) 3 S 4 lc=", 512, false },
      { "empty", "", 512, false },
   };

   for (const auto &c : cases) {
      WriteMember("M00042.lck", c.text, c.size);
      char buffer[FILELOCK_DATA_SIZE];
      FileLockValues v = {};
      int err = FileLockMemberValues(lockDir.c_str(), "M00042.lck", buffer,
                                     sizeof buffer, &v);
      if (c.valid) {
         EXPECT_EQ(err, 0) << c.what;
         EXPECT_STREQ(v.machineID, m) << c.what;
         EXPECT_STREQ(v.memberName, "M00042.lck");
         EXPECT_TRUE(Exists(lockDir + "/M00042.lck")) << c.what;
         FileLockFreeValues(&v);
      } else {
         // A malformed member is deleted and reported like one that does not exist, so a damaged
         // file cannot hold the lock for good.
         EXPECT_EQ(err, ENOENT) << c.what;
         EXPECT_FALSE(Exists(lockDir + "/M00042.lck")) << c.what;
      }
   }

   WriteMember("M00042.lck", mid + " 4711 3 S 99 lc=12");
   char buffer[FILELOCK_DATA_SIZE];
   FileLockValues v = {};
   ASSERT_EQ(FileLockMemberValues(lockDir.c_str(), "M00042.lck", buffer,
                                  sizeof buffer, &v), 0);
   // The older layout has only the pid in the second field. The start time from the fifth is
   // joined to it, so that a reused pid can be detected here too: 4711 and 99 give "4711-99".
   EXPECT_STREQ(v.executionID, "4711-99");
   EXPECT_EQ(v.lamportNumber, 3u);
   EXPECT_STREQ(v.lockType, "S");
   EXPECT_STREQ(v.locationChecksum, "12");
   FileLockFreeValues(&v);

   WriteMember("M00043.lck", mid + " 4711-99(sh) 7 X 99");
   ASSERT_EQ(FileLockMemberValues(lockDir.c_str(), "M00043.lck", buffer,
                                  sizeof buffer, &v), 0);
   // The checksum is optional, and without it the pointer stays NULL. Check before using it.
   EXPECT_EQ(v.locationChecksum, nullptr);
   EXPECT_EQ(v.lamportNumber, 7u);
   FileLockFreeValues(&v);

   EXPECT_EQ(FileLockMemberValues(lockDir.c_str(), "M00044.lck", buffer,
                                  sizeof buffer, &v), ENOENT);
}

/* Links and invalid names in a lock directory are removed, never followed. */
TEST_F(FileLockTest, ScannerRemovesStrangeEntries)
{
   /* Followed, the link would be a live exclusive holder of this lock. */
   std::string outside = P("outside");
   // With the right checksum, the member cannot be dismissed as belonging to another directory;
   // only the fact that it is a link speaks against it.
   std::string lc = std::to_string(FileLockLocationChecksum(lockDir.c_str()));
   std::string member = LiveMemberText(1, "X", lc);
   member.resize(FILELOCK_DATA_SIZE, '\0');
   Write(outside, member);
   ASSERT_EQ(mkdir(lockDir.c_str(), 0777), 0);
   // This link has a valid member name and the next one does not, so both ways of meeting a link
   // are covered.
   ASSERT_EQ(symlink(outside.c_str(), (lockDir + "/M00007.lck").c_str()), 0);
   ASSERT_EQ(symlink(outside.c_str(), (lockDir + "/junk").c_str()), 0);
   // The wrong first letter, and a directory instead of a file. The two files after it have four
   // digits and a cut-off ending.
   ASSERT_EQ(mkdir((lockDir + "/Q12345.lck").c_str(), 0777), 0);
   Write(lockDir + "/M1234.lck", "");
   Write(lockDir + "/M12345.lc", "");
   Write(lockDir + "/E00009.lck", "");  /* being written: left alone */

   int err;
   // With no waiting time the request succeeds only if none of the planted entries counts as a
   // holder.
   FileLockToken *token = FileLock_Lock(target.c_str(), FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr) << err;
   std::vector<std::string> names = LockDirNames();
   ASSERT_EQ(names.size(), 2u);
   EXPECT_EQ(names[0], "E00009.lck");
   EXPECT_EQ(names[1][0], 'M');
   // The file behind the links must survive, so the links were removed and not their target.
   EXPECT_EQ(Read(outside), member);
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));
}

TEST_F(FileLockTest, WaitOrder)
{
   const struct {
      uint32 memberNum;
      const char *memberName;
      const char *memberType;
      const char *myType;
      bool waits;
   } cases[] = {
      { 4, "M00009.lck", "X", "X", true },   /* smaller number first */
      { 4, "M00009.lck", "X", "S", true },   /* shared waits for exclusive */
      { 4, "M00009.lck", "S", "X", true },
      { 4, "M00009.lck", "S", "S", false },  /* shared never wait */
      { 6, "M00001.lck", "X", "X", false },  /* larger number after us */
      { 5, "M00001.lck", "X", "X", true },   /* equal: smaller name first */
      { 5, "M00003.lck", "X", "X", false },
      { 5, "M00002.lck", "X", "X", false },  /* the caller itself */
   };

   // Puts every member name of the table on disk apart from the caller's own M00002.lck. The
   // values to compare are passed in the structs; this text is not a complete member.
   WriteMember("M00001.lck", "present");
   WriteMember("M00003.lck", "present");
   WriteMember("M00009.lck", "present");
   for (const auto &c : cases) {
      FileLockValues member = {};
      member.machineID = (char *)FileLockGetMachineID();
      // The strings are literals and borrowed pointers, so neither struct is handed to
      // FileLockFreeValues.
      member.executionID = (char *)"1-0";
      member.lamportNumber = c.memberNum;
      member.lockType = c.memberType;
      member.memberName = (char *)c.memberName;
      FileLockValues mine = {};
      mine.machineID = (char *)FileLockGetMachineID();
      // The caller is number 5 with the name M00002.lck. A member with number 4 goes before it and
      // one with 6 after it; at 5 the names decide, so M00001.lck goes before it and M00003.lck
      // after.
      mine.lamportNumber = 5;
      mine.lockType = c.myType;
      mine.memberName = (char *)"M00002.lck";
      // No waiting time turns "has to wait" into EAGAIN at once, so one return value shows the
      // decision.
      mine.maxWaitMsec = 0;
      mine.startTimeMsec = (uint64)NowMs();

      int err = FileLockWaitForPossession(lockDir.c_str(), c.memberName,
                                          &member, &mine);
      EXPECT_EQ(err, c.waits ? EAGAIN : 0)
         << c.memberNum << " " << c.memberName << " " << c.memberType
         << " " << c.myType;
   }
}

TEST_F(FileLockTest, OldStyleLockFileAndNonDirectory)
{
   // A regular file where the directory should be is taken as a lock of the old kind. Both lock
   // types get EBUSY, and the unlink below shows that the file was left in place.
   Write(lockDir, "");
   int err;
   for (Bool readOnly : { FALSE, TRUE }) {
      EXPECT_EQ(FileLock_Lock(target.c_str(), readOnly, 0, &err, NULL),
                nullptr);
      EXPECT_EQ(err, EBUSY);
   }
   ASSERT_EQ(unlink(lockDir.c_str()), 0);

   /* Anything else that is not a directory is replaced. */
   ASSERT_EQ(mkfifo(lockDir.c_str(), 0600), 0);
   FileLockToken *token = FileLock_Lock(target.c_str(), FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr);
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));
}

TEST_F(FileLockTest, MovedMemberOfThisProcessIsDiscarded)
{
   // The process is alive and the member is complete, but the checksum does not match this lock
   // directory. It must be treated as a copy from elsewhere; otherwise the process would wait for
   // itself.
   WriteMember("M00005.lck", LiveMemberText(1, "X", "1234"));
   int err;
   FileLockToken *token = FileLock_Lock(target.c_str(), FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr) << err;
   EXPECT_FALSE(Exists(lockDir + "/M00005.lck"));
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));

   /* With the right checksum the member holds the lock. */
   std::string lc = std::to_string(FileLockLocationChecksum(lockDir.c_str()));
   WriteMember("M00005.lck", LiveMemberText(1, "X", lc));
   // Only the checksum differs from the first member, and now the request is refused and the
   // planted file stays.
   EXPECT_EQ(FileLock_Lock(target.c_str(), FALSE, 0, &err, NULL), nullptr);
   EXPECT_EQ(err, EAGAIN);
   EXPECT_TRUE(Exists(lockDir + "/M00005.lck"));
}

/* A lock request made in a forked child; writes its outcome to fd. */
static pid_t
ChildLock(const std::string &target, Bool readOnly, int readyFd, int goFd,
          bool unlock = true)
{
   // The parent gets the pid at once. The child never returns from this function: it reports 'L'
   // or 'F' on readyFd, waits for a byte on goFd unless that is -1, and ends with _exit, so it
   // cannot run the rest of the test a second time.
   pid_t pid = fork();
   if (pid != 0) {
      return pid;
   }
   int err;
   FileLockToken *token = FileLock_Lock(target.c_str(), readOnly,
                                        FILELOCK_WAIT_INFINITE, &err, NULL);
   char c = token != NULL ? 'L' : 'F';
   if (write(readyFd, &c, 1) != 1) {
      _exit(3);
   }
   if (token == NULL) {
      _exit(1);
   }
   if (goFd != -1 && read(goFd, &c, 1) != 1) {
      _exit(3);
   }
   if (!unlock) {
      _exit(0);  /* dies holding the lock */
   }
   // Exit codes: 0 for success, 1 when the lock was refused, 2 when unlocking failed, 3 for a pipe
   // error.
   _exit(FileLock_Unlock(token, &err, NULL) ? 0 : 2);
}

// Waits for the child and so also reaps it. Returns -1 if it was ended by a signal.
static int
ExitCode(pid_t pid)
{
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileLockTest, ExclusiveWaitsForExclusive)
{
   int ready[2], go[2];
   ASSERT_EQ(pipe(ready), 0);
   ASSERT_EQ(pipe(go), 0);
   pid_t holder = ChildLock(target, FALSE, ready[1], go[0]);
   char c;
   // Blocks until the first child has reported its lock, so the second request is sure to come
   // later.
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   ASSERT_EQ(c, 'L');

   /* A second process waits... */
   int ready2[2];
   ASSERT_EQ(pipe(ready2), 0);
   pid_t waiter = ChildLock(target, FALSE, ready2[1], -1);
   // Without this the read below would block for as long as the waiter does, since nothing is
   // written until it gets the lock.
   ASSERT_EQ(fcntl(ready2[0], F_SETFL, O_NONBLOCK), 0);
   usleep(400 * 1000);
   EXPECT_EQ(read(ready2[0], &c, 1), -1) << "locked while held";
   // A waiting request has its member in the directory too, next to the holder's.
   EXPECT_EQ(LockDirNames().size(), 2u);

   /* ...until the first unlocks. */
   int64 released = NowMs();
   ASSERT_EQ(write(go[1], "g", 1), 1);
   EXPECT_EQ(ExitCode(holder), 0);
   // Back to blocking mode, to wait for the waiter's report.
   ASSERT_EQ(fcntl(ready2[0], F_SETFL, 0), 0);
   ASSERT_EQ(read(ready2[0], &c, 1), 1);
   EXPECT_EQ(c, 'L');
   // Allows for the time the waiter needs to notice the release.
   EXPECT_LT(NowMs() - released, 2000);
   EXPECT_EQ(ExitCode(waiter), 0);
   EXPECT_FALSE(Exists(lockDir));
   for (int fd : { ready[0], ready[1], go[0], go[1], ready2[0], ready2[1] }) {
      close(fd);
   }
}

TEST_F(FileLockTest, SharedNeverWaitForShared)
{
   int ready[2], go[2];
   ASSERT_EQ(pipe(ready), 0);
   ASSERT_EQ(pipe(go), 0);
   pid_t holder = ChildLock(target, TRUE, ready[1], go[0]);
   char c;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   ASSERT_EQ(c, 'L');

   int err;
   // No waiting time is given, so success here means that the child's shared lock caused no wait
   // at all.
   FileLockToken *shared = FileLock_Lock(target.c_str(), TRUE, 0, &err, NULL);
   ASSERT_NE(shared, nullptr);
   EXPECT_EQ(LockDirNames().size(), 2u);

   /* An exclusive request would have to wait: with no wait it fails. */
   int64 start = NowMs();
   MsgList *msgs = NULL;
   EXPECT_EQ(FileLock_Lock(target.c_str(), FALSE, 0, &err, &msgs), nullptr);
   EXPECT_EQ(err, EAGAIN);
   EXPECT_LT(NowMs() - start, 1000);
   EXPECT_STREQ(MsgList_FirstMsgId(msgs), "msg.fileLock.posix");
   MsgList_Free(msgs);
   EXPECT_EQ(LockDirNames().size(), 2u);  /* its member went again */

   /* And with a short wait it times out. */
   start = NowMs();
   EXPECT_EQ(FileLock_Lock(target.c_str(), FALSE, 300, &err, NULL), nullptr);
   EXPECT_EQ(err, EAGAIN);
   // The request may not give up before its 300 ms are over; the upper limit catches a wait that
   // runs on.
   EXPECT_GE(NowMs() - start, 300);
   EXPECT_LT(NowMs() - start, 2000);

   EXPECT_TRUE(FileLock_Unlock(shared, &err, NULL));
   ASSERT_EQ(write(go[1], "g", 1), 1);
   EXPECT_EQ(ExitCode(holder), 0);
   EXPECT_FALSE(Exists(lockDir));
   for (int fd : { ready[0], ready[1], go[0], go[1] }) {
      close(fd);
   }
}

TEST_F(FileLockTest, MemberOfDeadProcessIsRemoved)
{
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_t holder = ChildLock(target, FALSE, ready[1], -1, false);
   char c;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   ASSERT_EQ(c, 'L');
   // Reaps the child, so that its pid is really gone when the leftover member is examined.
   EXPECT_EQ(ExitCode(holder), 0);
   std::vector<std::string> left = LockDirNames();
   ASSERT_EQ(left.size(), 1u);

   int err;
   int64 start = NowMs();
   FileLockToken *token = FileLock_Lock(target.c_str(), FALSE, 0, &err, NULL);
   ASSERT_NE(token, nullptr) << err;
   EXPECT_LT(NowMs() - start, 1000);
   std::vector<std::string> now = LockDirNames();
   ASSERT_EQ(now.size(), 1u);
   // The one member left must be that of the new request, not the dead process's.
   EXPECT_NE(now[0], left[0]);
   EXPECT_TRUE(FileLock_Unlock(token, &err, NULL));
   close(ready[0]);
   close(ready[1]);
}

TEST_F(FileLockTest, ReadOnlyPlaceGivesImplicitSharedLock)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   std::string roDir = P("ro");
   ASSERT_EQ(mkdir(roDir.c_str(), 0755), 0);
   Write(roDir + "/file", "x");

   EXPECT_EQ(RunInChild([&]() -> std::string {
      CHILD_CHECK(unshare(CLONE_NEWNS) == 0, "unshare");
      CHILD_CHECK(mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0,
                  "private");
      // Binding the directory onto itself makes it a mount of its own, which can be made read-only
      // without touching the file system around it.
      CHILD_CHECK(mount(roDir.c_str(), roDir.c_str(), NULL, MS_BIND, NULL) == 0,
                  "bind");
      // A bind mount ignores the read-only flag when it is first made, so a second call has to
      // remount it.
      CHILD_CHECK(mount(NULL, roDir.c_str(), NULL,
                        MS_BIND | MS_REMOUNT | MS_RDONLY, NULL) == 0, "ro");
      std::string file = roDir + "/file";
      int err = -1;
      // Where nothing can be written, no exclusive holder can exist either, so a shared lock is
      // granted without a member file. The token must still be unlocked in the normal way.
      FileLockToken *token = FileLock_Lock(file.c_str(), TRUE, 0, &err, NULL);
      CHILD_CHECK(token != NULL && err == 0, "implicit shared lock");
      CHILD_CHECK(!Exists(file + ".lck"), "nothing written");
      CHILD_CHECK(FileLock_Unlock(token, &err, NULL) && err == 0, "unlock");
      CHILD_CHECK(FileLock_Lock(file.c_str(), FALSE, 0, &err, NULL) == NULL,
                  "exclusive refused");
      // An exclusive lock needs its member on disk, so it reports the write error instead of being
      // granted silently.
      CHILD_CHECK(err == EROFS, "EROFS, got " + std::to_string(err));
      return "";
   }), "");
}

TEST_F(FileLockTest, FileIOLockBit)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, target.c_str(),
                             FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE |
                                FILEIO_LOCK,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   // The lock token is kept in the record, which is how the close below knows what to release.
   EXPECT_NE(fd.lockToken, nullptr);
   EXPECT_EQ(LockDirNames().size(), 1u);
   int err;
   EXPECT_TRUE(FileLock_IsLocked(target.c_str(), &err, NULL));

   /* A second exclusive open of the same file cannot have the lock. */
   FileLockToken *other = FileLock_Lock(target.c_str(), TRUE, 0, &err, NULL);
   EXPECT_EQ(other, nullptr);

   EXPECT_EQ(FileIO_CloseFile(&fd), FILEIO_SUCCESS);
   EXPECT_FALSE(Exists(lockDir));
}

TEST_F(FileLockTest, FileSizeProbeMakesItsTemporaryFile)
{
   uint64 maxSize = 0;
   // The path is a directory, so the probe has to create a file of its own in it. The loop below
   // checks that no such file is left behind.
   EXPECT_TRUE(File_GetMaxFileSize(dir.c_str(), &maxSize));
   EXPECT_GT(maxSize, (uint64)1 << 32);
   // 1 << 33 is 8 GiB, above the 4 GiB that the maximum has just been shown to exceed.
   EXPECT_TRUE(File_SupportsFileSize(dir.c_str(), (uint64)1 << 33));
   for (const auto &e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".vmBigFileTest"),
                std::string::npos);
   }
}
