/*
 * Exercises the path-based file calls: listing and walking directories, attributes and
 * permissions, tree sizes, timestamps, free space, size limits, writability and the device behind
 * a path. Each test builds a small tree under the fixture's dir and compares the library's answers
 * with what plain system calls set up there. Name lists and strings handed back are owned by the
 * caller, so they go through TakeNames, TakeStr or free. The last two tests need root and do their
 * privileged part in a child process, which keeps changes of user and mounts out of the other
 * tests.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "file.h"
#include "fileTestUtil.h"

using FileAttrTest = FileTest;

// Consumes a name list: each string is copied and freed, then the array itself. Directory order is
// unspecified, so the result is sorted to compare with a fixed list. A count of zero or less
// copies nothing but still frees names, which must then be NULL or a heap block.
static std::vector<std::string>
TakeNames(char **names, int count)
{
   std::vector<std::string> out;
   for (int i = 0; i < count; i++) {
      out.push_back(names[i]);
      free(names[i]);
   }
   free(names);
   std::sort(out.begin(), out.end());
   return out;
}

TEST_F(FileAttrTest, ReadDirectoryNames)
{
   // A junk pointer rather than NULL proves that the call stores NULL itself for an empty
   // directory.
   char **names = (char **)0x1;
   EXPECT_EQ(File_ReadDirectoryNames(dir.c_str(), &names), 0);
   EXPECT_EQ(names, nullptr);
   EXPECT_TRUE(File_IsEmptyDirectory(dir.c_str()));

   Write(P("a"), "");
   ASSERT_EQ(mkdir(P("b").c_str(), 0755), 0);
   int count = File_ReadDirectoryNames(dir.c_str(), &names);
   EXPECT_EQ(TakeNames(names, count), (std::vector<std::string>{"a", "b"}));
   // With no place for the list, the call still returns the count.
   EXPECT_EQ(File_ReadDirectoryNames(dir.c_str(), NULL), 2);
   EXPECT_FALSE(File_IsEmptyDirectory(dir.c_str()));

   errno = 0;
   EXPECT_EQ(File_ReadDirectoryNames(P("none").c_str(), &names), -1);
   EXPECT_EQ(errno, ENOENT);
   EXPECT_FALSE(File_IsEmptyDirectory(P("a").c_str()));
}

TEST_F(FileAttrTest, UnconvertibleNamesListedOnce)
{
   Write(P("ok"), "");
   // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this name and the next cannot be
   // converted.
   Write(P("bad\xff"), "");
   Write(P("\xfe\xfe"), "");

   char **names = NULL;
   int count = File_ReadDirectoryNames(dir.c_str(), &names);
   // Three U+FFFD characters stand for a name that cannot be converted, whatever its length. Both
   // bad names become this one string and it is listed once, so three files give a count of 2.
   EXPECT_EQ(TakeNames(names, count),
             (std::vector<std::string>{"ok", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST_F(FileAttrTest, WalkDirectory)
{
   Write(P("x"), "");
   WalkDirContext ctx = File_WalkDirectoryStart(dir.c_str());
   ASSERT_NE(ctx, nullptr);
   char *name = NULL;
   ASSERT_TRUE(File_WalkDirectoryNext(ctx, &name));
   EXPECT_EQ(TakeStr(name), "x");
   // The end of the walk returns FALSE; errno 0 is what tells it from a failure.
   EXPECT_FALSE(File_WalkDirectoryNext(ctx, &name));
   EXPECT_EQ(errno, 0);
   File_WalkDirectoryEnd(ctx);
   EXPECT_EQ(File_WalkDirectoryStart(P("none").c_str()), nullptr);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileAttrTest, AttributesAndTypes)
{
   Write(P("f"), "12345");
   // 0750 passes a umask of 022 unchanged (0750 & ~022 = 0750), which the exact mode checks below
   // rely on.
   ASSERT_EQ(mkdir(P("d").c_str(), 0750), 0);
   ASSERT_EQ(symlink(P("f").c_str(), P("l").c_str()), 0);
   ASSERT_EQ(mkfifo(P("p").c_str(), 0600), 0);

   FileData data;
   ASSERT_EQ(FileAttributes(P("l").c_str(), &data), 0);   /* follows links */
   EXPECT_EQ(data.type, FILE_TYPE_REGULAR);
   // Five is the length of "12345" in the target; the link's own size would be the length of the
   // path it holds.
   EXPECT_EQ(data.size, 5);
   EXPECT_EQ(data.owner, geteuid());
   ASSERT_EQ(FileAttributes(P("d").c_str(), &data), 0);
   EXPECT_EQ(data.type, FILE_TYPE_DIRECTORY);
   EXPECT_EQ(data.mode & 07777, 0750u);
   ASSERT_EQ(FileAttributes(P("p").c_str(), &data), 0);
   EXPECT_EQ(data.type, FILE_TYPE_OTHER);
   ASSERT_EQ(FileAttributes("/dev/null", &data), 0);
   EXPECT_EQ(data.type, FILE_TYPE_CHAR_DEVICE);
   // Here the errno value is the return value itself, not -1.
   EXPECT_EQ(FileAttributes(P("none").c_str(), &data), ENOENT);

   EXPECT_TRUE(File_IsFile(P("l").c_str()));
   // The same link also passed File_IsFile: that call judges the target, this one the link itself.
   EXPECT_TRUE(File_IsSymLink(P("l").c_str()));
   EXPECT_FALSE(File_IsSymLink(P("f").c_str()));
   EXPECT_TRUE(File_IsDirectory(P("d").c_str()));
   EXPECT_TRUE(File_IsCharDevice("/dev/null"));
   EXPECT_TRUE(File_Exists(P("p").c_str()));
   EXPECT_FALSE(File_Exists(P("none").c_str()));

   EXPECT_EQ(File_GetSize(P("f").c_str()), 5);
   EXPECT_EQ(File_GetSizeByPath(P("f").c_str()), 5);
   EXPECT_EQ(File_GetSize(P("none").c_str()), -1);

   int mode = 0;
   EXPECT_TRUE(File_GetFilePermissions(P("d").c_str(), &mode));
   EXPECT_EQ(mode & 07777, 0750);
   EXPECT_TRUE(File_SetFilePermissions(P("f").c_str(), 0644));
   // Execute is expected to follow the read bits: 0644 becomes 0755 here, while 0600 below becomes
   // 0700 and stays closed to group and others.
   EXPECT_TRUE(File_AddExecutePermissions(P("f").c_str()));
   EXPECT_TRUE(File_GetFilePermissions(P("f").c_str(), &mode));
   EXPECT_EQ(mode & 07777, 0755);
   EXPECT_TRUE(File_SetFilePermissions(P("f").c_str(), 0600));
   EXPECT_TRUE(File_AddExecutePermissions(P("f").c_str()));
   EXPECT_TRUE(File_GetFilePermissions(P("f").c_str(), &mode));
   EXPECT_EQ(mode & 07777, 0700);
   EXPECT_FALSE(File_SetFilePermissions(P("none").c_str(), 0600));
}

