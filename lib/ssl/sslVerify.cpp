/*
 * sslVerify.cpp --
 *
 *    Server certificate verification of client handshakes: the decision
 *    callback, the per-connection verification store, the revocation check
 *    and the problem mask of one certificate.
 *
 *    A record's trusted certificates and its revocation check go into a
 *    store that belongs to the one session (SSL_set0_verify_cert_store),
 *    never into the store of the context: a context is shared by every
 *    handshake made on it, and trust asked for by one must not reach the
 *    others. Without trusted certificates the session's store finds its
 *    issuers through the context's store, so it trusts exactly what the
 *    context trusts.
 */

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "log.h"
#include "preference.h"
#include "sslLibInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Decides whether a server's certificate is accepted during a TLS handshake, and gathers its
// problems as bit masks. One path starts with SSLPrepareVerify, which attaches a parameter record
// and, where needed, a store of its own to the session; OpenSSL then calls SSL_VerifyCb, which
// judges that record, and SSLCheckRevocation, which reports list problems back through the same
// callback. The other path starts with SSL_SetupCertErrorsContext, whose state hangs on the
// context's store; SSLCollectCb fills it and calls the user's callback, from which
// SSL_GetCertErrors can read it. Both paths share the process-wide off switch and the error table.
#define SSL_MAX_CERTS_IN_LIST 200

// One flag for the whole process. SSL_VerifyCbHelper looks at it after the regular ways to accept
// have failed, so a good certificate still gets its proper result; SSL_GetCertErrors returns 0 at
// once when it is set.
static int sslVerificationOff;


// The flag is read anew at each decision, so a change also reaches handshakes that are already
// under way.
void
SSL_SetVerificationOff(int off)
{
   sslVerificationOff = off;
}


int
SSL_GetVerificationOff(void)
{
   return sslVerificationOff;
}


/*
 * The problem bits of the chain error codes: one for the server
 * certificate, one for the other certificates of the chain.
 */
uint64
SSLVerifyErrorToProblems(int error, Bool serverCert)
{
   // codes is padded with zeros, and the search stops at the first 0. The longest row fills all 12
   // places and has no 0, so there the array bound ends the loop; a thirteenth code needs a larger
   // array.
   struct Row {
      int codes[12];
      uint64 server;
      uint64 other;
   };
   static constexpr Row rows[] = {
      {{1}, 0x8000000000000000ULL, 0x8000000000000000ULL},
      {{2, 19, 20}, 0x8000000, 0x80},
      {{3, 5, 33}, 0x10000000, 0x100},
      {{4, 6, 7, 8, 21, 22, 32, 35, 39}, 0x2000000, 0x20},
      {{9, 10, 11, 12}, 0x400000, 0x4},
      {{13, 14, 15, 16, 24, 26, 29, 30, 31, 37, 38, 40}, 0x4000000, 0x40},
      {{17}, 0x800000000, 0x800000000},
      {{18}, 0x1, 0x1},
      {{23}, 0x1000000, 0x10},
      {{25}, 0x20000000, 0x200},
      {{27, 28}, 0x40000000, 0x400},
      {{34, 36}, 0x10000000000, 0x200000},
      {{50}, 0x800000000, 0x800000000},
   };

   // X509_V_OK is 0, the same value as the padding in the rows, so it has to be answered before
   // the search.
   if (error == X509_V_OK) {
      return 0;
   }
   for (const Row &row : rows) {
      for (int code : row.codes) {
         if (code == 0) {
            break;
         }
         if (code == error) {
            // Error 20, for example, sits in the second row and gives 0x8000000 for the server
            // certificate but 0x80 for another certificate of the chain.
            return serverCert ? row.server : row.other;
         }
      }
   }
   // A code without a row still yields a bit, so an unlisted error is not mistaken for a chain
   // without problems.
   return SSL_PROBLEM_UNKNOWN;
}


// Appends one problem to the readable text and sets its bit in the mask. The heading is written
// when the text is still empty, which is why SSLClearProblems has to run before the first problem
// of a handshake is added.
static void
SSLAddProblem(SSLVerifyParam *param, const char *text, uint64 bit)
{
   static const char header[] = "The remote host certificate has these problems:";
   size_t size = sizeof param->problemText;
   size_t len;

   if (param->problemText[0] == '\0') {
      Str_Strcpy(param->problemText, header, size);
   }
   len = strlen(param->problemText);
   // The space left is the whole size less the text already there, so later problems cannot run
   // over the end of problemText.
   Str_Snprintf(param->problemText + len, size - len, "\n\n* %s", text);
   param->problemMask |= bit;
}


static void
SSLClearProblems(SSLVerifyParam *param)
{
   // An empty first byte is what SSLAddProblem takes as the sign to write the heading again, so
   // the rest of the text need not be wiped.
   param->problemText[0] = '\0';
   param->problemMask = 0;
}


// Tries the name as a DNS name first and then as the text of an IP address. The OpenSSL checks
// give negative values on errors, so nothing but an exact 1 counts as a match.
static Bool
SSLHostMatches(X509 *cert, const char *hostName)
{
   size_t len = strnlen(hostName, SSL_HOSTNAME_SIZE);

   // strnlen returns SSL_HOSTNAME_SIZE when it meets no NUL within the field. Such a name and an
   // empty one are refused here, before X509_check_ip_asc reads the name as a terminated string.
   if (len == 0 || len == SSL_HOSTNAME_SIZE) {
      return FALSE;
   }
   return X509_check_host(cert, hostName, len, 0, NULL) == 1 ||
          X509_check_ip_asc(cert, hostName, 0) == 1;
}


