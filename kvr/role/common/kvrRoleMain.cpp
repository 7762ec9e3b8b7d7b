/*
 * kvrRoleMain.cpp --
 *
 *    The process-level frame of the display process. Start-up and
 *    shut-down each log a line per step, so the log shows how far they
 *    came; every teardown step tests the flag of its own part, so the exit
 *    may follow a partial initialisation. Panic lives here too: this
 *    program's panic releases the grab first, so that the user gets the
 *    keyboard and mouse back before the process goes.
 */

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <unistd.h>
#include <sys/resource.h>
#include <openssl/ssl.h>

#include "kvrRoleMain.h"
#include "kvrRemoteMain.h"
#include "kvr.h"
#include "kvrGrab.h"
#include "kvrControlMgr.h"
#include "kvrRemoteVmdb.h"
#include "backtrace.h"
#include "dictionary.h"
#include "featureState.h"
#include "helpLink.h"
#include "localeUtil.h"
#include "log.h"
#include "logFile.h"
#include "msg.h"
#include "panic.h"
#include "pollLoop.h"
#include "preference.h"
#include "productState.h"
#include "sig.h"
#include "ssl.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

#define PANIC_BUFFER_SIZE 1024

namespace {

struct KVRRoleMainState {
   Bool initialised;
   Bool pollUp;
   Bool coreUp;
   Bool sigUp;
   Bool tlsUp;
   Bool logUp;
   Bool poweredOn;
   Bool corePoweredOn;
   Bool roleSignalsOn;
   Bool signalsInstalled;
   Bool exitRequested;
   std::atomic<bool> exitAsked;
   uint64 flushWaitStart;
   KVRRoleMainOptions options;
};

KVRRoleMainState roleMain = {
   FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, {false}, 0,
   { NULL, 0, KVR_ROLE_MAIN_DEFAULT_MAX_LOGS, NULL, 0, 0, FALSE },
};

/* Panics of the whole process; more than one thread may panic at once. */
std::atomic<uint32> panicCount{0};

char ignoredSignalLabel[] = "KVR";

}  // namespace


KVRRoleMainOptions *
KVRRoleMain_Options(void)
{
   return &roleMain.options;
}


static void
KVRRoleMainCallWrapper(PollerFunction func, void *clientData, void *wrapperData)
{
   (void)wrapperData;
   func(clientData);
}


Bool
KVRRoleMain_EarlyInit(void)
{
   roleMain.initialised = FALSE;
   VThread_Init("main");
   FeatureState_LoadOnce();
   Log_SetModuleStderrLevel(0, LOG_LEVEL_WARNING);

   roleMain.options.locale = Locale_GetMessagesLanguage();
   Msg_LoadLocale(roleMain.options.locale, "tessil-kvr");
   Preference_CreateState();

   PollDefaultOptions pollOptions = {};
   pollOptions.enabled = 1;
   pollOptions.callbackWrapper = KVRRoleMainCallWrapper;
   PollDefault_Configure(&pollOptions);
   roleMain.pollUp = TRUE;
   return TRUE;
}


Bool
KVRRoleMain_MatchStaleLog(void *data, const char *name)
{
   int a;
   int b;
   int end = -1;

   (void)data;
   /* Both numbers, and nothing after the extension. */
   return sscanf(name, "tessil-%d-kvr-%d.log%n", &a, &b, &end) == 2 &&
          end > 0 && name[end] == '\0';
}


