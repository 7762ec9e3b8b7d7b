/*
 * sslVerify.h --
 *
 *    Server certificate verification of client TLS handshakes. A caller
 *    fills an SSLVerifyParam (zero-filled first) with the host name and
 *    thumbprint it expects, optional certificates to trust instead of the
 *    system's, the revocation-list settings and a mode, and hands it to
 *    the handshake. The module's callback then decides, for every
 *    certificate the chain check reports, whether the handshake may go on,
 *    and records how the decision was reached and which problems it found.
 *
 *    Trust given in a record (its certificates, its revocation check) is
 *    installed in a store of that connection alone: a context shared by
 *    several handshakes never trusts more because one of them asked.
 *
 *    SSL_GetCertErrors answers the problems of one certificate as a bit
 *    mask, without a handshake.
 */

#ifndef SSL_VERIFY_H
#define SSL_VERIFY_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct x509_st;
struct x509_store_st;
struct x509_store_ctx_st;
struct ssl_ctx_st;

#define SSL_HOSTNAME_SIZE     512
#define SSL_THUMBPRINT_SIZE   192
#define SSL_PROBLEM_TEXT_SIZE 512

/* crlMode */
#define SSL_CRL_MODE_OFF     1
#define SSL_CRL_MODE_LENIENT 2
#define SSL_CRL_MODE_STRICT  3

/* verifyMode */
#define SSL_VERIFY_MODE_NORMAL          0
#define SSL_VERIFY_MODE_RECORD_ONLY     1  /* note the problems, never refuse */
#define SSL_VERIFY_MODE_THUMBPRINT_ONLY 2  /* only a thumbprint match accepts */

/* verifyResult */
#define SSL_VERIFY_REFUSED            1
#define SSL_VERIFY_ACCEPTED_OFF       2  /* verification is off process-wide */
#define SSL_VERIFY_ACCEPTED_RECORDED  3  /* record-only mode */
#define SSL_VERIFY_ACCEPTED_THUMBPRINT 4
#define SSL_VERIFY_ACCEPTED_CHAIN     5

/* checkState bits */
#define SSL_CHECK_CHAIN_OK        0x01  /* no chain error so far */
#define SSL_CHECK_HOST_MATCHED    0x04
#define SSL_CHECK_THUMB_MATCHED   0x08
#define SSL_CHECK_VERSION_OK      0x10
#define SSL_CHECK_USAGE_OK        0x20
#define SSL_CHECK_ONCE_DONE       0x40

/* Problem bits of problemMask and SSL_GetCertErrors beyond the chain codes. */
#define SSL_PROBLEM_SELF_ISSUED       0x1ULL
#define SSL_PROBLEM_HOST_MISMATCH     0x2ULL
#define SSL_PROBLEM_CANNOT_SIGN       0x40ULL
#define SSL_PROBLEM_NOT_CA            0x2000ULL
#define SSL_PROBLEM_UNSAFE_SIGNATURE  0x2000000ULL
#define SSL_PROBLEM_CHECK_IMPOSSIBLE  0x800000000ULL
#define SSL_PROBLEM_KEY_TOO_SMALL     0x1000000000ULL
#define SSL_PROBLEM_UNSAFE_DIGEST     0x2000000000ULL
#define SSL_PROBLEM_OLD_VERSION       0x4000000000ULL
#define SSL_PROBLEM_NOT_SERVER_AUTH   0x8000000000ULL
#define SSL_PROBLEM_UNKNOWN           0x8000000000000000ULL

typedef struct SSLVerifyParam {
   char hostName[SSL_HOSTNAME_SIZE];     /* expected name or address; "" for none */
   char thumbprint[SSL_THUMBPRINT_SIZE]; /* expected "AB:CD:..."; "" for none */
   char **trustedCerts;                  /* PEM texts; when set the only trust */
   int numTrustedCerts;
   Bool checkCrl;                        /* check revocation lists */
   Bool crlRequired;                     /* a list that cannot be had fails */
   uint32 crlMode;                       /* SSL_CRL_MODE_*; 0 means lenient */
   uint32 verifyMode;                    /* SSL_VERIFY_MODE_* */

   /* Filled by the handshake. */
   uint32 digestType;                    /* thumbprint type of actualThumbprint */
   char actualThumbprint[SSL_THUMBPRINT_SIZE];
   Bool chainOk;
   uint32 verifyResult;                  /* SSL_VERIFY_* */
   Bool selfIssued;
   char problemText[SSL_PROBLEM_TEXT_SIZE];
   uint64 problemMask;
   uint32 checkState;                    /* SSL_CHECK_* */
} SSLVerifyParam;


/* Decisions during a handshake. */

/* The library's verification callback for handshakes carrying a record. */
int SSL_VerifyCb(int preverifyOk, struct x509_store_ctx_st *storeCtx);
/* The decision for one reported certificate; TRUE lets the handshake go on. */
Bool SSL_VerifyCbHelper(struct x509_store_ctx_st *storeCtx, SSLVerifyParam *param);

/*
 * Process-wide switch: failures are logged and the handshake goes on.
 * Nothing in the display process sets it.
 */
void SSL_SetVerificationOff(int off);
int SSL_GetVerificationOff(void);


/* Problems of one certificate without a handshake. */

/*
 * Prepares a context whose handshakes collect chain problems instead of
 * failing: its store gets the CA lookups, its verification callback
 * collects, and once the server certificate was reached cb is called with
 * (store context, certificate, cbData) and its answer decides.
 */
typedef int (*SSLCertErrorsCb)(struct x509_store_ctx_st *storeCtx,
                               struct x509_st *cert, void *cbData);
void SSL_SetupCertErrorsContext(struct ssl_ctx_st *ctx, SSLCertErrorsCb cb,
                                void *cbData);

/*
 * The problem bits of cert, found in the store context of a handshake
 * prepared by SSL_SetupCertErrorsContext. With chainPem the certificate is
 * verified again against a store holding exactly those certificates. A
 * matching expected thumbprint answers 0.
 */
uint64 SSL_GetCertErrors(struct x509_store_ctx_st *storeCtx, struct x509_st *cert,
                         const char *chainPem, const char *hostName,
                         const char *expectedThumbprint);

#ifdef __cplusplus
}
#endif

#endif /* SSL_VERIFY_H */
