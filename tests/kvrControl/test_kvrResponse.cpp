/*
 * The control channel's command table and the display end's receive path,
 * driven through an in-process transport so that every read request,
 * write and slot call can be checked in order.
 */

#include <gtest/gtest.h>

#include <cmath>
#include <float.h>
#include <limits>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include "asyncsocket.h"
#include "kvrControl.h"
#include "kvrTestHarness.h"
#include "logCapture.h"
#include "pollLoop.h"

// Works for a SocketEnd as well, because SocketEnd::Data passes the address of its FakeEnd base.
#define CD(cd) FakeEnd::Of(cd)

/* The responder's slots, each recording its call with its arguments. */
static KVRControlHandlers
RecordingHandlers(uint8 sandbox)
{
   KVRControlHandlers h = FakeRecord<KVRControlHandlers>(sandbox);
   h.uiFencePassed = [](void *cd, uint64 n) { CD(cd)->Call("uiFencePassed " + std::to_string(n)); };
   // The marker byte goes into the list of writes, so its position shows when the slot ran among
   // the session's own messages. It is recorded by FakeEnd::Write directly and never reaches a
   // socket, which is why kAccepted has no ee.
   h.connected = [](void *cd) {
      CD(cd)->Call("connected");
      static const uint8 mark[] = {0xEE};
      FakeEnd::Write(cd, mark, 1);
   };
   h.pingResponse = [](void *cd, uint32 n) { CD(cd)->Call("pingResponse " + std::to_string(n)); };
   h.setPreference = [](void *cd, uint8 p, uint32 v) {
      CD(cd)->Call("setPreference " + std::to_string(p) + " " + std::to_string(v));
   };
   h.setGamingMouseMode = [](void *cd, uint8 m) { CD(cd)->Call("gamingMouse " + std::to_string(m)); };
   h.clearInputMappings = [](void *cd, const uint8 *) { CD(cd)->Call("clearInputMappings"); };
   h.addInputMapping = [](void *cd, const KVRControlInputMapping *m) {
      CD(cd)->Call("addInputMapping " + std::to_string(m->kind));
   };
   h.sessionClosed = [](void *cd, const uint8 *) { CD(cd)->Call("sessionClosed"); };
   h.requestGrab = [](void *cd, uint32 w, uint8 m, uint8 o) {
      CD(cd)->Call("requestGrab " + std::to_string(w) + " " + std::to_string(m) + " " +
                   std::to_string(o));
   };
   h.releaseGrab = [](void *cd, uint8 r) { CD(cd)->Call("releaseGrab " + std::to_string(r)); };
   h.ghiRequest = [](void *cd, uint32 a, uint32 b, const char *name, const uint8 *data,
                     uint32 len) {
      CD(cd)->Call("ghiRequest " + std::to_string(a) + " " + std::to_string(b) + " " + name +
                   " " + (data ? std::string((const char *)data, len) : "(null)"));
   };
   h.displayRPC = [](void *cd, uint32 id, const uint8 *, uint32 len) {
      CD(cd)->Call("displayRPC " + std::to_string(id) + " " + std::to_string(len));
   };
   h.setOmbrelHostCursorScale = [](void *cd, double d) {
      CD(cd)->Call("cursorScale " + std::to_string(d));
   };
   h.sendKeyEventWithModifiers = [](void *cd, uint32 k, uint32 m) {
      CD(cd)->Call("keyWithModifiers " + std::to_string(k) + " " + std::to_string(m));
   };
   h.sendTextAsKeySequence = [](void *cd, const char *t) { CD(cd)->Call(std::string("text ") + t); };
   // The first argument is signed: the byte 0xFF arrives as -1. Just the first key byte is
   // recorded, or (null) without a key.
   h.enableVNCServer = [](void *cd, int8 a, uint16 b, const uint8 *key, uint32 len) {
      CD(cd)->Call("enableVNCServer " + std::to_string(a) + " " + std::to_string(b) + " " +
                   (key ? std::to_string(key[0]) : "(null)") + " " + std::to_string(len));
   };
   h.rkvrConnectToVNC = [](void *cd, const char *host, uint32 port, const char *secret) {
      CD(cd)->Call(std::string("rkvrConnect ") + host + " " + std::to_string(port) + " " +
                   secret);
   };
   h.asyncScreenshotRequest = [](void *cd, uint8 v) {
      CD(cd)->Call("screenshot " + std::to_string(v));
   };
   h.forwardTypematicInfo = [](void *cd, uint32 a, uint32 b) {
      CD(cd)->Call("typematic " + std::to_string(a) + " " + std::to_string(b));
   };
   return h;
}


// Drives the display end of the channel in-process. SetUp prepares the handlers without creating a
// session, so a test can change slots or the sandbox flag before it calls Start or Connect. Start
// leaves the session waiting for the peer's hello; Connect also feeds a matching hello. From there
// Feed plays the peer, and the FakeEnd holds the outcome.
class ResponderTest : public testing::Test {
protected:
   LogCapture log;
   FakeEnd end;
   KVRControlHandlers handlers;
   KVRResponseSession *s = nullptr;

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      handlers = RecordingHandlers(0);
   }
   void TearDown() override { KVRResponse_Destroy(s); }

   void Start()
   {
      s = KVRResponse_Create(&handlers, &end);
      end.complete = [this](uint8 *b, uint32 n) { KVRResponse_ReadComplete(s, b, n); };
      KVRResponse_Start(s, TestToken());
   }

   /* Started and past the hello, with the record cleared. */
   void Connect()
   {
      Start();
      // The sandbox byte is taken from the handlers, since a hello that disagrees with them fails
      // the session.
      end.Feed(Hello(KVRCONTROL_VERSION, handlers.flags[KVRCONTROL_FLAG_SANDBOX]));
      ASSERT_EQ(end.errors, 0);
      end.writes.clear();
      end.reads.clear();
      // The session's counters are not reset: UI fence 1 has already been sent, so the next one is
      // number 2.
      end.calls.clear();
   }

   /* The bytes of the message in the read buffer after it was handled. */
   Bytes HeldMessage(size_t len) { return Bytes(end.buf.begin(), end.buf.begin() + len); }
};