// A certificate without the extended key usage extension is not restricted and so does not lack
// anything; the answer is TRUE just when the extension is there and leaves out server
// authentication.
static Bool
SSLLacksServerAuth(X509 *cert)
{
   return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
          (X509_get_extended_key_usage(cert) & XKU_SSL_SERVER) == 0;
}


/* The checks made once per handshake, at its first callback. */
static void
SSLVerifyOnce(X509_STORE_CTX *storeCtx, SSLVerifyParam *param)
{
   // This is the server's own certificate whatever depth the callback is reporting, so the host
   // name, thumbprint, version and usage checks do not depend on which certificate comes up first.
   X509 *cert = X509_STORE_CTX_get0_cert(storeCtx);

   // Later callbacks of the same handshake see this bit and skip the function. SSLPrepareVerify
   // zeroes checkState, which makes the checks run again for a new handshake.
   param->checkState |= SSL_CHECK_ONCE_DONE;
   param->digestType = SSLThumbprintForExpected(cert, param->thumbprint,
                                                param->actualThumbprint,
                                                sizeof param->actualThumbprint);
   // The record may hold the outcome of an earlier handshake, so result, text and mask are reset
   // before the checks below start adding problems.
   param->chainOk = FALSE;
   param->verifyResult = SSL_VERIFY_REFUSED;
   SSLClearProblems(param);
   param->selfIssued = X509_NAME_cmp(X509_get_issuer_name(cert),
                                     X509_get_subject_name(cert)) == 0;

   if (SSLHostMatches(cert, param->hostName)) {
      param->checkState |= SSL_CHECK_HOST_MATCHED;
   } else {
      SSLAddProblem(param, "Host name does not match the subject name(s) in certificate.",
                    SSL_PROBLEM_HOST_MISMATCH);
   }
   // An expected thumbprint that is empty means none was given, so it must not count as a match.
   // The comparison ignores case because the digits are hexadecimal text.
   if (param->thumbprint[0] != '\0' &&
       strncasecmp(param->thumbprint, param->actualThumbprint, SSL_THUMBPRINT_SIZE) == 0) {
      param->checkState |= SSL_CHECK_THUMB_MATCHED;
   }
   // The chain counts as good until SSL_VerifyCbHelper meets the first error and takes this bit
   // away.
   param->checkState |= SSL_CHECK_CHAIN_OK;

   // The version field counts from zero: 2 stands for version 3, so versions 1 and 2 (values 0 and
   // 1) are reported.
   if (X509_get_version(cert) < 2) {
      SSLAddProblem(param, "Certificate with insecure version less than 3",
                    SSL_PROBLEM_OLD_VERSION);
   } else {
      param->checkState |= SSL_CHECK_VERSION_OK;
   }
   // The usage is judged in the normal mode alone; in the other modes the bit is granted, so a
   // wrong usage does not stop the chain from counting as passed there.
   if (param->verifyMode == SSL_VERIFY_MODE_NORMAL && SSLLacksServerAuth(cert)) {
      SSLAddProblem(param, "Invalid certificate usage. Non server auth key usage.",
                    SSL_PROBLEM_NOT_SERVER_AUTH);
   } else {
      param->checkState |= SSL_CHECK_USAGE_OK;
   }
}


// Decides anew at each callback of the handshake. OpenSSL calls back for errors as well as for
// certificates that are fine, so an early TRUE is provisional: a later error can still clear the
// chain bit, and verifyResult holds the answer of the last call.
Bool
SSL_VerifyCbHelper(X509_STORE_CTX *storeCtx, SSLVerifyParam *param)
{
   const uint32 passMask = SSL_CHECK_CHAIN_OK | SSL_CHECK_VERSION_OK | SSL_CHECK_USAGE_OK;
   Bool passed;
   Bool hostMatched;

   if ((param->checkState & SSL_CHECK_ONCE_DONE) == 0) {
      SSLVerifyOnce(storeCtx, param);
   }
   // Just the first chain error is recorded. Once the bit is cleared, the errors that follow from
   // it add no further text.
   if ((param->checkState & SSL_CHECK_CHAIN_OK) != 0) {
      int error = X509_STORE_CTX_get_error(storeCtx);

      if (error != X509_V_OK) {
         SSLAddProblem(param, X509_verify_cert_error_string(error),
                       SSLVerifyErrorToProblems(error, TRUE));
         param->checkState &= ~SSL_CHECK_CHAIN_OK;
      }
   }

   // The pass needs all three bits at once. The host name is kept apart so that chainOk can tell a
   // good chain with the wrong name from a bad chain.
   passed = (param->checkState & passMask) == passMask;
   hostMatched = (param->checkState & SSL_CHECK_HOST_MATCHED) != 0;

   // A matching thumbprint accepts the certificate even if the chain, version, usage or host name
   // failed. chainOk still tells how those chain checks went, while the problem list is emptied
   // because the connection is accepted.
   if ((param->checkState & SSL_CHECK_THUMB_MATCHED) != 0) {
      param->chainOk = passed;
      SSLClearProblems(param);
      param->verifyResult = SSL_VERIFY_ACCEPTED_THUMBPRINT;
      return TRUE;
   }
   // In thumbprint-only mode a good chain with the right name is not enough; without a matching
   // thumbprint control goes on to the refusal below.
   if (passed && hostMatched && param->verifyMode != SSL_VERIFY_MODE_THUMBPRINT_ONLY) {
      param->chainOk = TRUE;
      SSLClearProblems(param);
      param->verifyResult = SSL_VERIFY_ACCEPTED_CHAIN;
      return TRUE;
   }

   param->chainOk = passed;   /* only the host name or the mode failed */
   param->verifyResult = SSL_VERIFY_REFUSED;
   // Errors left in the thread's OpenSSL queue could otherwise be taken for failures of a later,
   // unrelated call.
   ERR_clear_error();
   // The handshake continues, but problemText and problemMask stay filled, so the caller can look
   // at what was wrong afterwards.
   if (param->verifyMode == SSL_VERIFY_MODE_RECORD_ONLY) {
      param->verifyResult = SSL_VERIFY_ACCEPTED_RECORDED;
      return TRUE;
   }
   if (sslVerificationOff) {
      Log_Warning("%s: Certificate verification is disabled, so connection will "
                  "proceed despite the error\n", __func__);
      param->verifyResult = SSL_VERIFY_ACCEPTED_OFF;
      return TRUE;
   }
   return FALSE;
}


