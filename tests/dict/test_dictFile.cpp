/*
 * Dictionaries and files: safe replacement, permissions, descriptors and
 * the small file utilities.
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dictTestUtil.h"
#include "posixTestUtil.h"
#include "dictionary.h"
#include "fileIO.h"
#include "msgList.h"

#include "dictionaryInt.h"

/*
 * The replacement of a written file ends in rename(2). A test can ask for
 * the process to be killed just before or just after it.
 */
enum KillAt { KILL_NEVER, KILL_BEFORE_RENAME, KILL_AFTER_RENAME };
// Tests set this only inside a forked child, so the parent's copy stays KILL_NEVER.
static KillAt killAtRename = KILL_NEVER;

// Takes the place of the C library's rename for calls that bind to this program's symbol. It goes
// to the kernel by syscall, since calling rename here would recurse. SIGKILL cannot be caught, so
// no cleanup code runs and the disk shows exactly what was there at that moment.
extern "C" int
rename(const char *from, const char *to)
{
   if (killAtRename == KILL_BEFORE_RENAME) {
      kill(getpid(), SIGKILL);
   }
   int res = (int)syscall(SYS_rename, from, to);
   if (killAtRename == KILL_AFTER_RENAME) {
      kill(getpid(), SIGKILL);
   }
   return res;
}

namespace {

class DictFile : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_FALSE(scratch.Path().empty());
      dir = scratch.Path();
      path = dir + "/config";
      dict = Dictionary_New();
   }

   void TearDown() override
   {
      Dictionary_Destroy(dict);
      MsgList_Free(msgs);
   }

   /* Runs fn in a child process and answers its wait status. */
   template <typename Fn> int InChild(Fn fn)
   {
      // Empties the stdio buffers before the fork, so the child does not inherit pending output
      // that it could print a second time.
      fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
         // _exit skips destructors and exit handlers, which leaves the fixture's cleanup to the
         // parent. A failed EXPECT in the child would not reach the parent's results either, so
         // children report through their exit code.
         _exit(fn());
      }
      int status = 0;
      EXPECT_EQ(waitpid(pid, &status, 0), pid);
      return status;
   }

   TempDir scratch{"tessil-dictfile"};
   std::string dir;
   std::string path;
   Dictionary *dict;
   MsgList *msgs = nullptr;
};

TEST_F(DictFile, WriteCreatesThenMerges)
{
   Dictionary_PutStringFmt(dict, "one", "a");
   ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
   EXPECT_FALSE(Dictionary_IsModified(dict));
   std::string first = ReadFile(path);
   EXPECT_NE(first.find("\na = \"one\"\n"), std::string::npos) << first;

   // Simulates an edit made outside the dictionary. After the reload, the untouched line for a
   // keeps its odd spacing and comment, the changed b is rewritten in quoted form, and the new c
   // is appended at the end.
   WriteFile(path, "# mine\n.encoding = \"UTF-8\"\na   =  one # c\nb = 2\n");
   chmod(path.c_str(), 0640);
   ASSERT_TRUE(Dictionary_LoadFromFile(dict, path.c_str()));
   Dictionary_PutIntFmt(dict, 3, "b");
   Dictionary_PutBoolFmt(dict, TRUE, "c");
   ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
   EXPECT_EQ(ReadFile(path),
             "# mine\n.encoding = \"UTF-8\"\na   =  one # c\nb = \"3\"\n"
             "c = \"TRUE\"\n");

   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   // The mask drops the file type bits and keeps the permissions, which must survive the rewrite.
   EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DictFile, FixturesRoundTripThroughTheFile)
{
   for (const char *name : {"spacing.cfg", "header.cfg", "latin1.cfg",
                            "windows1252.cfg", "duplicates.cfg"}) {
      std::string fixture = ReadFile(std::string(TESSIL_SOURCE_DIR) +
                                     "/tests/dict/data/" + name);
      WriteFile(path, fixture);
      // The result is not checked because duplicates.cfg repeats a name and its load answers
      // FALSE, yet the text must still be written back unchanged.
      Dictionary_Load(dict, path.c_str(), nullptr);
      ASSERT_TRUE(Dictionary_Write(dict, path.c_str())) << name;
      EXPECT_EQ(ReadFile(path), fixture) << name;
   }
}

TEST_F(DictFile, ReadOnlyDirectoryLeavesTheFileAlone)
{
   const std::string old = ".encoding = \"UTF-8\"\nk = \"old\"\n";

   WriteFile(path, old);
   // Sets the modes explicitly so that the umask does not matter: another user can read the file
   // and search the directory, but cannot write to either.
   chmod(path.c_str(), 0644);
   chmod(dir.c_str(), 0755);
   ASSERT_TRUE(Dictionary_LoadFromFile(dict, path.c_str()));
   Dictionary_PutStringFmt(dict, "new", "k");

   /* Root passes every permission check, so the write runs as nobody. */
   int status = InChild([&]() {
      if (geteuid() == 0 && setuid(65534) != 0) {
         return 2;
      }
      // Without root the process still owns both paths, so the write bits are removed instead of
      // changing user.
      if (geteuid() != 0) {
         chmod(path.c_str(), 0444);
         chmod(dir.c_str(), 0555);
      }
      MsgList *m = nullptr;
      Bool ok = DictionaryWritePath(dict, path.c_str(), &m);
      std::vector<std::string> ids = MsgIds(m);
      // Exit code 1 means the write succeeded or gave other message ids, 2 that changing user
      // failed, and 3 that the message text differed.
      if (ok || ids != std::vector<std::string>{"msg.dictionary.permissions"}) {
         return 1;
      }
      std::string text = MsgText(m);
      return text == "Access to \"" + path + "\" failed due to file system "
                     "permissions issues\n" ? 0 : 3;
   });
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
   EXPECT_EQ(ReadFile(path), old);
}

