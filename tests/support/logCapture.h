/*
 * logCapture.h --
 *
 *    A log output for tests: it keeps every line it is given, with the
 *    prefix the log file writes by default, and may run a callback from
 *    inside its write operation.
 */

#ifndef LOG_CAPTURE_H
#define LOG_CAPTURE_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"

struct LogCapture {
   LogOutput output;               /* first: the log sees only this */
   std::mutex mutex;
   std::vector<std::string> lines;
   std::function<void()> onWrite;
   uint32 prefixFlags = LOG_PREFIX_TIMESTAMPS | LOG_PREFIX_MILLISECONDS |
                        LOG_PREFIX_THREAD_NAME | LOG_PREFIX_LEVEL;
   bool released = false;

   explicit LogCapture(const char *kindName = "capture", int32 level = LOG_LEVEL_INFO,
                       int32 stderrLevel = -1)
   {
      output = {};
      output.signature = LOG_OUTPUT_SIGNATURE;
      output.kindId = 0x34567;
      output.kindName = kindName;
      output.fileLevel = level;
      output.stderrLevel = stderrLevel;
      output.write = Write;
      output.open = [](LogOutput *) -> Bool { return TRUE; };
      output.release = [](LogOutput *o) { ((LogCapture *)o)->released = true; };
   }

   /*
    * Removes every output, drops the lines pending for the first output
    * and attaches this capture alone.
    */
   bool AttachAlone()
   {
      Log_RemoveAllOutputs();
      LogCapture drain("drain");
      return Log_AttachOutput(&drain.output) &&
             Log_ReplaceOutput(&drain.output, NULL, FALSE) &&
             Log_AttachOutput(&output);
   }

   /* A capture never outlives its place in the output list. */
   ~LogCapture() { Log_ReplaceOutput(&output, NULL, FALSE); }

   static void Write(LogOutput *o, const LogLineInfo *info, size_t len,
                     const char *line)
   {
      LogCapture *self = (LogCapture *)o;
      char prefix[LOG_PREFIX_SIZE];
      Log_MakeLinePrefix(info, self->prefixFlags, prefix, sizeof prefix);
      {
         std::lock_guard<std::mutex> guard(self->mutex);
         self->lines.push_back(std::string(prefix) + std::string(line, len));
      }
      if (self->onWrite) {
         self->onWrite();
      }
   }

   std::vector<std::string> Lines()
   {
      std::lock_guard<std::mutex> guard(mutex);
      return lines;
   }

   /* The lines whose text (after the prefix) contains needle. */
   std::vector<std::string> Matching(const std::string &needle)
   {
      std::vector<std::string> found;
      for (const std::string &l : Lines()) {
         if (l.find(needle) != std::string::npos) {
            found.push_back(l);
         }
      }
      return found;
   }

   std::string All()
   {
      std::string all;
      for (const std::string &l : Lines()) {
         all += l;
      }
      return all;
   }
};

#endif /* LOG_CAPTURE_H */
