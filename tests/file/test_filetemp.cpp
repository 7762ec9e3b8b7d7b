/*
 * Exercises the creation, naming and placement of temporary files and directories by calling the
 * library against a scratch directory and then looking at the results with lstat and directory
 * listings. Tests that set TMPDIR do so inside RunInChild, because the chosen directory is cached
 * in the process and neither the cache nor the variable may reach a later test. A child body
 * returns an empty string on success, so the parent compares with "" and other text becomes the
 * failure message. Tests that change owners, ids or mounts first go through a skip macro.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <pwd.h>

#include <vector>

#include "file.h"
#include "fileTestUtil.h"
#include "posixTestUtil.h"

using FileTempTest = FileTest;

// Uses lstat so that a symlink reports its own type instead of its target's. A path that cannot be
// examined gives 0, which matches no file type, so S_ISDIR on it is simply false.
static mode_t
ModeOf(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Drops prefix.size() characters without comparing them, so the path has to begin with prefix. For
// example "/t/.x17" with prefix "/t/.x" gives 17. std::stoul throws when no digit follows.
static uint32
TrailingNumber(const std::string &path, const std::string &prefix)
{
   return (uint32)std::stoul(path.substr(prefix.size()));
}

/* Every name of a directory that begins with prefix. */
static std::vector<std::string>
NamesWith(const std::string &dir, const std::string &prefix)
{
   std::vector<std::string> out;
   for (const auto &e : std::filesystem::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      // Searching backwards from position 0 can match only at the start, which makes this a
      // starts-with test. An empty prefix matches every name, so it can be used to check that a
      // directory is empty.
      if (name.rfind(prefix, 0) == 0) {
         out.push_back(name);
      }
   }
   return out;
}

// Makes a file and a directory in turn within one directory. Files must get odd numbers and
// directories even ones.
TEST_F(FileTempTest, TempObjectsGetOddAndEvenNumbers)
{
   std::string prefix = P(".x");
   for (int i = 0; i < 4; i++) {
      char *path = NULL;
      int fd = File_MakeTempInDir(dir.c_str(), ".x", &path);
      ASSERT_GE(fd, 0);
      std::string name = TakeStr(path);
      ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
      EXPECT_EQ(TrailingNumber(name, prefix) % 2, 1u) << name;
      EXPECT_EQ(ModeOf(name) & 0777, 0600u);
      // F_GETFL also returns status flags, so the mask keeps just the access mode.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
      close(fd);

      char *dpath = NULL;
      EXPECT_EQ(File_MakeTempNamed(dir.c_str(), FALSE, FileTempNumberedName,
                                   (void *)"d", &dpath), 0);
      std::string dname = TakeStr(dpath);
      EXPECT_EQ(TrailingNumber(dname, P("d")) % 2, 0u) << dname;
      EXPECT_TRUE(S_ISDIR(ModeOf(dname)));
      EXPECT_EQ(ModeOf(dname) & 0777, 0700u);
   }
   // Nothing is deleted in the loop, so four names of each kind show that no round got a name
   // handed out earlier.
   EXPECT_EQ(NamesWith(dir, ".x").size(), 4u);
   EXPECT_EQ(NamesWith(dir, "d").size(), 4u);
}

TEST_F(FileTempTest, TempObjectErrors)
{
   // Starts as a bogus non-null value, so the nullptr check below proves that the failing call
   // itself reset the output.
   char *path = (char *)0x1;
   errno = 0;
   EXPECT_EQ(File_MakeTempObject(NULL, TRUE, FALSE, FileTempNumberedName,
                                 (void *)"p", &path), -1);
   EXPECT_EQ(errno, EFAULT);
   EXPECT_EQ(path, nullptr);
   EXPECT_EQ(File_MakeTempObject(dir.c_str(), TRUE, FALSE, NULL, NULL, &path),
             -1);
   EXPECT_EQ(errno, EFAULT);

   EXPECT_EQ(File_MakeTempInDir(P("missing").c_str(), "p", &path), -1);
   EXPECT_EQ(errno, ENOENT);
   EXPECT_EQ(path, nullptr);

   /* A safe directory needs a safe parent: the scratch is 0700 root's. */
   ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
   EXPECT_EQ(File_MakeTempObject(dir.c_str(), FALSE, TRUE,
                                 FileTempNumberedName, (void *)"s", &path), -1);
   EXPECT_EQ(FileCreateSafeSubDir(dir.c_str(), "sub"), nullptr);
   EXPECT_FALSE(Exists(P("sub")));
   // With the parent at 0755 both requests fail and leave no "sub" behind; once it is 0700 again,
   // the same call succeeds.
   ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
   EXPECT_EQ(TakeStr(FileCreateSafeSubDir(dir.c_str(), "sub")), P("sub"));
   EXPECT_EQ(ModeOf(P("sub")) & 07777, 0700u);
}

