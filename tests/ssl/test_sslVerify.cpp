/*
 * test_sslVerify.cpp --
 *
 *    Certificate verification: the library's start-up lines, thumbprints,
 *    the decisions of client handshakes against openssl s_server, trust
 *    that stays with its connection, revocation lists fetched from a
 *    python3 HTTP server, the problem mask of one certificate, and the
 *    parsers of PEM lists, URLs and HTTP answers.
 */

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "hostinfo.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "sslLibInt.h"
#include "sslPki.h"
#include "sslVerify.h"
#include "str.h"
#include "testFiles.h"

namespace {

/* A record with its trusted certificates kept alive beside it. */
struct Verify {
   // Value-initialised, so a field that no test sets is zero or NULL, and verifyResult starts at
   // 0. A refused handshake reads 1, so the two can be told apart.
   SSLVerifyParam param = {};
   // The strings own the PEM text, and param.trustedCerts points into pemPtrs, which points into
   // them. The record must therefore be used in place, while this object lives; a copy would still
   // point at the first object's array.
   std::vector<std::string> pems;
   std::vector<char *> pemPtrs;

   Verify(const std::string &host, const std::string &thumb = "",
          uint32 mode = SSL_VERIFY_MODE_NORMAL)
   {
      Str_Strcpy(param.hostName, host.c_str(), sizeof param.hostName);
      Str_Strcpy(param.thumbprint, thumb.c_str(), sizeof param.thumbprint);
      param.verifyMode = mode;
   }

   // Can be chained, and the order of the calls is the order of the list, so the first certificate
   // has index 0.
   Verify &Trust(const std::string &pem)
   {
      pems.push_back(pem);
      // The pointers are taken afresh on each call. Growing pems may move the strings, and a short
      // string can hold its characters inside the object itself, so an older pointer could be left
      // dangling.
      pemPtrs.clear();
      for (std::string &p : pems) {
         pemPtrs.push_back(p.data());
      }
      param.trustedCerts = pemPtrs.data();
      param.numTrustedCerts = (int)pemPtrs.size();
      return *this;
   }

   Verify &Crl()
   {
      param.checkCrl = TRUE;
      return *this;
   }
};


/* A client handshake on a fresh connection; TRUE when it completed. */
bool
Handshake(int port, SSLVerifyParam *param, SSL_CTX *ctx = nullptr)
{
   // FALSE also covers a failed connect or set-up, not just a refused certificate. The reason for
   // a refusal is read from the caller's record afterwards.
   int fd = ConnectLoopback(port);
   SSL *ssl = SSL_new(ctx != nullptr ? ctx : SSL_DefaultContext());
   bool ok = false;

   if (fd >= 0 && ssl != nullptr && SSLPrepareVerify(ssl, param) &&
       SSL_set_fd(ssl, fd) == 1) {
      ok = SSL_connect(ssl) == 1;
   }
   // The detach needs a live SSL, so it has to come before SSL_free.
   SSLDetachVerify(ssl);
   // SSL_set_fd leaves the descriptor with the caller: SSL_free does not close it, hence the
   // separate close below.
   SSL_free(ssl);
   if (fd >= 0) {
      close(fd);
   }
   // OpenSSL's error queue belongs to the thread. What a refused handshake leaves there would
   // otherwise be seen by the next TLS call of the same test.
   ERR_clear_error();
   return ok;
}


// Asks the command line tool, so that the library's thumbprints are compared with a value it did
// not compute itself. An output line such as "sha1 Fingerprint=AB:CD" gives "AB:CD"; the result is
// empty if the tool cannot be started or prints no "=".
std::string
OpensslFingerprint(const std::string &path, const char *digest)
{
   std::string cmd = std::string("openssl x509 -noout -fingerprint -") + digest +
                     " -in " + path;
   std::string out;
   char buf[512];
   FILE *p = popen(cmd.c_str(), "r");

   while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
      out += buf;
   }
   if (p != nullptr) {
      pclose(p);
   }
   size_t eq = out.find('=');
   if (eq == std::string::npos) {
      return "";
   }
   out = out.substr(eq + 1);
   // The tool ends its line with a newline, which would spoil the exact comparisons made with the
   // result.
   while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
      out.pop_back();
   }
   return out;
}


// GoogleTest builds a new fixture for each test, but the fetch time-out and the preferences belong
// to the process. SetUp puts them back, so a revocation case that chose strict mode or a short
// time-out does not change the tests after it.
class SslVerifyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      SSL_InitDefault();
      // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on the
      // certificates being there.
      ASSERT_TRUE(TestPki::Get().Ok()) << TestPki::Get().Problem();
      /* A list fetched from the test's own server comes well within it, even on a loaded machine. */
      SSLSetCrlFetchTimeoutMs(60000);
      Preference_SetFromString("ssl.crl.required=FALSE", TRUE);
      Preference_SetFromString("ssl.crl.mode=lenient", TRUE);
   }

   TestPki &pki = TestPki::Get();
};


