/*
 * Tests the descriptor record FileIODescriptor through its whole life: initialise, open with
 * access bits and an action, read, write, seek and query, then close, which puts the record back
 * to its unopened state. Results are checked at three levels: the FileIOResult returned, the errno
 * left behind, and what the kernel or the directory shows afterwards. The final group covers
 * atomic replacement, where new content is written to a temporary next to the file and then
 * renamed over it, with the current record moved on to the new file.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include "fileIO.h"
#include "file.h"
#include "fileTestUtil.h"
#include "paramName.h"

using FileIOTest = FileTest;

// The record is filled with made-up values instead of being initialised, so any write to it by the
// refused call would show. Descriptor 42 is not opened here and the name is a literal, so this
// record is never passed to a close.
TEST_F(FileIOTest, NullPathLeavesDescriptorUntouched)
{
   FileIODescriptor fd;
   fd.fd = 42;
   fd.flags = 0x77;
   fd.name = (char *)"keep";
   fd.lockToken = NULL;

   errno = 0;
   EXPECT_EQ(FileIO_OpenFile(&fd, NULL, FILEIO_ACCESS_READ, FILEIO_ACTION_OPEN),
             FILEIO_ERROR);
   EXPECT_EQ(errno, EFAULT);
   EXPECT_EQ(fd.fd, 42);
   EXPECT_EQ(fd.flags, 0x77u);
   EXPECT_STREQ(fd.name, "keep");
}

TEST_F(FileIOTest, ReadPastEndReportsBytesRead)
{
   Write(P("f"), std::string(60, 'x'));

   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("f").c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   EXPECT_STREQ(FileIO_GetName(&fd), P("f").c_str());

   char buf[100];
   size_t got = 0;
   // The buffer asks for 100 bytes and the file has 60: the result is FILEIO_EOF, yet got tells
   // that the first 60 bytes of buf are valid. Callers have to look at the count even when the
   // result is not success.
   EXPECT_EQ(FileIO_ReadAll(&fd, buf, sizeof buf, &got), FILEIO_EOF);
   EXPECT_EQ(got, 60u);
   EXPECT_EQ(FileIO_CloseFile(&fd), FILEIO_SUCCESS);
   EXPECT_FALSE(FileIO_HasFd(&fd));
   EXPECT_EQ(fd.name, nullptr);
}

TEST_F(FileIOTest, ZeroLengthMakesNoSystemCall)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);       /* fd -1: any call would fail */
   // Starts at 7 so that the 0 checked below must have been stored by the call.
   size_t got = 7;
   char buf[1];
   EXPECT_EQ(FileIO_ReadAll(&fd, buf, 0, &got), FILEIO_SUCCESS);
   EXPECT_EQ(got, 0u);
   EXPECT_EQ(FileIO_WriteAll(&fd, buf, 0, &got), FILEIO_SUCCESS);
   EXPECT_EQ(got, 0u);
}

TEST_F(FileIOTest, ErrorsMapToResults)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   char buf[4];

   /* A read on a descriptor open for writing fails with EBADF. */
   ASSERT_EQ(FileIO_OpenFile(&fd, P("w").c_str(), FILEIO_ACCESS_WRITE,
                             FILEIO_ACTION_CREATE_EMPTY), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_ReadAll(&fd, buf, sizeof buf, NULL), FILEIO_ERROR);
   EXPECT_EQ(errno, EBADF);
   FileIO_CloseFile(&fd);

   // A name of 300 bytes exceeds the 255 that Linux file systems commonly allow for one path
   // component.
   std::string longName = P(std::string(300, 'n'));
   EXPECT_EQ(FileIO_OpenFile(&fd, longName.c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_NAME_TOO_LONG);
   EXPECT_EQ(errno, ENAMETOOLONG);
   // A failed open leaves the record as the earlier close did, with no name and descriptor -1, so
   // it can be used again without a new initialisation.
   EXPECT_EQ(fd.name, nullptr);
   EXPECT_EQ(fd.fd, -1);
}

