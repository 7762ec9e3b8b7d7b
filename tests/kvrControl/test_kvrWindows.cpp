/*
 * Window definitions and notifications on both ends of the control
 * channel, through the in-process transport.
 */

#include <gtest/gtest.h>

#include <string>

#include "kvrControl.h"
#include "kvrTestHarness.h"
#include "logCapture.h"

// Feeds hand-built messages to one session at a time and checks what it did through a FakeEnd,
// which records calls, writes and an error count. Each session is created with the address of its
// FakeEnd, so this macro can turn a callback's void pointer back into that object. The two
// fixtures hold a responder session and an initiator session, and their Connect starts a fresh
// pair for every case, since a rejected message is counted as an error. The screenshot test joins
// both directions by feeding the responder's output to the initiator.
#define CD(cd) FakeEnd::Of(cd)

// A definition that passes every check, so a test that changes one field knows which field caused
// a rejection.
static KVRControlWindowDef
ValidWindow(uint32 id)
{
   KVRControlWindowDef d = {};
   d.windowId = id;
   d.flags = 1;
   d.groupId = KVRCONTROL_NO_GROUP;
   d.source = {0, 0, 800, 600};
   d.pixelScale = 1;
   d.dest = {0, 0, 800, 600};
   return d;
}

// The message body is the struct's raw bytes, so its layout must match the wire exactly: 186
// bytes, which with the 6-byte head makes the 192 checked in AllocationWrapsAndRunsOut.
static Bytes
DefBody(const KVRControlWindowDef &d)
{
   const uint8 *p = (const uint8 *)&d;
   return Bytes(p, p + sizeof d);
}

class WindowTest : public testing::Test {
protected:
   LogCapture log;
   FakeEnd end;
   KVRControlHandlers h;
   KVRResponseSession *s = nullptr;

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      h = FakeRecord<KVRControlHandlers>(0);
      h.windowsChanged = [](void *cd) { CD(cd)->Call("changed"); };
      h.processWindow = [](void *cd, uint32 id) { CD(cd)->Call("process " + std::to_string(id)); };
      h.asyncScreenshotRequest = [](void *, uint8) {};
   }
   void TearDown() override { KVRResponse_Destroy(s); }

   // May be called repeatedly within a test. The old session goes first because it holds a pointer
   // to end. Assigning a new FakeEnd also wipes the complete hook, so that is set again before
   // anything is fed. The hook captures this, not s, and so reads the current session at each
   // call. Clearing writes and calls at the end hides the handshake from the test.
   void Connect()
   {
      KVRResponse_Destroy(s);
      end = FakeEnd();
      s = KVRResponse_Create(&h, &end);
      end.complete = [this](uint8 *b, uint32 n) { KVRResponse_ReadComplete(s, b, n); };
      KVRResponse_Start(s, TestToken());
      end.Feed(Hello());
      end.writes.clear();
      end.calls.clear();
   }
   void Define(const KVRControlWindowDef &d) { end.Feed(Msg(60, DefBody(d))); }
};


