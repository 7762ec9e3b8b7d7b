/*
 * Tests of the POSIX wrappers against the real system.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "posix.h"
#include "posixTestUtil.h"

namespace {

// Clears errno before each call it checks, so a value left by an earlier failure cannot pass for
// the one expected.
TEST(PosixWrappers, FailingCallsKeepTheirErrno)
{
   ScratchDir dir;
   ASSERT_FALSE(dir.Path().empty());

   errno = 0;
   EXPECT_EQ(-1, Posix_Open(dir.Path("missing/file").c_str(), O_RDONLY));
   EXPECT_EQ(ENOENT, errno);

   // The scratch directory is new, so O_EXCL lets the first open create the file and makes the
   // second one fail with EEXIST.
   int fd = Posix_Open(dir.Path("new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   errno = 0;
   EXPECT_EQ(-1, Posix_Open(dir.Path("new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600));
   EXPECT_EQ(EEXIST, errno);

   /* The mode is passed on with O_CREAT. */
   struct stat st;
   // 0600 has no group or other bits for a usual umask such as 022 to clear, so the stored mode
   // equals the requested one.
   ASSERT_EQ(0, Posix_Stat(dir.Path("new").c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);

   /* A NULL path is refused as the kernel refuses one. */
   errno = 0;
   EXPECT_EQ(-1, Posix_Stat(nullptr, &st));
   EXPECT_EQ(EFAULT, errno);

   // Both names lie in the existing scratch directory, so ENOENT can only be about the missing
   // source.
   errno = 0;
   EXPECT_EQ(-1, Posix_Rename(dir.Path("none").c_str(), dir.Path("other").c_str()));
   EXPECT_EQ(ENOENT, errno);
}

// The bytes C3 A9 are one character in UTF-8. The file is made through the wrapper and looked up
// with plain stat under the same bytes, so a wrapper that altered the name would be noticed.
TEST(PosixWrappers, NonAsciiPathsPassThroughUTF8)
{
   ScratchDir dir;
   std::string path = dir.Path("caf\xC3\xA9");

   int fd = Posix_Creat(path.c_str(), 0644);
   ASSERT_GE(fd, 0);
   close(fd);
   struct stat st;
   EXPECT_EQ(0, stat(path.c_str(), &st));

   // The result is a heap string that the caller frees. It equals the input only while the scratch
   // directory's own path has no symbolic link in it.
   char *real = Posix_RealPath(path.c_str());
   ASSERT_NE(nullptr, real);
   EXPECT_EQ(path, real);
   free(real);
}

/* The checks of the US-ASCII case; answers the exit status, 0 for success. */
static int
CheckAsciiLocalCodeSet(const std::string &path, const std::string &dir)
{
   // Has to come before the first wrapper call of this process, because a local code set already
   // chosen would stay in use.
   setenv("G_FILENAME_ENCODING", "US-ASCII", 1);
   errno = 0;
   // The return value -1 alone would not do: ERANGE tells a refused conversion from an error of
   // the system call, such as ENOENT. Each check answers its own number, so the exit status names
   // the step that failed.
   if (Posix_Open(path.c_str(), O_RDONLY) != -1 || errno != ERANGE) {
      return 1;
   }
   errno = 0;
   struct stat st;
   if (Posix_Stat(path.c_str(), &st) != -1 || errno != ERANGE) {
      return 2;
   }
   errno = 0;
   // Here the old name is plain ASCII and only the new one cannot be expressed, so the second
   // argument has to be converted and checked too.
   if (Posix_Rename(dir.c_str(), path.c_str()) != -1 || errno != ERANGE) {
      return 3;
   }
   errno = 0;
   // User names go through the same conversion as paths.
   if (Posix_Getpwnam("\xC3\xA9") != nullptr || errno != ERANGE) {
      return 4;
   }
   errno = 0;
   FILE *null = fopen("/dev/null", "w");
   int printed = Posix_Fprintf(null, "%s", "\xC3\xA9");
   // Judged before fclose, which may change errno.
   bool printRefused = printed == -1 && errno == ERANGE;
   fclose(null);
   if (!printRefused) {
      return 6;
   }
   /* ASCII text is still fine. */
   return Posix_Access(dir.c_str(), F_OK) == 0 ? 0 : 5;
}

/*
 * With a US-ASCII local code set a path holding a non-ASCII character
 * cannot be expressed: the wrapper fails before any system call. The file
 * exists under its UTF-8 name, so a call that was made would succeed.
 * Runs in a fresh process, since the local code set is chosen once.
 */
