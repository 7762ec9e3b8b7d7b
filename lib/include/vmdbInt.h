/*
 * vmdbInt.h --
 *
 *    Records the database engine keeps in its pool, shared by the engine's
 *    folders. Every link between them is a MemPoolOffset.
 */

#ifndef VMDBINT_H
#define VMDBINT_H

#include "vmdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A schema node: a VmdbSchemaDecl with its strings copied into the pool. */
typedef struct VmdbSchemaNode {
   uint32 protection;
   uint32 type;                 /* VmdbSchemaNodeType */
   MemPoolOffset defaultValue;
   MemPoolOffset xrefTarget;
   MemPoolOffset enumValues;    /* array of enumCount string offsets */
   int32 enumCount;
   MemPoolOffset templateBase;
   MemPoolOffset copyBase;
} VmdbSchemaNode;

/* The last change of one path since a callback's previous delivery. */
typedef struct VmdbChange {
   MemPoolOffset value;         /* copy of the value written, or 0 */
   int64 seq : 56;              /* the sequence number the tuple took */
   uint64 tag : 8;
   uint64 cookie;
   int32 result;
   uint32 action;               /* VmdbAction */
} VmdbChange;

/* One callback registration's record. */
typedef struct VmdbCallbackRecord {
   uint64 userValue;            /* the caller's word, passed to the callback */
   uint32 flags;                /* VmdbCallbackFlags */
   uint8 isResult;              /* delivered to the result callback */
   uint8 pending;               /* a notification is waiting */
   uint8 removed;               /* unregistered while dispatching */
   MemPoolOffset changes;       /* flag 2: record of a StrMap from tuple
                                   path to VmdbChange offset */
} VmdbCallbackRecord;

#ifdef __cplusplus
}
#endif

#endif /* VMDBINT_H */
