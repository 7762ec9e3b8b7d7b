/*
 * helpLink.h --
 *
 *    Links to the online help topics of the product. A topic number from
 *    the built-in table becomes the help service's address with "?id=" and
 *    the topic (or the topic it is redirected to) and, for some topics,
 *    query parameters such as the build. The parameter values are process
 *    wide and guarded by "urlLock".
 */

#ifndef HELP_LINK_H
#define HELP_LINK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Query parameters a topic may carry. */
typedef enum URLParam {
   URL_PARAM_LOG_FILE      = 1, /* "logFile" */
   URL_PARAM_CORE_LOCATION = 2, /* "coreLocation" */
   URL_PARAM_BUILD         = 3, /* "build"; the product's build by default */
} URLParam;

/*
 * A new link for the topic, with the topic's parameters when withParams
 * is TRUE; NULL for topic 0, a topic not in the table, or no memory. The
 * caller frees the link.
 */
char *URL_Get(uint32 topic, Bool withParams);
/* Redirects every entry of topic to target; FALSE when there is none. */
Bool URL_SetRedirect(uint32 topic, uint32 target);
/* Replaces the parameter's value with a copy; NULL unsets it. */
void URL_SetParam(URLParam param, const char *value);
/* Frees every parameter value (at process exit). */
void URL_Exit(void);

/*
 * Writes text with every byte but ASCII letters and digits as "%xx"
 * (lower-case hexadecimal). Output stops within 4 bytes of the buffer's
 * end and is always terminated, so a buffer of 4 bytes or less gets "".
 */
void URLEscape(const char *text, char *buf, size_t bufSize);

#ifdef __cplusplus
}
#endif

#endif /* HELP_LINK_H */
