/*
 * vmdbSubscriber.cpp --
 *
 *    The test subscriber: see vmdbSubscriber.h.
 */

#include "vmdbSubscriber.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostinfo.h"
#include "pollLoop.h"
#include "vmdbUtil.h"

namespace {

// Joins a new subscriber database to a publisher over a socket pair and sends mount requests
// through it. Start gives one end to the publisher and the other to StartOn, which creates the
// database and context and lets Subscribe wait for the version exchange; its callback reports
// through an Outcome. Request then writes a request record and waits for its status. Both waits go
// through RunUntil, which keeps the shared poll loop turning so that either side can make
// progress.
struct Outcome {
   bool done = false;
   VmdbResult result = VMDB_S_OK;
};


void
VersionDone(void *, void *data, uint64, VmdbResult result)
{
   Outcome *o = (Outcome *)data;
   o->done = true;
   o->result = result;
}


/* A stream pipe on fd with the creator's reference, or NULL. */
VmdbPipe *
Streams(int fd)
{
   // Programs started by the test must not inherit this end, or the connection would stay open
   // after it is closed here.
   fcntl(fd, F_SETFD, FD_CLOEXEC);
   VmdbPipe *pipe = VmdbPipeStreams_Create((uintptr_t)fd, FALSE);
   if (pipe != NULL) {
      // The caller pairs this with its own Release once the pipe has been handed to a connection.
      pipe->ops->AddRef(pipe);
   }
   return pipe;
}

}  // namespace


bool
VmdbTestSubscriber::RunUntil(const std::function<bool()> &done, int ms)
{
   // Widened before multiplying: the default 10000 ms is 10000000000 ns, too much for 32 bits.
   int64 end = Hostinfo_MonotonicTimeNS() + (int64)ms * 1000000;
   while (!done()) {
      if (Hostinfo_MonotonicTimeNS() >= end) {
         // Asked once more, as the last turn of the loop may have brought the change.
         return done();
      }
      Poll_RunLoopTimed(FALSE, NULL, 0, 2000);
   }
   return true;
}


VmdbResult
VmdbTestSubscriber::Start(VmdbDb *publisher, VmdbPoll *poll)
{
   int sv[2];
   char path[VMDB_MAX_PATH];

   pub = publisher;
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return VMDB_E_FAIL;
   }
   VmdbPipe *p = Streams(sv[0]);
   if (p == NULL) {
      close(sv[1]);
      return VMDB_E_NO_MEMORY;
   }
   // The publisher's end is connected first, so that it can answer the version exchange that
   // StartOn waits for on the same loop.
   VmdbResult ret = Vmdb_AddConnection(pub, VMDB_CNX_TYPE_PUB, p, poll, path);
   p->ops->Release(p);
   if (ret < 0) {
      close(sv[1]);
      return ret;
   }
   pubCnx = path;
   return StartOn(sv[1], poll);
}