/*
 * Actions and the exclusive bits, seen through what open(2) does with the
 * flags they must produce.
 */
struct OpenCase {
   // Names the case, both in the test's name and in failure messages.
   const char *what;
   // Whether the file is created with the content "old" before the open.
   bool exists;
   uint32 access;
   FileIOOpenAction action;
   FileIOResult expect;
   const char *contentAfter;   /* NULL: file must not exist */
};

// Joins the temporary directory of FileTest with one OpenCase per run.
class FileIOOpenTest : public FileTest,
                       public testing::WithParamInterface<OpenCase> {};

// Prepares the file, opens it with the case's access and action, closes it if the open succeeded,
// and then judges by what is on disk. The result is checked with EXPECT rather than ASSERT, so the
// close and the content check still run after a mismatch.
TEST_P(FileIOOpenTest, Action)
{
   const OpenCase &c = GetParam();
   std::string path = P("f");
   if (c.exists) {
      Write(path, "old");
   }

   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   EXPECT_EQ(FileIO_OpenFile(&fd, path.c_str(), c.access, c.action), c.expect)
      << c.what;
   if (FileIO_HasFd(&fd)) {
      FileIO_CloseFile(&fd);
   }
   // NULL and "" mean different things: NULL expects no file at all, "" expects a file of length
   // zero.
   if (c.contentAfter == NULL) {
      EXPECT_FALSE(Exists(path)) << c.what;
   } else {
      EXPECT_EQ(Read(path), c.contentAfter) << c.what;
   }
}

static const uint32 RW = FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE;
// Only the two bits together refuse an existing file. With either one alone, the open is expected
// to succeed and keep "old", as the cases below show.
static const uint32 EXCL = FILEIO_EXCLUSIVE_READ | FILEIO_EXCLUSIVE_WRITE;

// Each action is tried against a file that exists, one that does not, or both. In the last case
// FILEIO_LOCK_MANDATORY makes the open fail although the action would create the file; the NULL
// content checks that the refusal came before anything was created.
INSTANTIATE_TEST_SUITE_P(Actions, FileIOOpenTest, testing::Values(
   OpenCase{"open missing", false, RW, FILEIO_ACTION_OPEN, FILEIO_NOT_FOUND, NULL},
   OpenCase{"open keeps", true, RW, FILEIO_ACTION_OPEN, FILEIO_SUCCESS, "old"},
   OpenCase{"open empty", true, RW, FILEIO_ACTION_OPEN_EMPTY, FILEIO_SUCCESS, ""},
   OpenCase{"open empty missing", false, RW, FILEIO_ACTION_OPEN_EMPTY,
            FILEIO_NOT_FOUND, NULL},
   OpenCase{"open create", false, RW, FILEIO_ACTION_OPEN_CREATE, FILEIO_SUCCESS, ""},
   OpenCase{"open create keeps", true, RW, FILEIO_ACTION_OPEN_CREATE,
            FILEIO_SUCCESS, "old"},
   OpenCase{"create new exists", true, RW, FILEIO_ACTION_CREATE_NEW,
            FILEIO_EXISTS, "old"},
   OpenCase{"create empty", true, RW, FILEIO_ACTION_CREATE_EMPTY,
            FILEIO_SUCCESS, ""},
   OpenCase{"both exclusive bits", true, RW | EXCL, FILEIO_ACTION_OPEN_CREATE,
            FILEIO_EXISTS, "old"},
   OpenCase{"exclusive read alone", true, RW | FILEIO_EXCLUSIVE_READ,
            FILEIO_ACTION_OPEN_CREATE, FILEIO_SUCCESS, "old"},
   OpenCase{"exclusive write alone", true, RW | FILEIO_EXCLUSIVE_WRITE,
            FILEIO_ACTION_OPEN_CREATE, FILEIO_SUCCESS, "old"},
   OpenCase{"kernel lock refused before open", false,
            RW | FILEIO_LOCK | FILEIO_LOCK_MANDATORY, FILEIO_ACTION_OPEN_CREATE,
            FILEIO_LOCK_FAILED, NULL}),
                         PARAM_NAME_FROM(what));

