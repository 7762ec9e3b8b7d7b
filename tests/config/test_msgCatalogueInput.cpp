/*
 * Catalogue files are outside input: a translated format that does not fit
 * its message, or a file with odd content, never ends the process or
 * writes through a pointer; the English text is shown instead.
 */

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "configTestUtil.h"
#include "msg.h"
#include "posixTestUtil.h"

namespace {

class MsgCatalogueInput : public testing::Test {
protected:
   void SetUp() override
   {
      Msg_Exit();
      dir = scratch.Path();
      ASSERT_FALSE(dir.empty());
   }

   void TearDown() override
   {
      Msg_Exit();
   }

   /* Loads a catalogue whose msg.t entry holds the given file text. */
   void Load(const std::string &entry)
   {
      WriteFile(dir + "/messages/xx/c.qmsg", "msg.t = \"" + entry + "\"\n");
      Msg_SetLocaleEx("xx", "c", dir.c_str());
      ASSERT_EQ(TakeStr(Msg_GetLocale()), "xx");
   }

   TempDir scratch{"tessil-msg-input"};
   std::string dir;
};


TEST_F(MsgCatalogueInput, TranslationsThatDoNotFitShowTheEnglishText)
{
   const struct {
      const char *entry;      /* as written in the file */
      const char *want;       /* nullptr: anything but a crash */
   } cases[] = {
      { "%2$d Dinge in %1$s", "3 Dinge in box" },
      { "%d Dinge in %s", "box has 3 items" },     /* types swapped */
      { "%3$s", "box has 3 items" },              /* no such argument */
      { "%s %s %s %s", "box has 3 items" },       /* more than given */
      { "%n%s", "box has 3 items" },
      { "%*d", "box has 3 items" },
      { "%ls", "box has 3 items" },
      { "%", nullptr },
      { "%1$s %s", nullptr },
      { "%1$s %1$s", nullptr },
      { "only text", "only text" },
      { "%2147483647d", nullptr },
      { "%.2147483647s", nullptr },
      { "%99999999999999999999d", nullptr },
      /* The largest position, after which no position is left. */
      { "%2147483647$a%d", "box has 3 items" },
      { "%2147483647$d", "box has 3 items" },
      { "%2147483647$*d", "box has 3 items" },
      { "%1$s%2147483647$A", "box has 3 items" },
      /* Far longer than the English text: neither gigabytes nor seconds. */
      { "%1$1777777777s", "box has 3 items" },
      { "%2$.1777777777d", "box has 3 items" },
      { "%1$s%1$99999s%1$99999s", "box has 3 items" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.entry);
      Load(c.entry);
      std::string got = TakeStr(Msg_Format("@&!*@*@(msg.t)%s has %d items", "box", 3));
      if (c.want != nullptr) {
         EXPECT_EQ(got, c.want);
      }
   }
}

TEST_F(MsgCatalogueInput, HugeStarWidthShowsTheEnglishText)
{
   Load("%2$*2$d %1$s");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.t)%s has %d items", "box", 2000000000)),
             "box has 2000000000 items");
   EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.t)%s has %d items", "box", 7)),
             "      7 box");
}

}  // namespace


/*
 * An argument that looks like a catalogue text is localised. One whose id
 * is too long (a file name, say) is not looked up and shows its default
 * text, as an id missing from the catalogue does.
 */
TEST_F(MsgCatalogueInput, ArgumentsThatLookLikeCatalogueTexts)
{
   WriteFile(dir + "/messages/xx/c.qmsg", "msg.inner = \"innen\"\n");
   Msg_SetLocaleEx("xx", "c", dir.c_str());

   const std::string longArg = "@&!*@*@(" + std::string(200, 'n') + ")tail";
   const struct {
      std::string arg;
      std::string want;
   } cases[] = {
      { "@&!*@*@(msg.inner)inner", "open innen" },
      { "@&!*@*@(msg.other)other", "open other" },
      { "@&!*@*@(no end", "open @&!*@*@(no end" },
      { longArg, "open tail" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(TakeStr(Msg_Format("@&!*@*@(msg.open)open %s", c.arg.c_str())), c.want);
   }
   Msg_QueueFmt("@&!*@*@(msg.open)open %s", longArg.c_str());
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "open tail\n");

   /* Posting and asking log and show such a message too. */
   MsgCallbackTable none = {};
   Msg_InstallCallbacks(&none);
   Msg_PostFmt(MSG_WARNING, "@&!*@*@(msg.open)open %s", longArg.c_str());
   EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, 1, "@&!*@*@(msg.open)open %s",
                          longArg.c_str()), 1);
   EXPECT_EQ(Msg_Hint(FALSE, FALSE, "@&!*@*@(msg.open)open %s", longArg.c_str()),
             MSG_HINT_NOT_SHOWN);
}
