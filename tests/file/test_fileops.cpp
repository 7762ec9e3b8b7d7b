/*
 * Runs the file operations against a real scratch directory: deleting, creating, copying, moving,
 * replacing and rotating. Each test builds its own tree from paths made with P(), calls the
 * function, then checks the result, errno where it matters, and the names and contents left on
 * disk. errno is compared right after the call it belongs to, before other calls can change it.
 * Moving between file systems needs mounts, so that part runs in a child process that reports
 * through its exit code. Rotation is driven by a table whose rows give the directory before and
 * after.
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
#include "fileIO.h"
#include "fileTestUtil.h"
#include "paramName.h"

class FileOpsTest : public FileTest {
protected:
   /* Names in a directory, sorted. */
   std::vector<std::string> List(const std::string &path)
   {
      std::vector<std::string> out;
      // The iterator leaves out "." and ".." and does not descend, so a subdirectory shows up as a
      // single name.
      for (const auto &e : std::filesystem::directory_iterator(path)) {
         out.push_back(e.path().filename().string());
      }
      // Iteration order is unspecified, so without the sort the comparisons with fixed lists would
      // depend on the file system.
      std::sort(out.begin(), out.end());
      return out;
   }
};

using Names = std::vector<std::string>;

/*
 * Deleting never follows a symbolic link.
 */

TEST_F(FileOpsTest, RemoveTakesTheLinkItself)
{
   Write(P("target"), "data");
   ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
   // "gone" is never created, so this link has nothing to resolve to and can only be removed as a
   // link.
   ASSERT_EQ(symlink(P("gone").c_str(), P("dangling").c_str()), 0);

   EXPECT_EQ(File_Remove(P("link").c_str()), 0);
   EXPECT_FALSE(Exists(P("link")));
   EXPECT_EQ(Read(P("target")), "data");

   EXPECT_EQ(File_Remove(P("dangling").c_str()), 0);
   EXPECT_FALSE(Exists(P("dangling")));

   // The same missing path is an error for File_Remove but a success for File_UnlinkIfExists.
   EXPECT_EQ(File_Remove(P("none").c_str()), -1);
   EXPECT_EQ(errno, ENOENT);
   EXPECT_EQ(File_UnlinkIfExists(P("none").c_str()), 0);
   // FileDeletion hands back the error number itself, not -1 with errno set.
   EXPECT_EQ(FileDeletion(NULL, TRUE), EFAULT);
   EXPECT_EQ(File_RemoveNoFollow(P("target").c_str()), 0);
   EXPECT_FALSE(Exists(P("target")));
}

TEST_F(FileOpsTest, DeleteTreeLeavesLinkTargetsOutside)
{
   ASSERT_EQ(mkdir(P("outside").c_str(), 0755), 0);
   Write(P("outside/file"), "keep");
   ASSERT_EQ(mkdir(P("tree").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("tree/sub").c_str(), 0755), 0);
   Write(P("tree/sub/f"), "x");
   Write(P("tree/g"), "y");
   // One link points to a file and one, a level deeper, to a directory. Following either during
   // the walk would damage "outside", which the checks after the deletion would show.
   ASSERT_EQ(symlink(P("outside/file").c_str(), P("tree/filelink").c_str()), 0);
   ASSERT_EQ(symlink(P("outside").c_str(), P("tree/sub/dirlink").c_str()), 0);

   EXPECT_TRUE(File_DeleteDirectoryTree(P("tree").c_str()));
   EXPECT_FALSE(Exists(P("tree")));
   EXPECT_EQ(List(P("outside")), Names{"file"});
   EXPECT_EQ(Read(P("outside/file")), "keep");

   /* A link given as the tree itself is removed, its directory kept. */
   ASSERT_EQ(symlink(P("outside").c_str(), P("top").c_str()), 0);
   EXPECT_TRUE(File_DeleteDirectoryTree(P("top").c_str()));
   EXPECT_FALSE(Exists(P("top")));
   EXPECT_EQ(List(P("outside")), Names{"file"});

   /* Nothing to delete is success. */
   EXPECT_TRUE(File_DeleteDirectoryTree(P("none").c_str()));
   // Here a regular file stands in the middle of the path, so the lookup fails with ENOTDIR, not
   // ENOENT. That counts as nothing to delete too.
   EXPECT_TRUE(File_DeleteDirectoryTree(P("outside/file/x").c_str()));
}