/* Start-up lines, each in a process of its own: the library starts once. */
TEST(SslInit, LogsListsAndProtocolFlags)
{
   // The flags switch versions off. Adding TLS1.1 to the list takes 0x36000000 to 0x26000000, so
   // one bit, 0x10000000, is cleared, and the upper-case spelling is understood though the line
   // logs it unchanged. A list of tls1.3 alone gives the same flags as an empty one.
   static const struct {
      const char *protocols;   /* NULL: the default */
      const char *line;
   } cases[] = {
      {nullptr, "lib/ssl: protocol list tls1.2 (openssl flags 0x36000000)\n"},
      {"TLS1.1, tls1.2", "lib/ssl: protocol list TLS1.1, tls1.2 (openssl flags 0x26000000)\n"},
      {"tls1.3", "lib/ssl: protocol list tls1.3 (openssl flags 0x3e000000)\n"},
      {"", "lib/ssl: protocol list  (openssl flags 0x3e000000)\n"},
   };

   for (const auto &c : cases) {
      // The child reports by its returned text, empty when its checks held. A failed EXPECT inside
      // it would be recorded in the child's own process and not in this one.
      std::string answer = RunInChild([&c]() -> std::string {
         LogCapture capture;
         // The start-up lines are written during SSL_Init, so the capture has to be in place
         // before it.
         CHILD_CHECK(capture.AttachAlone(), "capture");
         SSL_Exit();   /* earlier tests of this process may have started it */
         SSLForgetConfiguredLists();
         // The preference state is created first, then filled, and only then read by SSL_Init; a
         // protocol list set after the start would not appear in the logged line.
         Preference_CreateState();
         if (c.protocols != nullptr) {
            Preference_SetFromString((std::string("tls.protocols=") + c.protocols).c_str(),
                                     TRUE);
         }
         SSL_Init(nullptr, "/usr/lib/tessil", "libdir");
         CHILD_CHECK(capture.Matching(c.line).size() == 1, capture.All());
         if (c.protocols == nullptr) {
            CHILD_CHECK(capture.Matching("lib/ssl: cipher list "
                                         "ECDHE+AESGCM:RSA+AESGCM:ECDHE+AES:RSA+AES\n")
                           .size() == 1, capture.All());
            CHILD_CHECK(capture.Matching("lib/ssl: curves list "
                                         "prime256v1:secp384r1:secp521r1\n").size() == 1,
                        capture.All());
         }
         CHILD_CHECK(SSL_IsInitialized(), "initialised");
         return "";
      });
      EXPECT_EQ(answer, "") << (c.protocols ? c.protocols : "default");
   }
}


TEST(SslInit, FipsRequestOnlyWarns)
{
   std::string answer = RunInChild([]() -> std::string {
      LogCapture capture;
      CHILD_CHECK(capture.AttachAlone(), "capture");
      SSL_Exit();
      // The request is made before SSL_Init, which answers it with one warning and goes on: the
      // default context exists and the mode stays off.
      SSL_EnableFIPSMode();
      SSL_Init(nullptr, nullptr, nullptr);
      CHILD_CHECK(capture.Matching("FIPS mode cannot be enabled, as the current version "
                                   "of OpenSSL does not support it").size() == 1,
                  capture.All());
      CHILD_CHECK(SSL_IsInitialized() && SSL_DefaultContext() != nullptr, "init went on");
      CHILD_CHECK(!SSL_IsFIPSMode(), "no FIPS mode");
      return "";
   });
   EXPECT_EQ(answer, "");
}


TEST(SslInit, RandomBytes)
{
   unsigned char buf[64] = {};
   unsigned char zero[64] = {};

   // The function returns 0 for success and 1 for a refusal, unlike the TRUE and FALSE of its
   // neighbours.
   EXPECT_EQ(SSL_RandomBytes(buf, sizeof buf), 0);
   // 64 random bytes are all zero with a chance of 1 in 2^512, so this fails in practice only if
   // nothing was written.
   EXPECT_NE(memcmp(buf, zero, sizeof buf), 0);
   /* 2^31 bytes and more are refused; a missing buffer is not touched. */
   EXPECT_EQ(SSL_RandomBytes(nullptr, 1UL << 31), 1);
   memset(buf, 0xAA, sizeof buf);
   EXPECT_EQ(SSL_RandomBytes(buf, 0), 0);
}


