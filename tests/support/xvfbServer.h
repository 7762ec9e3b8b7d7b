/*
 * xvfbServer.h --
 *
 *    A private X server for the tests that need a real one: Xvfb on a free
 *    display number, started by the test and stopped by its process id.
 *    It runs with -noreset, so state that one client sets (xmodmap, xset)
 *    stays for the next.
 */

#ifndef XVFB_SERVER_H
#define XVFB_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

class XvfbServer {
public:
   XvfbServer() = default;
   ~XvfbServer() { Stop(); }
   XvfbServer(const XvfbServer &) = delete;
   XvfbServer &operator=(const XvfbServer &) = delete;

   /*
    * Starts Xvfb on the first free display number and waits, at most
    * timeoutMs (a loaded machine starts it slowly), until its socket
    * accepts. FALSE, with Problem() saying why, when no server came up.
    */
   bool Start(int timeoutMs = 60000);
   /* Ends the server: SIGTERM, then SIGKILL when it has not gone in time. */
   void Stop();

   /* Before Start: the screen ("1280x1024x24"), TCP listening, further arguments. */
   void SetScreen(const std::string &screen) { mScreen = screen; }
   void SetListenTcp(bool tcp) { mTcp = tcp; }
   void SetExtraArgs(const std::vector<std::string> &args) { mExtraArgs = args; }

   bool Running() const { return mPid > 0; }
   pid_t Pid() const { return mPid; }
   /* N of ":N". */
   int Number() const { return mNumber; }
   /* ":N". */
   const std::string &Display() const { return mDisplay; }
   const std::string &Problem() const { return mProblem; }

   /*
    * Runs a shell command with DISPLAY set to this server and answers its
    * standard output; -1 in *status when it could not run.
    */
   std::string Run(const std::string &command, int *status = nullptr) const;

private:
   bool StartOn(int number, int timeoutMs);

   pid_t mPid = -1;
   int mNumber = -1;
   std::string mDisplay;
   std::string mScreen = "1280x1024x24";
   bool mTcp = false;
   std::vector<std::string> mExtraArgs;
   std::string mProblem;
};

#endif /* XVFB_SERVER_H */