// Walks from the store context to its SSL object and from there to the record that
// SSLPrepareVerify attached. The answer is NULL if no SSL object belongs to the context or
// SSLDetachVerify has already run.
static SSLVerifyParam *
SSLParamOfStoreCtx(X509_STORE_CTX *storeCtx)
{
   SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(storeCtx,
                                                SSL_get_ex_data_X509_STORE_CTX_idx());

   return ssl == NULL ? NULL
                      : (SSLVerifyParam *)SSL_get_ex_data(ssl, SSL_GetSessionIndex());
}


int
SSL_VerifyCb(int preverifyOk, X509_STORE_CTX *storeCtx)
{
   SSLVerifyParam *param = SSLParamOfStoreCtx(storeCtx);

   // The helper reads the error from the store context itself, so OpenSSL's own opinion is not
   // needed.
   UNUSED_PARAM(preverifyOk);
   VERIFY(param != NULL);
   return SSL_VerifyCbHelper(storeCtx, param) ? 1 : 0;
}


// Reports an error found by the revocation code the way OpenSSL reports its own: set it in the
// context, then call the callback with 0. TRUE means the callback chose to go on; without a
// callback the error stands.
Bool
SSLReportChainError(X509_STORE_CTX *storeCtx, int error)
{
   X509_STORE_CTX_verify_cb cb = X509_STORE_CTX_get_verify_cb(storeCtx);

   X509_STORE_CTX_set_error(storeCtx, error);
   return cb != NULL && cb(0, storeCtx) == 1;
}


/* Splitting PEM text and stores of given certificates. */

Bool
SSLSplitCertList(const char *text, SSLCertList *list)
{
   static const char begin[] = "-----BEGIN CERTIFICATE-----";
   static const char end[] = "-----END CERTIFICATE-----";
   const char *pos = text;

   // Set before the first possible failure, so that SSLFreeCertList can be called on the list on
   // each way out. Text without a certificate gives TRUE and an empty list.
   list->count = 0;
   list->certs = NULL;
   while ((pos = strstr(pos, begin)) != NULL) {
      const char *stop = strstr(pos, end);

      // Checked after another BEGIN was found, so exactly 200 certificates pass without a warning.
      // With 201 the first 200 are kept and the function still returns TRUE.
      if (list->count == SSL_MAX_CERTS_IN_LIST) {
         Log_Warning("%s: Maximum certificate count (%d) reached; not parsing "
                     "further certificates\n", "SSLSplitCertList", SSL_MAX_CERTS_IN_LIST);
         break;
      }
      if (stop == NULL) {
         Log_Warning("%s: Unmatched BEGIN CERTIFICATE while parsing certificate list\n",
                     "SSLSplitCertList");
         SSLFreeCertList(list);
         return FALSE;
      }
      // Moves past the END line's 25 characters, so the copied block includes it and the next
      // search starts behind it.
      stop += sizeof end - 1;

      size_t len = stop - pos;
      char **grown = (char **)realloc(list->certs, (list->count + 1) * sizeof *grown);
      // Two bytes more than the block: one for the newline that ends the last PEM line and one for
      // the NUL.
      char *cert = (char *)malloc(len + 2);

      // A successful realloc has already released the old array, so the new pointer is stored even
      // if the malloc failed; otherwise SSLFreeCertList would free a stale pointer.
      if (grown != NULL) {
         list->certs = grown;
      }
      if (grown == NULL || cert == NULL) {
         free(cert);
         Log_Warning("%s: Failed to allocate memory\n", "SSLSplitCertList");
         SSLFreeCertList(list);
         return FALSE;
      }
      memcpy(cert, pos, len);
      cert[len] = '\n';
      cert[len + 1] = '\0';
      list->certs[list->count++] = cert;
      pos = stop;
   }
   return TRUE;
}


// Leaves an empty list behind, so a second call on the same list does nothing.
void
SSLFreeCertList(SSLCertList *list)
{
   for (int i = 0; i < list->count; i++) {
      free(list->certs[i]);
   }
   free(list->certs);
   list->certs = NULL;
   list->count = 0;
}