TEST_F(FileOpsTest, DeleteContentKeepsDirectory)
{
   ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("d/sub").c_str(), 0755), 0);
   Write(P("d/sub/f"), "x");
   Write(P("d/g"), "y");
   EXPECT_TRUE(File_DeleteDirectoryContent(P("d").c_str()));
   EXPECT_EQ(List(P("d")), Names{});

   // The first call succeeds because the directory is now empty. The second finds it gone and
   // fails, unlike File_DeleteDirectoryTree, which accepts a missing path.
   EXPECT_TRUE(File_DeleteEmptyDirectory(P("d").c_str()));
   EXPECT_FALSE(File_DeleteEmptyDirectory(P("d").c_str()));
   EXPECT_EQ(errno, ENOENT);
}

/*
 * Creating
 */

TEST_F(FileOpsTest, HierarchyReportsFirstCreated)
{
   ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
   char *top = NULL;
   EXPECT_TRUE(File_CreateDirectoryHierarchyEx(P("a/b/c").c_str(), 0755, &top));
   // "a" was there before, so the topmost directory made is "a/b", not "a" and not the full path.
   EXPECT_EQ(TakeStr(top), P("a/b"));
   EXPECT_TRUE(File_IsDirectory(P("a/b/c").c_str()));

   /* All there already: nothing created. */
   EXPECT_TRUE(File_CreateDirectoryHierarchy(P("a/b/c/").c_str(), &top));
   // The out parameter is overwritten with NULL, so a result from an earlier call does not linger.
   EXPECT_EQ(top, nullptr);
   // An empty or NULL path succeeds with nothing to do, and the out parameter itself may be NULL.
   EXPECT_TRUE(File_CreateDirectoryHierarchy("", &top));
   EXPECT_TRUE(File_CreateDirectoryHierarchy(NULL, NULL));

   /* A regular file on the way. */
   Write(P("a/file"), "");
   EXPECT_FALSE(File_CreateDirectoryHierarchy(P("a/file/x/y").c_str(), &top));
   EXPECT_EQ(errno, ENOTDIR);
   // A file as the last component gives ENOTDIR as well, not EEXIST.
   EXPECT_FALSE(File_CreateDirectoryHierarchy(P("a/file").c_str(), NULL));
   EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileOpsTest, CreateAndEnsure)
{
   EXPECT_TRUE(File_CreateDirectory(P("d").c_str()));
   EXPECT_FALSE(File_CreateDirectory(P("d").c_str()));
   EXPECT_EQ(errno, EEXIST);
   EXPECT_TRUE(File_EnsureDirectory(P("d").c_str()));
   Write(P("f"), "");
   // Ensuring accepts an existing directory but not another kind of file under that name.
   EXPECT_FALSE(File_EnsureDirectory(P("f").c_str()));
   EXPECT_EQ(errno, ENOTDIR);
   EXPECT_EQ(FileCreateDirectory(NULL, 0777), EFAULT);
   EXPECT_TRUE(File_CreateDirectoryEx(P("m").c_str(), 0700));
   struct stat st;
   ASSERT_EQ(stat(P("m").c_str(), &st), 0);
   // st_mode also holds the file type, hence the mask. 0700 has no group or other bits, so a
   // common umask such as 022 leaves it unchanged.
   EXPECT_EQ(st.st_mode & 0777, 0700u);
}

/*
 * Copying, moving, replacing
 */

TEST_F(FileOpsTest, CopyFile)
{
   std::string big(20000, 'q');          /* more than one copy chunk */
   // The distinct tail, after 20000 equal bytes, exposes a copy that drops or misplaces its last
   // part.
   big += "end";
   Write(P("src"), big);

   EXPECT_TRUE(File_Copy(P("src").c_str(), P("dst").c_str(), FALSE));
   EXPECT_EQ(Read(P("dst")), big);

   Write(P("dst"), "other");
   // A refused overwrite must leave the old destination as it was, not truncated.
   EXPECT_FALSE(File_Copy(P("src").c_str(), P("dst").c_str(), FALSE));
   EXPECT_EQ(Read(P("dst")), "other");
   EXPECT_TRUE(File_Copy(P("src").c_str(), P("dst").c_str(), TRUE));
   EXPECT_EQ(Read(P("dst")), big);

   EXPECT_FALSE(File_Copy(P("none").c_str(), P("x").c_str(), TRUE));
   EXPECT_FALSE(Exists(P("x")));
}

