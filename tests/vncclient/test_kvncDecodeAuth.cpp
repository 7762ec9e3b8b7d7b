/*
 * The handshake readers: version exchange, security negotiation, VNC
 * authentication, the security result and ServerInit, played byte by byte
 * against a decoder with a recording callback table.
 */

#include <gtest/gtest.h>

#include "decodeHarness.h"
#include "logCapture.h"
#include "testFiles.h"

// Feeds scripted server bytes to a DecodeHarness and checks what comes back: the status of Feed,
// the messages the client sent, the byte count it waits for next, the recorded callbacks and the
// log. Start has to succeed before the first Feed, and one Feed may carry several handshake steps,
// which the decoder works through in order. Loops build a new harness for each case because a
// handshake runs from its beginning only once, while the fixture's log capture serves the whole
// test. The DES response function is also called directly, without a decoder, and compared with
// openssl.
void KVNCDecodeAuthResponse(const char *password, const uint8 challenge[16],
                            uint8 response[16]);

namespace {

class DecodeAuthTest : public testing::Test {
protected:
   // Leaves h unstarted, because the tests choose their own password and first bytes.
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG_15);
   }

   // Searches everything captured so far in the test, not just the output of the last Feed.
   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   // Declared before h, so it is built first and destroyed last, and outlives the harness.
   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


struct VersionCase {
   const char *server;
   const char *reply;      /* NULL: refused */
};