// Builds a store that trusts the given certificates alone. An entry that cannot be parsed or added
// is logged and skipped, so a list of bad entries gives an empty store, which trusts nothing. NULL
// is returned just when the store or a BIO cannot be made. The caller owns the result.
X509_STORE *
SSLNewTrustedStore(char **pems, int count)
{
   X509_STORE *store = X509_STORE_new();

   if (store == NULL) {
      SSLLogErrors(3);
      return NULL;
   }
   for (int i = 0; i < count; i++) {
      const char *pem = pems[i] != NULL ? pems[i] : "";
      BIO *bio = SSLMemBIO(pem, strlen(pem));
      X509 *cert;

      if (bio == NULL) {
         Log_Warning("SSL: Failed to create BIO.\n");
         X509_STORE_free(store);
         return NULL;
      }
      cert = PEM_read_bio_X509(bio, NULL, NULL, NULL);
      BIO_free(bio);
      if (cert == NULL) {
         Log_Warning("SSL: Invalid certificate in list (%d).\n", i);
         SSLLogErrors(3);
         continue;
      }
      if (X509_STORE_add_cert(store, cert) != 1) {
         Log_Warning("SSL: Failed to add cert (%d) to store.", i);
         SSLLogErrors(3);
      }
      // The store holds its own reference to an added certificate, so ours is dropped whether
      // adding worked or not.
      X509_free(cert);
   }
   ERR_clear_error();
   return store;
}


/*
 * A lookup that answers from another store: the session's store finds
 * issuers (and lists) wherever the context's store would, with the
 * context's own lookups (hashed directories, bundles) behind it. Every
 * match is copied into the session's store, so that the chain builder
 * sees all certificates of one subject, as it would in the original.
 */
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
typedef const X509_NAME SSLLookupName;
#else
typedef X509_NAME SSLLookupName;
#endif

// Called by OpenSSL when the session's store needs a certificate or list by subject. It asks the
// parent through a temporary context, copies the matches into the session's store and puts the
// first one into ret. Returns 1 when ret was filled and 0 otherwise.
static int
SSLParentGetBySubject(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, SSLLookupName *name,
                      X509_OBJECT *ret)
{
   X509_STORE *parent = (X509_STORE *)X509_LOOKUP_get_method_data(lookup);
   X509_STORE *own = X509_LOOKUP_get_store(lookup);
   X509_STORE_CTX *tmp;
   int found = 0;

   if (parent == NULL || (type != X509_LU_X509 && type != X509_LU_CRL)) {
      return 0;
   }
   tmp = X509_STORE_CTX_new();
   // The temporary context is needed because the lookup functions work on a context, not on a
   // store. No certificate is verified with it. X509_STORE_CTX_free accepts the NULL of a failed
   // allocation.
   if (tmp == NULL || X509_STORE_CTX_init(tmp, parent, NULL, NULL) != 1) {
      X509_STORE_CTX_free(tmp);
      return 0;
   }
   if (type == X509_LU_X509) {
      STACK_OF(X509) *certs = X509_STORE_CTX_get1_certs(tmp, (X509_NAME *)name);

      for (int i = 0; certs != NULL && i < sk_X509_num(certs); i++) {
         X509 *cert = sk_X509_value(certs, i);

         X509_STORE_add_cert(own, cert);
         if (!found) {
            // Takes a reference of its own, so the match stays valid after the stack is freed
            // below.
            found = X509_OBJECT_set1_X509(ret, cert);
         }
      }
      // The get1 functions hand over a stack with a reference on each element, so the elements are
      // released along with the stack.
      sk_X509_pop_free(certs, X509_free);
   } else {
      STACK_OF(X509_CRL) *crls = X509_STORE_CTX_get1_crls(tmp, (X509_NAME *)name);

      for (int i = 0; crls != NULL && i < sk_X509_CRL_num(crls); i++) {
         X509_CRL *crl = sk_X509_CRL_value(crls, i);

         X509_STORE_add_crl(own, crl);
         if (!found) {
            found = X509_OBJECT_set1_X509_CRL(ret, crl);
         }
      }
      sk_X509_CRL_pop_free(crls, X509_CRL_free);
   }
   X509_STORE_CTX_free(tmp);
   ERR_clear_error();   /* an issuer that is not there is no error */
   return found;
}


// Gives back the reference that SSLNewChildStore took. If that function failed before it set the
// pointer, the data is still NULL and X509_STORE_free does nothing.
static void
SSLParentFree(X509_LOOKUP *lookup)
{
   X509_STORE_free((X509_STORE *)X509_LOOKUP_get_method_data(lookup));
}


static X509_LOOKUP_METHOD *
SSLParentLookupMethod(void)
{
   // Made once on first use; C++ guarantees that concurrent first calls wait for it. The child
   // stores share this one method, so it must not be freed with a store.
   static X509_LOOKUP_METHOD *method = [] {
      X509_LOOKUP_METHOD *m = X509_LOOKUP_meth_new("context store");

      VERIFY(m != NULL);
      X509_LOOKUP_meth_set_get_by_subject(m, SSLParentGetBySubject);
      X509_LOOKUP_meth_set_free(m, SSLParentFree);
      return m;
   }();
   return method;
}