TEST(PosixWrappersDeathTest, UnrepresentablePathFailsWithoutCall)
{
   // In this style the child starts the test program anew and runs this body up to EXPECT_EXIT, so
   // it makes a scratch directory and file of its own.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   ScratchDir dir;
   std::string path = dir.Path("\xC3\xA9");
   // Uses plain open, since a wrapper call at this point would come before CheckAsciiLocalCodeSet
   // has set the variable.
   int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
   ASSERT_GE(fd, 0);
   close(fd);

   // The answer of the check becomes the exit status of the child: 0 if every step held, otherwise
   // the number of the step.
   EXPECT_EXIT(_exit(CheckAsciiLocalCodeSet(path, dir.Path())),
               ::testing::ExitedWithCode(0), "");
}

TEST(PosixWrappers, ReadLinkOfLongTarget)
{
   ScratchDir dir;
   std::string target(3000, 'x');
   // Puts a slash at 200, 400 and so on up to 2800, so no component is longer than 200 characters
   // while the whole target stays below the usual path limit of 4096. The target need not exist
   // for a symbolic link to be made.
   for (size_t i = 200; i < target.size(); i += 200) {
      target[i] = '/';
   }
   ASSERT_EQ(0, Posix_Symlink(target.c_str(), dir.Path("link").c_str()));

   // Comparing all 3000 characters would show a result cut off at a smaller buffer. The caller
   // frees the string.
   char *got = Posix_ReadLink(dir.Path("link").c_str());
   ASSERT_NE(nullptr, got);
   EXPECT_EQ(target, got);
   free(got);

   errno = 0;
   EXPECT_EQ(nullptr, Posix_ReadLink(dir.Path("nolink").c_str()));
   EXPECT_EQ(ENOENT, errno);
}

TEST(PosixWrappers, MkTempLeavesNothingBehind)
{
   ScratchDir dir;
   std::string tmpl = dir.Path("fileXXXXXX");

   // The template is not modified, so it serves for both calls. No file remains from the first
   // call, so the second name does not differ merely because the first was taken.
   char *a = Posix_MkTemp(tmpl.c_str());
   char *b = Posix_MkTemp(tmpl.c_str());
   ASSERT_NE(nullptr, a);
   ASSERT_NE(nullptr, b);
   EXPECT_STRNE(a, b);
   EXPECT_EQ(tmpl.size(), strlen(a));
   EXPECT_EQ(-1, access(a, F_OK));
   free(a);
   free(b);

   errno = 0;
   // The name ends in a single X instead of the six that a template needs, which gives EINVAL.
   EXPECT_EQ(nullptr, Posix_MkTemp(dir.Path("noX").c_str()));
   EXPECT_EQ(EINVAL, errno);
}

// The strings returned here are not freed by the caller. Each old pointer is read again after one
// later change and no more: first after the second Setenv, second after the Unsetenv.
TEST(PosixWrappers, GetenvPointersOutliveOneChange)
{
   ASSERT_EQ(0, Posix_Setenv("POSIX_TEST_VAR", "first", 1));
   const char *first = Posix_Getenv("POSIX_TEST_VAR");
   ASSERT_NE(nullptr, first);
   EXPECT_STREQ("first", first);
   // Compares addresses, not text: an unchanged variable has to give the same pointer again.
   EXPECT_EQ(first, Posix_Getenv("POSIX_TEST_VAR"));

   ASSERT_EQ(0, Posix_Setenv("POSIX_TEST_VAR", "second", 1));
   const char *second = Posix_Getenv("POSIX_TEST_VAR");
   ASSERT_NE(nullptr, second);
   EXPECT_STREQ("second", second);
   EXPECT_STREQ("first", first);

   ASSERT_EQ(0, Posix_Unsetenv("POSIX_TEST_VAR"));
   EXPECT_EQ(nullptr, Posix_Getenv("POSIX_TEST_VAR"));
   EXPECT_STREQ("second", second);
}