// Checks the command table alone, with no session involved. Lengths cover the whole message,
// header included.
TEST(KVRControlCommands, NamesAndLengthRules)
{
   const struct {
      uint32 id;
      const char *name;
   } names[] = {
      {0, "InvalidCmd"},     {99, "UnknownCmd"},     {184, "UnknownCmd"},
      {65535, "UnknownCmd"}, {61, "DestroyWindow"},  {10, "DevelCmd"},
      {183, "MacOSSendCGEvent"}, {171, "AsyncScreenshotResponse"},
   };
   for (const auto &c : names) {
      EXPECT_STREQ(KVRControl_CommandName(c.id), c.name) << c.id;
   }

   // Several rows sit on either side of a limit: 60 takes exactly 192 bytes, 69 goes up to and
   // including 0x20000000, and 181 has a header only. Passing this check does not make a message
   // valid: id 102 with length 6 passes here, yet its empty text fails in kBodyCases.
   const struct {
      uint32 id;
      uint32 length;
      Bool valid;
   } lengths[] = {
      {102, 6, TRUE},         {171, 838, TRUE},        {61, 10, TRUE},
      {60, 192, TRUE},        {60, 191, FALSE},        {60, 193, FALSE},
      {69, 0x20000000, TRUE}, {69, 0x20000001, FALSE}, {171, 837, FALSE},
      {0, 6, FALSE},          {99, 10, FALSE},         {184, 10, FALSE},
      {181, 6, TRUE},         {181, 7, FALSE},
   };
   for (const auto &c : lengths) {
      EXPECT_EQ(KVRControl_IsValidCommandLength(c.id, c.length), c.valid)
         << c.id << " " << c.length;
   }

   int known = 0;
   for (uint32 id = 0; id <= 0x10000; id++) {
      known += KVRControl_IsKnownCommand(id) != 0;
   }
   EXPECT_EQ(known, 85);   /* 84 named commands and DestroyWindow */
}


/* Hellos that fail: the session reports once and asks for nothing more. */
TEST_F(ResponderTest, BadHellosFail)
{
   // One flipped bit in the last byte shows that the token is compared to its end.
   Bytes wrongToken = Hello();
   wrongToken.back() ^= 1;
   Bytes shortHello = Hello();
   shortHello.pop_back();
   Bytes longHello = Hello();
   longHello.push_back(0);

   const struct {
      const char *what;
      Bytes hello;
      // The byte count passed to KVRResponse_ReadComplete. It can differ from the 49 that were
      // requested, 4 + 4 + 1 + 40 for magic, version, sandbox and token.
      uint32 count;
      const char *warning;
   } cases[] = {
      {"48 bytes", shortHello, 48, nullptr},
      {"50 bytes", longHello, 50, nullptr},
      {"version 53", Hello(53), 49, "KVRControl version mismatch\n"},
      {"sandbox", Hello(54, 1), 49, "KVRControl sandbox connection mismatch\n"},
      {"token", wrongToken, 49, nullptr},
      {"magic", Hello(54, 0, TestToken(), 0xf4812bb6), 49, nullptr},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      FakeEnd e;
      LogCapture capture;
      ASSERT_TRUE(capture.AttachAlone());
      KVRResponseSession *rs = KVRResponse_Create(&handlers, &e);
      KVRResponse_Start(rs, TestToken());
      Bytes b = c.hello;
      // Called directly, because the FakeEnd would deliver exactly the 49 bytes asked for and
      // never 48 or 50.
      KVRResponse_ReadComplete(rs, b.data(), c.count);
      EXPECT_EQ(e.errors, 1);
      EXPECT_TRUE(e.writes.empty());
      EXPECT_EQ(e.reads, std::vector<std::string>{"R49"});
      EXPECT_FALSE(KVRResponse_IsConnected(rs));
      EXPECT_FALSE(capture.Matching("KVRResponse: Error: (").empty());
      // Only version and sandbox name a mismatch. A wrong length, magic or token leaves the
      // general error line without that word.
      EXPECT_EQ(capture.Matching("mismatch").size(), c.warning ? 1u : 0u);
      if (c.warning != nullptr) {
         EXPECT_EQ(capture.Matching(c.warning).size(), 1u);
      }
      KVRResponse_Destroy(rs);
   }
}


TEST_F(ResponderTest, HelloIsAnsweredInOrder)
{
   Start();
   EXPECT_EQ(end.reads, std::vector<std::string>{"R49"});
   end.Feed(Hello());
   EXPECT_EQ(end.errors, 0);
   EXPECT_TRUE(KVRResponse_IsConnected(s));
   // The order is fixed: the hello answer, then the connected slot, then connect success (0x14),
   // then UI fence 1 (0x28). Anything the slot writes therefore lands ahead of connect success.
   ASSERT_EQ(end.writes.size(), 4u);
   EXPECT_EQ(Hex(end.writes[0]), "b5 2b 81 f4 36 00 00 00 00");
   EXPECT_EQ(Hex(end.writes[1]), "ee");   /* written by slot 7 */
   EXPECT_EQ(Hex(end.writes[2]), "14 00 07 00 00 00 00");
   EXPECT_EQ(Hex(end.writes[3]), "28 00 0e 00 00 00 01 00 00 00 00 00 00 00");
   EXPECT_EQ(end.reads, (std::vector<std::string>{"R49", "R6"}));
}


TEST_F(ResponderTest, BadHeadersFail)
{
   const struct {
      const char *what;
      uint16 id;
      uint32 length;
   } cases[] = {
      {"id 0", 0, 6},
      {"id 184", 184, 10},
      {"Ping one short", 11, 9},
      {"Ping one long", 11, 11},
      {"DefineWindow one short", 60, 191},
      {"over the limit", 69, 0x20000001},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      end = FakeEnd();
      Connect();
      // Just the six header bytes are sent, with the length field set by hand. An empty reads list
      // shows that the header is refused before any body is requested.
      end.Feed(Msg(c.id, {}, c.length));
      EXPECT_EQ(end.errors, 1);
      EXPECT_TRUE(end.reads.empty());
      EXPECT_TRUE(end.writes.empty());
   }
}


/* A message without body completes at once with the 6 header bytes. */
TEST_F(ResponderTest, BodilessMessageAndFailureDiscipline)
{
   Connect();
   end.Feed(Msg(KVRCONTROL_CMD_X11_CLEAR_AUTH, {}));
   EXPECT_EQ(end.reads, (std::vector<std::string>{"M0", "R6"}));
   EXPECT_EQ(end.errors, 0);

   /* A second failure logs but reports no second time. */
   KVRResponse_ReportError(s);
   EXPECT_EQ(end.errors, 1);
   // The read for the next header is still outstanding, so the Ping does reach the failed session,
   // which neither answers it nor calls the error slot again.
   end.Feed(Msg(KVRCONTROL_CMD_PING, U32(1)));
   EXPECT_EQ(end.errors, 1);
   EXPECT_EQ(log.Matching("KVRResponse: Skipping error callback due to prior error.\n").size(),
             1u);
   EXPECT_TRUE(end.writes.empty());
}


TEST_F(ResponderTest, NothingFollowsClose)
{
   Connect();
   end.Feed(Msg(KVRCONTROL_CMD_PING, U32(7)));
   EXPECT_EQ(Hex(end.TakeOutput()), "0c 00 0a 00 00 00 07 00 00 00");
   // Close does not fail the session or stop its reading. The next message is read, and that is
   // what fails it, without an answer.
   end.Feed(Msg(KVRCONTROL_CMD_CLOSE_KVR_CONTROL, {0}));
   EXPECT_EQ(end.calls, std::vector<std::string>{"sessionClosed"});
   EXPECT_TRUE(KVRResponse_IsClosing(s));
   EXPECT_EQ(end.errors, 0);
   end.Feed(Msg(KVRCONTROL_CMD_PING, U32(8)));
   EXPECT_EQ(end.errors, 1);
   EXPECT_TRUE(end.writes.empty());
}


