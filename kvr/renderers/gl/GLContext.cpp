/*
 * GLContext.cpp --
 *
 *    The table of guest 3D contexts and the host operations that create
 *    and destroy them. A record is shared by reference count so that a
 *    redefinition of an id can drop the old record while another holder
 *    still uses it.
 */

#include <algorithm>
#include <cstring>

#include "GLContext.h"
#include "GLManager.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "bitvector.h"
#include "kvrMemMgr.h"
#include "log.h"

GLContextTable glContextTable;

namespace {

/* Drops one reference of context, freeing it with the last one. */
void
Release(GLContext *context)
{
   VERIFY(context->refCount > 0);
   if (--context->refCount == 0) {
      GLContext_Free(context);
   }
}

} // namespace


void
GLContextTable_Init(void)
{
   glContextTable = {};
   glContextTable.current = GLCONTEXT_NONE;
}


void
GLContextTable_DestroyAll(void)
{
   for (uint32 id = 0; id < glContextTable.count; id++) {
      if (glContextTable.contexts[id] != nullptr) {
         GLContext_Destroy(id);
      }
   }
   glContextTable.count = 0;
}


void
GLContext_Define(uint32 id, uint8 flag)
{
   VERIFY(id < GLCONTEXT_MAX_IDS);
   GLContext *context = static_cast<GLContext *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLCONTEXTMUXCTX, 1, sizeof *context));
   glContextTable.count = std::max(glContextTable.count, id + 1);
   context->flag = flag;
   /* The query and stream-output state start here; the zeroed record is their start. */
   GLQuery_InitContext(context);
   GLStreamOutput_InitContext(context);
   GLContext *&slot = glContextTable.contexts[id];
   if (slot != nullptr) {
      Release(slot);
      slot = nullptr;
   }
   context->refCount = 1;
   slot = context;
}


void
GLContext_Destroy(uint32 id)
{
   if (id >= GLCONTEXT_MAX_IDS) {
      return;
   }
   if (glContextTable.current == (int32)id) {
      glContextTable.current = GLCONTEXT_NONE;
      glContextTable.state = nullptr;
   }
   GLContext *&slot = glContextTable.contexts[id];
   if (slot != nullptr) {
      Release(slot);
      slot = nullptr;
   }
   if (id + 1 == glContextTable.count) {
      uint32 count = id;
      while (count > 0 && glContextTable.contexts[count - 1] == nullptr) {
         count--;
      }
      glContextTable.count = count;
   }
}


void
GLContext_Free(GLContext *context)
{
   /* The stream-output and query state of the record end here. */
   GLStreamOutput_DestroyContext(context);
   GLQuery_DestroyContext(context);
   KVRMemMgr_Free(KVRMEMPOOL_GLCONTEXTMUXCTX, context);
}


void
GLRenderer_SetCurrentContext(int32 id, ShimContextState *state, ShimDirtyState *dirty)
{
   if (glContextTable.current != GLCONTEXT_NONE) {
      GLRenderer_FlushCurrentContext();
   }
   Shim3D_MarkAllDirty(dirty);
   glContextTable.current = id;
   glContextTable.state = state;
   memset(glManager.drawFlags, 0, 8);
}


GLContext *
GLContext_Current(void)
{
   const int32 id = glContextTable.current;
   if (id == GLCONTEXT_NONE || (uint32)id >= GLCONTEXT_MAX_IDS) {
      return nullptr;
   }
   return glContextTable.contexts[id];
}


void
GLRenderer_NoteStorageWrites(void)
{
   if (GLContext *context = GLContext_Current()) {
      context->storageWritten = 1;
      context->framebufferBarrierPending = 1;
   }
}


void
GLManagerInitContextIds(void)
{
   KVRIdPool &pool = glManager.contextIds;
   pool.size = GLCONTEXT_INITIAL_IDS;
   pool.maxSize = GLCONTEXT_MAX_IDS;
   pool.bits = BitVector_AllocOrPanic(GLCONTEXT_INITIAL_IDS);
   pool.next = 0;
}


void
GLManagerFreeContextIds(void)
{
   free(glManager.contextIds.bits);
   glManager.contextIds = {};
}


uint32
GLManager_CreateContext(uint32 flag)
{
   KVRIdPool *pool = &glManager.contextIds;
   VERIFY(pool->bits != nullptr);
   uint32 id;
   if (!KVRRenderOps_TryAllocId(pool, &id)) {
      Log_Warning("GLManager: Unable to create a 3D context: all %u context ids are in use.\n",
                  pool->maxSize);
      return 0xFFFFFFFFu;
   }
   GLContext_Define(id, (uint8)flag);
   return id;
}


void
GLManager_DestroyContext(uint32 id)
{
   GLContext_Destroy(id);
   if (id < glManager.contextIds.size) {
      BitVector_Clear(glManager.contextIds.bits, id);
   }
}