TEST_F(DecodeAuthTest, VersionsAreAnsweredOrRefused)
{
   // Each string is exactly the twelve bytes the decoder waits for. 3.889 is answered with 3.8,
   // and the last case has a '0' where the newline belongs.
   const VersionCase cases[] = {
      { "RFB 003.008\n", "RFB 003.008\n" },
      { "RFB 003.889\n", "RFB 003.008\n" },
      { "RFB 003.007\n", "RFB 003.007\n" },
      { "RFB 003.003\n", NULL },
      { "RFB 003.0080", NULL },
   };
   for (const VersionCase &c : cases) {
      SCOPED_TRACE(c.server);
      DecodeHarness one;
      ASSERT_EQ(one.Start(), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(one.recvMinimum, 12u);
      KVNCStatus status = one.Feed(std::string(c.server));
      if (c.reply != NULL) {
         EXPECT_EQ(status, KVNC_STATUS_SUCCESS);
         EXPECT_EQ(std::string(one.sent.begin(), one.sent.end()), c.reply);
         EXPECT_TRUE(Logged(std::string("VNC Client: RFB Protocol server version ") +
                            std::string(c.server, 12)));
      } else {
         EXPECT_EQ(status, KVNC_STATUS_INTERNAL);
         EXPECT_TRUE(one.sent.empty());
         // The error callback fires once, with the same status that Feed returns.
         EXPECT_EQ(one.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
         EXPECT_TRUE(Logged("VNC Client: Unknown RFB Protocol version "));
      }
   }
}


/* Twelve bytes that are no version string begin ServerInit. */
TEST_F(DecodeAuthTest, NoVersionStringIsServerInit)
{
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(ServerInit(320, 200, "")), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.mode.width, 320u);
   EXPECT_EQ(h.mode.height, 200u);
   EXPECT_EQ(h.calls.front(), "serverInit(24)");
   /* SetEncodings then a full update request, nothing of the handshake. */
   ASSERT_EQ(h.messages.size(), 2u);
   EXPECT_EQ(h.messages[0][0], 2);
   // Type 3, incremental 0, x 0 and y 0, then the big-endian size: 0x0140 is 320, followed by 200.
   EXPECT_EQ(h.messages[1], (Bytes{ 3, 0, 0, 0, 0, 0, 0x01, 0x40, 0, 200 }));
}


TEST_F(DecodeAuthTest, NoSecurityTypesFail)
{
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutText(b, "RFB 003.008\n");
   // The zero count is the last byte sent, so the refusal may not depend on a reason string
   // following it.
   Put8(b, 0);
   EXPECT_EQ(h.Feed(b), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("VNC Client: Server responded with no security types available.\n"));
}


/* None is chosen over VNC authentication in either order; unknown ones are refused. */
TEST_F(DecodeAuthTest, SecurityChoice)
{
   // Offers are listed in wire order. { 16, 2 } yields 2 because 16 is skipped as unknown, and {
   // 16, 19 } leaves nothing to choose.
   struct Case {
      Bytes offered;
      int choice;   /* -1: refused */
   } cases[] = {
      { { 2, 1 }, 1 },
      { { 1, 2 }, 1 },
      { { 16, 2 }, 2 },
      { { 16, 19 }, -1 },
   };
   for (const Case &c : cases) {
      DecodeHarness one;
      ASSERT_EQ(one.Start(), KVNC_STATUS_SUCCESS);
      Bytes b;
      PutText(b, "RFB 003.008\n");
      Put8(b, (uint32)c.offered.size());
      PutBytes(b, c.offered);
      KVNCStatus status = one.Feed(b);
      if (c.choice < 0) {
         EXPECT_EQ(status, KVNC_STATUS_INTERNAL);
         EXPECT_TRUE(Logged("VNC Client: Server does not support known VNC Authentication\n"));
         // Only the version reply went out; no choice is sent for a refused offer.
         EXPECT_EQ(one.messages.size(), 1u);
      } else {
         EXPECT_EQ(status, KVNC_STATUS_SUCCESS);
         ASSERT_EQ(one.messages.size(), 2u);
         EXPECT_EQ(one.messages[1], Bytes{ (uint8)c.choice });
         // Under 3.8 a four-byte security result follows None, while VNC authentication continues
         // with the 16-byte challenge.
         EXPECT_EQ(one.recvMinimum, c.choice == 1 ? 4u : 16u);
      }
   }
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Server offered SecurityType: Unknown (16)\n"));
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Server offered SecurityType: VNCAuthNone (1)\n"));
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Server offered SecurityType: VNCAuthVNC (2)\n"));
}


/* RFB 3.7 with None reads no security result: ClientInit follows the choice at once. */
TEST_F(DecodeAuthTest, Version7NoneSkipsResult)
{
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutText(b, "RFB 003.007\n");
   Put8(b, 1);
   Put8(b, 1);
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.messages.size(), 3u);
   EXPECT_EQ(h.messages[1], Bytes{ 1 });
   EXPECT_EQ(h.messages[2], Bytes{ 1 });   /* ClientInit, shared */
   // The fixed part of ServerInit: 2 + 2 bytes of size, 16 of pixel format and 4 of name length.
   EXPECT_EQ(h.recvMinimum, 24u);
   ASSERT_EQ(h.Feed(ServerInit(8, 8)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls.front(), "serverInit(24)");
}


/* Runs a 3.8 VNC-authentication handshake up to the response; answers the response. */
Bytes
Authenticate(DecodeHarness &one, const char *password, const Bytes &challenge,
             KVNCStatus *status)
{
   // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
   // void.
   EXPECT_EQ(one.Start(password), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutText(b, "RFB 003.008\n");
   Put8(b, 1);
   Put8(b, 2);
   PutBytes(b, challenge);
   *status = one.Feed(b);
   // The messages are version, choice and response in that order, so fewer than three means no
   // response was sent and the result is empty.
   if (one.messages.size() < 3) {
      return {};
   }
   return one.messages[2];
}


TEST_F(DecodeAuthTest, PasswordLengths)
{
   Bytes challenge(16);
   for (int i = 0; i < 16; i++) {
      // Gives sixteen different bytes; the last, 15 * 17 + 3 = 258, wraps to 2.
      challenge[i] = (uint8)(i * 17 + 3);
   }
   KVNCStatus status;

   DecodeHarness p24;
   Bytes r24 = Authenticate(p24, "abcdefghijklmnopqrstuvwx", challenge, &status);
   EXPECT_EQ(status, KVNC_STATUS_SUCCESS);
   EXPECT_EQ(r24.size(), 16u);
   EXPECT_EQ(p24.recvMinimum, 4u);

   DecodeHarness p25;
   Bytes r25 = Authenticate(p25, "abcdefghijklmnopqrstuvwxy", challenge, &status);
   EXPECT_EQ(status, KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(r25.empty());
   EXPECT_EQ(p25.messages.size(), 2u);   /* version and choice only */
   EXPECT_TRUE(Logged("VNC Client: Password exceeds maximum size of 24 characters.\n"));

   /* Only the first eight characters count. */
   DecodeHarness p8;
   Bytes r8 = Authenticate(p8, "abcdefgh", challenge, &status);
   EXPECT_EQ(r8, r24);
   DecodeHarness other;
   // 'h' and 'i' differ in bit 0, which the bit reversal moves to the top of the key byte. DES
   // ignores the lowest bit of each key byte, so a difference in a character's top bit would not
   // show.
   EXPECT_NE(Authenticate(other, "abcdefgi", challenge, &status), r24);

   DecodeHarness none;
   Bytes rNone = Authenticate(none, NULL, challenge, &status);
   EXPECT_EQ(status, KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Server requires a password, but none was provided.\n"));
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Attempting empty password...\n"));
   DecodeHarness empty;
   EXPECT_EQ(Authenticate(empty, "", challenge, &status), rNone);
}


/*
 * The response is DES-ECB of the challenge under the password's first
 * eight bytes, zero-padded, each byte bit-reversed: checked against the
 * openssl command line.
 */
TEST_F(DecodeAuthTest, ResponseMatchesReferenceDes)
{
   const char *passwords[] = { "", "pw", "secret12", "a longer pass phrase" };
   uint8 challenge[16];
   for (int i = 0; i < 16; i++) {
      challenge[i] = (uint8)(0xF0 - i * 7);
   }
   for (const char *pw : passwords) {
      SCOPED_TRACE(pw);
      char key[17] = {};
      for (int i = 0; i < 8; i++) {
         // "pw" becomes two bytes and six zeros; of the longest password only "a longer" is used.
         uint8 b = i < (int)strlen(pw) ? (uint8)pw[i] : 0;
         uint8 r = 0;
         for (int bit = 0; bit < 8; bit++) {
            // Bit 0 goes to bit 7 and so on: 'p' is 0x70 and becomes 0x0e.
            r = (uint8)(r | ((b >> bit) & 1) << (7 - bit));
         }
         // Each call writes two digits and a terminator that the next call overwrites; the last
         // terminator lands in key[16].
         snprintf(key + 2 * i, 3, "%02x", r);
      }
      std::string octal;
      for (uint8 c : challenge) {
         char t[6];
         // Octal escapes carry arbitrary bytes through the shell: 0xF0 becomes \360. Always
         // writing three digits keeps an escape from running into the next one.
         snprintf(t, sizeof t, "\\%03o", c);
         octal += t;
      }
      int rc = 0;
      // The challenge is exactly two DES blocks, so -nopad is needed to keep openssl from adding a
      // third. Single DES comes from the legacy provider.
      std::string out = RunShell("printf '" + octal + "' | openssl enc -des-ecb -provider legacy "
                                 "-provider default -nopad -K " + std::string(key) +
                                 " | od -An -tx1 -v | tr -d ' \\n'", &rc);
      ASSERT_EQ(rc, 0) << out;
      uint8 response[16];
      KVNCDecodeAuthResponse(pw, challenge, response);
      std::string mine;
      for (uint8 c : response) {
         char t[3];
         snprintf(t, sizeof t, "%02x", c);
         mine += t;
      }
      EXPECT_EQ(mine, out);
   }
}


TEST_F(DecodeAuthTest, RefusalsAndReasons)
{
   // In 3.8 a big-endian length and the reason text follow the failed result; in 3.7 the result is
   // the end, so that tail is empty.
   struct Case {
      uint32 minor;
      Bytes tail;          /* after the non-zero result */
      const char *logged;
   } cases[] = {
      { 8, { 0, 0, 0, 3, 'b', 'a', 'd' }, "KVNCDecodeAuth: Server Authentication Failure "
                                         "Reason: bad\n" },
      { 8, { 0, 0, 0, 0 }, "KVNCDecodeAuth: Server did not provide a reason string.\n" },
      { 7, {}, "VNC Client: Authentication denied by server.\n" },
   };
   for (const Case &c : cases) {
      DecodeHarness one;
      ASSERT_EQ(one.Start("pw"), KVNC_STATUS_SUCCESS);
      Bytes b;
      PutText(b, c.minor == 8 ? "RFB 003.008\n" : "RFB 003.007\n");
      Put8(b, 1);
      Put8(b, 2);
      // Any challenge will do, because the scripted result is a refusal whatever the client
      // responds.
      PutBytes(b, Bytes(16, 0x55));
      Put32(b, 1);
      PutBytes(b, c.tail);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
      EXPECT_EQ(one.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
   }
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Authentication failed.\n"));
}


/* A reason is read up to 1024 bytes, never buffered whole. */
TEST_F(DecodeAuthTest, LongReasonIsCut)
{
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutText(b, "RFB 003.008\n");
   Put8(b, 1);
   Put8(b, 1);
   Put32(b, 1);
   Put32(b, 0x7FFFFFF0);
   // Only the announced length has arrived, so this is not yet a failure; the decoder now waits
   // for the capped 1024 bytes instead of 0x7FFFFFF0.
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.recvMinimum, 1024u);
   EXPECT_EQ(h.Feed(Bytes(1024, 'x')), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("Failure Reason: " + std::string(1024, 'x') + "\n"));
}


/* The desktop name is dropped in pieces; a length that cannot be buffered is refused. */
TEST_F(DecodeAuthTest, ServerInitNames)
{
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(ServerInit(16, 16, std::string(100000, 'n'))), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls.front(), "serverInit(24)");
   // The 100000-byte name must pass through without the channel's buffer growing to hold it.
   EXPECT_LE(h.d->mainChannel->allocated, 16384u);
   EXPECT_EQ(h.messages.size(), 2u);

   // With the 24 header bytes the first length totals 0x7FFFFFFF, and the second would wrap to 8
   // in 32 bits.
   for (uint32 length : { 0x7FFFFFE7u, 0xFFFFFFF0u }) {
      DecodeHarness one;
      ASSERT_EQ(one.Start(), KVNC_STATUS_SUCCESS);
      Bytes b = ServerInit(16, 16, "");
      // Bytes 20 to 23 hold the big-endian name length, behind the size and pixel format.
      // Overwriting them announces a huge name without sending one.
      b[20] = (uint8)(length >> 24);
      b[21] = (uint8)(length >> 16);
      b[22] = (uint8)(length >> 8);
      b[23] = (uint8)length;
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged("KVNC Error: kvncDecodeAuth:"));
   }

   DecodeHarness bad;
   ASSERT_EQ(bad.Start(), KVNC_STATUS_SUCCESS);
   // The size is the one accepted above, so the pixel format alone causes the refusal.
   EXPECT_EQ(bad.Feed(ServerInit(16, 16, "", PixelFormat32(12, 16))), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: KVNCDecodeReadServerHeader received unsupported/invalid "
                      "mode!\n"));
}

}  // namespace
