/*
 * peers.h --
 *
 *    Real peers of the socket tests: socat echo servers on TCP and Unix
 *    domain sockets and a python3 server that accepts and never reads,
 *    each started on loopback and stopped by its process id.
 */

#ifndef ASYNCSOCKET_TEST_PEERS_H
#define ASYNCSOCKET_TEST_PEERS_H

#include <sys/types.h>

#include <string>
#include <vector>

/* A child program, stopped (SIGTERM, then SIGKILL) when the object goes. */
class PeerProcess {
public:
   PeerProcess() = default;
   ~PeerProcess() { Stop(); }
   PeerProcess(const PeerProcess &) = delete;
   PeerProcess &operator=(const PeerProcess &) = delete;

   /* Starts argv; with readLine the first line of its output is kept. */
   bool Start(const std::vector<std::string> &argv, bool readLine = false);
   void Stop();
   const std::string &FirstLine() const { return mLine; }
   pid_t Pid() const { return mPid; }

private:
   pid_t mPid = -1;
   std::string mLine;
};

/* A TCP port that was free a moment ago on the loopback of the family. */
int FreeLoopbackPort(int family);

/* Whether ::1 can be bound here. */
bool HaveIPv6Loopback(void);

/* Waits (bounded) until something accepts connections at the address. */
bool WaitConnectable(int family, int port);
bool WaitConnectableUnix(const std::string &path);
/*
 * Waits (bounded) until the peer itself listens on the loopback port:
 * false once it has ended. A port chosen free can be taken by another
 * test's listener before the peer binds it, and then answers for it.
 */
bool WaitListening(const PeerProcess &peer, int family, int port);

/* socat echoing every connection, on a loopback port or a Unix path. */
bool StartTcpEcho(PeerProcess &peer, int family, int *port);
bool StartUnixEcho(PeerProcess &peer, const std::string &path);

/* A server on 127.0.0.1 that accepts one connection and never reads. */
bool StartNonReader(PeerProcess &peer, int *port);

/* A plain blocking TCP client socket connected to loopback, or -1. */
int ConnectLoopback(int family, int port);

/* The number of descriptors this process has open. */
int OpenFdCount(void);

#endif /* ASYNCSOCKET_TEST_PEERS_H */
