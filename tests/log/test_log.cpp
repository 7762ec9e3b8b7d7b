/*
 * Drives the logger through its public calls and checks what reaches a LogCapture, an in-memory
 * output that stands where a log file would. A test usually attaches a capture, logs, and compares
 * the captured lines with the expected layout, so the path from level check through formatting to
 * output is exercised as a whole. Some tests skip the outputs and call the building blocks
 * directly: line prefix, timestamp, ring and truncation. Outputs, thresholds, the pending lines
 * and the operation ID hook are shared by the whole process, so the fixture resets outputs and
 * thresholds around each test, and a test that changes other shared state puts it back itself.
 */
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>
#include <stdio.h>
#include <string.h>
#include <thread>
#include <unistd.h>

#include "log.h"
#include "logCapture.h"
#include "vthread.h"

using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

/* Every test starts with no output, the initial thresholds and a known name. */
class LogTest : public testing::Test {
protected:
   // Module 0 stands for the global pair of thresholds, used for lines that name no module.
   // Outputs go first because the global pair is recomputed from the attached outputs.
   void SetUp() override
   {
      Log_RemoveAllOutputs();
      Log_SetModuleLevel(0, LOG_LEVEL_INFO);
      Log_SetModuleStderrLevel(0, -1);
      // The layout tests match the thread name literally, as in "| main| I005: ", so it must be
      // set before a line is logged.
      VThread_SetName("main");
   }

   void TearDown() override
   {
      Log_RemoveAllOutputs();
      // Module rows count from 1 to LOG_NUM_MODULES inclusive; -1 closes a row again. Row 0 is
      // left out because SetUp gives it fresh values.
      for (int32 m = 1; m <= LOG_NUM_MODULES; m++) {
         Log_SetModuleLevel(m, -1);
         Log_SetModuleStderrLevel(m, -1);
      }
   }

   // A failing ASSERT returns only from this helper, not from the calling test, which then runs on
   // with the failure recorded.
   void Attach(LogCapture &capture) { ASSERT_TRUE(capture.AttachAlone()); }
};

// UTC time with milliseconds and a closing Z. MatchesRegex compares the whole string, so tests
// append the rest of the line to this pattern.
const char *const timeRe = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

// Returns the text before the first '|', which is the timestamp in the default layout. A line
// without '|' comes back whole, because substr accepts npos as a length.
std::string
StampOf(const std::string &line)
{
   return line.substr(0, line.find('|'));
}

/* Whether s is well-formed UTF-8 (no character cut in two). */
bool
IsWholeUtf8(const std::string &s)
{
   // Walks from one lead byte to the next; i stands at the start of a character on each round.
   for (size_t i = 0; i < s.size();) {
      unsigned char c = (unsigned char)s[i];
      // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4
      // is 14, so three. A stray continuation byte such as 0xA9 matches no case and yields 0,
      // which fails the check below.
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) {
         return false;
      }
      for (size_t k = 1; k < n; k++) {
         if (((unsigned char)s[i + k] & 0xC0) != 0x80) {
            return false;
         }
      }
      i += n;
   }
   return true;
}

} // namespace


TEST_F(LogTest, LineLayoutAndDesignators)
{
   LogCapture capture;
   Attach(capture);

   Log_Info("text\n");
   Log_Info("first\nsecond");
   Log_Warning("careful\n");
   // The call returns the level that was in force before, here the capture's initial one. Level 23
   // is the deepest debug level and would otherwise be filtered out.
   ASSERT_EQ(Log_SetOutputLevel(&capture.output, 23), LOG_LEVEL_INFO);
   Log_Level(23, "deep\n");
   // The threshold is raised to 31 so that level 27, which has no entry in the level table, passes
   // the filter and shows how it is labelled.
   Log_SetOutputLevel(&capture.output, 31);
   Log_Level(27, "odd level\n");

   std::vector<std::string> lines = capture.Lines();
   // Five calls give six lines, because "first\nsecond" is split at its newline.
   ASSERT_EQ(lines.size(), 6u);
   std::string t = timeRe;
   EXPECT_THAT(lines[0], MatchesRegex(t + "\\| main\\| I005: text\n"));
   EXPECT_THAT(lines[1], MatchesRegex(t + "\\| main\\| I005: first\n"));
   // A continuation line has '+' in place of ':' after the level and repeats the timestamp of its
   // first line; a missing final newline is added.
   EXPECT_THAT(lines[2], MatchesRegex(t + "\\| main\\| I005\\+ second\n"));
   EXPECT_EQ(StampOf(lines[1]), StampOf(lines[2]));
   EXPECT_THAT(lines[3], MatchesRegex(t + "\\| main\\| W003: careful\n"));
   EXPECT_THAT(lines[4], MatchesRegex(t + "\\| main\\| D023: deep\n"));
   EXPECT_THAT(lines[5], MatchesRegex(t + "\\| main\\| I005: odd level\n"));
}


