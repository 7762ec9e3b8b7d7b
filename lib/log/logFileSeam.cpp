/*
 * logFileSeam.cpp --
 *
 *    What the logging core asks of the log-file output. No file output
 *    exists in the base library yet, so no attached output has a path and
 *    there is nothing to copy; the log-file output replaces this file.
 */

#include "logInt.h"

const char *
LogFile_GetFileName(LogOutput *output)
{
   UNUSED_PARAM(output);
   return NULL;
}


void
LogFileCopyOnReplace(LogOutput *oldOutput, LogOutput *newOutput)
{
   UNUSED_PARAM(oldOutput);
   UNUSED_PARAM(newOutput);
}
