/*
 * vmdbSubscriber.h --
 *
 *    A subscribing database joined to a publishing one over a Unix socket
 *    pair, both ends served by the poll loop of the calling thread. Since
 *    the two share one loop, the subscriber's version exchange and its
 *    commits run asynchronously: write below a mount with
 *    Vmdb_SetInOwnTransaction (or commit mode 0) and run the loop until the
 *    change shows.
 */

#ifndef VMDB_SUBSCRIBER_H
#define VMDB_SUBSCRIBER_H

#include <functional>
#include <string>

#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbPoll.h"

class VmdbTestSubscriber {
public:
   VmdbTestSubscriber() = default;
   ~VmdbTestSubscriber() { Stop(); }
   VmdbTestSubscriber(const VmdbTestSubscriber &) = delete;
   VmdbTestSubscriber &operator=(const VmdbTestSubscriber &) = delete;

   /*
    * A fresh subscriber database with a context, and both connections;
    * 0, or the failure (the version exchange's included).
    */
   VmdbResult Start(VmdbDb *pub, VmdbPoll *poll);
   /*
    * A fresh subscriber database whose connection runs over fd, the end
    * of a socket pair whose other end a publisher serves; the subscriber
    * owns fd from now on.
    */
   VmdbResult StartOn(int fd, VmdbPoll *poll);
   /* Declares, in the subscriber, inner nodes for the missing ancestors. */
   VmdbResult DeclareAncestors(const char *path);
   /*
    * Writes a mount request for remote at local (or, with present FALSE,
    * its unmount) and runs the loop until the request's status is
    * written: 0, or the error code the status carries; -41 when no status
    * came.
    */
   VmdbResult Mount(const char *local, const char *remote, bool present = true,
                    bool doUnset = true);
   /*
    * The same through any context, for the connection whose type path
    * (its record path + "type/sub/" or "type/pub/") is given; *request
    * (when given) receives the request's element path.
    */
   static VmdbResult Request(VmdbCtx *ctx, const std::string &typePath, const char *local,
                             const char *remote, bool present, bool doUnset,
                             std::string *request);
   /* Runs the loop until done() holds or ms passed; done()'s last answer. */
   static bool RunUntil(const std::function<bool()> &done, int ms = 10000);
   /* Drops both connections and the subscriber database. */
   void Stop();

private:
   VmdbResult Subscribe(VmdbPipe *s, VmdbPoll *poll);

public:

   VmdbDb *pub = NULL;
   VmdbDb *db = NULL;            /* the subscriber's */
   VmdbCtx *ctx = NULL;          /* a client of the subscriber's */
   std::string pubCnx;           /* record paths in the two databases */
   std::string subCnx;
   std::string typePath;         /* subCnx + "type/sub/" */
   std::string lastRequest;      /* the element of the last mount request */
};

#endif /* VMDB_SUBSCRIBER_H */
