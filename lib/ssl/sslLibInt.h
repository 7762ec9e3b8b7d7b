/*
 * sslLibInt.h --
 *
 *    Helpers shared by the files of lib/ssl: the error queue, memory BIOs,
 *    the CA lookups, thumbprints chosen by an expected text, verification
 *    records of handshakes and the revocation-list fetch.
 */

#ifndef SSL_LIB_INT_H
#define SSL_LIB_INT_H

#include <signal.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "ssl.h"

#if OPENSSL_VERSION_NUMBER < 0x30000000L
/* The 3.x name of the call that answers a new reference. */
#define SSL_get1_peer_certificate SSL_get_peer_certificate
#endif
#include "sslVerify.h"

/*
 * Blocks SIGPIPE in the calling thread while it lives, and takes back a
 * SIGPIPE raised meanwhile: the library writes to sockets with write(2),
 * and a peer that went away must give EPIPE, not end the process. A write
 * that wrote everything raised none: Wrote() spares looking for one. A
 * thread that blocks SIGPIPE itself keeps its mask and its signals.
 */
class SSLNoSigpipe {
public:
   SSLNoSigpipe();
   ~SSLNoSigpipe();
   SSLNoSigpipe(const SSLNoSigpipe &) = delete;
   SSLNoSigpipe &operator=(const SSLNoSigpipe &) = delete;

   void Wrote() { mRaisedNone = true; }

private:
   sigset_t mOld;
   bool mWasBlocked;
   bool mRaisedNone = false;
};

/* The library's error code of a session call's result, logged as needed. */
int SSLGetError(SSL *ssl, int result);
/*
 * Forgets the configured lists, so that the next use reads them again.
 * Only for tests: a process otherwise keeps them for its life.
 */
void SSLForgetConfiguredLists(void);
/* Limit of the blocking handshakes, in milliseconds (119 s). */
void SSLSetHandshakeTimeoutMs(int ms);

/* Drains the library's error queue into the log: warnings for level 3. */
void SSLLogErrors(int level);
/* A memory BIO holding a copy of the bytes; NULL (logged) on failure. */
BIO *SSLMemBIO(const void *data, size_t len);
/* Adds the system's CA directories and bundles to a store. */
void SSLAddCALookups(X509_STORE *store);
/*
 * The CA directories and bundles (NULL-terminated lists, kept by the
 * caller) that SSLAddCALookups adds from now on instead of the system's;
 * NULL for the system's again. Set before the library starts.
 */
void SSLSetCALocations(const char *const *dirs, const char *const *bundles);
/* The store index of the problem-collection state. */
int SSLGetStoreIndex(void);

/*
 * The thumbprint of cert with the digest that the length of expected
 * selects (SHA-1 for anything but the lengths of the longer digests);
 * answers the thumbprint type.
 */
uint32 SSLThumbprintForExpected(X509 *cert, const char *expected, char *buf,
                                size_t size);

/* Verification records. */

/*
 * Prepares a client session for a record: the per-connection store (the
 * record's trusted certificates or the context's trust, with the
 * revocation check when asked), the revocation settings from the
 * configuration, the record attached and peer verification requested.
 */
Bool SSLPrepareVerify(SSL *ssl, SSLVerifyParam *param);
/* Detaches the record from the session once the handshake ended. */
void SSLDetachVerify(SSL *ssl);

/* The problem bit of a chain error code. */
uint64 SSLVerifyErrorToProblems(int error, Bool serverCert);
/* Sets error on the store context and asks its callback; TRUE when it let go on. */
Bool SSLReportChainError(X509_STORE_CTX *storeCtx, int error);
/* The revocation check installed into per-connection stores. */
int SSLCheckRevocation(X509_STORE_CTX *storeCtx);

/* Up to 200 PEM certificate blocks of a text, each with a newline and NUL. */
struct SSLCertList {
   int count;
   char **certs;
};
Bool SSLSplitCertList(const char *text, SSLCertList *list);
void SSLFreeCertList(SSLCertList *list);
/*
 * A store holding exactly these PEM certificates; NULL when none could be
 * made (logged). Bad entries are logged and skipped.
 */
X509_STORE *SSLNewTrustedStore(char **pems, int count);

/* Revocation lists over HTTP. */

/* Time-out of one list fetch, connect to last byte, in milliseconds. */
void SSLSetCrlFetchTimeoutMs(int ms);
int SSLGetCrlFetchTimeoutMs(void);

enum SSLHttpParse {
   SSL_HTTP_NEED_MORE,   /* the header is not complete yet */
   SSL_HTTP_DONE,        /* status and body bounds are known */
   SSL_HTTP_BAD,         /* not an HTTP response */
};
/*
 * Parses the head of an HTTP response held in data. On DONE: the status
 * code, the offset of the body and its length (-1 when the body runs to
 * the end of the stream).
 */
SSLHttpParse SSLParseHttpResponse(const char *data, size_t len, int *status,
                                  size_t *bodyStart, int64 *bodyLen);
/*
 * Splits "http://host[:port]/path"; FALSE for anything else. IPv6
 * addresses stand in brackets.
 */
Bool SSLSplitHttpUrl(const char *url, std::string *host, unsigned *port,
                     std::string *path);
/*
 * Fetches a revocation list (DER or PEM) with a GET of an http URL within
 * the fetch time-out; NULL when none could be had (logged).
 */
X509_CRL *SSLFetchCrl(const char *url);
/* Decodes a list from DER or PEM bytes; NULL when it is neither. */
X509_CRL *SSLDecodeCrl(const unsigned char *data, size_t len);

#endif /* SSL_LIB_INT_H */