TEST_F(LogTest, LevelTable)
{
   // The mixed case of "PANIC" and "Warning" shows that level names are matched without regard to
   // case. debug is 8 and debugN is 8 + N, so debug15 ends the table at 23.
   struct { const char *name; uint32 level; char designator; } cases[] = {
      { "audit", 0, 'A' }, { "PANIC", 1, 'E' }, { "error", 2, 'E' },
      { "Warning", 3, 'W' }, { "notice", 4, 'I' }, { "info", 5, 'I' },
      { "verbose", 6, 'I' }, { "trivia", 7, 'I' }, { "debug", 8, 'D' },
      { "debug1", 9, 'D' }, { "debug15", 23, 'D' },
   };
   for (const auto &c : cases) {
      const LogLevelDesc *desc = Log_LevelByName(c.name);
      ASSERT_NE(desc, nullptr) << c.name;
      EXPECT_EQ(desc->level, c.level) << c.name;
      EXPECT_EQ(desc->designator, c.designator) << c.name;
   }
   EXPECT_EQ(Log_LevelByName("none"), nullptr);
   EXPECT_EQ(Log_LevelByName("debug16"), nullptr);
   // A level past the end of the table gets the description of info, which is why level 27 is
   // printed as I005 in the layout test.
   EXPECT_EQ(Log_LevelDesc(24)->level, 5u);
}


TEST_F(LogTest, ThrottledOccurrences)
{
   LogCapture capture;
   Attach(capture);
   uint32 counter = 0;

   // The first 99 occurrences are all logged, then only each hundredth: 99 lines plus numbers 100
   // and 200 make 101 out of 250 calls. The counter still advances on the suppressed calls.
   for (int i = 1; i <= 250; i++) {
      Log_InfoThrottled(&counter, "occurrence %d\n", i);
   }
   EXPECT_EQ(counter, 250u);
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 101u);
   EXPECT_THAT(lines[98], testing::EndsWith("occurrence 99\n"));
   EXPECT_THAT(lines[99], testing::EndsWith("occurrence 100\n"));
   EXPECT_THAT(lines[100], testing::EndsWith("occurrence 200\n"));

   /* The later steps of the rule, without logging them all. */
   counter = 9999;
   // The call counts first and decides afterwards, so a counter of 9999 makes this occurrence
   // 10000. From there the step is larger: 10100 is suppressed although it is a multiple of 100.
   // The later checks use occurrences 1000000 and 2000000.
   Log_WarningThrottled(&counter, "ten thousand\n");
   counter = 10099;
   Log_WarningThrottled(&counter, "not shown\n");
   counter = 999999;
   Log_WarningThrottled(&counter, "a million\n");
   counter = 1999999;
   Log_WarningThrottled(&counter, "two million\n");
   EXPECT_EQ(capture.Matching("ten thousand").size(), 1u);
   EXPECT_EQ(capture.Matching("not shown").size(), 0u);
   EXPECT_EQ(capture.Matching("a million").size(), 1u);
   EXPECT_EQ(capture.Matching("two million").size(), 1u);
}


TEST_F(LogTest, LongTexts)
{
   LogCapture capture;
   // Without prefix flags a captured line is just the text, so its length can be compared
   // directly.
   capture.prefixFlags = 0;
   Attach(capture);

   /* 1000 bytes need the overflow buffer and are written whole. */
   std::string thousand(1000, 'x');
   Log_Info("%s", thousand.c_str());
   ASSERT_EQ(capture.Lines().size(), 1u);
   EXPECT_EQ(capture.Lines()[0], thousand + "\n");

   /*
    * 40000 bytes of two-byte characters, shifted by one ASCII byte so that
    * the cut falls inside a character.
    */
   std::string big = "a";
   // One byte plus 20000 pairs gives 40001 bytes, with the two-byte characters starting at odd
   // offsets.
   while (big.size() < 40000) {
      big += "\xC3\xA9";
   }
   Log_Info("%s", big.c_str());
   std::string cut = capture.Lines()[1];
   // The upper bound is the size limit and the lower bound shows that little more than necessary
   // was cut. A newline still ends the line after truncation.
   EXPECT_LE(cut.size(), 32767u);
   EXPECT_GT(cut.size(), 32000u);
   EXPECT_EQ(cut.back(), '\n');
   EXPECT_TRUE(IsWholeUtf8(cut));
   // Everything before the added newline must be an unchanged beginning of the input.
   EXPECT_EQ(big.compare(0, cut.size() - 1, cut, 0, cut.size() - 1), 0);

   EXPECT_EQ(Log_MaxMessageLength(), 32623);
}


TEST_F(LogTest, TextWithoutRoomForNewlineInStackBuffer)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   Attach(capture);

   /* 318 bytes fit the 319-byte stack buffer, but not with a newline. */
   for (size_t n : { 316u, 317u, 318u, 319u }) {
      // The four lengths straddle the edge: 317 bytes plus newline and terminator fill the 319
      // bytes exactly, 318 leave room for the terminator only, and 319 do not fit at all. Each
      // must come out whole with one newline.
      std::string text(n, 'y');
      Log_Info("%s", text.c_str());
      EXPECT_EQ(capture.Lines().back(), text + "\n") << n;
   }
}


