/*
 * testFiles.cpp --
 *
 *    File and shell helpers of the tests.
 */

#include "testFiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Reads and writes whole files as strings, checks paths, takes over C strings and captures command
// output; the functions share no state and do not call each other.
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
      // Errors of making the folders or opening the file are not checked above and surface here,
      // as does a failed write. The block closes the file before chmod.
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


std::string
RunShell(const std::string &command, int *status)
{
   std::string out;
   FILE *pipe = popen(command.c_str(), "r");

   if (pipe == NULL) {
      if (status != nullptr) {
         *status = -1;
      }
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
      out.append(buf, n);
   }
   // Called only after the output has ended, then waits for the command; exit code 3 arrives as
   // wait status 768.
   int rc = pclose(pipe);
   if (status != nullptr) {
      *status = rc;
   }
   return out;
}
