/*
 * Acquire and release of the recursive and exclusive locks, beside a plain
 * pthread mutex and std::recursive_mutex: uncontended, and shared by eight
 * threads. The benchmarks run in random order, so that none gains from
 * running first.
 */

#include <benchmark/benchmark.h>
#include <mutex>
#include <pthread.h>
#include <string.h>

#include <thread>

#include <vector>

#include "userlock.h"

static void
BM_RecLock(benchmark::State &state)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("benchRec", 1);
   for (auto _ : state) {
      MXUser_AcquireRecLock(lock);
      MXUser_ReleaseRecLock(lock);
   }
   MXUser_DestroyRecLock(lock);
}
BENCHMARK(BM_RecLock);

static void
BM_RecLockNested(benchmark::State &state)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("benchRecNested", 1);
   MXUser_AcquireRecLock(lock);
   for (auto _ : state) {
      MXUser_AcquireRecLock(lock);
      MXUser_ReleaseRecLock(lock);
   }
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}
BENCHMARK(BM_RecLockNested);

static void
BM_ExclLock(benchmark::State &state)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("benchExcl", 1);
   for (auto _ : state) {
      MXUser_AcquireExclLock(lock);
      MXUser_ReleaseExclLock(lock);
   }
   MXUser_DestroyExclLock(lock);
}
BENCHMARK(BM_ExclLock);

static void
BM_PthreadMutex(benchmark::State &state)
{
   pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
   for (auto _ : state) {
      pthread_mutex_lock(&mutex);
      pthread_mutex_unlock(&mutex);
   }
   pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_PthreadMutex);

static void
BM_StdRecursiveMutex(benchmark::State &state)
{
   std::recursive_mutex mutex;
   for (auto _ : state) {
      mutex.lock();
      mutex.unlock();
   }
}
BENCHMARK(BM_StdRecursiveMutex);

static void
BM_StdRecursiveMutexNested(benchmark::State &state)
{
   std::recursive_mutex mutex;
   mutex.lock();
   for (auto _ : state) {
      mutex.lock();
      mutex.unlock();
   }
   mutex.unlock();
}
BENCHMARK(BM_StdRecursiveMutexNested);

/*
 * Eight threads taking one lock in turn, each holding it for a few
 * increments of a shared counter.
 */

static uint64 contendedCounter;

static inline void
HoldBriefly()
{
   for (int i = 0; i < 4; i++) {
      benchmark::DoNotOptimize(++contendedCounter);
   }
}

static void
BM_ExclLockContended(benchmark::State &state)
{
   static MXUserExclLock *lock;
   if (state.thread_index() == 0) {
      lock = MXUser_CreateExclLock("benchExclContended", 1);
   }
   for (auto _ : state) {
      MXUser_AcquireExclLock(lock);
      HoldBriefly();
      MXUser_ReleaseExclLock(lock);
   }
   if (state.thread_index() == 0) {
      MXUser_DestroyExclLock(lock);
   }
}
BENCHMARK(BM_ExclLockContended)->Threads(8)->UseRealTime();

static void
BM_RecLockContended(benchmark::State &state)
{
   static MXUserRecLock *lock;
   if (state.thread_index() == 0) {
      lock = MXUser_CreateRecLock("benchRecContended", 1);
   }
   for (auto _ : state) {
      MXUser_AcquireRecLock(lock);
      HoldBriefly();
      MXUser_ReleaseRecLock(lock);
   }
   if (state.thread_index() == 0) {
      MXUser_DestroyRecLock(lock);
   }
}
BENCHMARK(BM_RecLockContended)->Threads(8)->UseRealTime();

static void
BM_PthreadMutexContended(benchmark::State &state)
{
   static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
   for (auto _ : state) {
      pthread_mutex_lock(&mutex);
      HoldBriefly();
      pthread_mutex_unlock(&mutex);
   }
}
BENCHMARK(BM_PthreadMutexContended)->Threads(8)->UseRealTime();

static void
BM_StdRecursiveMutexContended(benchmark::State &state)
{
   static std::recursive_mutex mutex;
   for (auto _ : state) {
      mutex.lock();
      HoldBriefly();
      mutex.unlock();
   }
}
BENCHMARK(BM_StdRecursiveMutexContended)->Threads(8)->UseRealTime();

/*
 * Google Benchmark's own main, with random interleaving turned on unless
 * the command line says otherwise. One thread is started and ended first:
 * the C library takes a shortcut without atomic instructions while a
 * process has never had a second thread, which the programs never are,
 * and which would otherwise depend on whether a contended benchmark ran
 * before.
 */
int
main(int argc, char **argv)
{
   std::vector<char *> args(argv, argv + argc);
   static char interleave[] = "--benchmark_enable_random_interleaving=true";
   bool given = false;
   for (int i = 1; i < argc; i++) {
      given |= strncmp(argv[i], "--benchmark_enable_random_interleaving",
                       strlen("--benchmark_enable_random_interleaving")) == 0;
   }
   if (!given) {
      args.insert(args.begin() + 1, interleave);
   }
   std::thread([] {}).join();
   int n = (int)args.size();
   args.push_back(nullptr);
   benchmark::Initialize(&n, args.data());
   if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
