/*
 * testFiles.cpp --
 *
 *    File helpers of the tests.
 */

#include "testFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

bool
WriteFile(const std::string &path, const std::string &text, mode_t mode)
{
   std::error_code ec;
   std::filesystem::path parent = std::filesystem::path(path).parent_path();
   if (!parent.empty()) {
      std::filesystem::create_directories(parent, ec);
   }
   {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
         return false;
      }
   }
   return mode == 0 || chmod(path.c_str(), mode) == 0;
}

bool
PathExists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

std::string
TakeStr(char *s)
{
   std::string out = s == NULL ? "<null>" : s;
   free(s);
   return out;
}
