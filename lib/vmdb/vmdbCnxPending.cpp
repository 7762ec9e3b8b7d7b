/*
 * vmdbCnxPending.cpp --
 *
 *    What the engine asks of a connection, until the connection code is
 *    part of the tree. Connections enter the database's cnxs and subs
 *    tables only through that code, so while it is missing both tables
 *    stay empty and none of these can be reached. The connection code
 *    replaces this file.
 */

#include "vm_assert.h"
#include "vmdbInt.h"

Bool
VmdbCnxIsPublisher(const VmdbCnx *)
{
   NOT_REACHED();
}


Bool
VmdbCnxHasPipe(const VmdbCnx *)
{
   NOT_REACHED();
}


Bool
VmdbCnxAcceptsUnknownPaths(const VmdbCnx *)
{
   NOT_REACHED();
}


void
VmdbCnxAddRef(VmdbCnx *)
{
   NOT_REACHED();
}


void
VmdbCnxRelease(VmdbCnx *)
{
   NOT_REACHED();
}


void
VmdbCnxNoteSchema(VmdbCnx *, const char *)
{
   NOT_REACHED();
}


VmdbResult
VmdbCnxCommitUpdates(VmdbCnx *, const char *, VmdbUpdate *, VmdbCtxState *, int)
{
   NOT_REACHED();
}


MemPoolOffset *
VmdbCnxAuthInfo(VmdbCnx *)
{
   NOT_REACHED();
}


struct VmdbCtx *
VmdbCnxCtx(VmdbCnx *)
{
   NOT_REACHED();
}


const char *
VmdbCnxPath(const VmdbCnx *)
{
   NOT_REACHED();
}
