/*
 * backtrace.cpp --
 *
 *    Backtraces of the calling thread through the compiler runtime's
 *    unwinder, with symbols from the dynamic loader, and the list of loaded
 *    objects.
 */

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <unwind.h>

#include "backtrace.h"
#include "log.h"
#include "str.h"

#define BACKTRACE_MAX_FRAMES 500
/* Frames of the unwinder itself that may come before the first one shown. */
#define BACKTRACE_MAX_SKIPPED 10

/* DWARF numbers of the callee-saved registers of x86-64. */
enum {
   BACKTRACE_REG_RBX = 3,
   BACKTRACE_REG_RBP = 6,
   BACKTRACE_REG_R12 = 12,
   BACKTRACE_REG_R13 = 13,
   BACKTRACE_REG_R14 = 14,
   BACKTRACE_REG_R15 = 15,
};

struct BacktraceWalk {
   uintptr_t floor;          /* a frame below this ends or is skipped */
   unsigned int printed;
   unsigned int skipped;
   bool symbolic;
   Util_OutputFunc *outFunc;
   void *outFuncData;
};

/*
 * Accepts frames that move up the stack. Before the first accepted frame a
 * few frames of the walking machinery are passed over; after it, a frame
 * that goes back down the stack ends the walk.
 */
static bool
BacktraceAccept(BacktraceWalk *walk, uintptr_t cfa, bool *stop)
{
   *stop = false;
   if (cfa >= walk->floor && walk->printed < BACKTRACE_MAX_FRAMES) {
      walk->floor = cfa + 8;
      return true;
   }
   if (walk->skipped >= BACKTRACE_MAX_SKIPPED || walk->printed > 0) {
      *stop = true;
   } else {
      walk->skipped++;
   }
   return false;
}

static void
BacktracePrintSymbol(BacktraceWalk *walk, uintptr_t cfa, uintptr_t ip)
{
   Dl_info info;
   void *start = _Unwind_FindEnclosingFunction((void *)ip);
   bool found = start != NULL && dladdr(start, &info) != 0 &&
                info.dli_sname != NULL;

   if (!found) {
      found = dladdr((void *)ip, &info) != 0 && info.dli_sname != NULL;
   }
   if (found) {
      walk->outFunc(walk->outFuncData,
                    "SymBacktrace[%u] %016lx rip=%016lx in function %s "
                    "in object %s loaded at %016lx\n",
                    walk->printed, (unsigned long)cfa, (unsigned long)ip,
                    info.dli_sname, info.dli_fname,
                    (unsigned long)(uintptr_t)info.dli_fbase);
   } else {
      walk->outFunc(walk->outFuncData, "SymBacktrace[%u] %016lx rip=%016lx \n",
                    walk->printed, (unsigned long)cfa, (unsigned long)ip);
   }
}

static _Unwind_Reason_Code
BacktraceFrame(struct _Unwind_Context *ctx, void *data)
{
   BacktraceWalk *walk = (BacktraceWalk *)data;
   uintptr_t cfa = (uintptr_t)_Unwind_GetCFA(ctx);
   bool stop;

   if (!BacktraceAccept(walk, cfa, &stop)) {
      return stop ? _URC_END_OF_STACK : _URC_NO_REASON;
   }

   uintptr_t ip = (uintptr_t)_Unwind_GetIP(ctx);
   if (walk->symbolic) {
      BacktracePrintSymbol(walk, cfa, ip);
   } else {
      walk->outFunc(walk->outFuncData,
                    "Backtrace[%u] %016lx rip=%016lx rbx=%016lx rbp=%016lx "
                    "r12=%016lx r13=%016lx r14=%016lx r15=%016lx\n",
                    walk->printed, (unsigned long)cfa, (unsigned long)ip,
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_RBX),
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_RBP),
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_R12),
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_R13),
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_R14),
                    (unsigned long)_Unwind_GetGR(ctx, BACKTRACE_REG_R15));
   }
   walk->printed++;
   return _URC_NO_REASON;
}

/* One pass over the stack. Not inlined: its own frame is the first floor. */
static __attribute__((noinline)) void
BacktraceWalkStack(bool symbolic, Util_OutputFunc *outFunc, void *outFuncData)
{
   BacktraceWalk walk = {};

   walk.floor = (uintptr_t)__builtin_frame_address(0);
   walk.symbolic = symbolic;
   walk.outFunc = outFunc;
   walk.outFuncData = outFuncData;
   _Unwind_Backtrace(BacktraceFrame, &walk);
}


void
Util_BacktraceWithFunc(int bugNr, Util_OutputFunc *outFunc, void *outFuncData)
{
   if (bugNr == 0) {
      outFunc(outFuncData, "Backtrace:\n");
   } else {
      outFunc(outFuncData, "Backtrace for bugNr=%d\n", bugNr);
   }
   BacktraceWalkStack(false, outFunc, outFuncData);
   BacktraceWalkStack(true, outFunc, outFuncData);
   /*
    * Not a tail call: an optimised build would otherwise drop this frame
    * from the second pass, and the two passes would not list the same
    * frames.
    */
   asm volatile("" ::: "memory");
}


void
Util_Backtrace(int bugNr)
{
   Util_BacktraceWithFunc(bugNr, Util_LogBacktraceLine, NULL);
}


void
Util_LogBacktraceLine(void *data, const char *fmt, ...)
{
   char line[509];
   va_list args;

   (void)data;
   va_start(args, fmt);
   Str_Vsnprintf(line, sizeof line, fmt, args);
   va_end(args);

   size_t len = strlen(line);
   if (len == 0 || line[len - 1] != '\n') {
      if (len < sizeof line - 1) {
         line[len++] = '\n';
         line[len] = '\0';
      } else {
         line[len - 1] = '\n';
      }
   }
   Log_Info("%s", line);
}


/*
 *-----------------------------------------------------------------------------
 * Loaded objects
 *-----------------------------------------------------------------------------
 */

static int
BacktraceLogObject(struct dl_phdr_info *info, size_t size, void *data)
{
   bool verbose = *(const bool *)data;
   const ElfW(Phdr) *text = NULL;

   (void)size;
   for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
      if (info->dlpi_phdr[i].p_type == PT_LOAD &&
          (info->dlpi_phdr[i].p_flags & PF_W) == 0) {
         text = &info->dlpi_phdr[i];
         break;
      }
   }
   if (text == NULL) {
      return 0;
   }

   uintptr_t start = info->dlpi_addr + text->p_vaddr;
   uintptr_t end = start + text->p_memsz;
   const char *name = info->dlpi_name;

   if (name == NULL || name[0] == '\0') {
      /* The program itself: named by what the loader finds in its code. */
      Dl_info found;
      name = "<no name>";
      if (dladdr((void *)(start + (end - start) / 2), &found) != 0 &&
          found.dli_fname != NULL) {
         name = found.dli_fname;
      }
   } else if (!verbose) {
      return 0;
   }
   Log_Info("[0x%p-0x%p): %s\n", (void *)start, (void *)end, name);
   return 0;
}


void
Panic_LogLoadedObjects(Bool verbose)
{
   bool all = verbose;

   if (all) {
      Log_Info("Printing loaded objects\n");
   }
   dl_iterate_phdr(BacktraceLogObject, &all);
   if (all) {
      Log_Info("End printing loaded objects\n");
   }
}
