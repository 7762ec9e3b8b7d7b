/*
 * main.cpp --
 *
 *    The loader program: compiles the trace patterns and captures the
 *    command line before the loader's entry runs.
 */

#include <stdlib.h>

#include "quilletInt.h"

int
main(int argc, char **argv, char **envp)
{
   Quillet_CompilePatterns();
   atexit(Quillet_FreePatterns);
   Quillet_ReadCommandLine();
   return Quillet_Main(argc, argv, envp);
}