TEST_F(WindowTest, DefinitionCheck)
{
   // Limits are tested on both sides. Destination edges count after scaling: 16385 * 2 = 32770
   // fails, 16384 * 2 = 32768 passes. Source width is right minus left: 16384 - (-16384) = 32768
   // passes, one more fails, and 5 - 5 = 0 is empty. Flags 2, 6, 10 and 14 set bit 1 without bit 0
   // and fail, while 3 and 15 have both; 16 lies above the low four bits.
   const struct {
      const char *what;
      std::function<void(KVRControlWindowDef &)> change;
      bool valid;
   } cases[] = {
      {"scaled right 32770", [](auto &d) { d.pixelScale = 2; d.dest = {0, 0, 16385, 100}; }, false},
      {"scaled right 32768", [](auto &d) { d.pixelScale = 2; d.dest = {0, 0, 16384, 100}; }, true},
      {"source 32768 wide", [](auto &d) { d.source = {-16384, 0, 16384, 10}; }, true},
      {"source 32769 wide", [](auto &d) { d.source = {-16384, 0, 16385, 10}; }, false},
      {"source empty", [](auto &d) { d.source = {5, 0, 5, 10}; }, false},
      {"flags 2", [](auto &d) { d.flags = 2; }, false},
      {"flags 6", [](auto &d) { d.flags = 6; }, false},
      {"flags 10", [](auto &d) { d.flags = 10; }, false},
      {"flags 14", [](auto &d) { d.flags = 14; }, false},
      {"flags 16", [](auto &d) { d.flags = 16; }, false},
      {"flags 3", [](auto &d) { d.flags = 3; }, true},
      {"flags 15", [](auto &d) { d.flags = 15; }, true},
      {"group 4095", [](auto &d) { d.groupId = 4095; }, true},
      {"group 4096", [](auto &d) { d.groupId = 4096; }, false},
      {"scale 3", [](auto &d) { d.pixelScale = 3; }, false},
      {"host flag 2", [](auto &d) { d.hostDest.flag = 2; }, false},
      {"host name unended", [](auto &d) { memset(d.hostDest.name, 'a', 100); }, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Connect();
      KVRControlWindowDef d = ValidWindow(9);
      c.change(d);
      Define(d);
      EXPECT_EQ(end.errors, c.valid ? 0 : 1);
      // An undefined id yields a record whose windowId is KVRCONTROL_NO_WINDOW, not a null
      // pointer, so the result can be read directly.
      EXPECT_EQ(KVRResponse_GetWindow(s, 9)->windowId, c.valid ? 9u : KVRCONTROL_NO_WINDOW);
   }

   Connect();
   Define(ValidWindow(9));
   // Defining an id that is still in use is an error, even with identical contents.
   Define(ValidWindow(9));
   EXPECT_EQ(end.errors, 1);
   Connect();
   // Window 8 was never defined in this new session, so a message naming it fails.
   end.Feed(Msg(63, Cat({U32(8), {1}})));
   EXPECT_EQ(end.errors, 1);
}


TEST_F(WindowTest, RegionsOverlaysAndTheProcessingPass)
{
   Connect();
   Define(ValidWindow(3));
   Define(ValidWindow(40));
   // One rectangle for window 3, sent as left, top, right, bottom.
   end.Feed(Msg(69, Cat({U32(3), U32(1), U32(2), U32(3), U32(4)})));
   uint32 count = 0, gen = 0;
   const Rect *r = KVRResponse_GetWindowClipRegion(s, 3, &count, &gen);
   ASSERT_EQ(count, 1u);
   EXPECT_EQ(r[0].left, 1);
   EXPECT_EQ(r[0].bottom, 4);
   EXPECT_EQ(gen, 2u);
   // An id with no rectangles removes the region. The removal counts as a change too, so the
   // generation moves from 2 to 3.
   end.Feed(Msg(69, U32(3)));
   EXPECT_EQ(KVRResponse_GetWindowClipRegion(s, 3, &count, &gen), nullptr);
   EXPECT_EQ(count, 0u);
   EXPECT_EQ(gen, 3u);

   // Two pixels by one at 4 bytes each is 8 bytes, so bitmap[7] below is the last one and shows
   // that the whole bitmap arrived.
   Bytes pixels(2 * 1 * 4, 0x7F);
   end.Feed(Msg(71, Cat({U32(40), U32(1), U32(5), U32(6), U32(2), U32(1), pixels})));
   const KVRControlOverlay *o = KVRResponse_GetWindowOverlay(s, 40, 1);
   ASSERT_NE(o, nullptr);
   EXPECT_EQ(o->width, 2u);
   EXPECT_EQ(o->bitmap[7], 0x7F);

   /* A fence after the changes waits for the pass. */
   end.Feed(Msg(30, U64(1)));
   EXPECT_TRUE(end.writes.empty());
   EXPECT_EQ(end.errors, 0);
   end.calls.clear();
   KVRResponse_ProcessWindows(s);
   // Window 3 changed three times (definition, region set, region removed) but is processed once;
   // ids come in ascending order.
   EXPECT_EQ(end.calls, (std::vector<std::string>{"process 3", "process 40"}));
   // The fence answer, released only by the pass: type 31, length 14 (2 + 4 + 8), then the fence's
   // own number 1.
   EXPECT_EQ(Hex(end.TakeOutput()), "1f 00 0e 00 00 00 01 00 00 00 00 00 00 00");
   end.calls.clear();
   KVRResponse_ProcessWindows(s);   /* nothing pending */
   EXPECT_TRUE(end.calls.empty());

   /* Destroying window 40 gives back its overlay; the session goes on. */
   end.Feed(Msg(61, U32(40)));
   EXPECT_EQ(end.errors, 0);
   EXPECT_EQ(KVRResponse_GetWindowOverlay(s, 40, 1), nullptr);
   EXPECT_EQ(KVRResponse_GetWindow(s, 40)->windowId, KVRCONTROL_NO_WINDOW);
   // A destroyed id is free again, so this is not the duplicate error.
   Define(ValidWindow(40));
   EXPECT_EQ(end.errors, 0);

   const struct {
      const char *what;
      Bytes msg;
   } bad[] = {
      {"region length 20", Msg(69, Cat({U32(3), U32(1), U32(2), {0, 0}}))},
      {"overlay width 0", Msg(71, Cat({U32(3), U32(0), U32(0), U32(0), U32(0), U32(1)}))},
      {"overlay index 4", Msg(73, Cat({U32(3), U32(4)}))},
      {"destroy undefined", Msg(61, U32(41))},
   };
   for (const auto &c : bad) {
      SCOPED_TRACE(c.what);
      Connect();
      Define(ValidWindow(3));
      end.Feed(c.msg);
      EXPECT_EQ(end.errors, 1);
   }
}


// Runs without a handshake, as definitions are written out at once. Ids are handed out from 0
// upwards until all are taken.
TEST(KVRControlWindowIds, AllocationWrapsAndRunsOut)
{
   FakeEnd end;
   KVRControlCallbacks cb = FakeRecord<KVRControlCallbacks>(0);
   KVRControlSession *c = KVRControl_Create(&cb, &end);
   KVRControlWindowDef d = ValidWindow(0);
   for (uint32 i = 0; i < KVRCONTROL_MAX_WINDOWS; i++) {
      ASSERT_EQ(KVRControl_DefineWindow(c, &d), i);
   }
   end.writes.clear();
   // With no id left the call reports KVRCONTROL_NO_WINDOW and sends nothing, so the peer never
   // sees a window that has no id.
   EXPECT_EQ(KVRControl_DefineWindow(c, &d), KVRCONTROL_NO_WINDOW);
   EXPECT_TRUE(end.writes.empty());
   KVRControl_DestroyWindow(c, 7);
   EXPECT_EQ(Hex(end.TakeOutput()), "3d 00 0a 00 00 00 07 00 00 00");
   // 7 is the only free id, so the search has to find it again. The chosen id is also stored in
   // the caller's struct.
   EXPECT_EQ(KVRControl_DefineWindow(c, &d), 7u);
   EXPECT_EQ(d.windowId, 7u);
   Bytes m = end.TakeOutput();
   ASSERT_EQ(m.size(), 192u);
   EXPECT_EQ(Hex(Bytes(m.begin(), m.begin() + 10)), "3c 00 c0 00 00 00 07 00 00 00");
   KVRControl_Destroy(c);
}


class NotificationTest : public testing::Test {
protected:
   LogCapture log;
   FakeEnd end;
   KVRControlCallbacks cb;
   KVRControlSession *s = nullptr;

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      cb = FakeRecord<KVRControlCallbacks>(0);
      cb.grabStateChanged = [](void *cd, uint32 st) {
         CD(cd)->Call(std::string("grab ").append(std::to_string(st)));
      };
      cb.imCallback = [](void *cd, uint32 id) {
         CD(cd)->Call(std::string("im ").append(std::to_string(id)));
      };
      // With a count of 0 there is no image to read. Image data has no terminating zero, so its
      // size bounds the copy.
      cb.asyncScreenshotResponse = [](void *cd, const KVRControlScreenImage *im, uint32 n) {
         std::string call = std::string("screenshot ").append(std::to_string(n));
         if (n) {
            call.append(" ").append((const char *)im[0].image, im[0].size);
         }
         CD(cd)->Call(call);
      };
   }
   void TearDown() override { KVRControl_Destroy(s); }

   // Same order as in WindowTest: destroy the session before replacing the end it points to, and
   // set the hook again afterwards.
   void Connect()
   {
      KVRControl_Destroy(s);
      end = FakeEnd();
      s = KVRControl_Create(&cb, &end);
      end.complete = [this](uint8 *b, uint32 n) { KVRControl_ReadComplete(s, b, n); };
      KVRControl_Start(s, TestToken());
      end.Feed({0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 0});
      end.writes.clear();
   }
};


