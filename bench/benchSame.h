/*
 * benchSame.h --
 *
 *    The check each pair of a benchmark program makes once per run: both
 *    sides give the same output for the input the pair measures, or the
 *    benchmark stops with an error that names the pair.
 */

#ifndef BENCH_SAME_H
#define BENCH_SAME_H

#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>

/*
 * Runs same() the first time the calling site is reached (every call site
 * has a lambda of its own type, so its own result) and answers it; a
 * difference skips the benchmark with the pair's name.
 */
template <typename Same>
bool
BenchSameOutput(benchmark::State &state, const char *pair, Same same)
{
   static_assert(std::is_class_v<Same>, "a lambda: one result per call site");
   static const bool result = same();
   if (!result) {
      state.SkipWithError((std::string(pair) + ": the two sides differ").c_str());
   }
   return result;
}

#endif /* BENCH_SAME_H */
