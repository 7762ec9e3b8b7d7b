/*
 * shaderMutate.h --
 *
 *    Structure-aware mutators of the shader targets. A guest's shader is a
 *    token stream of instructions whose lengths the readers check first, so
 *    byte-level mutation mostly yields streams the length and container
 *    checks refuse. These mutators split the stream into its instructions,
 *    change one thing a reader acts on (an opcode, an operand's type,
 *    component count, selection mode, mask, swizzle or index form, an
 *    index, a declaration's value, the program type) or repeat, drop or
 *    move whole instructions, and write the stream back with every length
 *    still right. A declaration may also be repeated over a run of
 *    registers or semantics, and one short instruction over most of the
 *    input's room, which no sequence of small steps reaches since nothing
 *    rewards the steps in between.
 *
 *    The SM4/5 form is the token stream with its length in word 1 and the
 *    SVGA3D signature block behind it (what dxbc::InputWords makes of a
 *    container, so the container seeds of the fixtures serve too); the
 *    SM1-3 form is the version token and its instructions up to the end
 *    token.
 */

#ifndef SHADER_MUTATE_H
#define SHADER_MUTATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dxbc.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace shaderMutate {

using Words = std::vector<uint32_t>;

/* An instruction: its first word and its length in words. */
struct Span {
   size_t at;
   size_t length;
};

/* A bit field of a word: bits lo..lo+width-1. */
struct Field {
   uint32_t lo, width;
};

class Rng {
public:
   explicit Rng(unsigned seed) : gen(seed) {}
   uint32_t Pick(uint32_t n) { return n == 0 ? 0 : uint32_t(gen() % n); }
   bool OneIn(uint32_t n) { return Pick(n) == 0; }
   uint32_t Word() { return uint32_t(gen()); }

   /* A value a reader is likely to test against. */
   uint32_t Interesting()
   {
      static const uint32_t kValues[] = {
         0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 15, 16, 31, 32, 63, 64, 65, 127, 128, 255, 256,
         1023, 1024, 4095, 4096, 4097, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
         0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
      };
      return OneIn(4) ? Word() : kValues[Pick(sizeof kValues / sizeof kValues[0])];
   }

   /* A repeat count: small most of the time, now and then thousands. */
   uint32_t Count(uint32_t most)
   {
      uint32_t n = OneIn(3) ? 1u << Pick(15) : 1 + Pick(8);
      n += Pick(n);
      return n < most ? n : most;
   }

private:
   std::minstd_rand gen;
};

inline uint32_t
SetField(uint32_t word, Field f, uint32_t value)
{
   uint32_t mask = f.width >= 32 ? 0xFFFFFFFFu : ((1u << f.width) - 1) << f.lo;
   return (word & ~mask) | ((value << f.lo) & mask);
}

inline uint32_t
GetField(uint32_t word, Field f)
{
   return f.width >= 32 ? word : word >> f.lo & ((1u << f.width) - 1);
}

inline Words
ToWords(const uint8_t *data, size_t size)
{
   Words w(size / 4);
   if (!w.empty()) {
      memcpy(w.data(), data, w.size() * 4);
   }
   return w;
}

/* Writes the words back when they fit; the new size, or 0 when they do not. */
inline size_t
FromWords(const Words &w, uint8_t *data, size_t maxSize, size_t offset = 0)
{
   if (offset + w.size() * 4 > maxSize) {
      return 0;
   }
   memcpy(data + offset, w.data(), w.size() * 4);
   return offset + w.size() * 4;
}

/*
 * The operations on a list of instructions both forms share: a field of
 * one word changed, instructions repeated (a run of copies, each copy
 * counting one field up when asked), dropped or moved, and the bytes of
 * one instruction's operands left to libFuzzer's own mutator.
 * tokenFields are the fields of an instruction's first word that are
 * safe to change (its length field excluded), operandFields those of the
 * other words; reshape, when given, gives an operand word a new coherent
 * shape. Returns false when nothing was done.
 */
