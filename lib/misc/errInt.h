/*
 * errInt.h --
 *
 *    Helpers of the error-text cache shared with its tests.
 */

#ifndef ERRINT_H
#define ERRINT_H

#include "vm_basic_types.h"

/* Cuts a text that ends in an incomplete UTF-8 sequence before it. */
void ErrTrimCutSequence(char *text);

#endif /* ERRINT_H */