TEST_F(SslVerifyTest, ThumbprintsMatchTheOpensslTool)
{
   // The reference belongs to the test, which gives it back with X509_free at the end.
   X509 *cert = pki.Cert("server");
   char sha1[SSL_THUMBPRINT_SIZE];
   char sha256[SSL_THUMBPRINT_SIZE];

   ASSERT_NE(cert, nullptr);
   ASSERT_TRUE(SSL_GetCertThumbprint(cert, sha1, sizeof sha1));
   ASSERT_TRUE(SSL_GetCertThumbprintWithDigest(cert, "sha256", sha256, sizeof sha256));
   // Two hex digits for each byte and a colon between bytes: SHA-1 has 20 bytes, 40 + 19 = 59
   // characters; SHA-256 has 32 bytes, 64 + 31 = 95.
   EXPECT_EQ(strlen(sha1), 59u);
   EXPECT_EQ(strlen(sha256), 95u);
   // One side is a std::string, so EXPECT_EQ compares the text and not the addresses.
   EXPECT_EQ(sha1, OpensslFingerprint(pki.Path("server.pem"), "sha1"));
   EXPECT_EQ(sha256, OpensslFingerprint(pki.Path("server.pem"), "sha256"));

   /* The expected text's length picks the digest. */
   char out[SSL_THUMBPRINT_SIZE];
   // With no expected text there is no length to go by, and SHA-1 is used. The 95 characters
   // passed next select SHA-256.
   EXPECT_EQ(SSLThumbprintForExpected(cert, "", out, sizeof out), SSL_THUMBPRINT_SHA1);
   EXPECT_STREQ(out, sha1);
   EXPECT_EQ(SSLThumbprintForExpected(cert, sha256, out, sizeof out),
             SSL_THUMBPRINT_SHA256);
   EXPECT_STREQ(out, sha256);

   // 99 is none of the expected types, so a call that returned TRUE without writing the type would
   // be noticed.
   uint32 type = 99;
   char name[16];
   EXPECT_TRUE(SSL_ThumbprintTypeOfDigest("sha384", &type));
   EXPECT_EQ(type, SSL_THUMBPRINT_SHA384);
   EXPECT_FALSE(SSL_ThumbprintTypeOfDigest("md5", &type));
   EXPECT_TRUE(SSL_ThumbprintDigestName(SSL_THUMBPRINT_SHA512, name, sizeof name));
   EXPECT_STREQ(name, "sha512");
   EXPECT_FALSE(SSL_ThumbprintDigestName(5, name, sizeof name));

   SSLCertInfo *info = SSL_GetDERCert(cert);
   ASSERT_NE(info, nullptr);
   EXPECT_STREQ(info->thumbprint, sha1);
   DynBuf pem;
   DynBuf_Init(&pem);
   EXPECT_TRUE(SSL_DERToPEM(info->der, info->derLen, &pem));
   // The round trip from DER must give the PEM file byte for byte, line breaks included. The
   // string is built from the buffer's size, so no terminating NUL is needed.
   EXPECT_EQ(std::string((char *)pem.data, pem.size), pki.Pem("server"));
   DynBuf_Destroy(&pem);
   SSL_FreeCertInfo(info);
   X509_free(cert);
}


/* Decisions of client handshakes. */

struct DecisionCase {
   // Becomes the test's name suffix, so it must be unique within the table and hold only letters,
   // digits and underscores.
   const char *name;
   const char *server;     /* certificate s_server presents */
   const char *host;
   const char *thumbFrom;  /* "sha1" or "sha256" of the server's certificate, or "" */
   // The rows write the mode as a number: 0 is the normal mode, 1 records problems without
   // refusing, 2 accepts by thumbprint only.
   uint32 mode;
   bool trustRoot;
   bool accepted;
   // Also a number in the rows: 1 goes with a refusal, 3 with problems recorded but let through, 4
   // with a matching thumbprint and 5 with a trusted chain and name.
   uint32 result;
};