inline bool
MutateInstructions(Words &w, const std::vector<Span> &spans, Rng &rng, size_t maxWords,
                   const std::vector<Field> &tokenFields,
                   const std::vector<Field> &operandFields,
                   uint32_t (*reshape)(uint32_t word, Rng &rng) = nullptr)
{
   if (spans.empty()) {
      return false;
   }
   const Span s = spans[rng.Pick(uint32_t(spans.size()))];
   switch (rng.Pick(8)) {
   case 0: case 1: case 2: { /* one field of one word */
      size_t i = s.at + rng.Pick(uint32_t(s.length));
      const std::vector<Field> &fields = i == s.at ? tokenFields : operandFields;
      if (i != s.at && rng.OneIn(3)) {
         w[i] = rng.Interesting(); /* an index, an immediate, a declared value */
         return true;
      }
      if (i != s.at && reshape != nullptr && rng.OneIn(2)) {
         w[i] = reshape(w[i], rng);
         return true;
      }
      Field f = fields[rng.Pick(uint32_t(fields.size()))];
      uint32_t v = rng.OneIn(2) ? rng.Word() : GetField(w[i], f) + (rng.OneIn(2) ? 1 : -1);
      w[i] = SetField(w[i], f, v);
      return true;
   }
   case 3: { /* a run of copies, one field counting up in each */
      uint32_t copies = rng.Count(uint32_t((maxWords > w.size() ? maxWords - w.size() : 0) /
                                           s.length));
      if (copies == 0) {
         return false;
      }
      Words one(w.begin() + long(s.at), w.begin() + long(s.at + s.length));
      bool count = s.length > 1 && rng.OneIn(2);
      size_t word = count ? 1 + rng.Pick(uint32_t(s.length - 1)) : 0;
      Field f = operandFields[rng.Pick(uint32_t(operandFields.size()))];
      if (rng.OneIn(2)) {
         f = { 0, 32 }; /* the whole word: an index or a declared register */
      }
      Words run;
      run.reserve(copies * s.length);
      for (uint32_t c = 1; c <= copies; c++) {
         if (count) {
            one[word] = SetField(one[word], f, GetField(w[s.at + word], f) + c);
         }
         run.insert(run.end(), one.begin(), one.end());
      }
      w.insert(w.begin() + long(s.at + s.length), run.begin(), run.end());
      return true;
   }
   case 4: { /* drop a few */
      size_t last = s.at + s.length;
      for (const Span &t : spans) {
         if (t.at >= s.at && t.at + t.length <= last + 64 && rng.OneIn(2)) {
            last = t.at + t.length;
         }
      }
      w.erase(w.begin() + long(s.at), w.begin() + long(last));
      return true;
   }
   case 5: { /* move one before another */
      const Span t = spans[rng.Pick(uint32_t(spans.size()))];
      if (t.at == s.at) {
         return false;
      }
      Words one(w.begin() + long(s.at), w.begin() + long(s.at + s.length));
      w.erase(w.begin() + long(s.at), w.begin() + long(s.at + s.length));
      size_t to = t.at > s.at ? t.at - s.length : t.at;
      w.insert(w.begin() + long(to), one.begin(), one.end());
      return true;
   }
   case 6: { /* a copy of another instruction here */
      const Span t = spans[rng.Pick(uint32_t(spans.size()))];
      Words one(w.begin() + long(t.at), w.begin() + long(t.at + t.length));
      w.insert(w.begin() + long(s.at), one.begin(), one.end());
      return true;
   }
   default: { /* the operand bytes, by libFuzzer */
      if (s.length < 2) {
         return false;
      }
      size_t bytes = (s.length - 1) * 4;
      std::vector<uint8_t> b(bytes);
      memcpy(b.data(), &w[s.at + 1], bytes);
      LLVMFuzzerMutate(b.data(), bytes, bytes);
      memcpy(&w[s.at + 1], b.data(), bytes);
      return true;
   }
   }
}


