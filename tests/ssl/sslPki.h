/*
 * sslPki.h --
 *
 *    The world of the TLS tests: a test PKI made by makePki.sh in a scratch
 *    directory, a python3 HTTP server on loopback serving its revocation
 *    lists, a listener that never answers, and openssl s_server peers.
 *    Everything is started by the test and stopped by process id.
 */

#ifndef SSL_TEST_PKI_H
#define SSL_TEST_PKI_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "posixTestUtil.h"

/* A child program, stopped (SIGTERM, then SIGKILL) when the object goes. */
class TestPeer {
public:
   TestPeer() = default;
   ~TestPeer() { Stop(); }
   TestPeer(const TestPeer &) = delete;
   TestPeer &operator=(const TestPeer &) = delete;

   /*
    * Starts argv with its output in logPath. Its standard input is a pipe
    * that stays open (and silent) until Input writes to it or Stop.
    */
   bool Start(const std::vector<std::string> &argv, const std::string &logPath);
   /* Writes text to the peer's standard input. */
   bool Input(const std::string &text);
   void Stop();
   pid_t Pid() const { return mPid; }

private:
   pid_t mPid = -1;
   int mInput = -1;
};

/* A TCP port on 127.0.0.1 that was free a moment ago. */
int FreeLoopbackPort(void);
/* Waits (bounded generously: a loaded machine) until 127.0.0.1:port accepts. */
bool WaitConnectable(int port);
/* A blocking TCP socket connected to 127.0.0.1:port, or -1. */
int ConnectLoopback(int port);

class TestPki {
public:
   /* The PKI of this test process, made at the first call. */
   static TestPki &Get();

   bool Ok() const { return mOk; }
   const std::string &Problem() const { return mProblem; }
   std::string Path(const std::string &name) const { return mDir.Path(name); }
   /* The PEM text of name.pem. */
   std::string Pem(const std::string &name) const;
   /* A new reference to the certificate name.pem; the caller frees it. */
   X509 *Cert(const std::string &name) const;
   int CrlPort() const { return mCrlPort; }

   /*
    * openssl s_server on a free loopback port with the certificate name
    * (its chain file when it has one), answering until stopped. extra
    * options are appended.
    */
   bool StartServer(TestPeer &peer, const std::string &name, int *port,
                    const std::vector<std::string> &extra = {});

private:
   TestPki();
   TempDir mDir{"tessil-ssl"};
   TestPeer mHttp;
   int mCrlPort = -1;
   int mSilentFd = -1;
   bool mOk = false;
   std::string mProblem;
};

#endif /* SSL_TEST_PKI_H */
