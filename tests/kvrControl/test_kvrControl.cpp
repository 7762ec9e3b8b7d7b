/*
 * The user-interface end of the control channel: its hello, its receive
 * path and the bytes its command builders write.
 */

#include <gtest/gtest.h>

#include <string>

#include "kvrControl.h"
#include "kvrTestHarness.h"
#include "logCapture.h"

// Recovers the FakeEnd behind the opaque pointer that each slot receives as its first argument.
#define CD(cd) FakeEnd::Of(cd)

// Drives the initiating session without a socket. Feed hands peer bytes to the FakeEnd, which
// completes the session's read requests through end.complete, and whatever the session does comes
// back as entries in writes, reads, calls and errors. Tests of the handshake create the session
// themselves; the others begin with Connect.
class InitiatorTest : public testing::Test {
protected:
   LogCapture log;
   FakeEnd end;
   KVRControlCallbacks callbacks;
   KVRControlSession *s = nullptr;

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      callbacks = FakeRecord<KVRControlCallbacks>(0);
      callbacks.connectSuccess = [](void *cd, const uint8 *) { CD(cd)->Call("connectSuccess"); };
      callbacks.kvrFencePassed = [](void *cd, uint64 n) {
         CD(cd)->Call("kvrFencePassed " + std::to_string(n));
      };
      callbacks.displayRPCResponse = [](void *cd, uint32 id, const uint8 *p, uint32 len) {
         CD(cd)->Call("rpcResponse " + std::to_string(id) + " " +
                      std::string((const char *)p, len));
      };
   }
   void TearDown() override { KVRControl_Destroy(s); }

   /* Started, answered and connected, with the record cleared. */
   void Connect()
   {
      s = KVRControl_Create(&callbacks, &end);
      // Must be set before the first Feed, because FakeEnd calls complete without testing it.
      end.complete = [this](uint8 *b, uint32 n) { KVRControl_ReadComplete(s, b, n); };
      KVRControl_Start(s, TestToken());
      // The nine bytes are the magic number and version 54, each 32-bit little-endian, and a
      // sandbox byte of 0 that matches the flag in callbacks.
      end.Feed({0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 0});
      ASSERT_TRUE(KVRControl_IsConnected(s));
      end.writes.clear();
      end.reads.clear();
   }
};


TEST_F(InitiatorTest, HelloAndConnectSuccess)
{
   s = KVRControl_Create(&callbacks, &end);
   end.complete = [this](uint8 *b, uint32 n) { KVRControl_ReadComplete(s, b, n); };
   KVRControl_Start(s, TestToken());
   // The hello goes out in two writes, and only their concatenation is compared, so the split
   // point is free.
   ASSERT_EQ(end.writes.size(), 2u);
   EXPECT_EQ(Cat({end.writes[0], end.writes[1]}), Hello());
   EXPECT_EQ(end.reads, std::vector<std::string>{"R9"});
   end.writes.clear();

   end.Feed({0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 0});
   EXPECT_TRUE(KVRControl_IsConnected(s));
   end.Feed(Msg(KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS, {0}));
   EXPECT_EQ(end.calls, std::vector<std::string>{"connectSuccess"});
   // Connect success makes the session send its first fence: id 0x1e, length 14 (6 header bytes
   // and a 64-bit number), number 1.
   EXPECT_EQ(Hex(end.TakeOutput()), "1e 00 0e 00 00 00 01 00 00 00 00 00 00 00");

   end.Feed(Msg(KVRCONTROL_CMD_UI_FENCE, U64(1)));
   EXPECT_EQ(Hex(end.TakeOutput()), "29 00 0e 00 00 00 01 00 00 00 00 00 00 00");
   EXPECT_EQ(end.errors, 0);

   // Connect success may arrive once; a repeat fails the session.
   end.Feed(Msg(KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS, {0}));
   EXPECT_EQ(end.errors, 1);
}


