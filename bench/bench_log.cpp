/*
 * The cost of a log call that no threshold lets through, and of a line
 * logged to a file output, beside fprintf writing the same prefixed line
 * (timestamp, thread name, level) to a FILE * under a lock.
 */

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "log.h"
#include "vthread.h"

namespace {

/*
 * A file output: every line gets the default prefix and goes, prefix and
 * text in one write, to a FILE *.
 */
struct BenchFileOutput {
   LogOutput output;
   FILE *file;
};

void
BenchWrite(LogOutput *o, const LogLineInfo *info, size_t len, const char *line)
{
   BenchFileOutput *self = (BenchFileOutput *)o;
   static char buf[LOG_PREFIX_SIZE + 32768];
   size_t n = Log_MakeLinePrefix(info, LOG_PREFIX_TIMESTAMPS | LOG_PREFIX_MILLISECONDS |
                                          LOG_PREFIX_THREAD_NAME | LOG_PREFIX_LEVEL,
                                 buf, LOG_PREFIX_SIZE);
   memcpy(buf + n, line, len);
   fwrite(buf, 1, n + len, self->file);
}

BenchFileOutput *
AttachBenchOutput()
{
   static BenchFileOutput out;
   Log_RemoveAllOutputs();
   out = {};
   out.output.signature = LOG_OUTPUT_SIGNATURE;
   out.output.kindId = LOG_OUTPUT_KIND_FILE;
   out.output.kindName = "file";
   out.output.fileLevel = LOG_LEVEL_INFO;
   out.output.stderrLevel = -1;
   out.output.write = BenchWrite;
   out.file = fopen("/dev/null", "w");
   VThread_SetName("main");
   Log_AttachOutput(&out.output);
   return &out;
}

} // namespace

static void
BM_LogDropped(benchmark::State &state)
{
   AttachBenchOutput();
   int i = 0;
   for (auto _ : state) {
      Log_Level(LOG_LEVEL_DEBUG_15, "dropped line %d of %s\n", i++, "bench");
   }
   Log_RemoveAllOutputs();
}
BENCHMARK(BM_LogDropped);

static void
BM_LogDroppedModule(benchmark::State &state)
{
   AttachBenchOutput();
   int i = 0;
   for (auto _ : state) {
      Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 3),
                "dropped line %d of %s\n", i++, "bench");
   }
   Log_RemoveAllOutputs();
}
BENCHMARK(BM_LogDroppedModule);

static void
BM_LogToFileOutput(benchmark::State &state)
{
   BenchFileOutput *out = AttachBenchOutput();
   int i = 0;
   for (auto _ : state) {
      Log_Info("logged line %d of %s\n", i++, "bench");
   }
   Log_RemoveAllOutputs();
   fclose(out->file);
}
BENCHMARK(BM_LogToFileOutput);

/*
 * The plain C form of a logged line: the time read and formatted, the
 * thread name and the level put before the text, all under a lock.
 */
static void
BM_FprintfPrefixed(benchmark::State &state)
{
   static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
   FILE *file = fopen("/dev/null", "w");
   const char *thread = "main";
   int i = 0;
   for (auto _ : state) {
      struct timespec now;
      struct tm tm;
      clock_gettime(CLOCK_REALTIME, &now);
      gmtime_r(&now.tv_sec, &tm);
      pthread_mutex_lock(&lock);
      fprintf(file, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ| %s| I%03d: "
              "logged line %d of %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
              now.tv_nsec / 1000000, thread, 5, i++, "bench");
      pthread_mutex_unlock(&lock);
   }
   fclose(file);
}
BENCHMARK(BM_FprintfPrefixed);
