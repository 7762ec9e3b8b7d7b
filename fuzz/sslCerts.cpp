/*
 * Certificate lists and revocation lists from outside: PEM text split
 * into certificates (each one whole block), a store made of them, and a
 * revocation list in DER or PEM.
 */

#include <string.h>

#include <string>

#include "fuzzUtil.h"
#include "sslLibInt.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool quiet = [] {
      SSL_InitDefault();
      return true;
   }();
   (void)quiet;

   std::string text((const char *)data, size);
   SSLCertList list;

   if (SSLSplitCertList(text.c_str(), &list)) {
      FUZZ_CHECK(list.count >= 0 && list.count <= 200);
      for (int i = 0; i < list.count; i++) {
         FUZZ_CHECK(strncmp(list.certs[i], "-----BEGIN CERTIFICATE-----", 27) == 0);
      }
      X509_STORE *store = SSLNewTrustedStore(list.certs, list.count);
      X509_STORE_free(store);
      SSLFreeCertList(&list);
   }

   X509_CRL *crl = SSLDecodeCrl(data, size);
   if (crl != NULL) {
      FUZZ_CHECK(X509_CRL_get_issuer(crl) != NULL);
      X509_CRL_free(crl);
   }
   return 0;
}
