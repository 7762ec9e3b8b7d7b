/*
 * sslCrl.cpp --
 *
 *    Fetching certificate revocation lists over plain HTTP.
 *
 *    The fetch is a small HTTP/1.0 GET of its own on a non-blocking socket
 *    with one deadline for everything from connect to the last byte: the
 *    list is fetched inside a handshake, often on the poll loop's thread,
 *    and a distribution point that accepts the connection and then says
 *    nothing must not hold either up for longer than that. (The request
 *    helpers of the TLS library differ between its 1.1.1 and 3.x series;
 *    this needs neither.) Name resolution comes first and is not bounded
 *    by the deadline.
 *
 *    Responses are peer data: the head is parsed with fixed limits, the
 *    body is capped, and whatever does not parse is refused.
 */

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "hostinfo.h"
#include "log.h"
#include "sslLibInt.h"

// Downloads a revocation list from an http URL and decodes it into an X509_CRL. SSLFetchCrl splits
// the URL, fixes a deadline, connects, sends one request and collects the answer, and then decodes
// the body. The socket calls are tried first and wait in SSLWaitFd when they would block, with the
// same absolute deadline handed down to each helper. The answer is gathered in memory and parsed
// again after each read until its head is complete. A failure at any stage ends in NULL.
#define SSL_CRL_MAX_HEAD  (16 * 1024)
#define SSL_CRL_MAX_BODY  (32 * 1024 * 1024)

// Atomic because it may be set while another thread is fetching; a fetch reads it once, when it
// computes its deadline.
static std::atomic<int> sslCrlFetchTimeoutMs{5000};


void
SSLSetCrlFetchTimeoutMs(int ms)
{
   // Zero and negative values become 1 ms, so a deadline never starts out already expired by
   // configuration.
   sslCrlFetchTimeoutMs.store(ms > 0 ? ms : 1);
}


int
SSLGetCrlFetchTimeoutMs(void)
{
   return sslCrlFetchTimeoutMs.load();
}


Bool
SSLSplitHttpUrl(const char *url, std::string *host, unsigned *port, std::string *path)
{
   static const char scheme[] = "http://";
   std::string rest;
   std::string authority;
   size_t slash;

   if (strncasecmp(url, scheme, sizeof scheme - 1) != 0) {
      return FALSE;
   }
   rest = url + sizeof scheme - 1;
   slash = rest.find_first_of("/?#");
   // Without a delimiter slash is npos, and substr then takes the whole rest as the authority.
   authority = rest.substr(0, slash);
   *path = slash == std::string::npos ? "/" : rest.substr(slash);
   if (!path->empty() && (*path)[0] != '/') {
      *path = "/" + *path;
   }
   // The path goes unescaped into the request line, where a space or line break would end it
   // early. An authority with user information, as in "user@host", is refused too.
   if (path->find_first_of("\r\n ") != std::string::npos ||
       authority.find('@') != std::string::npos) {
      return FALSE;
   }

   std::string portText;
   // An IPv6 literal has colons of its own, so it is bracketed: "[::1]:8080" gives host "::1",
   // without the brackets as getaddrinfo wants it, and port text "8080".
   if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');

      if (close == std::string::npos) {
         return FALSE;
      }
      *host = authority.substr(1, close - 1);
      if (close + 1 < authority.size()) {
         if (authority[close + 1] != ':') {
            return FALSE;
         }
         portText = authority.substr(close + 2);
      }
   } else {
      size_t colon = authority.find(':');

      *host = authority.substr(0, colon);
      if (colon != std::string::npos) {
         portText = authority.substr(colon + 1);
      }
   }
   if (host->empty()) {
      return FALSE;
   }
   *port = 80;
   // A bare trailing colon, as in "host:", leaves the text empty and keeps port 80.
   if (!portText.empty()) {
      unsigned long value = 0;

      for (char c : portText) {
         // Testing value before it grows keeps it from overflowing on long digit strings. "65536"
         // gets through the loop, since value is 6553 before the last digit, and is caught by the
         // range test after it.
         if (c < '0' || c > '9' || value > 65535) {
            return FALSE;
         }
         value = value * 10 + (c - '0');
      }
      if (value == 0 || value > 65535) {
         return FALSE;
      }
      *port = (unsigned)value;
   }
   return TRUE;
}


