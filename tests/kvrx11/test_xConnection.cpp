/*
 * The X connections against private Xvfbs: sharing one connection when
 * two names reach one server, keeping two servers apart, the stock of low
 * descriptors and the retry with X authorisation entries.
 */

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "posixTestUtil.h"
#include "testFiles.h"
#include "xLayerTest.h"

namespace {

class XConnectionTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      XConnBuildXServerPropString();
   }

   std::string RootProperties(const XvfbServer &s) { return s.Run("xprop -root"); }
};


TEST_F(XConnectionTest, PropertyNameIsTessilAndFourBase64Characters)
{
   std::string name = XConnectionPropName();
   EXPECT_TRUE(std::regex_match(name, std::regex("_TESSIL_[A-Za-z0-9+/]{3}=")))
      << name;
   EXPECT_TRUE(Logged("XConnection: XConnBuildXServerPropString Constructed X Prop string: \"" +
                      name + "\"\n"));
}


TEST_F(XConnectionTest, UnixNameOfTheConsoleServerSharesItsConnection)
{
   UseConsole(*server);
   uint32 reserved = XConnectionCountReservedFds();
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay());
   EXPECT_EQ(XConnectionCountReservedFds(), reserved - 1);

   std::string unixName = "unix" + server->Display();
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(unixName.c_str()));
   EXPECT_EQ(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   EXPECT_EQ(XConnection_GetConsoleRef()->connection->shareCount, 2u);
   EXPECT_EQ(XConnection_GetRenderingRef()->refs, 1u);
   /* The comparison's own connection is closed and its descriptor reserved again. */
   EXPECT_EQ(XConnectionCountReservedFds(), reserved - 1);
   EXPECT_EQ(RootProperties(*server).find("_TESSIL_"), std::string::npos);

   /* An open rendering display is the answer whatever name is asked. */
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay("nosuchhost:77"));
   EXPECT_EQ(XConnection_GetRenderingRef()->refs, 2u);
   XConnection_UnreferenceRenderingDisplay();
   EXPECT_TRUE(Logged("XConnection: Rendering display has 1 references left.\n"));

   XConnection_UnreferenceConsoleDisplay();
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr);
   ASSERT_NE(XConnection_GetRenderingDisplay(), nullptr);
   EXPECT_EQ(XConnection_GetRenderingRef()->connection->shareCount, 1u);
   KVRXlib_XSync(XConnection_GetRenderingDisplay(), False);
   XConnection_UnreferenceRenderingDisplay();
   EXPECT_TRUE(Logged("XConnection: Closing rendering display\n"));
   EXPECT_EQ(XConnectionCountReservedFds(), reserved);
}


TEST_F(XConnectionTest, ExactDisplayStringSharesWithoutAComparison)
{
   UseConsole(*server);
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay());
   uint32 reserved = XConnectionCountReservedFds();
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(server->Display().c_str()));
   EXPECT_EQ(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   EXPECT_EQ(XConnectionCountReservedFds(), reserved);
   EXPECT_FALSE(Logged("Verification"));
}


TEST_F(XConnectionTest, ADifferentServerStaysSeparate)
{
   XvfbServer other;
   ASSERT_TRUE(other.Start()) << other.Problem();
   UseConsole(*server);
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay());
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(other.Display().c_str()));

   EXPECT_NE(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   EXPECT_EQ(XConnection_GetConsoleRef()->connection->shareCount, 1u);
   EXPECT_EQ(XConnection_GetRenderingRef()->connection->shareCount, 1u);
   /*
    * Two fresh servers usually agree on the root id and the atom; the
    * value written through one is then not seen through the other.
    */
   EXPECT_TRUE(Logged("comparison failed!")) << log.All();
   EXPECT_EQ(RootProperties(other).find("_TESSIL_"), std::string::npos);
   EXPECT_EQ(RootProperties(*server).find("_TESSIL_"), std::string::npos);
   /* Closed before the other server goes. */
   XConnection_UnreferenceRenderingDisplay();
   EXPECT_EQ(XConnection_GetRenderingDisplay(), nullptr);
}