TEST_F(LogTest, OutputLimitsAndKinds)
{
   std::vector<std::unique_ptr<LogCapture>> captures;
   std::vector<std::string> names;
   // All names are stored before the first c_str() is taken; growing the vector later could move
   // the strings and leave those pointers dangling.
   for (int i = 0; i < 11; i++) {
      names.push_back("capture" + std::to_string(i));
   }
   for (int i = 0; i < 11; i++) {
      captures.push_back(std::make_unique<LogCapture>(names[i].c_str()));
   }
   for (int i = 0; i < 10; i++) {
      ASSERT_TRUE(Log_AttachOutput(&captures[i]->output)) << i;
   }
   // Ten outputs is the limit. A refused output is not released and still belongs to the caller,
   // who has to destroy it.
   EXPECT_FALSE(Log_AttachOutput(&captures[10]->output));
   EXPECT_FALSE(captures[10]->released);
   // An attached output can't be destroyed directly; it has to be detached first. Destroying NULL
   // counts as success.
   EXPECT_FALSE(Log_DestroyOutput(&captures[0]->output));
   EXPECT_TRUE(Log_DestroyOutput(&captures[10]->output));
   EXPECT_TRUE(captures[10]->released);
   EXPECT_TRUE(Log_DestroyOutput(NULL));
   Log_RemoveAllOutputs();
   EXPECT_TRUE(captures[0]->released);
   EXPECT_FALSE(Log_HasOutputs());

   /* Same kind and name twice; an unknown kind; an excluding kind. */
   LogCapture a("same"), b("same"), unknown("unknown"), exclusive("exclusive");
   unknown.output.kindId = 0x99999;
   exclusive.output.kindId = 0x45678;
   // This first output must be attached for the refusals that follow: it makes the second "same" a
   // duplicate and gives the excluding kind something to conflict with.
   ASSERT_TRUE(Log_AttachOutput(&a.output));
   EXPECT_FALSE(Log_AttachOutput(&b.output));
   EXPECT_FALSE(Log_AttachOutput(&unknown.output));
   EXPECT_FALSE(Log_AttachOutput(&exclusive.output));

   /* An output whose open fails is not attached. */
   LogCapture closed("closed");
   closed.output.open = [](LogOutput *) -> Bool { return FALSE; };
   EXPECT_FALSE(Log_AttachOutput(&closed.output));
}


// The global pair is the maximum over the attached outputs, and each replacement must compute it
// afresh. The two numbers given to a capture are its file level and its standard error level.
TEST_F(LogTest, ReplaceRecomputesThresholds)
{
   LogCapture a("a", 7, 3), b("b", 9, -1), c("a", 4, 2);

   ASSERT_TRUE(Log_AttachOutput(&a.output));
   ASSERT_TRUE(Log_AttachOutput(&b.output));
   // The file level is max(7, 9) = 9 and the standard error level is max(3, -1) = 3.
   EXPECT_EQ(Log_GetModuleLevel(0), 9);
   EXPECT_EQ(Log_GetModuleStderrLevel(0), 3);

   EXPECT_FALSE(Log_ReplaceOutput(&a.output, &b.output, FALSE));   /* attached */
   EXPECT_FALSE(Log_ReplaceOutput(&a.output, NULL, TRUE));
   EXPECT_FALSE(Log_ReplaceOutput(&a.output, &c.output, TRUE));    /* not a file */
   EXPECT_FALSE(a.released);

   // The replacement has the same name as the output it replaces, which a plain attach would
   // refuse. The file level stays 9 because of b, and the standard error level drops from 3 to 2.
   ASSERT_TRUE(Log_ReplaceOutput(&a.output, &c.output, FALSE));
   EXPECT_TRUE(a.released);
   EXPECT_EQ(Log_GetModuleLevel(0), 9);
   EXPECT_EQ(Log_GetModuleStderrLevel(0), 2);

   // A NULL replacement only detaches. With b gone, the level of c alone counts, which is 4.
   ASSERT_TRUE(Log_ReplaceOutput(&b.output, NULL, FALSE));
   EXPECT_EQ(Log_GetModuleLevel(0), 4);
   ASSERT_TRUE(Log_ReplaceOutput(&c.output, NULL, FALSE));
   // With no outputs left the pair falls back to info and -1, rather than keeping the last maximum
   // of 4 and 2.
   EXPECT_EQ(Log_GetModuleLevel(0), 5);
   EXPECT_EQ(Log_GetModuleStderrLevel(0), -1);
   // The output is no longer attached, so there is nothing to replace.
   EXPECT_FALSE(Log_ReplaceOutput(&c.output, NULL, FALSE));
}


TEST_F(LogTest, PendingLinesReachFirstOutput)
{
   // Lines logged earlier without an output may still be pending and would go to the first output
   // attached. This one takes them, so that the real capture sees just the two lines below.
   LogCapture drain("drain");
   ASSERT_TRUE(Log_AttachOutput(&drain.output));
   Log_RemoveAllOutputs();

   Log_Info("held back\n");
   Log_Level(LOG_LEVEL_AUDIT, "audit held\n");
   LogCapture capture;
   ASSERT_TRUE(Log_AttachOutput(&capture.output));
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 2u);
   // Held lines keep their level and thread name and are delivered in the order they were logged.
   EXPECT_THAT(lines[0], testing::EndsWith("| main| I005: held back\n"));
   EXPECT_THAT(lines[1], testing::EndsWith("| main| A000: audit held\n"));
}


