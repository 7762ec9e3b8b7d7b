/*
 * sslLib.cpp --
 *
 *    The TLS library of the process: one initialisation, the default
 *    context built from the configured ciphers, protocol versions and
 *    groups, the system's CA lookups, FIPS requests, random bytes and the
 *    certificate helpers (thumbprints, DER and PEM).
 *
 *    The library must be 1.1.1 or later; the calls used here exist in
 *    both 1.1.1 and 3.x. The FIPS-mode setter and query are looked up by
 *    name at run time, since 3.x no longer has them: a library without
 *    them simply has no FIPS mode.
 */

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "id.h"
#include "log.h"
#include "panic.h"
#include "preference.h"
#include "sslLibInt.h"
#include "str.h"
#include "unicode.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

// SSL_Init compares the running library with this bound. The next constant appears only in the
// panic text, so 0x10101010 passes although it is below 0x101010BF.
#define SSL_MIN_LIBRARY_VERSION 0x10101000UL
#define SSL_OUR_LIBRARY_VERSION 0x101010BFUL

/* Every version off; the protocol list turns some back on. */
#define SSL_PROTOCOLS_NONE 0x3E000000UL
/* Server preference, no compression, no tickets, no empty fragments. */
#define SSL_ALWAYS_OPTIONS 0x424800UL

#define SSL_DEFAULT_CERT "/etc/tessil/ssl/rui.crt"
#define SSL_DEFAULT_KEY  "/etc/tessil/ssl/rui.key"

typedef int (*SSLFipsModeSetFn)(int);
typedef int (*SSLFipsModeFn)(void);

// Fields change only under sslStateLock, but the getters for the context and the indices read them
// without it. Their callers therefore depend on SSL_Init having returned first.
static struct {
   std::atomic<Bool> initialized;
   SSL_CTX *defaultContext;
   Bool fipsRequested;
   SSLFipsModeSetFn fipsModeSet;
   SSLFipsModeFn fipsMode;
   // Negative means not yet allocated. SSL_Init tests for that, and SSL_Exit leaves both indices
   // in place for a later start.
   int sessionIndex = -1;
   int storeIndex = -1;
   char *certPath;
   char *keyPath;
} sslState;

static MXUserRecLock *sslStateLock;

/* The configured lists, read once and published with compare-and-swap. */
static std::atomic<char *> sslCipherList;
static std::atomic<char *> sslProtocolList;
static std::atomic<char *> sslCurvesList;
static std::atomic<uint64> sslProtocolOptions;
static std::atomic<Bool> sslProtocolOptionsSet;


// The lock is made on first use rather than in SSL_Init, because SSL_EnableFIPSMode and
// SSL_GetDefaultServerCertPaths may take it before the library is started.
static MXUserRecLock *
SSLStateLockGet(void)
{
   return MXUser_CreateRecLockOnce(&sslStateLock, "sslStateLock", 0xF0007085);
}


static void
SSLStateLock(Bool acquire)
{
   if (acquire) {
      MXUser_AcquireRecLock(SSLStateLockGet());
   } else {
      MXUser_ReleaseRecLock(SSLStateLockGet());
   }
}


// The queue belongs to the calling thread, so this must run on the thread whose library call
// failed. Reading removes the entries: a second call logs nothing, and a code needed later must be
// taken beforehand.
void
SSLLogErrors(int level)
{
   unsigned long err;

   while ((err = ERR_get_error()) != 0) {
      char text[256];

      ERR_error_string_n(err, text, sizeof text);
      if (level == 3) {
         Log_Warning("SSL Error: %s\n", text);
      } else {
         Log_Info("SSL Error: %s\n", text);
      }
   }
}


// The caller frees the result with BIO_free. With len 0 nothing is written and data is not looked
// at, which gives an empty BIO.
BIO *
SSLMemBIO(const void *data, size_t len)
{
   BIO *bio = BIO_new(BIO_s_mem());

   if (bio == NULL) {
      Log_Warning("Create BIO failed.\n");
      return NULL;
   }
   // BIO_write takes an int, so larger lengths are refused before the cast could change them. A
   // short write counts as a failure, so a caller never gets part of the data.
   if (len > 0 && (len > INT32_MAX || BIO_write(bio, data, (int)len) != (int)len)) {
      Log_Warning("Unable to write to BIO.\n");
      BIO_free(bio);
      return NULL;
   }
   return bio;
}