/*
 * One short instruction repeated over most of the room left: a program
 * hundreds of times longer than the seeds, as long as the index of a
 * register the translators number per instruction needs to run out of
 * bits (thousands to tens of thousands of copies), which the doubling
 * counts of a run of copies reach too rarely. candidate tells which
 * instructions may be repeated.
 */
template <typename Candidate>
inline bool
RepeatLong(Words &w, const std::vector<Span> &spans, Rng &rng, size_t maxWords,
           Candidate candidate)
{
   std::vector<Span> picks;
   for (const Span &s : spans) {
      if (s.length <= 5 && candidate(w, s)) {
         picks.push_back(s);
      }
   }
   if (picks.empty() || maxWords <= w.size()) {
      return false;
   }
   const Span s = picks[rng.Pick(uint32_t(picks.size()))];
   size_t most = (maxWords - w.size()) / s.length;
   if (most < 2) {
      return false;
   }
   /* Anywhere from a quarter of the room to all of it. */
   size_t copies = most / 4 + rng.Pick(uint32_t(most - most / 4));
   Words run;
   run.reserve(copies * s.length);
   for (size_t c = 0; c < copies; c++) {
      run.insert(run.end(), w.begin() + long(s.at), w.begin() + long(s.at + s.length));
   }
   w.insert(w.begin() + long(s.at + s.length), run.begin(), run.end());
   return true;
}

/* SM4/5: the instructions of a token stream, up to the first bad length. */
inline std::vector<Span>
SM4Spans(const Words &w, size_t end)
{
   std::vector<Span> spans;
   size_t at = 2;
   while (at < end) {
      uint32_t token = w[at];
      size_t length = token >> 24 & 0x7F;
      if ((token & 0x7FF) == 0x35) { /* customdata: the length is the next word */
         length = at + 1 < end ? w[at + 1] : 0;
      }
      if (length == 0 || length > end - at) {
         break;
      }
      spans.push_back({ at, length });
      at += length;
   }
   return spans;
}

/* Instruction token: opcode, its controls, the extended bit. */
inline const std::vector<Field> &
SM4TokenFields()
{
   static const std::vector<Field> f = { { 0, 11 }, { 0, 8 }, { 11, 13 }, { 11, 2 },
                                         { 13, 1 }, { 18, 4 }, { 31, 1 } };
   return f;
}

/* Operand token: components, mode, mask or swizzle, type, index forms, extended bit. */
inline const std::vector<Field> &
SM4OperandFields()
{
   static const std::vector<Field> f = { { 0, 2 }, { 2, 2 }, { 4, 8 }, { 4, 4 }, { 12, 8 },
                                         { 20, 2 }, { 22, 3 }, { 25, 3 }, { 28, 3 }, { 31, 1 },
                                         { 0, 16 } };
   return f;
}

/*
 * An operand token with a new component count and selection: none, one,
 * or four components with a mask, a swizzle or one selected component,
 * each with a value of its own kind; the type and index forms stay.
 */
inline uint32_t
SM4Reshape(uint32_t word, Rng &rng)
{
   uint32_t count = rng.Pick(3), shape = count;
   if (count == 2) {
      uint32_t mode = rng.Pick(3);
      uint32_t value = mode == 0 ? 1 + rng.Pick(15) : mode == 1 ? rng.Pick(256) : rng.Pick(4);
      shape |= mode << 2 | value << 4;
   }
   return (word & ~0xFFFu) | shape;
}

/*
 * The operand of a short instruction (one operand token, at most one
 * index word: emit, cut and the other stream instructions, labels, calls,
 * a declaration of one register) gets a new component count and
 * selection mode. The stream instructions are a small part of any
 * program and the general mutations reach their one operand word seldom.
 */
