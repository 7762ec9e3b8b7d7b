/*
 * fakeCoreInt.h --
 *
 *    Shared between the fake core's files.
 */

#ifndef FAKE_CORE_INT_H
#define FAKE_CORE_INT_H

/* Drops every poll-clock callback and sets the clock back to 0. */
void FakeCorePollReset(void);

#endif /* FAKE_CORE_INT_H */