// Parses the head from the start of everything received so far, so it can be called again with
// more data after SSL_HTTP_NEED_MORE. The outputs are written only with SSL_HTTP_DONE; bodyLen is
// then -1 if no length was given.
SSLHttpParse
SSLParseHttpResponse(const char *data, size_t len, int *status, size_t *bodyStart,
                     int64 *bodyLen)
{
   std::string_view text(data, len);
   size_t headEnd = text.find("\r\n\r\n");
   size_t sepLen = 4;

   if (headEnd == std::string_view::npos) {
      size_t lf = text.find("\n\n");   /* bare line feeds, as some servers send */

      if (lf == std::string_view::npos) {
         // Without an end of head in sight, asking for more is allowed only up to the head limit,
         // so an endless head is not collected for ever.
         return len > SSL_CRL_MAX_HEAD ? SSL_HTTP_BAD : SSL_HTTP_NEED_MORE;
      }
      headEnd = lf;
      sepLen = 2;
   }
   if (headEnd > SSL_CRL_MAX_HEAD) {
      return SSL_HTTP_BAD;
   }

   std::string_view head = text.substr(0, headEnd);
   size_t lineEnd = head.find('\n');
   std::string_view statusLine = head.substr(0, lineEnd);

   // The shortest line accepted is like "HTTP/1.1 200": the space is at index 8 and the code at 9
   // to 11. The minor version at index 7 is not looked at, and the reason text may be missing.
   if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." ||
       statusLine[8] != ' ') {
      return SSL_HTTP_BAD;
   }
   int code = 0;
   for (size_t i = 9; i < 12; i++) {
      if (statusLine[i] < '0' || statusLine[i] > '9') {
         return SSL_HTTP_BAD;
      }
      code = code * 10 + (statusLine[i] - '0');
   }

   // -1 means no Content-Length seen, which differs from a stated length of 0.
   int64 length = -1;
   // When the head is a status line alone, lineEnd is npos and there are no fields to walk.
   while (lineEnd != std::string_view::npos) {
      size_t start = lineEnd + 1;

      lineEnd = head.find('\n', start);
      std::string_view line = head.substr(start, lineEnd == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : lineEnd - start);
      if (!line.empty() && line.back() == '\r') {
         line.remove_suffix(1);
      }
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
         continue;
      }
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
         value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
         value.remove_suffix(1);
      }
      if (strcasecmp(name.c_str(), "Content-Length") == 0) {
         int64 n = 0;

         if (value.empty()) {
            return SSL_HTTP_BAD;
         }
         for (char c : value) {
            // The bound is tested before each further digit, so n stays below about 336 million
            // and cannot overflow. A length somewhat over the body limit can therefore pass here;
            // SSLReceiveBody refuses it once the data outgrows the limit.
            if (c < '0' || c > '9' || n > SSL_CRL_MAX_BODY) {
               return SSL_HTTP_BAD;
            }
            n = n * 10 + (c - '0');
         }
         // A repeated field with the same value is accepted.
         if (length >= 0 && length != n) {
            return SSL_HTTP_BAD;   /* two different lengths */
         }
         length = n;
      } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
         return SSL_HTTP_BAD;      /* not allowed in an answer to HTTP/1.0 */
      }
   }
   *status = code;
   *bodyStart = headEnd + sepLen;
   *bodyLen = length;
   return SSL_HTTP_DONE;
}


