/*
 * dictionaryFile.cpp --
 *
 *    Dictionaries and open files: loading from a descriptor, writing the
 *    text safely (into a temporary sibling that replaces the file only once
 *    it is written, flushed and synced), and the small file utilities of
 *    configuration files.
 */

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dictionaryInt.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"

// Moves dictionaries between memory and files. A load clears the dictionary and parses the file
// through a stdio stream opened over the descriptor. A save by path opens the file and hands it to
// Dictionary_WriteToFileIO, which renders the whole text in memory, has DictionaryWriteBuffer put
// it into another file, and then swaps that file in. The modified flags are dropped only once a
// write has succeeded. Load and write failures go to a message list, while the helpers for copies,
// modes and derived names log warnings.
#define MSG_ID(id) "@&!*@*@(" id ")"

// Gives an empty string instead of NULL, so callers can format or duplicate the name without a
// test.
static const char *
DictionaryFdName(const FileIODescriptor *fd)
{
   const char *name = FileIO_GetName(fd);

   return name != NULL ? name : "";
}

// The old contents go before fd is looked at: a NULL fd gives a cleared dictionary and TRUE, and a
// failed seek or stream open also leaves it cleared.
Bool
Dictionary_LoadFromFileIO(Dictionary *dict, FileIODescriptor *fd,
                          MsgList **msgs)
{
   FILE *stream;
   Bool ok;

   Dictionary_Clear(dict);
   if (fd == NULL) {
      return TRUE;
   }

   // The name is set only while loading, so that messages can cite the file; the exit path frees
   // it and resets it to NULL.
   DictionaryZeroFree(dict->fileName);
   dict->fileName = Util_StrdupOrPanic(DictionaryFdName(fd));
   if (FileIO_SetPosition(fd, 0, FILEIO_SEEK_BEGIN) != 0) {
      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.loadFile.seekFailed")
                        "Cannot seek file \"%s\": %s.\n", dict->fileName,
                        strerror(errno));
      }
      ok = FALSE;
      goto out;
   }
   stream = FileIO_OpenStream(fd);
   if (stream == NULL) {
      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.loadFileStream.failed")
                        "Cannot open file stream \"%s\": %s.\n",
                        dict->fileName, strerror(errno));
      }
      ok = FALSE;
      goto out;
   }
   ok = DictionaryReadLines(dict, stream, STRING_ENCODING_DEFAULT, msgs);
   // The descriptor is still used after this fclose, so the stream must not own it. The seek that
   // follows leaves fd at the start for its next user.
   fclose(stream);
   FileIO_SetPosition(fd, 0, FILEIO_SEEK_BEGIN);

out:
   DictionaryZeroFree(dict->fileName);
   dict->fileName = NULL;
   return ok;
}

/*
 * Writes length - 1 bytes (the text without its NUL) from offset 0 and cuts
 * the file there, then flushes and syncs it.
 */
Bool
DictionaryWriteBuffer(FileIODescriptor *fd, const char *buffer, size_t length,
                      MsgList **msgs)
{
   const char *name = DictionaryFdName(fd);
   // The length includes the NUL, so 11 means 10 bytes of text. The test for 0 keeps the unsigned
   // subtraction from wrapping round.
   size_t textLen = length > 0 ? length - 1 : 0;
   const char *failure = NULL;
   FILE *stream = FileIO_OpenStream(fd);
   int err;

   if (stream == NULL) {
      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.writefile.descToStream")
                        "An error occurred while converting the descriptor of "
                        "file \"%s\" while it is open: %s.\n",
                        name, strerror(errno));
      }
      return FALSE;
   }

   // The chain stops at the first failing step, and each message takes the name and the error text
   // in that order. Empty text skips fwrite, which would return 0 for a zero-sized item, and the
   // file is simply cut to nothing. Truncating before the flush is fine because both use the same
   // length: with 200 bytes over an old 500, the file is cut to 200 and the flush fills bytes 0 to
   // 199.
   if (fseek(stream, 0, SEEK_SET) != 0) {
      failure = MSG_ID("msg.dictionary.writefile.seek")
                "An error occurred while seeking within configuration file "
                "\"%s\":%s.\n";
   } else if (textLen > 0 && fwrite(buffer, textLen, 1, stream) != 1) {
      failure = MSG_ID("msg.dictionary.writefile.write")
                "An error occurred while writing configuration file \"%s\": "
                "%s.\n";
   } else if (ftruncate(fileno(stream), (off_t)textLen) != 0) {
      failure = MSG_ID("msg.dictionary.writefile.truncate")
                "An error occurred while truncating configuration file "
                "\"%s\":%s.\n";
   } else if (fflush(stream) != 0) {
      failure = MSG_ID("msg.dictionary.writefile.flush")
                "An error occurred while flushing configuration file \"%s\": "
                "%s.\n";
   } else if (fsync(fileno(stream)) != 0) {
      failure = MSG_ID("msg.dictionary.writefile.sync")
                "An error occurred while syncing configuration file \"%s\": "
                "%s.\n";
   }
   // Saved at once, since fclose may change errno before the message is built.
   err = errno;
   fclose(stream);

   if (failure != NULL) {
      if (msgs != NULL) {
         MsgList_Append(msgs, failure, name, strerror(err));
      }
      return FALSE;
   }
   return TRUE;
}