// The fixture is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in Test a second time.
class SslDecisionTest : public SslVerifyTest,
                        public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(SslDecisionTest, Handshake)
{
   const DecisionCase &c = GetParam();
   TestPeer server;
   int port;

   ASSERT_TRUE(pki.StartServer(server, c.server, &port));
   std::string thumb = c.thumbFrom[0] == '\0'
                          ? ""
                          : OpensslFingerprint(pki.Path(std::string(c.server) + ".pem"),
                                               c.thumbFrom);
   Verify v(c.host, thumb, c.mode);
   if (c.trustRoot) {
      v.Trust(pki.Pem("root"));
   }

   EXPECT_EQ(Handshake(port, &v.param), c.accepted);
   EXPECT_EQ(v.param.verifyResult, c.result);
   // Result 3 is left out on purpose: such a connection is accepted too, but its problems stay in
   // the record.
   if (c.result == SSL_VERIFY_ACCEPTED_THUMBPRINT || c.result == SSL_VERIFY_ACCEPTED_CHAIN) {
      EXPECT_STREQ(v.param.problemText, "");
      EXPECT_EQ(v.param.problemMask, 0u);
   }
   // The actual thumbprint is reported in the digest of the expected one, so both texts can be
   // compared directly.
   if (c.thumbFrom[0] != '\0') {
      EXPECT_STREQ(v.param.actualThumbprint, thumb.c_str());
      EXPECT_EQ(v.param.digestType, strcmp(c.thumbFrom, "sha1") == 0
                                       ? SSL_THUMBPRINT_SHA1 : SSL_THUMBPRINT_SHA256);
   }
}

// The rows show which evidence outweighs which. A matching thumbprint is enough with an untrusted
// chain and the wrong host, as with "elsewhere". In mode 2 the reverse holds: a trusted chain and
// the right name do not help without a thumbprint. An empty host is refused even with a trusted
// chain.
INSTANTIATE_TEST_SUITE_P(
   Cases, SslDecisionTest,
   ::testing::Values(
      DecisionCase{"SelfSignedSha1Thumbprint", "self", "localhost", "sha1", 0, false, true, 4},
      DecisionCase{"SelfSignedSha256Thumbprint", "self", "elsewhere", "sha256", 0, false,
                   true, 4},
      DecisionCase{"SelfSignedNoThumbprint", "self", "localhost", "", 0, false, false, 1},
      DecisionCase{"ChainAndName", "server", "localhost", "", 0, true, true, 5},
      DecisionCase{"ChainAndAddress", "server", "127.0.0.1", "", 0, true, true, 5},
      DecisionCase{"UntrustedRoot", "server", "localhost", "", 0, false, false, 1},
      DecisionCase{"EmptyHostNeverMatches", "server", "", "", 0, true, false, 1},
      DecisionCase{"WrongHostRecordOnly", "server", "wrong.example", "", 1, true, true, 3},
      DecisionCase{"ThumbprintOnlyWithoutThumbprint", "server", "localhost", "", 2, true,
                   false, 1},
      DecisionCase{"ThumbprintOnlyWithThumbprint", "server", "wrong.example", "sha1", 2,
                   false, true, 4},
      DecisionCase{"ClientOnlyUsage", "client", "localhost", "", 0, true, false, 1},
      DecisionCase{"ClientOnlyUsageRecordOnly", "client", "localhost", "", 1, true, true, 3}),
   [](const ::testing::TestParamInfo<DecisionCase> &info) { return info.param.name; });


TEST_F(SslVerifyTest, WrongHostNameProblemText)
{
   TestPeer server;
   int port;

   ASSERT_TRUE(pki.StartServer(server, "server", &port));
   Verify v("wrong.example");
   v.Trust(pki.Pem("root"));
   EXPECT_FALSE(Handshake(port, &v.param));
   EXPECT_STREQ(v.param.problemText,
                "The remote host certificate has these problems:\n\n"
                "* Host name does not match the subject name(s) in certificate.");
   // Compared as a whole and not by one bit, so a chain problem creeping in beside the name would
   // fail the test.
   EXPECT_EQ(v.param.problemMask, SSL_PROBLEM_HOST_MISMATCH);
   EXPECT_TRUE(v.param.chainOk);   /* only the name failed */
   EXPECT_EQ(v.param.checkState & SSL_CHECK_HOST_MATCHED, 0u);
}


TEST_F(SslVerifyTest, TrustStaysWithItsConnection)
{
   TestPeer server;
   int port;

   ASSERT_TRUE(pki.StartServer(server, "server", &port));
   Verify trusting("localhost");
   trusting.Trust(pki.Pem("root"));
   // The trusting handshake has to come first. Had it put its root into the shared context, the
   // plain handshake after it would be accepted.
   EXPECT_TRUE(Handshake(port, &trusting.param));
   EXPECT_EQ(trusting.param.verifyResult, SSL_VERIFY_ACCEPTED_CHAIN);

   /* The same default context, without the certificates. */
   Verify plain("localhost");
   EXPECT_FALSE(Handshake(port, &plain.param));
   EXPECT_EQ(plain.param.verifyResult, SSL_VERIFY_REFUSED);
   EXPECT_FALSE(plain.param.chainOk);
   // 0x8000000 is the server certificate's bit for OpenSSL error 20, no local issuer found;
   // ChainErrorBits below holds the pair.
   EXPECT_NE(plain.param.problemMask & 0x8000000u, 0u) << std::hex << plain.param.problemMask;

   /* Nor does a revocation check installed for one connection stay. */
   Verify checking("localhost");
   checking.Trust(pki.Pem("root")).Crl();
   EXPECT_TRUE(Handshake(port, &checking.param));
   EXPECT_EQ(X509_STORE_get_check_revocation(SSL_CTX_get_cert_store(SSL_DefaultContext())),
             nullptr);
}


