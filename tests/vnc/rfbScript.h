/*
 * rfbScript.h --
 *
 *    Steps of the scripted RFB server (rfbServer.py) that several test
 *    folders share: bytes as its hexadecimal text, and the server's side
 *    of a 3.8 handshake with security None up to ServerInit.
 */

#ifndef RFB_SCRIPT_H
#define RFB_SCRIPT_H

#include <string>
#include <vector>

#include "vm_basic_types.h"

inline std::string
RfbScriptHex(const std::vector<uint8> &bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (uint8 c : bytes) {
      s += digits[c >> 4];
      s += digits[c & 15];
   }
   return s;
}


/* ServerInit is given whole (size, pixel format, name). */
inline std::vector<std::string>
RfbScriptNoneHandshake(const std::vector<uint8> &serverInit)
{
   return {
      "[\"sendtext\", \"RFB 003.008\\n\"]",
      "[\"expecttext\", \"RFB 003.008\\n\"]",
      "[\"send\", \"0101\"]",
      "[\"expect\", \"01\"]",
      "[\"send\", \"00000000\"]",
      "[\"expect\", \"01\"]",
      "[\"send\", \"" + RfbScriptHex(serverInit) + "\"]",
   };
}

#endif /* RFB_SCRIPT_H */
