/*
 * vmdbMsgListSchema.h --
 *
 *    A question node /q/ with a message list, an answer and custom
 *    choices, as the message-list tests and the fuzz target declare it.
 */

#ifndef VMDB_MSG_LIST_SCHEMA_H
#define VMDB_MSG_LIST_SCHEMA_H

#include "vmdbDb.h"

/* 0, or the first declaration's failure. */
inline VmdbResult
DeclareQuestionSchema(VmdbDb *db)
{
   /* A parent stands above its children in this table, and the loop declares in table order, so a
      new path belongs after the node that holds it. The # level stands for the list elements, such
      as /q/msgList/#/. */
   static const struct {
      const char *path;
      uint32 type;
   } schema[] = {
      {"/q/", VMDB_TYPE_INNER},
      {"/q/msgList/", VMDB_TYPE_INNER},
      {"/q/msgList/#/", VMDB_TYPE_INNER},
      {"/q/msgList/#/position/", VMDB_TYPE_INTEGER},
      {"/q/msgList/#/msgid/", VMDB_TYPE_STRING},
      {"/q/msgList/#/format/", VMDB_TYPE_STRING},
      {"/q/msgList/#/numArgs/", VMDB_TYPE_INTEGER},
      {"/q/msgList/#/argList/", VMDB_TYPE_INNER},
      {"/q/msgList/#/argList/#/", VMDB_TYPE_INNER},
      {"/q/msgList/#/argList/#/index/", VMDB_TYPE_INTEGER},
      {"/q/msgList/#/argList/#/argType/", VMDB_TYPE_STRING},
      {"/q/msgList/#/argList/#/integer/", VMDB_TYPE_INTEGER},
      {"/q/msgList/#/argList/#/string/", VMDB_TYPE_STRING},
      {"/q/input/", VMDB_TYPE_INNER},
      {"/q/input/choice/", VMDB_TYPE_INTEGER},
      {"/q/choiceType/", VMDB_TYPE_ONEOF},
      {"/q/choiceType/ok/", VMDB_TYPE_INNER},
      {"/q/choiceType/yesNo/", VMDB_TYPE_INNER},
      {"/q/choiceType/okCancel/", VMDB_TYPE_INNER},
      {"/q/choiceType/retryAbort/", VMDB_TYPE_INNER},
      {"/q/choiceType/custom/", VMDB_TYPE_INNER},
      {"/q/choiceType/custom/choice/", VMDB_TYPE_INNER},
      {"/q/choiceType/custom/choice/#/", VMDB_TYPE_INNER},
      {"/q/choiceType/custom/choice/#/id/", VMDB_TYPE_INTEGER},
      {"/q/choiceType/custom/choice/#/text/", VMDB_TYPE_STRING},
   };
   /* Stops at the first negative result and hands it back as it came. Declarations made before
      that stay in db, since nothing here undoes them. */
   for (const auto &s : schema) {
      /* A new zeroed descriptor for each path, so fields other than protection and type are zero
         and nothing carries over from the previous one. */
      VmdbSchemaDecl d = {};
      d.protection = 7;
      d.type = s.type;
      VmdbResult ret = VmdbDb_DeclareSchema(db, s.path, &d);
      /* Results of zero or above count as success, and a positive one is not passed on: the caller
         then gets VMDB_S_OK. */
      if (ret < 0) {
         return ret;
      }
   }
   return VMDB_S_OK;
}

#endif /* VMDB_MSG_LIST_SCHEMA_H */