TEST(PosixWrappers, GetenvRacersShareOneValue)
{
   ASSERT_EQ(0, setenv("POSIX_RACE_VAR", "raced", 1));
   // Each thread writes only its own slot and the slots are read after the joins, so no lock is
   // needed.
   const char *seen[8] = {};
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([t, &seen] {
         for (int i = 0; i < 200; i++) {
            const char *v = Posix_Getenv("POSIX_RACE_VAR");
            if (seen[t] == nullptr) {
               seen[t] = v;
            } else if (seen[t] != v) {
               // The marker stays in the slot, because a later value differs from it too and
               // stores it again.
               seen[t] = "changed";
            }
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   for (const char *v : seen) {
      EXPECT_EQ(seen[0], v);
   }
   // Needed besides the loop: if all the slots held the marker, or all were null, they could still
   // be equal to each other.
   EXPECT_STREQ("raced", seen[0]);
}

// Relies on the accounts of the machine: root with id 0 and home /root, nobody with id 65534, and
// a root group without members.
TEST(PosixWrappers, AccountRecords)
{
   struct passwd *pw = Posix_Getpwnam("root");
   ASSERT_NE(nullptr, pw);
   EXPECT_STREQ("root", pw->pw_name);
   EXPECT_EQ(0u, pw->pw_uid);
   EXPECT_STREQ("/root", pw->pw_dir);

   pw = Posix_Getpwuid(65534);
   ASSERT_NE(nullptr, pw);
   EXPECT_STREQ("nobody", pw->pw_name);

   EXPECT_EQ(nullptr, Posix_Getpwnam("no-such-user-here"));

   struct passwd rec;
   struct passwd *result = nullptr;
   char buf[1024];
   ASSERT_EQ(0, Posix_Getpwuid_r(0, &rec, buf, sizeof buf, &result));
   ASSERT_EQ(&rec, result);
   EXPECT_STREQ("root", rec.pw_name);
   // The strings of the record have to lie in the caller's buffer, so they live as long as buf
   // does.
   EXPECT_GE(rec.pw_name, buf);
   EXPECT_LT(rec.pw_shell, buf + sizeof buf);
   // Eight bytes cannot hold root's record. The reentrant form returns the error as its value and
   // sets result to null.
   EXPECT_EQ(ERANGE, Posix_Getpwnam_r("root", &rec, buf, 8, &result));
   EXPECT_EQ(nullptr, result);

   struct group *gr = Posix_Getgrnam("root");
   ASSERT_NE(nullptr, gr);
   EXPECT_EQ(0u, gr->gr_gid);
   ASSERT_NE(nullptr, gr->gr_mem);

   struct group grec;
   struct group *gresult = nullptr;
   ASSERT_EQ(0, Posix_Getgrnam_r("root", &grec, buf, sizeof buf, &gresult));
   ASSERT_EQ(&grec, gresult);
   EXPECT_STREQ("root", grec.gr_name);
   EXPECT_EQ(nullptr, grec.gr_mem[0]);

   gid_t groups[4];
   int ngroups = 4;
   // ngroups goes in as the capacity of the array, 4. The group passed as the second argument is
   // part of the answer even if the user is in no other.
   EXPECT_GE(Posix_Getgrouplist("root", 0, groups, &ngroups), 1);
   EXPECT_EQ(0u, groups[0]);
}

/* The checks of the Latin-1 case; answers the exit status, 0 for success. */
static int
CheckGrownStrings(const std::string &passwd)
{
   // The private namespace has to come first: it keeps the bind mount over /etc/passwd away from
   // the rest of the system.
   if (!PrivateMountNamespace().empty() || !BindMount(passwd, "/etc/passwd").empty()) {
      return 2;
   }
   setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);

   struct passwd rec;
   struct passwd *result;
   static char buf[1024];
   size_t need = 1;
   // Grows the size one byte at a time until the library stops answering ERANGE, so need is the
   // smallest buffer it accepts for the unconverted record.
   while (need < sizeof buf && getpwnam_r("latin", &rec, buf, need, &result) == ERANGE) {
      need++;
   }
   if (getpwnam_r("latin", &rec, buf, need, &result) != 0 || result == nullptr) {
      return 3;
   }
   // Each of the 20 Latin-1 bytes E9 becomes the two bytes C3 A9, so the comment grows from 20 to
   // 40 bytes and no longer fits in need bytes.
   if (Posix_Getpwnam_r("latin", &rec, buf, need, &result) != ERANGE || result != nullptr) {
      return 4;
   }
   std::string utf8;
   for (int i = 0; i < 20; i++) {
      utf8 += "\xC3\xA9";
   }
   if (Posix_Getpwnam_r("latin", &rec, buf, sizeof buf, &result) != 0 ||
       result != &rec || utf8 != rec.pw_gecos) {
      return 5;
   }
   struct passwd *pw = Posix_Getpwnam("latin");
   return pw != nullptr && utf8 == pw->pw_gecos ? 0 : 6;
}

/*
 * Strings that grow when converted to UTF-8: a Latin-1 comment field in a
 * private copy of the password file. A buffer that holds what the library
 * needs is too small for the UTF-8 forms.
 */
TEST(PosixWrappersDeathTest, ReentrantFormsReportGrownStrings)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   ScratchDir dir;
   {
      // The inner block closes the stream, so the text is written out before the child uses the
      // file.
      std::ofstream f(dir.Path("passwd"));
      f << "root:x:0:0:root:/root:/bin/sh\n"
        << "latin:x:4321:4321:" << std::string(20, '\xE9') << ":/home/l:/bin/sh\n";
   }
   std::string passwd = dir.Path("passwd");

   EXPECT_EXIT(_exit(CheckGrownStrings(passwd)), ::testing::ExitedWithCode(0), "");
}

TEST(PosixWrappers, ExecForms)
{
   struct Case {
      const char *name;
      int form;
   } cases[] = { { "execl", 0 }, { "execlp", 1 }, { "execv", 2 }, { "execvp", 3 },
                 { "execve", 4 } };

   for (const Case &c : cases) {
      // A successful exec replaces the process, so each form runs in a child. The status 7 shows
      // that the arguments arrived, and for the three argv forms also the variable X.
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         char *argv[] = { (char *)"sh", (char *)"-c", (char *)"exit $X", nullptr };
         char *envp[] = { (char *)"X=7", nullptr };
         setenv("X", "7", 1);
         switch (c.form) {
         case 0: Posix_Execl("/bin/sh", "sh", "-c", "exit 7", (char *)nullptr); break;
         case 1: Posix_Execlp("sh", "sh", "-c", "exit 7", (char *)nullptr); break;
         case 2: Posix_Execv("/bin/sh", argv); break;
         case 3: Posix_Execvp("sh", argv); break;
         // X is removed first, so the 7 can only come from envp.
         case 4: unsetenv("X"); Posix_Execve("/bin/sh", argv, envp); break;
         }
         // Reached only when the exec failed. It leaves the child without running the rest of the
         // tests, and 99 cannot be taken for the expected 7.
         _exit(99);
      }
      int status;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      ASSERT_TRUE(WIFEXITED(status)) << c.name;
      EXPECT_EQ(7, WEXITSTATUS(status)) << c.name;
   }

   errno = 0;
   // A failing exec returns, so this one needs no child.
   EXPECT_EQ(-1, Posix_Execl("/no/such/program", "x", (char *)nullptr));
   EXPECT_EQ(ENOENT, errno);
}

