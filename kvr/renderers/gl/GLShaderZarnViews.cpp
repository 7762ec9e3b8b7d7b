/*
 * GLShaderZarnViews.cpp --
 *
 *    The link-time declarations of a stage's unordered-access views and
 *    the double-precision helpers. A view the program cannot use (none
 *    bound, or one of another texel type) keeps a declaration that
 *    compiles, and its G_u macro selects every access's default.
 */

#include "GLManager.h"
#include "GLShaderZarnLinkInt.h"
#include "log.h"
#include "vm_assert.h"

namespace {

uint32
ProgramType(uint32 returnType)
{
   return returnType == ZARN_RETURN_SINT ? GLSHADER_IMAGE_SINT :
          returnType == ZARN_RETURN_UINT ? GLSHADER_IMAGE_UINT : GLSHADER_IMAGE_FLOAT;
}


const char *
TypePrefix(uint32 type)
{
   return type == GLSHADER_IMAGE_SINT ? "i" : type == GLSHADER_IMAGE_UINT ? "u" : "";
}


/* The image dimension and the number of coordinates it takes. */
const char *
ImageDim(uint32 dim, uint32 *coordinates)
{
   switch (dim) {
   case ZARN_DIM_1D: *coordinates = 1; return "1D";
   case ZARN_DIM_2D: *coordinates = 2; return "2D";
   case ZARN_DIM_3D: *coordinates = 3; return "3D";
   case ZARN_DIM_1DARRAY: *coordinates = 2; return "1DArray";
   case ZARN_DIM_2DARRAY: *coordinates = 3; return "2DArray";
   case ZARN_DIM_BUFFER:
   case ZARN_DIM_RAW_BUFFER:
   case ZARN_DIM_STRUCTURED_BUFFER: *coordinates = 1; return "Buffer";
   default: NOT_REACHED();
   }
}


/*
 * The load and store conversion of a bound view between the program's
 * channel order and the image's. A buffer texture has no blue-first
 * order: the texels of a B8G8R8A8 buffer view are the guest's bytes
 * taken as red, green, blue, alpha, so both directions swap red and blue.
 * Every other image holds its channels in the order the program uses.
 */
const char *
ViewConversion(bool usable, uint32 dim, uint32 format)
{
   if (usable && dim == ZARN_DIM_BUFFER && format == SVGA3D_B8G8R8A8_UNORM) {
      return "return v.zyxw;\n";
   }
   return "return v;\n";
}


} // namespace


uint32
GLShaderZarnOffsetKind(uint32 dim)
{
   return dim == ZARN_DIM_BUFFER ? GLMANAGER_OFFSET_BUFFER :
          dim == ZARN_DIM_RAW_BUFFER ? GLMANAGER_OFFSET_RAW_BUFFER :
          dim == ZARN_DIM_STRUCTURED_BUFFER ? GLMANAGER_OFFSET_STRUCTURED_BUFFER : 0;
}


void
GLShaderZarnEmitViews(GLShaderZarnText &out, const GLShaderZarnStageInfo &info,
                      const GLShaderZarnLinkRecord &link)
{
   static bool intLogged, uintLogged;
   for (uint32 slot = 0; slot < GLSHADER_MAX_VIEWS; slot++) {
      if ((info.declaredViews >> slot & 1) == 0) {
         continue;
      }
      uint32 dim = info.viewDims[slot];
      uint32 coordinates = 0;
      const char *dimName = ImageDim(dim, &coordinates);
      uint32 programType = ProgramType(info.viewReturns[slot]);
      bool bound = (link.boundViews >> slot & 1) != 0;
      bool usable = false;
      GLShaderZarnImageFormat format = { NULL, programType };
      if (bound) {
         GLShaderZarnImageFormat bf = GLShaderZarnGetImageFormat(link.viewFormats[slot],
                                                                 info.viewReturns[slot]);
         usable = bf.type == programType;
         if (usable) {
            format = bf;
         } else if (bf.type == GLSHADER_IMAGE_FLOAT && programType == GLSHADER_IMAGE_SINT &&
                    !intLogged) {
            intLogged = true;
            Log_Warning("Float UAV is bound but shader uses int UAVs.\n");
         } else if (bf.type == GLSHADER_IMAGE_FLOAT && programType == GLSHADER_IMAGE_UINT &&
                    !uintLogged) {
            uintLogged = true;
            Log_Warning("Float UAV is bound but shader uses uint UAVs.\n");
         }
      }
      if (format.layout == NULL) {
         /* One 32-bit channel of the program's type suits every image. */
         static const char *const kPlain[] = { "r32f", "r32i", "r32ui" };
         format.layout = kPlain[programType];
      }
      if ((glManager.shaderOffsetBufferKinds & GLShaderZarnOffsetKind(dim)) != 0) {
         out.Printf("uniform int U%u_st;\n", slot);
      } else {
         out.Printf("#define U%u_st 0\n", slot);
      }
      const char *prefix = TypePrefix(programType);
      out.Printf("layout(%s, binding=%u) %suniform %simage%s U%u;\n", format.layout,
             uint32(link.viewUnits[slot]), (link.coherentViews >> slot & 1) != 0 ? "coherent " : "",
             prefix, dimName, slot);
      out.Printf("#define G_u%u(d, e) %c\n", slot, usable ? 'e' : 'd');
      const char *conversion = ViewConversion(usable, dim, link.viewFormats[slot]);
      out.Printf("%svec4 CL_u%u(%svec4 v) {\n%s}\n", prefix, slot, prefix, conversion);
      out.Printf("%svec4 CS_u%u(%svec4 v) {\n%s}\n", prefix, slot, prefix, conversion);
      if (usable) {
         static const char *const kRest[] = { "", "0, 0, 1)\n", "0, 1)\n", "1)\n" };
         out.Printf("#define QueryImageInfo%u() ivec4(imageSize(U%u), %s", slot, slot,
                kRest[coordinates]);
      } else {
         out.Printf("#define QueryImageInfo%u() ivec4(0)\n", slot);
      }
      if ((link.counterViews >> slot & 1) != 0) {
         out.Printf("layout(binding = %d) uniform atomic_uint U%u_counter;\n",
                int(link.counterBindings[slot]), slot);
      }
   }
}


void
GLShaderZarnEmitDoubleHelpers(GLShaderZarnText &out)
{
   out.Put("vec4 dvec2_bits_to_vec4(dvec2 d) {\n"
          "   return vec4(uintBitsToFloat(unpackDouble2x32(d.x)), "
          "uintBitsToFloat(unpackDouble2x32(d.y)));\n}\n"
          "dvec2 vec4_bits_to_dvec2(vec4 v) {\n"
          "   uvec4 u = floatBitsToUint(v);\n"
          "   return dvec2(packDouble2x32(u.xy), packDouble2x32(u.zw));\n}\n"
          "vec4 dabs(vec4 v) { return dvec2_bits_to_vec4(abs(vec4_bits_to_dvec2(v))); }\n"
          "vec4 dneg(vec4 v) { return dvec2_bits_to_vec4(-vec4_bits_to_dvec2(v)); }\n");
}