/* The log file, named after the parent process when there is one. */
static void
KVRRoleMainSetupLog(void)
{
   KVRRoleMainOptions *opt = &roleMain.options;
   Dictionary *dict = Dictionary_New();
   char *suffix = NULL;

   if (opt->logFile == NULL) {
      suffix = opt->parentPid != 0 ? Str_AsprintfOrPanic(NULL, "%u-kvr", opt->parentPid)
                                   : Util_StrdupOrPanic("kvr");
      if (opt->maxLogs == 0) {
         opt->maxLogs = KVR_ROLE_MAIN_DEFAULT_MAX_LOGS;
      }
      Dictionary_PutStringFmt(dict, "dorviklog.fileName", "log.config");
      Dictionary_PutStringFmt(dict, suffix, "log.suffix");
      Dictionary_PutIntFmt(dict, (int32)(opt->maxLogs - 1), "log.keepOld");
   } else {
      Dictionary_PutStringFmt(dict, opt->logFile, "log.fileName");
   }

   Log_RemoveAllOutputs();
   Log_SetProductInfo(ProductState_NameOrDefault(), ProductState_GetVersion(),
                      ProductState_GetBuildNumberString(), "Release");
   LogOutput *output = Log_SetupFileOutput("dorvik", dict, Log_GetConfigAccessors(), FALSE);
   if (output == NULL) {
      Msg_PostFmt(MSG_ERROR, "@&!*@*@(msg.log.initFailed)Unable to proceed without a log "
                             "file.\n");
      Panic("KVRRoleMain: Unable to initialize logging.\n");
   }
   Dictionary_Destroy(dict);

   if (opt->parentPid != 0) {
      LogFile_RemoveStaleLogs(output, KVRRoleMain_MatchStaleLog, NULL);
   } else {
      LogFile_RemoveStaleLogs(output, NULL, NULL);
   }
   free(suffix);
   roleMain.logUp = TRUE;
}


static char *
KVRRoleMainLibDir(const char *defaultValue, const char *key)
{
   return Config_ReadPathName(defaultValue, key);
}


Bool
KVRRoleMain_Init(void)
{
   Panic_ReadOptions();
   KVRRoleMainSetupLog();
   Log_Info("KVRRoleMain: Initializing %s...\n", "Dorvik");
   Preference_Dump();

   if (Config_ReadBool(FALSE, "kvr.coredump.unlimited")) {
      struct rlimit limit = { RLIM_INFINITY, RLIM_INFINITY };
      if (setrlimit(RLIMIT_CORE, &limit) != 0) {
         Log_Info("KVRRoleMain: Error setting core-dump limit: %d\n", errno);
      }
   }

   if (Config_ReadBool(FALSE, "kvr.enableFIPSMode")) {
      SSL_EnableFIPSMode();
      SSL_Init(KVRRoleMainLibDir, "/usr/lib/tessil", "libdir");
      if (!SSL_IsFIPSMode()) {
         Panic("KVRRoleMain: Failed to set KVR in FIPS mode.\n");
      }
      Log_Info("KVRRoleMain: KVR is running in FIPS mode.\n");
   } else {
      SSL_Init(KVRRoleMainLibDir, "/usr/lib/tessil", "libdir");
   }
   roleMain.tlsUp = TRUE;

   Msg_LoadLocale(roleMain.options.locale, "tessil");
   free(roleMain.options.locale);
   roleMain.options.locale = NULL;

   Log_Info("KVRRoleMain: Initializing Sig\n");
   if (Sig_Init()) {
      roleMain.sigUp = TRUE;
      Log_Info("KVRRoleMain: Initializing KVR\n");
      if (KVR_Init()) {
         roleMain.coreUp = TRUE;
         roleMain.initialised = TRUE;
         return TRUE;
      }
   }
   Log_Info("KVRRoleMain: Initialization failed.\n");
   KVRRoleMain_Exit();
   return FALSE;
}


Bool
KVRRoleMain_PowerOn(void)
{
   Log_Info("KVRRoleMain: Powering on.\n");
   Log_Info("KVRRoleMain: Powering on SigKVR\n");
   if (!Config_ReadBool(FALSE, "dorvik.noDoubleFork")) {
      Sig_SetCallback(SIGINT, SIG_QUEUED, Sig_IgnoreCallback, ignoredSignalLabel);
      Sig_SetCallback(SIGHUP, SIG_QUEUED, Sig_IgnoreCallback, ignoredSignalLabel);
      roleMain.signalsInstalled = TRUE;
   }
   roleMain.roleSignalsOn = TRUE;

   Log_Info("KVRRoleMain: Powering on KVR\n");
   if (KVR_PowerOn()) {
      roleMain.corePoweredOn = TRUE;
      roleMain.poweredOn = TRUE;
      Log_Info("KVRRoleMain: PowerOn finished.\n");
      return TRUE;
   }
   Log_Info("KVRRoleMain: Failed to Power On.\n");
   KVRRoleMain_PowerOff();
   return FALSE;
}


Bool
KVRRoleMain_IsPoweredOn(void)
{
   return roleMain.poweredOn;
}