TEST_F(FileOpsTest, CopyOntoItselfKeepsContent)
{
   Write(P("f"), "precious");
   ASSERT_EQ(symlink(P("f").c_str(), P("alias").c_str()), 0);
   EXPECT_FALSE(File_Copy(P("f").c_str(), P("f").c_str(), TRUE));
   // The names differ but lead to the same file, so comparing path strings would not be enough.
   // Truncating the destination before reading would destroy the source.
   EXPECT_FALSE(File_Copy(P("f").c_str(), P("alias").c_str(), TRUE));
   EXPECT_EQ(Read(P("f")), "precious");
}

TEST_F(FileOpsTest, CopyFromFdToName)
{
   Write(P("src"), "abcdef");
   FileIODescriptor src;
   FileIO_InitDescriptor(&src);
   ASSERT_EQ(FileIO_OpenFile(&src, P("src").c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   EXPECT_TRUE(File_CopyFromFdToName(P("dst").c_str(), FALSE, src));
   EXPECT_EQ(Read(P("dst")), "abcdef");
   struct stat st;
   ASSERT_EQ(stat(P("dst").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   /* A read failure removes the half-made destination. */
   FileIO_CloseFile(&src);
   // Opened for writing only, the descriptor is valid but cannot be read, so the copy fails after
   // its arguments look usable.
   ASSERT_EQ(FileIO_OpenFile(&src, P("src").c_str(), FILEIO_ACCESS_WRITE,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   EXPECT_FALSE(File_CopyFromFdToName(P("dst2").c_str(), TRUE, src));
   EXPECT_FALSE(Exists(P("dst2")));
   FileIO_CloseFile(&src);
}

TEST_F(FileOpsTest, CopyTree)
{
   ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("src/sub").c_str(), 0755), 0);
   Write(P("src/a"), "A");
   Write(P("src/sub/b"), "B");
   // The target is relative, so a link copied as a link points to the "a" beside it in the new
   // tree.
   ASSERT_EQ(symlink("a", P("src/ln").c_str()), 0);
   ASSERT_EQ(mkdir(P("dst").c_str(), 0755), 0);

   EXPECT_TRUE(File_CopyTree(P("src").c_str(), P("dst").c_str(), FALSE, FALSE));
   // The parentheses keep the commas inside the braces from splitting the macro's arguments.
   EXPECT_EQ(List(P("dst")), (Names{"a", "ln", "sub"}));
   EXPECT_EQ(Read(P("dst/sub/b")), "B");
   EXPECT_TRUE(File_IsSymLink(P("dst/ln").c_str()));
   EXPECT_EQ(std::filesystem::read_symlink(P("dst/ln")).string(), "a");

   ASSERT_EQ(mkdir(P("dst2").c_str(), 0755), 0);
   // The last argument decides about links: FALSE recreates them, TRUE copies what they point to,
   // so "ln" becomes a regular file holding "A".
   EXPECT_TRUE(File_CopyTree(P("src").c_str(), P("dst2").c_str(), FALSE, TRUE));
   EXPECT_FALSE(File_IsSymLink(P("dst2/ln").c_str()));
   EXPECT_EQ(Read(P("dst2/ln")), "A");

   /* Without overwriting, an existing file stops the copy. */
   EXPECT_FALSE(File_CopyTree(P("src").c_str(), P("dst2").c_str(), FALSE, TRUE));
   EXPECT_TRUE(File_CopyTree(P("src").c_str(), P("dst2").c_str(), TRUE, TRUE));

   // Source and destination must both be directories. Allowing overwriting does not change that:
   // "dst/a" is a regular file from the first copy.
   EXPECT_FALSE(File_CopyTree(P("src/a").c_str(), P("dst").c_str(), TRUE, TRUE));
   EXPECT_FALSE(File_CopyTree(P("src").c_str(), P("dst/a").c_str(), TRUE, TRUE));
}

TEST_F(FileOpsTest, MoveAndReplace)
{
   Write(P("a"), "A");
   Bool asRename = FALSE;
   EXPECT_TRUE(File_Move(P("a").c_str(), P("b").c_str(), &asRename));
   EXPECT_TRUE(asRename);
   EXPECT_EQ(Read(P("b")), "A");
   // "a" has already been moved away. The flag was TRUE from the call before, so this also shows
   // that a failure resets it.
   EXPECT_FALSE(File_Move(P("a").c_str(), P("c").c_str(), &asRename));
   EXPECT_FALSE(asRename);

   ASSERT_EQ(mkdir(P("tree").c_str(), 0755), 0);
   Write(P("tree/f"), "F");
   Bool asMove = FALSE;
   EXPECT_TRUE(File_MoveTree(P("tree").c_str(), P("moved").c_str(), FALSE,
                             &asMove));
   EXPECT_TRUE(asMove);
   EXPECT_EQ(Read(P("moved/f")), "F");
   // "b" is a regular file, which the tree version refuses.
   EXPECT_FALSE(File_MoveTree(P("b").c_str(), P("x").c_str(), FALSE, &asMove));
   EXPECT_FALSE(asMove);

   /* The new file takes the old one's place and permissions. */
   Write(P("old"), "old");
   // 0604 is not what a new file normally gets, so finding it later shows the mode was taken from
   // the old file. chmod is not affected by the umask.
   ASSERT_EQ(chmod(P("old").c_str(), 0604), 0);
   Write(P("new"), "new");
   EXPECT_TRUE(File_Replace(P("old").c_str(), P("new").c_str()));
   EXPECT_EQ(errno, 0);
   EXPECT_EQ(Read(P("old")), "new");
   EXPECT_FALSE(Exists(P("new")));
   struct stat st;
   ASSERT_EQ(stat(P("old").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0604u);
   // The first replacement used up "new", so there is nothing left to put in place.
   EXPECT_FALSE(File_Replace(P("old").c_str(), P("new").c_str()));
   EXPECT_EQ(errno, ENOENT);
}

/*
 * Moving across file systems copies; a source that cannot then be removed
 * is a failure. Runs in a child with its own mount namespace: a tmpfs as
 * the destination and the source directory made read-only.
 */
static void
MoveAcrossMountsChild(const std::string &dir)
{
   std::string src = dir + "/src", dst = dir + "/dst";
   // The order matters. The new namespace comes first, then private propagation, so that no mount
   // reaches the parent's namespace. A bind mount ignores MS_RDONLY when it is created, so the
   // source is bound onto itself and then remounted read-only.
   if (unshare(CLONE_NEWNS) != 0 ||
       mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
       mount("tessiltest", dst.c_str(), "tmpfs", 0, NULL) != 0 ||
       mount(src.c_str(), src.c_str(), NULL, MS_BIND, NULL) != 0 ||
       mount(NULL, src.c_str(), NULL, MS_BIND | MS_REMOUNT | MS_RDONLY,
             NULL) != 0) {
      // Kept apart from codes 1 to 3 below, so a failed setup can be told from a failed check. The
      // parent accepts only 0.
      _exit(77);
   }

   // Starts as TRUE so that the check proves the call stored FALSE.
   Bool renamed = TRUE;
   // Success is the wrong answer here: the data must arrive in the destination while the source,
   // on a read-only mount, is still there.
   if (File_Move((src + "/f").c_str(), (dst + "/f").c_str(), &renamed) ||
       renamed || !FileTest::Exists(src + "/f") ||
       FileTest::Read(dst + "/f") != "payload") {
      _exit(1);
   }
   if (File_MoveTree((src + "/tree").c_str(), (dst + "/tree").c_str(), FALSE,
                     &renamed) ||
       renamed || !FileTest::Exists(src + "/tree/g") ||
       FileTest::Read(dst + "/tree/g") != "G") {
      _exit(2);
   }
   /* A new destination is made and filled; the failure is still reported. */
   if (File_MoveTree((src + "/tree").c_str(), (dst + "/new").c_str(), FALSE,
                     &renamed) ||
       FileTest::Exists(dst + "/new/g") == false) {
      _exit(3);
   }
   _exit(0);
}

TEST_F(FileOpsTest, MoveFailsWhenSourceStays)
{
   // Unsharing the mount namespace and mounting need privileges that an ordinary user lacks.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs a private mount namespace";
   }
   ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("dst").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("src/tree").c_str(), 0755), 0);
   // The sources are written before the child starts, since it makes "src" read-only. Its mounts
   // vanish with its namespace, leaving plain directories here.
   Write(P("src/f"), "payload");
   Write(P("src/tree/g"), "G");
   EXPECT_EXIT(MoveAcrossMountsChild(dir), testing::ExitedWithCode(0), "");
}

/*
 * Rotation
 */

struct RotateCase {
   const char *what;
   Names before;
   // How many numbered copies to keep. With 0 the file is deleted and existing copies stay.
   int n;
   // FALSE shifts the copies up and makes the newest number 0. TRUE leaves their names alone and
   // gives the newest the highest number plus one.
   Bool renumber;
   // Must be in List's byte order, where "app-0.log" sorts before "app-01.log", and must name
   // unrelated files too.
   Names after;
   const char *newName;         /* NULL: none handed back */
};

class FileRotateTest : public FileOpsTest,
                       public testing::WithParamInterface<RotateCase> {};

TEST_P(FileRotateTest, Rotate)
{
   const RotateCase &c = GetParam();
   for (const auto &name : c.before) {
      Write(P(name), name);
   }

   // Not NULL at the start, so the cases without a new name prove that the call stored NULL.
   char *newName = (char *)"untouched";
   File_RotateNumbered(P("app.log").c_str(), c.n, c.renumber, &newName);
   EXPECT_EQ(List(dir), c.after) << c.what;
   if (c.newName == NULL) {
      EXPECT_EQ(newName, nullptr) << c.what;
   } else {
      EXPECT_EQ(TakeStr(newName), P(c.newName)) << c.what;
   }
   /* Renaming carries the content along. */
   if (c.newName != NULL) {
      // Each file was filled with its own name, so this tells the file just rotated from an older
      // copy.
      EXPECT_EQ(Read(P(c.newName)), "app.log") << c.what;
   }
}

// With n=3, app-2 is dropped, 1 becomes 2, 0 becomes 1 and app.log becomes 0. Copies shift even
// when app.log is missing. Renumbering 1, 4 and 7 with n=2 makes 8 and deletes 1 and 4. Names with
// "x", "01", another extension or another base are not copies and stay.
INSTANTIATE_TEST_SUITE_P(Cases, FileRotateTest, testing::Values(
   RotateCase{"rename n=3", {"app.log", "app-0.log", "app-1.log", "app-2.log"},
              3, FALSE, {"app-0.log", "app-1.log", "app-2.log"}, "app-0.log"},
   RotateCase{"rename with gaps", {"app.log", "app-1.log"}, 3, FALSE,
              {"app-0.log", "app-2.log"}, "app-0.log"},
   RotateCase{"rename no file", {"app-0.log"}, 2, FALSE, {"app-1.log"}, NULL},
   /* A huge count moves only the copies that exist, and at once. */
   RotateCase{"rename huge n", {"app.log", "app-0.log", "app-2.log", "app-01.log"},
              2000000000, FALSE,
              {"app-0.log", "app-01.log", "app-1.log", "app-3.log"}, "app-0.log"},
   RotateCase{"rename n=0 deletes", {"app.log", "app-0.log"}, 0, FALSE,
              {"app-0.log"}, NULL},
   RotateCase{"renumber n=2", {"app.log", "app-1.log", "app-4.log", "app-7.log",
              "app-x.log", "app-3.txt", "other-2.log"}, 2, TRUE,
              {"app-3.txt", "app-7.log", "app-8.log", "app-x.log", "other-2.log"},
              "app-8.log"},
   RotateCase{"renumber first", {"app.log"}, 3, TRUE, {"app-1.log"},
              "app-1.log"}),
                         PARAM_NAME_FROM(what));

TEST_F(FileOpsTest, RotateExtensionFromBaseNameOnly)
{
   ASSERT_EQ(mkdir(P("x.d").c_str(), 0755), 0);
   // The only dot is in the directory name. Taking the extension from the whole path would put the
   // number inside "x.d".
   Write(P("x.d/app"), "1");
   char *newName = NULL;
   File_RotateNumbered(P("x.d/app").c_str(), 2, FALSE, &newName);
   EXPECT_EQ(TakeStr(newName), P("x.d/app-0"));
   Write(P("x.d/app"), "2");
   // Renumbering goes on from the app-0 left by the first rotation, so the next number is 1 and
   // both copies fit in n=2.
   File_RotateNumbered(P("x.d/app").c_str(), 2, TRUE, &newName);
   EXPECT_EQ(TakeStr(newName), P("x.d/app-1"));
   EXPECT_EQ(List(P("x.d")), (Names{"app-0", "app-1"}));
}
