/*
 * GLManagerRecord.cpp --
 *
 *    The GL renderer's global record, alone in its object: code that only
 *    reads it (the GLSL generator and its benchmark) links without the
 *    manager's start and the host binding behind it.
 */

#include "GLManager.h"

GLManager glManager;