/*
 * Reads one configured list the first time it is needed. The reader that
 * publishes first logs it; a reader that loses the race frees its copy.
 */
static const char *
SSLConfiguredList(std::atomic<char *> &slot, const char *key,
                  const char *defaultValue, const char *what)
{
   char *value = slot.load();

   if (value == NULL) {
      char *fresh = Config_ReadString(defaultValue, key);
      char *expected = NULL;

      // NULL in the slot means "not read yet", so a missing value is stored as an allocated
      // string. Otherwise every call would read the configuration again.
      if (fresh == NULL) {
         fresh = Util_StrdupOrPanic("");
      }
      // When the exchange fails it puts the winner's pointer into expected, which is then the
      // value to return. The slot keeps ownership either way, so callers must not free the result.
      if (slot.compare_exchange_strong(expected, fresh)) {
         if (what != NULL) {
            Log_Info("lib/ssl: %s %s\n", what, fresh);
         }
         value = fresh;
      } else {
         free(fresh);
         value = expected;
      }
   }
   return value;
}


static const char *
SSLCipherList(void)
{
   return SSLConfiguredList(sslCipherList, "tls.ciphers",
                            "ECDHE+AESGCM:RSA+AESGCM:ECDHE+AES:RSA+AES", "cipher list");
}


static const char *
SSLCurvesList(void)
{
   return SSLConfiguredList(sslCurvesList, "tls.curves",
                            "prime256v1:secp384r1:secp521r1", "curves list");
}


/*
 * Each token of the protocol list turns one version back on. TLS 1.3 has
 * no token and stays off.
 */
uint64
SSL_GetProtocolOptions(void)
{
   static const struct {
      const char *token;
      uint64 bit;
   } tokens[] = {
      {"ssl3", 0x02000000},
      {"tls1.0", 0x04000000},
      {"tls1.1", 0x10000000},
      {"tls1.2", 0x08000000},
   };

   // The flag, not the stored number, tells whether the options are ready. Threads that arrive
   // together may each parse the list, but only the one that sets the flag logs it.
   if (!sslProtocolOptionsSet.load()) {
      const char *list = SSLConfiguredList(sslProtocolList, "tls.protocols",
                                           "tls1.2", NULL);
      std::string text(list);
      // Starts with every version off and clears one bit per known token. The default "tls1.2"
      // gives 0x3E000000 & ~0x08000000 = 0x36000000.
      uint64 options = SSL_PROTOCOLS_NONE;
      size_t pos = 0;

      // Separators may follow each other. In "tls1.1, tls1.2" the comma ends the first token at 6,
      // the space at 7 yields an empty token that is skipped, and the last starts at 8; the result
      // is 0x26000000. Unknown tokens change nothing and are not logged.
      while (pos < text.size()) {
         size_t end = text.find_first_of(", \t", pos);

         if (end == std::string::npos) {
            end = text.size();
         }
         std::string token = text.substr(pos, end - pos);
         for (const auto &t : tokens) {
            if (!token.empty() && strcasecmp(token.c_str(), t.token) == 0) {
               options &= ~t.bit;
            }
         }
         pos = end + 1;
      }

      Bool expected = FALSE;
      // The value goes in before the flag: a thread that sees the flag set returns
      // sslProtocolOptions at once and must find the finished value there.
      sslProtocolOptions.store(options);
      if (sslProtocolOptionsSet.compare_exchange_strong(expected, TRUE)) {
         Log_Info("lib/ssl: protocol list %s (openssl flags %#lx)\n", list,
                  (unsigned long)options);
      }
   }
   return sslProtocolOptions.load();
}


static const char *const sslSystemCADirs[] = {"/etc/ssl/certs", "/etc/pki/tls", NULL};
static const char *const sslSystemCABundles[] = {
   "/etc/ssl/certs/ca-certificates.crt",
   "/etc/pki/tls/certs/ca-bundle.crt",
   "/etc/pki/tls/cert.pem",
   NULL,
};
static const char *const *sslCADirs = sslSystemCADirs;
static const char *const *sslCABundles = sslSystemCABundles;


