/*
 * Uncontended acquire and release of the recursive and exclusive locks,
 * beside a plain pthread mutex and std::recursive_mutex.
 */

#include <benchmark/benchmark.h>
#include <mutex>
#include <pthread.h>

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