/* The option bits as the kernel reports them on the open descriptor. */
TEST_F(FileIOTest, OpenFlagsReachDescriptor)
{
   struct { uint32 access; int expect; } cases[] = {
      { FILEIO_ACCESS_READ, O_RDONLY },
      { FILEIO_ACCESS_WRITE, O_WRONLY },
      { RW, O_RDWR },
      { RW | FILEIO_SYNC, O_RDWR | O_DSYNC },
      { RW | FILEIO_NONBLOCK, O_RDWR | O_NONBLOCK },
      { FILEIO_ACCESS_WRITE | FILEIO_APPEND, O_WRONLY | O_APPEND },
      { RW | FILEIO_UNBUFFERED, O_RDWR | O_DIRECT },
   };
   // F_GETFL may report further bits, such as O_LARGEFILE, so only the tested ones are compared.
   // O_ACCMODE has to be in the mask because O_RDONLY is 0 and could not be told from a wrong mode
   // otherwise.
   int mask = O_ACCMODE | O_DSYNC | O_NONBLOCK | O_APPEND | O_DIRECT;
   Write(P("f"), "");
   for (const auto &c : cases) {
      FileIODescriptor fd;
      FileIO_InitDescriptor(&fd);
      FileIOResult ret = FileIO_OpenFile(&fd, P("f").c_str(), c.access,
                                         FILEIO_ACTION_OPEN);
      // Some file systems refuse O_DIRECT with EINVAL. Only that error on the unbuffered case is
      // skipped; any other failure stops the test at the ASSERT below.
      if (ret != FILEIO_SUCCESS && errno == EINVAL &&
          (c.access & FILEIO_UNBUFFERED)) {
         continue;                      /* file system without O_DIRECT */
      }
      ASSERT_EQ(ret, FILEIO_SUCCESS) << c.access;
      EXPECT_EQ(fcntl(fd.fd, F_GETFL) & mask, c.expect) << c.access;
      // The record gives back the access bits exactly as they were passed to the open.
      EXPECT_EQ(FileIO_GetFlags(&fd), c.access);
      FileIO_CloseFile(&fd);
   }
}

