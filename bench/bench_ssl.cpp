/*
 * TLS over loopback TCP, in one run: bulk throughput (AES-GCM) of the TLS
 * socket beside a bare SSL_write loop on the same kind of socket pair and
 * beside openssl s_client piping the same bytes to openssl s_server, and
 * the time of a full client handshake through the TLS socket beside a
 * bare SSL_connect. The server of the in-process cases is a thread with a
 * bare SSL_accept and SSL_read loop that checks the bytes it gets.
 *
 * Both clients of the handshake pair do the same work: they offer the
 * same key-exchange groups (the TLS socket's default list) and verify the
 * server's certificate chain and name against the same trusted
 * certificate, read from its PEM text for each handshake. The throughput
 * counters give the client thread's CPU time per MiB.
 */

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "benchLoopback.h"
#include "ssl.h"
#include "sslVerify.h"

namespace {

constexpr size_t kChunk = 16384;
/* The TLS socket's default key-exchange groups. */
constexpr const char kGroups[] = "prime256v1:secp384r1:secp521r1";

/* A self-signed P-256 certificate for the benchmark's servers. */
struct BenchCert {
   EVP_PKEY *key = nullptr;
   X509 *cert = nullptr;
   std::string dir;
   std::string pem;

   BenchCert()
   {
      EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
      EVP_PKEY_keygen_init(kctx);
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(kctx, NID_X9_62_prime256v1);
      EVP_PKEY_keygen(kctx, &key);
      EVP_PKEY_CTX_free(kctx);

      cert = X509_new();
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
      X509_set_pubkey(cert, key);
      X509_NAME *name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"localhost",
                                 -1, -1, 0);
      X509_set_issuer_name(cert, name);
      X509_sign(cert, key, EVP_sha256());
      BIO *mem = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(mem, cert);
      char *text;
      long len = BIO_get_mem_data(mem, &text);
      pem.assign(text, len);
      BIO_free(mem);

      char tmpl[] = "/tmp/tessil-bench-ssl-XXXXXX";
      dir = mkdtemp(tmpl);
      FILE *f = fopen((dir + "/cert.pem").c_str(), "w");
      PEM_write_X509(f, cert);
      fclose(f);
      f = fopen((dir + "/key.pem").c_str(), "w");
      PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
      fclose(f);
   }
   ~BenchCert()
   {
      unlink((dir + "/cert.pem").c_str());
      unlink((dir + "/key.pem").c_str());
      rmdir(dir.c_str());
      X509_free(cert);
      EVP_PKEY_free(key);
   }
};

BenchCert &
Cert()
{
   static BenchCert cert;
   return cert;
}

/* A connected loopback TCP pair. */
bool
TcpPair(int fds[2])
{
   struct sockaddr_in addr = {};
   socklen_t len = sizeof addr;
   int listener = socket(AF_INET, SOCK_STREAM, 0);

   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1) != 0 ||
       getsockname(listener, (struct sockaddr *)&addr, &len) != 0) {
      close(listener);
      return false;
   }
   fds[0] = socket(AF_INET, SOCK_STREAM, 0);
   bool ok = connect(fds[0], (struct sockaddr *)&addr, sizeof addr) == 0;
   fds[1] = accept(listener, nullptr, nullptr);
   close(listener);
   return ok && fds[1] >= 0;
}

SSL_CTX *
ServerCtx()
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
   SSL_CTX_use_certificate(ctx, Cert().cert);
   SSL_CTX_use_PrivateKey(ctx, Cert().key);
   SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
   return ctx;
}

/* The key-exchange group a session settled on, by name. */
std::string
GroupOf(SSL *ssl)
{
   const char *name = OBJ_nid2sn(SSL_get_shared_group(ssl, 0));
   return name != nullptr ? name : "";
}


/* A server thread: accept, then read and drop everything until the end. */
struct SinkServer {
   SSL_CTX *ctx = ServerCtx();
   std::thread thread;
   std::atomic<uint64_t> received{0};
   std::atomic<bool> mismatch{false};
   std::string group;   /* the key exchange's, once the handshake is done */

   void Start(int fd)
   {
      thread = std::thread([this, fd] {
         SSL *ssl = SSL_new(ctx);
         char buf[kChunk];

         SSL_set_fd(ssl, fd);
         if (SSL_accept(ssl) == 1) {
            group = GroupOf(ssl);
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
               for (int i = 0; i < n; i++) {
                  if (buf[i] != 'x') {
                     mismatch = true;
                  }
               }
               received += n;
            }
         }
         SSL_free(ssl);
         close(fd);
      });
   }
   void Join()
   {
      if (thread.joinable()) {
         thread.join();
      }
   }
   ~SinkServer()
   {
      Join();
      SSL_CTX_free(ctx);
   }
};