inline bool
ReshapeShortOperand(Words &w, const std::vector<Span> &spans, Rng &rng)
{
   std::vector<size_t> words;
   for (const Span &s : spans) {
      size_t at = s.at;
      while ((w[at] & 0x80000000u) != 0 && at + 1 < s.at + s.length) {
         at++; /* the extended opcode tokens */
      }
      if (at + 1 < s.at + s.length && s.at + s.length - (at + 1) <= 2) {
         words.push_back(at + 1);
      }
   }
   if (words.empty()) {
      return false;
   }
   size_t i = words[rng.Pick(uint32_t(words.size()))];
   switch (rng.Pick(3)) {
   case 0:
      w[i] = SM4Reshape(w[i], rng);
      break;
   case 1: /* the count and mode alone */
      w[i] = SetField(w[i], { 0, 4 }, rng.Pick(16));
      break;
   default: { /* four components in the forms compilers write: all of a mask, xyzw, x */
      uint32_t mode = rng.Pick(3);
      uint32_t value = mode == 0 ? 0xF : mode == 1 ? 0xE4 : 0;
      w[i] = (w[i] & ~0xFFFu) | 2u | mode << 2 | value << 4;
      break;
   }
   }
   return true;
}

/*
 * Mutates an SM4/5 input in place: a container is first opened into the
 * token stream and signature block. The new size, or 0 to leave the
 * mutation to libFuzzer.
 */
inline size_t
MutateSM4(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   Rng rng(seed);
   Words w = dxbc::InputWords(data, size);
   if (w.size() < 2 || rng.OneIn(20)) {
      return 0;
   }
   size_t end = w[1] >= 2 && w[1] <= w.size() ? w[1] : w.size();
   std::vector<Span> spans = SM4Spans(w, end);
   end = spans.empty() ? 2 : spans.back().at + spans.back().length;
   w[1] = uint32_t(end);
   Words tail(w.begin() + long(end), w.end());
   w.resize(end);
   switch (rng.Pick(15)) {
   case 12: case 13: case 14:
      if (!ReshapeShortOperand(w, spans, rng)) {
         return 0;
      }
      break;
   case 0: /* the program type and version */
      w[0] = rng.OneIn(2) ? SetField(w[0], { 16, 16 }, rng.Pick(6))
                          : SetField(w[0], { 0, 8 }, rng.OneIn(2) ? 0x40 | rng.Pick(2) : 0x50);
      break;
   case 1: /* a signature entry */
      if (tail.size() > 4) {
         tail[4 + rng.Pick(uint32_t(tail.size() - 4))] = rng.Interesting();
         break;
      }
      [[fallthrough]];
   default:
      if (!MutateInstructions(w, spans, rng, maxSize / 4 - tail.size(), SM4TokenFields(),
                              SM4OperandFields(), SM4Reshape)) {
         return 0;
      }
   }
   w[1] = uint32_t(w.size());
   w.insert(w.end(), tail.begin(), tail.end());
   return FromWords(w, data, maxSize);
}


/* The SM4/5 mutation, or libFuzzer's own when it cannot make one. */
inline size_t
MutateSM4OrBytes(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   size_t n = MutateSM4(data, size, maxSize, seed);
   return n != 0 ? n : LLVMFuzzerMutate(data, size, maxSize);
}


/* SM1-3: the instructions after the version token, up to the end token. */
inline std::vector<Span>
SM3Spans(const Words &w)
{
   std::vector<Span> spans;
   if (w.empty()) {
      return spans;
   }
   const bool lengths = (w[0] & 0xFFFF) >= 0x0200;
   size_t at = 1;
   while (at < w.size() && w[at] != 0x0000FFFFu) {
      uint32_t token = w[at];
      size_t length;
      if ((token & 0xFFFF) == 0xFFFE) { /* a comment */
         length = 1 + (token >> 16 & 0x7FFF);
      } else if (lengths) {
         length = 1 + (token >> 24 & 0xF);
      } else if ((token & 0xFFFF) == 81) { /* def: four literal values */
         length = 6;
      } else {
         length = 1;
         while (at + length < w.size() && (w[at + length] & 0x80000000u) != 0) {
            length++;
         }
      }
      if (length > w.size() - at) {
         break;
      }
      spans.push_back({ at, length });
      at += length;
   }
   return spans;
}