/* The responder's answer, and what the initiator accepts of it. */
TEST_F(NotificationTest, ScreenshotResponse)
{
   FakeEnd kvrEnd;
   KVRControlHandlers h = FakeRecord<KVRControlHandlers>(0);
   h.asyncScreenshotRequest = [](void *, uint8) {};
   KVRResponseSession *rs = KVRResponse_Create(&h, &kvrEnd);
   kvrEnd.complete = [rs](uint8 *b, uint32 n) { KVRResponse_ReadComplete(rs, b, n); };
   KVRResponse_Start(rs, TestToken());
   kvrEnd.Feed(Hello());
   kvrEnd.Feed(Msg(170, {0}));
   // This fence follows the screenshot request, so its answer is held until the response has been
   // sent.
   kvrEnd.Feed(Msg(30, U64(1)));
   kvrEnd.writes.clear();

   KVRResponse_SendAsyncScreenshotResponse(rs, nullptr, 0);
   Bytes empty = kvrEnd.TakeOutput();
   // 838 is 134 bytes of head and sizes plus 32 screen records of 22 bytes. Unused records carry
   // an index of all ones, checked below at 134 + 22 * i.
   ASSERT_EQ(empty.size(), 838u + 14u);   /* and the fence it released */
   for (int i = 0; i < 32; i++) {
      EXPECT_EQ(Hex(Bytes(empty.begin() + 134 + 22 * i, empty.begin() + 138 + 22 * i)),
                "ff ff ff ff");
   }
   EXPECT_EQ(Hex(Bytes(empty.begin() + 838, empty.end())),
             "1f 00 0e 00 00 00 01 00 00 00 00 00 00 00");

   /* Images too large for one message are left out; the head still goes. */
   KVRControlScreenshot huge[2] = {{{0, 0, 0, 4, 4, 1, 0}, nullptr, 0x10000000},
                                   {{1, 0, 0, 4, 4, 1, 0}, nullptr, 0x10000000}};
   KVRResponse_SendAsyncScreenshotResponse(rs, huge, 2);
   Bytes refused = kvrEnd.TakeOutput();
   ASSERT_EQ(refused.size(), 838u);
   // Type 171 and length 0x346 = 838, then zero sizes for the first two images.
   EXPECT_EQ(Hex(Bytes(refused.begin(), refused.begin() + 14)),
             "ab 00 46 03 00 00 00 00 00 00 00 00 00 00");
   EXPECT_EQ(log.Matching("AsyncScreenshotResponse too large").size(), 1u);

   KVRControlScreenshot shot = {{0, 0, 0, 4, 4, 1, 0}, "png!", 4};
   KVRResponse_SendAsyncScreenshotResponse(rs, &shot, 1);
   Bytes good = kvrEnd.TakeOutput();
   KVRResponse_Destroy(rs);

   Connect();
   end.Feed(good);
   EXPECT_EQ(end.calls, std::vector<std::string>{"screenshot 1 png!"});
   EXPECT_EQ(end.errors, 0);

   const struct {
      const char *what;
      size_t at;
      uint8 value;
   } bad[] = {
      {"size one over", 6, 5},
      {"index 32", 134, 32},
      {"not present with a size", 134 + 20, 0},
   };
   for (const auto &c : bad) {
      SCOPED_TRACE(c.what);
      Connect();
      Bytes m = good;
      m[c.at] = c.value;
      end.Feed(m);
      EXPECT_EQ(end.errors, 1);
   }
}


