/*
 * The clipboard through the X selections against a private Xvfb: xclip
 * and an INCR owner of the test's own on the host side, the fake core's
 * guest clipboard and its record of what was sent to the guest on the
 * other.
 */

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "clientRun.h"
#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "kvrXInt.h"
#include "swb.h"

namespace {

using namespace std::chrono_literals;

/*
 * Owns CLIPBOARD on a connection of its own and serves every request as
 * an INCR transfer of data in chunks, each sent once the requestor has
 * deleted the last.
 */
class IncrOwner {
public:
   IncrOwner(const std::string &display, std::string data) : mData(std::move(data))
   {
      mDisplay = XOpenDisplay(display.c_str());
      if (mDisplay == NULL) {
         return;
      }
      mWindow = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
      mClipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
      mIncr = XInternAtom(mDisplay, "INCR", False);
      mUtf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
      XSetSelectionOwner(mDisplay, mClipboard, mWindow, CurrentTime);
      XSync(mDisplay, False);
      mThread = std::thread([this]() { Serve(); });
   }

   ~IncrOwner()
   {
      mStop = true;
      if (mThread.joinable()) {
         mThread.join();
      }
      if (mDisplay != NULL) {
         XCloseDisplay(mDisplay);
      }
   }

   bool Ready() const { return mDisplay != NULL; }
   int Requests() const { return mRequests; }
   bool Finished() const { return mFinished; }
   /* The requestor took the closing chunk: its transfer has ended. */
   bool EndRead() const { return mEndRead; }
   /* While held, the transfer's closing empty chunk is not sent. */
   void HoldEnd(bool hold) { mHoldEnd = hold; }
   bool EndHeld() const { return mEndDue; }

private:
   void Serve()
   {
      while (!mStop) {
         while (XPending(mDisplay) > 0) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            if (event.type == SelectionRequest) {
               Begin(event.xselectionrequest);
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
                       event.xproperty.window == mRequestor &&
                       event.xproperty.atom == mProperty) {
               if (mFinished) {
                  /* The requestor has read the closing chunk. */
                  mRequestor = None;
                  mEndRead = true;
               } else {
                  NextChunk();
               }
            }
         }
         if (mEndDue && !mHoldEnd) {
            mEndDue = false;
            NextChunk();
         }
         std::this_thread::sleep_for(1ms);
      }
   }

   void Begin(const XSelectionRequestEvent &request)
   {
      mRequests++;
      mFinished = false;
      mEndRead = false;
      mRequestor = request.requestor;
      mProperty = request.property;
      mOffset = 0;
      XSelectInput(mDisplay, mRequestor, PropertyChangeMask);
      long size = (long)mData.size();
      XChangeProperty(mDisplay, mRequestor, mProperty, mIncr, 32, PropModeReplace,
                      (unsigned char *)&size, 1);
      XEvent reply = {};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.property = request.property;
      reply.xselection.time = request.time;
      XSendEvent(mDisplay, mRequestor, False, 0, &reply);
      XFlush(mDisplay);
   }

   void NextChunk()
   {
      size_t n = std::min<size_t>(CHUNK, mData.size() - mOffset);
      if (n == 0 && mHoldEnd) {
         mEndDue = true;
         return;
      }
      XChangeProperty(mDisplay, mRequestor, mProperty, mUtf8, 8, PropModeReplace,
                      (const unsigned char *)mData.data() + mOffset, (int)n);
      XFlush(mDisplay);
      mOffset += n;
      if (n == 0) {
         mFinished = true;
      }
   }

   static constexpr size_t CHUNK = 8192;
   Display *mDisplay = nullptr;
   Window mWindow = None;
   Atom mClipboard = None, mIncr = None, mUtf8 = None;
   std::string mData;
   std::thread mThread;
   std::atomic<bool> mStop{ false };
   std::atomic<int> mRequests{ 0 };
   std::atomic<bool> mFinished{ false };
   std::atomic<bool> mEndRead{ false };
   std::atomic<bool> mHoldEnd{ false };
   std::atomic<bool> mEndDue{ false };
   Window mRequestor = None;
   Atom mProperty = None;
   size_t mOffset = 0;
};


class XSelectionTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      XConnBuildXServerPropString();
      UseConsole(*server);
      ASSERT_NE(KVRX_OpenConsoleDisplay(), 0);
      display = XConnection_GetConsoleDisplay();
      host = KVRXlib_XCreateSimpleWindow(display, xinfo.root, 0, 0, 100, 100, 0, 0, 0);
      KVRXlib_XSelectInput(display, host, PropertyChangeMask);
      KVRXlib_XSync(display, False);
      XDoubles_DefineWindow(0, host, SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB);
      xDoubles.hostWindows[0] = { host, host };
      /* Nothing of an earlier case owns a selection any more. */
      for (const char *name : { "PRIMARY", "CLIPBOARD" }) {
         KVRXlib_XSetSelectionOwner(display, KVRXlib_XInternAtom(display, name, False), None,
                                    CurrentTime);
      }
      KVRXlib_XSync(display, False);
   }

   void TearDown() override
   {
      KVRXlib_XDestroyWindow(display, host);
      KVRXlib_XSync(display, False);
      KVRX_CloseConsoleDisplay();
      XLayerTest::TearDown();
   }

   /* Pumps until done() holds, at most for the time given. */
   bool PumpUntil(const std::function<bool()> &done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
   {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done()) {
         if (std::chrono::steady_clock::now() > deadline) {
            return false;
         }
         Pump();
         std::this_thread::sleep_for(2ms);
      }
      return true;
   }

   /* Puts text into a host selection with xclip, which stays its owner. */
   void HostCopy(const std::string &selection, const std::string &text)
   {
      /* The owner of before lets go first, so that the new one is awaited below. */
      Atom atom = KVRXlib_XInternAtom(display, selection == "primary" ? "PRIMARY" : "CLIPBOARD",
                                      False);
      KVRXlib_XSetSelectionOwner(display, atom, None, CurrentTime);
      KVRXlib_XSync(display, False);
      std::string file = "/tmp/tessil-xclip-" + std::to_string(getpid());
      FILE *f = fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
      server->Run("xclip -selection " + selection + " -i " + file + " >/dev/null 2>&1");
      unlink(file.c_str());
      /* xclip serves from a child that takes the selection after its parent has gone. */
      auto deadline = std::chrono::steady_clock::now() + 3s;
      while (KVRXlib_XGetSelectionOwner(display, atom) == None &&
             std::chrono::steady_clock::now() < deadline) {
         std::this_thread::sleep_for(2ms);
      }
   }

   size_t Sent() { return FakeCore_CountCalls("KVRRole_SendSelection"); }

   /* What a host application reads of the guest's text, with the pump running. */
   std::string HostPaste(const std::vector<std::string> &args, int *exitCode = nullptr)
   {
      ClientRun run;
      std::vector<std::string> argv = { "env", "DISPLAY=" + server->Display(), "xclip", "-o" };
      argv.insert(argv.end(), args.begin(), args.end());
      EXPECT_TRUE(run.Start(argv));
      PumpUntil([&]() { return run.Finished(); });
      if (exitCode != nullptr) {
         *exitCode = run.ExitCode();
      }
      return run.Output();
   }

   void SetGuestText(const std::string &text, uint32 mode = KVR_CLIPBOARD_IDLE)
   {
      KVRGuestClipboard *clip = KVR_GetGuestClipboard();
      memcpy(clip->buffer, text.data(), text.size());
      clip->length = (uint32)text.size();
      clip->mode = mode;
   }

   Display *display = nullptr;
   Window host = None;
};


TEST_F(XSelectionTest, HostClipboardTextGoesToTheGuestOnce)
{
   HostCopy("clipboard", "hello");
   KVRX_RequestSelection();
   ASSERT_TRUE(PumpUntil([&]() { return Sent() > 0; })) << log.All();
   for (int i = 0; i < 10; i++) {
      Pump();
   }
   EXPECT_EQ(Sent(), 1u);
   EXPECT_EQ(fakeCore.sentSelection, "hello");
}


TEST_F(XSelectionTest, PrimaryIsPreferred)
{
   HostCopy("clipboard", "from clipboard");
   HostCopy("primary", "from primary");
   KVRX_RequestSelection();
   ASSERT_TRUE(PumpUntil([&]() { return Sent() > 0; }));
   for (int i = 0; i < 10; i++) {
      Pump();
   }
   EXPECT_EQ(Sent(), 1u);
   EXPECT_EQ(fakeCore.sentSelection, "from primary");
}


TEST_F(XSelectionTest, FileListsAreNotText)
{
   const struct {
      const char *text;
      bool sent;
   } cases[] = {
      { "file:///a/b", false },
      { "copy\nfile:///x", false },
      { "cut\n \r\nfile:///y", false },
      { "copy that", true },
      { "files://", true },
   };
   for (const auto &c : cases) {
      FakeCore_ClearCalls();
      fakeCore.sentSelection.clear();
      HostCopy("clipboard", c.text);
      KVRX_RequestSelection();
      bool done = PumpUntil([&]() { return Sent() > 0; },
                            std::chrono::milliseconds(c.sent ? 3000 : 300));
      EXPECT_EQ(done, c.sent) << c.text;
      if (c.sent) {
         EXPECT_EQ(fakeCore.sentSelection, c.text);
      }
      /* The next request is not held back by this one. */
      FakeCore_AdvanceClock(2000000);
   }
}


