/*
 * Checks how paths are split, joined, mapped and resolved. The first tests work on strings alone,
 * often as tables of input and expected result, and pin down the handling of slashes, dots and
 * separators. Those built on the FileTest fixture need real directories and links, because their
 * results depend on what exists on disk. Returned strings are passed through TakeStr for
 * comparison, while a NULL result is compared directly.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "file.h"
#include "fileTestUtil.h"

TEST(FilePath, SplitDirAndBase)
{
   // The slashes between the parts are dropped, however many there are. "/b" and "b" therefore
   // both give an empty directory, and a trailing slash gives an empty base.
   struct { const char *path, *dir, *base; } cases[] = {
      { "a//b", "a", "b" },
      { "/b", "", "b" },
      { "b", "", "b" },
      { "/x/y/", "/x/y", "" },
      { "/x///y", "/x", "y" },
      { "", "", "" },
   };
   for (const auto &c : cases) {
      char *dir, *base;
      File_SplitDirAndBase(c.path, &dir, &base);
      EXPECT_EQ(TakeStr(dir), c.dir) << c.path;
      EXPECT_EQ(TakeStr(base), c.base) << c.path;
   }
   char *base;
   // A part that is not wanted can be passed as NULL.
   File_SplitDirAndBase("p/q", NULL, &base);
   EXPECT_EQ(TakeStr(base), "q");
}

TEST(FilePath, SplitName)
{
   // Unlike File_SplitDirAndBase, the directory keeps its slashes, so directory plus base gives
   // back the input: "a//" and "b" make "a//b".
   struct { const char *path, *dir, *base; } cases[] = {
      { "/a/b", "/a/", "b" },
      { "a//b", "a//", "b" },
      { "b", "", "b" },
      { "/a/", "/a/", "" },
   };
   for (const auto &c : cases) {
      char *vol, *dir, *base;
      File_SplitName(c.path, &vol, &dir, &base);
      EXPECT_EQ(TakeStr(vol), "");
      EXPECT_EQ(TakeStr(dir), c.dir) << c.path;
      EXPECT_EQ(TakeStr(base), c.base) << c.path;
   }
}

TEST(FilePath, StripAndJoin)
{
   EXPECT_EQ(TakeStr(File_StripSlashes("a/b///")), "a/b");
   EXPECT_EQ(TakeStr(File_StripSlashes("/")), "");
   EXPECT_EQ(TakeStr(File_StripSlashes("a/b")), "a/b");
   // Slashes on both sides of the joint collapse into one.
   EXPECT_EQ(TakeStr(File_JoinPath("/tmp/", "//x")), "/tmp/x");
   EXPECT_EQ(TakeStr(File_JoinPath("a", "b/c")), "a/b/c");
   EXPECT_EQ(TakeStr(File_JoinPath("/", "x")), "/x");
   EXPECT_TRUE(File_IsFullPath("/a"));
   EXPECT_FALSE(File_IsFullPath("a/b"));
   EXPECT_FALSE(File_IsFullPath(NULL));
}

TEST(FilePath, GetParent)
{
   // Only a path that is already "/" returns TRUE. A trailing slash does not count as a level, and
   // a bare name has "/" as its parent.
   struct { const char *path, *parent; Bool wasRoot; } cases[] = {
      { "/", "/", TRUE },
      { "/a", "/", FALSE },
      { "/a/b", "/a", FALSE },
      { "/a/b/", "/a", FALSE },
      { "a", "/", FALSE },
   };
   for (const auto &c : cases) {
      // The path is passed by address and replaced by its parent, so each case works on its own
      // heap copy, not on the literal.
      char *p = strdup(c.path);
      EXPECT_EQ(File_GetParent(&p), c.wasRoot) << c.path;
      EXPECT_EQ(TakeStr(p), c.parent) << c.path;
   }
}

TEST(FilePath, MapPathPrefix)
{
   // Trailing slashes in either table make no difference: "/opt/x" loses "/opt", and "/srv/opt/"
   // plus "/x" gives a single slash between them.
   const char *olds[] = { "/usr/lib/", "/opt" };
   const char *news[] = { "/lib64", "/srv/opt/" };
   EXPECT_EQ(TakeStr(File_MapPathPrefix("/opt/x", olds, news, 2)), "/srv/opt/x");
   EXPECT_EQ(TakeStr(File_MapPathPrefix("/usr/lib", olds, news, 2)), "/lib64");
   /* A prefix matches whole components only. */
   EXPECT_EQ(File_MapPathPrefix("/optional", olds, news, 2), nullptr);
   EXPECT_EQ(File_MapPathPrefix("/opt/x", olds, news, 0), nullptr);
}