TEST_F(NotificationTest, GrabStates)
{
   Connect();
   const struct {
      Bytes body;
      int state;   /* 0: the session fails */
   } cases[] = {
      {{1, 0, 1}, 2}, {{0, 1, 0}, 3}, {{0, 0, 0}, 4}, {{0, 0, 0}, 4}, {{1, 0, 0}, 1},
   };
   end.Feed(Msg(107, {1, 0, 1}));
   uint8 a, b, c;
   EXPECT_TRUE(KVRControl_GetHostLEDsAtGrab(s, &a, &b, &c));
   for (const auto &k : cases) {
      end.Feed(Msg(83, k.body));
      EXPECT_EQ(KVRControl_GetGrabState(s), (uint32)k.state);
   }
   // The LED values received before the grab changes are no longer available after them.
   EXPECT_FALSE(KVRControl_GetHostLEDsAtGrab(s, &a, &b, &c));
   EXPECT_EQ(end.calls, (std::vector<std::string>{"grab 2", "grab 3", "grab 4", "grab 1"}));
   EXPECT_TRUE(KVRControl_IsGrabbed(s));
   EXPECT_EQ(end.errors, 0);

   for (Bytes body : {Bytes{1, 1, 0}, Bytes{0, 0, 1}}) {
      Connect();
      end.Feed(Msg(83, body));
      EXPECT_EQ(end.errors, 1);
   }
}


