/*
 * Messages: pending lists per thread, posting with configuration presets,
 * questions, progress, hints, the catalogue and sizes.
 */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "configTestUtil.h"
#include "msg.h"
#include "preference.h"
#include "posixTestUtil.h"

namespace {

/* What the recording callbacks saw. */
struct Seen {
   std::vector<std::string> posts;     /* "<severity>|<id>|<text>" */
   int questions = 0;
   std::vector<int> replies;           /* answers the question slot gives */
   int hints = 0;
   std::vector<std::string> progress;  /* "<id>|<text>|<percent>" */
};
// Shared without a lock: a test that posts from another thread joins that thread before it reads
// this.
Seen seen;

void
RecordPost(MsgSeverity severity, const char *id, const char *text)
{
   // A null id is spelled out, since building a std::string from a null pointer is undefined. A
   // warning with id msg.b and text "x" is stored as "2|msg.b|x".
   seen.posts.push_back(std::to_string(severity) + "|" + (id ? id : "<null>") + "|" +
                        text);
}

int
RecordQuestion(const char *const *, int, const char *, const char *)
{
   // Replies are used up from the front; with none queued the answer is 0, the first button.
   int reply = seen.replies.empty() ? 0 : seen.replies[0];
   if (!seen.replies.empty()) {
      seen.replies.erase(seen.replies.begin());
   }
   seen.questions++;
   return reply;
}

int
RecordProgress(const char *id, const char *text, int percent, Bool)
{
   seen.progress.push_back(std::string(id ? id : "<null>") + "|" + text + "|" +
                           std::to_string(percent));
   // A distinctive value, so that Progress can tell a callback's result from the 0 returned for a
   // rejected percentage.
   return 7;
}

int
RecordHint(Bool, const char *, const char *)
{
   seen.hints++;
   return MSG_HINT_CANCEL;
}

// Fixture that routes messages into seen. It starts each test with an empty record and freshly
// installed callbacks, and drops message and preference state afterwards, so that no test depends
// on what another one queued or configured.
class Msg : public testing::Test {
protected:
   void SetUp() override
   {
      seen = Seen();
      Msg_Exit();
      // Slots that are not filled in stay null. Progress relies on this for its check that nothing
      // happens without lazy slots.
      MsgCallbackTable table = {};
      table.post = RecordPost;
      table.question = RecordQuestion;
      table.progress = RecordProgress;
      table.hint = RecordHint;
      Msg_InstallCallbacks(&table);
   }

   void TearDown() override
   {
      Msg_Exit();
      Preference_Exit();
      // Without the private /etc, HOST_FILE would name the machine's own file, which must not be
      // removed.
      if (sandbox.ready) {
         ClearConfigFiles();
      }
   }

