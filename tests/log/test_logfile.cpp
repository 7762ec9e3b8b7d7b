/*
 * The log file output: naming, header, key corrections, the checks at
 * open, append, lost bytes, throttling, rotation, replacement with copy,
 * stale logs and the configuration keys.
 *
 * TMPDIR is a private directory of the suite, so the safe temporary
 * directory (and every default-named log) lives there.
 */

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "logFileEnv.h"
#include "dictionary.h"
#include "file.h"
#include "logFile.h"
#include "testFiles.h"

namespace {

// The returned string is allocated and freed here. NULL becomes an empty string, because building
// a std::string from a null pointer is undefined.
std::string
SafeDir()
{
   char *dir = File_GetUserTempDir(TRUE);
   std::string s = dir != nullptr ? dir : "";
   free(dir);
   return s;
}

// Keeps a capture attached next to the file output, so that complaints made while a file output is
// set up can be read back even when no file is opened. Each test describes its file through a
// fresh dictionary.
class LogFile : public LogFileEnvTest {
protected:
   void SetUp() override
   {
      Log_RemoveAllOutputs();
      dict = Dictionary_New();
      ASSERT_TRUE(Log_AttachOutput(&warnings.output));
   }

   void TearDown() override
   {
      Log_RemoveAllOutputs();
      Dictionary_Destroy(dict);
   }

   void Put(const char *key, const char *value)
   {
      // The key is passed as an argument of the format, not as the format itself, so a '%' in a
      // key would be taken literally.
      Dictionary_PutStringFmt(dict, value, "%s", key);
   }

   /* A file output made from the dictionary and attached; NULL on failure. */
   LogOutput *Attach(const LogConfigAccessors *acc = nullptr, const char *prefix = nullptr)
   {
      return Log_SetupFileOutput(prefix, dict, acc, FALSE);
   }

   // Tests name their files in the private directory through this, which keeps full paths
   // comparable with what the output reports.
   std::string Path(const std::string &name) { return SafeDir() + "/" + name; }