SSL_CTX *
BareClientCtx()
{
   SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
   SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
   SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM");
   SSL_CTX_set1_groups_list(ctx, kGroups);
   return ctx;
}

/* The TLS socket's verification: the bench certificate alone, for "localhost". */
void
TrustBenchCert(SSLVerifyParam *param, char **pem)
{
   *param = {};
   snprintf(param->hostName, sizeof param->hostName, "localhost");
   param->trustedCerts = pem;
   param->numTrustedCerts = 1;
}

/* The same for a bare session: a store made from the PEM text, and the name. */
void
BareVerify(SSL *ssl)
{
   BIO *mem = BIO_new_mem_buf(Cert().pem.data(), (int)Cert().pem.size());
   X509 *trusted = PEM_read_bio_X509(mem, nullptr, nullptr, nullptr);
   X509_STORE *store = X509_STORE_new();
   X509_STORE_add_cert(store, trusted);
   X509_free(trusted);
   BIO_free(mem);
   SSL_set0_verify_cert_store(ssl, store);
   SSL_set1_host(ssl, "localhost");
   SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
}

/* The server got every byte sent, unchanged; the CPU counter. */
void
Check(benchmark::State &state, SinkServer &server, int64_t cpu)
{
   if (server.mismatch || server.received != state.iterations() * kChunk) {
      state.SkipWithError("the server did not get the bytes sent");
   }
   state.counters["cpu_us_per_MiB"] = benchmark::Counter(
      (double)cpu / 1000.0 / ((double)state.iterations() * kChunk / (1 << 20)));
}

} // namespace


static void
BM_ThroughputTlsSocket(benchmark::State &state)
{
   SSL_InitDefault();
   std::vector<char> data(kChunk, 'x');
   int fds[2];

   if (!TcpPair(fds)) {
      state.SkipWithError("no socket pair");
      return;
   }
   SinkServer server;
   server.Start(fds[1]);
   SSLSocket *sock = SSL_WrapFd(fds[0], TRUE);
   if (!SSL_ConnectAndVerifyWithContext(sock, nullptr, nullptr, nullptr)) {
      state.SkipWithError("handshake failed");
      SSL_CloseSocket(sock);
      return;
   }
   int64_t start = ThreadCpuNS();
   for (auto _ : state) {
      size_t done = 0;
      while (done < data.size()) {
         ssize_t n = SSL_WriteBytes(sock, data.data() + done, data.size() - done);
         if (n <= 0) {
            state.SkipWithError("write failed");
            break;
         }
         done += n;
      }
   }
   int64_t cpu = ThreadCpuNS() - start;
   state.SetBytesProcessed(state.iterations() * data.size());
   SSL_CloseSocket(sock);
   server.Join();
   Check(state, server, cpu);
}
BENCHMARK(BM_ThroughputTlsSocket)->UseRealTime();


static void
BM_ThroughputBareOpenssl(benchmark::State &state)
{
   std::vector<char> data(kChunk, 'x');
   int64_t cpu = 0;
   int fds[2];

   if (!TcpPair(fds)) {
      state.SkipWithError("no socket pair");
      return;
   }
   SinkServer server;
   server.Start(fds[1]);
   SSL_CTX *ctx = BareClientCtx();
   SSL *ssl = SSL_new(ctx);
   SSL_set_fd(ssl, fds[0]);
   if (SSL_connect(ssl) != 1) {
      state.SkipWithError("handshake failed");
   } else {
      int64_t start = ThreadCpuNS();
      for (auto _ : state) {
         if (SSL_write(ssl, data.data(), (int)data.size()) != (int)data.size()) {
            state.SkipWithError("write failed");
            break;
         }
      }
      cpu = ThreadCpuNS() - start;
      state.SetBytesProcessed(state.iterations() * data.size());
      SSL_shutdown(ssl);
   }
   SSL_free(ssl);
   close(fds[0]);
   server.Join();
   SSL_CTX_free(ctx);
   Check(state, server, cpu);
}
BENCHMARK(BM_ThroughputBareOpenssl)->UseRealTime();


/*
 * openssl s_client piping 64 MiB from a pipe into openssl s_server, which
 * drops them; one iteration is the whole transfer, processes included.
 */
