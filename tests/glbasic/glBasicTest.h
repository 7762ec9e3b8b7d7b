/*
 * glBasicTest.h --
 *
 *    The fixture of GL Basic's tests: the GL tests' fixture with the
 *    render-operations core powered on, GL Basic started on EGL by a case
 *    and stopped after it, and surfaces defined, written and read through
 *    GL Basic's own map.
 */

#ifndef GL_BASIC_TEST_H
#define GL_BASIC_TEST_H

#include <map>
#include <string>
#include <vector>

#include "glTest.h"   /* gtest before the X headers */
#include "glBasicInt.h"
#include "kvrRendererCaps.h"

class GLBasicTest : public GLTest {
protected:
   static void SetUpTestSuite();
   void SetUp() override;
   void TearDown() override;

   /* Reads settings with kvr.gl.enableEGL on and starts GL Basic. */
   bool StartBasic(std::map<std::string, std::string> settings = {});
public:
   /* A plain 2D surface through the core. */
   static KVRSurfaceID Define(uint32 format, uint32 width, uint32 height);
   /* Level 0, rows packed. */
   static std::vector<uint8> Read(KVRSurfaceID sid);
   static void Write(KVRSurfaceID sid, const std::vector<uint8> &bytes);
   /* count 32-bit pixels of value, little-endian. */
   static std::vector<uint8> Pixels(uint32 value, size_t count);

protected:
   bool started = false;
   KVRRendererCaps caps{};
};

#endif /* GL_BASIC_TEST_H */