TEST_F(LogTest, PendingRingDropsOldest)
{
   Log_RemoveAllOutputs();
   std::string filler(1000, 'f');
   for (int i = 0; i < 200; i++) {
      // About 200000 bytes of text are logged, far more than the ring keeps. Anything left pending
      // by earlier tests is pushed out as well, so no drain is needed here.
      Log_Info("%d %s\n", i, filler.c_str());
   }
   LogCapture capture;
   ASSERT_TRUE(Log_AttachOutput(&capture.output));
   std::vector<std::string> lines = capture.Lines();
   // The exact number of survivors depends on the overhead of a record, so only a range is
   // checked.
   ASSERT_GT(lines.size(), 40u);
   ASSERT_LT(lines.size(), 70u);
   EXPECT_THAT(lines.back(), testing::HasSubstr("| I005: 199 f"));
   /* The survivors are the newest lines, in order. */
   int first = 200 - (int)lines.size();
   for (size_t i = 0; i < lines.size(); i++) {
      EXPECT_THAT(lines[i], testing::HasSubstr("I005: " + std::to_string(first + (int)i) + " "));
   }
}


// A line logged while an output is writing can't be delivered on the spot; it is kept and
// delivered ahead of the next ordinary line.
TEST_F(LogTest, LogCallFromInsideOutputIsDeferred)
{
   LogCapture capture;
   Attach(capture);
   bool inside = false;
   capture.onWrite = [&] {
      // The flag limits this to one nested call; otherwise delivering the deferred line would log
      // yet another.
      if (!inside) {
         inside = true;
         Log_Info("from inside\n");
      }
   };

   Log_Info("outer\n");
   // Only the outer line is there yet: the deferred one waits for the next log call, not for the
   // end of this one.
   ASSERT_EQ(capture.Lines().size(), 1u);
   capture.onWrite = nullptr;
   Log_Info("next\n");
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_THAT(lines[1], testing::EndsWith("I005: from inside\n"));
   EXPECT_THAT(lines[2], testing::EndsWith("I005: next\n"));
}


TEST_F(LogTest, ModuleThresholds)
{
   // The output itself takes only warnings and more severe levels, which lets the test tell the
   // module row's decision from the output's.
   LogCapture capture("capture", LOG_LEVEL_WARNING);
   Attach(capture);

   /* Module rows start closed; when a row admits a level the output takes it. */
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_WARNING), "closed row\n");
   // The row admits up to level 10, so a line at level 10 is written as D010 although the output's
   // own level is 3. Level 11 is dropped.
   EXPECT_EQ(Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 2), LOG_LEVEL_DEBUG + 2);
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 2), "open row\n");
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 3), "too deep\n");
   EXPECT_TRUE(Log_IsLevelEnabled(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 2)));
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 3)));

   /* Module 400 is outside the table: the global pair decides. */
   Log_Level(LOG_LEVEL_WORD(400, LOG_LEVEL_WARNING), "module 400\n");
   // For a module outside the table the query answers no, while Log_Level above still writes the
   // line by the global pair.
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_LEVEL_WORD(400, LOG_LEVEL_WARNING)));
   EXPECT_TRUE(Log_IsLevelEnabled(LOG_LEVEL_WARNING));
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_LEVEL_INFO));
   // Audit lines pass even where the module's row is closed, as long as an output is attached; the
   // last check shows them disabled once there is none.
   EXPECT_TRUE(Log_IsLevelEnabled(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_AUDIT)));

   EXPECT_EQ(capture.Matching("closed row").size(), 0u);
   EXPECT_EQ(capture.Matching("D010: open row").size(), 1u);
   EXPECT_EQ(capture.Matching("too deep").size(), 0u);
   EXPECT_EQ(capture.Matching("W003: module 400").size(), 1u);

   // Setting or reading a row outside the table gives -1 and changes nothing, while
   // LOG_NUM_MODULES itself is the last valid row.
   EXPECT_EQ(Log_SetModuleLevel(308, 5), -1);
   EXPECT_EQ(Log_SetModuleLevel(-1, 5), -1);
   EXPECT_EQ(Log_GetModuleLevel(308), -1);
   EXPECT_EQ(Log_SetModuleStderrLevel(LOG_NUM_MODULES, 3), 3);
   EXPECT_EQ(Log_GetModuleStderrLevel(LOG_NUM_MODULES), 3);

   Log_RemoveAllOutputs();
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_LEVEL_AUDIT));
}


