/*
 * Log files whose surroundings change under the output: a rotation whose
 * new file cannot be opened, and a link put where the old log was before
 * it is copied on replacement.
 */

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "logFileEnv.h"
#include "dictionary.h"
#include "logFile.h"
#include "posixTestUtil.h"

namespace {

std::string
ReadAll(const std::filesystem::path &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* A private directory, a capture of the warnings and a dictionary of keys. */
class LogFileSurroundings : public LogFileEnvTest {
protected:
   void SetUp() override
   {
      dir = scratch.Path();
      ASSERT_FALSE(scratch.Path().empty());
      Log_RemoveAllOutputs();
      ASSERT_TRUE(Log_AttachOutput(&warnings.output));
      dict = Dictionary_New();
   }

   void TearDown() override
   {
      Log_RemoveAllOutputs();
      Dictionary_Destroy(dict);
   }

   void Put(const char *key, const std::string &value)
   {
      Dictionary_PutStringFmt(dict, value.c_str(), "%s", key);
   }

   TempDir scratch{"tessil-logfile-change"};
   std::filesystem::path dir;
   LogCapture warnings{"capture", LOG_LEVEL_INFO};
   Dictionary *dict = nullptr;
};

/*
 * A rotation whose new file cannot be opened keeps logging on the old
 * file, under its own name, and later lines do not rotate the kept copies
 * away: no line is lost.
 */
TEST_F(LogFileSurroundings, FailedRotationKeepsEveryLine)
{
   const std::string path = (dir / "rot.log").string();
   Put("log.fileName", path);
   Put("log.rotateSize", "100000");
   Put("log.keepOld", "1");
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
}


TEST_F(LogFileSurroundings, ReplacementCopyDoesNotFollowALinkAtTheOldPath)
{
   const std::string oldPath = (dir / "old.log").string();
   const std::string secret = (dir / "secret").string();
   std::ofstream(secret) << "not for the log\n";

   Put("log.fileName", oldPath);
   Put("log.keepOld", "0");
   LogOutput *oldOut = Log_SetupFileOutput(NULL, dict, NULL, FALSE);
   ASSERT_NE(oldOut, nullptr);

   std::filesystem::remove(oldPath);
   std::filesystem::create_symlink(secret, oldPath);
   const std::string newPath = (dir / "new.log").string();
   Put("log.fileName", newPath);
   LogOutput *newOut = LogFileVariables(NULL, "file", dict, NULL);
   ASSERT_NE(newOut, nullptr);
   ASSERT_TRUE(Log_ReplaceOutput(oldOut, newOut, TRUE));
   Log_Info("in the new file\n");

   EXPECT_NE(warnings.All().find("Open failed on '" + oldPath + "'"), std::string::npos)
      << warnings.All();
   std::string text = ReadAll(newPath);
   EXPECT_EQ(text.find("not for the log"), std::string::npos);
   EXPECT_NE(text.find("in the new file"), std::string::npos);
   EXPECT_EQ(ReadAll(secret), "not for the log\n");
}

}  // namespace