// Makes an empty store whose lookup passes questions on to parent. The child holds a reference to
// the parent, so the context's store outlives it even if the context is freed first.
static X509_STORE *
SSLNewChildStore(X509_STORE *parent)
{
   X509_STORE *store = X509_STORE_new();
   X509_LOOKUP *lookup;

   if (store == NULL) {
      return NULL;
   }
   lookup = X509_STORE_add_lookup(store, SSLParentLookupMethod());
   if (lookup == NULL || X509_STORE_up_ref(parent) != 1) {
      X509_STORE_free(store);
      return NULL;
   }
   // Set after the reference was taken, because from here on freeing the store runs SSLParentFree
   // on this pointer.
   X509_LOOKUP_set_method_data(lookup, (char *)parent);
   return store;
}


/* The revocation settings: the configuration overrides the record. */
static void
SSLReadCrlSettings(SSLVerifyParam *param)
{
   if (!Config_IsUnset("ssl.crl.required")) {
      param->crlRequired = Config_ReadBool(param->crlRequired, "ssl.crl.required");
   }
   if (!Config_IsUnset("ssl.crl.mode")) {
      char *mode = Config_ReadString("default", "ssl.crl.mode");

      // The comparison is exact and case-sensitive. A text other than "off" and "strict" is
      // treated as lenient.
      param->crlMode = mode == NULL                     ? SSL_CRL_MODE_LENIENT
                     : strcmp(mode, "off") == 0         ? SSL_CRL_MODE_OFF
                     : strcmp(mode, "strict") == 0      ? SSL_CRL_MODE_STRICT
                                                        : SSL_CRL_MODE_LENIENT;
      // Config_ReadString's result belongs to this function, and free accepts the NULL handled
      // above.
      free(mode);
   } else if (param->crlMode == 0) {
      param->crlMode = SSL_CRL_MODE_LENIENT;
   }
}


// Call this before the handshake starts. Three cases arise: given certificates make a store that
// holds them alone, a revocation check without them makes a child of the context's store, and with
// neither the session uses the context's store as it is. FALSE means the handshake must not go on.
Bool
SSLPrepareVerify(SSL *ssl, SSLVerifyParam *param)
{
   X509_STORE *ctxStore = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
   X509_STORE *store = NULL;

   // Lets SSLVerifyOnce run again when the record is reused for another handshake.
   param->checkState = 0;
   if (param->trustedCerts != NULL) {
      /*
       * The caller trusts these alone: when the store cannot be made the
       * handshake fails rather than fall back to wider trust.
       */
      store = SSLNewTrustedStore(param->trustedCerts, param->numTrustedCerts);
      if (store == NULL) {
         return FALSE;
      }
   } else if (param->checkCrl) {
      store = SSLNewChildStore(ctxStore);
      if (store == NULL) {
         SSLLogErrors(3);
         return FALSE;
      }
   }
   // A new store starts with default parameters; settings made on the context's store, such as
   // flags or the depth limit, are taken over where the new one has none.
   if (store != NULL) {
      X509_VERIFY_PARAM_inherit(X509_STORE_get0_param(store),
                                X509_STORE_get0_param(ctxStore));
   }
   if (param->checkCrl) {
      // store is not NULL here, since with checkCrl set one of the two branches above has made
      // one. Setting the function on the session's store keeps it away from other handshakes of
      // the context.
      X509_STORE_set_check_revocation(store, SSLCheckRevocation);
      SSLReadCrlSettings(param);
   }
   if (store != NULL) {
      // The set0 call hands the store over to the session, so it must not be freed here.
      SSL_set0_verify_cert_store(ssl, store);
   }
   // The session keeps the plain pointer, so param has to stay alive until SSLDetachVerify or the
   // end of the session.
   SSL_set_ex_data(ssl, SSL_GetSessionIndex(), param);
   SSL_set_verify(ssl, SSL_VERIFY_PEER, SSL_VerifyCb);
   return TRUE;
}


void
SSLDetachVerify(SSL *ssl)
{
   if (ssl != NULL) {
      // After this the revocation check finds no record and answers 1, whereas SSL_VerifyCb
      // insists on one, so detach once the handshake is over.
      SSL_set_ex_data(ssl, SSL_GetSessionIndex(), NULL);
   }
}


/* Revocation. */

/* The issuer of a list: among the store's certificates, else in the chain. */
static EVP_PKEY *
SSLCrlIssuerKey(X509_STORE_CTX *storeCtx, X509_CRL *crl, X509 **issuerOut)
{
   const X509_NAME *name = X509_CRL_get_issuer(crl);
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(storeCtx);
   X509 *issuer = NULL;

   *issuerOut = NULL;
   if (name == NULL) {
      return NULL;
   }
   X509_OBJECT *obj = X509_STORE_CTX_get_obj_by_subject(storeCtx, X509_LU_X509,
                                                        (X509_NAME *)name);
   if (obj != NULL) {
      issuer = X509_OBJECT_get0_X509(obj);
      if (issuer != NULL) {
         // The object releases its own reference just below, so the certificate needs another one
         // to survive.
         X509_up_ref(issuer);
      }
      X509_OBJECT_free(obj);
   }
   for (int i = 0; issuer == NULL && chain != NULL && i < sk_X509_num(chain); i++) {
      X509 *c = sk_X509_value(chain, i);

      if (X509_NAME_cmp(X509_get_subject_name(c), name) == 0) {
         issuer = c;
         X509_up_ref(issuer);
      }
   }
   ERR_clear_error();
   *issuerOut = issuer;
   // The key is borrowed from the issuer. The caller therefore frees *issuerOut after its last use
   // of the key, and does so even when no key came back.
   return issuer == NULL ? NULL : X509_get0_pubkey(issuer);
}