void
KVRRoleMain_PowerOff(void)
{
   Log_Info("KVRRoleMain: Powering off.\n");
   if (roleMain.corePoweredOn) {
      Log_Info("KVRRoleMain: Powering off KVR\n");
      KVR_PowerOff();
      roleMain.corePoweredOn = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping KVR (already powered off)\n");
   }
   if (roleMain.roleSignalsOn) {
      Log_Info("KVRRoleMain: Powering off SigKVR\n");
      if (roleMain.signalsInstalled) {
         Sig_SetCallback(SIGINT, SIG_FATAL, NULL, NULL);
         Sig_SetCallback(SIGHUP, SIG_FATAL, NULL, NULL);
         roleMain.signalsInstalled = FALSE;
      }
      roleMain.roleSignalsOn = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping SigKVR (already powered off)\n");
   }
   roleMain.poweredOn = FALSE;
}


void
KVRRoleMain_Exit(void)
{
   Log_Info("KVRRoleMain: Exiting...\n");
   if (roleMain.coreUp) {
      Log_Info("KVRRoleMain: Exiting KVR\n");
      KVR_Exit();
      roleMain.coreUp = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping KVR (already exited)\n");
   }
   if (roleMain.sigUp) {
      Log_Info("KVRRoleMain: Exiting Sig\n");
      Sig_Exit();
      roleMain.sigUp = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping Sig (already exited)\n");
   }
   if (roleMain.tlsUp) {
      Log_Info("KVRRoleMain: Exiting SSL\n");
      SSL_Exit();
      roleMain.tlsUp = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping SSL (already exited)\n");
   }
   if (roleMain.pollUp) {
      Log_Info("KVRRoleMain: Exiting Poll\n");
      Poll_Shutdown();
      roleMain.pollUp = FALSE;
   } else {
      Log_Info("KVRRoleMain: Skipping Poll (already exited)\n");
   }
   URL_Exit();
   Msg_Exit();
   if (roleMain.logUp) {
      Log_Info("KVRRoleMain: Exiting Log\n");
      Log_RemoveAllOutputs();
      roleMain.logUp = FALSE;
   }
}


static uint64
KVRRoleMainNowMs(void)
{
   uint64 us;

   KVR_GetTimeUS(&us);
   return us / 1000;
}


/*
 * Waits for the user interface to take the control channel's last state:
 * until it has connected and then either left or passed the fence of the
 * disconnection notice, or for about a minute at most.
 */
static void
KVRRoleMainFlushWait(void *clientData)
{
   uint64 now = KVRRoleMainNowMs();

   (void)clientData;
   if (roleMain.flushWaitStart == 0) {
      roleMain.flushWaitStart = now;
   } else if (now - roleMain.flushWaitStart > KVR_ROLE_MAIN_FLUSH_WAIT_MS) {
      Log_Warning("Unable to connect to UI to flush kvrControl state.\n");
      KVR_SetExitFlag();
      return;
   }
   if (KVRControlMgr_HasBeenConnected() &&
       (!KVRControlMgr_IsUIConnected() || !KVRControlMgr_IsDisconnectPending())) {
      KVR_SetExitFlag();
      return;
   }
   Poll_AddRealTimeCallback(KVRRoleMainFlushWait, NULL, 10000, FALSE, kvrLocks.kvrLock);
}


Bool
KVRRoleMain_IsExitRequested(void)
{
   return roleMain.exitAsked.load();
}


void
KVRRoleMain_RequestExit(void)
{
   roleMain.exitAsked.store(true);
   if (!roleMain.options.waitForControl) {
      KVR_SetExitFlag();
      return;
   }
   if (roleMain.exitRequested) {
      Log_Info("KVRRoleMain: redundant RequestExit\n");
      return;
   }
   roleMain.exitRequested = TRUE;
   Poll_AddRealTimeCallback(KVRRoleMainFlushWait, NULL, 0, FALSE, kvrLocks.kvrLock);
}


void
KVRRoleMain_Disconnected(int32 error)
{
   Log_Info("KVRRoleMain: Disconnected from server.\n");
   KrVmdb_Connected(FALSE, error);
   if (KrVmdb_IsReconnectPending()) {
      Log_Info("KVR-RoleRemote: Deferring exit due to pending reconnect notification.\n");
      return;
   }
   if (error != 0) {
      Log_Info("KVR-RoleRemote: Disconnected from server with error code %d.\n", error);
   }
   KVRRoleMain_RequestExit();
}