TEST_F(LogTest, ModuleTable)
{
   // These rows are checked by number, so inserting a module before them in the table breaks this
   // test.
   struct { const char *name; uint32 row; } fixed[] = {
      { "kvr", 126 }, { "kvrRenderOps", 151 }, { "kvrServer", 152 },
      { "kvrSWB", 153 }, { "kvnc", 158 },
   };
   for (const auto &f : fixed) {
      EXPECT_EQ(Log_LookupModule(f.name), f.row) << f.name;
   }
   const char *named[] = {
      "kvrHostCursor", "kvrMouse", "kvrKeyboard", "kvrClient", "kvrInput",
      "kvrFrame", "kvrCursorPosition", "kvrDX11Window", "kvrRenderRecord",
      "kvrConfig", "vmdbSchema",
   };
   for (const char *name : named) {
      uint32 row = Log_LookupModule(name);
      EXPECT_GE(row, 1u) << name;
      EXPECT_LE(row, (uint32)LOG_NUM_MODULES) << name;
      EXPECT_STREQ(Log_ModuleName(row), name);
   }

   /* Every row has a name of its own. */
   std::set<std::string> seen;
   // Names must be unique, because lookup goes from name to row and could otherwise return a
   // different row than the one asked about.
   for (uint32 row = 1; row <= LOG_NUM_MODULES; row++) {
      ASSERT_NE(Log_ModuleName(row), nullptr);
      EXPECT_TRUE(seen.insert(Log_ModuleName(row)).second) << row;
      EXPECT_EQ(Log_LookupModule(Log_ModuleName(row)), row);
   }
   // Module names are case-sensitive, unlike level names.
   EXPECT_EQ(Log_LookupModule("KVR"), (uint32)LOG_MODULE_NOT_FOUND);
   EXPECT_EQ(Log_LookupModule("nothing"), (uint32)LOG_MODULE_NOT_FOUND);
   EXPECT_EQ(Log_LookupModule(NULL), (uint32)LOG_MODULE_NOT_FOUND);
   // Row 0 is the global pair and has no name.
   EXPECT_EQ(Log_ModuleName(0), nullptr);
   EXPECT_EQ(Log_ModuleName(308), nullptr);
}


TEST_F(LogTest, StandardErrorGetsRawText)
{
   LogCapture capture;
   Attach(capture);
   Log_SetModuleStderrLevel(0, LOG_LEVEL_WARNING);

   FILE *tmp = tmpfile();
   ASSERT_NE(tmp, nullptr);
   // Text still buffered for the real standard error is written out first, so that it can't land
   // in the temporary file.
   fflush(stderr);
   // The original descriptor is kept for the restore. No ASSERT stands between the redirection and
   // the restore, since an early return would leave standard error pointing at the file.
   int saved = dup(STDERR_FILENO);
   dup2(fileno(tmp), STDERR_FILENO);

   Log_Warning("to both\n");
   Log_Info("file only\n");
   Log_Level(LOG_LEVEL_AUDIT, "audit never\n");
   // This opens the module's standard error threshold only. Its file row stays closed, so the line
   // shows up on standard error and not in the capture.
   Log_SetModuleStderrLevel(LOG_MODULE_KVR, LOG_LEVEL_INFO);
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_INFO), "module to stderr");

   dup2(saved, STDERR_FILENO);
   close(saved);
   char buf[256] = {};
   // The stream and the redirected descriptor share one file offset, which now stands behind the
   // written text.
   rewind(tmp);
   size_t n = fread(buf, 1, sizeof buf - 1, tmp);
   fclose(tmp);
   // Standard error gets the text without a prefix, with a newline added where it is missing. Info
   // is below the warning threshold, and audit lines are not sent there at all.
   EXPECT_EQ(std::string(buf, n), "to both\nmodule to stderr\n");
   EXPECT_EQ(capture.Matching("to both").size(), 1u);
   EXPECT_EQ(capture.Matching("audit never").size(), 1u);
   EXPECT_EQ(capture.Matching("module to stderr").size(), 0u);
}


TEST_F(LogTest, ErrnoIsKept)
{
   LogCapture capture;
   Attach(capture);
   // This length goes past the stack buffer, so the longer formatting path is covered too. The
   // second check covers a line that is filtered out.
   std::string big(5000, 'z');

   errno = EBADF;
   Log_Info("%s\n", big.c_str());
   EXPECT_EQ(errno, EBADF);
   errno = ENOENT;
   Log_Level(LOG_LEVEL_DEBUG_15, "dropped\n");
   EXPECT_EQ(errno, ENOENT);
}