   Dictionary *dict = nullptr;
   LogCapture warnings{"capture", LOG_LEVEL_INFO};
};


TEST_F(LogFile, DefaultNameAndHeader)
{
   Put("log.suffix", "1234-kvr");
   /* With no output attached the line waits in the pending ring. */
   ASSERT_TRUE(Log_ReplaceOutput(&warnings.output, NULL, FALSE));
   Log_Info("logged before the file exists\n");

   LogOutput *out = Attach();
   ASSERT_NE(out, nullptr);
   // The default name is made of the program name, the suffix from the dictionary and the process
   // ID, as in tessil-1234-kvr-567.log.
   std::string path = SafeDir() + "/tessil-1234-kvr-" + std::to_string(getpid()) + ".log";
   EXPECT_STREQ(LogFile_GetFileName(out), path.c_str());
   EXPECT_STREQ(Log_GetFileName(), path.c_str());

   Log_Info("hello file\n");
   std::string text = ReadFile(path);
   const std::string prefix =
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z\\| [^|]+\\| I005: ";
   // The pattern is anchored at the start of the file, so the five header lines must come before
   // anything else, including the line held back from before the file existed.
   const std::string header = "^" + prefix + "Log for Tessil Farview pid=" +
                              std::to_string(getpid()) +
                              " version=1\\.2\\.3 build=build-42 option=release\n" +
                              prefix + "The host is 64-bit\\.\n" + prefix +
                              "Host codepage=.+ encoding=.+\n" + prefix + "Host is .+\n" +
                              prefix + "Host offset from UTC is [+-][0-9]{2}:[0-9]{2}\\.\n";
   EXPECT_TRUE(std::regex_search(text, std::regex(header))) << text;
   size_t early = text.find("logged before the file exists");
   size_t later = text.find("hello file");
   EXPECT_NE(early, std::string::npos);
   EXPECT_LT(early, later);

   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   // This is the default of log.permissions: 0640 in octal is the 416 named in the correction
   // message of the next test.
   EXPECT_EQ(st.st_mode & 0777, 0640u);
}


TEST_F(LogFile, OutOfRangeKeysAreCorrected)
{
   const struct {
      const char *key;
      const char *value;
      const char *warning;
   } cases[] = {
      { "log.rotateSize", "5000",
        "LogFileVariables: log.rotateSize (5000) is too small. Set to 100000.\n" },
      { "log.keepOld", "-1", "LogFileInt32: log.keepOld (-1) is invalid. Set to 3.\n" },
      { "log.permissions", "0", "LogFileInt32: log.permissions (0) is invalid. Set to 416.\n" },
      { "log.throttleBytesPerSec", "-2",
        "LogFileInt32: log.throttleBytesPerSec (-2) is invalid. Set to 1000.\n" },
   };
   for (const auto &c : cases) {
      // Cleared for each case, so that only one key is out of range at a time.
      Dictionary_Clear(dict);
      Put(c.key, c.value);
      LogOutput *out = LogFileVariables(NULL, "file", dict, NULL);
      ASSERT_NE(out, nullptr);
      EXPECT_NE(warnings.All().find(c.warning), std::string::npos) << c.key;
      // The output was made but not attached, so it still belongs to the test.
      Log_DestroyOutput(out);
   }
   // NULL is accepted as the first argument, but an empty string there or as the second one makes
   // no output.
   EXPECT_EQ(LogFileVariables("", "file", dict, NULL), nullptr);
   EXPECT_EQ(LogFileVariables(NULL, "", dict, NULL), nullptr);
}


TEST_F(LogFile, UnacceptablePathsAreRefused)
{
   std::string link = Path("planted.log");
   std::string target = Path("planted-target.log");
   // The link points to a file that doesn't exist. Opening it for creation in the ordinary way
   // would create the target, so the check further down that the target is still absent shows that
   // the link wasn't followed.
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   Put("log.fileName", link.c_str());
   Put("log.keepOld", "0");

   EXPECT_EQ(Attach(), nullptr);
   EXPECT_NE(warnings.All().find("Log file '" + link + "' is a symbolic link.\n"),
             std::string::npos) << warnings.All();
   EXPECT_FALSE(std::filesystem::exists(target));
   unlink(link.c_str());

   std::string dir = Path("a-directory.log");
   // A directory is neither a link nor a regular file and is turned down by the check of the file
   // type.
   mkdir(dir.c_str(), 0700);
   Put("log.fileName", dir.c_str());
   EXPECT_EQ(Attach(), nullptr);
   EXPECT_NE(warnings.All().find("Rejecting '" + dir +
                                 "' because it is not an acceptable type.\n"),
             std::string::npos);
}


TEST_F(LogFile, AppendKeepsContentWithoutHeader)
{
   std::string path = Path("append.log");
   {
      // The stream is a temporary and is closed at the end of the statement, so the text is in the
      // file before the output opens it.
      std::ofstream(path) << "earlier run\n";
   }
   Put("log.fileName", path.c_str());
   Put("log.append", "TRUE");

   ASSERT_NE(Attach(), nullptr);
   Log_Info("appended line\n");
   std::string text = ReadFile(path);
   // rfind with position 0 can match only at the start, so this checks that the file still begins
   // with the earlier text.
   EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
   EXPECT_EQ(text.find("Log for"), std::string::npos);
   EXPECT_NE(text.find("appended line\n"), std::string::npos);
}


/* The descriptor of this process open on path, or -1. */
int
FdOf(const std::string &path)
{
   // Each entry is a symbolic link to the open file. The link holds the resolved path, so path
   // must be absolute and free of symbolic links to match. Entries that can't be read are skipped.
   for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target == path) {
         return atoi(entry.path().filename().c_str());
      }
   }
   return -1;
}


