/*
 * localeUtil.h --
 *
 *    The user's locale as the environment gives it, even while a category
 *    of the process is still the C locale: the names of the locale
 *    categories, the language of the message catalogue, and error texts in
 *    the user's language. The process-wide locale is switched only for a
 *    moment and always restored.
 */

#ifndef LOCALEUTIL_H
#define LOCALEUTIL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The name of a locale category (LC_MESSAGES, ...): the current one unless
 * it is "C" or "POSIX", otherwise the environment's one; NULL when that is
 * "C" or "POSIX" too, or cannot be had. A new string. Changes the
 * process-wide locale for a moment: for start-up, before other threads use
 * locale-dependent functions.
 */
char *Locale_GetCategoryName(int category);

/* Locale_GetCategoryName of LC_NUMERIC. */
char *Locale_GetNumericName(void);

/*
 * The catalogue language of the user's LC_MESSAGES locale ("de", "es",
 * "fr", "it", "ja", "ko", "nl", "pt_BR", "ru", "zh_CN", "zh_TW"), or NULL
 * for any other locale. A new string.
 */
char *Locale_GetMessagesLanguage(void);

/*
 * The text of an error number in the language of the environment's
 * LC_MESSAGES locale, or in the process's own locale when that cannot be
 * had. A new string. Changes only the calling thread's locale.
 */
char *Locale_Errno2LocalString(int errorNumber);

#ifdef __cplusplus
}
#endif

#endif /* LOCALEUTIL_H */