TEST_F(LogTest, LinePrefixFlagsAndRoom)
{
   LogLineInfo info;
   Log_MakeLineInfo(&info, 0, LOG_LEVEL_WARNING);
   strcpy(info.threadName, "worker");
   char buf[LOG_PREFIX_SIZE];
   std::string t = timeRe;

   // The fields come in a fixed order whatever the flags: time, thread name, operation ID, level.
   // With an empty operation ID its separator is still written, hence the leading "| " in the last
   // case.
   struct { uint32 flags; std::string re; } cases[] = {
      { 0, "" },
      { LOG_PREFIX_LEVEL, "W003: " },
      { LOG_PREFIX_TIMESTAMPS, "[-0-9T:]{19}Z\\| " },
      { LOG_PREFIX_TIMESTAMPS | LOG_PREFIX_MILLISECONDS | LOG_PREFIX_THREAD_NAME,
        t + "\\| worker\\| " },
      { LOG_PREFIX_OPID | LOG_PREFIX_LEVEL, "\\| W003: " },
   };
   for (const auto &c : cases) {
      Log_MakeLinePrefix(&info, c.flags, buf, sizeof buf);
      EXPECT_THAT(buf, MatchesRegex(c.re)) << c.flags;
   }

   strcpy(info.opID, "op-7");
   info.continuation = TRUE;
   Log_MakeLinePrefix(&info, LOG_PREFIX_OPID | LOG_PREFIX_LEVEL, buf, sizeof buf);
   EXPECT_STREQ(buf, "opID=op-7| W003+ ");

   /* A short buffer: the name is cut to leave three bytes free. */
   char small[8];
   // Of 8 bytes, "| " and the terminator take three, which leaves five letters of "worker". The
   // result is the length without the terminator.
   size_t n = Log_MakeLinePrefix(&info, LOG_PREFIX_THREAD_NAME, small, sizeof small);
   EXPECT_STREQ(small, "worke| ");
   EXPECT_EQ(n, strlen(small));
   // With several fields competing for 8 bytes only the contract is checked: the text is
   // terminated and the returned length matches it.
   n = Log_MakeLinePrefix(&info, 0x1F, small, sizeof small);
   EXPECT_EQ(n, strlen(small));
   EXPECT_LT(n, sizeof small);
}


TEST_F(LogTest, SignalHandlerTimestamp)
{
   LogLineInfo info;
   Log_MakeTimestamp(&info);
   std::string normal = info.timeText;

   // While the thread is marked as inside a signal handler, the time is given as a base time plus
   // an offset, read together as "...Z[+12.345]". The mark is cleared before the checks run.
   VThread_NoteSignalHandler(TRUE);
   Log_MakeTimestamp(&info);
   VThread_NoteSignalHandler(FALSE);

   EXPECT_THAT(info.timeText, MatchesRegex("[-0-9T:]{19}Z\\[\\+[0-9]+"));
   // Thirteen characters reach up to the hour, as in 2024-01-31T09; minutes and seconds of the two
   // stamps may differ.
   EXPECT_EQ(std::string(info.timeText).substr(0, 13), normal.substr(0, 13));
   EXPECT_THAT(info.msecText, MatchesRegex("\\.[0-9]{3}"));
   EXPECT_STREQ(info.zoneText, "]");
}


TEST_F(LogTest, Ring)
{
   static uint8 storage[4096];
   LogRing ring;
   Log_RingInit(&ring, storage, sizeof storage);
   LogLineInfo info;
   Log_MakeLineInfo(&info, 0, LOG_LEVEL_INFO);
   char text[600];
   size_t len;

   /* Enough records to wrap several times; the newest survive in order. */
   for (int i = 0; i < 100; i++) {
      // Each record has over 200 bytes of text, so 100 of them come to more than 20000 bytes in a
      // 4096-byte ring. The alternating continuation flag shows that a record's header travels
      // with its text.
      std::string line = "line " + std::to_string(i) + std::string(200, '.') + "\n";
      info.continuation = (Bool)(i % 2);
      Log_RingPut(&ring, &info, line.size(), line.c_str());
   }
   int expected = -1;
   int count = 0;
   while (Log_RingGet(&ring, &info, text, sizeof text, &len)) {
      // Skips the five characters of "line " to read the number. The first survivor may have any
      // number; after that each must be one higher, up to 99.
      int i = atoi(text + 5);
      if (expected >= 0) {
         EXPECT_EQ(i, expected);
      }
      EXPECT_EQ(info.continuation, (Bool)(i % 2));
      EXPECT_EQ(len, strlen(text));
      expected = i + 1;
      count++;
   }
   EXPECT_EQ(expected, 100);
   EXPECT_GT(count, 5);
   EXPECT_TRUE(Log_RingIsEmpty(&ring));

   /* A record longer than the reader's buffer is cut at a character boundary. */
   std::string wide;
   for (int i = 0; i < 100; i++) {
      wide += "\xE2\x82\xAC";
   }
   Log_RingPut(&ring, &info, wide.size(), wide.c_str());
   Log_RingPut(&ring, &info, 3, "ok\n");
   // Of 12 bytes one is for the newline and one for the terminator. The remaining 10 hold three
   // characters of three bytes, so the length is 9 + 1 = 10. The rest of the record is discarded,
   // and the next read returns the following record.
   ASSERT_TRUE(Log_RingGet(&ring, &info, text, 12, &len));
   EXPECT_STREQ(text, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\n");
   EXPECT_EQ(len, 10u);
   ASSERT_TRUE(Log_RingGet(&ring, &info, text, 12, &len));
   EXPECT_STREQ(text, "ok\n");
}


TEST_F(LogTest, TruncationRule)
{
   // The size includes newline and terminator, so size 5 keeps at most 3 bytes of text. In the
   // second case the third byte would be half a character, so only "ab" stays. The literal is
   // split before "cd" because c and d are hex digits and would be read as part of the escape.
   struct { std::string text; size_t size; std::string out; } cases[] = {
      { "abcdef", 5, "abc\n" },
      { "ab\xC3\xA9" "cd", 5, "ab\n" },
      { "\xC3\xA9", 3, "\n" },
      { "abc", 10, "abc\n" },
   };
   for (const auto &c : cases) {
      char buf[32];
      memcpy(buf, c.text.data(), c.text.size());
      size_t len = Log_TruncateText(buf, c.text.size(), c.size);
      EXPECT_EQ(std::string(buf, len), c.out);
      EXPECT_EQ(buf[len], '\0');
   }
}


TEST_F(LogTest, HexDumpTimingAndHistogram)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   Attach(capture);

   const char data[] = "ABCDEFGHIJKLMNO\x01Z";
   // Seventeen bytes fill one row of 16 and leave one byte for a second row, whose offset 010 is
   // hexadecimal. A dump of length 0 writes no line.
   Log_HexDumpInfo("pkt", data, 17);
   Log_HexDumpInfo("none", data, 0);
   std::vector<std::string> lines = capture.Lines();
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0], "pkt 000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 01 "
                       "ABCDEFGHIJKLMNO.\n");
   // The 15 missing bytes take 3 columns each, plus one separating space: 46. The text column is
   // padded to 16 characters as well.
   EXPECT_EQ(lines[1], "pkt 010: 5a" + std::string(46, ' ') + "Z" +
                       std::string(15, ' ') + "\n");

   uint64 stamp = 0;
   // A count of 0 starts the clock, 1 reports the elapsed time, and a larger count adds the
   // average per item.
   Log_Timing(&stamp, 0, "work");
   Log_Timing(&stamp, 1, "work");
   Log_Timing(&stamp, 4, "work");
   lines = capture.Lines();
   EXPECT_EQ(lines[2], "work: start timing\n");
   EXPECT_THAT(lines[3], MatchesRegex("work: elapsed time [0-9]+us\n"));
   EXPECT_THAT(lines[4], MatchesRegex("work: elapsed time [0-9]+us / 4 = [0-9]+\\.[0-9]{2}us\n"));

   // The buckets start with leftover values to show that they are cleared when the counter is 0.
   // The fourth sample reaches the limit, prints the table and sets the counter back to 0.
   uint32 buckets[5] = { 9, 9, 9, 9, 9 };
   int counter = 0;
   for (uint32 v : { 0u, 1u, 3u, 1000u }) {
      Log_Histogram(v, buckets, 5, "sizes", &counter, 4);
   }
   EXPECT_EQ(counter, 0);
   lines = capture.Lines();
   ASSERT_EQ(lines.size(), 7u);
   // Labels are the lower bounds of the buckets, doubling each time. 0 and 1 share the first, 3
   // falls into the one for 2, and 1000 goes into the last, which has no upper bound. Four buckets
   // fit on a line.
   EXPECT_EQ(lines[5], "sizes:        1,2            2,1            4,0            8,0    \n");
   EXPECT_EQ(lines[6], "sizes:       16,1    \n");
}