/*
 * The first list any http distribution point of cert gives. A list that
 * another issuer signed says nothing about this certificate and is not
 * taken.
 */
static X509_CRL *
SSLFetchCrlOfCert(X509 *cert, STACK_OF(DIST_POINT) *points)
{
   for (int i = 0; i < sk_DIST_POINT_num(points); i++) {
      DIST_POINT *point = sk_DIST_POINT_value(points, i);

      // Type 0 is the full name form, which carries the URLs; the form relative to the issuer has
      // none and is passed over.
      if (point->distpoint == NULL || point->distpoint->type != 0) {
         continue;
      }
      GENERAL_NAMES *names = point->distpoint->name.fullname;
      for (int j = 0; j < sk_GENERAL_NAME_num(names); j++) {
         GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, j);

         if (gn->type != GEN_URI) {
            continue;
         }
         const ASN1_IA5STRING *uri = gn->d.uniformResourceIdentifier;
         std::string url((const char *)ASN1_STRING_get0_data(uri), ASN1_STRING_length(uri));

         // A NUL inside the name would cut the text short at c_str(), so the address fetched would
         // differ from the one in the certificate. The scheme is compared case-sensitively.
         if (url.compare(0, 7, "http://") != 0 || url.find('\0') != std::string::npos) {
            Log_Warning("SSLVerifyLinux: Illegal CRL Distribution Point URL: %s\n",
                        url.c_str());
            continue;
         }
         X509_CRL *crl = SSLFetchCrl(url.c_str());
         if (crl == NULL) {
            continue;
         }
         if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) {
            Log_Warning("SSL: revocation list from %s is not of the certificate's "
                        "issuer.\n", url.c_str());
            X509_CRL_free(crl);
            continue;
         }
         return crl;
      }
   }
   return NULL;
}


/* One certificate of the chain; FALSE ends the check with failure. */
static Bool
SSLCheckCertRevocation(X509_STORE_CTX *storeCtx, SSLVerifyParam *param, X509 *cert)
{
   STACK_OF(DIST_POINT) *points =
      (STACK_OF(DIST_POINT) *)X509_get_ext_d2i(cert, NID_crl_distribution_points,
                                               NULL, NULL);
   X509_CRL *crl;
   Bool ok = TRUE;

   // Without a distribution point there is nowhere to ask. That is accepted unless a list is
   // required; strict mode alone does not object here, unlike below, where a named list could not
   // be had.
   if (points == NULL || sk_DIST_POINT_num(points) == 0) {
      sk_DIST_POINT_pop_free(points, DIST_POINT_free);
      return !param->crlRequired ||
             SSLReportChainError(storeCtx, X509_V_ERR_UNABLE_TO_GET_CRL);
   }
   crl = SSLFetchCrlOfCert(cert, points);
   sk_DIST_POINT_pop_free(points, DIST_POINT_free);

   // In lenient mode an unreachable list does not stop the handshake; if a list is required or the
   // mode is strict, the callback decides.
   if (crl == NULL) {
      if (param->crlRequired || param->crlMode == SSL_CRL_MODE_STRICT) {
         return SSLReportChainError(storeCtx, X509_V_ERR_UNABLE_TO_GET_CRL);
      }
      return TRUE;
   }

   X509 *issuer;
   EVP_PKEY *key = SSLCrlIssuerKey(storeCtx, crl, &issuer);

   if (key == NULL) {
      ok = SSLReportChainError(storeCtx, X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER);
   } else if (X509_CRL_verify(crl, key) <= 0) {
      ok = SSLReportChainError(storeCtx, X509_V_ERR_CRL_SIGNATURE_FAILURE);
   }
   // Must come after X509_CRL_verify, because key belongs to this certificate.
   X509_free(issuer);
   ERR_clear_error();
   if (ok) {
      X509_STORE_CTX_cert_crl_fn certCrl = X509_STORE_CTX_get_cert_crl(storeCtx);

      // OpenSSL's own check looks the certificate up in the list and reports a revoked one through
      // the callback. It answers 2 for an entry that was removed from the list, so values from 1
      // up are good.
      ok = certCrl(storeCtx, crl, cert) >= 1;
   }
   X509_CRL_free(crl);
   return ok;
}


int
SSLCheckRevocation(X509_STORE_CTX *storeCtx)
{
   SSLVerifyParam *param = SSLParamOfStoreCtx(storeCtx);
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(storeCtx);

   // 1 tells OpenSSL to carry on with the chain. This is the exit for sessions without a record
   // and for the mode that turns revocation off.
   if (param == NULL || param->crlMode == SSL_CRL_MODE_OFF) {
      return 1;
   }
   for (int i = 0; chain != NULL && i < sk_X509_num(chain); i++) {
      X509 *cert = sk_X509_value(chain, i);

      // By default OpenSSL trusts a self-signed certificate here, so roots are passed over and no
      // list is fetched for them.
      if (X509_check_trust(cert, X509_TRUST_DEFAULT, 0) == X509_TRUST_TRUSTED) {
         continue;
      }
      // Certificate and depth are set before the check, so that a callback run from within it sees
      // which certificate the error is about.
      X509_STORE_CTX_set_current_cert(storeCtx, cert);
      X509_STORE_CTX_set_error_depth(storeCtx, i);
      if (!SSLCheckCertRevocation(storeCtx, param, cert)) {
         return 0;
      }
   }
   return 1;
}