// The two lists are replaced independently, and NULL restores the system's list for that argument
// only. Just the pointers are kept. Stores that were already filled do not change.
void
SSLSetCALocations(const char *const *dirs, const char *const *bundles)
{
   sslCADirs = dirs != NULL ? dirs : sslSystemCADirs;
   sslCABundles = bundles != NULL ? bundles : sslSystemCABundles;
}


void
SSLAddCALookups(X509_STORE *store)
{
   X509_LOOKUP *lookup;

   // The store owns the lookup, so it is not freed here. A directory lookup searches for a CA file
   // by subject hash when a chain needs it, so certificates there are not read now.
   lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
   VERIFY(lookup != NULL);
   for (const char *const *dir = sslCADirs; *dir != NULL; dir++) {
      X509_LOOKUP_add_dir(lookup, *dir, X509_FILETYPE_PEM);
   }
   lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
   VERIFY(lookup != NULL);
   for (const char *const *bundle = sslCABundles; *bundle != NULL; bundle++) {
      // Unlike the directories, a bundle is parsed and loaded into the store right away.
      // Unreadable or absent ones are passed over, since the list covers the layouts of several
      // systems.
      if (access(*bundle, R_OK) == 0) {
         X509_LOOKUP_load_file(lookup, *bundle, X509_FILETYPE_PEM);
      }
   }
   ERR_clear_error();   /* missing directories are not errors */
}


static SSL_CTX *
SSLNewDefaultContext(void)
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_method());

   if (ctx == NULL) {
      return NULL;
   }
   // The protocol bits switch versions off. With the default list the two parts combine to
   // 0x36424800.
   SSL_CTX_set_options(ctx, SSL_GetProtocolOptions() | SSL_ALWAYS_OPTIONS);
   // On a blocking descriptor a read then continues by itself after a record that carried no
   // application data, instead of returning to the caller for a retry.
   SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
   SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
   // Sessions made from this context inherit the setting: SSL_shutdown marks them as shut down
   // without sending a close notification.
   SSL_CTX_set_quiet_shutdown(ctx, 1);
   // Both lists come from the configuration. One that the library rejects makes this return NULL,
   // and SSL_Init then logs the queued errors and panics.
   if (!SSL_CTX_set_cipher_list(ctx, SSLCipherList()) ||
       !SSL_CTX_set1_groups_list(ctx, SSLCurvesList())) {
      SSL_CTX_free(ctx);
      return NULL;
   }
   return ctx;
}


// The library runs this for the storeIndex slot when an X509_STORE is freed. Whatever is attached
// there must come from malloc; an unused slot passes NULL, which free accepts.
static void
SSLFreeCollectState(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int idx,
                    long argl, void *argp)
{
   UNUSED_PARAM(parent);
   UNUSED_PARAM(ad);
   UNUSED_PARAM(idx);
   UNUSED_PARAM(argl);
   UNUSED_PARAM(argp);
   free(ptr);
}


void
SSL_Init(SSLLibDirGetter getLibDir, const char *defaultLibDir, const char *libDirKey)
{
   UNUSED_PARAM(getLibDir);
   UNUSED_PARAM(defaultLibDir);
   UNUSED_PARAM(libDirKey);

   // Checked without the lock first, so that repeated calls are cheap, since SSL_RandomBytes comes
   // through here each time. The check under the lock then stops a second thread that waited while
   // the first did the work.
   if (sslState.initialized.load()) {
      return;
   }
   Preference_CreateState();
   SSLStateLock(TRUE);
   if (sslState.initialized.load()) {
      SSLStateLock(FALSE);
      return;
   }

   unsigned long version = OpenSSL_version_num();
   if (version < SSL_MIN_LIBRARY_VERSION) {
      Panic("OpenSSL library is older than our library (%lX < %lX)\n", version,
            SSL_OUR_LIBRARY_VERSION);
   }

   // dlsym gives NULL where the library lacks the symbol. SSL_IsFIPSMode then answers FALSE, and
   // SSL_EnableFIPSMode panics if it is called after the start.
   sslState.fipsModeSet = (SSLFipsModeSetFn)dlsym(RTLD_DEFAULT, "FIPS_mode_set");
   sslState.fipsMode = (SSLFipsModeFn)dlsym(RTLD_DEFAULT, "FIPS_mode");
   OPENSSL_init_ssl(0, NULL);
   OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                    NULL);
   if (sslState.fipsRequested) {
      Log_Warning("FIPS mode cannot be enabled, as the current version of OpenSSL "
                  "does not support it");
   }

   OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                       NULL);
   // Asking for the status makes the generator seed itself now rather than at the first request
   // for random bytes.
   RAND_status();
