/*
 * dorvikMain.cpp --
 *
 *    Entry of the display process. It may have been started with more
 *    rights than the user who runs it: the real user and group ids become
 *    the effective and saved ones too, so no right can be taken back later.
 */

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "id.h"
#include "kvrRemoteMain.h"
#include "unicode.h"

int
main(int argc, char **argv)
{
   gid_t gid = getgid();
   uid_t uid = getuid();

   /* Groups first: without the rights of the effective user it cannot change them. */
   if (Id_SetRESGid(gid, gid, gid) != 0 || Id_SetRESUid(uid, uid, uid) != 0) {
      fprintf(stderr, "%s: cannot give up the rights it was started with.\n",
              argc > 0 ? argv[0] : "tessil-dorvik");
      return 1;
   }
   Unicode_Init(argc, &argv, NULL);
   KVRRemoteMain(argc, argv);
}