/* One message on a fresh connection: does it pass, and what reaches a slot. */
struct BodyCase {
   const char *name;
   uint16 id;
   Bytes body;
   const char *call;   /* the slot call, "" for none; nullptr: the session fails */
   uint8 sandbox;
};

class ResponderBodyTest : public ResponderTest,
                          public testing::WithParamInterface<BodyCase> {};

static Bytes
F64(double d)
{
   uint64 bits;
   // Copies the bit pattern without converting the value: 1.5 becomes 0x3FF8000000000000, sent
   // lowest byte first as 00 00 00 00 00 00 f8 3f.
   memcpy(&bits, &d, sizeof bits);
   return U64(bits);
}

/* A 27-byte input mapping: kind, then the given bytes, zero-filled. */
static Bytes
Mapping(uint8 kind, const Bytes &rest)
{
   Bytes m(27, 0);
   m[0] = kind;
   // rest may hold at most 26 bytes. The 12 bytes of kChord land at offsets 1 to 12 and the other
   // 14 stay zero.
   std::copy(rest.begin(), rest.end(), m.begin() + 1);
   return m;
}

// Accepted as it stands for kinds 2 and 4. The failing rows change one byte through ChordWith, so
// the refusal comes from that byte.
static const Bytes kChord = {1, 2, 3, 12, 1, 2, 3, 0x1E, 0, 0, 0, 1};

static Bytes
ChordWith(size_t at, uint8 v)
{
   Bytes c = kChord;
   c[at] = v;
   return c;
}

// Builds a body of 4 + 128 bytes. The key byte sits at offset 77 with zeros around it, so a check
// of the first bytes alone would miss it. The 16-bit field 34 12 reads as 0x1234, or 4660.
static Bytes
EnableVNC(uint8 keyPresent, uint8 keyByte)
{
   Bytes b = {(uint8)0xFF, 0x34, 0x12, keyPresent};
   Bytes key(128, 0);
   key[77] = keyByte;
   return Cat({b, key});
}

// Each row is one complete message. Accepted and refused rows stand around a limit: preference 10
// passes and 11 fails, modifiers 15 and 0xFFFF pass and 16 fails. An empty call string means that
// the message is accepted without any slot being recorded, as for ids 10 and 153. The typematic
// message has two rows with the same body, and only the sandbox flag decides.
static const BodyCase kBodyCases[] = {
   {"TextLength6", 102, {}, nullptr, 0},
   {"TextLoneNul", 102, {0}, nullptr, 0},
   {"TextInnerNul", 102, Str("a\0b", false), nullptr, 0},
   {"TextNoNul", 102, Str("ab", false), nullptr, 0},
   {"TextOneChar", 102, Str("x"), "text x", 0},
   {"GrabBothFlags", 80, Cat({U32(3), {1, 1}}), nullptr, 0},
   {"GrabFlag2", 80, Cat({U32(3), {2, 0}}), nullptr, 0},
   {"GrabOmbrel", 80, Cat({U32(0xFFFFFFFF), {0, 1}}), "requestGrab 4294967295 0 1", 0},
   {"Preference10", 50, Cat({{10}, U32(1)}), "setPreference 10 1", 0},
   {"Preference11", 50, Cat({{11}, U32(1)}), nullptr, 0},
   {"PreferenceValue2", 50, Cat({{3}, U32(2)}), nullptr, 0},
   {"GamingMouse5", 51, {5}, nullptr, 0},
   {"ScaleZero", 97, F64(0.0), nullptr, 0},
   {"ScaleNegative", 97, F64(-1.5), nullptr, 0},
   {"ScaleSubnormal", 97, F64(DBL_MIN / 4), nullptr, 0},
   {"ScaleInfinite", 97, F64(INFINITY), nullptr, 0},
   {"ScaleNaN", 97, F64(NAN), nullptr, 0},
   {"Scale1p5", 97, F64(1.5), "cursorScale 1.500000", 0},
   {"Modifiers15", 101, Cat({U32(30), U32(15)}), "keyWithModifiers 30 15", 0},
   {"ModifiersFFFF", 101, Cat({U32(30), U32(0xFFFF)}), "keyWithModifiers 30 65535", 0},
   {"Modifiers16", 101, Cat({U32(30), U32(16)}), nullptr, 0},
   {"MappingKind6", 113, Mapping(6, {}), nullptr, 0},
   {"MappingKind0", 113, Mapping(0, {}), nullptr, 0},
   {"MappingKind4ModifierState0", 113, Mapping(4, ChordWith(0, 0)), nullptr, 0},
   {"MappingKind4", 113, Mapping(4, kChord), "addInputMapping 4", 0},
   {"MappingKind1KeyState2", 113, Mapping(1, {0, 0, 0, 0, 0, 0, 0, 0, 2}),
    "addInputMapping 1", 0},
   {"MappingKind1KeyState3", 113, Mapping(1, {0, 0, 0, 0, 0, 0, 0, 0, 3}), nullptr, 0},
   {"MappingKind2Lock4", 113, Mapping(2, ChordWith(5, 4)), nullptr, 0},
   {"MappingKind2", 113, Mapping(2, kChord), "addInputMapping 2", 0},
   {"MappingKind5", 113, Mapping(5, {12, 1, 1, 1}), "addInputMapping 5", 0},
   {"MappingKind5State13", 113, Mapping(5, {13, 1, 1, 1}), nullptr, 0},
   {"ClearMappingsNonZero", 112, {1}, nullptr, 0},
   {"VNCNoKeyZeros", 150, EnableVNC(0, 0), "enableVNCServer -1 4660 (null) 0", 0},
   {"VNCNoKeyOneByte", 150, EnableVNC(0, 9), nullptr, 0},
   {"VNCKey", 150, EnableVNC(1, 0), "enableVNCServer -1 4660 0 32", 0},
   {"VNCKeyPresent2", 150, EnableVNC(2, 0), nullptr, 0},
   {"RKVRConnect", 160, Cat({U32(5900), Str("host"), Str("s3cret")}),
    "rkvrConnect host 5900 s3cret", 0},
   {"RKVRNoSecret", 160, Cat({U32(5900), Str("host")}), nullptr, 0},
   {"RKVRNoNul", 160, Cat({U32(5900), Str("host"), Str("s", false)}), nullptr, 0},
   {"RKVRPortOnly", 160, U32(5900), nullptr, 0},
   {"GHIEmptyName", 130, Cat({U32(1), U32(2), {0}}), nullptr, 0},
   {"GHINameUnended", 130, Cat({U32(1), U32(2), Str("n", false)}), nullptr, 0},
   {"GHINameOnly", 130, Cat({U32(1), U32(2), Str("n")}), "ghiRequest 1 2 n (null)", 0},
   {"GHIData", 130, Cat({U32(1), U32(2), Str("n"), Str("dd", false)}),
    "ghiRequest 1 2 n dd", 0},
   {"TerminateUnlisted", 153, U64(5), "", 0},
   {"TypematicNotSandboxed", 116, Cat({U32(1), U32(2)}), nullptr, 0},
   {"TypematicSandboxed", 116, Cat({U32(1), U32(2)}), "typematic 1 2", 1},
   {"MacOSEventTap", 106, U32(1), nullptr, 0},
   {"NotifyConnectSuccess", 20, {0}, nullptr, 0},
   {"NotifyGrabState", 83, {1, 0, 0}, nullptr, 0},
   {"X11DisplayTail", 180, Cat({Bytes(256, 0), U32(1)}), nullptr, 0},
   {"X11DisplayUnended", 180, Cat({Bytes(256, 'a'), U32(0)}), nullptr, 0},
   {"DevelIgnored", 10, U32(0), "", 0},
};