// Saves through second when the caller supplies one with an open descriptor, otherwise through a
// temporary file. TRUE means the text reached fd, by the swap or by writing in place.
Bool
Dictionary_WriteToFileIO(Dictionary *dict, FileIODescriptor *fd,
                         FileIODescriptor *second, MsgList **msgs)
{
   char *text;
   size_t length;
   FileIODescriptor temp;
   FileIODescriptor *target;
   Bool useSecond = second != NULL && FileIO_HasFd(second);
   char *secondName = NULL;
   uint32 secondFlags = 0;
   Bool ok;

   // Rendering comes first, so a failure here leaves the file untouched.
   if (!Dictionary_WriteToBuffer(dict, TRUE, &text, &length)) {
      if (msgs != NULL) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.writefile.export")
                        "An error occurred while exporting a dictionary to a "
                        "buffer.\n");
      }
      return FALSE;
   }

   // Must precede the branches, because the exit code asks on every path whether temp holds a
   // descriptor.
   FileIO_InitDescriptor(&temp);
   if (useSecond) {
      target = second;
      // Name and flags are kept now because second may have lost its descriptor after the update,
      // and reopening it needs both.
      secondName = Util_StrdupOrPanic(DictionaryFdName(second));
      secondFlags = FileIO_GetFlags(second);
   } else if (FileIO_AtomicTempFile(fd, &temp) == FILEIO_SUCCESS) {
      target = &temp;
   } else {
      /* No sibling can be made: the only way left is in place. */
      ok = DictionaryWriteBuffer(fd, text, length, msgs);
      goto out;
   }

   ok = DictionaryWriteBuffer(target, text, length, msgs);
   // The swap is tried only after the target is completely written and synced; if that write
   // failed, fd keeps its old text.
   if (ok && !FileIO_AtomicUpdate(target, fd)) {
      int err = errno;

      // On the hypervisor kernel a failed swap is final. Elsewhere the text is written straight
      // into fd, without the protection of the swap.
      if (HostType_IsHypervisorKernel()) {
         if (msgs != NULL) {
            MsgList_Append(msgs, MSG_ID("msg.dictionary.writefile.atomicUpdate")
                           "An error occurred while writing dictionary file "
                           "\"%s\": %s.", DictionaryFdName(fd), strerror(err));
         }
         ok = FALSE;
      } else {
         ok = DictionaryWriteBuffer(fd, text, length, msgs);
      }
   }

out:
   // A temporary file that still has its descriptor is closed and deleted, so no stray sibling
   // stays behind.
   if (FileIO_HasFd(&temp)) {
      FileIO_CloseAndRemove(&temp);
   }
   if (useSecond && !FileIO_HasFd(second)) {
      FileIO_OpenFile(second, secondName, secondFlags, FILEIO_ACTION_OPEN);
   }
   free(secondName);
   DictionaryZeroFreeBlock(text, length);

   if (ok) {
      // Cleared only on success, so after a failed write the dictionary still counts as changed.
      dict->modified = FALSE;
      for (DictionaryEntry *e = dict->entryHead; e != NULL; e = e->next) {
         e->modified = FALSE;
      }
   }
   return ok;
}

/*
 * Writes the dictionary to the file at path, creating it when missing; the
 * messages of a failure are added to the list.
 */
Bool
DictionaryWritePath(Dictionary *dict, const char *path, MsgList **msgs)
{
   FileIODescriptor fd;
   struct stat st;
   int mode = 0754;
   FileIOResult res;
   Bool ok;

   // An existing file's mode is carried over, with the mask removing the file type bits: 0100644
   // becomes 0644. If stat fails, 0754 stays in force.
   if (Posix_Stat(path, &st) == 0) {
      mode = st.st_mode & 07777;
   }

   FileIO_InitDescriptor(&fd);
   res = FileIO_OpenFileEx(&fd, path, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                           FILEIO_ACTION_OPEN_CREATE, mode);
   if (res != FILEIO_SUCCESS) {
      // Copied before the message calls, which could alter errno. This function appends without
      // testing msgs, so callers must pass a real list pointer, as Dictionary_Write does.
      int err = errno;

      if (err == EPERM || err == EACCES || err == EROFS) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.permissions")
                        "Access to \"%s\" failed due to file system "
                        "permissions issues\n", path);
      } else if (err == ENAMETOOLONG) {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.nameTooLong") "%s",
                        strerror(err));
      } else {
         MsgList_Append(msgs, MSG_ID("msg.dictionary.open")
                        "Cannot open configuration file \"%s\": %s.\n",
                        path, strerror(err));
      }
      return FALSE;
   }

   ok = Dictionary_WriteToFileIO(dict, &fd, NULL, msgs);
   // A failed close turns even a good write into FALSE.
   if (FileIO_CloseFile(&fd) != FILEIO_SUCCESS) {
      MsgList_Append(msgs, MSG_ID("msg.dictionary.close")
                     "An error occurred while closing configuration file "
                     "\"%s\": %s.\n", path, strerror(errno));
      ok = FALSE;
   }
   return ok;
}

