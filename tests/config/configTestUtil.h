/*
 * configTestUtil.h --
 *
 *    The configuration tests run in a private mount namespace in which
 *    /etc is an overlay whose changes live in a private tmpfs, so that the
 *    host file /etc/tessil/config can be written without touching the
 *    machine's own /etc. HOME and the library directory are private
 *    directories of the run.
 */

#ifndef CONFIG_TEST_UTIL_H
#define CONFIG_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "posixTestUtil.h"
#include "testFiles.h"

#define HOST_FILE "/etc/tessil/config"

/* Set up by the environment of the test program. */
struct ConfigSandbox {
   bool ready = false;     /* the private /etc is in place */
   std::string base;       /* private scratch directory */
   std::string home;       /* $HOME */
   std::string libdir;     /* library directory named by the host file */
};

extern ConfigSandbox sandbox;

#define REQUIRE_SANDBOX()                                              \
   do {                                                                \
      if (!sandbox.ready) {                                            \
         GTEST_SKIP() << "no private mount namespace for /etc";        \
      }                                                                \
   } while (0)

/* A capture of the log lines from now on (older pending lines dropped). */
struct LogWatch : LogCapture {
   LogWatch()
   {
      LogCapture drain("drain");
      Log_AttachOutput(&drain.output);
      Log_ReplaceOutput(&drain.output, NULL, FALSE);
      Log_AttachOutput(&output);
   }
   bool Has(const std::string &text) { return All().find(text) != std::string::npos; }
};

/* Removes the files the tests write: host file, library and user files. */
void ClearConfigFiles(void);

#endif