TEST(PosixWrappers, FormattedOutput)
{
   FILE *f = tmpfile();
   ASSERT_NE(nullptr, f);
   // The count is in bytes: 5 for "k=42 ", 3 for "caf" and 2 for the last character, 10 in all.
   EXPECT_EQ(10, Posix_Fprintf(f, "%s=%d caf\xC3\xA9", "k", 42));
   rewind(f);
   char line[64] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, f));
   EXPECT_STREQ("k=42 caf\xC3\xA9", line);
   fclose(f);
}

TEST(PosixWrappers, PopenAndMountTable)
{
   FILE *p = Posix_Popen("echo hello", "r");
   ASSERT_NE(nullptr, p);
   char line[64] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, p));
   EXPECT_STREQ("hello\n", line);
   EXPECT_EQ(0, pclose(p));

   FILE *m = Posix_Setmntent("/proc/self/mounts", "r");
   ASSERT_NE(nullptr, m);
   struct mntent *ent = Posix_Getmntent(m);
   ASSERT_NE(nullptr, ent);
   EXPECT_NE(nullptr, ent->mnt_dir);
   endmntent(m);

   // Opens the table again so that the reentrant form also starts at the first entry.
   m = Posix_Setmntent("/proc/self/mounts", "r");
   ASSERT_NE(nullptr, m);
   struct mntent rec;
   char buf[4096];
   ent = Posix_Getmntent_r(m, &rec, buf, sizeof buf);
   ASSERT_EQ(&rec, ent);
   EXPECT_GE(rec.mnt_dir, buf);
   EXPECT_LT(rec.mnt_opts, buf + sizeof buf);
   endmntent(m);
}

}  // namespace