TEST_F(XConnectionTest, ConsoleNameSources)
{
   /* The override, then the control channel, then the database. */
   ReadConfig({ { "kvr.x.displayStringOverride", server->Display() } });
   fakeCore.x11Display = ":1999";
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay());
   EXPECT_EQ(std::string(KVRXlib_DisplayString(XConnection_GetConsoleDisplay())),
             server->Display());
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_X11GetDisplay"), 0u);
   XConnection_UnreferenceConsoleDisplay();

   ReadConfig({ { "kvr.x.displayStringOverride", "" } });
   fakeCore.x11Display.clear();
   xDoubles.vmdbDisplay = server->Display();
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay());
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_X11GetDisplay"), 1u);
   /* The descriptor is watched while the core runs, and no longer once closed. */
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   XConnection_UnreferenceConsoleDisplay();
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}


TEST_F(XConnectionTest, FailedOpensKeepTheReserve)
{
   uint32 reserved = XConnectionCountReservedFds();
   EXPECT_EQ(reserved, 32u);
   for (int i = 0; i < 3; i++) {
      EXPECT_FALSE(XConnection_ReferenceRenderingDisplay(":1999"));
      EXPECT_EQ(XConnectionCountReservedFds(), reserved);
   }
   fakeCore.x11Display = ":1999";
   EXPECT_FALSE(XConnection_ReferenceConsoleDisplay());
   EXPECT_EQ(XConnectionCountReservedFds(), reserved);
   EXPECT_TRUE(Logged("XConnection: Close reserved fd "));
}


/* Occupies every free descriptor below limit with /dev/null, keeping the first keep free. */
std::string
FillDescriptors(int limit, int keep)
{
   int null = open("/dev/null", O_RDONLY);
   CHILD_CHECK(null >= 0, "open /dev/null");
   int kept = 0;
   for (int fd = 0; fd < limit; fd++) {
      if (fcntl(fd, F_GETFD) != -1) {
         continue;
      }
      if (kept < keep) {
         kept++;
         continue;
      }
      CHILD_CHECK(dup2(null, fd) == fd, "dup2");
   }
   return "";
}


TEST_F(XConnectionTest, ReserveAboveTheMarkAndBelowTheLimit)
{
   XConnection_Exit();
   std::string display = server->Display();
   std::string result = RunInChild([&]() -> std::string {
      struct rlimit lim = { 2048, 2048 };
      CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");

      /* Everything below 300 in use: the reserve lies above the mark. */
      std::string problem = FillDescriptors(300, 0);
      if (!problem.empty()) {
         return problem;
      }
      log.lines.clear();
      XConnection_Init();
      CHILD_CHECK(XConnectionCountReservedFds() == 32, "32 reserved");
      CHILD_CHECK(log.Matching(" for X connection (above 256 mark).\n").size() == 32,
                  "above the mark");
      XConnection_Exit();

      /*
       * Five free below 1024, two of them for the pipe's ends: the fifth
       * dup is 1024 and ends the reservation.
       */
      problem = FillDescriptors(1024, 5);
      if (!problem.empty()) {
         return problem;
      }
      log.lines.clear();
      XConnection_Init();
      CHILD_CHECK(Logged("XConnection: Try to reserve fd 1024 for X connection.\n"),
                  "1024 refused");
      CHILD_CHECK(XConnectionCountReservedFds() == 0, "torn down below ten");
      CHILD_CHECK(Logged("XConnection: XConnection_Init: fail to reserve requested 10 fds, "
                         "reserved 4.\n"), "too few");
      XConnection_Exit();

      /* A connection made while every other low descriptor is taken gets a reserved one. */
      for (int fd = 900; fd < 1024; fd++) {
         close(fd);
      }
      XConnection_Init();
      problem = FillDescriptors(1024, 0);
      if (!problem.empty()) {
         return problem;
      }
      fakeCore.x11Display = display;
      CHILD_CHECK(XConnection_ReferenceConsoleDisplay(), "console opened");
      int socket = ConnectionNumber(XConnection_GetConsoleDisplay());
      CHILD_CHECK(socket < 1024, "socket " + std::to_string(socket));
      return "";
   });
   EXPECT_EQ(result, "");
   XConnection_Init();
}


class XAuthTest : public XConnectionTest {
protected:
   static void SetUpTestSuite()
   {
      XConnectionTest::SetUpTestSuite();
      dir = new TempDir;
      authFile = dir->Path("auth");
      for (XvfbServer **s : { &locked, &lockedToo }) {
         *s = new XvfbServer;
         (*s)->SetExtraArgs({ "-auth", authFile });
      }
      /* Both servers read the same cookie file; they start before it has entries for them. */
      WriteFile(authFile, "");
      RunShell("xauth -q -f " + authFile + " add :0 . " + COOKIE);
      locked->Start();
      lockedToo->Start();
   }