TEST_F(FileIOTest, OptionBits)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);

   /* Append: writes land at the end whatever the position. */
   Write(P("a"), "abc");
   ASSERT_EQ(FileIO_OpenFile(&fd, P("a").c_str(), RW | FILEIO_APPEND,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   // Moves to the start on purpose: without append, writing "de" here would give "dec" instead of
   // "abcde".
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_BEGIN), 0);
   EXPECT_EQ(FileIO_WriteAll(&fd, "de", 2, NULL), FILEIO_SUCCESS);
   EXPECT_EQ(fcntl(fd.fd, F_GETFD) & FD_CLOEXEC, 0);
   FileIO_CloseFile(&fd);
   EXPECT_EQ(Read(P("a")), "abcde");

   /* No-follow refuses a link; close-on-exec reaches the descriptor. */
   ASSERT_EQ(symlink(P("a").c_str(), P("link").c_str()), 0);
   EXPECT_EQ(FileIO_OpenFile(&fd, P("link").c_str(),
                             FILEIO_ACCESS_READ | FILEIO_NOFOLLOW,
                             FILEIO_ACTION_OPEN), FILEIO_ERROR);
   // open(2) with O_NOFOLLOW reports ELOOP when the last component is a symbolic link. The same
   // link opens normally below, where the bit is not set.
   EXPECT_EQ(errno, ELOOP);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("link").c_str(),
                             FILEIO_ACCESS_READ | FILEIO_CLOSE_ON_EXEC,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   EXPECT_NE(fcntl(fd.fd, F_GETFD) & FD_CLOEXEC, 0);
   FileIO_CloseFile(&fd);

   /* Delete after open: gone from the directory, still usable. */
   ASSERT_EQ(FileIO_OpenFile(&fd, P("d").c_str(), RW | FILEIO_DELETE_AFTER_OPEN,
                             FILEIO_ACTION_CREATE_NEW), FILEIO_SUCCESS);
   // Only the name is gone. The inode lives until its last descriptor is closed, so the write,
   // seek and read below still work.
   EXPECT_FALSE(Exists(P("d")));
   EXPECT_EQ(FileIO_WriteAll(&fd, "xyz", 3, NULL), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_BEGIN), 0);
   char buf[3];
   EXPECT_EQ(FileIO_ReadAll(&fd, buf, 3, NULL), FILEIO_SUCCESS);
   EXPECT_EQ(memcmp(buf, "xyz", 3), 0);
   FileIO_CloseFile(&fd);

   /* The created file's mode comes from the argument. */
   umask(022);
   // The umask of 022 takes nothing from this mode (0640 & ~022 = 0640), so the check below sees
   // the argument itself.
   ASSERT_EQ(FileIO_OpenFileEx(&fd, P("m").c_str(), RW,
                               FILEIO_ACTION_CREATE_NEW, 0640), FILEIO_SUCCESS);
   FileIO_CloseFile(&fd);
   struct stat st;
   ASSERT_EQ(stat(P("m").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileIOTest, CloseFailureStillResets)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("f").c_str(), RW, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   close(fd.fd);                       /* behind the record's back */
   // The error is reported, but the record is reset all the same. Keeping the old number would be
   // risky, since the kernel may give it to the next file opened and a second close would then hit
   // that one.
   EXPECT_EQ(FileIO_CloseFile(&fd), FILEIO_ERROR);
   EXPECT_EQ(errno, EBADF);
   EXPECT_EQ(fd.fd, -1);
   EXPECT_EQ(fd.name, nullptr);
   EXPECT_EQ(fd.flags, 0u);
}