TEST_P(ResponderBodyTest, Message)
{
   const BodyCase &c = GetParam();
   handlers = RecordingHandlers(c.sandbox);
   Connect();
   end.Feed(Msg(c.id, c.body));
   if (c.call == nullptr) {
      EXPECT_EQ(end.errors, 1);
      EXPECT_TRUE(end.calls.empty());
      // Connect cleared the list, so the one entry is the request for the body. A failed session
      // asks for no further header.
      ASSERT_EQ(end.reads.size(), 1u);   /* the body, and nothing after it */
      EXPECT_EQ(end.reads[0][0], 'M');
   } else {
      EXPECT_EQ(end.errors, 0);
      EXPECT_EQ(end.calls, *c.call ? std::vector<std::string>{c.call}
                                   : std::vector<std::string>{});
      EXPECT_EQ(end.reads.back(), "R6");
   }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ResponderBodyTest, testing::ValuesIn(kBodyCases),
                         [](const testing::TestParamInfo<BodyCase> &i) {
                            // gtest accepts only letters, digits and underscores in these names,
                            // so the rows are named without spaces.
                            return std::string(i.param.name);
                         });


TEST_F(ResponderTest, ReleaseGrabMustAlternate)
{
   Connect();
   // A new session counts as not released, so 1 must come first. After 1, 0, 1 another 1 repeats
   // the current state and fails.
   end.Feed(Msg(KVRCONTROL_CMD_RELEASE_GRAB, {1}));
   end.Feed(Msg(KVRCONTROL_CMD_RELEASE_GRAB, {0}));
   end.Feed(Msg(KVRCONTROL_CMD_RELEASE_GRAB, {1}));
   EXPECT_EQ(end.errors, 0);
   EXPECT_EQ(end.calls,
             (std::vector<std::string>{"releaseGrab 1", "releaseGrab 0", "releaseGrab 1"}));
   end.Feed(Msg(KVRCONTROL_CMD_RELEASE_GRAB, {1}));
   EXPECT_EQ(end.errors, 1);

   TearDown();
   end = FakeEnd();
   Connect();
   end.Feed(Msg(KVRCONTROL_CMD_RELEASE_GRAB, {0}));
   EXPECT_EQ(end.errors, 1);
}


TEST_F(ResponderTest, FencesAndScreenshotBarrier)
{
   Connect();
   end.Feed(Msg(KVRCONTROL_CMD_KVR_FENCE, U64(1)));
   EXPECT_EQ(Hex(end.TakeOutput()), "1f 00 0e 00 00 00 01 00 00 00 00 00 00 00");

   /* A screenshot request holds back the fences that follow it. */
   end.Feed(Msg(KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, {1}));
   end.Feed(Msg(KVRCONTROL_CMD_KVR_FENCE, U64(2)));
   EXPECT_TRUE(end.writes.empty());
   EXPECT_EQ(end.calls, std::vector<std::string>{"screenshot 1"});

   /* UI fences must grow. */
   end.Feed(Msg(KVRCONTROL_CMD_UI_FENCE_PASSED, U64(1)));
   // The passed number is now exactly 1: at most 1 holds and at most 0 does not. Connect already
   // made the session send UI fence 1, so the next is 2.
   EXPECT_TRUE(KVRResponse_UIFenceAtMost(s, 1));
   EXPECT_FALSE(KVRResponse_UIFenceAtMost(s, 0));
   EXPECT_EQ(KVRResponse_SendUIFence(s), 2u);
   EXPECT_EQ(end.errors, 0);

   // Repeating number 2 fails even though the first fence 2 is still unanswered: numbers must grow
   // on arrival, not on answer.
   end.Feed(Msg(KVRCONTROL_CMD_KVR_FENCE, U64(2)));
   EXPECT_EQ(end.errors, 1);
}


TEST_F(ResponderTest, ScreenshotRequestNeedsItsSlot)
{
   // A request whose slot is null fails the session here, whereas ids 10 and 153 are accepted with
   // no slot call.
   handlers.asyncScreenshotRequest = nullptr;
   Connect();
   end.Feed(Msg(KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, {0}));
   EXPECT_EQ(end.errors, 1);
}


TEST_F(ResponderTest, DisplayRPCLimit)
{
   Connect();
   for (uint32 i = 0; i < KVRCONTROL_MAX_DISPLAY_RPCS; i++) {
      end.Feed(Msg(KVRCONTROL_CMD_DISPLAY_RPC, Cat({U32(i), {1, 2, 3}})));
   }
   EXPECT_EQ(end.calls.size(), 16u);
   EXPECT_EQ(end.calls.back(), "displayRPC 15 3");
   EXPECT_TRUE(end.writes.empty());

   // The seventeenth request never reaches the slot. The session answers it itself with id 99
   // (0x63) and four ff bytes, and this is no session error.
   end.Feed(Msg(KVRCONTROL_CMD_DISPLAY_RPC, Cat({U32(99), {1}})));
   EXPECT_EQ(end.calls.size(), 16u);
   EXPECT_EQ(Hex(end.TakeOutput()), "8d 00 0e 00 00 00 63 00 00 00 ff ff ff ff");

   const uint8 answer[] = {'o', 'k'};
   // An answer frees one of the 16 places, and it need not follow the order of arrival: 4 is
   // answered before 0.
   KVRResponse_SendDisplayRPCResponse(s, 4, answer, sizeof answer);
   EXPECT_EQ(Hex(end.TakeOutput()), "8d 00 0c 00 00 00 04 00 00 00 6f 6b");
   end.Feed(Msg(KVRCONTROL_CMD_DISPLAY_RPC, U32(100)));
   EXPECT_EQ(end.calls.back(), "displayRPC 100 0");
   EXPECT_EQ(end.errors, 0);
}