TEST_F(DictFile, KilledAroundTheReplacementLeavesOneWholeFile)
{
   // About 43 KB of entries, so a file cut off partway would match neither of the two expected
   // texts.
   std::string old = ".encoding = \"UTF-8\"\n";
   for (int i = 0; i < 2000; i++) {
      old += "key" + std::to_string(i) + " = \"old value\"\n";
   }
   WriteFile(path, old);

   struct {
      KillAt when;
      bool expectNew;
   } cases[] = {{KILL_BEFORE_RENAME, false}, {KILL_AFTER_RENAME, true}};

   for (const auto &c : cases) {
      WriteFile(path, old);
      // Each case starts again from the old text, because the parent's dictionary still holds the
      // previous round's new values.
      ASSERT_TRUE(Dictionary_LoadFromFile(dict, path.c_str()));
      for (int i = 0; i < 2000; i += 2) {
         Dictionary_PutStringFmt(dict, "new value", "key%d", i);
      }
      char *expectedNew;
      size_t len;
      // Taken before the fork, from the same state the child inherits, so it is the exact text a
      // completed write must leave.
      ASSERT_TRUE(Dictionary_WriteToBuffer(dict, TRUE, &expectedNew, &len));

      int status = InChild([&]() {
         killAtRename = c.when;
         Dictionary_Write(dict, path.c_str());
         return 0;
      });
      // Death by signal proves that the write reached the rename above; a child that never got
      // there would exit normally.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      EXPECT_EQ(ReadFile(path), c.expectNew ? std::string(expectedNew, len - 1)
                                            : old);
      free(expectedNew);
   }
}

TEST_F(DictFile, LoadFromFileIO)
{
   WriteFile(path, ".encoding = \"UTF-8\"\nk = v\n");
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, path.c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   // Starts away from offset 0 to show that the load neither depends on the caller's position nor
   // restores it: afterwards the descriptor stands at 0.
   FileIO_SetPosition(&fd, 5, FILEIO_SEEK_BEGIN);
   ASSERT_TRUE(Dictionary_LoadFromFileIO(dict, &fd, &msgs));
   EXPECT_STREQ(GetStr(dict, "k"), "v");
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_CURRENT), 0);
   FileIO_CloseFile(&fd);
   // A null descriptor counts as an empty file: the load succeeds and the k read before is gone.
   EXPECT_TRUE(Dictionary_LoadFromFileIO(dict, nullptr, &msgs));
   EXPECT_EQ(Dictionary_Count(dict), 0u);
}

TEST_F(DictFile, SaveFileCopy)
{
   WriteFile(path, "a = 1\n");
   FileIODescriptor fd;
   FileIO_InitDescriptor(&fd);
   ASSERT_EQ(FileIO_OpenFile(&fd, path.c_str(), FILEIO_ACCESS_READ,
                             FILEIO_ACTION_OPEN), FILEIO_SUCCESS);
   FileIO_SetPosition(&fd, 2, FILEIO_SEEK_BEGIN);
   DictionarySaveFileCopy(&fd);
   // Seeking by 0 from the current position only reports it. The copy holds the whole file
   // although the descriptor stood at 2, and that offset is kept.
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_CURRENT), 2);
   FileIO_CloseFile(&fd);
   EXPECT_EQ(ReadFile(path + "-copy-0"), "a = 1\n");
}

TEST_F(DictFile, MakeExecutable)
{
   struct {
      mode_t before;
      // Execute is gained only by those who can read: 0640 becomes 0750, with nothing for others.
      mode_t after;
   } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}};

   WriteFile(path, "");
   for (const auto &c : cases) {
      chmod(path.c_str(), c.before);
      EXPECT_TRUE(Dictionary_MakeExecutable(path.c_str()));
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after);
   }
   EXPECT_FALSE(Dictionary_MakeExecutable((dir + "/missing").c_str()));
}

TEST_F(DictFile, DeriveFileName)
{
   ASSERT_TRUE(Dictionary_LoadFromString(dict,
                                         "log.fileName = \"kvr.log\"\n"
                                         "abs.fileName = \"/var/x.log\"\n"
                                         "empty.fileName = \"\"\n",
                                         FALSE, nullptr));
   // The prefix and the suffix form the entry name log.fileName. Its relative value is placed in
   // the directory of the config path, so config is replaced by kvr.log. The caller frees the
   // result.
   char *p = Dictionary_DeriveFileName(dict, "/etc/tessil/config", "log",
                                       "fileName");
   EXPECT_STREQ(p, "/etc/tessil/kvr.log");
   free(p);
   // An absolute value is returned as it stands, ignoring the config's directory.
   p = Dictionary_DeriveFileName(dict, "/etc/tessil/config", "abs", "fileName");
   EXPECT_STREQ(p, "/var/x.log");
   free(p);
   // An empty value and an undefined entry both give null, so there is nothing to free.
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/etc/config", "empty",
                                       "fileName"), nullptr);
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/etc/config", "none", nullptr),
             nullptr);
}

} // namespace