TEST_F(LogFile, LostBytesAreReportedOnTheNextGoodWrite)
{
   std::string path = Path("full.log");
   Put("log.fileName", path.c_str());
   LogOutput *out = Attach();
   ASSERT_NE(out, nullptr);
   uint64 incomplete = 0, dropped = 0, written = 0;
   // The output writes its counts through these pointers to local variables, so it has to be told
   // to drop them before the test returns.
   LogFileStatistics stats = { &incomplete, &dropped, &written };
   EXPECT_EQ(Log_ControlOutput(out, &stats), 1);

   int fd = FdOf(path);
   ASSERT_GE(fd, 0);
   int saved = dup(fd);
   int full = open("/dev/full", O_WRONLY);
   ASSERT_GE(full, 0);
   // Puts /dev/full under the output's own descriptor number. Writes there fail with ENOSPC, and
   // the output has no way to notice the exchange beforehand.
   dup2(full, fd);
   close(full);

   Log_Info("this line is lost\n");

   // Brings the real file back under the same number. The duplicate shares its file offset, so
   // writing goes on where it stopped.
   dup2(saved, fd);
   close(saved);
   Log_Info("after the disk had room again\n");

   std::string text = ReadFile(path);
   EXPECT_EQ(text.find("this line is lost"), std::string::npos);
   std::smatch m;
   // The report must stand directly before the first line that could be written again, and its
   // number must agree with the counter.
   ASSERT_TRUE(std::regex_search(text, m,
      std::regex("A000: >>> Error writing log, ([0-9]+) bytes discarded\\. Disk full\\?\n"
                 "[^\n]*after the disk had room again\n"))) << text;
   EXPECT_EQ(std::stoull(m[1].str()), dropped);
   // The count includes the line's prefix, so it is larger than the text alone.
   EXPECT_GT(dropped, strlen("this line is lost\n"));
   EXPECT_EQ(incomplete, 1u);
   EXPECT_GT(written, 0u);
   Log_ControlOutput(out, NULL);
}


TEST_F(LogFile, NoLogAfterThresholdHoldsLinesUntilFlush)
{
   std::string path = Path("throttle.log");
   Put("log.fileName", path.c_str());
   Put("log.throttleThreshold", "3000");
   Put("log.noLogAfterThreshold", "TRUE");
   ASSERT_NE(Attach(), nullptr);

   std::string filler(90, 'x');
   // Each line has 99 bytes of text, and 60 of them come to 5940 bytes even without prefixes, well
   // over the threshold of 3000.
   for (int i = 0; i < 60; i++) {
      Log_Info("line %02d %s\n", i, filler.c_str());
   }
   std::string text = ReadFile(path);
   size_t notice = text.find("A000: <<< file Throttled >>>\n");
   ASSERT_NE(notice, std::string::npos) << text;
   EXPECT_EQ(text.find("line 59"), std::string::npos);
   // Once the notice is written, no further line follows it in the file.
   EXPECT_EQ(text.find("line ", notice), std::string::npos);

   Log_FlushAllOutputs();
   Log_Info("after flush\n");
   text = ReadFile(path);
   EXPECT_NE(text.find("after flush\n"), std::string::npos);
   EXPECT_EQ(text.find("line 59"), std::string::npos);
}


