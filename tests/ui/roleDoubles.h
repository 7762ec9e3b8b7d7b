/*
 * roleDoubles.h --
 *
 *    Stand-ins for what the display process's frame calls beyond itself
 *    (the core's life, the role's database glue, the control manager, the
 *    grab engine and the VNC client's connects), with settable answers.
 *    Every call is recorded in the fake core's call list.
 */

#ifndef ROLE_DOUBLES_H
#define ROLE_DOUBLES_H

#include <functional>
#include <string>

#include "vm_basic_types.h"

struct RoleConnect {
   std::string kind;          /* "fd", "websocket" or "consoleProxy" */
   int fd = -1;
   Bool useTls = FALSE;
   std::string host;
   std::string thumbprint;
   std::string ticket;
   uint32 verifyMode = 0;
   std::string url;
   std::string proxy;         /* "<none>" for NULL */
   std::string target;
   bool cookie = false;
};

struct RoleDoubles {
   Bool initOk = TRUE;
   Bool powerOnOk = TRUE;
   Bool connectOk = FALSE;
   Bool reconnectPending = FALSE;
   Bool uiHasBeenConnected = FALSE;
   Bool uiConnected = FALSE;
   Bool disconnectPending = FALSE;
   bool exitFlag = false;
   int connects = 0;
   RoleConnect lastConnect;
   std::function<void(Bool start)> grabRelease;
};

extern RoleDoubles roleDoubles;

void RoleDoubles_Reset(void);

#endif /* ROLE_DOUBLES_H */