// Collects the messages in a local list and posts it whatever the result, so the list passed on is
// NULL when nothing was added.
Bool
Dictionary_Write(Dictionary *dict, const char *path)
{
   MsgList *msgs = NULL;
   Bool ok = DictionaryWritePath(dict, path, &msgs);

   DictionaryPostMsgList(msgs);
   return ok;
}

/* Copies the open file beside itself as "<name>-copy-<n>". */
void
DictionarySaveFileCopy(FileIODescriptor *fd)
{
   // One counter serves all files in the process: copying a.cfg and then b.cfg gives
   // "a.cfg-copy-0" and "b.cfg-copy-1".
   static int copyCounter = 0;
   const char *name = DictionaryFdName(fd);
   char *copyName = Str_AsprintfOrPanic(NULL, "%s-%s-%d", name, "copy",
                                        copyCounter++);
   // Seeking by 0 from the current position reports the offset without moving it, so it can be
   // restored after the copy.
   int64 pos = FileIO_SetPosition(fd, 0, FILEIO_SEEK_CURRENT);

   if (pos < 0) {
      Log_Warning("%s: Unable to record the current position of file %s\n",
                  "DictionarySaveFileCopy", name);
   } else if (FileIO_SetPosition(fd, 0, FILEIO_SEEK_BEGIN) != 0) {
      Log_Warning("%s: Unable to get to the begining position of file %s\n",
                  "DictionarySaveFileCopy", name);
   } else {
      if (!File_CopyFromFdToName(copyName, TRUE, *fd)) {
         Log_Warning("%s: Unable to save a copy of %s\n",
                     "DictionarySaveFileCopy", name);
      }
      // Done even if the copy failed, so the caller's position does not depend on the outcome.
      if (FileIO_SetPosition(fd, pos, FILEIO_SEEK_BEGIN) != pos) {
         Log_Warning("%s: Unable to restore to original position for file "
                     "%s\n", "DictionarySaveFileCopy", name);
      }
   }
   free(copyName);
}

Bool
Dictionary_MakeExecutable(const char *path)
{
   struct stat st;
   mode_t mode;

   if (Posix_Stat(path, &st) != 0) {
      Log_Warning("%s: cannot stat configuration file %s: %s\n",
                  "Dictionary_MakeExecutable", path, strerror(errno));
      return FALSE;
   }
   mode = st.st_mode & 07777;
   // Shifting right by 2 moves each read bit onto the execute bit of the same class, so only those
   // who can read gain execute: 0640 becomes 0750 and 0644 becomes 0755.
   if (Posix_Chmod(path, mode | ((mode >> 2) & 0111)) != 0) {
      Log_Warning("%s: cannot change mode of file %s: %s\n",
                  "Dictionary_MakeExecutable", path, strerror(errno));
      return FALSE;
   }
   return TRUE;
}

// Looks up the entry "name.suffix", or just name without a suffix, and resolves its value against
// basePath. The caller owns the returned path. NULL means either no value, which is not logged, or
// a failed derivation, which is.
char *
Dictionary_DeriveFileName(Dictionary *dict, const char *basePath,
                          const char *name, const char *suffix)
{
   // A variable is needed because Dictionary_Get takes the address of the default.
   const char *noDefault = NULL;
   char *key = suffix != NULL ? Str_AsprintfOrPanic(NULL, "%s.%s", name, suffix)
                              : Util_StrdupOrPanic(name);
   const char *value = *(char *const *)Dictionary_Get(dict, &noDefault,
                                                      DICT_TYPE_STRING, key);
   char *path = NULL;

   free(key);
   // An empty value counts the same as a missing one.
   if (value == NULL || *value == '\0') {
      return NULL;
   }
   path = Util_DeriveFileName(basePath, value, NULL);
   if (path == NULL) {
      Log_Warning("%s: couldn't get filename\n", "Dictionary_DeriveFileName");
   }
   return path;
}