TEST_F(LogFile, RotationBySizeStartsANewFileWithHeader)
{
   std::string path = Path("rotate.log");
   Put("log.fileName", path.c_str());
   Put("log.rotateSize", "100000");
   Put("log.keepOld", "1");
   ASSERT_NE(Attach(), nullptr);

   std::string filler(200, 'r');
   // With 214 bytes of text each, 600 lines come to 128400 bytes plus prefixes, enough to pass the
   // limit of 100000.
   for (int i = 0; i < 600; i++) {
      Log_Info("rotating %03d %s\n", i, filler.c_str());
   }
   /* The old copy carries the rotation's number. */
   std::string kept;
   for (const auto &e : std::filesystem::directory_iterator(SafeDir())) {
      // The hyphen tells the old copy from the current file, which is named rotate.log.
      if (e.path().filename().string().rfind("rotate-", 0) == 0) {
         kept = e.path().string();
      }
   }
   ASSERT_FALSE(kept.empty());
   std::string current = ReadFile(path);
   EXPECT_NE(current.find("Log for Tessil Farview"), std::string::npos);
   EXPECT_NE(current.find("rotating 599"), std::string::npos);
   // The first line has moved to the old copy, while the current file starts with a header of its
   // own and holds the newest line.
   EXPECT_EQ(current.find("rotating 000"), std::string::npos);
   EXPECT_NE(ReadFile(kept).find("rotating 000"), std::string::npos);
   EXPECT_LT(std::filesystem::file_size(path), 150000u);
}


TEST_F(LogFile, ReplacementCopiesTheOldFile)
{
   std::string oldPath = Path("old.log");
   std::string newPath = Path("new.log");
   Put("log.fileName", oldPath.c_str());
   LogOutput *oldOut = Attach();
   ASSERT_NE(oldOut, nullptr);
   Log_Info("written to the old file\n");

   // The first output is already open, so changing the dictionary now affects only the output made
   // next.
   Put("log.fileName", newPath.c_str());
   LogOutput *newOut = LogFileVariables(NULL, "file", dict, NULL);
   // TRUE asks for the old file's content to be carried over. It is copied to the new file ahead
   // of new lines, and the old file is then removed. After this call oldOut must not be used any
   // more.
   ASSERT_TRUE(Log_ReplaceOutput(oldOut, newOut, TRUE));
   Log_Info("written to the new file\n");

   EXPECT_FALSE(std::filesystem::exists(oldPath));
   std::string text = ReadFile(newPath);
   size_t a = text.find("written to the old file");
   EXPECT_NE(a, std::string::npos);
   EXPECT_LT(a, text.find("written to the new file"));

   /* Replacing an output by one of the same file keeps the file. */
   LogOutput *same = LogFileVariables(NULL, "file", dict, NULL);
   // Here the old and the new path are the same. Copying and then removing the old file as above
   // would delete the log itself.
   ASSERT_TRUE(Log_ReplaceOutput(newOut, same, TRUE));
   Log_Info("still here\n");
   EXPECT_NE(ReadFile(newPath).find("still here"), std::string::npos);
}


TEST_F(LogFile, StaleLogsOfEndedProcessesBeyondKeepOldAreRemoved)
{
   Put("log.suffix", "1234-kvr");
   Put("log.keepOld", "1");
   LogOutput *out = LogFileVariables(NULL, "file", dict, NULL);
   ASSERT_NE(out, nullptr);
   ASSERT_TRUE(Log_AttachOutput(out));

   /* Process ids above pid_max belong to no process. */
   const int dead[] = { 4194401, 4194402, 4194403 };
   std::vector<std::string> stale;
   for (size_t i = 0; i < ARRAYSIZE(dead); i++) {
      std::string p = Path("tessil-1234-kvr-" + std::to_string(dead[i]) + ".log");
      std::ofstream(p) << "old\n";
      // The times are set explicitly, a thousand seconds apart, because files created one right
      // after the other could hardly be ordered by age. The first entry is the oldest.
      struct utimbuf times = { (time_t)(1000000 + i * 1000), (time_t)(1000000 + i * 1000) };
      utime(p.c_str(), &times);
      stale.push_back(p);
   }
   // The process ID belongs to no process here either, but the part before it differs, so this
   // file must not be counted or removed.
   std::string other = Path("tessil-9-other-4194404.log");
   std::ofstream(other) << "other\n";

   EXPECT_FALSE(LogFile_RemoveStaleLogs(out, NULL, NULL));
   // keepOld is 1, so of the three old logs only the newest stays. The log in use is left alone as
   // well.
   EXPECT_FALSE(std::filesystem::exists(stale[0]));
   EXPECT_FALSE(std::filesystem::exists(stale[1]));
   EXPECT_TRUE(std::filesystem::exists(stale[2]));
   EXPECT_TRUE(std::filesystem::exists(LogFile_GetFileName(out)));
   EXPECT_TRUE(std::filesystem::exists(other));
   unlink(stale[2].c_str());
   unlink(other.c_str());
}


