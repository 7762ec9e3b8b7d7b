/*
 * roleDouble.h --
 *
 *    The tests' stand-in for the role: it answers the unsafe-features
 *    question as told and counts host-event checks.
 */

#ifndef ROLE_DOUBLE_H
#define ROLE_DOUBLE_H

#include <atomic>

struct RoleDouble {
   std::atomic<bool> allowUnsafe{false};
   std::atomic<int> hostEventChecks{0};
   std::atomic<int> flushedChecks{0};
};

extern RoleDouble roleDouble;

#endif
