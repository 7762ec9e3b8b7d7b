/*
 * scriptedServer.h --
 *
 *    The scripted RFB server (tests/vnc/rfbServer.py) started for a test
 *    of the program: its steps written as the script file of a test
 *    folder, one a line, and the port it listens on read from its output.
 */

#ifndef SCRIPTED_SERVER_H
#define SCRIPTED_SERVER_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "posixTestUtil.h"
#include "soundTestPeers.h"
#include "testFiles.h"

/*
 * Starts server on steps, the script in dir's "script" and the server's
 * output in its "server.out": the port, or 0 when the server did not
 * start or name it within waitMs.
 */
inline int
StartScriptedServer(TestChild &server, const TempDir &dir,
                    const std::vector<std::string> &steps, long waitMs)
{
   std::string script;
   for (const std::string &step : steps) {
      script += step + "\n";
   }
   std::string out = dir.Path("server.out");
   if (!WriteFile(dir.Path("script"), script) ||
       !server.Start({ "/usr/bin/python3", TESSIL_SOURCE_DIR "/tests/vnc/rfbServer.py",
                       dir.Path("script"), "--timeout", "800" }, out)) {
      return 0;
   }
   int port = 0;
   WaitFor([&] { return (port = atoi(ReadFile(out).c_str())) > 0; }, waitMs);
   return port;
}

#endif /* SCRIPTED_SERVER_H */