void
KVRRoleMain_Reconnect(Bool useTls)
{
   KVRRemote_Reconnect(useTls);
}


Bool
KVRRoleMain_ConnectVNC(const char *host, uint32 port, const char *secret)
{
   return KVRRemote_ConnectVNC(host, port, secret);
}


static int
KVRRoleMainProgress(const char *msgID, const char *message, int percent, Bool allowCancel)
{
   (void)msgID;
   (void)message;
   (void)percent;
   (void)allowCancel;
   NOT_IMPLEMENTED();
}


Bool
KVRRoleMain_InstallMsgCallbacks(void)
{
   if (!Config_ReadBool(FALSE, "gui.shellMsg")) {
      MsgCallbackTable table = {};
      table.post = KrVmdb_Post;
      table.question = KrVmdb_Question;
      table.progress = KVRRoleMainProgress;
      table.hint = KrVmdb_Hint;
      Msg_InstallCallbacks(&table);
   }
   return TRUE;
}


void
KVRRoleMain_ApplyTlsOptions(uint32 protocolMask, const char *cipherList)
{
   static const struct {
      const char *name;
      uint32 bit;
      uint64 option;
   } options[] = {
      { "TLSv1", 0x4000000, SSL_OP_NO_TLSv1 },
      { "TLSv1.1", 0x10000000, SSL_OP_NO_TLSv1_1 },
      { "TLSv1.2", 0x8000000, SSL_OP_NO_TLSv1_2 },
      { "SSL_OP_CIPHER_SERVER_PREFERENCE", 0x400000, SSL_OP_CIPHER_SERVER_PREFERENCE },
   };
   SSL_CTX *ctx = (SSL_CTX *)SSL_DefaultContext();

   if (protocolMask != 0 && ctx != NULL) {
      for (const auto &o : options) {
         if ((protocolMask & o.bit) != 0) {
            SSL_CTX_set_options(ctx, o.option);
            Log_Info("KVRRoleMain: %s is Enabled\n", o.name);
         } else {
            SSL_CTX_clear_options(ctx, o.option);
            Log_Info("KVRRoleMain: %s is Disabled\n", o.name);
         }
      }
   }
   if (cipherList != NULL && cipherList[0] != '\0' && ctx != NULL) {
      Log_Info("KVRRoleMain: Applying SSL ciphers: %s.\n", cipherList);
      if (SSL_CTX_set_cipher_list(ctx, cipherList) != 1) {
         Log_Info("KVRRoleMain: Unable to use any of the SSL ciphers %s, exit!\n", cipherList);
         Panic("Unable to use any of the SSL ciphers %s!\n", cipherList);
      }
   }
}


static void
KVRRoleMainWriteStderr(const char *text)
{
   size_t len = strlen(text);

   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);
      if (n <= 0) {
         return;
      }
      text += n;
      len -= (size_t)n;
   }
}


void
Panic(const char *fmt, ...)
{
   char buf[PANIC_BUFFER_SIZE];
   va_list args;

   va_start(args, fmt);
   MXUser_SetInPanic(fmt, args);
   va_end(args);

   va_start(args, fmt);
   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   KVRRoleMainWriteStderr(buf);

   Panic_BreakIfConfigured();

   uint32 count = panicCount.fetch_add(1);
   if (count == 0) {
      Log_FlushAllOutputs();
      Log_Level(LOG_LEVEL_PANIC, "PANIC: %s\n", buf);
      KVRGrab_Release(TRUE);
      if (Panic_GetCoreDumpOnPanic()) {
         Panic_DumpCore();
      }
      Util_Backtrace(0);
      Log_Info("Loaded objects:\n");
      Panic_LogLoadedObjects(FALSE);
      Log_Info("End of loaded objects.\n");
      Panic_LoopIfConfigured();
      if (Panic_IsMsgEnabled()) {
         Panic_PostUnrecoverableError("%s", buf);
      }
      Log_Info("Exiting\n");
      Util_FastExit(-1);
   }
   if (count <= 2) {
      if (count == 2) {
         Log_SetNoLocking(TRUE);
      }
      Log_Level(LOG_LEVEL_PANIC, "PANIC: %s", buf);
      Log_Level(LOG_LEVEL_PANIC, "Panic loop\n");
      Util_Backtrace(0);
   }
   KVRRoleMainWriteStderr("Panic loop\n");
   Util_FastExit(1);
}