TEST_F(FileAttrTest, SizeOfTree)
{
   ASSERT_EQ(mkdir(P("t").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("t/sub").c_str(), 0755), 0);
   Write(P("t/a"), std::string(100, 'a'));
   Write(P("t/sub/b"), std::string(23, 'b'));
   /* A link back up the tree is not walked again. */
   ASSERT_EQ(symlink(P("t").c_str(), P("t/sub/up").c_str()), 0);
   // Only file contents count: 100 + 23 = 123. The directories and the link add nothing of their
   // own.
   EXPECT_EQ(File_GetSizeEx(P("t").c_str()), 123);
   EXPECT_EQ(File_GetSizeEx(P("t/a").c_str()), 100);
   EXPECT_EQ(File_GetSizeEx(NULL), -1);

   ASSERT_EQ(mkdir(P("sf").c_str(), 0755), 0);
   EXPECT_TRUE(File_HasOnlySfFiles(P("sf").c_str()));
   Write(P("sf/x.sf"), "");
   EXPECT_TRUE(File_HasOnlySfFiles(P("sf").c_str()));
   // The name is "sf" without a dot, so it does not have the .sf ending.
   Write(P("sf/sf"), "");
   EXPECT_FALSE(File_HasOnlySfFiles(P("sf").c_str()));
}

