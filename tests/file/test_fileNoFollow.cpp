/*
 * Every deletion takes a symbolic link itself and never what it points to:
 * the remaining deletion entry points, beside File_Remove and the tree
 * deletion.
 */

#include <errno.h>
#include <unistd.h>

#include "file.h"
#include "fileTestUtil.h"

using FileNoFollowTest = FileTest;

TEST_F(FileNoFollowTest, DeletionsKeepLinkTargets)
{
   ASSERT_EQ(mkdir(P("outside").c_str(), 0755), 0);
   Write(P("outside/file"), "keep");

   /* A link to a file and a link to a directory for each entry point. */
   struct {
      const char *what;
      bool dirLink;
      bool (*remove)(const std::string &path);
   } cases[] = {
      {"UnlinkIfExists file", false,
       [](const std::string &p) { return File_UnlinkIfExists(p.c_str()) == 0; }},
      {"UnlinkIfExists dir", true,
       [](const std::string &p) { return File_UnlinkIfExists(p.c_str()) == 0; }},
      {"RemoveNoFollow dir", true,
       [](const std::string &p) { return File_RemoveNoFollow(p.c_str()) == 0; }},
      {"Remove dir", true,
       [](const std::string &p) { return File_Remove(p.c_str()) == 0; }},
   };
   for (const auto &c : cases) {
      std::string target = c.dirLink ? P("outside") : P("outside/file");
      ASSERT_EQ(symlink(target.c_str(), P("link").c_str()), 0) << c.what;
      EXPECT_TRUE(c.remove(P("link"))) << c.what;
      EXPECT_FALSE(Exists(P("link"))) << c.what;
      EXPECT_EQ(Read(P("outside/file")), "keep") << c.what;
   }

   /* Emptying a directory removes the links it holds, not their targets. */
   ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
   ASSERT_EQ(symlink(P("outside/file").c_str(), P("d/f").c_str()), 0);
   ASSERT_EQ(symlink(P("outside").c_str(), P("d/sub").c_str()), 0);
   EXPECT_TRUE(File_DeleteDirectoryContent(P("d").c_str()));
   EXPECT_TRUE(File_IsEmptyDirectory(P("d").c_str()));
   EXPECT_EQ(Read(P("outside/file")), "keep");

   /* Emptying through a link to a directory is refused. */
   ASSERT_EQ(symlink(P("outside").c_str(), P("dlink").c_str()), 0);
   EXPECT_FALSE(File_DeleteDirectoryContent(P("dlink").c_str()));
   EXPECT_EQ(errno, ENOTDIR);
   EXPECT_EQ(Read(P("outside/file")), "keep");
}

TEST_F(FileNoFollowTest, RotationDropsLinkedCopiesOnly)
{
   Write(P("victim"), "keep");

   /* By renaming, the oldest copy is deleted. */
   Write(P("app.log"), "now");
   ASSERT_EQ(symlink(P("victim").c_str(), P("app-1.log").c_str()), 0);
   File_RotateNumbered(P("app.log").c_str(), 2, FALSE, NULL);
   EXPECT_EQ(Read(P("app-0.log")), "now");
   EXPECT_FALSE(Exists(P("app-1.log")));
   EXPECT_EQ(Read(P("victim")), "keep");

   /* By renumbering, the copies beyond the count are deleted. */
   ASSERT_EQ(unlink(P("app-0.log").c_str()), 0);
   Write(P("app.log"), "now");
   ASSERT_EQ(symlink(P("victim").c_str(), P("app-2.log").c_str()), 0);
   Write(P("app-3.log"), "3");
   File_RotateNumbered(P("app.log").c_str(), 2, TRUE, NULL);
   EXPECT_FALSE(Exists(P("app-2.log")));
   EXPECT_EQ(Read(P("app-3.log")), "3");
   EXPECT_EQ(Read(P("app-4.log")), "now");
   EXPECT_EQ(Read(P("victim")), "keep");
}