#if OPENSSL_VERSION_NUMBER < 0x30000000L
   // Any method other than the library's default takes this branch. The log text does not identify
   // which one it is.
   if (RAND_get_rand_method() != RAND_OpenSSL()) {
      Log_Info("lib/ssl: OpenSSL using FIPS_drbg for RAND\n");
   } else
#endif
   {
      /* 3.x has no random methods: its generator is the library's own. */
      Log_Info("lib/ssl: OpenSSL using RAND_OpenSSL for RAND\n");
   }

   sslState.defaultContext = SSLNewDefaultContext();
   if (sslState.defaultContext == NULL) {
      SSLLogErrors(3);
      Panic("Error Starting Up Default SSL context\n");
   }
   // Allocated once per process, because objects may still carry data under these indices after
   // SSL_Exit. The session index has no free callback, so data attached to a session must be
   // released by whoever attached it.
   if (sslState.sessionIndex < 0) {
      sslState.sessionIndex = SSL_get_ex_new_index(0, NULL, NULL, NULL, NULL);
      sslState.storeIndex = X509_STORE_get_ex_new_index(0, NULL, NULL, NULL,
                                                        SSLFreeCollectState);
   }
   SSLAddCALookups(SSL_CTX_get_cert_store(sslState.defaultContext));
   sslState.certPath = Util_StrdupOrPanic(SSL_DEFAULT_CERT);
   sslState.keyPath = Util_StrdupOrPanic(SSL_DEFAULT_KEY);

   /*
    * Engines register their ciphers and digests here with 1.1.1; 3.x
    * finds them through its providers.
    */
   ERR_clear_error();
   // Set last: a thread that sees it skips the lock and uses the context and the indices at once,
   // so they must be complete by then.
   sslState.initialized.store(TRUE);
   SSLStateLock(FALSE);
}


// No other thread may be using the state or waiting for its lock, since the lock itself is
// destroyed at the end. A later SSL_Init builds a new context; the cached configuration lists and
// the FIPS request carry over.
void
SSL_Exit(void)
{
   if (!sslState.initialized.load()) {
      return;
   }
   SSLStateLock(TRUE);
   // Drops only the reference held here. Sessions made from the context hold their own, so it
   // lasts until the last of them is freed.
   SSL_CTX_free(sslState.defaultContext);
   sslState.defaultContext = NULL;
   sslState.initialized.store(FALSE);
   free(sslState.certPath);
   free(sslState.keyPath);
   sslState.certPath = NULL;
   sslState.keyPath = NULL;
   SSLStateLock(FALSE);
   MXUser_DestroyRecLock(sslStateLock);
   // Lets SSLStateLockGet create a new lock at the next use instead of handing out the destroyed
   // one.
   sslStateLock = NULL;
}


// Frees strings that SSLConfiguredList has handed out, so no such pointer may still be in use. The
// options flag is cleared as well; otherwise SSL_GetProtocolOptions would keep answering from the
// old list.
void
SSLForgetConfiguredLists(void)
{
   free(sslCipherList.exchange(NULL));
   free(sslProtocolList.exchange(NULL));
   free(sslCurvesList.exchange(NULL));
   sslProtocolOptionsSet.store(FALSE);
}


// SSL_Init either completes or panics, so the result is constant here and in SSL_InitDefaultTrue.
int
SSL_InitDefault(void)
{
   SSL_Init(NULL, NULL, NULL);
   return 0;
}


Bool
SSL_InitDefaultTrue(void)
{
   SSL_Init(NULL, NULL, NULL);
   return TRUE;
}