   /* A configuration of the host file plus -s style settings. */
   void Configure(const std::vector<std::string> &settings)
   {
      // The old state is dropped before its files go, which lets a test call this several times,
      // each time starting without the earlier settings.
      Preference_Exit();
      ClearConfigFiles();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      for (const std::string &s : settings) {
         ASSERT_TRUE(Preference_SetFromString(s.c_str(), TRUE));
      }
   }
};


TEST_F(Msg, PendingMessagesBelongToTheirThread)
{
   // A message text is the marker, an id in parentheses and the English default; this one has the
   // id msg.a and the text "first 1".
   Msg_QueueFmt("@&!*@*@(msg.a)first %d", 1);
   Msg_QueueStr("@&!*@*@(msg.b)second");

   std::thread other([] {
      Msg_QueueFmt("@&!*@*@(msg.other)other thread");
      EXPECT_TRUE(Msg_HasPending());
      // Ends the other thread's message state from within that thread; the two messages queued by
      // the main thread must survive it.
      Msg_ThreadExit();
   });
   other.join();

   EXPECT_TRUE(Msg_HasPending());
   Msg_Post(MSG_WARNING, NULL);
   ASSERT_EQ(seen.posts.size(), 1u);
   /* The id of the most recent message; the text oldest first. */
   EXPECT_EQ(seen.posts[0], "2|msg.b|first 1\nsecond\n");
   EXPECT_FALSE(Msg_HasPending());

   /* Nothing pending, no id: nothing is posted. */
   Msg_Post(MSG_ERROR, NULL);
   EXPECT_EQ(seen.posts.size(), 1u);
}


TEST_F(Msg, PostLogsTheListUnderItsCaption)
{
   // The capture has to exist before the post, because it drops older log lines.
   LogWatch log;

   Msg_PostFmt(MSG_ERROR, "@&!*@*@(msg.e)broken %s", "pipe");
   EXPECT_TRUE(log.Has("Msg_Post: Error\n"));
   EXPECT_TRUE(log.Has("[msg.e] broken pipe\n"));
   EXPECT_TRUE(log.Has("----------------------------------------\n"));
   ASSERT_EQ(seen.posts.size(), 1u);
   EXPECT_EQ(seen.posts[0], "3|msg.e|broken pipe\n");
}


TEST_F(Msg, AppendedListKeepsItsOrder)
{
   MsgList *list = NULL;
   MsgList_Append(&list, "@&!*@*@(msg.one)one");
   MsgList_Append(&list, "@&!*@*@(msg.two)two");

   // The caller keeps the list: posting does not consume it, so it is freed below. The id comes
   // from the last entry, while the text runs from the first.
   Msg_PostMsgList(MSG_INFO, list);
   ASSERT_EQ(seen.posts.size(), 1u);
   EXPECT_EQ(seen.posts[0], "0|msg.two|one\ntwo\n");
   MsgList_Free(list);

   Msg_QueueStr("@&!*@*@(msg.x)x");
   // Reading leaves the messages pending; only the variant with reset empties the list.
   EXPECT_STREQ(Msg_GetMessages(), "x\n");
   EXPECT_TRUE(Msg_HasPending());
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "x\n");
   EXPECT_FALSE(Msg_HasPending());
}


TEST_F(Msg, NoOkKeepsNoticesButNotErrorsFromTheUser)
{
   REQUIRE_SANDBOX();
   Configure({ "msg.noOK=TRUE" });
   LogWatch log;

   // With msg.noOK a warning goes to the log with the prefix "MSG: " instead of to the post
   // callback, whereas the error below still reaches it.
   Msg_PostFmt(MSG_WARNING, "@&!*@*@(msg.w)disk is %d%% full\n", 93);
   EXPECT_TRUE(seen.posts.empty());
   EXPECT_TRUE(log.Has("MSG: disk is 93% full\n"));

   Msg_PostFmt(MSG_ERROR, "@&!*@*@(msg.e)failed");
   EXPECT_EQ(seen.posts.size(), 1u);

   EXPECT_EQ(Msg_Hint(FALSE, FALSE, "@&!*@*@(msg.h)tip"), MSG_HINT_NOT_SHOWN);
   EXPECT_EQ(seen.hints, 0);
   EXPECT_TRUE(log.Has("MsgHint: Not showing hint msg.h (msg.noOK).\n"));

   // The second switch drops the warning from the log as well. The post count stays at 1, left
   // from the error above, and a new capture covers only what follows.
   Configure({ "msg.noOK=TRUE", "msg.noOKnoWarning=TRUE" });
   LogWatch quiet;
   Msg_PostFmt(MSG_WARNING, "@&!*@*@(msg.w2)dropped");
   EXPECT_EQ(seen.posts.size(), 1u);
   EXPECT_FALSE(quiet.Has("MSG: dropped"));
}


