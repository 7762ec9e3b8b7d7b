/*
 * vmdbMsgList.cpp --
 *
 *    Message lists as database subtrees, question answers, and subtree
 *    comparison and copying between contexts.
 *
 *    A stored message list is outside data (the user interface writes
 *    questions and reads messages; a peer may write anything the schema
 *    allows), so reading one back checks every position and argument
 *    index before it is used and accepts only the argument types that
 *    have a stored form.
 */

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbMsgList.h"

namespace {

/* Restores the context's current path when it goes out of scope. */
class PathGuard {
public:
   explicit PathGuard(VmdbCtx *ctx) : ctx_(ctx)
   {
      ok_ = Vmdb_GetCurrentPath(ctx, saved_) == VMDB_S_OK;
   }
   ~PathGuard()
   {
      if (ok_) {
         Vmdb_SetCurrentPath(ctx_, saved_);
      }
   }
   PathGuard(const PathGuard &) = delete;
   PathGuard &operator=(const PathGuard &) = delete;

private:
   VmdbCtx *ctx_;
   char saved_[VMDB_MAX_PATH];
   bool ok_;
};

/* Argument types by number; NULL where a type has no name. */
constexpr const char *kArgTypeNames[] = {
   "invalid", "int32",   "int64",    "ptr32",    "ptr64",
   "float64", "string8", "string16", "string32", "errno",
};
constexpr int kArgTypeCount = (int)(sizeof kArgTypeNames / sizeof kArgTypeNames[0]);

bool
StoresInteger(int type)
{
   return (type >= MSGFMT_TYPE_INT32 && type <= MSGFMT_TYPE_DOUBLE) ||
          type == MSGFMT_TYPE_ERRNO_STRING;
}

bool
StoresString(int type)
{
   return type == MSGFMT_TYPE_STRING || type == MSGFMT_TYPE_ERRNO_STRING;
}

int64
IntegerOf(const MsgFmtArg *arg)
{
   switch (arg->type) {
   case MSGFMT_TYPE_INT32:
      return arg->v.signed32;
   case MSGFMT_TYPE_PTR32:
      return arg->v.ptr32;
   case MSGFMT_TYPE_PTR64:
      return (int64)(uintptr_t)arg->v.ptr;
   case MSGFMT_TYPE_DOUBLE: {
      int64 bits;
      memcpy(&bits, &arg->v.float64, sizeof bits);
      return bits;
   }
   case MSGFMT_TYPE_ERRNO_STRING:
      return arg->errorCode;
   default:
      return arg->v.signed64;
   }
}

void
SetIntegerOf(MsgFmtArg *arg, int64 value)
{
   switch (arg->type) {
   case MSGFMT_TYPE_INT32:
      arg->v.signed32 = (int32)value;
      break;
   case MSGFMT_TYPE_PTR32:
      arg->v.ptr32 = (uint32)value;
      break;
   case MSGFMT_TYPE_PTR64:
      arg->v.ptr = (void *)(uintptr_t)value;
      break;
   case MSGFMT_TYPE_DOUBLE:
      memcpy(&arg->v.float64, &value, sizeof value);
      break;
   case MSGFMT_TYPE_ERRNO_STRING:
      arg->errorCode = (int32)value;
      arg->errorKind = MSGFMT_ERROR_KIND_ERRNO;
      break;
   default:
      arg->v.signed64 = value;
      break;
   }
}

/* One argument below the current path (its element). */
VmdbResult
WriteArg(VmdbCtx *ctx, const MsgFmtArg *arg, uint32 index)
{
   int type = arg->type;
   if (type <= MSGFMT_TYPE_NONE || type >= kArgTypeCount || !(StoresInteger(type) ||
                                                              StoresString(type))) {
      return VMDB_E_NOT_IMPLEMENTED;
   }
   VmdbResult ret = VMDB_S_OK;
   if (StoresInteger(type)) {
      ret = Vmdb_SetLong(ctx, "integer", (long)IntegerOf(arg));
   }
   if (ret >= 0 && StoresString(type)) {
      ret = Vmdb_Set(ctx, "string", arg->v.string8);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt(ctx, "index", (int32)index);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "argType", kArgTypeNames[type]);
   }
   return ret;
}

