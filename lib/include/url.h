/*
 * url.h --
 *
 *    A small URL splitter for texts of the form
 *    scheme:[//[user[:password]@]host[:port]]path[?query][#fragment],
 *    with IPv6 literal hosts in brackets, percent-decoding of the
 *    components, a walk over query parameters and the default ports of a
 *    few schemes. The splitter works in place on its own copy of the text:
 *    every component points into that copy.
 */

#ifndef URL_H
#define URL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UrlParts {
   char *buffer;      /* the owned copy of the text, cut into pieces */
   char *scheme;      /* each NULL when absent ... */
   char *user;
   char *password;
   char *host;        /* without the brackets of an IPv6 literal */
   char *port;
   char *path;        /* ... except path: set by a split, possibly "" */
   char *query;
   char *fragment;
   Bool ipv6;         /* the host was written in brackets */
} UrlParts;

typedef enum UrlDecodeResult {
   UrlDecodeOK = 0,
   UrlDecodeBadEscape = 1,  /* a "%" not followed by two hexadecimal digits */
   UrlDecodeNul = 2,        /* an escape that decodes to the zero byte */
   UrlDecodeBadUtf8 = 3,    /* the decoded text is not valid UTF-8 */
} UrlDecodeResult;


/* Setting up and releasing. */

/* Clears every field; text, a heap block, becomes the owned buffer. */
void Url_Init(UrlParts *parts, char *text);
/* The same with a copy of text. */
void Url_InitCopy(UrlParts *parts, const char *text);
/* Frees the buffer; every component is then gone. */
void Url_Free(UrlParts *parts);


/* Splitting. */

/* Splits the buffer in place into its components. */
void Url_Split(UrlParts *parts);
/*
 * Url_Split, then percent-decodes user, password, host, port and path.
 * FALSE when one of them does not decode; the parts then hold what was
 * split and decoded so far.
 */
Bool Url_Parse(UrlParts *parts);
/* Splits the whole buffer as an authority: user, password, host, port. */
void Url_ParseAuthorityOnly(UrlParts *parts);


/* Components. */

/*
 * Decodes the escapes of text in place. A bad escape or an escaped zero
 * byte ends the text where it stood. NULL and a text without "%" give
 * UrlDecodeOK unchanged.
 */
UrlDecodeResult Url_PercentDecode(char *text);

typedef Bool (*UrlQueryParamFn)(const char *name, const char *value,
                                void *clientData);
/*
 * Calls fn with each parameter of the query ("&"-separated, split at the
 * first "="; value NULL without one), both decoded. FALSE when a name or
 * value does not decode or fn answers FALSE; a NULL query gives TRUE.
 * "+" stays "+".
 */
Bool Url_ForEachQueryParam(const char *query, UrlQueryParamFn fn, void *clientData);

/* The default port of a scheme (case ignored) as text, or NULL. */
const char *Url_DefaultPort(const char *scheme);

#ifdef __cplusplus
}
#endif

#endif /* URL_H */