TEST_F(Msg, PresetAnswers)
{
   REQUIRE_SANDBOX();
   // Each row gives the settings, the default button, the expected button and a log fragment. In
   // Yes/No, Yes is 0 and No is 1. Thus "_n_o" picks 1 over the default 0, as case and underscores
   // do not count, and autoAnswer with default 1 logs 'No'.
   const struct {
      std::vector<std::string> settings;
      int defaultAnswer;
      int want;
      const char *logged;
   } cases[] = {
      { { "answer.msg.x=YES" }, 1, 0,
        "MsgIsAnswered: Using config default 'YES' as the answer for 'msg.x'\n" },
      { { "answer.msg.x=_n_o" }, 0, 1, "Using config default '_n_o'" },
      { { "msg.autoAnswer=TRUE" }, 1, 1,
        "MsgIsAnswered: Using builtin default 'No' as the answer for 'msg.x'\n" },
      /* A preset that names no answer falls through to autoAnswer. */
      { { "answer.msg.x=maybe", "msg.autoAnswer=TRUE" }, 0, 0, "builtin default" },
   };
   for (const auto &c : cases) {
      Configure(c.settings);
      LogWatch log;
      seen.questions = 0;
      // An unrelated pending message, to show that a question answered from the configuration
      // still empties the pending list.
      Msg_QueueStr("@&!*@*@(msg.earlier)earlier");

      EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, c.defaultAnswer,
                             "@&!*@*@(msg.x)Go on?"), c.want) << c.settings[0];
      EXPECT_EQ(seen.questions, 0);
      EXPECT_TRUE(log.Has(c.logged)) << log.All();
      EXPECT_TRUE(log.Has("MsgQuestion: msg.x reply=" + std::to_string(c.want)));
      EXPECT_FALSE(Msg_HasPending());
   }

   /* A preset OK answers a post without showing it. */
   Configure({ "answer.msg.p=ok" });
   Msg_PostFmt(MSG_ERROR, "@&!*@*@(msg.p)shown?");
   EXPECT_TRUE(seen.posts.empty());
   Configure({ "answer.msg.h=Cancel" });
   // RecordHint would return the same value, so only the count below proves that the preset
   // answered and the callback was not called.
   EXPECT_EQ(Msg_Hint(FALSE, TRUE, "@&!*@*@(msg.h)hint"), MSG_HINT_CANCEL);
   EXPECT_EQ(seen.hints, 0);
}


TEST_F(Msg, InvalidRepliesAreAskedOnceMoreThenDefaulted)
{
   // Yes/No accepts 0 and 1. For { 5, 0 } the 5 is refused, the question is asked again and 0 is
   // taken. For { 5, 5 } both are refused and the default 1 is used after two questions, not
   // three.
   const struct {
      std::vector<int> replies;
      int want;
      int asked;
      bool defaulted;
   } cases[] = {
      { { 1 }, 1, 1, false },
      { { 5, 0 }, 0, 2, false },
      { { 5, 5 }, 1, 2, true },
      { { -1, 7 }, 1, 2, true },
   };
   for (const auto &c : cases) {
      LogWatch log;
      seen.questions = 0;
      seen.replies = c.replies;
      EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, 1, "@&!*@*@(msg.q)Really?"), c.want);
      EXPECT_EQ(seen.questions, c.asked);
      if (c.asked == 2) {
         // Replies are logged as unsigned numbers, so -1 appears as 4294967295; the cast builds
         // the same text.
         EXPECT_TRUE(log.Has("MsgQuestion: Invalid reply: " +
                             std::to_string((uint32)c.replies[0]) +
                             " (max = 1). Reposting question.\n"));
      }
      // Looks for the last reply in the defaulting line. This line has two spaces before "Using",
      // while the reposting line has one before its second sentence, and the match is exact.
      EXPECT_EQ(log.Has("MsgQuestion: Invalid reply: " +
                        std::to_string((uint32)c.replies.back()) +
                        " (max = 1).  Using default value.\n"), c.defaulted);
      EXPECT_TRUE(log.Has("MsgQuestion: msg.q reply=" + std::to_string(c.want) + "\n"));
   }

   /* Without any question slot the default is used. */
   MsgCallbackTable none = {};
   // Replaces the whole table, so RecordQuestion is gone too. The maximum logged below is
   // 4294967295, which is -1 as a 32-bit unsigned number.
   Msg_InstallCallbacks(&none);
   LogWatch log;
   EXPECT_EQ(Msg_Question(Msg_ButtonsOKCancel, 1, "@&!*@*@(msg.q)Really?"), 1);
   EXPECT_TRUE(log.Has("MsgQuestion: Invalid reply: 0 (max = 4294967295).  Using "
                       "default value.\n"));
}


