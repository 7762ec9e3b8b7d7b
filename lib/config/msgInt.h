/*
 * msgInt.h --
 *
 *    Private parts of the message module shared by its source files.
 */

#ifndef MSGINT_H
#define MSGINT_H

#include "dictionary.h"
#include "dynbuf.h"
#include "msg.h"
#include "userlock.h"

#define MSG_ID_MARKER      "@&!*@*@("
#define MSG_ID_MARKER_LEN  8
#define MSG_LOCK_RANK      0xFEFFFFFFu
#define MSG_NUM_CAPTIONS   9

/* The process-wide message state; every field is guarded by the lock. */
struct MsgState {
   MsgCallbackTable callbacks;
   char *locale;
   Dictionary *catalogue;
   const char *severityCaptions[MSG_NUM_CAPTIONS];
   struct HashTable *threadStates;
   Bool initialised;
   Bool exited;
};

extern MsgState msgState;

/* The message lock, created on first use; msgState is set up under it. */
MXUserRecLock *MsgLock(void);
void MsgUnlock(void);

/* Holds the message lock for a scope. */
class MsgLockGuard {
public:
   MsgLockGuard() { MsgLock(); }
   ~MsgLockGuard() { MsgUnlock(); }
   MsgLockGuard(const MsgLockGuard &) = delete;
   MsgLockGuard &operator=(const MsgLockGuard &) = delete;
};

/*
 * Localising (the caller holds the lock when it passes the catalogue).
 * MsgLookupId answers the localised text of an id-prefixed format, a
 * pointer into the format or the catalogue; with idBuf (MSG_MAX_ID + 1
 * bytes) it also copies the id.
 */
const char *MsgLookupId(const char *idFmt, Dictionary *catalogue, char *idBuf);
/* All messages formatted and localised, each ended by LF, then a NUL. */
void MsgFormatList(const MsgList *messages, Dictionary *catalogue, DynBuf *out);
/* MsgFormatList under the lock with the current catalogue; a new string. */
char *MsgLocalizeList(const MsgList *messages);
/* A copy of a label with its mnemonic marks removed ("__" keeps one). */
char *MsgStripMnemonic(const char *label);
/* The default text after the id of an id-prefixed text (or the text). */
const char *MsgDefaultText(const char *idText);

/* The terminal defaults of the global table. */
void MsgTerminalPost(MsgSeverity severity, const char *msgID, const char *message);
int MsgTerminalQuestion(const char *const *labels, int defaultAnswer,
                        const char *msgID, const char *message);
int MsgTerminalProgress(const char *msgID, const char *message, int percent,
                        Bool allowCancel);
int MsgTerminalHint(Bool okCancel, const char *msgID, const char *message);
/* The English caption of a severity, "" for reserved values. */
const char *MsgSeverityCaption(MsgSeverity severity);

#endif /* MSGINT_H */