/* Problems of one certificate. */

struct SSLCollectState {
   // The state is allocated by SSL_SetupCertErrorsContext, owned by the store's extra data and
   // released by SSLDropCollectState. errors gathers the bits of the callbacks so far, and called
   // keeps cb from running twice.
   SSLCertErrorsCb cb;
   void *cbData;
   uint64 errors;
   Bool called;
};


static SSLCollectState *
SSLCollectStateOf(X509_STORE *store)
{
   return (SSLCollectState *)X509_STORE_get_ex_data(store, SSLGetStoreIndex());
}


// Clears the slot after freeing, so a second call frees NULL and does nothing. Both SSLCollectCb
// and SSL_GetCertErrors rely on that.
static void
SSLDropCollectState(X509_STORE *store)
{
   free(SSLCollectStateOf(store));
   X509_STORE_set_ex_data(store, SSLGetStoreIndex(), NULL);
}


/*
 * Collects the problems of the chain instead of failing on them, and hands
 * the server certificate to the state's callback once, whose answer
 * decides.
 */
static int
SSLCollectCb(int ok, X509_STORE_CTX *storeCtx)
{
   X509_STORE *store = X509_STORE_CTX_get0_store(storeCtx);
   SSLCollectState *state = SSLCollectStateOf(store);
   int depth = X509_STORE_CTX_get_error_depth(storeCtx);
   int error = X509_STORE_CTX_get_error(storeCtx);

   // Once the state has been dropped, remaining callbacks get OpenSSL's own verdict back
   // unchanged.
   if (state == NULL) {
      return ok;
   }
   if (!ok) {
      state->errors |= SSLVerifyErrorToProblems(error, depth == 0);
      // The error is wiped from the context because it lives on in state->errors; the chain then
      // goes on as if it had passed. The leaf signature error does not return here but goes
      // straight to the hand-over below.
      X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
      if (error != X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) {
         return 1;
      }
   }
   if ((depth == 0 || error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) &&
       !state->called) {
      // Set before the call, so that a check started from inside the user's callback cannot hand
      // the certificate over again.
      state->called = TRUE;
      int answer = state->cb(storeCtx, X509_STORE_CTX_get_current_cert(storeCtx),
                             state->cbData);
      // The user's callback may have dropped the state through SSL_GetCertErrors, so state is not
      // touched after the call; the slot is read afresh instead.
      SSLDropCollectState(store);
      return answer;
   }
   return 1;
}


void
SSL_SetupCertErrorsContext(SSL_CTX *ctx, SSLCertErrorsCb cb, void *cbData)
{
   X509_STORE *store = SSL_CTX_get_cert_store(ctx);
   SSLCollectState *state = (SSLCollectState *)Util_CallocOrPanic(1, sizeof *state);

   SSLAddCALookups(store);
   SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx) | SSL_VERIFY_PEER, SSLCollectCb);
   /* Direct chain checks on the store collect the same way. */
   X509_STORE_set_verify_cb(store, SSLCollectCb);
   state->cb = cb;
   state->cbData = cbData;
   // Frees the state of an earlier setup before the new one takes its slot. The hand-over uses the
   // state up, so collecting for another handshake needs another setup.
   SSLDropCollectState(store);
   X509_STORE_set_ex_data(store, SSLGetStoreIndex(), state);
}


/* Key size and signature algorithm. */
static uint64
SSLCheckKeySizeAndAlgorithm(X509 *cert, const char *hostName)
{
   static const char fn[] = "SSLCheckKeySizeAndAlgorithm";
   EVP_PKEY *key = X509_get0_pubkey(cert);
   uint64 problems = 0;

   if (key == NULL) {
      Log_Warning("%s: Failed to get EVP_PKEY from X509 cert for '%s'.\n", fn, hostName);
      ERR_clear_error();
      // Without a key neither size nor type can be judged, so the other tests are left out.
      return SSL_PROBLEM_CHECK_IMPOSSIBLE;
   }
   int type = EVP_PKEY_base_id(key);
   int bits = EVP_PKEY_bits(key);
   if (type == EVP_PKEY_RSA || type == EVP_PKEY_DSA) {
      // 2047 bits are reported and 2048 pass; for elliptic curves below, 223 are reported and 224
      // pass.
      if (bits < 2048) {
         problems |= SSL_PROBLEM_KEY_TOO_SMALL;
      }
   } else if (type == EVP_PKEY_EC) {
      if (bits <= 223) {
         problems |= SSL_PROBLEM_KEY_TOO_SMALL;
      }
   } else {
      Log_Warning("%s: Certificate for '%s' uses unsafe signature algorithm (NID=%d)\n",
                  fn, hostName, type);
      problems |= SSL_PROBLEM_UNSAFE_SIGNATURE;
   }

   int nid = X509_get_signature_nid(cert);
   if ((nid >= 668 && nid <= 671) || (nid >= 793 && nid <= 796) ||
       (nid >= 802 && nid <= 803)) {
      /* SHA-2 with RSA, ECDSA or DSA. */
   } else if (nid == 65 || nid == 113 || nid == 416) {
      Log_Info("%s: Certificate for '%s' uses legacy sha1 digest algorithm (NID=%d)\n",
               fn, hostName, nid);
      problems |= SSL_PROBLEM_UNSAFE_DIGEST;
   } else {
      Log_Warning("%s: Certificate for '%s' uses unsafe digest algorithm (NID=%d)\n",
                  fn, hostName, nid);
      problems |= SSL_PROBLEM_UNSAFE_DIGEST;
   }
   return problems;
}


