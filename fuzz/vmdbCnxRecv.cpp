/*
 * A publishing connection fed with peer bytes: the input arrives on a
 * socket pair as the peer's messages, the write side is shut and the
 * poll loop runs until the connection has read everything and gone. The
 * replies are drained so that the publisher never stalls. Whatever the
 * bytes, the connection ends without a crash and its record is gone.
 */

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzzUtil.h"
#include "log.h"
#include "pollLoop.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbPoll.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool quiet = [] {
      Log_RemoveAllOutputs();
      PollDefault_Install();
      return true;
   }();
   (void)quiet;

   VmdbDb *db = NULL;
   FUZZ_CHECK(VmdbDb_Create(&db) == 0);
   const struct {
      const char *path;
      uint32 type;
   } schema[] = {
      {"/t/", VMDB_TYPE_INNER},
      {"/t/k/", VMDB_TYPE_STRING},
      {"/t/#/", VMDB_TYPE_INNER},
      {"/t/#/v/", VMDB_TYPE_STRING},
   };
   for (const auto &s : schema) {
      VmdbSchemaDecl d = {};
      d.protection = 7;
      d.type = s.type;
      FUZZ_CHECK(VmdbDb_DeclareSchema(db, s.path, &d) == 0);
   }
   VmdbCtx *ctx = NULL;
   FUZZ_CHECK(Vmdb_AllocCtx(db, &ctx) == 0);
   VmdbPoll *poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);

   int sv[2];
   FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
   fcntl(sv[1], F_SETFL, O_NONBLOCK);
   /*
    * What the socket holds is written at once, the rest as the connection
    * reads; the write side is shut once everything is in.
    */
   size_t sent = 0;
   auto feed = [&]() {
      while (sent < size) {
         ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
         if (n <= 0) {
            break;
         }
         sent += (size_t)n;
      }
      if (sent == size) {
         shutdown(sv[1], SHUT_WR);
      }
   };
   feed();

   VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
   streams->ops->AddRef(streams);
   char path[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_AddConnection(db, 1, streams, poll, path);
   streams->ops->Release(streams);

   std::string type = std::string(path) + "type";
   char buf[4096];
   for (int i = 0; i < 2000 && ret >= 0 && Vmdb_IsSet(ctx, type.c_str()) == 0; i++) {
      while (read(sv[1], buf, sizeof buf) > 0) {
      }
      feed();
      Poll_RunLoopTimed(FALSE, NULL, 0, 1000);
   }
   FUZZ_CHECK(ret < 0 || Vmdb_IsSet(ctx, type.c_str()) != 0);

   VmdbDbRemoveCnx(db, NULL);
   close(sv[1]);
   poll->ops->Release(poll);
   Vmdb_ReleaseCtx(ctx);
   VmdbDb_Release(db);
   return 0;
}