TEST_F(Msg, ThreadOverridesReplaceGlobalSlots)
{
   MsgCallbackTable mine = {};
   // Static, because a lambda must capture nothing to convert to a plain function pointer. It is
   // zeroed separately so that a repeated run starts afresh.
   static int threadPosts;
   threadPosts = 0;
   mine.post = [](MsgSeverity, const char *, const char *) { threadPosts++; };
   // Applies to the calling thread only: the thread started below has no override and reaches
   // RecordPost.
   Msg_InstallThreadCallbacks(&mine);

   Msg_PostFmt(MSG_INFO, "@&!*@*@(msg.i)i");
   EXPECT_EQ(threadPosts, 1);
   EXPECT_TRUE(seen.posts.empty());

   std::thread other([] { Msg_PostFmt(MSG_INFO, "@&!*@*@(msg.i)i"); });
   other.join();
   EXPECT_EQ(seen.posts.size(), 1u);
}


TEST_F(Msg, Progress)
{
   EXPECT_EQ(Msg_Progress(40, FALSE, "@&!*@*@(msg.copy)Copying %s", "disk"), 7);
   // Step 1 of 4 at 50 percent is (1 * 100 + 50) / 4 = 37.5, passed on as 37. Percentages outside
   // 0 to 100 return 0 without a call, and with 0 steps the percentage goes through unscaled, as
   // 30 does here.
   EXPECT_EQ(Msg_ProgressScaled(50, 1, 4, FALSE), 7);
   EXPECT_EQ(Msg_ProgressScaled(-1, 1, 4, FALSE), 0);
   EXPECT_EQ(Msg_ProgressScaled(101, 1, 4, FALSE), 0);
   EXPECT_EQ(Msg_ProgressScaled(30, 0, 0, FALSE), 7);
   // Only three entries for five calls, as the two rejected ones leave none. The scaled calls
   // carry no id and an empty text.
   const std::vector<std::string> want = {
      "msg.copy|Copying disk\n|40", "<null>||37", "<null>||30",
   };
   EXPECT_EQ(seen.progress, want);

   /* No lazy slots: no handle and no calls. */
   EXPECT_EQ(Msg_LazyProgressStart(FALSE, "@&!*@*@(msg.l)lazy"), nullptr);
   EXPECT_EQ(Msg_LazyProgressEnd(nullptr), 0);

   /* With them the handle of the start reaches the later calls. */
   static int token;
   static std::string lazySeen;
   lazySeen.clear();
   MsgCallbackTable lazy = {};
   lazy.lazyProgressStart = [](const char *id, const char *text, Bool) -> void * {
      lazySeen += std::string(id) + "|" + text;
      return &token;
   };
   lazy.lazyProgress = [](void *h, const char *id, const char *text, Bool, int pct) {
      lazySeen += std::string(id ? id : "<null>") + "|" + text + "|" + std::to_string(pct);
      return h == &token ? 3 : -1;
   };
   lazy.lazyProgressEnd = [](void *h) { return h == &token ? 4 : -1; };
   Msg_InstallCallbacks(&lazy);
   void *h = Msg_LazyProgressStart(TRUE, "@&!*@*@(msg.l)step %d", 1);
   EXPECT_EQ(h, &token);
   // A NULL format gives a null id and an empty text, hence "<null>||50" in the record.
   EXPECT_EQ(Msg_LazyProgress(h, TRUE, 50, NULL), 3);
   EXPECT_EQ(Msg_LazyProgressEnd(h), 4);
   EXPECT_EQ(lazySeen, "msg.l|step 1\n<null>||50");
}


