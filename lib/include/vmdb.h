/*
 * vmdb.h --
 *
 *    The configuration database: result codes, actions, callback flags,
 *    schema node types, and the records that cross its interface.
 *
 *    Every operation reports a VmdbResult: negative is failure, 0 success,
 *    positive codes are successful answers (1 for a false answer).
 */

#ifndef VMDB_H
#define VMDB_H

#include "vm_basic_types.h"
#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 VmdbResult;

enum {
   VMDB_S_NOT_FOUND = 2,
   VMDB_S_FALSE = 1,
   VMDB_S_OK = 0,
   VMDB_E_FAIL = -1,
   VMDB_E_NOT_FOUND = -2,
   VMDB_E_NOT_IMPLEMENTED = -3,
   VMDB_E_ROOT_OPERATION = -4,
   VMDB_E_EXISTS = -5,
   VMDB_E_INVALID_ARG = -6,
   VMDB_E_NO_MEMORY = -7,
   VMDB_E_ALREADY_SUBSCRIBED = -8,
   VMDB_E_BAD_POINTER = -9,
   VMDB_E_INVALID_TYPE = -10,
   VMDB_E_TYPE_MISMATCH = -11,
   VMDB_E_SNAPSHOT_MASTER_CHANGED = -12,
   VMDB_E_SCHEMA_MISMATCH = -13,
   VMDB_E_PIPE_BROKEN = -14,
   VMDB_E_NOT_LOCAL = -15,
   VMDB_E_INVALID_PATH = -16,
   VMDB_E_NESTED_XREF = -17,
   VMDB_E_NULL_XREF = -18,
   VMDB_E_ONEOF_VIOLATION = -19,
   VMDB_E_STALE = -20,
   VMDB_E_IN_TRANSACTION = -21,
   VMDB_E_CIRCULAR_XREF = -22,
   VMDB_E_BUFFER_TOO_SMALL = -23,
   VMDB_E_NOT_IN_TRANSACTION = -24,
   VMDB_E_PIPE_WOULD_BLOCK = -26,
   VMDB_E_PIPE_END_OF_MESSAGE = -27,
   VMDB_E_PIPE_BAD_VERSION = -28,
   VMDB_E_PIPE_BAD_TOKEN = -29,
   VMDB_E_DISTRIBUTED_COMMIT = -30,
   VMDB_E_PIPE_WRITE_FAILED = -31,
   VMDB_E_PIPE_READ_FAILED = -32,
   VMDB_E_PIPE_READ_ERROR = -33,
   VMDB_E_NULL_POLL = -34,
   VMDB_E_NULL = -35,
   VMDB_E_NOT_NULL = -36,
   VMDB_E_ACCESS_DENIED = -37,
   VMDB_E_INVALID_SUBJECT_SID = -38,
   VMDB_E_INVALID_OBJECT_SID = -39,
   VMDB_E_NO_CALLBACK = -40,
   VMDB_E_TIMEOUT = -41,
   VMDB_E_NOT_FORMATTED = -42,
   VMDB_E_BAD_STATE = -43,
   VMDB_E_MESSAGE = -44,
   VMDB_E_CONNECT_FAILED = -45,
   VMDB_E_LAUNCH_FAILED = -46,
   VMDB_E_NO_SUB_POLICY = -47,
   VMDB_E_CANCELED = -48,
   VMDB_E_WRONG_PROCESS = -49,
   VMDB_E_IN_PROGRESS = -50,
   VMDB_E_NO_PEER = -51,
   VMDB_E_BAD_SUBSCRIPTION = -52,
   VMDB_E_HOST_ONLY = -53,
   VMDB_E_NO_KEY = -54,
   VMDB_E_FILE_NOT_FOUND = -55,
   VMDB_E_ASYNC_PENDING = -56,
   VMDB_E_MESSAGE_DISPLAYED = -57,
   VMDB_E_HOQ_CORRUPT = -58,
   VMDB_E_VM_IN_USE = -60,
   VMDB_E_VM_PATH_TOO_LONG = -61,
   VMDB_E_LAUNCH_RESOURCE_LIMIT = -62,
   VMDB_E_LOCK_NOT_HELD = -63,     /* no text */
   VMDB_E_LOCK_HELD = -64,         /* no text */
};

/* The fixed English text of a code; "Unrecognized VMDB error code" else. */
const char *Vmdb_ResultText(VmdbResult code);

/* Paths: a buffer holds 254 bytes, so a path has at most 253 characters. */
#define VMDB_MAX_PATH 254
#define VMDB_MAX_PATH_LEN (VMDB_MAX_PATH - 1)

typedef enum VmdbAction {
   VMDB_ACTION_GET = 0,   /* a read, recorded for the stale check */
   VMDB_ACTION_SET = 1,
   VMDB_ACTION_UNSET = 2,
} VmdbAction;

typedef enum VmdbCallbackFlags {
   VMDB_CB_SUBTREE = 1,       /* also changes below the registered path */
   VMDB_CB_COLLECT = 2,       /* deliver the changes as change lists */
   VMDB_CB_HOLD = 4,          /* nothing while notifications are suspended */
   VMDB_CB_PRIVATE_UNSETS = 8,/* also unsets of paths with a "##" component */
} VmdbCallbackFlags;

typedef enum VmdbSchemaNodeType {
   VMDB_TYPE_INNER = 0,
   VMDB_TYPE_STRING = 1,
   VMDB_TYPE_INTEGER = 2,
   VMDB_TYPE_BOOL = 3,
   VMDB_TYPE_ENUM = 4,
   VMDB_TYPE_XREF = 5,
   VMDB_TYPE_ONEOF = 6,
   VMDB_TYPE_BINARY = 7,      /* Base64 text */
} VmdbSchemaNodeType;

/* A caller's description of a schema node; every string is copied. */
typedef struct VmdbSchemaDecl {
   uint32 protection;         /* bit 0 read, bit 1 write, bit 2 unset */
   uint32 type;               /* VmdbSchemaNodeType */
   const char *defaultValue;
   const char *xrefTarget;
   const char **enumValues;
   int32 enumCount;
   const char *templateBase;
   const char *copyBase;
} VmdbSchemaDecl;

/*
 * One change of a committed list, and of a change list handed to a
 * callback. The links are pool offsets; the three address fields are
 * filled only while the list is handed to a guard or a callback.
 */
typedef struct VmdbUpdate {
   struct VmdbUpdate *nextAddr;
   uint32 action;             /* VmdbAction */
   uint8 isLocal;             /* apply to the local copy only */
   uint8 testAndSet;          /* read in the same transaction first */
   char *pathAddr;
   char *valueAddr;
   MemPoolOffset next;
   MemPoolOffset path;
   MemPoolOffset value;
   int64 seq : 56;            /* the sequence number the tuple must take */
   uint64 skip : 8;           /* an unknown path a connection tolerates */
   int32 result;
   uint64 cookie;             /* non-zero: handled by its committer */
} VmdbUpdate;

#ifdef __cplusplus
}
#endif

#endif /* VMDB_H */