/* Verifies cert again against a store made of the PEM chain alone. */
static uint64
SSLCheckAgainstChain(X509_STORE_CTX *storeCtx, X509 *cert, const char *chainPem)
{
   SSLCertList list;
   uint64 problems = 0;

   if (!SSLSplitCertList(chainPem, &list)) {
      Log_Warning("SSL: Failed to split certificate string.\n");
      return SSL_PROBLEM_CHECK_IMPOSSIBLE;
   }
   X509_STORE *store = SSLNewTrustedStore(list.certs, list.count);
   X509_STORE_CTX *check = X509_STORE_CTX_new();

   // The store holds parsed certificates of its own, so the PEM texts can go before the
   // verification.
   SSLFreeCertList(&list);
   if (store == NULL || check == NULL ||
       X509_STORE_CTX_init(check, store, cert, X509_STORE_CTX_get0_chain(storeCtx)) != 1) {
      problems = SSL_PROBLEM_CHECK_IMPOSSIBLE;
   } else if (X509_verify_cert(check) != 1) {
      // The error is mapped through the server column even when another certificate of the chain
      // caused it.
      problems = SSLVerifyErrorToProblems(X509_STORE_CTX_get_error(check), TRUE);
   }
   // The context refers to the store without owning it, so it is freed first. Both calls accept
   // NULL.
   X509_STORE_CTX_free(check);
   X509_STORE_free(store);
   ERR_clear_error();
   return problems;
}


// Meant to be called from the callback given to SSL_SetupCertErrorsContext, while the state is
// still attached. Returns the problem bits, or 0 when there are none, the thumbprint matches or
// verification is off. Without chainPem it drops the state, so it cannot then be called a second
// time.
uint64
SSL_GetCertErrors(X509_STORE_CTX *storeCtx, X509 *cert, const char *chainPem,
                  const char *hostName, const char *expectedThumbprint)
{
   X509_STORE *store = X509_STORE_CTX_get0_store(storeCtx);
   SSLCollectState *state = SSLCollectStateOf(store);
   const char *expected = expectedThumbprint != NULL ? expectedThumbprint : "";
   const char *host = hostName != NULL ? hostName : "";
   char actual[SSL_THUMBPRINT_SIZE];
   uint64 problems = 0;

   VERIFY(state != NULL);
   if (sslVerificationOff) {
      return 0;
   }

   SSLThumbprintForExpected(cert, expected, actual, sizeof actual);
   long version = X509_get_version(cert);
   // The field counts from zero, so 2 is version 3. A version 1 certificate has the value 0 and is
   // logged as "version 1 (0x0)".
   if (version != 2) {
      Log_Warning("%s: X509 certificate for '%s' has version %ld (0x%lx)\n",
                  "SSL_GetCertErrors", host, version + 1, version);
      problems |= SSL_PROBLEM_OLD_VERSION;
   }
   problems |= SSLCheckKeySizeAndAlgorithm(cert, host);
   // A matching thumbprint outweighs the version and key problems found above: they have been
   // logged, but 0 is returned.
   if (expected[0] != '\0' && strncasecmp(expected, actual, SSL_THUMBPRINT_SIZE) == 0) {
      return 0;
   }

   if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0) {
      problems |= SSL_PROBLEM_SELF_ISSUED;
   }
   STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(storeCtx);
   // Starts at 1 because index 0 is the server certificate, which needs no right to sign.
   for (int i = 1; chain != NULL && i < sk_X509_num(chain); i++) {
      X509 *c = sk_X509_value(chain, i);

      if (X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(c)) == 0) {
         continue;   /* the root, not an intermediate */
      }
      if (X509_check_ca(c) == 0) {
         problems |= SSL_PROBLEM_NOT_CA;
      }
      // Stricter than OpenSSL's reading: an intermediate without the key usage extension is
      // reported as well.
      if ((X509_get_extension_flags(c) & EXFLAG_KUSAGE) == 0 ||
          (X509_get_key_usage(c) & KU_KEY_CERT_SIGN) == 0) {
         problems |= SSL_PROBLEM_CANNOT_SIGN;
      }
   }
   if (SSLLacksServerAuth(cert)) {
      problems |= SSL_PROBLEM_NOT_SERVER_AUTH;
   }
   if (!SSLHostMatches(cert, host)) {
      problems |= SSL_PROBLEM_HOST_MISMATCH;
   }

   // With a chain given, the verification against it replaces the errors gathered during the
   // handshake; those are then not added.
   if (chainPem != NULL) {
      problems |= SSLCheckAgainstChain(storeCtx, cert, chainPem);
   } else {
      if (state->errors != 0) {
         Log_Info("%s: OpenSSL internal validation failed! state->errors is %lu\n",
                  "SSL_GetCertErrors", (unsigned long)state->errors);
      }
      problems |= state->errors;
      // The errors have been copied into problems. When SSLCollectCb drops the state again later,
      // it finds an empty slot.
      SSLDropCollectState(store);
   }
   ERR_clear_error();
   return problems;
}