Bool
SSL_IsInitialized(void)
{
   return sslState.initialized.load();
}


// Before SSL_Init this only records the request. Afterwards it switches the library at once and
// panics if that cannot be done. Once a request is recorded, further calls do nothing.
void
SSL_EnableFIPSMode(void)
{
   SSLStateLock(TRUE);
   if (!sslState.fipsRequested) {
      if (sslState.initialized.load()) {
         if (sslState.fipsModeSet == NULL) {
            Panic("SSL Error: FIPS_mode_set is missing.\n");
         }
         if (sslState.fipsModeSet(1) != 1) {
            // Peeked before SSLLogErrors empties the queue; read afterwards, the code in the panic
            // text would be 0.
            unsigned long err = ERR_peek_error();

            SSLLogErrors(0);
            Panic("SSL Error: FIPS_mode_set failed %lx.\n", err);
         }
      }
      sslState.fipsRequested = TRUE;
   }
   SSLStateLock(FALSE);
}


// Asks the library itself instead of reporting fipsRequested, so a request that has not taken
// effect gives FALSE.
Bool
SSL_IsFIPSMode(void)
{
   Bool fips;

   SSLStateLock(TRUE);
   fips = sslState.initialized.load() && sslState.fipsMode != NULL &&
          sslState.fipsMode() == 1;
   SSLStateLock(FALSE);
   return fips;
}


// The pointer is borrowed: no reference is added, so the caller must not free it. It is NULL
// before SSL_Init and after SSL_Exit.
SSL_CTX *
SSL_DefaultContext(void)
{
   return sslState.defaultContext;
}


int
SSL_GetSessionIndex(void)
{
   return sslState.sessionIndex;
}


int
SSLGetStoreIndex(void)
{
   return sslState.storeIndex;
}


void
SSL_FreeContext(SSL_CTX *ctx)
{
   SSL_CTX_free(ctx);
}


Bool
SSL_LoadVerifyLocations(SSL_CTX *ctx, const char *caFile, const char *caDir)
{
   // A NULL ctx stands for the default context, so the added CAs then count for every session that
   // relies on its store. Before SSL_Init there is none, and the answer is FALSE.
   if (ctx == NULL) {
      ctx = sslState.defaultContext;
   }
   return ctx != NULL && SSL_CTX_load_verify_locations(ctx, caFile, caDir) == 1;
}


// The caller frees each string it asked for, and either argument may be NULL. Before SSL_Init the
// built-in paths are given. The lock keeps SSL_Exit from freeing a path while it is being copied.
void
SSL_GetDefaultServerCertPaths(char **certPath, char **keyPath)
{
   SSLStateLock(TRUE);
   if (certPath != NULL) {
      *certPath = Util_StrdupOrPanic(sslState.certPath != NULL ? sslState.certPath
                                                               : SSL_DEFAULT_CERT);
   }
   if (keyPath != NULL) {
      *keyPath = Util_StrdupOrPanic(sslState.keyPath != NULL ? sslState.keyPath
                                                             : SSL_DEFAULT_KEY);
   }
   SSLStateLock(FALSE);
}


Bool
SSL_LoadDefaultServerCert(void)
{
   Bool ok = FALSE;

   SSLStateLock(TRUE);
   // Raised rights cover the reading of both files. There is no early return below, so the saved
   // id is restored and the lock released on success and failure alike.
   uid_t saved = Id_EnterSuperUser();
   SSL_CTX *ctx = sslState.defaultContext;

   // The tests stop at the first failure, so the key is read only after the certificate was
   // accepted. Only the first certificate of the file is loaded, without any chain that follows
   // it.
   if (ctx == NULL || sslState.certPath == NULL ||
       SSL_CTX_use_certificate_file(ctx, sslState.certPath, SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx, sslState.keyPath, SSL_FILETYPE_PEM) != 1) {
      SSLLogErrors(3);
      Log_Warning("Error loading server certificate\n");
   } else if (SSL_CTX_check_private_key(ctx) != 1) {
      SSLLogErrors(3);
      Log_Warning("Error verifying server certificate\n");
   } else {
      ok = TRUE;
   }
   Id_LeaveSuperUser(saved);
   SSLStateLock(FALSE);
   return ok;
}