TEST_F(XSelectionTest, ALineFeedAloneEndsTheTransfer)
{
   HostCopy("clipboard", "\n");
   KVRX_RequestSelection();
   ASSERT_TRUE(PumpUntil([&]() { return Sent() > 0; }));
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_SendSelection(0)"), 1u);
   EXPECT_EQ(fakeCore.sentSelection, "");
}


TEST_F(XSelectionTest, LongIncrTransferIsCutOnceAndARepeatedRequestWaits)
{
   IncrOwner owner(server->Display(), std::string(70000, 'x'));
   ASSERT_TRUE(owner.Ready());
   /* The owner keeps the transfer open until the second request has been made. */
   owner.HoldEnd(true);
   KVRX_RequestSelection();
   ASSERT_TRUE(PumpUntil([&]() { return Sent() > 0 && owner.EndHeld(); })) << log.All();
   /* Still within a second of the last chunk of a transfer under way: no second conversion. */
   KVRX_RequestSelection();
   owner.HoldEnd(false);
   ASSERT_TRUE(PumpUntil([&]() { return owner.EndRead(); }));
   for (int i = 0; i < 10; i++) {
      Pump();
   }
   EXPECT_EQ(Sent(), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_SendSelection(65435)"), 1u);
   EXPECT_EQ(fakeCore.sentSelection, std::string(65435, 'x'));
   EXPECT_EQ(owner.Requests(), 1);

   /*
    * Once the closing chunk has ended the transfer, a request converts
    * again at once, still within the second.
    */
   KVRX_RequestSelection();
   ASSERT_TRUE(PumpUntil([&]() { return owner.Requests() == 2; })) << log.All();
   ASSERT_TRUE(PumpUntil([&]() { return Sent() == 2; })) << log.All();
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_SendSelection(65435)"), 2u);
}


TEST_F(XSelectionTest, GuestTextIsServedToHostApplications)
{
   SetGuestText("guest");
   KVRX_OwnSelection();
   KVRXlib_XSync(display, False);
   EXPECT_EQ(HostPaste({ "-selection", "clipboard" }), "guest");
   EXPECT_EQ(HostPaste({ "-selection", "primary" }), "guest");
   EXPECT_EQ(HostPaste({ "-selection", "clipboard", "-t", "TARGETS" }),
             "STRING\nUTF8_STRING\nCOMPOUND_TEXT\n");

   /* Still arriving from the guest: refused. */
   SetGuestText("guest", KVR_CLIPBOARD_RECEIVING);
   int code = 0;
   EXPECT_EQ(HostPaste({ "-selection", "clipboard" }, &code).find("guest"), std::string::npos);
   EXPECT_NE(code, 0);

   /* Empty text gives both selections up. */
   SetGuestText("");
   KVRX_OwnSelection();
   EXPECT_EQ(KVRXlib_XGetSelectionOwner(display, XA_PRIMARY), (Window)None);
   EXPECT_EQ(KVRXlib_XGetSelectionOwner(display, KVRXlib_XInternAtom(display, "CLIPBOARD",
                                                                     False)),
             (Window)None);
}

TEST_F(XSelectionTest, GuestTextOfTheLargestSizeReachesHostApplicationsWhole)
{
   /* A server's text of 70000 bytes, cut as the VNC client cuts it before owning the selections. */
   std::string text(70000, '\0');
   for (size_t i = 0; i < text.size(); i++) {
      text[i] = (char)('a' + i % 23);
   }
   std::string kept = text.substr(0, KVR_GUEST_CLIPBOARD_MAX);
   SetGuestText(kept);
   KVR_GetGuestClipboard()->buffer[KVR_GUEST_CLIPBOARD_MAX] = '\0';
   KVRX_OwnSelection();
   KVRXlib_XSync(display, False);
   for (const char *selection : { "clipboard", "primary" }) {
      std::string pasted = HostPaste({ "-selection", selection });
      EXPECT_EQ(pasted.size(), (size_t)KVR_GUEST_CLIPBOARD_MAX) << selection;
      EXPECT_TRUE(pasted == kept) << selection;
   }
}

} // namespace
