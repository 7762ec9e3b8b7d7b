/*
 * uiTestUtil.h --
 *
 *    What the program's end-to-end tests share: a shell word for a path
 *    or a value, and whether a file has appeared. The bounded wait for an
 *    event is the sound tests' WaitFor (soundTestPeers.h).
 */

#ifndef UI_TEST_UTIL_H
#define UI_TEST_UTIL_H

#include <sys/stat.h>

#include <string>

/* s as one single-quoted shell word. */
inline std::string
Quote(const std::string &s)
{
   std::string q = "'";
   for (char c : s) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
   }
   return q + "'";
}


inline bool
Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}


#endif /* UI_TEST_UTIL_H */