TEST_F(FileAttrTest, Times)
{
   Write(P("f"), "");
   /* 2001-09-09 01:46:40 UTC as 100 ns units since 1601. */
   const int64 secs = 1000000000;
   const int64 fileTime = secs * 10000000LL + 116444736000000000LL;

   // -1 leaves a time alone. The write time is 10000000 units, one second, after the access time,
   // so swapped arguments would show up, and File_GetModTime must give secs + 1.
   EXPECT_TRUE(File_SetTimes(P("f").c_str(), -1, fileTime, fileTime + 10000000, -1));
   int64 c, a, w, ch;
   ASSERT_TRUE(File_GetTimes(P("f").c_str(), &c, &a, &w, &ch));
   EXPECT_EQ(c, -1);
   EXPECT_EQ(a, fileTime);
   EXPECT_EQ(w, fileTime + 10000000);
   // The kernel sets the change time to the present whenever the other times are altered, so it
   // lies well after 2001.
   EXPECT_GT(ch, fileTime);
   EXPECT_EQ(File_GetModTime(P("f").c_str()), secs + 1);

   /* Times of 0 or less keep what is there. */
   EXPECT_TRUE(File_SetTimes(P("f").c_str(), 0, 0, -5, 0));
   EXPECT_EQ(File_GetModTime(P("f").c_str()), secs + 1);

   char *text = File_GetModTimeString(P("f").c_str());
   ASSERT_NE(text, nullptr);
   EXPECT_EQ(strchr(text, '\n'), nullptr);
   EXPECT_NE(strstr(text, "2001"), nullptr);
   free(text);

   EXPECT_FALSE(File_GetTimes(P("none").c_str(), &c, &a, &w, &ch));
   // The variable held fileTime before, so the failing call itself must have stored -1.
   EXPECT_EQ(a, -1);
   EXPECT_FALSE(File_SetTimes(NULL, 0, 0, 0, 0));
   EXPECT_FALSE(File_SetTimes(P("none").c_str(), 0, 0, 0, 0));
   EXPECT_EQ(File_GetModTime(P("none").c_str()), -1);
   EXPECT_EQ(File_GetModTimeString(P("none").c_str()), nullptr);
}

TEST_F(FileAttrTest, FileSystems)
{
   int64 freeHere = File_GetFreeSpace(dir.c_str(), TRUE);
   EXPECT_GE(freeHere, 0);
   /* A path yet to be made answers for its nearest existing ancestor. */
   EXPECT_GE(File_GetFreeSpace(P("no/such/dir").c_str(), FALSE), 0);
   // TRUE demands that the path itself exists, so the path that was answered just above now gives
   // -1.
   EXPECT_EQ(File_GetFreeSpace(P("no/such/dir").c_str(), TRUE), -1);
   EXPECT_GT(File_GetCapacity(P("no/such").c_str()), 0);

   EXPECT_FALSE(File_IsRemote(dir.c_str()));
   EXPECT_TRUE(File_IsRemote(P("none").c_str()));    /* unknown counts */

   Write(P("f"), "");
   ASSERT_EQ(link(P("f").c_str(), P("hard").c_str()), 0);
   Write(P("g"), "");
   EXPECT_TRUE(File_IsSameFile(P("f").c_str(), P("hard").c_str()));
   EXPECT_TRUE(File_IsSameFile("x", "x"));
   EXPECT_FALSE(File_IsSameFile(P("f").c_str(), P("g").c_str()));
   EXPECT_FALSE(File_IsSameFile(P("f").c_str(), P("none").c_str()));
   EXPECT_FALSE(File_OnHypervisorKernel());
}

TEST_F(FileAttrTest, FileSizeLimits)
{
   /* Small and huge sizes are answered without touching the disk. */
   EXPECT_TRUE(File_SupportsFileSize("/no/such/dir/f", 1ULL << 30));
   EXPECT_FALSE(File_SupportsFileSize("/no/such/dir/f", 100ULL << 40));

   Write(P("f"), "");
   uint64 maxSize = 0;
   ASSERT_TRUE(File_GetMaxFileSize(P("f").c_str(), &maxSize));
   EXPECT_GE(maxSize, 1ULL << 32);
   // 0x400000000000 is 2^46, or 64 TiB. The true limit depends on the file system, so only a range
   // from 4 GiB up to this is checked.
   EXPECT_LE(maxSize, 0x400000000000ULL);
   EXPECT_TRUE(File_SupportsLargeFiles(P("f").c_str()));
   EXPECT_FALSE(File_GetMaxFileSize(P("f").c_str(), NULL));
}

