/*
 * orvoSettings.cpp --
 *
 *    orvo-settings: reads and edits the product's system configuration file.
 *    It prints one value, sets or deletes one key (superuser only), or
 *    prints every entry as a shell assignment for scripts to source.
 *
 *    The tool does not log; its messages go to standard error.
 */

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "vm_basic_types.h"
#include "dictionary.h"
#include "file.h"
#include "fileIO.h"
#include "id.h"
#include "msgList.h"
#include "posix.h"
#include "utf.h"

#define ORVO_SETTINGS_DIR   "/etc/tessil"
#define ORVO_SETTINGS_FILE  ORVO_SETTINGS_DIR "/config"

extern "C" {
int OrvoSettings_Main(int argc, char **argv);
void OrvoSettings_PrintShellAssignment(const char *name, const char *value);
}

typedef enum {
   ORVO_CMD_NONE,
   ORVO_CMD_GET,
   ORVO_CMD_SET,
   ORVO_CMD_DELETE,
   ORVO_CMD_SH,
} OrvoSettingsCommand;


/*
 * Writes the value as one literal shell word: single-quoted, with every
 * single quote inside written as '\'' so that nothing in the value is
 * expanded or run.
 */
static void
OrvoSettingsAppendShellWord(std::string &out, const char *value)
{
   out += '\'';
   for (const char *p = value; *p != '\0'; p++) {
      if (*p == '\'') {
         out += "'\\''";
      } else {
         out += *p;
      }
   }
   out += '\'';
}


/*
 * Prints "vmdb_<name>=${vmdb_<name>:='<value>'}" on standard output, with
 * every character of the name other than an ASCII letter, digit or "_"
 * replaced by "_", so the variable keeps a value that is already set and
 * non-empty.
 */
void
OrvoSettings_PrintShellAssignment(const char *name,   // IN
                                  const char *value)  // IN
{
   std::string var = "vmdb_";
   std::string line;

   for (const char *p = name; *p != '\0'; p++) {
      char c = *p;
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '_';

      var += keep ? c : '_';
   }

   line = var + "=${" + var + ":=";
   OrvoSettingsAppendShellWord(line, value != NULL ? value : "");
   line += "}\n";
   fwrite(line.data(), 1, line.size(), stdout);
}


static void
OrvoSettingsForEachEntry(const char *name, const char *value,
                         int index, void *clientData)
{
   (void)index;
   (void)clientData;
   OrvoSettings_PrintShellAssignment(name, value);
}


/*
 * Whether the file can hold the key as an entry name: printable ASCII
 * without blanks, "#" or "=", not a "." directive and not a name that
 * declares the file's encoding. Anything else would write a line that the
 * next read refuses or takes for something else.
 */
static Bool
OrvoSettingsIsValidKey(const char *key)
{
   static const char *const encodingNames[] = {
      "config.encoding", "preferences.encoding", "vmlist.encoding",
      "snapshot.encoding",
   };

   if (key[0] == '\0' || key[0] == '.') {
      return FALSE;
   }
   for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; p++) {
      if (*p <= ' ' || *p >= 0x7F || *p == '#' || *p == '=') {
         return FALSE;
      }
   }
   for (const char *name : encodingNames) {
      if (strcasecmp(key, name) == 0) {
         return FALSE;
      }
   }
   return TRUE;
}


static void
OrvoSettingsUsage(const char *argv0)
{
   fprintf(stderr, "Usage: %s [--get KEY] [--set KEY VALUE] [--sh]\n",
           argv0 != NULL ? argv0 : "orvo-settings");
}


/*
 * Creates the configuration file empty, readable by everyone, when it is
 * missing.
 */
static Bool
OrvoSettingsEnsureFile(void)
{
   FileIODescriptor fd;

   if (File_Exists(ORVO_SETTINGS_FILE)) {
      return TRUE;
   }
   FileIO_InitDescriptor(&fd);
   if (FileIO_OpenFile(&fd, ORVO_SETTINGS_FILE, FILEIO_ACCESS_WRITE,
                       FILEIO_ACTION_CREATE_EMPTY) != FILEIO_SUCCESS) {
      return FALSE;
   }
   if (FileIO_CloseFile(&fd) != FILEIO_SUCCESS) {
      return FALSE;
   }
   return Posix_Chmod(ORVO_SETTINGS_FILE, 0644) == 0;
}


/*
 * Loads the configuration file. The tool does not log, so the dictionary's
 * messages about a file it cannot read are shown on standard error.
 */
static Bool
OrvoSettingsLoad(Dictionary *dict)
{
   MsgList *msgs = NULL;
   Bool ok = Dictionary_Load(dict, ORVO_SETTINGS_FILE, &msgs);
   char *text = MsgList_ToString(msgs);

   if (text != NULL) {
      fputs(text, stderr);
      free(text);
   }
   MsgList_Free(msgs);
   return ok;
}