// Answers 0 on success and 1 on failure, and starts the library if needed. After a failure the
// buffer holds zeros, so callers must check the result before using it.
int
SSL_RandomBytes(void *buf, size_t len)
{
   SSL_InitDefault();
   // RAND_bytes takes an int. A length of 0x80000000 would turn negative in the cast, so the
   // largest accepted request is 0x7FFFFFFF bytes.
   if (len < (1UL << 31) && RAND_bytes((unsigned char *)buf, (int)len) == 1) {
      return 0;
   }
   if (buf != NULL) {
      memset(buf, 0, len);
   }
   return 1;
}


BIO *
SSL_NewFileBIO(const char *path, const char *mode)
{
   char *local = Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);
   BIO *bio = NULL;

   if (local == NULL) {
      /* A path the local encoding cannot hold is tried as it stands. */
      bio = BIO_new_file(path, mode);
   } else {
      bio = BIO_new_file(local, mode);
      free(local);
   }
   return bio;
}


/* Thumbprints. */

static const char *const sslDigestNames[] = {"sha1", "sha224", "sha256", "sha384",
                                             "sha512"};


// The type is an index into sslDigestNames, so the order of that table must match the
// SSL_THUMBPRINT_ values. At least 16 bytes are demanded whatever the type, although the longest
// name needs 7 with its terminator.
Bool
SSL_ThumbprintDigestName(uint32 type, char *buf, size_t size)
{
   VERIFY(size >= 16);
   if (type >= ARRAYSIZE(sslDigestNames)) {
      Log_Info("SSL Error: Invalid thumbprint type:%d\n", (int)type);
      return FALSE;
   }
   Str_Strcpy(buf, sslDigestNames[type], size);
   return TRUE;
}


// The inverse of SSL_ThumbprintDigestName. The comparison is exact, so "SHA1" is not found, and
// *type is left untouched when nothing matches.
Bool
SSL_ThumbprintTypeOfDigest(const char *name, uint32 *type)
{
   for (uint32 i = 0; i < ARRAYSIZE(sslDigestNames); i++) {
      if (name != NULL && strcmp(name, sslDigestNames[i]) == 0) {
         *type = i;
         return TRUE;
      }
   }
   Log_Info("SSL Error: Invalid digest name: [%s]\n", name);
   return FALSE;
}


Bool
SSL_GetCertThumbprintWithDigest(X509 *cert, const char *digestName, char *buf,
                                size_t size)
{
   unsigned char md[EVP_MAX_MD_SIZE];
   unsigned int mdLen = 0;
   const EVP_MD *digest;

   // Emptied first, so that a caller that ignores a FALSE result finds an empty string rather than
   // old contents.
   if (size > 0) {
      buf[0] = '\0';
   }
   digest = EVP_get_digestbyname(digestName);
   if (digest == NULL) {
      Log_Info("SSL Error(%ld): EVP_get_digestbyname failed for %s\n",
               (long)ERR_get_error(), digestName);
      return FALSE;
   }
   if (X509_digest(cert, digest, md, &mdLen) != 1) {
      Log_Info("SSL Error(%ld): x509_digest failed: No more memory?\n",
               (long)ERR_get_error());
      return FALSE;
   }
   // Each byte takes two hex digits and a colon, and the place of the last colon holds the
   // terminator. SHA-1's 20 bytes need 60: 59 characters and the NUL, which the memset supplies.
   VERIFY(size >= 3 * (size_t)mdLen);
   memset(buf, 0, size);
   for (unsigned int i = 0; i < mdLen; i++) {
      static const char hex[] = "0123456789ABCDEF";

      // High half first: 0xAF becomes "AF".
      buf[3 * i] = hex[md[i] >> 4];
      buf[3 * i + 1] = hex[md[i] & 0xF];
      if (i + 1 < mdLen) {
         buf[3 * i + 2] = ':';
      }
   }
   return TRUE;
}


Bool
SSL_GetCertThumbprint(X509 *cert, char *buf, size_t size)
{
   return SSL_GetCertThumbprintWithDigest(cert, "sha1", buf, size);
}


