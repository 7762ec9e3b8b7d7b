/*
 * postProcessTestUtil.h --
 *
 *    Pixel programs run by value with their state references evaluated:
 *    a finished program keeps its reference block, which the evaluator
 *    fills from a legacy state of the shim's initialiser and the draw's
 *    keys into the CONSTSCRATCH slots of the interpreter.
 */

#ifndef POST_PROCESS_TEST_UTIL_H
#define POST_PROCESS_TEST_UTIL_H

#include <memory>

#include "kvrHostOps.h"
#include "shaderTransTestUtil.h"
#include "stateFFP.h"
#include "zarnInterp.h"

/* A finished program with its references. */
struct FinishedProgram {
   Words words;
   StateRefBlock refs{};

   FinishedProgram() { StateRef_Init(&refs); }
   ~FinishedProgram() { StateRef_Free(&refs); }
   FinishedProgram(const FinishedProgram &) = delete;
   FinishedProgram &operator=(const FinishedProgram &) = delete;

   /* Finishes (without appending END) and destroys the builder. */
   void Take(ZarnEmitter **builder)
   {
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(*builder, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(*builder);
      *builder = nullptr;
      uint32 length = (prog.words[0] & 0xFF) + (prog.words[0] >> 8);
      words.assign(prog.words, prog.words + length);
      ZarnEmit_FreeProgram(prog.words);
      StateRef_Free(&refs);
      refs = prog.stateRefs;
   }

   /* The slot of a reference, or -1. */
   int Slot(uint32 kind, uint32 item, uint32 index = 0) const
   {
      for (uint32 i = 0; i < refs.count; i++) {
         const StateRefEntry &e = refs.entries[i];
         if (e.kind == kind && e.item == item && e.index == index) {
            return int(i);
         }
      }
      return -1;
   }
};

/* A legacy state and keys whose evaluation feeds a program's references. */
struct EvaluatedState {
   std::unique_ptr<LegacyContextState> owned{ new LegacyContextState };
   LegacyContextState &state = *owned;
   StateFFPShaderKeys keys{};
   StateFFPMatrixCache cache;
   float scratch[STATE_REF_MAX_ENTRIES][4] = {};

   EvaluatedState()
   {
      Shim3D_InitLegacyContextState(&state);
      StateRef_InitMatrixCache(&cache);
   }

   void SetFloat(uint32 rs, float f) { state.renderStates[rs] = std::bit_cast<uint32>(f); }

   /* Evaluates the program's references and loads them into a machine. */
   zarnInterp::Machine Load(const FinishedProgram &p)
   {
      StateRef_Evaluate(1, &p.refs, &state, &keys, &cache, scratch);
      zarnInterp::Machine m(p.words);
      for (uint32 i = 0; i < p.refs.count; i++) {
         m.SetFloats(ZARN_FILE_CONSTSCRATCH, i,
                     { scratch[i][0], scratch[i][1], scratch[i][2], scratch[i][3] });
      }
      return m;
   }
};

#endif /* POST_PROCESS_TEST_UTIL_H */