/*
 * The product information is stored once per process, and the log file
 * suites of this program store their own: the checks run in a fresh copy
 * of the program, which reports its failures on standard error and ends
 * with 1 if there was one.
 */
static void
LogTestProductInfoChecks(void)
{
   Log_SetProductInfo("Tessil", NULL, "build-1", NULL);
   // Each field keeps the first value that isn't NULL: the name and build stay as they were, and
   // the version, not given before, is filled in now.
   Log_SetProductInfo("Other", "1.0", "build-2", NULL);
   const char *name, *version, *build, *option;
   Log_GetProductInfo(&name, &version, &build, &option);
   EXPECT_STREQ(name, "Tessil");
   EXPECT_STREQ(version, "1.0");
   EXPECT_STREQ(build, "build-1");
   EXPECT_EQ(option, nullptr);
   /* Computed once; this machine's system has a name. */
   const char *host = Log_HostDescription();
   EXPECT_EQ(Log_HostDescription(), host);
   EXPECT_STRNE(host, "unknown");
   EXPECT_STRNE(host, "");
   /* The parent shows what this copy wrote to standard error. */
   const testing::TestResult *result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
   for (int i = 0; i < result->total_part_count(); i++) {
      const testing::TestPartResult &part = result->GetTestPartResult(i);
      if (part.failed()) {
         fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                 part.line_number(), part.message());
      }
   }
   // _exit does not flush stdio buffers, so the messages must be written out first. The exit code
   // is the only result the parent checks.
   fflush(NULL);
   _exit(testing::Test::HasFailure() ? 1 : 0);
}


TEST_F(LogTest, ProductInfoIsStoredOnce)
{
   // In this style the child starts the program anew and runs up to the death test, instead of
   // continuing from a fork with the parent's stored product information.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(LogTestProductInfoChecks(), testing::ExitedWithCode(0), "");
}