VmdbResult
VmdbTestSubscriber::StartOn(int fd, VmdbPoll *poll)
{
   VmdbResult ret = VmdbDb_Create(&db);
   if (ret < 0) {
      return ret;
   }
   ret = Vmdb_AllocCtx(db, &ctx);
   if (ret < 0) {
      return ret;
   }
   VmdbPipe *s = Streams(fd);
   if (s == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   return Subscribe(s, poll);
}


/* The subscribing connection over s, whose reference it takes over. */
VmdbResult
VmdbTestSubscriber::Subscribe(VmdbPipe *s, VmdbPoll *poll)
{
   char path[VMDB_MAX_PATH];
   Outcome version;
   VmdbResult ret = Vmdb_AddConnectionAsync_Secure(db, s, poll, NULL, VersionDone, &version,
                                                   path);
   s->ops->Release(s);
   if (ret < 0) {
      return ret;
   }
   subCnx = path;
   typePath = subCnx + "type/sub/";
   if (!RunUntil([&] { return version.done; })) {
      return VMDB_E_TIMEOUT;
   }
   return version.result;
}


VmdbResult
VmdbTestSubscriber::DeclareAncestors(const char *path)
{
   char schemaPath[VMDB_MAX_PATH];
   if (VmdbUtil_SchemaPath(path, schemaPath) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   std::string p = schemaPath;
   // Goes from the outermost node inwards, keeping the trailing slash: "a/b/c" declares "a/" and
   // "a/b/" but not the last node. The size check leaves out a path's own closing slash.
   for (size_t at = p.find('/', 1); at != std::string::npos && at + 1 < p.size();
        at = p.find('/', at + 1)) {
      std::string ancestor = p.substr(0, at + 1);
      if (!VmdbDb_SchemaExists(db, ancestor.c_str())) {
         VmdbSchemaDecl d = {};
         d.protection = 7;
         d.type = VMDB_TYPE_INNER;
         VmdbResult ret = VmdbDb_DeclareSchema(db, ancestor.c_str(), &d);
         if (ret < 0) {
            return ret;
         }
      }
   }
   return VMDB_S_OK;
}


VmdbResult
VmdbTestSubscriber::Mount(const char *local, const char *remote, bool present, bool doUnset)
{
   return Request(ctx, typePath, local, remote, present, doUnset, &lastRequest);
}


VmdbResult
VmdbTestSubscriber::Request(VmdbCtx *ctx, const std::string &typePath, const char *local,
                            const char *remote, bool present, bool doUnset,
                            std::string *request)
{
   char elem[VMDB_MAX_PATH];
   char entry[VMDB_MAX_PATH];
   std::string req = typePath + "mountState/req/#";
   VmdbResult ret = Vmdb_NewArrayIndex(ctx, req.c_str(), elem);
   if (ret < 0) {
      return ret;
   }
   char abs[VMDB_MAX_PATH];
   Vmdb_ResolvePath(ctx, elem, abs);
   std::string r = abs;
   ret = Vmdb_NewArrayIndex(ctx, (r + "val/path/#").c_str(), entry);
   if (ret < 0) {
      return ret;
   }
   Vmdb_ResolvePath(ctx, entry, abs);
   std::string e = abs;
   // The search starts before the closing slash: an r ending in "req/#3/" gives "#3/", then "#3",
   // and "new" is set to "../req/#3".
   std::string leaf = r.substr(r.rfind('#', r.size() - 2));
   leaf.pop_back();
   // The fields and the "new" reference are committed together, so the reference does not show up
   // before the request it names is filled in.
   ret = Vmdb_StartTransaction(ctx);
   if (ret >= 0) {
      Vmdb_Set(ctx, (e + "local").c_str(), local);
      if (remote != NULL) {
         Vmdb_Set(ctx, (e + "remote").c_str(), remote);
      }
      Vmdb_SetBool(ctx, (e + "present").c_str(), present);
      // Written only for a subscriber's type path; on a publisher's, the doUnset argument has no
      // effect.
      if (typePath.find("/type/sub/") != std::string::npos) {
         Vmdb_SetBool(ctx, (e + "doUnset").c_str(), doUnset);
      }
      Vmdb_Set(ctx, (typePath + "mountState/new").c_str(), ("../req/" + leaf).c_str());
      ret = Vmdb_FinishTransaction(ctx, TRUE);
   }
   if (ret < 0) {
      return ret;
   }
   // Handed out before the wait, so the caller has the path even after a timeout or a refused
   // request.
   if (request != NULL) {
      *request = r;
   }
   std::string status = r + "status";
   if (!RunUntil([&] { return Vmdb_IsSet(ctx, status.c_str()) == VMDB_S_OK; })) {
      return VMDB_E_TIMEOUT;
   }
   char value[32] = "";
   Vmdb_Get(ctx, status.c_str(), value, sizeof value);
   if (std::string(value) == "done") {
      return VMDB_S_OK;
   }
   // Stays the answer when the status is not "done" and no error code can be read beneath it.
   int32 code = VMDB_E_FAIL;
   Vmdb_GetInt(ctx, (status + "/error").c_str(), &code);
   return code;
}


// Connections go first, while the context and database still exist. In the publisher only the
// connection made by Start is removed, and the publisher itself is not released. The cleared
// members leave a second call, such as the destructor's, nothing to do.
void
VmdbTestSubscriber::Stop()
{
   if (db != NULL) {
      VmdbDbRemoveCnx(db, NULL);
   }
   if (pub != NULL && !pubCnx.empty()) {
      VmdbDbRemoveCnx(pub, pubCnx.c_str());
      pubCnx.clear();
   }
   if (ctx != NULL) {
      Vmdb_ReleaseCtx(ctx);
      ctx = NULL;
   }
   if (db != NULL) {
      VmdbDb_Release(db);
      db = NULL;
   }
}