   static void TearDownTestSuite()
   {
      delete locked;
      delete lockedToo;
      delete dir;
      XConnectionTest::TearDownTestSuite();
   }

   void SetUp() override
   {
      XConnectionTest::SetUp();
      ASSERT_TRUE(locked->Running()) << locked->Problem();
      ASSERT_TRUE(lockedToo->Running()) << lockedToo->Problem();
      /* The process's own authority file has nothing for these servers. */
      savedAuthority = getenv("XAUTHORITY") ? getenv("XAUTHORITY") : "";
      setenv("XAUTHORITY", dir->Path("none").c_str(), 1);
   }

   void TearDown() override
   {
      if (savedAuthority.empty()) {
         unsetenv("XAUTHORITY");
      } else {
         setenv("XAUTHORITY", savedAuthority.c_str(), 1);
      }
      XConnectionTest::TearDown();
   }

   static std::array<uint8, KVR_CONTROL_X11_AUTH_SIZE> Entry(const std::string &name,
                                                             const std::vector<uint8> &data)
   {
      std::array<uint8, KVR_CONTROL_X11_AUTH_SIZE> e{};
      memcpy(e.data(), name.data(), name.size());
      memcpy(e.data() + KVR_CONTROL_X11_AUTH_SIZE / 2, data.data(), data.size());
      return e;
   }

   static std::vector<uint8> Cookie(char fill = 0)
   {
      std::vector<uint8> bytes;
      for (size_t i = 0; i < 32; i += 2) {
         uint8 b = (uint8)std::stoi(std::string(COOKIE).substr(i, 2), nullptr, 16);
         bytes.push_back(fill ? (uint8)fill : b);
      }
      return bytes;
   }

   static constexpr const char *COOKIE = "5a1b7c3d9e2f40516273849506a7b8c9";
   static constexpr const char *MIT = "MIT-MAGIC-COOKIE-1";
   static TempDir *dir;
   static std::string authFile;
   static XvfbServer *locked;
   static XvfbServer *lockedToo;
   std::string savedAuthority;
};

TempDir *XAuthTest::dir;
std::string XAuthTest::authFile;
XvfbServer *XAuthTest::locked;
XvfbServer *XAuthTest::lockedToo;


TEST_F(XAuthTest, ControlChannelEntriesAreTriedInOrderAndNotKept)
{
   UseConsole(*locked);
   fakeCore.x11Auth = { Entry(MIT, Cookie(0x11)), Entry(MIT, Cookie()) };
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay()) << log.All();
   EXPECT_TRUE(Logged("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI "
                      "over KVRControl (2).\n"));
   EXPECT_TRUE(Logged("XConnection: Auth try 0, 'MIT-MAGIC-COOKIE-1'/16\n"));
   EXPECT_TRUE(Logged("XConnection: Auth try 1, 'MIT-MAGIC-COOKIE-1'/16\n"));
   EXPECT_EQ(XConnectionCountReservedFds(), 31u);

   /* The cookie was not kept for later opens of another server that takes it. */
   fakeCore.x11Auth.clear();
   EXPECT_FALSE(XConnection_ReferenceRenderingDisplay(lockedToo->Display().c_str()));
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_X11GetAuth"), 1u);
   EXPECT_EQ(XConnectionCountReservedFds(), 31u);
}


TEST_F(XAuthTest, DatabaseEntriesWhenTheControlChannelHasNone)
{
   UseConsole(*lockedToo);
   std::vector<uint8> cookie = Cookie();
   FakeCore_SetX11Auth({ { MIT, cookie } });
   ASSERT_TRUE(XConnection_ReferenceConsoleDisplay()) << log.All();
   EXPECT_TRUE(Logged("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI "
                      "over VMDB (1).\n"));
   EXPECT_TRUE(Logged("XConnection: Auth try 0, 'MIT-MAGIC-COOKIE-1'/16\n"));

   /* Wrong entries only: the open fails and the reserve is whole again. */
   XConnection_UnreferenceConsoleDisplay();
   FakeCore_SetX11Auth({ { MIT, Cookie(0x22) }, { "XDM-AUTHORIZATION-1", Cookie(0x33) } });
   EXPECT_FALSE(XConnection_ReferenceConsoleDisplay());
   EXPECT_EQ(XConnectionCountReservedFds(), 32u);
}

} // namespace
