/*
 * objectTable.h --
 *
 *    The process's table of small ids for objects that poll callbacks
 *    refer to: a callback carries the id, never the address, so a
 *    callback that runs after its object went away finds nothing. Ids are
 *    never 0 and never repeat while in use. The table's lock is a leaf;
 *    its owner may take it again.
 */

#ifndef OBJECT_TABLE_H
#define OBJECT_TABLE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ObjectTable ObjectTable;

/* The table, made on first use; failing to make it ends the process. */
ObjectTable *ObjectTable_Get(void);
/* A new id for object, or 0 when memory runs out. */
uint32 ObjectTable_Insert(void *object);
void ObjectTable_Remove(uint32 id);
/* NULL for an id not in use. */
void *ObjectTable_Lookup(uint32 id);
/* Around a lookup and what must happen before the object can go. */
void ObjectTable_Lock(void);
void ObjectTable_Unlock(void);

#ifdef __cplusplus
}
#endif

#endif /* OBJECT_TABLE_H */
