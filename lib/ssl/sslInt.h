/*
 * sslInt.h --
 *
 *    The SSLSocket record, shared by the files of lib/ssl.
 */

#ifndef SSL_INT_H
#define SSL_INT_H

#include "ssl.h"

struct ssl_st;

struct SSLSocket {
   struct ssl_st *ssl;  /* the TLS session; NULL before a handshake is set up */
   int fd;
   Bool encrypted;      /* reads and writes go through the session */
   Bool closeFd;        /* SSL_CloseSocket also closes fd */
   Bool failed;         /* a handshake or set-up failed: I/O fails with EPERM */
   int lastError;       /* the TLS library's code of the last session call */
};

#endif /* SSL_INT_H */
