/*
 * clientRun.h --
 *
 *    A client program (curl, a python3 script) that a test runs against
 *    its own server while it keeps serving the poll loop: started with its
 *    output collected through a pipe, polled until it ends, killed when
 *    the object goes or the test process dies.
 */

#ifndef TEST_CLIENT_RUN_H
#define TEST_CLIENT_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

class ClientRun {
public:
   ClientRun() = default;
   ~ClientRun();
   ClientRun(const ClientRun &) = delete;
   ClientRun &operator=(const ClientRun &) = delete;

   /* Starts argv; its standard output and error both go to Output(). */
   bool Start(const std::vector<std::string> &argv);
   /* Collects output without waiting; true once the program has ended. */
   bool Finished();
   /* The exit status, -1 until it ended or when a signal ended it. */
   int ExitCode() const { return mExitCode; }
   const std::string &Output() const { return mOutput; }

private:
   void Drain();

   pid_t mPid = -1;
   int mOut = -1;
   bool mEnded = false;
   int mExitCode = -1;
   std::string mOutput;
};

#endif /* TEST_CLIENT_RUN_H */