TEST_F(Msg, FormatSizeInBytes)
{
   // The unit changes at exact powers of 1024, so 1023 stays in bytes. 1536 / 1024 gives "1.5 KB",
   // whole results have no decimal, and only 1 is singular. The last row is one byte above 1.5 TB
   // and still shows as 1.5.
   const struct {
      uint64 bytes;
      const char *text;
   } cases[] = {
      { 0, "0 bytes" },
      { 1, "1 byte" },
      { 2, "2 bytes" },
      { 1023, "1023 bytes" },
      { 1024, "1 KB" },
      { 1536, "1.5 KB" },
      { 1048576, "1 MB" },
      { 1610612736, "1.5 GB" },
      { 1ull << 40, "1 TB" },
      { (1ull << 40) * 3 / 2 + 1, "1.5 TB" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(TakeStr(Msg_FormatSizeInBytes(c.bytes)), c.text) << c.bytes;
   }
}


TEST_F(Msg, LabelsAndStrings)
{
   // A single underscore marks the mnemonic and is removed; a doubled one stands for a literal
   // underscore.
   EXPECT_EQ(TakeStr(Msg_GetLabel("@&!*@*@(button.retry)_Retry")), "Retry");
   EXPECT_EQ(TakeStr(Msg_GetLabel("@&!*@*@(button.x)A__B")), "A_B");
   // No formatting takes place here, so the %s is returned as it is.
   EXPECT_EQ(TakeStr(Msg_GetString("@&!*@*@(msg.s)plain %s")), "plain %s");
   EXPECT_EQ(TakeStr(Msg_GetStringIfId("no id")), "no id");
   EXPECT_EQ(Msg_GetStringIfId(NULL), nullptr);
   /* A nested button label loses its mnemonic mark. */
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.press)Press %s.", "@&!*@*@(button.yes)_Yes")),
             "Press Yes.");
}


// Adds a scratch directory in which tests lay out catalogues as messages/<locale>/<name>.qmsg.
class MsgCatalogue : public Msg {
protected:
   void SetUp() override
   {
      Msg::SetUp();
      dir = scratch.Path();
      // An empty path would turn "/messages/..." into a path from the root of the filesystem.
      ASSERT_FALSE(dir.empty());
   }

   void TearDown() override
   {
      Msg::TearDown();
   }

   TempDir scratch{"tessil-msg-test"};
   std::string dir;
};


TEST_F(MsgCatalogue, LocalisesAndReordersArguments)
{
   // The positions refer to the arguments of the English format: with "Anna" and "Ben", %2$s
   // yields Ben and %1$s Anna. The entry msg.bad wants a number where its message passes a string.
   WriteFile(dir + "/messages/de/tessil-kvr.qmsg",
             "msg.greet = \"%2$s grüßt %1$s\"\n"
             "button.ok = \"_Gut\"\n"
             "msg.bad = \"%d Fehler\"\n");
   Msg_SetLocaleEx("de", "tessil-kvr", dir.c_str());
   EXPECT_EQ(TakeStr(Msg_GetLocale()), "de");

   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.greet)%s greets %s", "Anna", "Ben")),
             "Ben grüßt Anna");
   EXPECT_EQ(TakeStr(Msg_GetLabel("@&!*@*@(button.ok)OK")), "Gut");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.untranslated)as is")), "as is");

   /* A translation that does not fit the arguments shows the English text. */
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.bad)bad %s", "thing")), "bad thing");

   Msg_PostFmt(MSG_INFO, "@&!*@*@(msg.greet)%s greets %s", "A", "B");
   ASSERT_EQ(seen.posts.size(), 1u);
   EXPECT_EQ(seen.posts[0], "0|msg.greet|B grüßt A\n");

   // A null locale drops the translations, and the same call gives English again.
   Msg_SetLocaleEx(NULL, "tessil-kvr", NULL);
   EXPECT_EQ(Msg_GetLocale(), nullptr);
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.greet)%s greets %s", "Anna", "Ben")),
             "Anna greets Ben");
}


