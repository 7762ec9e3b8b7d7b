/*
 * A rotation whose new file cannot be opened keeps logging on the old
 * file, under its own name, and later lines do not rotate the kept copies
 * away: no line is lost.
 */

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../log/logCapture.h"
#include "dictionary.h"
#include "logFile.h"

namespace {

std::string
ReadAll(const std::filesystem::path &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

TEST(LogFileRotation, FailedOpenKeepsEveryLine)
{
   char tmpl[] = "/tmp/tessil-logrotate-test-XXXXXX";
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   const std::filesystem::path dir = tmpl;
   const std::string path = (dir / "rot.log").string();

   Log_RemoveAllOutputs();
   LogCapture warnings{"capture", LOG_LEVEL_INFO};
   ASSERT_TRUE(Log_AttachOutput(&warnings.output));
   Dictionary *dict = Dictionary_New();
   Dictionary_PutStringFmt(dict, path.c_str(), "%s", "log.fileName");
   Dictionary_PutStringFmt(dict, "100000", "%s", "log.rotateSize");
   Dictionary_PutStringFmt(dict, "1", "%s", "log.keepOld");
   ASSERT_NE(Log_SetupFileOutput(NULL, dict, NULL, FALSE), nullptr);

   const std::string filler(200, 'f');
   int line = 0;
   for (; line < 600; line++) {
      Log_Info("before %03d %s\n", line, filler.c_str());
   }

   /* No descriptor is free: every open of a new file fails. */
   struct rlimit saved;
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
   int lowest = dup(0);
   ASSERT_GE(lowest, 0);
   close(lowest);
   struct rlimit none = saved;
   none.rlim_cur = (rlim_t)lowest;
   ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
   for (int i = 0; i < 1200; i++) {
      Log_Info("during %04d %s\n", i, filler.c_str());
   }
   ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
   Log_Info("after the descriptors came back\n");

   /* One try per rotate size written, not one per line. */
   const std::string failure = "Unable to open '" + path + "'";
   const std::string all = warnings.All();
   int tries = 0;
   for (size_t at = all.find(failure); at != std::string::npos;
        at = all.find(failure, at + 1)) {
      tries++;
   }
   EXPECT_GE(tries, 1);
   EXPECT_LE(tries, 3);

   std::string current = ReadAll(path);
   for (int i = 0; i < 1200; i += 100) {
      char needle[32];
      snprintf(needle, sizeof needle, "during %04d ", i);
      EXPECT_NE(current.find(needle), std::string::npos) << needle;
   }
   EXPECT_NE(current.find("after the descriptors came back"), std::string::npos);

   Log_RemoveAllOutputs();
   Dictionary_Destroy(dict);
   std::error_code ec;
   std::filesystem::remove_all(dir, ec);
}

}  // namespace
