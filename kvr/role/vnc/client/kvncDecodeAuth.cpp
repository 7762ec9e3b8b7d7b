/*
 * kvncDecodeAuth.cpp --
 *
 *    The first readers of a decoder: the protocol-version exchange, the
 *    security-type negotiation of RFB 3.7 and 3.8, VNC authentication
 *    (DES challenge-response), the security result with its reason,
 *    ClientInit and ServerInit, which sets the framebuffer mode and
 *    hands over to the message loop.
 *
 *    VNC authentication encrypts the server's 16-byte challenge as two
 *    DES blocks with the password's first eight bytes as the key, every
 *    key byte bit-reversed first (the protocol's convention). The DES of
 *    OpenSSL 3's EVP interface needs the legacy provider, so the cipher
 *    comes from the low-level DES functions, which are deprecated but
 *    still built; their warnings are silenced in this file only.
 */

#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/des.h>

#include "kvncDecodeInt.h"
#include "log.h"

namespace {

constexpr uint32 SEC_NONE = 1;
constexpr uint32 SEC_VNC = 2;
constexpr uint32 CHALLENGE_SIZE = 16;
constexpr uint32 SERVER_INIT_SIZE = 24;
/* Of a failure reason at most this much is read; the rest is skipped. */
constexpr uint32 REASON_LOG_MAX = 1024;
/* A desktop name is skipped in pieces of at most this size. */
constexpr uint32 NAME_PIECE = 4096;

KVNCStatus ReadSecurityCount(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ReadSecurityTypes(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ReadChallenge(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ReadSecurityResult(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ReadReasonLength(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ReadReason(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus SkipName(KVNCDecode *d, uint8 *data, uint32 n);

/* Sends a copy of bytes through the send callback; 2 when no buffer. */
KVNCStatus
SendCopy(KVNCDecode *d, const void *bytes, uint32 length)
{
   uint8 *buffer = (uint8 *)malloc(length);
   if (buffer == NULL) {
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   memcpy(buffer, bytes, length);
   KVNCDecodeSend(d, buffer, length);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
SendClientInit(KVNCDecode *d)
{
   static const uint8 shared = 1;
   KVNCStatus status = SendCopy(d, &shared, 1);
   if (status == KVNC_STATUS_SUCCESS) {
      KVNCDecodeReadNext(d, SERVER_INIT_SIZE, KVNCDecodeReadServerHeader);
   }
   return status;
}


KVNCStatus
ReadSecurityCount(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if (data[0] == 0) {
      Log_Warning("VNC Client: Server responded with no security types available.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCDecodeReadNext(d, data[0], ReadSecurityTypes);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadSecurityTypes(KVNCDecode *d, uint8 *data, uint32 n)
{
   Bool none = FALSE;
   Bool vnc = FALSE;
   const uint32 level = LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG_01);

   for (uint32 i = 0; i < n; i++) {
      if (data[i] == SEC_NONE) {
         Log_Level(level, "KVNCDecodeAuth: Server offered SecurityType: VNCAuthNone (%d)\n",
                   data[i]);
         none = TRUE;
      } else if (data[i] == SEC_VNC) {
         Log_Level(level, "KVNCDecodeAuth: Server offered SecurityType: VNCAuthVNC (%d)\n",
                   data[i]);
         vnc = TRUE;
      } else {
         Log_Level(level, "KVNCDecodeAuth: Server offered SecurityType: Unknown (%d)\n",
                   data[i]);
      }
   }

   if (none) {
      static const uint8 choice = SEC_NONE;
      KVNCStatus status = SendCopy(d, &choice, 1);
      if (status != KVNC_STATUS_SUCCESS) {
         return status;
      }
      if (d->minorVersion == 8) {
         KVNCDecodeReadNext(d, 4, ReadSecurityResult);
         return KVNC_STATUS_SUCCESS;
      }
      return SendClientInit(d);
   }
   if (vnc) {
      static const uint8 choice = SEC_VNC;
      KVNCStatus status = SendCopy(d, &choice, 1);
      if (status == KVNC_STATUS_SUCCESS) {
         KVNCDecodeReadNext(d, CHALLENGE_SIZE, ReadChallenge);
      }
      return status;
   }
   Log_Warning("VNC Client: Server does not support known VNC Authentication\n");
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


uint8
ReverseBits(uint8 b)
{
   b = (uint8)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
   b = (uint8)((b & 0xCC) >> 2 | (b & 0x33) << 2);
   b = (uint8)((b & 0xAA) >> 1 | (b & 0x55) << 1);
   return b;
}

}  // namespace


/*
 * The response to a challenge: each 8-byte half encrypted on its own with
 * the password's first eight bytes, zero-padded and bit-reversed, as the
 * DES key. Exposed for the tests, which check it against a reference.
 */
void
KVNCDecodeAuthResponse(const char *password, const uint8 challenge[16], uint8 response[16])
{
   char padded[KVNC_MAX_PASSWORD + 1] = {};
   DES_cblock key;
   DES_key_schedule schedule;

   strncpy(padded, password, KVNC_MAX_PASSWORD);
   for (int i = 0; i < 8; i++) {
      key[i] = ReverseBits((uint8)padded[i]);
   }
   DES_set_key_unchecked(&key, &schedule);
   for (int half = 0; half < 2; half++) {
      DES_ecb_encrypt((const_DES_cblock *)(challenge + 8 * half),
                      (DES_cblock *)(response + 8 * half), &schedule, DES_ENCRYPT);
   }
   OPENSSL_cleanse(padded, sizeof padded);
   OPENSSL_cleanse(key, sizeof key);
   OPENSSL_cleanse(&schedule, sizeof schedule);
}


namespace {

KVNCStatus
ReadChallenge(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   const char *password = d->password;
   if (password == NULL) {
      Log_Info("KVNCDecodeAuth: Server requires a password, but none was provided.\n");
      Log_Info("KVNCDecodeAuth: Attempting empty password...\n");
      password = "";
   }
   if (strlen(password) > KVNC_MAX_PASSWORD) {
      Log_Warning("VNC Client: Password exceeds maximum size of %d characters.\n",
                  KVNC_MAX_PASSWORD);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   uint8 *response = (uint8 *)malloc(CHALLENGE_SIZE);
   if (response == NULL) {
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   KVNCDecodeAuthResponse(password, data, response);
   KVNCDecodeSend(d, response, CHALLENGE_SIZE);
   KVNCDecodeReadNext(d, 4, ReadSecurityResult);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadSecurityResult(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if (KVNCGet32(data) == 0) {
      return SendClientInit(d);
   }
   Log_Warning("VNC Client: Authentication denied by server.\n");
   if (d->minorVersion == 8) {
      KVNCDecodeReadNext(d, 4, ReadReasonLength);
      return KVNC_STATUS_SUCCESS;
   }
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


/*
 * The reason is read up to 1024 bytes and logged; a longer one is
 * skipped piece by piece afterwards, so that a server cannot make the
 * client buffer up to 2 GiB for a text that only ends the connection.
 */
KVNCStatus
ReadReasonLength(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 length = KVNCGet32(data);
   if (length == 0) {
      Log_Info("KVNCDecodeAuth: Server did not provide a reason string.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCDecodeReadNext(d, length < REASON_LOG_MAX ? length : REASON_LOG_MAX, ReadReason);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadReason(KVNCDecode *d, uint8 *data, uint32 n)
{
   char text[REASON_LOG_MAX + 1];
   memcpy(text, data, n);
   text[n] = '\0';
   Log_Info("KVNCDecodeAuth: Server Authentication Failure Reason: %s\n", text);
   Log_Info("KVNCDecodeAuth: Authentication failed.\n");
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


/*
 * The desktop name is dropped unread, at most 4096 bytes at a time, so
 * that its announced length (up to 2 GiB) never has to be buffered.
 */
KVNCStatus
SkipName(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   d->skipLeft -= n;
   if (d->skipLeft > 0) {
      KVNCDecodeReadNext(d, d->skipLeft < NAME_PIECE ? d->skipLeft : NAME_PIECE, SkipName);
      return KVNC_STATUS_SUCCESS;
   }
   return KVNCDecodeServerInitDone(d);
}

}  // namespace


KVNCStatus
KVNCDecodeReadVersion(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   static const char prefix[] = "RFB 003.";
   const char *reply;

   if (memcmp(data, prefix, sizeof prefix - 1) != 0) {
      /* No version and no security: these bytes begin ServerInit. */
      KVNCDecodeReadAgain(d, SERVER_INIT_SIZE, KVNCDecodeReadServerHeader);
      return KVNC_STATUS_SUCCESS;
   }
   if (memcmp(data, "RFB 003.007\n", 12) == 0) {
      d->minorVersion = 7;
      reply = "RFB 003.007\n";
   } else if (memcmp(data, "RFB 003.008\n", 12) == 0 ||
              memcmp(data, "RFB 003.889\n", 12) == 0) {
      d->minorVersion = 8;
      reply = "RFB 003.008\n";
   } else {
      Log_Warning("VNC Client: Unknown RFB Protocol version %.12s", (const char *)data);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   Log_Info("VNC Client: RFB Protocol server version %.12s", (const char *)data);
   KVNCStatus status = SendCopy(d, reply, 12);
   if (status == KVNC_STATUS_SUCCESS) {
      KVNCDecodeReadNext(d, 1, ReadSecurityCount);
   }
   return status;
}


KVNCStatus
KVNCDecodeReadServerHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCPixelFormat pf;
   memcpy(&pf, data + 4, sizeof pf);

   if (Log_IsLevelEnabled(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG + 2))) {
      Log_Info("KVNCDecode: KVNCDecodeReadServerHeader\n");
      KVNCUtil_LogPixelFormat(&pf);
   }
   if (!KVNCUtil_PixelFormatSupported(&pf)) {
      Log_Warning("KVNCDecode: KVNCDecodeReadServerHeader received unsupported/invalid "
                  "mode!\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   uint32 nameLength = KVNCGet32(data + 20);
   if ((uint64)SERVER_INIT_SIZE + nameLength >= 0x7FFFFFFF) {
      return KVNC_PROTOCOL_ERROR(d);
   }

   KVNCScreen screen = { 0, 0, KVNCGet16(data), KVNCGet16(data + 2), 0 };
   KVNCStatus status = KVNCDecodeSetMode(d, screen.width, screen.height, &pf, &screen, 1);
   if (status != KVNC_STATUS_SUCCESS) {
      return status;
   }
   memcpy(d->serverInit, data, SERVER_INIT_SIZE);
   if (nameLength > 0) {
      d->skipLeft = nameLength;
      KVNCDecodeReadNext(d, nameLength < NAME_PIECE ? nameLength : NAME_PIECE, SkipName);
      return KVNC_STATUS_SUCCESS;
   }
   return KVNCDecodeServerInitDone(d);
}