/* Allocates the next element of array (relative) and enters it. */
VmdbResult
EnterNewElement(VmdbCtx *ctx, const char *array)
{
   char element[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_NewArrayIndex(ctx, array, element);
   return ret < 0 ? ret : Vmdb_SetCurrentPath(ctx, element);
}

VmdbResult
WriteMessages(VmdbCtx *ctx, const MsgList *list)
{
   int32 position = 0;
   for (const MsgList *m = list; m != NULL; m = m->next, position++) {
      VmdbResult ret = EnterNewElement(ctx, "msgList/#");
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "position/", position);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "msgid", m->id);
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "format", m->format);
      }
      if (ret >= 0) {
         ret = Vmdb_SetInt(ctx, "numArgs", (int32)m->numArgs);
      }
      for (uint32 i = 0; ret >= 0 && i < m->numArgs; i++) {
         ret = EnterNewElement(ctx, "argList/#");
         if (ret >= 0) {
            ret = WriteArg(ctx, &m->args[i], i);
         }
         if (ret >= 0) {
            ret = Vmdb_SetCurrentPath(ctx, "../..");
         }
      }
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, "../..");
      }
      if (ret < 0) {
         return ret;
      }
   }
   return VMDB_S_OK;
}

/* The elements of an array (relative path "x/#"), in key order. */
VmdbResult
Elements(VmdbCtx *ctx, const std::string &array, std::vector<std::string> *out)
{
   char cur[VMDB_MAX_PATH];
   char next[VMDB_MAX_PATH];
   VmdbResult ret;

   if (array.size() >= sizeof cur) {
      return VMDB_E_INVALID_PATH;
   }
   strcpy(cur, array.c_str());
   while ((ret = Vmdb_NextElement(ctx, cur, next)) == VMDB_S_OK) {
      out->push_back(next);
      strcpy(cur, next);
   }
   return ret < 0 ? ret : VMDB_S_OK;
}

/* Frees messages that are not linked yet. */
void
FreeSlots(std::vector<MsgList *> &slots)
{
   for (MsgList *&m : slots) {
      if (m != NULL) {
         m->next = NULL;
         MsgList_Free(m);
         m = NULL;
      }
   }
}

/* One stored argument into args (numArgs entries); element ends with "/". */
VmdbResult
ReadArg(VmdbCtx *ctx, const std::string &element, MsgFmtArg *args, int32 numArgs)
{
   int32 index;
   VmdbResult ret = Vmdb_GetInt(ctx, (element + "index").c_str(), &index);
   if (ret < 0) {
      return ret;
   }
   if (index < 0 || index >= numArgs) {
      Log_Warning("%s: argument index out of bounds (%d vs %d)!\n",
                  "VmdbUtil_AllocGetMsgList", index, numArgs);
      return VMDB_E_NOT_FOUND;
   }
   MsgFmtArg *arg = &args[index];
   if (arg->type != MSGFMT_TYPE_NONE) {
      Log_Warning("%s: argument index repeated (%d)!\n", "VmdbUtil_AllocGetMsgList",
                  index);
      return VMDB_E_NOT_FOUND;
   }
   char name[9];
   ret = Vmdb_Get(ctx, (element + "argType").c_str(), name, sizeof name);
   if (ret < 0) {
      return ret;
   }
   int type = MSGFMT_TYPE_NONE;
   for (int t = MSGFMT_TYPE_INT32; t < kArgTypeCount; t++) {
      if ((StoresInteger(t) || StoresString(t)) && strcasecmp(name, kArgTypeNames[t]) == 0) {
         type = t;
      }
   }
   if (type == MSGFMT_TYPE_NONE) {
      Log_Warning("Unrecognized MsgFmt type: %s\n", name);
      return VMDB_S_OK;   /* left without type: refused once all is read */
   }
   long value = 0;
   if (StoresInteger(type)) {
      ret = Vmdb_GetLong(ctx, (element + "integer").c_str(), &value);
      if (ret < 0) {
         return ret;
      }
   }
   char *text = NULL;
   if (StoresString(type)) {
      ret = Vmdb_GetCopy(ctx, NULL, (element + "string").c_str(), &text);
      if (ret < 0) {
         return ret;
      }
      if (text == NULL && (text = strdup("")) == NULL) {
         return VMDB_E_NO_MEMORY;
      }
   }
   arg->type = type;
   SetIntegerOf(arg, value);
   if (text != NULL) {
      arg->v.string8 = text;
   }
   return VMDB_S_OK;
}