TEST_F(FileAttrTest, WritableDirAndResolve)
{
   ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
   if (geteuid() == 0) {
      // Root may write whatever the mode bits say, so even mode 0 must count as writable.
      ASSERT_EQ(chmod(P("d").c_str(), 0), 0);
      EXPECT_TRUE(FileIsWritableDir(P("d").c_str()));
   }
   Write(P("f"), "");
   EXPECT_FALSE(FileIsWritableDir(P("f").c_str()));

   setenv("TESSIL_FILETEST_DIR", dir.c_str(), 1);
   EXPECT_EQ(TakeStr(File_ExpandWritableDir("$TESSIL_FILETEST_DIR/")), dir);
   EXPECT_EQ(File_ExpandWritableDir("$TESSIL_FILETEST_DIR/f"), nullptr);
   unsetenv("TESSIL_FILETEST_DIR");

   ASSERT_EQ(symlink("f", P("l").c_str()), 0);
   // FALSE returns the link's text as stored, here the relative "f"; TRUE returns the full path of
   // the target.
   EXPECT_EQ(TakeStr(File_ResolvePath(P("l").c_str(), FALSE)), "f");
   EXPECT_EQ(TakeStr(File_ResolvePath(P("l").c_str(), TRUE)), P("f"));
   EXPECT_EQ(TakeStr(File_ResolvePath(P("f").c_str(), FALSE)), P("f"));
   EXPECT_EQ(File_ResolvePath(P("none").c_str(), FALSE), nullptr);
   EXPECT_EQ(File_ResolvePath(NULL, TRUE), nullptr);
}

/* Another user may not write a 0755 directory owned by root. */
TEST_F(FileAttrTest, WritableDirForOtherUser)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs to change the effective user";
   }
   // The other user needs search permission on dir to reach the two directories below it.
   ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("open").c_str(), 0777), 0);
   // mkdir is subject to the umask (0777 & ~022 = 0755), so chmod sets the full mode.
   ASSERT_EQ(chmod(P("open").c_str(), 0777), 0);
   EXPECT_EXIT({
      if (setegid(65534) != 0 || seteuid(65534) != 0) {
         // The group is changed first, because without root as effective user setegid could be
         // refused. Status 77 tells a setup failure from the 1 of a wrong answer.
         _exit(77);
      }
      _exit(!FileIsWritableDir(P("d").c_str()) &&
            FileIsWritableDir(P("open").c_str()) ? 0 : 1);
   }, testing::ExitedWithCode(0), "");
}

/*
 * The device behind a path, through a bind mount. Runs in a child with its
 * own mount namespace: a tmpfs holds "data", which is bound onto "mnt".
 */
static void
BlockDeviceChild(const std::string &dir)
{
   std::string fs = dir + "/fs", mnt = dir + "/mnt";
   // The new namespace comes first, then private propagation: mounts made under a shared root
   // would otherwise spread back to the parent's namespace.
   if (unshare(CLONE_NEWNS) != 0 ||
       mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
       mount("tessil-blockdev", fs.c_str(), "tmpfs", 0, NULL) != 0 ||
       mkdir((fs + "/data").c_str(), 0755) != 0 ||
       mount((fs + "/data").c_str(), mnt.c_str(), NULL, MS_BIND, NULL) != 0) {
      _exit(77);
   }
   // Nothing exists below mnt, so the answer must come from the nearest existing ancestor and lead
   // through the bind to the name the tmpfs was mounted with.
   char *dev = FilePosixGetBlockDevice((mnt + "/not/yet").c_str());
   _exit(dev != NULL && strcmp(dev, "tessil-blockdev") == 0 ? 0 : 1);
}

TEST_F(FileAttrTest, BlockDeviceThroughBindMount)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs a private mount namespace";
   }
   ASSERT_EQ(mkdir(P("fs").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("mnt").c_str(), 0755), 0);
   EXPECT_EXIT(BlockDeviceChild(dir), testing::ExitedWithCode(0), "");

   // The parent never sees the child's mounts. The device here depends on the machine, so it only
   // has to be found.
   char *dev = FilePosixGetBlockDevice(dir.c_str());
   EXPECT_NE(dev, nullptr);
   free(dev);
}