TEST_F(FileIOTest, CloseAndRemoveTakesLinkNotTarget)
{
   Write(P("target"), "keep me");
   ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);

   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("link").c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   // The record remembers the path it was opened with, which is the link, and removing that name
   // leaves the target alone.
   EXPECT_EQ(FileIO_CloseAndRemove(&fd), FILEIO_SUCCESS);
   EXPECT_FALSE(Exists(P("link")));
   EXPECT_EQ(Read(P("target")), "keep me");

   /* A file already gone is no failure. */
   ASSERT_EQ(FileIO_OpenFile(&fd, P("x").c_str(), RW, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   unlink(P("x").c_str());
   EXPECT_EQ(FileIO_CloseAndRemove(&fd), FILEIO_SUCCESS);
}

TEST(FileIOFromFd, FlagsMapBack)
{
   struct { int openFlags; uint32 expect; } cases[] = {
      { O_RDONLY, FILEIO_ACCESS_READ },
      { O_WRONLY, FILEIO_ACCESS_WRITE },
      { O_RDWR, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE },
      { O_WRONLY | O_APPEND, FILEIO_ACCESS_WRITE | FILEIO_APPEND },
      { O_RDONLY | O_DSYNC, FILEIO_ACCESS_READ | FILEIO_SYNC },
      { O_RDWR | O_CLOEXEC, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE |
                            FILEIO_CLOSE_ON_EXEC },
   };
   for (const auto &c : cases) {
      // The flags come from the argument and not from the kernel, so descriptor 9 need not be
      // open. Nothing is closed at the end for the same reason.
      FileIODescriptor fd = FileIO_DescriptorFromFd(9, c.openFlags);
      EXPECT_EQ(fd.fd, 9);
      EXPECT_EQ(fd.flags, c.expect) << c.openFlags;
      // A bare descriptor carries no path, so calls that work from the name need one to be set
      // first, as TempFileFailureReportsResult does.
      EXPECT_EQ(fd.name, nullptr);
      EXPECT_EQ(fd.lockToken, nullptr);
   }
}

TEST(FileIOMessages, Texts)
{
   EXPECT_STREQ(FileIO_ErrorText(FILEIO_EOF),
                "Tried to read beyond the end of the file");
   // MsgError returns the text with a message identifier in front, ErrorText the text alone.
   EXPECT_STREQ(FileIO_MsgError(FILEIO_SUCCESS),
                "@&!*@*@(msg.fileio.success)Success");
   EXPECT_STREQ(FileIO_MsgError(FILEIO_NO_SPACE),
                "@&!*@*@(msg.fileio.noSpc)There is no space left on the device");
   // A full disk and an exhausted quota share one text, so only the identifier tells them apart.
   EXPECT_STREQ(FileIO_MsgError(FILEIO_QUOTA_EXCEEDED),
                "@&!*@*@(msg.fileio.dQuot)There is no space left on the device");
   EXPECT_STREQ(FileIO_ErrorText(FILEIO_NO_SPACE),
                FileIO_ErrorText(FILEIO_QUOTA_EXCEEDED));
   // A value without a message of its own falls back to the unknown text instead of failing.
   EXPECT_STREQ(FileIO_MsgError((FileIOResult)13),
                "@&!*@*@(msg.fileio.unknown)Unknown error");
   EXPECT_STREQ(FileIO_ErrorText((FileIOResult)13), "Unknown error");
}

TEST(FileIODeathTest, BrokenInvariants)
{
   // Unlike the 13 above, FILEIO_RESULT_COUNT ends the process with status 255. The pattern is
   // matched against what the dying child writes to stderr.
   EXPECT_EXIT(FileIO_MsgError(FILEIO_RESULT_COUNT),
               testing::ExitedWithCode(255), "NOT_IMPLEMENTED lib/file/");

   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   char c;
   // 0x80000000 is 2^31, one more than the largest signed 32-bit value. The buffer holds a single
   // byte, so the size has to be rejected before any data moves.
   EXPECT_EXIT(FileIO_ReadAll(&fd, &c, 0x80000000u, NULL),
               testing::ExitedWithCode(255), "VERIFY lib/file/");
   EXPECT_EXIT(FileIO_WriteAll(&fd, &c, 0x80000000u, NULL),
               testing::ExitedWithCode(255), "VERIFY lib/file/");
}

TEST_F(FileIOTest, PositionLengthAndQueries)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("f").c_str(), RW, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_WriteAll(&fd, "0123456789", 10, NULL), FILEIO_SUCCESS);

   // The new position is returned: 10 - 3 = 7, and one further step gives 8.
   EXPECT_EQ(FileIO_SetPosition(&fd, -3, FILEIO_SEEK_END), 7);
   EXPECT_EQ(FileIO_SetPosition(&fd, 1, FILEIO_SEEK_CURRENT), 8);
   EXPECT_TRUE(FileIO_CanSeekTo(&fd, 1ULL << 30));
   // Moving by 0 from the current place reads the position. It must still be 8, so the question
   // about 1 GiB above may not leave the file moved.
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_CURRENT), 8);

   EXPECT_EQ(FileIO_QuerySize(&fd), 10);
   EXPECT_EQ(FileIO_QuerySizeByPath(P("f").c_str()), 10);
   EXPECT_TRUE(FileIO_SetLength(&fd, 4));
   uint64 logical = 0, alloced = 0;
   EXPECT_EQ(FileIO_QueryAllocation(&fd, &logical, &alloced), FILEIO_SUCCESS);
   EXPECT_EQ(logical, 4u);
   // Allocation is counted in 512-byte blocks, so it is a multiple of 512 even though the file is
   // only 4 bytes long.
   EXPECT_EQ(alloced % 512, 0u);
   EXPECT_GT(FileIO_QueryModTime(&fd), 0);
   EXPECT_EQ(FileIO_Sync(&fd), FILEIO_SUCCESS);
   FileIO_CloseFile(&fd);

   EXPECT_EQ(FileIO_QuerySizeByPath(P("none").c_str()), -1);
   EXPECT_EQ(FileIO_QueryAllocationByPath(P("none").c_str(), NULL, NULL),
             FILEIO_NOT_FOUND);

   EXPECT_EQ(FileIO_CheckAccess(P("f").c_str(), FILEIO_ACCESS_EXISTS), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_CheckAccess(P("f").c_str(), FILEIO_ACCESS_READABLE |
                                FILEIO_ACCESS_WRITABLE), FILEIO_SUCCESS);
   // An absent file gives the general FILEIO_ERROR here, while the allocation query above gives
   // FILEIO_NOT_FOUND.
   EXPECT_EQ(FileIO_CheckAccess(P("none").c_str(), 0), FILEIO_ERROR);
   EXPECT_EQ(FileIO_CheckAccess(NULL, 0), FILEIO_ERROR);
   EXPECT_EQ(errno, EFAULT);
}