/* An id in flight before a clear is dropped until the clear's fence passed. */
TEST_F(NotificationTest, IMCallbacksAroundAClear)
{
   Connect();
   KVRControlInputMapping m = {4, {}};
   m.data[12] = 9;   /* callback id 9 at bytes 13-16 */
   KVRControl_AddInputMappings(s, &m, 1);
   end.Feed(Msg(114, U32(9)));
   EXPECT_EQ(end.calls, std::vector<std::string>{"im 9"});

   KVRControl_ClearInputMappings(s);   /* KVRFence 1 marks the clear */
   // The peer may have sent this id before it saw the clear, so it is neither an error nor passed
   // to the callback.
   end.Feed(Msg(114, U32(9)));
   EXPECT_EQ(end.errors, 0);
   EXPECT_EQ(end.calls.size(), 1u);
   end.Feed(Msg(31, U64(1)));
   end.Feed(Msg(114, U32(9)));   /* gone with the clear */
   EXPECT_EQ(end.errors, 1);
}


TEST_F(NotificationTest, ScreensAndVNCClients)
{
   Connect();
   auto screen = [](uint32 index, uint32 w, uint8 present) {
      KVRControlScreenDesc d = {index, 10, 20, w, 100, present, 0};
      const uint8 *p = (const uint8 *)&d;
      return Msg(120, Bytes(p, p + sizeof d));
   };
   end.Feed(screen(1, 640, 1));
   end.Feed(screen(5, 800, 1));
   // The slot count is the highest present index plus one: 6 with screen 5, and back to 2 once
   // only screen 1 remains. Gaps count as slots but not as present screens.
   EXPECT_EQ(KVRControl_GetScreenSlotCount(s), 6u);
   end.Feed(screen(5, 800, 0));
   EXPECT_EQ(KVRControl_GetScreenSlotCount(s), 2u);
   EXPECT_EQ(KVRControl_GetPresentScreenCount(s), 1u);
   Rect bounds;
   KVRControl_GetScreenBounds(s, &bounds);
   // Left 10 plus width 640.
   EXPECT_EQ(bounds.right, 650);
   end.Feed(screen(2, 16385, 1));
   EXPECT_EQ(end.errors, 1);

   /* The responder lists an id once and announces at most 40. */
   FakeEnd kvrEnd;
   KVRControlHandlers h = FakeRecord<KVRControlHandlers>(0);
   KVRResponseSession *rs = KVRResponse_Create(&h, &kvrEnd);
   KVRResponse_SendNotifyVNCServerConnection(rs, 5);
   KVRResponse_SendNotifyVNCServerConnection(rs, 5);
   EXPECT_EQ(kvrEnd.writes.size(), 2u);
   // Id 5 holds one place however often it is sent, leaving 39 for these 40 ids: 2 + 39 = 41
   // writes.
   for (uint64 id = 100; id < 140; id++) {
      KVRResponse_SendNotifyVNCServerConnection(rs, id);
   }
   EXPECT_EQ(kvrEnd.writes.size(), 41u);   /* the 41st id was not sent */
   KVRResponse_Destroy(rs);

   // The oversized screen failed the previous session, so a new one is needed.
   Connect();
   end.Feed(Msg(151, U64(5)));
   end.Feed(Msg(152, U64(6)));   /* unlisted: dropped */
   uint64 ids[KVRCONTROL_MAX_VNC_CLIENTS];
   EXPECT_EQ(KVRControl_GetVNCClients(s, ids), 1u);
   EXPECT_EQ(end.errors, 0);
   // Announcing an id that is already listed is an error on the initiator's side.
   end.Feed(Msg(151, U64(5)));
   EXPECT_EQ(end.errors, 1);
}