/* One stored message into its slot; element ends with "/". */
VmdbResult
ReadMessage(VmdbCtx *ctx, const std::string &element, std::vector<MsgList *> &slots)
{
   int32 count = (int32)slots.size();
   int32 position;
   VmdbResult ret = Vmdb_GetInt(ctx, (element + "position").c_str(), &position);
   if (ret < 0) {
      return ret;
   }
   if (position < 0 || position >= count) {
      Log_Warning("%s: message index out of bounds (%d vs %d)!\n",
                  "VmdbUtil_AllocGetMsgList", position, count);
      return VMDB_E_NOT_FOUND;
   }
   if (slots[position] != NULL) {
      Log_Warning("%s: message index repeated (%d)!\n", "VmdbUtil_AllocGetMsgList",
                  position);
      return VMDB_E_NOT_FOUND;
   }
   std::vector<std::string> argElements;
   int32 numArgs;
   ret = Vmdb_GetInt(ctx, (element + "numArgs").c_str(), &numArgs);
   if (ret >= 0) {
      ret = Elements(ctx, element + "argList/#", &argElements);
   }
   if (ret < 0) {
      return ret;
   }
   /* Every argument needs an element, so a larger count cannot be complete. */
   if (numArgs < 0 || (size_t)numArgs > argElements.size()) {
      Log_Warning("%s: argument count out of bounds (%d vs %zu)!\n",
                  "VmdbUtil_AllocGetMsgList", numArgs, argElements.size());
      return VMDB_E_NOT_FOUND;
   }
   MsgList *m = (MsgList *)calloc(1, sizeof *m);
   if (m == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   slots[position] = m;
   if (numArgs > 0) {
      m->args = (MsgFmtArg *)calloc((size_t)numArgs, sizeof *m->args);
      if (m->args == NULL) {
         return VMDB_E_NO_MEMORY;
      }
      m->numArgs = (uint32)numArgs;
   }
   ret = Vmdb_GetCopy(ctx, NULL, (element + "msgid").c_str(), &m->id);
   if (ret >= 0) {
      ret = Vmdb_GetCopy(ctx, NULL, (element + "format").c_str(), &m->format);
   }
   for (size_t i = 0; ret >= 0 && i < argElements.size(); i++) {
      ret = ReadArg(ctx, argElements[i], m->args, numArgs);
   }
   if (ret < 0) {
      return ret;
   }
   for (int32 i = 0; i < numArgs; i++) {
      if (m->args[i].type == MSGFMT_TYPE_NONE) {
         return VMDB_E_NOT_FOUND;
      }
   }
   if ((m->id == NULL && (m->id = strdup("")) == NULL) ||
       (m->format == NULL && (m->format = strdup("")) == NULL)) {
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_OK;
}

/* Choice texts of the standard question types: answers 0 and 1. */
const struct {
   const char *type;
   const char *answers[2];
} kChoiceTexts[] = {
   {"ok", {"OK", NULL}},
   {"yesNo", {"Yes", "No"}},
   {"okCancel", {"OK", "Cancel"}},
   {"retryCancel", {"Retry", "Cancel"}},
   {"retryAbort", {"Retry", "Abort"}},
};

VmdbResult
CopyText(const char *text, char **out)
{
   *out = NULL;
   if (text != NULL && (*out = strdup(text)) == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_OK;
}

/* What a subtree walk between two contexts does with each value. */
enum class Pass { Compare, CopyIfModified, CopyAlways };

struct SubtreePass {
   VmdbCtx *second;
   Pass pass;
   std::string from;   /* absolute, ends with "/" */
   std::string to;
   bool differs;
};

VmdbResult
SubtreeStep(VmdbCtx *ctx, const char *path, void *data)
{
   SubtreePass *p = (SubtreePass *)data;
   uint32 type;
   {
      vmdbctx::CtxLock lock(ctx);
      VmdbSchemaNode *node;
      VmdbResult ret = VmdbDbLookupSchema(ctx->db, path, &node);
      if (ret < 0) {
         return ret;
      }
      type = node->type;
   }
   if (type == VMDB_TYPE_INNER || strncmp(path, p->from.c_str(), p->from.size()) != 0) {
      return VMDB_S_OK;
   }
   std::string dest = p->to + (path + p->from.size());
   if (dest.size() > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   char *value = NULL;
   VmdbResult ret = Vmdb_GetCopy(ctx, NULL, path, &value);
   if (ret < 0) {
      return ret;
   }
   Bool changed;
   switch (p->pass) {
   case Pass::Compare:
      ret = Vmdb_TestEqual(p->second, dest.c_str(), value);
      if (ret == VMDB_S_FALSE) {
         p->differs = true;
         ret = VMDB_E_CANCELED;   /* stops the walk */
      }
      break;
   case Pass::CopyIfModified:
      ret = Vmdb_SetIfModified(p->second, dest.c_str(), value, &changed);
      break;
   case Pass::CopyAlways:
      ret = Vmdb_Set(p->second, dest.c_str(), value);
      break;
   }
   free(value);
   return ret;
}

VmdbResult
RunSubtreePass(VmdbCtx *first, VmdbCtx *second, const char *from, const char *to,
               Pass pass)
{
   char fromAbs[VMDB_MAX_PATH];
   char toAbs[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_ResolvePath(first, from, fromAbs);
   if (ret >= 0) {
      ret = Vmdb_ResolvePath(second, to, toAbs);
   }
   if (ret < 0) {
      return ret;
   }
   SubtreePass p = {second, pass, fromAbs, toAbs, false};
   ret = VmdbCtxWalk(first, fromAbs, SubtreeStep, &p, FALSE);
   if (p.differs) {
      return VMDB_S_FALSE;
   }
   return ret < 0 ? ret : VMDB_S_OK;
}

} // namespace


VmdbResult
VmdbUtil_SetMsgList(VmdbCtx *ctx, const MsgList *list)
{
   PathGuard guard(ctx);
   VmdbResult ret = Vmdb_Unset(ctx, "msgList/");
   if (ret < 0 || list == NULL) {
      return ret;
   }
   char base[VMDB_MAX_PATH];
   ret = Vmdb_GetCurrentPath(ctx, base);
   if (ret >= 0) {
      ret = WriteMessages(ctx, list);
   }
   if (ret < 0) {
      /* Nothing half written stays behind. */
      Vmdb_SetCurrentPath(ctx, base);
      Vmdb_Unset(ctx, "msgList");
   }
   return ret;
}


VmdbResult
VmdbUtil_AllocGetMsgList(VmdbCtx *ctx, MsgList **out)
{
   PathGuard guard(ctx);
   std::vector<std::string> elements;

   *out = NULL;
   VmdbResult ret = Elements(ctx, "msgList/#", &elements);
   if (ret < 0 || elements.empty()) {
      return ret;
   }
   std::vector<MsgList *> slots;
   if (elements.size() > (size_t)INT32_MAX) {
      return VMDB_E_NOT_FOUND;
   }
   slots.resize(elements.size(), NULL);
   for (const std::string &e : elements) {
      ret = ReadMessage(ctx, e, slots);
      if (ret < 0) {
         break;
      }
   }
   for (MsgList *m : slots) {
      if (ret >= 0 && m == NULL) {
         ret = VMDB_E_NOT_FOUND;
      }
   }
   if (ret < 0) {
      FreeSlots(slots);
      return ret;
   }
   for (size_t i = 0; i + 1 < slots.size(); i++) {
      slots[i]->next = slots[i + 1];
   }
   *out = slots[0];
   return VMDB_S_OK;
}


VmdbResult
VmdbUtil_GetChoiceText(VmdbCtx *ctx, char **out)
{
   PathGuard guard(ctx);
   int32 choice;
   char type[VMDB_MAX_PATH];

   *out = NULL;
   VmdbResult ret = Vmdb_GetInt(ctx, "input/choice", &choice);
   if (ret < 0 || choice < 0) {
      return ret < 0 ? ret : VMDB_S_OK;
   }
   ret = Vmdb_Get(ctx, "choiceType", type, sizeof type);
   if (ret < 0) {
      return ret;
   }
   if (strcasecmp(type, "custom") != 0) {
      for (const auto &row : kChoiceTexts) {
         if (strcmp(row.type, type) == 0 && choice <= 1) {
            return CopyText(row.answers[choice], out);
         }
      }
      return VMDB_S_OK;
   }
   std::vector<std::string> choices;
   ret = Elements(ctx, "choiceType/custom/choice/#", &choices);
   if (ret < 0) {
      return ret;
   }
   for (const std::string &c : choices) {
      int32 id;
      ret = Vmdb_GetInt(ctx, (c + "id").c_str(), &id);
      if (ret < 0) {
         return ret;
      }
      if (id == choice) {
         ret = Vmdb_GetCopy(ctx, NULL, (c + "text").c_str(), out);
         return ret < 0 ? ret : VMDB_S_OK;
      }
   }
   return CopyText("Cancel", out);
}


VmdbResult
VmdbUtil_SubtreeDiffers(VmdbCtx *first, VmdbCtx *second, const char *firstPath,
                        const char *secondPath)
{
   return RunSubtreePass(first, second, firstPath, secondPath, Pass::Compare);
}


VmdbResult
VmdbUtil_CopySubtree(VmdbCtx *first, VmdbCtx *second, const char *from, const char *to)
{
   return RunSubtreePass(first, second, from, to, Pass::CopyIfModified);
}


VmdbResult
VmdbUtil_CopySubtreeAlways(VmdbCtx *first, VmdbCtx *second, const char *from,
                           const char *to)
{
   return RunSubtreePass(first, second, from, to, Pass::CopyAlways);
}