TEST_F(FileIOTest, StreamOnDuplicate)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("s").c_str(), RW, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   FILE *stream = FileIO_OpenStream(&fd);
   ASSERT_NE(stream, nullptr);
   fputs("hello", stream);
   // Closing the stream flushes the buffered "hello" and closes the stream's duplicate descriptor.
   // Before the flush the size query below could still see 0.
   fclose(stream);
   /* The record's own descriptor stays open. */
   EXPECT_EQ(FileIO_QuerySize(&fd), 5);
   FileIO_CloseFile(&fd);
}

TEST_F(FileIOTest, Preallocate)
{
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, P("p").c_str(), RW, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   // Not every file system can reserve space, so a refusal skips the checks instead of failing the
   // test.
   if (FileIO_Preallocate(&fd, 1 << 20)) {
      // logical starts at 1 so that the expected 0 cannot be a leftover.
      uint64 logical = 1, alloced = 0;
      FileIO_QueryAllocation(&fd, &logical, &alloced);
      EXPECT_EQ(logical, 0u);              /* the length is kept */
      EXPECT_GE(alloced, 1u << 20);
      /* Already allocated beyond the size asked for. */
      EXPECT_FALSE(FileIO_Preallocate(&fd, 4096));
      EXPECT_EQ(errno, EINVAL);
   }
   FileIO_CloseFile(&fd);
}

/*
 * Atomic replacement
 */

class FileIOAtomicTest : public FileTest {
protected:
   // The working directory belongs to the whole process, so it is saved for TearDown to restore.
   std::string savedCwd;

   void SetUp() override
   {
      FileTest::SetUp();
      savedCwd = std::filesystem::current_path().string();
   }
   void TearDown() override
   {
      // Restored before the base class cleans up, so that neither its work nor a later test runs
      // from inside this test's directory.
      std::filesystem::current_path(savedCwd);
      FileTest::TearDown();
   }
};

TEST_F(FileIOAtomicTest, TempPathIsFullPathWithTilde)
{
   std::filesystem::current_path(dir);
   // The relative path is completed with the working directory. The directory a does not exist, so
   // the path is built without needing it on disk.
   EXPECT_EQ(TakeStr(FileIO_AtomicTempPath("a/b.cfg")), dir + "/a/b.cfg~");
}