TEST_F(InitiatorTest, BadRepliesAndWrongDirection)
{
   const struct {
      const char *what;
      Bytes input;
   } cases[] = {
      {"version", {0xb5, 0x2b, 0x81, 0xf4, 53, 0, 0, 0, 0}},
      {"sandbox", {0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, 1}},
      {"RequestGrab", Msg(KVRCONTROL_CMD_REQUEST_GRAB, Cat({U32(1), {0, 0}}))},
      {"UIFence 0", Msg(KVRCONTROL_CMD_UI_FENCE, U64(0))},
      {"unknown RPC answer", Msg(KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE, U32(1))},
      {"fence passed 0", Msg(KVRCONTROL_CMD_KVR_FENCE_PASSED, U64(0))},
      {"not supported", Msg(KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_LOCK, {0})},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // The old session goes before end is replaced, since it was created with the address of end.
      TearDown();
      end = FakeEnd();
      // Nine bytes mark a handshake reply, fed to a session that has only sent its hello. No
      // message in the table is nine bytes long, so the rest go to a connected session.
      if (c.input.size() == 9) {
         s = KVRControl_Create(&callbacks, &end);
         end.complete = [this](uint8 *b, uint32 n) { KVRControl_ReadComplete(s, b, n); };
         KVRControl_Start(s, TestToken());
      } else {
         Connect();
      }
      end.Feed(c.input);
      EXPECT_EQ(end.errors, 1);
   }
   EXPECT_FALSE(log.Matching("KVRControl: Error: (").empty());
}


TEST_F(InitiatorTest, ReleaseGrabNests)
{
   Connect();
   EXPECT_EQ(KVRControl_ReleaseGrab(s), 1u);
   EXPECT_EQ(KVRControl_ReleaseGrab(s), 2u);
   EXPECT_EQ(KVRControl_ReleaseGrab(s), 3u);
   EXPECT_TRUE(KVRControl_IsGrabReleased(s));
   for (int i = 0; i < 3; i++) {
      KVRControl_EndReleaseGrab(s);
   }
   KVRControl_EndReleaseGrab(s);   /* unmatched: nothing */
   EXPECT_FALSE(KVRControl_IsGrabReleased(s));
   // Only the change from none to one release and the change back are written; the nested calls in
   // between just count: three releases and three ends give two messages.
   EXPECT_EQ(Hex(end.TakeOutput()), "52 00 07 00 00 00 01 52 00 07 00 00 00 00");
}


TEST_F(InitiatorTest, DisplayRPCLimitAndAnswers)
{
   Connect();
   for (uint32 i = 0; i < KVRCONTROL_MAX_DISPLAY_RPCS; i++) {
      EXPECT_TRUE(KVRControl_DisplayRPC(s, 100 + i, "p", 1));
   }
   end.writes.clear();
   // A refused call returns FALSE, logs and writes nothing, and the session stays usable.
   EXPECT_FALSE(KVRControl_DisplayRPC(s, 200, "p", 1));
   EXPECT_TRUE(end.writes.empty());
   EXPECT_EQ(log.Matching("KVRControl: Too many in-flight TopologyChange requests.\n").size(),
             1u);

   // The answer to 103 frees one place, which request 200 (0xc8) then takes.
   end.Feed(Msg(KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE, Cat({U32(103), Str("ok", false)})));
   EXPECT_EQ(end.calls, std::vector<std::string>{"rpcResponse 103 ok"});
   EXPECT_TRUE(KVRControl_DisplayRPC(s, 200, nullptr, 0));
   EXPECT_EQ(Hex(end.TakeOutput()), "8c 00 0a 00 00 00 c8 00 00 00");
   end.Feed(Msg(KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE, U32(103)));   /* answered already */
   EXPECT_EQ(end.errors, 1);
}