TEST_F(SslVerifyTest, BadTrustedCertificatesAreSkipped)
{
   TestPeer server;
   int port;
   LogCapture capture;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_TRUE(pki.StartServer(server, "server", &port));
   Verify v("localhost");
   v.Trust("not a certificate").Trust(pki.Pem("root"));
   EXPECT_TRUE(Handshake(port, &v.param));
   // The number in the line is the index in the list. The bad entry comes first, so the accepted
   // handshake also shows that reading goes on after it.
   EXPECT_EQ(capture.Matching("SSL: Invalid certificate in list (0).\n").size(), 1u);

   /* An empty list trusts nothing. */
   Verify none("localhost");
   none.param.trustedCerts = none.pemPtrs.data();
   none.param.numTrustedCerts = 0;
   static char *empty[1] = {nullptr};
   // The array is there but the count is 0, so its NULL entry must not be read.
   none.param.trustedCerts = empty;
   EXPECT_FALSE(Handshake(port, &none.param));
}


/* Revocation. */

struct CrlCase {
   const char *name;
   const char *server;
   const char *mode;      /* ssl.crl.mode */
   bool required;         /* ssl.crl.required */
   bool accepted;
   // May be part of a line: the HTTPS row stops before the port, which is not known when the table
   // is written.
   const char *logLine;   /* a line that must be logged, or "" */
};

class SslCrlTest : public SslVerifyTest, public ::testing::WithParamInterface<CrlCase> {};

TEST_P(SslCrlTest, Handshake)
{
   const CrlCase &c = GetParam();
   TestPeer server;
   LogCapture capture;
   int port;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_TRUE(pki.StartServer(server, c.server, &port));
   // Overrides what SetUp chose, and must come before the handshake that it is to govern.
   Preference_SetFromString((std::string("ssl.crl.mode=") + c.mode).c_str(), TRUE);
   Preference_SetFromString(c.required ? "ssl.crl.required=TRUE" : "ssl.crl.required=FALSE",
                            TRUE);
   /* Only a server that never answers is waited out: there the time-out is short. */
   bool silent = strcmp(c.server, "silent") == 0;
   if (silent) {
      SSLSetCrlFetchTimeoutMs(600);
   }
   Verify v("localhost");
   v.Trust(pki.Pem("root")).Crl();

   // A monotonic clock, so that setting the machine's time during the wait cannot distort the
   // measurement.
   int64 start = Hostinfo_MonotonicTimeNS();
   EXPECT_EQ(Handshake(port, &v.param), c.accepted) << v.param.problemText;
   int64 elapsedMs = (Hostinfo_MonotonicTimeNS() - start) / 1000000;

   if (silent) {
      /*
       * Two lists at most, each given up after the fetch time-out, where the
       * silent server would hold the handshake until the test ends; the
       * margin is a loaded machine's.
       */
      EXPECT_GE(elapsedMs, SSLGetCrlFetchTimeoutMs());
      // With a time-out of 600 ms the handshake has to take at least 600 ms and less than 2 * 600
      // + 30000 = 31200 ms.
      EXPECT_LT(elapsedMs, 2 * SSLGetCrlFetchTimeoutMs() + 30000);
   }
   if (c.logLine[0] != '\0') {
      EXPECT_EQ(capture.Matching(c.logLine).size(), 1u) << capture.All();
   }
}

// Lenient mode forgives a list that cannot be had, strict mode does not, and a revoked certificate
// is refused even in lenient mode. A certificate naming no distribution point passes in strict
// mode; only ssl.crl.required refuses it. Mode "off" lets the revoked one through although the
// record asks for the check.
INSTANTIATE_TEST_SUITE_P(
   Cases, SslCrlTest,
   ::testing::Values(
      CrlCase{"GoodStrict", "server", "strict", false, true, ""},
      CrlCase{"RevokedLenient", "revoked", "lenient", false, false, ""},
      CrlCase{"RevokedOff", "revoked", "off", false, true, ""},
      CrlCase{"NoPointStrict", "nocdp", "strict", false, true, ""},
      CrlCase{"NoPointRequired", "nocdp", "lenient", true, false, ""},
      CrlCase{"HttpsPointLenient", "https", "lenient", false, true,
              "SSLVerifyLinux: Illegal CRL Distribution Point URL: https://127.0.0.1:"},
      CrlCase{"HttpsPointStrict", "https", "strict", false, false, ""},
      CrlCase{"SilentServerLenient", "silent", "lenient", false, true, ""},
      CrlCase{"SilentServerStrict", "silent", "strict", false, false, ""},
      CrlCase{"ListOfAnotherIssuerStrict", "wrongissuer", "strict", false, false,
              "is not of the certificate's issuer"}),
   [](const ::testing::TestParamInfo<CrlCase> &info) { return info.param.name; });


