/*
 * xLayerTest.cpp --
 *
 *    The X layer fixture's shared members.
 */

#include "xLayerTest.h"

XvfbServer *XLayerTest::server;
std::vector<std::string> XLayerTest::hints;