// An entry's body: 256 bytes of name, 256 of data and a 32-bit zero. Shorter strings are padded
// with NULs; a name of 256 characters leaves no NUL, which the last step of the test uses.
static Bytes
AddAuth(const std::string &name, const std::string &data)
{
   Bytes n(256, 0), d(256, 0);
   std::copy(name.begin(), name.end(), n.begin());
   std::copy(data.begin(), data.end(), d.begin());
   return Cat({n, d, U32(0)});
}

TEST_F(ResponderTest, X11DisplayAndAuthorisation)
{
   Connect();
   Bytes display(256, 0);
   memcpy(display.data(), ":7", 2);
   end.Feed(Msg(KVRCONTROL_CMD_X11_SET_DISPLAY, Cat({display, U32(0)})));
   EXPECT_STREQ(KVRResponse_GetX11Display(s), ":7");

   std::string longName(255, 'n');
   // There is room for 32 entries. The 33rd is logged and dropped without failing the session.
   // Entry 0 has the longest name that still ends in a NUL, 255 characters.
   for (int i = 0; i < 33; i++) {
      end.Feed(Msg(KVRCONTROL_CMD_X11_ADD_AUTH, AddAuth(i == 0 ? longName : "MIT", "cookie")));
      /* The data field does not stay in the read buffer. */
      EXPECT_EQ(Bytes(end.buf.begin() + 262, end.buf.begin() + 518), Bytes(256, 0));
   }
   EXPECT_EQ(end.errors, 0);
   EXPECT_EQ(KVRResponse_GetX11AuthCount(s), 32u);
   EXPECT_EQ(log.Matching("KVRResponse: Dropping x11AuthToken (not enough room)\n").size(), 1u);
   EXPECT_EQ(std::string(KVRResponse_GetX11Auth(s, 0)->name), longName);
   EXPECT_STREQ(KVRResponse_GetX11Auth(s, 31)->data, "cookie");
   EXPECT_EQ(KVRResponse_GetX11Auth(s, 32), nullptr);

   // Kept across the clear so that the stored bytes themselves can be inspected.
   const KVRControlX11Auth *first = KVRResponse_GetX11Auth(s, 0);
   end.Feed(Msg(KVRCONTROL_CMD_X11_CLEAR_AUTH, {}));
   EXPECT_EQ(KVRResponse_GetX11AuthCount(s), 0u);
   EXPECT_EQ(first->data[0], 0);   /* the stored entries were wiped */

   Bytes unended = AddAuth(std::string(256, 'x'), "d");
   end.Feed(Msg(KVRCONTROL_CMD_X11_ADD_AUTH, unended));
   EXPECT_EQ(end.errors, 1);
}