/*
 * The first option the parser returns is the command; later options are
 * not looked at. *words gets the index of the first word after it.
 */
static OrvoSettingsCommand
OrvoSettingsParse(int argc, char **argv, int *words)
{
   static const struct option longOptions[] = {
      { "get",    no_argument, NULL, 'g' },
      { "set",    no_argument, NULL, 's' },
      { "delete", no_argument, NULL, 'd' },
      { "sh",     no_argument, NULL, 'D' },
      { "help",   no_argument, NULL, 'h' },
      { NULL,     0,           NULL, 0 },
   };
   OrvoSettingsCommand cmd;

   opterr = 0;
   switch (getopt_long(argc, argv, "gsdDh", longOptions, NULL)) {
   case 'g': cmd = ORVO_CMD_GET;    break;
   case 's': cmd = ORVO_CMD_SET;    break;
   case 'd': cmd = ORVO_CMD_DELETE; break;
   case 'D': cmd = ORVO_CMD_SH;     break;
   default:  cmd = ORVO_CMD_NONE;   break;
   }
   *words = optind;
   return cmd;
}


/*
 * Carries out the command on the loaded dictionary. *changed is set when
 * the command was meant to change the file.
 */
static int
OrvoSettingsRun(Dictionary *dict, int argc, char **argv, Bool *changed)
{
   int first;
   OrvoSettingsCommand cmd = OrvoSettingsParse(argc, argv, &first);
   int count = argc - first;
   const char *value;

   *changed = FALSE;
   switch (cmd) {
   case ORVO_CMD_GET:
      if (count != 1) {
         fputs("--get requires KEY\n", stderr);
         return 1;
      }
      value = Dictionary_GetAsString(dict, argv[first]);
      if (value == NULL) {
         return 1;
      }
      fputs(value, stdout);
      return 0;

   case ORVO_CMD_SET:
      if (count != 2) {
         fputs("--set requires KEY and VALUE\n", stderr);
         return 1;
      }
      if (geteuid() != 0) {
         fputs("root access is required\n", stderr);
         return 1;
      }
      if (!OrvoSettingsIsValidKey(argv[first])) {
         fputs("Invalid KEY\n", stderr);
         return 1;
      }
      /* The file is written as UTF-8; other bytes would make it unreadable. */
      if (!UTF8_IsValid(argv[first + 1])) {
         fputs("VALUE is not valid UTF-8\n", stderr);
         return 1;
      }
      Dictionary_Set(dict, &argv[first + 1], DICT_TYPE_STRING, argv[first]);
      *changed = TRUE;
      return 0;

   case ORVO_CMD_DELETE:
      if (count != 1) {
         fputs("--delete requires KEY\n", stderr);
         return 1;
      }
      if (geteuid() != 0) {
         fputs("root access is required\n", stderr);
         return 1;
      }
      Dictionary_Unset(dict, argv[first]);
      *changed = TRUE;
      return 0;

   case ORVO_CMD_SH:
      Dictionary_ForEachEntry(dict, OrvoSettingsForEachEntry, NULL, TRUE);
      return 0;

   case ORVO_CMD_NONE:
      break;
   }
   OrvoSettingsUsage(argv[0]);
   return 1;
}


/*
 * Runs one command against the configuration file. As the superuser the
 * dictionary is written back after every command; lines of entries that
 * were not changed keep their bytes.
 */
int
OrvoSettings_Main(int argc,     // IN
                  char **argv)  // IN
{
   Dictionary *dict;
   Bool changed;
   int status;

   if (!File_CreateDirectoryHierarchy(ORVO_SETTINGS_DIR, NULL)) {
      fprintf(stderr, "Unable to create config directory %s\n",
              ORVO_SETTINGS_DIR);
      return 1;
   }

   dict = Dictionary_New();
   if (!OrvoSettingsEnsureFile()) {
      fputs("Unable to create config\n", stderr);
      Dictionary_Destroy(dict);
      return 1;
   }
   if (!OrvoSettingsLoad(dict)) {
      Dictionary_Destroy(dict);
      return 1;
   }

   /* With no words at all the parse finds nothing and prints the usage. */
   status = OrvoSettingsRun(dict, argc, argv, &changed);

   if (geteuid() == 0) {
      uid_t saved = Id_EnterSuperUser();
      Bool saveOK = Dictionary_Write(dict, ORVO_SETTINGS_FILE);

      Id_LeaveSuperUser(saved);
      if (!saveOK) {
         fputs("Unable to save config\n", stderr);
         /* A change that did not reach the file has not been made. */
         if (changed) {
            status = 1;
         }
      }
   }

   fflush(stdout);
   Dictionary_Destroy(dict);
   return status;
}


int
main(int argc, char **argv)
{
   return OrvoSettings_Main(argc, argv);
}