TEST(FilePath, PrependToPath)
{
   // An element already in the list moves to the front and is not repeated. Whole elements are
   // compared, so "bb" stays when "b" is moved.
   struct { const char *search, *elem, *result; } cases[] = {
      { "a;b;c", "b", "b;a;c" },
      { "a;b", "b", "b;a" },
      { "b", "b", "b" },
      { "a;bb;b", "b", "b;a;bb" },
      { "a", "z", "z;a" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(TakeStr(File_PrependToPath(c.search, c.elem)), c.result)
         << c.search << " + " << c.elem;
   }
}

TEST(FilePath, Extensions)
{
   // The number tells how many extensions follow. With 0, any extension is replaced. Otherwise
   // only a listed one is, and the new one is appended to the rest, as in "a.log.txt".
   EXPECT_EQ(TakeStr(File_ReplaceExtension("/d/a.log", ".txt", 0)), "/d/a.txt");
   EXPECT_EQ(TakeStr(File_ReplaceExtension("/d/a.log", ".txt", 2, ".cfg", ".log")),
             "/d/a.txt");
   EXPECT_EQ(TakeStr(File_ReplaceExtension("/d/a.log", ".txt", 1, ".cfg")),
             "/d/a.log.txt");
   // A dot in a directory name does not start an extension.
   EXPECT_EQ(TakeStr(File_ReplaceExtension("/x.d/a", ".txt", 0)), "/x.d/a.txt");
   EXPECT_EQ(TakeStr(File_RemoveExtension("/d/a.b.c")), "/d/a.b");
   EXPECT_EQ(TakeStr(File_RemoveExtension("/x.d/a")), "/x.d/a");
}

using FilePathFsTest = FileTest;

TEST_F(FilePathFsTest, FullPath)
{
   ASSERT_EQ(mkdir(P("real").c_str(), 0755), 0);
   // The expected paths use P("real"), so they hold only while the scratch directory's own path
   // has no links in it.
   ASSERT_EQ(symlink(P("real").c_str(), P("ln").c_str()), 0);

   /* Resolved as far as it exists, the rest appended. */
   EXPECT_EQ(TakeStr(File_FullPath(P("ln/no/such").c_str())),
             P("real/no/such"));
   EXPECT_EQ(TakeStr(File_FullPath(P("ln").c_str())), P("real"));
   EXPECT_EQ(TakeStr(File_FullPath("/no-such-tessil-dir/x")),
             "/no-such-tessil-dir/x");

   // The working directory belongs to the whole process and must be put back. The checks in
   // between are EXPECT, since a failing ASSERT would return before the restore.
   std::string saved = std::filesystem::current_path();
   std::filesystem::current_path(P("real"));
   EXPECT_EQ(TakeStr(File_FullPath("a/b")), P("real/a/b"));
   EXPECT_EQ(TakeStr(File_FullPath("")), P("real"));
   EXPECT_EQ(TakeStr(File_FullPath(NULL)), P("real"));
   EXPECT_EQ(TakeStr(File_Cwd(NULL)), P("real"));
   std::filesystem::current_path(saved);
}

TEST_F(FilePathFsTest, FindFileInSearchPath)
{
   ASSERT_EQ(mkdir(P("bin").c_str(), 0755), 0);
   Write(P("bin/tool"), "");
   Write(P("top"), "");

   char *found = NULL;
   // Relative elements are taken from the given directory. A missing or empty one does not stop
   // the search.
   EXPECT_TRUE(File_FindFileInSearchPath("tool", "nothere;;bin", dir.c_str(),
                                         &found));
   EXPECT_EQ(TakeStr(found), P("bin/tool"));
   // An absolute element does not depend on the given directory, which need not exist.
   EXPECT_TRUE(File_FindFileInSearchPath("tool", (P("bin") + ";x").c_str(),
                                         "/nonexistent", &found));
   EXPECT_EQ(TakeStr(found), P("bin/tool"));
   // "top" is not in "bin" but in the given directory, which is searched too.
   EXPECT_TRUE(File_FindFileInSearchPath("top", "bin", dir.c_str(), NULL));

   /* A relative name with a directory part is looked up only as given. */
   EXPECT_FALSE(File_FindFileInSearchPath("bin/tool", ".", "/", &found));
   EXPECT_EQ(found, nullptr);
   EXPECT_TRUE(File_FindFileInSearchPath("bin/tool", "", dir.c_str(), NULL));
   EXPECT_FALSE(File_FindFileInSearchPath(P("none").c_str(), "bin", dir.c_str(),
                                          NULL));
}

TEST_F(FilePathFsTest, SymLinksAndContainment)
{
   ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("a/b").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(P("a/bc").c_str(), 0755), 0);
   ASSERT_EQ(symlink(P("a").c_str(), P("l").c_str()), 0);

   EXPECT_TRUE(File_ContainsSymLink(P("l/b").c_str()));
   EXPECT_TRUE(File_ContainsSymLink(P("l").c_str()));
   EXPECT_FALSE(File_ContainsSymLink(P("a/b").c_str()));

   EXPECT_TRUE(File_IsWithinDirectory(P("a/b").c_str(), P("a/b/x").c_str()));
   EXPECT_TRUE(File_IsWithinDirectory(P("a/b").c_str(), P("a/b").c_str()));
   // Links are resolved before comparing: "l/bc" is really "a/bc".
   EXPECT_TRUE(File_IsWithinDirectory(P("a").c_str(), P("l/bc").c_str()));
   EXPECT_TRUE(File_IsWithinDirectory("/", P("a").c_str()));
   // "a/bc" starts with the same characters as "a/b", but containment goes by whole components.
   EXPECT_FALSE(File_IsWithinDirectory(P("a/b").c_str(), P("a/bc").c_str()));
   EXPECT_FALSE(File_IsWithinDirectory(P("a/b").c_str(), P("a").c_str()));
}