/* Host, secret and key are wiped from the read buffer, passing or not. */
TEST_F(ResponderTest, SecretsLeaveTheReadBuffer)
{
   const struct {
      const char *what;
      uint16 id;
      Bytes body;
      // The range starts after the header and 4 more bytes. For "connect" it ends at 10 + 2 + 7 =
      // 19: h and secret with their NULs.
      size_t from, to;   /* the range that must be zero afterwards */
      int errors;
   } cases[] = {
      {"connect", 160, Cat({U32(1), Str("h"), Str("secret")}), 10, 19, 0},
      {"connect without secret", 160, Cat({U32(1), Str("hostonly")}), 10, 19, 1},
      {"connect unended", 160, Cat({U32(1), Str("h"), Str("secret", false)}), 10, 18, 1},
      {"vnc key", 150, EnableVNC(1, 5), 10, 138, 0},
      {"vnc bad", 150, EnableVNC(0, 5), 10, 138, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      end = FakeEnd();
      Connect();
      Bytes m = Msg(c.id, c.body);
      ASSERT_EQ(m.size(), c.to);
      end.Feed(m);
      EXPECT_EQ(end.errors, c.errors);
      // Still there because a new read request only resets held; buf is overwritten when further
      // bytes arrive.
      Bytes held = HeldMessage(m.size());
      EXPECT_EQ(Bytes(held.begin() + c.from, held.end()), Bytes(c.to - c.from, 0));
      EXPECT_EQ(Bytes(held.begin(), held.begin() + 6), Bytes(m.begin(), m.begin() + 6));
   }
}


/* A slot that destroys the session leaves it to be freed on return. */
TEST_F(ResponderTest, DestroyFromInsideASlot)
{
   // A slot is a plain function pointer, so its lambda cannot capture; a static variable needs no
   // capture.
   static KVRResponseSession *victim;
   handlers.sessionClosed = [](void *, const uint8 *) { KVRResponse_Destroy(victim); };
   Connect();
   victim = s;
   end.Feed(Msg(KVRCONTROL_CMD_CLOSE_KVR_CONTROL, {0}));
   // The session still asks for the next header after the slot destroyed it, so its memory must
   // last until the call returns.
   EXPECT_EQ(end.reads, std::vector<std::string>({"M1", "R6"}));
   // TearDown would otherwise destroy the session a second time.
   s = nullptr;   /* freed once ReadComplete returned */
}


/*
 * Over a real socket: a session's transport through an AsyncSocket in the
 * poll loop. Writes are copied, since the session's bytes live only during
 * the call; a read the session did not renew is cancelled.
 */
struct SocketEnd : FakeEnd {
   AsyncSocket *asock = nullptr;
   bool requested = false;
   int socketErrors = 0;
   std::function<void()> reportError;

   // cd must come from Data. The cast goes through FakeEnd because that is the type whose address
   // Data passes; going straight from void to SocketEnd would rely on both having the same
   // address.
   static SocketEnd *Of(void *cd) { return static_cast<SocketEnd *>((FakeEnd *)cd); }
   void *Data() { return static_cast<FakeEnd *>(this); }

   void Arm(uint32 n)
   {
      // Resizing can move buf, so the receive address is taken afterwards. New bytes go behind the
      // held ones, which keeps header and body in one piece.
      buf.resize(held + n);
      requested = true;
      ASSERT_EQ(AsyncSocket_Recv(asock, buf.data() + held, (int)n, Received, Data()), 0);
   }
   static void ReadRequest(void *cd, uint32 n)
   {
      SocketEnd *e = Of(cd);
      e->reads.push_back("R" + std::to_string(n));
      e->held = 0;
      e->Arm(n);
   }
   static void ReadMore(void *cd, uint32 n)
   {
      SocketEnd *e = Of(cd);
      e->reads.push_back("M" + std::to_string(n));
      // No bytes will arrive for an empty body, so the read completes right here, nested inside
      // the session's own call. FakeEnd differs: its Pump loop completes such a read after the
      // session has returned.
      if (n == 0) {
         e->complete(e->buf.data(), e->held);
      } else {
         e->Arm(n);
      }
   }
   static void Received(void *, int len, AsyncSocket *, void *cd)
   {
      SocketEnd *e = Of(cd);
      // Cleared before complete, so that a request made during it stays visible afterwards.
      e->requested = false;
      e->held += (uint32)len;
      e->complete(e->buf.data(), e->held);
      // Close sets asock to null, so a socket closed during complete is left alone.
      if (!e->requested && e->asock != nullptr) {
         AsyncSocket_CancelRecv(e->asock, nullptr, nullptr, nullptr);
      }
   }
   static void Write(void *cd, const void *bytes, uint32 n)
   {
      uint8 *copy = new uint8[n];
      memcpy(copy, bytes, n);
      // The completion callback frees the copy, so the bytes stay valid until the socket is done
      // with them.
      AsyncSocket_Send(Of(cd)->asock, copy, (int)n,
                       [](void *b, int, AsyncSocket *, void *) { delete[] (uint8 *)b; },
                       nullptr);
   }
   static void SocketError(int, AsyncSocket *, void *cd)
   {
      // Passes a broken connection on to the session, whose error slot then counts in errors.
      // socketErrors counts the socket's reports, errors the session's.
      SocketEnd *e = Of(cd);
      e->socketErrors++;
      if (e->reportError) {
         e->reportError();
      }
   }

   void Adopt(int fd)
   {
      int err = 0;
      asock = AsyncSocket_AdoptFd(fd, nullptr, &err);
      ASSERT_NE(asock, nullptr) << err;
      ASSERT_EQ(AsyncSocket_SetErrorCallback(asock, SocketError, Data()), 0);
   }
   void Close()
   {
      if (asock != nullptr) {
         AsyncSocket_Close(asock);
         asock = nullptr;
      }
   }
};

// Replaces the three transfer slots for either record type. The error slot stays FakeEnd::Error,
// so session errors are still counted.
template <typename Record>
static void
SocketTransport(Record *r)
{
   r->readRequest = SocketEnd::ReadRequest;
   r->readMore = SocketEnd::ReadMore;
   r->write = SocketEnd::Write;
}

static int64
NowUS(void)
{
   struct timespec ts;
   // The monotonic clock is not moved by changes of the system time, so the deadline in RunUntil
   // holds.
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static bool
RunUntil(const std::function<bool()> &done, int64 limitUS = 5000000)
{
   int64 end = NowUS() + limitUS;
   // The condition is tested before each turn of the poll loop, so a state already reached returns
   // at once. After five seconds by default the result is false, which lets a test fail with an
   // assertion, not hang.
   while (!done()) {
      if (NowUS() > end) {
         return false;
      }
      Poll_RunLoopTimed(FALSE, nullptr, 0, 10000);
   }
   return true;
}


// Holds both session kinds, each with its own socket transport, in one thread and one poll loop.
// What a session sends arrives only while RunUntil runs the loop, so tests issue commands, wait
// for a condition and then compare the recorded calls.
class JoinedTest : public testing::Test {
protected:
   LogCapture log;
   SocketEnd kvr, ui;
   KVRResponseSession *rs = nullptr;
   KVRControlSession *cs = nullptr;

   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      PollDefault_Install();
   }
   void TearDown() override
   {
      // Sockets close first, so that no callback reaches a destroyed session; the poll loop they
      // use goes last.
      kvr.Close();
      ui.Close();
      KVRResponse_Destroy(rs);
      KVRControl_Destroy(cs);
      Poll_Shutdown();
   }
};


TEST_F(JoinedTest, BothEndsOverASocketPair)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
   kvr.Adopt(sv[0]);
   ui.Adopt(sv[1]);

   KVRControlHandlers h = RecordingHandlers(0);
   SocketTransport(&h);
   h.displayRPC = [](void *cd, uint32 id, const uint8 *p, uint32 len) {
      CD(cd)->Call("displayRPC " + std::to_string(id) + " " + std::string((const char *)p, len));
   };
   h.windowsChanged = [](void *cd) { CD(cd)->Call("windowsChanged"); };
   h.processWindow = [](void *cd, uint32 id) { CD(cd)->Call("processWindow " + std::to_string(id)); };
   rs = KVRResponse_Create(&h, kvr.Data());
   kvr.complete = [this](uint8 *b, uint32 n) { KVRResponse_ReadComplete(rs, b, n); };
   kvr.reportError = [this] { KVRResponse_ReportError(rs); };

   KVRControlCallbacks cb = FakeRecord<KVRControlCallbacks>(0);
   SocketTransport(&cb);
   cb.connectSuccess = [](void *cd, const uint8 *) { CD(cd)->Call("connectSuccess"); };
   cb.kvrFencePassed = [](void *cd, uint64 n) { CD(cd)->Call("kvrFencePassed " + std::to_string(n)); };
   cb.pingResponse = [](void *cd, uint32 n) { CD(cd)->Call("pingResponse " + std::to_string(n)); };
   cb.displayRPCResponse = [](void *cd, uint32 id, const uint8 *p, uint32 len) {
      CD(cd)->Call("rpcResponse " + std::to_string(id) + " " + std::string((const char *)p, len));
   };
   cb.hostWindow = [](void *cd, uint32, uint64 a, uint64 b) {
      CD(cd)->Call("hostWindow " + std::to_string(a) + " " + std::to_string(b));
   };
   cs = KVRControl_Create(&cb, ui.Data());
   ui.complete = [this](uint8 *b, uint32 n) { KVRControl_ReadComplete(cs, b, n); };
   ui.reportError = [this] { KVRControl_ReportError(cs); };

   KVRResponse_Start(rs, TestToken());
   KVRControl_Start(cs, TestToken());
   // The handshake finishes without further commands: each side reports the connection and then
   // the other's answer to its first fence.
   ASSERT_TRUE(RunUntil([&] { return ui.calls.size() == 2 && kvr.calls.size() == 2; }));
   EXPECT_EQ(ui.calls, (std::vector<std::string>{"connectSuccess", "kvrFencePassed 1"}));
   EXPECT_EQ(kvr.calls, (std::vector<std::string>{"connected", "uiFencePassed 1"}));
   ui.calls.clear();
   kvr.calls.clear();

   KVRControl_SendPing(cs, 31);
   KVRControl_SendTextAsKeySequence(cs, "typed");
   KVRControl_RequestOmbrelGrab(cs);
   KVRControl_RKVRConnectToVNC(cs, "vm.example", 902, "ticket");
   KVRControlX11Auth auth = {};
   strcpy(auth.name, "MIT-MAGIC-COOKIE-1");
   strcpy(auth.data, "0123");
   KVRControl_SetX11Auth(cs, &auth, 1);
   ASSERT_TRUE(KVRControl_DisplayRPC(cs, 9, "ask", 3));
   // Sent last, and messages are handled in order, so its answer, number 2, shows that the six
   // commands before it have been handled. The Ping is answered by the session without a slot, and
   // the X11 entry goes to the session's store, so only four slot calls appear.
   KVRControl_SendKVRFence(cs);
   ASSERT_TRUE(RunUntil([&] { return ui.calls.size() == 2; }));
   EXPECT_EQ(ui.calls, (std::vector<std::string>{"pingResponse 31", "kvrFencePassed 2"}));
   EXPECT_EQ(kvr.calls, (std::vector<std::string>{"text typed", "requestGrab 4294967295 0 1",
                                                  "rkvrConnect vm.example 902 ticket",
                                                  "displayRPC 9 ask"}));
   EXPECT_EQ(KVRResponse_GetX11AuthCount(rs), 1u);
   EXPECT_STREQ(KVRResponse_GetX11Auth(rs, 0)->data, "0123");

   KVRResponse_SendDisplayRPCResponse(rs, 9, "done", 4);
   KVRResponse_SendPing(rs, 77);
   ASSERT_TRUE(RunUntil([&] { return ui.calls.size() == 3 && kvr.calls.size() == 5; }));
   EXPECT_EQ(ui.calls[2], "rpcResponse 9 done");
   EXPECT_EQ(kvr.calls[4], "pingResponse 77");

   /* A window defined by the user interface, processed and answered. */
   KVRControlWindowDef def = {};
   def.groupId = KVRCONTROL_NO_GROUP;
   def.source = {0, 0, 640, 480};
   def.pixelScale = 1;
   def.dest = {0, 0, 640, 480};
   uint32 id = KVRControl_DefineWindow(cs, &def);
   // This fence waits for the new window. The Ping after it is not held back, so its answer proves
   // that the fence has arrived and is still unanswered.
   uint64 fence = KVRControl_SendKVRFence(cs);
   KVRControl_SendPing(cs, 55);   /* answered once the fence was received */
   ASSERT_TRUE(RunUntil([&] { return ui.calls.back() == "pingResponse 55"; }));
   EXPECT_EQ(kvr.calls.back(), "windowsChanged");
   EXPECT_TRUE(KVRControl_KVRFenceAtMost(cs, fence - 1));   /* held back */
   KVRResponse_ProcessWindows(rs);
   EXPECT_EQ(kvr.calls.back(), "processWindow " + std::to_string(id));
   KVRResponse_SendNotifyHostWindow(rs, id, 11, 22);
   ASSERT_TRUE(RunUntil([&] { return ui.calls.back() == "hostWindow 11 22"; }));
   // The held fence was answered ahead of the host window message.
   EXPECT_EQ(ui.calls[ui.calls.size() - 2], "kvrFencePassed " + std::to_string(fence));
   EXPECT_FALSE(KVRControl_KVRFenceAtMost(cs, fence - 1));

   KVRControl_Close(cs);
   ASSERT_TRUE(RunUntil([&] { return KVRResponse_IsClosing(rs); }));
   EXPECT_EQ(kvr.calls.back(), "sessionClosed");
   EXPECT_EQ(kvr.errors + ui.errors, 0);
}


