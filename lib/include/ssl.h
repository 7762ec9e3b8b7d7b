/*
 * ssl.h --
 *
 *    SSLSocket: a stream descriptor with an optional TLS session, read and
 *    written through one set of functions whether or not TLS is active. A
 *    socket starts in the clear; once a handshake has made it encrypted,
 *    the same calls go through the session. A socket whose handshake or
 *    set-up failed is marked failed for good: every later read and write
 *    fails with EPERM instead of touching a broken session.
 */

#ifndef SSL_H
#define SSL_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLSocket SSLSocket;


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

#ifdef __cplusplus
}
#endif

#endif /* SSL_H */
