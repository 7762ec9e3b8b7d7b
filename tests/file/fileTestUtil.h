/*
 * fileTestUtil.h --
 *
 *    The file tests' fixture: a scratch directory per test and small helpers
 *    to make and read files in it.
 */

#ifndef FILE_TEST_UTIL_H
#define FILE_TEST_UTIL_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "posixTestUtil.h"
#include "testFiles.h"

class FileTest : public testing::Test {
public:
   std::string dir;

protected:
   void SetUp() override
   {
      scratch = std::make_unique<TempDir>("tessil-filetest");
      ASSERT_FALSE(scratch->Path().empty());
      dir = scratch->Path();
   }

   void TearDown() override { scratch.reset(); }

public:
   std::string P(const std::string &name) const { return dir + "/" + name; }

   static void Write(const std::string &path, const std::string &content)
   {
      WriteFile(path, content);
   }

   static std::string Read(const std::string &path) { return ReadFile(path); }

   static bool Exists(const std::string &path) { return PathExists(path); }

private:
   std::unique_ptr<TempDir> scratch;
};

#endif /* FILE_TEST_UTIL_H */
