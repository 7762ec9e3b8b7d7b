/*
 * id.h --
 *
 *    Process identity: the identity system calls, a bracket that raises the
 *    effective user id to root for a moment, and the set-id test.
 *
 *    The set-id calls are made directly to the kernel, so a change affects
 *    the calling thread only (the system library would apply it to every
 *    thread of the process).
 */

#ifndef ID_H
#define ID_H

#include <sys/types.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each answers the system call's result (0, or -1 with errno). */
int Id_SetUid(uid_t euid);
int Id_SetGid(gid_t egid);
int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid); /* (uid_t)-1: keep */
int Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid);
int Id_SetREUid(uid_t uid, uid_t euid);
int Id_SetREGid(gid_t gid, gid_t egid);

/*
 * Privileged work is bracketed as
 *
 *    uid_t save = Id_EnterSuperUser();
 *    ...
 *    Id_LeaveSuperUser(save);
 *
 * Id_EnterSuperUser raises the effective uid to 0 and answers the previous
 * one, or (uid_t)-1 when it already was 0; Id_LeaveSuperUser restores it
 * and does nothing for (uid_t)-1. Brackets nest.
 */
uid_t Id_EnterSuperUser(void);
void Id_LeaveSuperUser(uid_t uid);

/* Whether the process must be treated as set-id. */
Bool Id_IsSetUGid(void);

#ifdef __cplusplus
}
#endif

#endif /* ID_H */