uint32
SSLThumbprintForExpected(X509 *cert, const char *expected, char *buf, size_t size)
{
   /* Length with the terminator: 3 characters per digest byte. */
   size_t len = strnlen(expected, SSL_THUMBPRINT_SIZE) + 1;
   // SHA-256 has 32 bytes, so its text has 95 characters and len is 96. Only the length is
   // considered: the characters of expected are neither checked nor compared here, and the caller
   // does the matching.
   uint32 type = len == 84  ? SSL_THUMBPRINT_SHA224
               : len == 96  ? SSL_THUMBPRINT_SHA256
               : len == 144 ? SSL_THUMBPRINT_SHA384
               : len == 192 ? SSL_THUMBPRINT_SHA512
                            : SSL_THUMBPRINT_SHA1;

   // The return value carries only the type, so a failed digest cannot be reported to the caller
   // and goes to VERIFY.
   VERIFY(SSL_GetCertThumbprintWithDigest(cert, sslDigestNames[type], buf, size));
   return type;
}


/* Certificates in DER and PEM. */

SSLCertInfo *
SSL_GetDERCert(X509 *cert)
{
   SSLCertInfo *info = (SSLCertInfo *)Util_CallocOrPanic(1, sizeof *info);
   unsigned char *der = NULL;
   // With der NULL the library allocates the encoding itself, so that buffer must go back through
   // OPENSSL_free.
   int len = i2d_X509(cert, &der);

   // The log text below also covers a failed encoding, where no thumbprint was tried and there is
   // no der buffer to release.
   if (len <= 0 || !SSL_GetCertThumbprint(cert, info->thumbprint,
                                          sizeof info->thumbprint)) {
      if (len > 0) {
         OPENSSL_free(der);
      }
      free(info);
      Log_Warning("%s: SSL_GetCertThumbprint failed.\n", __func__);
      return NULL;
   }
   info->derLen = len;
   // Copied into memory from malloc, because SSL_FreeCertInfo releases der with free.
   info->der = (uint8 *)Util_MallocOrPanic(len);
   memcpy(info->der, der, len);
   OPENSSL_free(der);
   return info;
}


SSLCertInfo *
SSL_CopyCertInfo(const SSLCertInfo *info)
{
   SSLCertInfo *copy = (SSLCertInfo *)Util_CallocOrPanic(1, sizeof *copy);

   *copy = *info;
   // Replaces the pointer taken over by the structure copy, so that each record owns its bytes and
   // can be freed separately. A zero derLen still asks for one byte.
   copy->der = (uint8 *)Util_MallocOrPanic(info->derLen > 0 ? info->derLen : 1);
   memcpy(copy->der, info->der, info->derLen);
   return copy;
}


void
SSL_FreeCertInfo(SSLCertInfo *info)
{
   if (info != NULL) {
      free(info->der);
      free(info);
   }
}


Bool
SSL_DERToPEM(const uint8 *der, int len, DynBuf *out)
{
   // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and der stays as
   // it was.
   const unsigned char *p = der;
   X509 *cert = d2i_X509(NULL, &p, len);
   BIO *bio;
   char *data;
   long pemLen;
   Bool ok = FALSE;

   if (cert == NULL) {
      Log_Info("SSL Error: %lu. Unable to decode DER Cert to PEM Cert.\n",
               ERR_get_error());
      return FALSE;
   }
   bio = BIO_new(BIO_s_mem());
   if (bio == NULL) {
      Log_Info("SSL Error: Unable to create memory BIO\n");
   } else if (PEM_write_bio_X509(bio, cert) != 1) {
      Log_Info("SSL Error: Unable to write certificate\n");
   } else {
      // data points into the BIO's own memory and has no terminator; pemLen bounds it. The BIO
      // must therefore stay alive until the append is done.
      pemLen = BIO_get_mem_data(bio, &data);
      if (!DynBuf_Append(out, data, pemLen)) {
         Log_Info("DynBuf Error: Unable to append to the buffer\n");
      } else {
         ok = TRUE;
      }
   }
   // Reached with bio NULL when its creation failed, which BIO_free accepts, so all outcomes after
   // decoding share this clean-up.
   BIO_free(bio);
   X509_free(cert);
   return ok;
}