// Accepts DER or PEM and returns a list the caller must free, or NULL. The length limit also keeps
// the casts to long and int from truncating.
X509_CRL *
SSLDecodeCrl(const unsigned char *data, size_t len)
{
   const unsigned char *p = data;
   X509_CRL *crl;

   if (len == 0 || len > SSL_CRL_MAX_BODY) {
      return NULL;
   }
   crl = d2i_X509_CRL(NULL, &p, (long)len);
   if (crl == NULL) {
      // d2i_X509_CRL works on the copy p, so data still points at the first byte for the PEM
      // attempt.
      BIO *bio = BIO_new_mem_buf(data, (int)len);

      if (bio != NULL) {
         crl = PEM_read_bio_X509_CRL(bio, NULL, NULL, NULL);
         BIO_free(bio);
      }
   }
   // A failed DER attempt leaves entries in the thread's error queue even when PEM then succeeds.
   // SSL_get_error looks at that queue, so leftovers could turn a later result in the surrounding
   // handshake into a failure.
   ERR_clear_error();
   return crl;
}


/* Milliseconds left until deadlineNs; 0 once it passed. */
static int
SSLMsLeft(int64 deadlineNs)
{
   int64 left = deadlineNs - Hostinfo_MonotonicTimeNS();

   // Rounds up, so 1 ns left gives 1 ms and 1500000 ns give 2 ms. Rounding down would report 0,
   // which callers take as expired, before the time is up.
   return left <= 0 ? 0 : (int)((left + 999999) / 1000000);
}


// TRUE means poll reported something, which may be an error or hang-up as well as readiness; the
// caller's next socket call finds out which. An interrupted poll is repeated with the time left
// worked out anew, so signals do not extend the wait.
static Bool
SSLWaitFd(int fd, short events, int64 deadlineNs)
{
   for (;;) {
      struct pollfd p = {fd, events, 0};
      int ms = SSLMsLeft(deadlineNs);
      int n;

      if (ms == 0) {
         return FALSE;
      }
      n = poll(&p, 1, ms);
      if (n > 0) {
         return TRUE;
      }
      if (n < 0 && errno != EINTR) {
         return FALSE;
      }
   }
}


static int
SSLConnectWithin(const std::string &host, unsigned port, int64 deadlineNs)
{
   struct addrinfo hints = {};
   struct addrinfo *res = NULL;
   std::string portText = std::to_string(port);
   int fd = -1;

   hints.ai_socktype = SOCK_STREAM;
   hints.ai_family = AF_UNSPEC;
   int rc = getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
   if (rc != 0) {
      Log_Warning("SSL: cannot resolve revocation list host %s: %s\n", host.c_str(),
                  gai_strerror(rc));
      return -1;
   }
   // Stops at the first address that connects. All addresses share the one deadline, so time spent
   // on a silent one is lost to those after it.
   for (struct addrinfo *ai = res; ai != NULL && fd < 0; ai = ai->ai_next) {
      fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  ai->ai_protocol);
      if (fd < 0) {
         continue;
      }
      if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
         int err = 0;
         socklen_t len = sizeof err;

         // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
         // attempt ends either way, so SO_ERROR has to be read to tell success from refusal.
         if (errno != EINPROGRESS || !SSLWaitFd(fd, POLLOUT, deadlineNs) ||
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            fd = -1;
         }
      }
   }
   freeaddrinfo(res);
   return fd;
}


