/*
 * objectTableInt.h --
 *
 *    The id table's record, for the tests.
 */

#ifndef OBJECT_TABLE_INT_H
#define OBJECT_TABLE_INT_H

#include "objectTable.h"
#include "rbtree.h"
#include "userlock.h"

struct ObjectTable {
   MXUserExclLock *lock;
   IdMap *map;          /* id -> object address */
   uint32 lastId;       /* the last id given */
};

#endif /* OBJECT_TABLE_INT_H */
