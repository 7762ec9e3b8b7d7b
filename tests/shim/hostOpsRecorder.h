/*
 * hostOpsRecorder.h --
 *
 *    A host-operations table for the shim's tests: each of the 49
 *    operations appends a line naming its call and its main arguments to
 *    hostRecorder.calls and answers what the test set. It stands in for
 *    the renderer where a test checks the calls the shim makes of it, and
 *    keeps the words of the programs the shim defines, which the real
 *    builder, translators and built-in programs made.
 */

#ifndef HOST_OPS_RECORDER_H
#define HOST_OPS_RECORDER_H

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "shaderTransOptions.h"

/* What a hostDraw saw of the state it was given. */
struct DrawSnapshot {
   ShimRenderState renderState;
   ShimShaderBinding shaders[SHIM_NUM_STAGES];
   ShimConstantBufferBinding gsConstants;
   ShimConstantBufferBinding psConstants;
   ShimBufferBinding vertexBuffer;
   uint64 renderTarget;
   uint64 depthStencil;
   uint64 resources[2];
   uint32 topology;
   ShimViewport viewport;
   ShimScissorRect scissor;
};

struct HostRecorder {
   std::vector<std::string> calls;
   /* Context ids hostCreateContext answers, in order; then 1, 2, 3, ... */
   std::deque<uint32> contextIds;
   uint32 nextContextId = 1;
   uint64 nextHandle = 0x1000;    /* views, samplers, blend states, ... */
   uint64 viewAnswer = ~0ull;     /* ~0: a fresh handle */
   std::map<uint32, uint32> surfaceKinds; /* default 2 */
   ShaderTransOptions caps{};
   ShimViewDesc lastView{};
   ShimSamplerDesc lastSampler{};
   float lastClearColour[4]{};
   std::vector<uint8> drawFillModes; /* the fill mode of each hostDraw */
   std::vector<DrawSnapshot> draws;  /* every hostDraw */
   std::vector<ShimViewDesc> views;  /* every hostDefineView */
   KVRHostBlendTarget lastBlendTargets[8]{};
   /* The words of the program last defined under each shader id, when kept. */
   bool keepPrograms = true;
   std::map<uint32, std::vector<uint32>> programs;
   /* Called after each hostDefineShader is recorded, when set. */
   void (*onDefineShader)(uint32 stage, const ZarnProgram *program,
                          const void *extra) = nullptr;

   void Reset() { *this = HostRecorder(); }
   size_t Count(const char *call) const
   {
      return std::count_if(calls.begin(), calls.end(),
                           [call](const std::string &c) {
                              return c.compare(call) == 0;
                           });
   }
   /*
    * How many shader ids hold a program of these words: a program a
    * built-in builder made, whose words this frees.
    */
   size_t CountProgram(uint32 *words) const;
   /* The calls whose text starts with prefix. */
   std::vector<std::string> Starting(const std::string &prefix) const
   {
      std::vector<std::string> out;
      for (const std::string &c : calls) {
         if (c.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(c);
         }
      }
      return out;
   }
};

extern HostRecorder hostRecorder;
extern const KVRHostOps recordingHostOps;

/*
 * Fills table with the software renderer's slots and the shim's surface,
 * context and shader slots, installs it and starts the shim on the
 * recording table.
 */
void ShimTestStart(KVRRenderOps *table);

/* The words of a built program, which this frees; empty for NULL. */
std::vector<uint32> ProgramWords(uint32 *words);

/* A program's text, as the intermediate form's writer gives it. */
std::string ProgramText(const std::vector<uint32> &words);

/* Names of the 49 slots, in slot order. */
extern const char *const hostOpNames[KVR_HOSTOPS_NUM_SLOTS];

#endif /* HOST_OPS_RECORDER_H */
