/*
 * GLManager.cpp --
 *
 *    The GL renderer's global record and the check of the host's
 *    capabilities.
 */

#include "GLManager.h"

GLManager glManager;
