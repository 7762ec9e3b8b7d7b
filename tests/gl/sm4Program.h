/*
 * sm4Program.h --
 *
 *    Hand-encoded DX10/11 token streams through the SM4 parser and
 *    translator into the intermediate form the GLSL generator reads: the
 *    parsed program stays alive beside the words, as the host keeps it
 *    for its signatures.
 */

#ifndef SM4_PROGRAM_H
#define SM4_PROGRAM_H

#include <string.h>

#include <vector>

#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"
#include "zarnEmit.h"

struct SM4Translation {
   bool parsed = false;
   bool translated = false;
   SM4Program prog;             /* freed whether it parsed or not, as the host does */
   std::vector<uint32> words;   /* the finished program when translated */

   SM4Translation() { memset(&prog, 0, sizeof prog); }
   ~SM4Translation() { ShaderParseSM4_FreeProgram(&prog); }
   SM4Translation(const SM4Translation &) = delete;
   SM4Translation &operator=(const SM4Translation &) = delete;
};


/* Parses and translates tokens (host clip distances and front face unless told otherwise). */
inline void
TranslateSM4Tokens(const std::vector<uint32> &tokens, SM4Translation *t, bool host = true)
{
   t->parsed = ShaderParseSM4_ParseProgram(tokens.data(), uint32(tokens.size() * 4), &t->prog);
   if (!t->parsed) {
      return;
   }
   ShaderTransOptions options{};
   options.hostClipCullDistances = host;
   options.hostFrontFaceBool = host;
   ZarnEmitter *b = ZarnEmit_Create(t->prog.programType);
   t->translated = ShaderTransSM4_Translate(&t->prog, &options, b);
   ZarnCompiledProgram compiled;
   ZarnEmit_Finish(b, &compiled, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   if (t->translated) {
      t->words.assign(compiled.words, compiled.words + 2 + (compiled.words[0] >> 8));
   }
   ZarnEmit_FreeProgram(compiled.words);
   StateRef_Free(&compiled.stateRefs);
}

#endif /* SM4_PROGRAM_H */