/* Configuration answers of a table of keys; other keys answer the default. */
std::map<std::string, std::string> configValues;

const LogConfigAccessors *
TestAccessors(void)
{
   // Starts as a copy of the default accessors, so those not replaced below keep their default
   // behaviour. It is static because the returned pointer is used after this function has ended.
   static LogConfigAccessors acc = *Log_GetConfigAccessors();
   acc.readString = [](const LogConfigAccessors *, const char *def, const char *key) {
      auto it = configValues.find(key);
      const char *v = it != configValues.end() ? it->second.c_str() : def;
      // The caller frees the result, so it gets a copy rather than a pointer into the map.
      return v != nullptr ? strdup(v) : (char *)nullptr;
   };
   acc.readInt = [](const LogConfigAccessors *, int32 def, const char *key) {
      auto it = configValues.find(key);
      return it != configValues.end() ? (int32)atoi(it->second.c_str()) : def;
   };
   acc.readBool = [](const LogConfigAccessors *, Bool def, const char *key) {
      auto it = configValues.find(key);
      // Only the exact text "TRUE" counts as true; a key that isn't in the table gives the
      // default.
      return it != configValues.end() ? (Bool)(it->second == "TRUE") : def;
   };
   return &acc;
}


TEST_F(LogFile, ConfigurationKeysAndPrefix)
{
   std::string path = Path("configured.log");
   Put("log.fileLevel", "warning");
   // This gives the name of the configuration key that holds the file name, so the path is found
   // under "dorviklog.fileName" and not under "log.fileName".
   Put("log.config", "dorviklog.fileName");
   configValues = {
      { "dorviklog.fileName", path },
      { "log.fileLevel", "info" },            /* equal to the default: no effect */
      { "log.stderrLevel", "error" },
      { "dorvik.log.stderrLevel", "warning" },  /* the prefixed key wins */
      { "log.useThreadName", "FALSE" },
      { std::string("log.filter.minLogLevel.") + Log_ModuleName(LOG_MODULE_KVR), "debug3" },
      { std::string("log.filter.minStderrLevel.") + Log_ModuleName(LOG_MODULE_KVR),
        "nonsense" },
   };

   LogOutput *out = Attach(TestAccessors(), "dorvik");
   ASSERT_NE(out, nullptr);
   EXPECT_STREQ(LogFile_GetFileName(out), path.c_str());
   // The level comes from the dictionary, since the "info" in the configuration is ignored. For
   // standard error, the key with the "dorvik." prefix gives warning instead of error.
   EXPECT_EQ(out->fileLevel, LOG_LEVEL_WARNING);
   EXPECT_EQ(out->stderrLevel, LOG_LEVEL_WARNING);
   // "debug3" opens the module's row up to level 8 + 3 = 11, while a name that is no level leaves
   // the standard error row closed at -1.
   EXPECT_EQ(Log_GetModuleLevel(LOG_MODULE_KVR), LOG_LEVEL_DEBUG + 3);
   EXPECT_EQ(Log_GetModuleStderrLevel(LOG_MODULE_KVR), -1);

   Log_Warning("prefix without thread name\n");
   // With the thread name switched off, the level follows directly after the timestamp's
   // separator.
   EXPECT_TRUE(std::regex_search(ReadFile(path),
                                 std::regex("Z\\| W003: prefix without thread name\n")));
   // This fixture doesn't reset module rows or the table of answers, so both are put back here for
   // the tests that follow.
   Log_SetModuleLevel(LOG_MODULE_KVR, -1);
   configValues.clear();
}

}  // namespace
