/*
 * err.h --
 *
 *    Texts of errno values. Each text is kept for the life of the process,
 *    so callers may hold on to it without freeing it; every operation
 *    leaves errno as it found it.
 */

#ifndef ERR_H
#define ERR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cached text of an error number (the same address on every call). */
const char *Err_ErrnoToString(int errorNumber);
/* Err_ErrnoToString of the calling thread's errno. */
const char *Err_CurrentErrnoString(void);
/*
 * The number whose cached text is this very string (the same address, not
 * merely an equal text); -1 for any other string.
 */
int Err_StringToErrno(const char *text);
/* Frees the cached texts; later calls build them anew. */
void Err_Exit(void);
/* The system's own text: a static string or 'buf'. */
const char *Err_SystemText(int errorNumber, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ERR_H */