/* Instruction token: opcode, comparison or texture kind, predication, co-issue. */
inline const std::vector<Field> &
SM3TokenFields()
{
   static const std::vector<Field> f = { { 0, 16 }, { 0, 7 }, { 16, 8 }, { 16, 3 },
                                         { 28, 1 }, { 30, 1 } };
   return f;
}

/*
 * Register token: number, the two parts of the type, relative bit, mask
 * or swizzle, modifiers; a declaration's usage and usage index.
 */
inline const std::vector<Field> &
SM3OperandFields()
{
   static const std::vector<Field> f = { { 0, 11 }, { 0, 4 }, { 28, 3 }, { 11, 2 }, { 13, 1 },
                                         { 16, 4 }, { 16, 8 }, { 20, 4 }, { 24, 4 }, { 0, 5 },
                                         { 27, 4 } };
   return f;
}

/*
 * A dcl repeated over a run of (usage, usage index) pairs from a random
 * start, each copy on a register from a small range: many declarations
 * that differ only in their semantics.
 */
inline bool
RepeatSM3Declaration(Words &w, const std::vector<Span> &spans, Rng &rng, size_t maxWords)
{
   std::vector<Span> dcls;
   for (const Span &s : spans) {
      if ((w[s.at] & 0xFFFF) == 31 && s.length == 3) {
         dcls.push_back(s);
      }
   }
   if (dcls.empty()) {
      return false;
   }
   const Span s = dcls[rng.Pick(uint32_t(dcls.size()))];
   uint32_t copies = rng.Count(uint32_t((maxWords > w.size() ? maxWords - w.size() : 0) / 3));
   uint32_t pair = rng.Pick(14 * 16), registers = 1 + rng.Pick(12);
   Words run;
   for (uint32_t c = 0; c < copies; c++, pair = (pair + 1) % (14 * 16)) {
      uint32_t usage = pair / 16, index = pair % 16;
      run.insert(run.end(), { w[s.at], (w[s.at + 1] & ~0x000F001Fu) | index << 16 | usage,
                              SetField(w[s.at + 2], { 0, 11 }, c % registers) });
   }
   w.insert(w.begin() + long(s.at + s.length), run.begin(), run.end());
   return true;
}

/*
 * Mutates SM1-3 words in place (the version token first). The new number
 * of words, or 0 to leave the mutation to libFuzzer.
 */
inline size_t
MutateSM3Words(Words &w, size_t maxWords, unsigned seed)
{
   Rng rng(seed);
   if (w.empty() || rng.OneIn(20)) {
      return 0;
   }
   std::vector<Span> spans = SM3Spans(w);
   size_t end = spans.empty() ? 1 : spans.back().at + spans.back().length;
   w.resize(end);
   bool done;
   switch (rng.Pick(11)) {
   case 0: { /* the version */
      static const uint32_t kVersions[] = { 0x0100, 0x0101, 0x0102, 0x0103, 0x0104,
                                            0x0200, 0x0201, 0x0300 };
      w[0] = (w[0] & 0xFFFF0000u) | kVersions[rng.Pick(8)];
      done = true;
      break;
   }
   case 1:
      done = RepeatSM3Declaration(w, spans, rng, maxWords - 1);
      break;
   case 2: /* an arithmetic instruction, thousands of times */
      done = RepeatLong(w, spans, rng, maxWords - 1, [](const Words &v, const Span &t) {
         uint32_t op = v[t.at] & 0xFFFF;
         return op != 31 && op != 81 && op != 47 && op != 48 && op != 0xFFFE;
      });
      break;
   default:
      done = MutateInstructions(w, spans, rng, maxWords - 1, SM3TokenFields(),
                                SM3OperandFields());
   }
   if (!done) {
      return 0;
   }
   w.push_back(0x0000FFFFu);
   return w.size() <= maxWords ? w.size() : 0;
}

} // namespace shaderMutate

#endif /* SHADER_MUTATE_H */