static void
BM_ThroughputOpensslTools(benchmark::State &state)
{
   constexpr size_t total = 64u << 20;
   std::vector<char> data(1 << 20, 'x');
   int port = 0;

   {
      struct sockaddr_in addr = {};
      socklen_t len = sizeof addr;
      int probe = socket(AF_INET, SOCK_STREAM, 0);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(probe, (struct sockaddr *)&addr, sizeof addr) == 0 &&
          getsockname(probe, (struct sockaddr *)&addr, &len) == 0) {
         port = ntohs(addr.sin_port);
      }
      close(probe);
   }
   if (port == 0) {
      state.SkipWithError("no free port");
      return;
   }
   std::string accept = "127.0.0.1:" + std::to_string(port);
   pid_t server = fork();
   if (server == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      int in[2];
      if (pipe(in) != 0) {   /* a silent standard input that never ends */
         _exit(127);
      }
      dup2(in[0], 0);
      execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
             (Cert().dir + "/cert.pem").c_str(), "-key", (Cert().dir + "/key.pem").c_str(),
             "-tls1_2", "-cipher", "ECDHE+AESGCM", (char *)nullptr);
      _exit(127);
   }
   usleep(300000);

   for (auto _ : state) {
      int in[2];
      if (pipe(in) != 0) {
         state.SkipWithError("no pipe");
         break;
      }
      pid_t client = fork();
      if (client == 0) {
         int null = open("/dev/null", O_RDWR);
         dup2(in[0], 0);
         close(in[1]);
         dup2(null, 1);
         dup2(null, 2);
         execlp("openssl", "openssl", "s_client", "-quiet", "-no_ign_eof", "-connect",
                accept.c_str(), "-tls1_2", "-cipher", "ECDHE+AESGCM", (char *)nullptr);
         _exit(127);
      }
      close(in[0]);
      signal(SIGPIPE, SIG_IGN);
      for (size_t done = 0; done < total; done += data.size()) {
         if (write(in[1], data.data(), data.size()) != (ssize_t)data.size()) {
            state.SkipWithError("s_client did not take the bytes");
            break;
         }
      }
      close(in[1]);
      waitpid(client, nullptr, 0);
   }
   state.SetBytesProcessed(state.iterations() * total);
   kill(server, SIGTERM);
   waitpid(server, nullptr, 0);
}
BENCHMARK(BM_ThroughputOpensslTools)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);


/* One full handshake per iteration, on a fresh socket pair. */
template <bool kTlsSocket>
static void
BM_Handshake(benchmark::State &state)
{
   SSL_InitDefault();
   SSL_CTX *bare = BareClientCtx();
   char *pem = (char *)Cert().pem.c_str();
   int64_t cpu = 0;

   for (auto _ : state) {
      int fds[2];

      state.PauseTiming();
      if (!TcpPair(fds)) {
         state.SkipWithError("no socket pair");
         break;
      }
      SinkServer server;
      server.Start(fds[1]);
      state.ResumeTiming();

      bool ok;
      int64_t start = ThreadCpuNS();
      if (kTlsSocket) {
         SSLSocket *sock = SSL_WrapFd(fds[0], TRUE);
         SSLVerifyParam param;
         TrustBenchCert(&param, &pem);
         ok = SSL_ConnectAndVerifyWithContext(sock, &param, nullptr, nullptr);
         cpu += ThreadCpuNS() - start;
         state.PauseTiming();
         ok = ok && param.verifyResult == SSL_VERIFY_ACCEPTED_CHAIN;
         SSL_CloseSocket(sock);
      } else {
         SSL *ssl = SSL_new(bare);
         BareVerify(ssl);
         SSL_set_fd(ssl, fds[0]);
         ok = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
         cpu += ThreadCpuNS() - start;
         state.PauseTiming();
         SSL_free(ssl);
         close(fds[0]);
      }
      server.Join();
      state.ResumeTiming();
      if (!ok) {
         state.SkipWithError("handshake or verification failed");
         break;
      }
      if (server.group != "prime256v1") {
         state.SkipWithError(("key exchange over " + server.group + ", not P-256").c_str());
         break;
      }
   }
   SSL_CTX_free(bare);
   state.counters["cpu_us"] = benchmark::Counter((double)cpu / 1000.0 / state.iterations());
}
BENCHMARK_TEMPLATE(BM_Handshake, true)->Name("BM_HandshakeTlsSocket")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Handshake, false)->Name("BM_HandshakeBareOpenssl")->UseRealTime();