TEST_F(FileIOAtomicTest, UpdateSwapsInNewContent)
{
   std::string path = P("settings.cfg");
   Write(path, "old content\n");
   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
   // A leftover from an interrupted update must not block the next one; the size check below
   // expects it to be emptied.
   Write(path + "~", "stale temporary");

   FileIODescriptor curr, temp;
   FileIO_InitDescriptor(&curr);
   FileIO_InitDescriptor(&temp);
   ASSERT_EQ(FileIO_OpenFile(&curr, path.c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   ASSERT_EQ(FileIO_AtomicTempFile(&curr, &temp), FILEIO_SUCCESS);
   EXPECT_STREQ(FileIO_GetName(&temp), (path + "~").c_str());

   struct stat st;
   ASSERT_EQ(stat((path + "~").c_str(), &st), 0);
   // The temporary takes over the mode of the current file, because after the rename it is that
   // file. Otherwise each update would change the permissions.
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   EXPECT_EQ(st.st_size, 0);

   ASSERT_EQ(FileIO_WriteAll(&temp, "new\n", 4, NULL), FILEIO_SUCCESS);
   // On success the temporary has been renamed over the path, its record is reset, and curr holds
   // a descriptor of the new file under the unchanged name. Only curr is left to close.
   ASSERT_TRUE(FileIO_AtomicUpdate(&temp, &curr));
   EXPECT_EQ(errno, 0);

   EXPECT_FALSE(FileIO_HasFd(&temp));
   EXPECT_EQ(temp.name, nullptr);
   EXPECT_FALSE(Exists(path + "~"));
   EXPECT_EQ(Read(path), "new\n");

   /* The current descriptor now reads the new file. */
   char buf[8];
   size_t got = 0;
   EXPECT_EQ(FileIO_SetPosition(&curr, 0, FILEIO_SEEK_BEGIN), 0);
   // Four bytes into a buffer of eight: end of file is reported with got = 4.
   EXPECT_EQ(FileIO_ReadAll(&curr, buf, sizeof buf, &got), FILEIO_EOF);
   EXPECT_EQ(std::string(buf, got), "new\n");
   EXPECT_STREQ(FileIO_GetName(&curr), path.c_str());
   FileIO_CloseFile(&curr);
}

TEST_F(FileIOAtomicTest, FailedRenameKeepsBothOpen)
{
   std::string path = P("settings.cfg");
   Write(path, "old");

   FileIODescriptor curr, temp;
   FileIO_InitDescriptor(&curr);
   FileIO_InitDescriptor(&temp);
   ASSERT_EQ(FileIO_OpenFile(&curr, path.c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   ASSERT_EQ(FileIO_AtomicTempFile(&curr, &temp), FILEIO_SUCCESS);
   // Plain copies of the records. The name pointers are copied, not the strings, so comparing them
   // below shows that neither name was replaced.
   FileIODescriptor currBefore = curr, tempBefore = temp;

   unlink((path + "~").c_str());        /* nothing left to rename */
   EXPECT_FALSE(FileIO_AtomicUpdate(&temp, &curr));
   EXPECT_EQ(errno, ENOENT);

   EXPECT_EQ(curr.fd, currBefore.fd);
   EXPECT_EQ(temp.fd, tempBefore.fd);
   EXPECT_EQ(curr.name, currBefore.name);
   EXPECT_EQ(temp.name, tempBefore.name);
   // F_GETFD gives -1 for a closed descriptor, so this proves that the number is still open and
   // not merely still stored.
   EXPECT_NE(fcntl(curr.fd, F_GETFD), -1);
   EXPECT_NE(fcntl(temp.fd, F_GETFD), -1);
   EXPECT_EQ(Read(path), "old");
   FileIO_CloseFile(&curr);
   FileIO_CloseFile(&temp);
}

TEST_F(FileIOAtomicTest, TempFileFailureReportsResult)
{
   /* The temporary cannot be created inside a missing directory. */
   FileIODescriptor curr = FileIO_DescriptorFromFd(open("/dev/null", O_RDONLY),
                                                   O_RDONLY);
   // A record made from a descriptor has no name, so one is set by hand; /dev/null only supplies
   // something open. The temporary belongs next to this name, in a directory that was never
   // created.
   curr.name = strdup((P("missing") + "/x.cfg").c_str());
   FileIODescriptor temp;
   FileIO_InitDescriptor(&temp);
   EXPECT_EQ(FileIO_AtomicTempFile(&curr, &temp), FILEIO_NOT_FOUND);
   EXPECT_FALSE(FileIO_HasFd(&temp));
   FileIO_CloseFile(&curr);
}