/*
 * A python3 peer on the other end of a socket pair plays a user interface
 * that misbehaves: it writes its scenario's bytes, shuts its writing side
 * and prints, as hexadecimal, everything it got until the display end
 * closed the connection.
 */
static const char kPeerScript[] = R"PY(
import socket, struct, sys
MAGIC = 0xf4812bb5
TOKEN = bytes(range(0xA0, 0xC8))
def hello(version=54, sandbox=0, token=TOKEN, magic=MAGIC):
    return struct.pack('<IIB', magic, version, sandbox) + token
def msg(cmd, body=b'', length=None):
    return struct.pack('<HI', cmd, 6 + len(body) if length is None else length) + body
scenarios = {
    'version': hello(version=53),
    'token': hello(token=TOKEN[:-1] + b'\0'),
    'overLimit': hello() + msg(69, length=0x20000001),
    'unknownId': hello() + msg(184, struct.pack('<I', 0)),
    'wrongDirection': hello() + msg(20, b'\0'),
    'truncated': hello() + msg(140, struct.pack('<I', 1) + b'x' * 3, length=100),
    'afterClose': hello() + msg(11, struct.pack('<I', 5)) + msg(22, b'\0') +
                  msg(11, struct.pack('<I', 6)),
}
s = socket.socket(fileno=3)
s.settimeout(10)
s.sendall(scenarios[sys.argv[1]])
s.shutdown(socket.SHUT_WR)
got = b''
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
except OSError:
    pass
print(got.hex(' '), flush=True)
)PY";

struct PeerCase {
   // Also the scenario key passed to kPeerScript, so the two lists must agree.
   const char *name;
   const char *received;   /* what the peer got before the display end closed */
   const char *logged;     /* a line the responder logged */
};

class PythonPeerTest : public JoinedTest, public testing::WithParamInterface<PeerCase> {};

// The 30 bytes that an accepted hello brings: the 9-byte answer, connect success (7 bytes) and UI
// fence 1 (14 bytes).
static const char kAccepted[] =
   "b5 2b 81 f4 36 00 00 00 00 14 00 07 00 00 00 00 "
   "28 00 0e 00 00 00 01 00 00 00 00 00 00 00";

// A refused hello brings no bytes at all. Null marks the one case whose expected bytes are
// kAccepted with a Ping answer added.
static const PeerCase kPeerCases[] = {
   {"version", "", "KVRControl version mismatch"},
   {"token", "", "KVRResponse: Error: ("},
   {"overLimit", kAccepted, "KVRResponse: Error: ("},
   {"unknownId", kAccepted, "KVRResponse: Error: ("},
   {"wrongDirection", kAccepted, "KVRResponse: Error: ("},
   {"truncated", kAccepted, "KVRResponse: Error: ("},
   {"afterClose", nullptr, "KVRResponse: Error: ("},
};