static Bool
SSLSendAll(int fd, const std::string &data, int64 deadlineNs)
{
   size_t sent = 0;

   while (sent < data.size()) {
      // MSG_NOSIGNAL makes a closed connection an EPIPE error instead of a SIGPIPE that could end
      // the process. A partial send only advances sent.
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

      if (n > 0) {
         sent += n;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         if (!SSLWaitFd(fd, POLLOUT, deadlineNs)) {
            return FALSE;
         }
      } else {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * Reads the answer until its body is complete (by its length, or by the
 * end of the stream); FALSE on a bad answer, a status other than 200, a
 * body that is too large, or the deadline.
 */
static Bool
SSLReceiveBody(int fd, int64 deadlineNs, std::string *body, const char *url)
{
   std::string data;
   int status = 0;
   size_t bodyStart = 0;
   int64 bodyLen = -1;
   Bool haveHead = FALSE;

   for (;;) {
      char chunk[16384];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);

      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         if (errno != EAGAIN || !SSLWaitFd(fd, POLLIN, deadlineNs)) {
            Log_Warning("SSL: no revocation list from %s: %s\n", url,
                        errno == EAGAIN ? "timed out" : strerror(errno));
            return FALSE;
         }
         continue;
      }
      data.append(chunk, n);
      // Parsing stops once the head is known; from then on bodyStart and bodyLen are fixed and
      // only the size of data matters.
      if (!haveHead) {
         SSLHttpParse parse = SSLParseHttpResponse(data.data(), data.size(), &status,
                                                   &bodyStart, &bodyLen);
         if (parse == SSL_HTTP_BAD || (parse == SSL_HTTP_NEED_MORE && n == 0)) {
            Log_Warning("SSL: bad HTTP answer from %s\n", url);
            return FALSE;
         }
         if (parse == SSL_HTTP_DONE) {
            haveHead = TRUE;
            // Redirects count as failures as well; no Location is followed.
            if (status != 200) {
               Log_Warning("SSL: HTTP status %d from %s\n", status, url);
               return FALSE;
            }
         }
      }
      // Tested after every chunk, so data exceeds the limit by at most one chunk and the head
      // before the fetch is given up.
      if (data.size() - (haveHead ? bodyStart : 0) > SSL_CRL_MAX_BODY) {
         Log_Warning("SSL: revocation list from %s is too large\n", url);
         return FALSE;
      }
      // Bytes beyond the stated length are cut off. A length of 0 completes at once with an empty
      // body, which SSLDecodeCrl then refuses.
      if (haveHead && bodyLen >= 0 && (int64)(data.size() - bodyStart) >= bodyLen) {
         *body = data.substr(bodyStart, bodyLen);
         return TRUE;
      }
      if (n == 0) {
         // The end of the stream completes a body only if no length was stated; with one, it means
         // that bytes are missing.
         if (!haveHead || bodyLen >= 0) {
            Log_Warning("SSL: truncated HTTP answer from %s\n", url);
            return FALSE;
         }
         *body = data.substr(bodyStart);
         return TRUE;
      }
   }
}


X509_CRL *
SSLFetchCrl(const char *url)
{
   std::string host;
   std::string path;
   unsigned port;
   std::string body;
   int64 deadlineNs;
   int fd;
   Bool ok;

   if (!SSLSplitHttpUrl(url, &host, &port, &path)) {
      Log_Warning("SSLVerifyLinux: Illegal CRL Distribution Point URL: %s\n", url);
      return NULL;
   }
   // Taken before the host is resolved, so a slow lookup leaves less time for the rest. The cast
   // matters: 5000 ms are 5000000000 ns, more than 32 bits hold.
   deadlineNs = Hostinfo_MonotonicTimeNS() + (int64)SSLGetCrlFetchTimeoutMs() * 1000000;
   fd = SSLConnectWithin(host, port, deadlineNs);
   if (fd < 0) {
      Log_Warning("SSL: cannot connect to revocation list server of %s\n", url);
      return NULL;
   }

   std::string hostHeader = host;
   // A colon in the host can only come from a bracketed literal, whose brackets SSLSplitHttpUrl
   // removed; the Host field needs them back.
   if (host.find(':') != std::string::npos) {
      hostHeader.insert(hostHeader.begin(), '[');
      hostHeader += ']';
   }
   if (port != 80) {
      hostHeader += ':';
      hostHeader += std::to_string(port);
   }
   std::string request;
   // Asking with HTTP/1.0 and closing lets the body end with the stream and is why the parser can
   // refuse any Transfer-Encoding.
   request.append("GET ").append(path).append(" HTTP/1.0\r\nHost: ").append(hostHeader)
      .append("\r\nAccept: */*\r\nConnection: close\r\n\r\n");
   ok = SSLSendAll(fd, request, deadlineNs) && SSLReceiveBody(fd, deadlineNs, &body, url);
   close(fd);
   if (!ok) {
      return NULL;
   }

   X509_CRL *crl = SSLDecodeCrl((const unsigned char *)body.data(), body.size());
   if (crl == NULL) {
      Log_Warning("SSL: %s holds no revocation list\n", url);
   }
   return crl;
}
