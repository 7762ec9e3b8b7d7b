/*
 * infoToStderr.h --
 *
 *    For the suites that read what the library logs from standard error:
 *    while one of their tests runs, info messages are sent there too.
 */

#ifndef INFO_TO_STDERR_H
#define INFO_TO_STDERR_H

#include <gtest/gtest.h>

#include "log.h"

class InfoToStderrTest : public testing::Test {
protected:
   void SetUp() override
   {
      savedStderrLevel = Log_GetModuleStderrLevel(0);
      Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
   }

   void TearDown() override { Log_SetModuleStderrLevel(0, savedStderrLevel); }

private:
   int32 savedStderrLevel = -1;
};

#endif /* INFO_TO_STDERR_H */
