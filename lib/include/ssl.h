/*
 * ssl.h --
 *
 *    The TLS module. SSLSocket: a stream descriptor with an optional TLS
 *    session, read and written through one set of functions whether or not
 *    TLS is active. A socket starts in the clear; once a handshake has made
 *    it encrypted, the same calls go through the session. A socket whose
 *    handshake or set-up failed is marked failed for good: every later read
 *    and write fails with EPERM instead of touching a broken session.
 *
 *    The library part initialises the TLS library once per process, keeps
 *    the default context built from tls.ciphers, tls.protocols and
 *    tls.curves, and offers thumbprints, certificate conversions and random
 *    bytes. Verification of the server in client handshakes: sslVerify.h.
 */

#ifndef SSL_H
#define SSL_H

#include <sys/types.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLSocket SSLSocket;
typedef struct SSLVerifyParam SSLVerifyParam;

struct ssl_ctx_st;
struct x509_st;
struct bio_st;


/* Wrapping a descriptor. */

/*
 * A new socket over fd, TLS not active. With closeFd, SSL_CloseSocket also
 * closes the descriptor.
 */
SSLSocket *SSL_WrapFd(int fd, Bool closeFd);
/* From now on SSL_CloseSocket closes the descriptor. */
void SSL_OwnFd(SSLSocket *sock);
int SSL_SocketFd(const SSLSocket *sock);
/*
 * Frees the socket, closing the descriptor when the socket owns it.
 * Answers the close result, 0 when nothing was closed.
 */
int SSL_CloseSocket(SSLSocket *sock);


/* Reading and writing. */

/*
 * Reads at most len bytes. Answers the count, 0 at the end of the stream,
 * or -1 with errno set (EAGAIN when it would block, EPERM on a failed
 * socket).
 */
ssize_t SSL_ReadBytes(SSLSocket *sock, void *buf, size_t len);
/*
 * As SSL_ReadBytes, and a descriptor passed along with the bytes over a
 * Unix-domain socket is stored through fd (-1 when none came). The caller
 * owns it.
 */
ssize_t SSL_ReadBytesAndFd(SSLSocket *sock, void *buf, size_t len, int *fd);
/*
 * Writes at most len bytes. Answers the count or -1 with errno set; a
 * peer that went away gives EPIPE, never a signal.
 */
ssize_t SSL_WriteBytes(SSLSocket *sock, const void *buf, size_t len);
/* Bytes the session holds decrypted and unread; 0 without TLS. */
int SSL_BufferedBytes(const SSLSocket *sock);

/* Handshakes. */

/*
 * A client handshake, blocking: the session on ctx (NULL: the default
 * context) with the SNI name (may be NULL) and the verification record
 * (may be NULL), completed within 119 seconds. FALSE marks the socket
 * failed.
 */
Bool SSL_ConnectAndVerifyWithContext(SSLSocket *sock, SSLVerifyParam *param,
                                     const char *sniHost, struct ssl_ctx_st *ctx);
/* The same with no SNI name on the default context. */
Bool SSL_ConnectAndVerify(SSLSocket *sock, SSLVerifyParam *param);
/* Without verification of the peer: logs a security warning. */
Bool SSL_Connect(SSLSocket *sock);

/*
 * Starts a server handshake on ctx (NULL: the default context with the
 * default server certificate) and makes one attempt; TRUE when the set-up
 * worked. SSL_CompleteAccept finishes it, blocking.
 */
Bool SSL_AcceptWithContext(SSLSocket *sock, struct ssl_ctx_st *ctx);
Bool SSL_Accept(SSLSocket *sock);
Bool SSL_CompleteAccept(SSLSocket *sock);

/*
 * Checks the finished handshake's peer: its chain verified (self-signed
 * ones allowed when asked) and its common name equals hostName.
 */
Bool SSL_VerifyPeerCommonName(SSLSocket *sock, const char *hostName,
                              Bool allowSelfSigned);
/* The thumbprint of the peer's certificate; FALSE without one. */
Bool SSL_GetPeerThumbprint(SSLSocket *sock, char *buf, size_t size, uint32 type);

