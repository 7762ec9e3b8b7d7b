/*
 * logFileEnv.h --
 *
 *    The surroundings of the log file suites: while one of them runs,
 *    TMPDIR is a private directory of the suite, so the safe temporary
 *    directory (and every default-named log) lives there, and the product
 *    the log header names is known.
 */

#ifndef LOG_FILE_ENV_H
#define LOG_FILE_ENV_H

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log.h"
#include "posixTestUtil.h"

class LogFileEnvTest : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      const char *old = getenv("TMPDIR");
      savedTmpdir = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      tmpRoot = std::make_unique<TempDir>("tessil-logfile-test");
      ASSERT_FALSE(tmpRoot->Path().empty());
      setenv("TMPDIR", tmpRoot->Path().c_str(), 1);
      Log_SetProductInfo("Tessil Farview", "1.2.3", "build-42", "release");
   }

   static void TearDownTestSuite()
   {
      if (savedTmpdir) {
         setenv("TMPDIR", savedTmpdir->c_str(), 1);
      } else {
         unsetenv("TMPDIR");
      }
      tmpRoot.reset();
   }

private:
   static inline std::unique_ptr<TempDir> tmpRoot;
   static inline std::optional<std::string> savedTmpdir;
};

#endif /* LOG_FILE_ENV_H */