TEST_F(SslVerifyTest, RevokedProblemIsRecorded)
{
   TestPeer server;
   int port;

   ASSERT_TRUE(pki.StartServer(server, "revoked", &port));
   // Recording mode lets the handshake finish, so the test can show that a revocation is noted
   // even where it does not refuse.
   Verify v("localhost", "", SSL_VERIFY_MODE_RECORD_ONLY);
   v.Trust(pki.Pem("root")).Crl();
   EXPECT_TRUE(Handshake(port, &v.param));
   EXPECT_EQ(v.param.verifyResult, SSL_VERIFY_ACCEPTED_RECORDED);
   EXPECT_NE(v.param.problemMask & 0x1000000u, 0u);   /* revoked */
   EXPECT_NE(strstr(v.param.problemText, "certificate revoked"), nullptr)
      << v.param.problemText;
}


/* Problems of one certificate, without a handshake. */

struct CertErrorsRun {
   std::string host = "localhost";
   std::string thumbprint;
   // Starts with every bit set, since 0 means no problems: a hook that was never called cannot
   // pass for a clean certificate.
   uint64 mask = ~0ULL;
   int calls = 0;
};

int
CollectProblems(X509_STORE_CTX *storeCtx, X509 *cert, void *data)
{
   CertErrorsRun *run = (CertErrorsRun *)data;

   // Each call overwrites the mask, so the count is needed to show that the mask stands for the
   // whole verification.
   run->calls++;
   run->mask = SSL_GetCertErrors(storeCtx, cert, nullptr, run->host.c_str(),
                                 run->thumbprint.c_str());
   // Returned whatever was found; the problems reach the test through the run and not through this
   // value.
   return 1;
}

// Builds a chain check without any connection: the root is trusted, the intermediate is only
// offered as untrusted help, and the hook leaves its answer in run. The caller fills in host and
// thumbprint beforehand.
uint64
CertErrors(TestPki &pki, const std::string &name, CertErrorsRun &run)
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_method());
   X509 *root = pki.Cert("root");
   X509 *inter = pki.Cert("inter");
   X509 *cert = pki.Cert(name);
   STACK_OF(X509) *untrusted = sk_X509_new_null();
   X509_STORE_CTX *storeCtx = X509_STORE_CTX_new();

   // The stack takes over this reference, so inter is released by sk_X509_pop_free below.
   // X509_STORE_add_cert takes a reference of its own, which is why root is freed separately.
   sk_X509_push(untrusted, inter);
   X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
   // Has to precede X509_STORE_CTX_init, which copies the store's callbacks; a hook installed
   // later would not reach this verification.
   SSL_SetupCertErrorsContext(ctx, CollectProblems, &run);
   X509_STORE_CTX_init(storeCtx, SSL_CTX_get_cert_store(ctx), cert, untrusted);
   X509_verify_cert(storeCtx);

   // Freed first, because it refers to the certificate, the untrusted stack and the store that go
   // after it.
   X509_STORE_CTX_free(storeCtx);
   sk_X509_pop_free(untrusted, X509_free);
   X509_free(cert);
   X509_free(root);
   SSL_CTX_free(ctx);
   ERR_clear_error();
   return run.mask;
}

TEST_F(SslVerifyTest, CertErrorsOfOneCertificate)
{
   static const struct {
      const char *cert;
      const char *host;
      uint64 mask;
   } cases[] = {
      {"server", "localhost", 0},
      {"server", "127.0.0.1", 0},
      {"server", "wrong.example", SSL_PROBLEM_HOST_MISMATCH},
      {"server", "", SSL_PROBLEM_HOST_MISMATCH},
      {"small", "localhost", SSL_PROBLEM_KEY_TOO_SMALL},
      {"sha1", "localhost", SSL_PROBLEM_UNSAFE_DIGEST},
      {"client", "localhost", SSL_PROBLEM_NOT_SERVER_AUTH},
      /* Self-issued, and the chain check's self-signed error (also 0x1). */
      {"self", "localhost", SSL_PROBLEM_SELF_ISSUED},
   };

   for (const auto &c : cases) {
      CertErrorsRun run;

      run.host = c.host;
      EXPECT_EQ(CertErrors(pki, c.cert, run), c.mask) << c.cert << " " << c.host;
      // One call for a verification, however many certificates or errors it meets.
      EXPECT_EQ(run.calls, 1) << c.cert;
   }

   // The same self-signed certificate as in the last row, but a matching thumbprint clears its
   // problem, so the mask falls to 0.
   CertErrorsRun matching;
   matching.thumbprint = OpensslFingerprint(pki.Path("self.pem"), "sha1");
   EXPECT_EQ(CertErrors(pki, "self", matching), 0u);
}