/* What the builders write, byte for byte. */
TEST_F(InitiatorTest, BuilderBytes)
{
   Connect();
   const uint8 hotkey[4] = {1, 2, 3, 4};
   // The 13 body bytes follow the fields with no padding: 01, then -2 and 3 as 32 bits, 0x0104 as
   // 16 bits, -1 and 1 as single bytes. With the header that is 19, or 0x13.
   KVRControlMouseEvent ev = {1, -2, 3, 0x0104, -1, 1};
   KVRControlInputMapping kind4 = {4, {}};
   memset(kind4.data, 0x77, sizeof kind4.data);   /* bytes past 17 are not sent */
   uint8 key[128];
   memset(key, 0x5A, sizeof key);
   const struct {
      const char *what;
      std::function<void()> build;
      const char *hex;
   } cases[] = {
      {"preference", [&] { KVRControl_SendSetKVRPreference(s, 3, 5); },
       "32 00 0b 00 00 00 03 01 00 00 00"},
      {"motion grab", [&] { KVRControl_RequestMotionGrab(s, 2); },
       "50 00 0c 00 00 00 02 00 00 00 01 00"},
      {"ombrel grab", [&] { KVRControl_RequestOmbrelGrab(s); },
       "50 00 0c 00 00 00 ff ff ff ff 00 01"},
      {"hard ungrab", [&] { KVRControl_HardUngrab(s); }, "51 00 07 00 00 00 01"},
      {"hotkey", [&] { KVRControl_SetHotkey(s, hotkey); }, "6c 00 0a 00 00 00 01 02 03 04"},
      {"mouse", [&] { KVRControl_SendOmbrelMouseEvent(s, &ev); },
       "60 00 13 00 00 00 01 fe ff ff ff 03 00 00 00 04 01 ff 01"},
      {"scale", [&] { KVRControl_SetOmbrelHostCursorScale(s, 1.5); },
       "61 00 0e 00 00 00 00 00 00 00 00 00 f8 3f"},
      {"text", [&] { KVRControl_SendTextAsKeySequence(s, "hi"); },
       "66 00 09 00 00 00 68 69 00"},
      {"clear mappings", [&] { KVRControl_ClearInputMappings(s); },
       "70 00 07 00 00 00 00 1e 00 0e 00 00 00 01 00 00 00 00 00 00 00"},
      {"kind 4 mapping", [&] { KVRControl_AddInputMappings(s, &kind4, 1); },
       "71 00 21 00 00 00 04 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 "
       "00 00 00 00 00 00 00 00 00"},
      {"ghi", [&] { KVRControl_GHIRequest(s, 1, 2, "n", "dd", 2); },
       "82 00 12 00 00 00 01 00 00 00 02 00 00 00 6e 00 64 64"},
      {"connect", [&] { KVRControl_RKVRConnectToVNC(s, "h", 5900, "k"); },
       "a0 00 0e 00 00 00 0c 17 00 00 68 00 6b 00"},
      {"display", [&] { KVRControl_SetX11Display(s, std::string(256, 'd').c_str()); }, ""},
      {"close", [&] { KVRControl_Close(s); }, "16 00 07 00 00 00 00"},
   };
   // All rows share one session, so fence numbers depend on the order: the fence after "clear
   // mappings" is number 1 because none was sent before it.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      c.build();
      EXPECT_EQ(Hex(end.TakeOutput()), c.hex);
   }
   EXPECT_EQ(log.Matching("KVRControl: Dropping SetX11Display: displayStr too large "
                          "(len=256, max=256)\n").size(), 1u);

   KVRControl_EnableVNCServer(s, 0xFF, 0x1234, key);
   Bytes vnc = end.TakeOutput();
   // 6 header bytes, one byte, a 16-bit number, a presence byte and a 128-byte key: 6 + 1 + 2 + 1
   // + 128 = 138, or 0x8a.
   ASSERT_EQ(vnc.size(), 138u);
   EXPECT_EQ(Hex(Bytes(vnc.begin(), vnc.begin() + 11)), "96 00 8a 00 00 00 ff 34 12 01 5a");

   KVRControlX11Auth auth = {};
   memset(auth.name, 'n', sizeof auth.name);   /* no NUL: 255 bytes are sent */
   strcpy(auth.data, "cookie");
   KVRControl_SetX11Auth(s, &auth, 1);
   Bytes x11 = end.TakeOutput();
   // A 6-byte clear message comes first, then one entry of 6 + 256 + 256 + 4 = 522 bytes. The name
   // starts at 6 + 6 and the data at 6 + 262, counted from the start of the output.
   ASSERT_EQ(x11.size(), 6u + 522u);
   EXPECT_EQ(Hex(Bytes(x11.begin(), x11.begin() + 6)), "b5 00 06 00 00 00");
   EXPECT_EQ(x11[6 + 6 + 254], 'n');
   EXPECT_EQ(x11[6 + 6 + 255], 0);
   EXPECT_EQ(std::string((const char *)&x11[6 + 262]), "cookie");
}


TEST_F(InitiatorTest, LongTextIsCutAtACharacter)
{
   Connect();
   std::string text(1023, 'a');
   text += "\xc3\xa9";   /* a two-byte character across the limit */
   KVRControl_SendTextAsKeySequence(s, text.c_str());
   Bytes m = end.TakeOutput();
   // The text has 1025 bytes. The two-byte character is dropped whole, not halved, leaving 1023
   // letters and the NUL.
   ASSERT_EQ(m.size(), 6u + 1023u + 1u);
   EXPECT_EQ(m.back(), 0);
   EXPECT_EQ(m[m.size() - 2], 'a');
}
