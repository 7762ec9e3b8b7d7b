/*
 * qemuServer.h --
 *
 *    A QEMU virtual machine as a VNC server for the tests: qemu-system-x86_64
 *    under TCG, without network or disks, booting the memory tester the
 *    memtest86+ package installs (a 720x400 text screen that keeps
 *    changing). Its VNC server listens on a Unix socket in a private
 *    folder or on a loopback TCP port; its human monitor, on a Unix socket,
 *    stops and continues the guest and writes screen dumps. The machine is
 *    started by the test and stopped by its process id.
 */

#ifndef QEMU_SERVER_H
#define QEMU_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "posixTestUtil.h"

/* A screen read from a binary PPM (P6, maximum 255): RGB bytes, row after row. */
struct QemuScreen {
   uint32_t width = 0;
   uint32_t height = 0;
   std::vector<uint8_t> rgb;
};

class QemuVncServer {
public:
   QemuVncServer() = default;
   ~QemuVncServer() { Stop(); }
   QemuVncServer(const QemuVncServer &) = delete;
   QemuVncServer &operator=(const QemuVncServer &) = delete;

   /*
    * Why no machine can be started here (no emulator, no memtest86+
    * image), or "" when one can.
    */
   static std::string Missing();

   /* Before Start: VNC on loopback TCP instead of the Unix socket. */
   void SetTcp(bool tcp) { mTcp = tcp; }
   /* Before Start: more options of -vnc, such as "lossy=on" or "websocket=...". */
   void SetVncOptions(const std::vector<std::string> &options) { mVncOptions = options; }
   /* Before Start: more arguments of the emulator, such as audio devices. */
   void SetExtraArgs(const std::vector<std::string> &args) { mExtraArgs = args; }

   /*
    * Starts the machine and waits, at most timeoutMs, until its monitor
    * answers and its VNC server accepts connections. FALSE, with Problem()
    * saying why, when it did not come up.
    */
   bool Start(int timeoutMs = 60000);
   /* Ends the machine: SIGTERM, then SIGKILL when it has not gone in time. */
   void Stop();

   bool Running() const { return mPid > 0; }
   pid_t Pid() const { return mPid; }
   const std::string &Problem() const { return mProblem; }

   /* Where the VNC server listens: the Unix socket's path, or the TCP port. */
   const std::string &VncPath() const { return mVncPath; }
   int VncPort() const { return mVncPort; }
   /* A blocking stream socket connected to the VNC server, or -1. */
   int ConnectVnc() const;

   /*
    * Runs a monitor command ("stop", "cont", "info status"); what the
    * monitor printed before its next prompt goes to *output. FALSE, with
    * Problem() set, when it did not answer within timeoutMs.
    */
   bool Monitor(const std::string &command, std::string *output = nullptr,
                int timeoutMs = 30000);

   /* The guest's screen as the emulator's screendump writes it; empty on failure. */
   QemuScreen Screendump();

private:
   bool StartOnce(int timeoutMs);
   bool ReadPrompt(std::string *out, int timeoutMs);

   std::unique_ptr<TempDir> mDir;
   pid_t mPid = -1;
   int mMonitorFd = -1;
   bool mTcp = false;
   std::vector<std::string> mVncOptions;
   std::vector<std::string> mExtraArgs;
   std::string mVncPath;
   int mVncPort = -1;
   int mDumps = 0;
   std::string mProblem;
};

/* Reads a binary PPM; width 0 when the file is not one. */
QemuScreen ReadPpm(const std::string &path);

/* At the start of a case that needs a QEMU machine. */
#define SKIP_WITHOUT_QEMU()                                              \
   do {                                                                  \
      std::string qemuMissing_ = QemuVncServer::Missing();               \
      if (!qemuMissing_.empty()) {                                       \
         GTEST_SKIP() << qemuMissing_;                                   \
      }                                                                  \
   } while (0)

#endif /* QEMU_SERVER_H */