TEST_F(SslVerifyTest, ChainErrorBits)
{
   // The same error has one bit for the server's certificate and often another for the rest of the
   // chain, mostly 20 places lower: error 20 gives 0x80 << 20 = 0x8000000. Error 36 breaks that
   // pattern, 18 and 50 use one bit for both, and 1 and 66 share the top bit.
   static const struct {
      int code;
      uint64 server;
      uint64 other;
   } rows[] = {
      {0, 0, 0},
      {1, 0x8000000000000000ULL, 0x8000000000000000ULL},
      {20, 0x8000000, 0x80},
      {33, 0x10000000, 0x100},
      {39, 0x2000000, 0x20},
      {12, 0x400000, 0x4},
      {40, 0x4000000, 0x40},
      {18, 0x1, 0x1},
      {23, 0x1000000, 0x10},
      {25, 0x20000000, 0x200},
      {28, 0x40000000, 0x400},
      {36, 0x10000000000ULL, 0x200000},
      {50, 0x800000000ULL, 0x800000000ULL},
      {66, 0x8000000000000000ULL, 0x8000000000000000ULL},
   };

   for (const auto &r : rows) {
      EXPECT_EQ(SSLVerifyErrorToProblems(r.code, TRUE), r.server) << r.code;
      EXPECT_EQ(SSLVerifyErrorToProblems(r.code, FALSE), r.other) << r.code;
   }
}


/* Parsers of outside text. */

TEST(SslParse, SplitCertList)
{
   std::string one = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
   SSLCertList list;
   LogCapture capture;

   ASSERT_TRUE(capture.AttachAlone());
   ASSERT_TRUE(SSLSplitCertList(("junk\n" + one + "\nmore\n" + one + "\n").c_str(), &list));
   ASSERT_EQ(list.count, 2);
   // Text around the blocks is dropped, and an entry ends with a newline.
   EXPECT_EQ(std::string(list.certs[0]), one + "\n");
   SSLFreeCertList(&list);
   EXPECT_EQ(list.count, 0);

   // One block without its end fails the whole call, though the block before it is complete.
   EXPECT_FALSE(SSLSplitCertList((one + "\n-----BEGIN CERTIFICATE-----\nAA").c_str(), &list));
   EXPECT_EQ(capture.Matching("SSLSplitCertList: Unmatched BEGIN CERTIFICATE while "
                              "parsing certificate list\n").size(), 1u);

   std::string many;
   // One more than the limit of 200: the surplus is cut off with a warning, and the call still
   // succeeds.
   for (int i = 0; i < 201; i++) {
      many += one + "\n";
   }
   ASSERT_TRUE(SSLSplitCertList(many.c_str(), &list));
   EXPECT_EQ(list.count, 200);
   EXPECT_EQ(capture.Matching("SSLSplitCertList: Maximum certificate count (200) reached; "
                              "not parsing further certificates\n").size(), 1u);
   SSLFreeCertList(&list);
}


TEST(SslParse, HttpUrls)
{
   static const struct {
      const char *url;
      bool ok;
      const char *host;
      unsigned port;
      const char *path;
   } cases[] = {
      {"http://crl.example/ca.crl", true, "crl.example", 80, "/ca.crl"},
      {"http://127.0.0.1:8080/a/b.crl?x=1", true, "127.0.0.1", 8080, "/a/b.crl?x=1"},
      {"HTTP://host", true, "host", 80, "/"},
      {"http://[::1]:81/x", true, "::1", 81, "/x"},
      {"http://host?q", true, "host", 80, "/?q"},
      {"https://host/x", false, "", 0, ""},
      {"ldap://host/x", false, "", 0, ""},
      {"http:///x", false, "", 0, ""},
      {"http://host:0/x", false, "", 0, ""},
      {"http://host:65536/x", false, "", 0, ""},
      {"http://host:8a/x", false, "", 0, ""},
      {"http://user@host/x", false, "", 0, ""},
      {"http://[::1/x", false, "", 0, ""},
      {"http://host/a b", false, "", 0, ""},
      {"http://host/a\r\nX: y", false, "", 0, ""},
   };

   for (const auto &c : cases) {
      std::string host;
      std::string path;
      unsigned port = 0;

      ASSERT_EQ(SSLSplitHttpUrl(c.url, &host, &port, &path), c.ok) << c.url;
      if (c.ok) {
         EXPECT_EQ(host, c.host) << c.url;
         EXPECT_EQ(port, c.port) << c.url;
         EXPECT_EQ(path, c.path) << c.url;
      }
   }
}