TEST_P(PythonPeerTest, MalformedInputFailsTheSessionOnce)
{
   const PeerCase &c = GetParam();
   int sv[2], out[2];
   // The close-on-exec flags keep these descriptors out of the program the child starts; it has
   // only the copies made by dup2, which lack the flag. A stray copy of a write end would delay
   // the end of file that both sides wait for.
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      dup2(sv[1], 3);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", "-c", kPeerScript, c.name, (char *)nullptr);
      // Reached only if exec failed. _exit skips the test program's exit handlers in the child,
      // and 127 fails the status check below.
      _exit(127);
   }
   // The parent must drop its copies: with out[1] open the read loop below would never see end of
   // file.
   close(sv[1]);
   close(out[1]);
   kvr.Adopt(sv[0]);

   KVRControlHandlers h = RecordingHandlers(0);
   SocketTransport(&h);
   h.pingResponse = nullptr;
   rs = KVRResponse_Create(&h, kvr.Data());
   kvr.complete = [this](uint8 *b, uint32 n) { KVRResponse_ReadComplete(rs, b, n); };
   kvr.reportError = [this] { KVRResponse_ReportError(rs); };
   KVRResponse_Start(rs, TestToken());

   // In "truncated" the header announces 100 bytes but 13 arrive, so the failure comes from the
   // peer shutting down its writing side, by way of SocketError.
   EXPECT_TRUE(RunUntil([&] { return kvr.errors > 0; }));
   // The answers are pushed out before the close, since the peer prints what it received. The
   // close then ends its receive loop.
   AsyncSocket_Flush(kvr.asock, 2000);
   kvr.Close();

   std::string printed;
   char chunk[4096];
   ssize_t n;
   // Reading to the end before waitpid keeps the child from blocking on a full pipe.
   while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
      printed.append(chunk, (size_t)n);
   }
   close(out[0]);
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

   // One report, although the peer's shutdown can reach the socket after the session has failed.
   EXPECT_EQ(kvr.errors, 1);
   /* After a close the first Ping was still answered. */
   std::string expected = c.received != nullptr
                             ? c.received
                             : std::string(kAccepted) + " 0c 00 0a 00 00 00 05 00 00 00";
   EXPECT_EQ(printed, expected + "\n");
   EXPECT_FALSE(log.Matching(c.logged).empty());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PythonPeerTest, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase> &i) {
                            return std::string(i.param.name);
                         });


/*
 * Each notification builder of the responder, given values that tell
 * every field apart, writes the message the layout defines: the u16 id,
 * the u32 length of the whole message and the fields in order, packed
 * and little-endian. The ids are the command table's numbers.
 */
TEST_F(ResponderTest, NotificationBuildersWriteTheirLayouts)
{
   Connect();
   // -1920 goes out as its 32-bit two's complement; the last two fields take one byte each.
   const KVRControlScreenDesc desc = { 31, -1920, 0x7FFFFFFF, 16384, 1, 1, 0xA5 };
   const uint8 payload[] = { 'p', 'a', 'y' };
   const KVRControlTopologyLimits limits = { { 1, 0x22222222, 0x80000000, 4 }, 0x5A };
   const struct {
      const char *what;
      std::function<void()> send;
      Bytes want;
   } rows[] = {
      { "LED change", [&] { KVRResponse_SendNotifyLEDChange(s, 1, 0, 1); },
        Msg(103, { 1, 0, 1 }) },
      { "LED change, values as given", [&] { KVRResponse_SendNotifyLEDChange(s, 0, 1, 0); },
        Msg(103, { 0, 1, 0 }) },
      { "host LEDs at grab", [&] { KVRResponse_SendNotifyHostLEDsAtGrab(s, 0, 1, 1); },
        Msg(107, { 0, 1, 1 }) },
      { "grabbed, hard ungrab cleared", [&] { KVRResponse_SendNotifyGrabStateChange(s, 1, 1, 0); },
        Msg(83, { 1, 0, 0 }) },
      { "seamless grab", [&] { KVRResponse_SendNotifyGrabStateChange(s, 1, 0, 1); },
        Msg(83, { 1, 0, 1 }) },
      { "hard ungrab", [&] { KVRResponse_SendNotifyGrabStateChange(s, 0, 1, 0); },
        Msg(83, { 0, 1, 0 }) },
      { "screen change", [&] { KVRResponse_SendNotifyScreenChange(s, &desc); },
        Msg(120, Cat({ U32(31), U32((uint32)-1920), U32(0x7FFFFFFF), U32(16384), U32(1),
                       { 1, 0xA5 } })) },
      { "host window", [&] { KVRResponse_SendNotifyHostWindow(s, 7, 0x1111222233334444ull, 0x5555666677778888ull); },
        Msg(74, Cat({ U32(7), U64(0x1111222233334444ull), U64(0x5555666677778888ull) })) },
      { "topology limits", [&] { KVRResponse_SendNotifyGuestTopologyLimits(s, &limits); },
        Msg(121, Cat({ U32(1), U32(0x22222222), U32(0x80000000), U32(4), { 0x5A } })) },
      { "input-mapping callback", [&] { KVRResponse_SendNotifyIMCallback(s, 0x01020304); },
        Msg(114, U32(0x01020304)) },
      { "drag-and-drop attempt", [&] { KVRResponse_SendGHDnDUngrabAttempt(s, 0xFFFFFFFE, 3); },
        Msg(84, Cat({ U32(0xFFFFFFFE), U32(3) })) },
      { "drag-and-drop ungrab", [&] { KVRResponse_SendGHDnDUngrab(s); }, Msg(85, { 0 }) },
      { "VNC server socket error", [&] { KVRResponse_SendNotifyVNCServerSocketError(s, 0xDEADBEEF); },
        Msg(154, U32(0xDEADBEEF)) },
      { "VNC server connection", [&] { KVRResponse_SendNotifyVNCServerConnection(s, 0x0102030405060708ull); },
        Msg(151, U64(0x0102030405060708ull)) },
      { "VNC server disconnection", [&] { KVRResponse_SendNotifyVNCServerDisconnection(s, 0x0102030405060708ull); },
        Msg(152, U64(0x0102030405060708ull)) },
      { "remote console connected", [&] { KVRResponse_SendRKVRConnected(s); }, Msg(161, { 0 }) },
      { "remote console lost", [&] { KVRResponse_SendRKVRDisconnected(s, 0x00C0FFEE); },
        Msg(162, U32(0x00C0FFEE)) },
      { "ping", [&] { KVRResponse_SendPing(s, 0x99887766); }, Msg(11, U32(0x99887766)) },
      { "UI fence", [&] { KVRResponse_SendUIFence(s); }, Msg(40, U64(2)) },
      { "GHI response", [&] { KVRResponse_SendGHIResponse(s, 1, 2, 3, payload, 3); },
        Msg(131, Cat({ U32(1), U32(2), U32(3), { 'p', 'a', 'y' } })) },
      { "GHI response without data", [&] { KVRResponse_SendGHIResponse(s, 4, 5, 6, NULL, 3); },
        Msg(131, Cat({ U32(4), U32(5), U32(6) })) },
      { "GHI update", [&] { KVRResponse_SendGHIUpdate(s, 9, payload, 2); },
        Msg(132, Cat({ U32(9), { 'p', 'a' } })) },
   };
   // The rows share one connected session. The UI fence is therefore number 2, as Connect used
   // number 1. With grabbed set, the hard ungrab argument is written as 0: 1, 1, 0 becomes 1, 0,
   // 0. A null payload writes no data even with length 3.
   for (const auto &r : rows) {
      r.send();
      EXPECT_EQ(Hex(end.TakeOutput()), Hex(r.want)) << r.what;
   }
   EXPECT_EQ(end.errors, 0);
}
