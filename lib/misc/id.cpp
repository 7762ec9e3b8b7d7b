/*
 * id.cpp --
 *
 *    Process identity. The set-id calls go straight to the kernel: the
 *    system library's wrappers would apply every change to all threads of
 *    the process, and a privileged moment must stay on the thread that
 *    asked for it.
 */

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/syscall.h>

#include "id.h"
#include "posix.h"
#include "vm_assert.h"

int
Id_SetUid(uid_t euid)
{
   return (int)syscall(SYS_setuid, euid);
}


int
Id_SetGid(gid_t egid)
{
   return (int)syscall(SYS_setgid, egid);
}


int
Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid)
{
   return (int)syscall(SYS_setresuid, uid, euid, suid);
}


int
Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid)
{
   return (int)syscall(SYS_setresgid, gid, egid, sgid);
}


int
Id_SetREUid(uid_t uid, uid_t euid)
{
   return (int)syscall(SYS_setreuid, uid, euid);
}


int
Id_SetREGid(gid_t gid, gid_t egid)
{
   return (int)syscall(SYS_setregid, gid, egid);
}


uid_t
Id_EnterSuperUser(void)
{
   uid_t uid = geteuid();

   VERIFY(uid != (uid_t)-1);
   if (uid == 0) {
      return (uid_t)-1;
   }
   Id_SetRESUid((uid_t)-1, 0, (uid_t)-1);
   return uid;
}


void
Id_LeaveSuperUser(uid_t uid)
{
   if (uid == (uid_t)-1 || uid == geteuid()) {
      return;
   }
   Id_SetRESUid((uid_t)-1, uid, (uid_t)-1);
}


Bool
Id_IsSetUGid(void)
{
   uid_t ruid, euid, suid;
   gid_t rgid, egid, sgid;

   if (getresuid(&ruid, &euid, &suid) != 0 ||
       getresgid(&rgid, &egid, &sgid) != 0) {
      return TRUE;
   }

   /*
    * The system library hides the environment from a process it runs in
    * its secure (set-id) mode; a variable just set that cannot be read
    * back securely says so.
    */
   if (Posix_Setenv("TSW_SETUGID_TEST", "1", 1) != 0 ||
       secure_getenv("TSW_SETUGID_TEST") == NULL) {
      return TRUE;
   }

   return ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
}