/*
 * Handshakes one step at a time, for the asynchronous sockets. The set-ups
 * answer FALSE (and mark the socket failed) when the session cannot be
 * made; a step answers 1 when done, 0 when it would block (SSL_WantWrite
 * then says in which direction) and -1 when it failed.
 */
Bool SSLSetupConnect(SSLSocket *sock, SSLVerifyParam *param, const char *sniHost,
                     struct ssl_ctx_st *ctx);
int SSLConnectStep(SSLSocket *sock);
Bool SSLSetupAccept(SSLSocket *sock, struct ssl_ctx_st *ctx);
int SSLAcceptStep(SSLSocket *sock);

/* The session's mode bits (SSL_CTRL_MODE) and what it waits for. */
long SSL_SetMode(SSLSocket *sock, long mode);
int SSL_Want(const SSLSocket *sock);
Bool SSL_WantWrite(const SSLSocket *sock);
Bool SSL_WantRead(const SSLSocket *sock);


/* The library. */

/* Thumbprint types. */
#define SSL_THUMBPRINT_SHA1   0
#define SSL_THUMBPRINT_SHA224 1
#define SSL_THUMBPRINT_SHA256 2
#define SSL_THUMBPRINT_SHA384 3
#define SSL_THUMBPRINT_SHA512 4

typedef char *(*SSLLibDirGetter)(const char *defaultValue, const char *key);

/*
 * Initialises the library once per process: version check, the default
 * context from tls.ciphers, tls.protocols and tls.curves, the CA lookups.
 * The library-directory arguments may be NULL; this build needs none.
 */
void SSL_Init(SSLLibDirGetter getLibDir, const char *defaultLibDir,
              const char *libDirKey);
void SSL_Exit(void);
/* SSL_Init without arguments; they answer 0 and TRUE. */
int SSL_InitDefault(void);
Bool SSL_InitDefaultTrue(void);
Bool SSL_IsInitialized(void);

/*
 * Asks for FIPS mode. Before SSL_Init only the request is kept (the
 * library then logs that it cannot honour it); afterwards a library
 * without the mode ends the process.
 */
void SSL_EnableFIPSMode(void);
Bool SSL_IsFIPSMode(void);

/* Contexts. */

struct ssl_ctx_st *SSL_DefaultContext(void);
int SSL_GetSessionIndex(void);
void SSL_FreeContext(struct ssl_ctx_st *ctx);
/* ctx NULL is the default context. */
Bool SSL_LoadVerifyLocations(struct ssl_ctx_st *ctx, const char *caFile,
                             const char *caDir);
/* New copies of the default server certificate and key paths. */
void SSL_GetDefaultServerCertPaths(char **certPath, char **keyPath);
/* Loads the default server certificate and key into the default context. */
Bool SSL_LoadDefaultServerCert(void);
/* The option bits the configured protocol list gives (cached). */
uint64 SSL_GetProtocolOptions(void);

/* Random bytes: 0 on success; 1 with the buffer zeroed on failure. */
int SSL_RandomBytes(void *buf, size_t len);

/* A file BIO for a UTF-8 path; NULL on failure. */
struct bio_st *SSL_NewFileBIO(const char *path, const char *mode);

/* Thumbprints: "AB:CD:..." upper-case hexadecimal pairs. */

Bool SSL_ThumbprintDigestName(uint32 type, char *buf, size_t size);
Bool SSL_ThumbprintTypeOfDigest(const char *name, uint32 *type);
Bool SSL_GetCertThumbprintWithDigest(struct x509_st *cert, const char *digestName,
                                     char *buf, size_t size);
Bool SSL_GetCertThumbprint(struct x509_st *cert, char *buf, size_t size);

/* Certificates in DER. */

typedef struct SSLCertInfo {
   int derLen;
   uint8 *der;
   char thumbprint[192];   /* SHA-1 */
} SSLCertInfo;

SSLCertInfo *SSL_GetDERCert(struct x509_st *cert);
SSLCertInfo *SSL_CopyCertInfo(const SSLCertInfo *info);
void SSL_FreeCertInfo(SSLCertInfo *info);
/* Appends the PEM form of a DER certificate. */
Bool SSL_DERToPEM(const uint8 *der, int len, DynBuf *out);


#ifdef __cplusplus
}
#endif

#endif /* SSL_H */