// Sets up one entry per property that the check judges. The setgid bit is accepted, whereas group
// or other access, the sticky bit, another owner, a symlink to an accepted directory and a regular
// file are refused. "new" is deliberately absent beforehand: the call creates it with mode 0700.
TEST_F(FileTempTest, SafeTmpDirCheck)
{
   SKIP_WITHOUT_ROOT();
   uid_t me = geteuid();
   ASSERT_EQ(mkdir(P("ok").c_str(), 0700), 0);
   ASSERT_EQ(mkdir(P("open").c_str(), 0700), 0);
   // The mode given to mkdir is filtered by the umask, so chmod is what sets the exact bits.
   ASSERT_EQ(chmod(P("open").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("sgid").c_str(), 0700), 0);
   ASSERT_EQ(chmod(P("sgid").c_str(), 02700), 0);
   ASSERT_EQ(mkdir(P("sticky").c_str(), 0700), 0);
   ASSERT_EQ(chmod(P("sticky").c_str(), 01700), 0);
   ASSERT_EQ(mkdir(P("other").c_str(), 0700), 0);
   // A group of -1 leaves the group unchanged, so the owner is the only difference from "ok".
   ASSERT_EQ(chown(P("other").c_str(), me + 4242, (gid_t)-1), 0);
   ASSERT_EQ(symlink(P("ok").c_str(), P("link").c_str()), 0);
   Write(P("file"), "");
   // With mode 0700 the file differs from an accepted directory only in its type.
   ASSERT_EQ(chmod(P("file").c_str(), 0700), 0);

   const struct {
      const char *name;
      bool safe;
   } cases[] = {
      { "ok", true }, { "new", true }, { "sgid", true }, { "open", false },
      { "sticky", false }, { "other", false }, { "link", false },
      { "file", false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(FileIsSafeTmpDir(P(c.name).c_str(), me) != FALSE, c.safe)
         << c.name;
   }
   EXPECT_EQ(ModeOf(P("new")) & 07777, 0700u);
   EXPECT_EQ(ModeOf(P("open")) & 07777, 0755u);  /* never changed */
   EXPECT_TRUE(S_ISLNK(ModeOf(P("link"))));
}

/* The calling process's user name, as the safe directory names it. */
static std::string
UserName()
{
   struct passwd *pw = getpwuid(geteuid());
   return pw != NULL ? pw->pw_name : "uid_" + std::to_string(geteuid());
}

TEST_F(FileTempTest, SafeTmpDirUnderTmpdir)
{
   std::string plain = P("tessil-" + UserName());
   EXPECT_EQ(RunInChild([&]() -> std::string {
      setenv("TMPDIR", dir.c_str(), 1);
      std::string got = TakeStr(File_GetUserTempDir(TRUE));
      CHILD_CHECK(got == plain, "plain path " + got);
      CHILD_CHECK((ModeOf(got) & 07777) == 0700, "mode");

      /* Cached and re-created under the same name once deleted. */
      CHILD_CHECK(rmdir(plain.c_str()) == 0, "rmdir");
      CHILD_CHECK(TakeStr(File_GetUserTempDir(TRUE)) == plain, "cached");
      CHILD_CHECK(S_ISDIR(ModeOf(plain)), "re-created");

      /* The temporary files go there. */
      char *path = NULL;
      // A NULL tag gives a name starting with "tessil"; the later call with "pre" starts with that
      // instead.
      int fd = File_MakeTemp(NULL, &path);
      std::string file = TakeStr(path);
      CHILD_CHECK(fd >= 0, "File_MakeTemp");
      close(fd);
      CHILD_CHECK(file.rfind(plain + "/tessil", 0) == 0, "temp " + file);
      fd = File_MakeTemp("pre", &path);
      file = TakeStr(path);
      CHILD_CHECK(fd >= 0 && file.rfind(plain + "/pre", 0) == 0,
                  "temp " + file);
      close(fd);
      std::string sub = TakeStr(File_MakeSafeTempSubdir(NULL));
      CHILD_CHECK(sub.rfind(plain + "/safeDir", 0) == 0, "subdir " + sub);
      CHILD_CHECK(TrailingNumber(sub, plain + "/safeDir") % 2 == 0, "even");
      CHILD_CHECK((ModeOf(sub) & 07777) == 0700, "subdir mode");

      /* The per-process kind. */
      std::string rnd = TakeStr(File_GetUserRandomTempDir(TRUE));
      // Built inside the child because the name contains the process id, for example
      // "tessil-root_812-". The parent's id would not match.
      std::string rndPrefix = P("tessil-" + UserName() + "_" +
                                std::to_string(getpid()) + "-");
      CHILD_CHECK(rnd.rfind(rndPrefix, 0) == 0, "random " + rnd);
      CHILD_CHECK(TakeStr(File_GetUserRandomTempDir(TRUE)) == rnd,
                  "random cached");
      return "";
   }), "");
}

/* Plain names that must never be used, each in a fresh process. */
TEST_F(FileTempTest, UnsafePlainDirIsSkipped)
{
   SKIP_WITHOUT_ROOT();
   const char *kinds[] = { "owner", "mode", "symlink" };

   for (const char *kind : kinds) {
      // A base of its own for each kind keeps an alternative made in one round from being found in
      // the next.
      std::string base = P(kind);
      ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
      std::string plain = base + "/tessil-" + UserName();
      std::string target = base + "/target";
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      if (strcmp(kind, "owner") == 0) {
         ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
         ASSERT_EQ(chown(plain.c_str(), geteuid() + 4242, (gid_t)-1), 0);
      } else if (strcmp(kind, "mode") == 0) {
         ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
         ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
      } else {
         ASSERT_EQ(symlink(target.c_str(), plain.c_str()), 0);
      }
      // Remembered so that the parent can show the refused entry kept its type and mode.
      mode_t before = ModeOf(plain);

      EXPECT_EQ(RunInChild([&]() -> std::string {
         setenv("TMPDIR", base.c_str(), 1);
         std::string got = TakeStr(File_GetUserTempDir(TRUE));
         CHILD_CHECK(got.rfind(plain + "-", 0) == 0, "alternative " + got);
         CHILD_CHECK((ModeOf(got) & 07777) == 0700, "mode");

         /* Cached: re-created under the same name, not a new search. */
         CHILD_CHECK(rmdir(got.c_str()) == 0, "rmdir");
         CHILD_CHECK(TakeStr(File_GetUserTempDir(TRUE)) == got, "cached");
         return "";
      }), "") << kind;
      EXPECT_EQ(ModeOf(plain), before) << kind;
      EXPECT_TRUE(NamesWith(target, "").empty()) << kind;
   }
}

TEST_F(FileTempTest, ExistingAlternativeIsTaken)
{
   std::string plain = P("tessil-" + UserName());
   ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
   // Needed because a umask of 077 would have turned 0755 into 0700 and made the plain name
   // acceptable.
   ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
   ASSERT_EQ(mkdir((plain + "-17").c_str(), 0700), 0);
   ASSERT_EQ(mkdir((plain + "-18").c_str(), 0755), 0);
   ASSERT_EQ(chmod((plain + "-18").c_str(), 0755), 0);

   EXPECT_EQ(RunInChild([&]() -> std::string {
      setenv("TMPDIR", dir.c_str(), 1);
      std::string got = TakeStr(File_GetUserTempDir(FALSE));
      CHILD_CHECK(got == plain + "-17", got);
      return "";
   }), "");
   // The plain name, "-17" and "-18" are still the only entries, so the existing 0700 directory
   // was used and no fourth one made.
   EXPECT_EQ(NamesWith(dir, "tessil-").size(), 3u);
}

TEST_F(FileTempTest, UnknownUserGetsUidName)
{
   SKIP_WITHOUT_ROOT();
   // Lets the other user id create its directory inside the scratch directory, which belongs to
   // root.
   ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
   uid_t nobody = 54321;
   ASSERT_EQ(getpwuid(nobody), nullptr);

   EXPECT_EQ(RunInChild([&]() -> std::string {
      setenv("TMPDIR", dir.c_str(), 1);
      std::string mine = TakeStr(File_GetUserTempDir(FALSE));
      CHILD_CHECK(seteuid(nobody) == 0, "seteuid");
      // The cached path belongs to the previous effective user, so it must not be returned here.
      std::string got = TakeStr(File_GetUserTempDir(FALSE));
      CHILD_CHECK(got == P("tessil-uid_54321"), got);
      struct stat st;
      CHILD_CHECK(lstat(got.c_str(), &st) == 0 && st.st_uid == nobody, "owner");
      // seteuid changed only the effective id, so the process may still go back to 0, and the
      // first user's path must then be returned again.
      CHILD_CHECK(seteuid(0) == 0, "seteuid back");
      CHILD_CHECK(TakeStr(File_GetUserTempDir(FALSE)) == mine, "back");
      return "";
   }), "");
}

TEST_F(FileTempTest, UnusableTmpdirFallsBackToTmp)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   Write(P("plainfile"), "");
   const std::string tmpdirs[] = { P("missing"), P("plainfile"), "" };

   for (const std::string &tmpdir : tmpdirs) {
      EXPECT_EQ(RunInChild([&]() -> std::string {
         /* A private /tmp, so that nothing is left in the real one. */
         CHILD_CHECK(unshare(CLONE_NEWNS) == 0, "unshare");
         // Has to come before the tmpfs mount: where "/" is a shared mount, the new /tmp would
         // otherwise propagate out of this namespace.
         CHILD_CHECK(mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0,
                     "private");
         CHILD_CHECK(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0,
                     "tmpfs");
         setenv("TMPDIR", tmpdir.c_str(), 1);
         std::string got = TakeStr(File_GetUserTempDir(TRUE));
         // The fresh /tmp is empty, so the plain name is free and no numbered alternative is
         // expected.
         CHILD_CHECK(got == "/tmp/tessil-" + UserName(), got);
         return "";
      }), "") << tmpdir;
   }
}
