/*
 * Tests of the POSIX wrappers against the real system.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "posix.h"

namespace {

/* A private scratch directory removed after the test. */
class PosixDir : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/posixTestXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      mDir = tmpl;
   }
   void TearDown() override
   {
      std::string cmd = "rm -rf '" + mDir + "'";
      ASSERT_EQ(0, system(cmd.c_str()));
   }
   std::string Path(const char *name) const { return mDir + "/" + name; }

   std::string mDir;
};

TEST_F(PosixDir, FailingOpenKeepsErrno)
{
   errno = 0;
   EXPECT_EQ(-1, Posix_Open(Path("missing/file").c_str(), O_RDONLY));
   EXPECT_EQ(ENOENT, errno);

   int fd = Posix_Open(Path("new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   errno = 0;
   EXPECT_EQ(-1, Posix_Open(Path("new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600));
   EXPECT_EQ(EEXIST, errno);

   struct stat st;
   ASSERT_EQ(0, Posix_Stat(Path("new").c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(PosixDir, ReadLinkOfLongTarget)
{
   std::string target(3000, 'x');
   for (size_t i = 200; i < target.size(); i += 200) {
      target[i] = '/';
   }
   ASSERT_EQ(0, Posix_Symlink(target.c_str(), Path("link").c_str()));

   char *got = Posix_ReadLink(Path("link").c_str());
   ASSERT_NE(nullptr, got);
   EXPECT_EQ(target, got);
   free(got);

   errno = 0;
   EXPECT_EQ(nullptr, Posix_ReadLink(Path("nolink").c_str()));
   EXPECT_EQ(ENOENT, errno);
}

}  // namespace
