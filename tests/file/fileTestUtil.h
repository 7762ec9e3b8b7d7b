/*
 * fileTestUtil.h --
 *
 *    A scratch directory per test and small helpers to make and read files.
 */

#ifndef FILE_TEST_UTIL_H
#define FILE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class FileTest : public testing::Test {
public:
   std::string dir;

protected:
   void SetUp() override
   {
      const char *tmp = getenv("TMPDIR");
      std::string templ = std::string(tmp != NULL && *tmp ? tmp : "/tmp") +
                          "/tessil-filetest-XXXXXX";
      ASSERT_NE(mkdtemp(templ.data()), nullptr);
      dir = std::filesystem::canonical(templ).string();
   }

   void TearDown() override
   {
      std::error_code ec;
      std::filesystem::permissions(dir, std::filesystem::perms::all, ec);
      std::filesystem::remove_all(dir, ec);
   }

public:
   std::string P(const std::string &name) const { return dir + "/" + name; }

   static void Write(const std::string &path, const std::string &content)
   {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << content;
   }

   static std::string Read(const std::string &path)
   {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }

   static bool Exists(const std::string &path)
   {
      struct stat st;
      return lstat(path.c_str(), &st) == 0;
   }
};

/* Takes ownership of a malloc'd string. */
static inline std::string
TakeStr(char *s)
{
   std::string out = s == NULL ? "<NULL>" : s;
   free(s);
   return out;
}

#endif /* FILE_TEST_UTIL_H */