TEST_F(LogTest, OpIDHookAndConfigDefaults)
{
   LogCapture capture;
   capture.prefixFlags = LOG_PREFIX_OPID | LOG_PREFIX_LEVEL;
   Attach(capture);
   Log_SetOpIDHook([](size_t size, char *buf) -> Bool {
      // Fills all the room offered without a terminator; the 37 characters expected below show
      // that the logger bounds the text itself.
      memset(buf, 'q', size);
      return TRUE;
   });
   Log_Info("with id\n");
   // The hook belongs to the whole process and would put an operation ID into the lines of later
   // tests.
   Log_SetOpIDHook(NULL);
   Log_Info("without\n");
   EXPECT_EQ(capture.Lines()[0], "opID=" + std::string(37, 'q') + "| I005: with id\n");
   EXPECT_EQ(capture.Lines()[1], "| I005: without\n");

   const LogConfigAccessors *acc = Log_GetConfigAccessors();
   // The default accessors answer each key with the given default. Strings are returned as copies
   // that the caller frees, and a NULL default stays NULL.
   char *s = acc->readString(acc, "dflt", "log.fileName");
   EXPECT_STREQ(s, "dflt");
   free(s);
   EXPECT_EQ(acc->readString(acc, NULL, "log.config"), nullptr);
   EXPECT_EQ(acc->readInt(acc, 3, "log.keepOld"), 3);
   EXPECT_EQ(acc->readBool(acc, TRUE, "log.useTimeStamps"), TRUE);
   EXPECT_TRUE(acc->isUnset(acc, "log.append"));
}


TEST_F(LogTest, FlushAndControlReachOutputs)
{
   struct Counting {
      LogCapture capture;
      int flushes = 0;
      void *lastArg = (void *)1;
   } c;
   // The output's callbacks are plain function pointers, so the lambdas can't capture anything and
   // reach the counters through this static pointer.
   static Counting *current;
   current = &c;
   c.capture.output.flush = [](LogOutput *) { current->flushes++; };
   c.capture.output.control = [](LogOutput *, void *arg) -> int {
      current->lastArg = arg;
      return 1;
   };
   Attach(c.capture);
   int stats;
   EXPECT_EQ(Log_ControlOutput(&c.capture.output, &stats), 1);
   EXPECT_EQ(c.lastArg, &stats);
   // Resetting calls each output's control function with NULL, which tells it to let go of the
   // pointer it was given before.
   Log_ResetOutputControls();
   EXPECT_EQ(c.lastArg, nullptr);
   Log_FlushAllOutputs();
   EXPECT_EQ(c.flushes, 1);
   EXPECT_EQ(Log_GetFileName(), nullptr);
   EXPECT_FALSE(Log_IsLockHeld());

   /* With locking off (a nested panic) lines are still delivered. */
   c.capture.onWrite = [] { EXPECT_FALSE(Log_IsLockHeld()); };
   Log_SetNoLocking(TRUE);
   Log_Info("unlocked\n");
   c.capture.onWrite = [] { EXPECT_TRUE(Log_IsLockHeld()); };
   Log_SetNoLocking(FALSE);
   Log_Info("locked\n");
   c.capture.onWrite = nullptr;
   EXPECT_EQ(c.capture.Matching("unlocked").size(), 1u);
   // The colon from the level prefix keeps this from matching "unlocked" too.
   EXPECT_EQ(c.capture.Matching(": locked").size(), 1u);
}


/* Many threads logging while outputs and thresholds change. */
TEST_F(LogTest, ConcurrentLogging)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   Attach(capture);
   std::vector<std::thread> threads;

   for (int t = 0; t < 4; t++) {
      threads.emplace_back([t] {
         std::string big(2000, (char)('a' + t));
         for (int i = 0; i < 200; i++) {
            // Each thread logs 200 short lines and 4 long ones, at i = 0, 50, 100 and 150, which
            // makes the 204 expected below. The long ones need more than the stack buffer.
            Log_Info("t%d %d\n", t, i);
            if (i % 50 == 0) {
               Log_Info("%s\n", big.c_str());
            }
            Log_Level(LOG_LEVEL_DEBUG_15, "dropped\n");
         }
      });
   }
   threads.emplace_back([] {
      for (int i = 0; i < 50; i++) {
         LogCapture extra("extra");
         Log_AttachOutput(&extra.output);
         Log_SetModuleLevel(LOG_MODULE_KVNC, i % 10);
         // The output lives inside extra, so it must be detached before the end of this round
         // destroys it.
         Log_ReplaceOutput(&extra.output, NULL, FALSE);
      }
   });
   for (auto &th : threads) {
      th.join();
   }
   // The exact count shows that no line was lost or written twice while the other thread changed
   // outputs and thresholds.
   EXPECT_EQ(capture.Lines().size(), 4u * 204u);
   for (const std::string &line : capture.Lines()) {
      EXPECT_EQ(line.back(), '\n');
   }
}


TEST_F(LogTest, MultiPartMessage)
{
   LogCapture capture;
   capture.prefixFlags = LOG_PREFIX_LEVEL;
   Attach(capture);

   DynBuf *buf = Log_BufferCreate();
   // The pieces are only collected; the level and prefix are applied to the whole text when it is
   // emitted, so a newline inside a piece starts a continuation line.
   Log_BufferAppend(buf, "a=%d ", 1);
   Log_BufferAppend(buf, "b=%s\nnext", "x");
   Log_BufferEmit(buf, LOG_LEVEL_WARNING);
   EXPECT_THAT(capture.Lines(), ElementsAre("W003: a=1 b=x\n", "W003+ next\n"));
}