TEST_F(MsgCatalogue, LibraryDirectoryAndMissingFiles)
{
   REQUIRE_SANDBOX();
   WriteFile(dir + "/messages/fr/tessil-kvr.qmsg",
             "msg.hi = \"salut\"\nmsg.two = \"%2$s avant %1$d\"\n");
   // Configure deletes the sandbox's library directory, but the catalogue written above lies in
   // the scratch directory and survives. Msg_LoadLocale gets no directory and finds the file
   // through this setting.
   Configure({ "libdir=" + dir });

   Msg_LoadLocale("fr", "tessil-kvr");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.hi)hi")), "salut");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.two)%d before %s", 7, "b")), "b avant 7");

   {
      LogWatch log;
      // There is no file for "en", yet that is not reported and the French entries stay loaded. A
      // missing "de" file, tried next, is logged.
      Msg_LoadLocale("en", "tessil-kvr");
      EXPECT_FALSE(log.Has("Cannot load message dictionary"));
      EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.hi)hi")), "salut");
   }
   {
      LogWatch log;
      Msg_LoadLocale("de", "tessil-kvr");
      EXPECT_TRUE(log.Has("Cannot load message dictionary \"" + dir +
                          "/messages/de/tessil-kvr.qmsg\".\n"));
   }
   {
      /* A locale is one path component. */
      LogWatch log;
      Msg_LoadLocale("../fr", "tessil-kvr");
      EXPECT_TRUE(log.Has("Cannot determine message file path for locale \"../fr\".\n"));
   }

   /* An extra file adds its entries to the catalogue. */
   WriteFile(dir + "/extra.qmsg", "msg.more = \"plus\"\n");
   EXPECT_TRUE(Msg_LoadMessageFile("fr", (dir + "/extra.qmsg").c_str()));
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.more)more")), "plus");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.hi)hi")), "salut");
   // A missing file and a null path are both reported by the return value.
   EXPECT_FALSE(Msg_LoadMessageFile("fr", (dir + "/missing.qmsg").c_str()));
   EXPECT_FALSE(Msg_LoadMessageFile("fr", NULL));
}


TEST_F(Msg, TerminalQuestionReadsStandardInput)
{
   const struct {
      const char *input;
      int want;
   } cases[] = {
      { "1\n", 1 },
      { "7\nabc\n-1\n0 \t\r\n", 0 },  /* out of range and junk are asked again */
      { "", 1 },                     /* end of input: the default */
      { "9", 1 },
   };
   MsgCallbackTable terminal = {};
   // Drops the recording callbacks, so that the table copied next holds the question slot that
   // reads the terminal.
   Msg_Exit();
   Msg_CopyCallbacks(&terminal);
   ASSERT_NE(terminal.question, nullptr);

   int savedIn = dup(STDIN_FILENO);
   int savedOut = dup(STDOUT_FILENO);
   // Text still buffered must leave before descriptor 1 is redirected, or it would end up in
   // /dev/null.
   fflush(stdout);
   int devNull = open("/dev/null", O_WRONLY);
   dup2(devNull, STDOUT_FILENO);
   close(devNull);
   for (const auto &c : cases) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], c.input, strlen(c.input)), (ssize_t)strlen(c.input));
      // Closing the write end lets the reader meet end of input after the text. The cases "" and
      // "9" need this to reach the default: 9 is out of range, and nothing follows it.
      close(fds[1]);
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      // End of file sticks to the stream, so without this a case would still see the end met by
      // the one before.
      clearerr(stdin);
      EXPECT_EQ(Msg_Question(Msg_ButtonsOKCancel, 1, "@&!*@*@(msg.t)Pick"), c.want)
         << c.input;
   }
   // Flushes the prompts while output still goes to /dev/null, then both descriptors are restored.
   fflush(stdout);
   dup2(savedOut, STDOUT_FILENO);
   close(savedOut);
   dup2(savedIn, STDIN_FILENO);
   close(savedIn);
   clearerr(stdin);
}


TEST(MsgDeathTest, OverlongIdEndsTheProcess)
{
   std::string id(128, 'i');
   std::string text = "@&!*@*@(" + id + ")text";

   // The statement runs in a child process, so this one lives on to check that an id of 127
   // characters, one shorter, is accepted.
   EXPECT_DEATH(free(Msg_GetString(text.c_str())), "VERIFY");
   std::string fits = "@&!*@*@(" + std::string(127, 'i') + ")text";
   EXPECT_EQ(TakeStr(Msg_GetString(fits.c_str())), "text");
}

}  // namespace
