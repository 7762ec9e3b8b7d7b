/*
 * glLibraries.h --
 *
 *    The GL stack's libraries in test executables: llvmpipe's shader code
 *    is kept from the unwinder (glLibraries.cpp), and the libraries can be
 *    kept loaded after the loader closes them, so that the leak report at
 *    exit can name them (their own once-only allocations are suppressed by
 *    module in scripts/lsan.supp).
 */

#ifndef GL_LIBRARIES_H
#define GL_LIBRARIES_H

void GLTest_PinLibraries(void);

#endif /* GL_LIBRARIES_H */
