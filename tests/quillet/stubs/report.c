/*
 * A test application, built as a library with an exported main and as an
 * executable. It prints what it was started with: its arguments, the
 * variables the loader sets or restores (as seen when it was loaded and
 * when main runs), its process name and the option parser's state, and
 * with QT_GETOPT the options it parses itself. It ends with the status in
 * QT_EXIT.
 */

#define _GNU_SOURCE
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const reportVars[] = {
   "LD_LIBRARY_PATH", "VM_GANVIK_SECOND_ROUND", "VM_GANVIK_LDPATH_CACHE",
   "VM_GANVIK_CHECK_ALSA", "VM_GANVIK_DISABLE_ALSA", "TESSIL_USE_SHIPPED_LIBS_INTERNAL",
   "VM_QUILLET_LIBDIR", "FONTCONFIG_PATH", "NO_AT_BRIDGE", "GSETTINGS_SCHEMA_DIR",
   "GKSU_RUN_HELPER_PATH",
};
#define NUM_VARS (sizeof reportVars / sizeof reportVars[0])

static char *atLoad[NUM_VARS];

__attribute__((constructor)) static void
ReportAtLoad(void)
{
   for (size_t i = 0; i < NUM_VARS; i++) {
      const char *value = getenv(reportVars[i]);
      atLoad[i] = value != NULL ? strdup(value) : NULL;
   }
}

int
main(int argc, char **argv)
{
   char comm[64] = "";
   FILE *f = fopen("/proc/self/comm", "r");

   if (f != NULL) {
      if (fgets(comm, sizeof comm, f) != NULL) {
         comm[strcspn(comm, "\n")] = '\0';
      }
      fclose(f);
   }
   printf("started\nargc=%d\n", argc);
   for (int i = 0; i < argc; i++) {
      printf("argv[%d]=%s\n", i, argv[i]);
   }
   for (size_t i = 0; i < NUM_VARS; i++) {
      const char *value = getenv(reportVars[i]);
      printf("env %s=%s\n", reportVars[i], value != NULL ? value : "(unset)");
      printf("load %s=%s\n", reportVars[i], atLoad[i] != NULL ? atLoad[i] : "(unset)");
   }
   printf("comm=%s\noptind=%d\nopterr=%d\n", comm, optind, opterr);
   /* With QT_GETOPT: the application's own options, as the standard parser finds them. */
   const char *optstring = getenv("QT_GETOPT");
   if (optstring != NULL) {
      int c;
      printf("options=");
      while ((c = getopt(argc, argv, optstring)) != -1) {
         printf("%c", c);
      }
      printf("\noperands=");
      for (int i = optind; i < argc; i++) {
         printf("%s%s", i > optind ? " " : "", argv[i]);
      }
      printf("\n");
   }
   fflush(stdout);
   const char *code = getenv("QT_EXIT");
   return code != NULL ? atoi(code) : 0;
}
