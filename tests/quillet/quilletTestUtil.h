/*
 * Helpers of the loader's tests: a scratch library directory, the loader's
 * process-wide state reset around each test, and the stub libraries that
 * the test folder builds.
 */

#ifndef QUILLET_TEST_UTIL_H
#define QUILLET_TEST_UTIL_H

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logCapture.h"
#include "posixTestUtil.h"
#include "quilletInt.h"
#include "util.h"

namespace fs = std::filesystem;

/* The variables the loader reads; each test starts without them. */
static const char *const quilletTestVars[] = {
   "LD_LIBRARY_PATH", "TESSIL_SHIPPED_LIBS_LIST", "TESSIL_SYSTEM_LIBS_LIST",
   "TESSIL_USE_SHIPPED_LIBS", "TESSIL_USE_SYSTEM_LIBS",
   "TESSIL_USE_SHIPPED_LIBS_INTERNAL", "VM_GANVIK_LDPATH_CACHE",
   "VM_GANVIK_SECOND_ROUND", "VMDEVEL", "VM_QUILLET_LIBDIR",
   "VM_GANVIK_CHECK_ALSA", "VM_GANVIK_DISABLE_ALSA",
};

static inline std::string
StubPath(const std::string &folder, const std::string &file)
{
   return std::string(QUILLET_STUB_DIR) + "/" + folder + "/" + file;
}

/*
 * In the calling process (a test child), puts a private mount namespace
 * in place in which folder shows every entry except those whose names
 * start with one of hidden, plus the entries of extra (name, target).
 * scratch is an unused path for the namespace's own folders. FALSE when
 * the namespace cannot be made.
 */
static inline bool
ReshowFolder(const std::string &scratch, const std::string &folder,
             const std::vector<std::string> &hidden,
             const std::vector<std::pair<std::string, std::string>> &extra = {})
{
   std::string orig = scratch + "/orig";
   std::string shown = scratch + "/shown";

   if (!PrivateMountNamespace().empty()) {
      return false;
   }
   fs::create_directories(orig);
   fs::create_directories(shown);
   if (!BindMount(folder, orig).empty()) {
      return false;
   }
   DIR *dir = opendir(orig.c_str());
   if (dir == NULL) {
      return false;
   }
   while (struct dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      bool hide = name == "." || name == "..";
      for (const std::string &prefix : hidden) {
         hide = hide || name.compare(0, prefix.size(), prefix) == 0;
      }
      if (!hide && symlink((orig + "/" + name).c_str(), (shown + "/" + name).c_str()) != 0) {
         closedir(dir);
         return false;
      }
   }
   closedir(dir);
   for (const auto &entry : extra) {
      if (symlink(entry.second.c_str(), (shown + "/" + entry.first).c_str()) != 0) {
         return false;
      }
   }
   return BindMount(shown, folder).empty();
}

/* The system library folder without the libraries whose names start with hidden. */
static inline bool
HideSystemLibraries(const std::string &scratch, const std::vector<std::string> &hidden)
{
   return ReshowFolder(scratch, "/usr/lib/x86_64-linux-gnu", hidden);
}

/*
 * A fresh library directory <tmp>/libdir with an empty lib/ folder, the
 * loader's lists reset to the built-in names, the patterns compiled, and a
 * log capture attached.
 */
class QuilletTest : public ::testing::Test {
protected:
   TempDir scratch{"quillet-test"};
   std::string root;
   std::string libDir;
   LogCapture log;
   std::vector<std::pair<std::string, std::string>> savedEnv;

   void SetUp() override
   {
      root = scratch.Path();
      ASSERT_FALSE(root.empty());
      libDir = root + "/libdir";
      fs::create_directories(libDir + "/lib");
      for (const char *var : quilletTestVars) {
         const char *value = getenv(var);
         if (value != nullptr) {
            savedEnv.emplace_back(var, value);
         }
         unsetenv(var);
      }
      Quillet_CompilePatterns();
      Quillet_FreeLists();
      Quillet_InitLibraryList();
      quillet.libDir = Util_StrdupOrPanic(libDir.c_str());
      quillet.secondRun = quillet.allShipped = quillet.allSystem = FALSE;
      quilletLibraryPath[0] = '\0';
      quilletTraceOutput[0] = '\0';
      ASSERT_TRUE(log.AttachAlone());
   }

   void TearDown() override
   {
      Quillet_FreeLists();
      for (const char *var : quilletTestVars) {
         unsetenv(var);
      }
      for (auto &kv : savedEnv) {
         setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
   }

   /* <libdir>/lib/<name> as a directory. */
   void ShipDir(const std::string &name)
   {
      fs::create_directories(libDir + "/lib/" + name);
   }

   /* <libdir>/lib/<name> as a link to target. */
   void ShipLink(const std::string &name, const std::string &target)
   {
      fs::create_symlink(target, libDir + "/lib/" + name);
   }

   void ShipFile(const std::string &name)
   {
      std::ofstream(libDir + "/lib/" + name) << "not a library\n";
   }

   std::string Lib(const std::string &name) { return libDir + "/lib/" + name; }

   /* The non-NULL names of LibraryNameList, in slot order. */
   static std::vector<std::string> Names()
   {
      std::vector<std::string> names;
      for (uint32 i = 0; i < quillet.libraryNames.count; i++) {
         if (quillet.libraryNames.names[i] != nullptr) {
            names.push_back(quillet.libraryNames.names[i]);
         }
      }
      return names;
   }

   /* Empties LibraryNameList (count 0), for tests that list their own names. */
   static void ClearNames()
   {
      memset(&quillet.libraryNames, 0, sizeof quillet.libraryNames);
   }

   /* Forgets the lines captured so far. */
   void ResetLog()
   {
      std::lock_guard<std::mutex> guard(log.mutex);
      log.lines.clear();
   }

   bool Logged(const std::string &text) { return !log.Matching(text).empty(); }
};

#endif /* QUILLET_TEST_UTIL_H */