TEST(SslParse, HttpResponses)
{
   static const struct {
      const char *text;
      SSLHttpParse result;
      int status;
      // Counts from the start of the answer to the byte after the blank line. In the first row
      // that is 17 + 19 + 2 = 38; bare newlines count one each, so the 404 row has 22 + 2 = 24.
      size_t bodyStart;
      // -1 when the answer states no length, which differs from a stated length of 0.
      int64 bodyLen;
   } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", SSL_HTTP_DONE, 200, 38, 5},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", SSL_HTTP_DONE, 200, 30, -1},
      {"HTTP/1.0 404 Not Found\n\nx", SSL_HTTP_DONE, 404, 24, -1},
      {"HTTP/1.0 200 OK\r\ncontent-length:  7 \r\n\r\n", SSL_HTTP_DONE, 200, 40, 7},
      {"HTTP/1.0 200 OK\r\nContent-Len", SSL_HTTP_NEED_MORE, 0, 0, 0},
      {"", SSL_HTTP_NEED_MORE, 0, 0, 0},
      {"SSH-2.0-x\r\n\r\n", SSL_HTTP_BAD, 0, 0, 0},
      {"HTTP/1.0 2x0 OK\r\n\r\n", SSL_HTTP_BAD, 0, 0, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", SSL_HTTP_BAD, 0, 0, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", SSL_HTTP_BAD, 0,
       0, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", SSL_HTTP_BAD,
       0, 0, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", SSL_HTTP_BAD, 0, 0, 0},
   };

   for (const auto &c : cases) {
      int status = 0;
      size_t bodyStart = 0;
      int64 bodyLen = 0;

      ASSERT_EQ(SSLParseHttpResponse(c.text, strlen(c.text), &status, &bodyStart, &bodyLen),
                c.result) << c.text;
      // For the other two results the outputs have no agreed value, so they are not compared.
      if (c.result == SSL_HTTP_DONE) {
         EXPECT_EQ(status, c.status) << c.text;
         EXPECT_EQ(bodyStart, c.bodyStart) << c.text;
         EXPECT_EQ(bodyLen, c.bodyLen) << c.text;
      }
   }

   /* A head that never ends is refused once it passed the limit. */
   std::string endless = "HTTP/1.0 200 OK\r\n" + std::string(20000, 'a');
   int status;
   size_t bodyStart;
   int64 bodyLen;
   // The 17 + 20000 = 20017 bytes hold no blank line. Asking for more here would let a server keep
   // its reader collecting without end.
   EXPECT_EQ(SSLParseHttpResponse(endless.data(), endless.size(), &status, &bodyStart,
                                  &bodyLen), SSL_HTTP_BAD);
}


TEST_F(SslVerifyTest, DecodesListsInDerAndPem)
{
   std::string der = ReadFile(pki.Path("inter.crl"));
   std::string pem = ReadFile(pki.Path("inter.crl.pem"));

   // Both forms go through the same call with no hint, so the decoder has to tell them apart by
   // their bytes.
   for (const std::string &bytes : {der, pem}) {
      X509_CRL *crl = SSLDecodeCrl((const unsigned char *)bytes.data(), bytes.size());
      ASSERT_NE(crl, nullptr);
      X509_CRL_free(crl);
   }
   EXPECT_EQ(SSLDecodeCrl((const unsigned char *)"garbage", 7), nullptr);
   // The outer DER length promises more bytes than are given, so half a list is refused and not
   // read in part.
   EXPECT_EQ(SSLDecodeCrl((const unsigned char *)der.data(), der.size() / 2), nullptr);

   /* And over HTTP, from the test server. */
   std::string url = "http://127.0.0.1:" + std::to_string(pki.CrlPort()) + "/inter.crl";
   X509_CRL *crl = SSLFetchCrl(url.c_str());
   ASSERT_NE(crl, nullptr);
   X509_CRL_free(crl);
   // A path that the server does not have gives NULL, not a list made from whatever the answer
   // holds.
   EXPECT_EQ(SSLFetchCrl((url + ".missing").c_str()), nullptr);
}

} // namespace
