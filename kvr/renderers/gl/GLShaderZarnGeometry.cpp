/*
 * GLShaderZarnGeometry.cpp --
 *
 *    The geometry stages that the program layer inserts when the host
 *    cannot draw what the pipeline asks: points as screen-aligned quads
 *    (point sprites, and the point fill mode of triangles), and lines that
 *    are wide, antialiased or stippled. Both read the vertex stage's
 *    outputs under the names a geometry stage reads them and pass them on
 *    under the names the pixel stage reads.
 */

#include <stdio.h>
#include <string.h>

#include <string>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "GLShaderZarnLinkInt.h"
#include "kvrMemMgr.h"

namespace {



// Builds the GLSL text of the generated geometry stages piece by piece and returns it as a heap
// copy. The point and line builders first let DeclarePassed list and declare the vertex outputs,
// then write CopyPassed and ClipDistances text in front of each EmitVertex, because GLSL leaves
// outputs undefined after an emission. Positions go through xform_adjust_coordinate_system, so
// GLShaderZarnAppendAdjust has to be called before main() is written. Stippled polylines take a
// path of their own that runs the vertex body inside the geometry stage. Finish copies text and
// terminator into KVRMEMPOOL_GLTRANSIENT, from which the caller frees it.
char *
Finish(const GLShaderZarnText &out)
{
   const std::string &text = out.s;
   char *s = static_cast<char *>(KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLTRANSIENT, text.size() + 1));
   memcpy(s, text.c_str(), text.size() + 1);
   return s;
}


struct Passed {
   GLShaderZarnPassVarying v[GLSHADER_MAX_OUTPUT_SLOTS];
   // Entries of v from n on are uninitialised, so loops have to stop at n.
   uint32 n = 0;
   bool pointSize = false;       /* the vertex stage writes gs_pointSize0 */
};


/* The input and output declarations of the passed varyings. */
Passed
DeclarePassed(GLShaderZarnText &out, const GLShaderZarnStageInfo *vs,
              const GLShaderZarnStageInfo *pixel)
{
   Passed p;
   p.n = GLShaderZarnPassVaryings(vs, pixel, p.v);
   for (uint32 i = 0; i < p.n; i++) {
      const GLShaderZarnPassVarying &v = p.v[i];
      out.Printf("%sin %s %s[];\n", "", v.inType, v.in);
      // An empty out name means the value is declared as an input but not handed on. The point
      // size is such a case: gs_pointSize0 is read to size the quad, while its pixel-bound name is
      // the built-in gl_PointSize.
      if (v.out[0] != '\0') {
         out.Printf("%sout %s %s;\n", v.qualifier, v.outType, v.out);
      }
      p.pointSize = p.pointSize || v.semantic == ZARN_SEMANTIC_PSIZE;
   }
   return p;
}


/* The copies of input vertex vertex into the outputs. */
void
CopyPassed(GLShaderZarnText &out, const Passed &p, uint32 vertex)
{
   for (uint32 i = 0; i < p.n; i++) {
      if (p.v[i].out[0] != '\0') {
         out.Printf("   %s = %s[%u];\n", p.v[i].out, p.v[i].in, vertex);
      }
   }
}


// pos is a GLSL expression for the position before the coordinate adjustment, since the planes
// apply to the position as the program wrote it. The callers declare planeEquations under the same
// key.clipPlanes test.
void
ClipDistances(GLShaderZarnText &out, const GLShaderZarnPipelineKey &key, const char *pos)
{
   if (key.clipPlanes) {
      for (int i = 0; i < 6; i++) {
         out.Printf("gl_ClipDistance[%d] = dot(planeEquations[%d], %s);\n", i, i, pos);
      }
   }
}


/*
 * Stippled polylines: one point starts the stage, which runs the vertex
 * program's body on each of the points of the uniform array and strings
 * them together, the stipple coordinate running on along the whole line.
 */
char *
BuildPolylineGS(const GLShaderZarnShader *vs, const GLShaderZarnLinkRecord *link,
                const GLShaderZarnPipelineKey *key)
{
   // The value becomes both max_vertices and the size of pos[], and an array of length 0 is not
   // valid GLSL, hence the fallback to 1.
   uint32 max = glManager.lineStippleVertices != 0 ? glManager.lineStippleVertices : 1;
   GLShaderZarnText out;
   /* The vertex body may use what the vertex stage's extensions give it. */
   out.s = "#version 150\n";
   GLShaderZarnAppendExtensions(out.s, ZARN_PROGRAM_GEOMETRY);
   out.Printf("layout(points) in;\nlayout(line_strip, max_vertices=%d) out;\n"
                "uniform vec4 ViewportDimension;\nuniform vec3 pos[%d];\nin vec2 gs_position0[];\n"
                "noperspective out float stippleCoord;\n", int(max), int(max));
   GLShaderZarnAppendAdjust(out.s, key);
   // GLSL wants names declared before use: registers, constants and resource helpers come first,
   // then the vertex declarations, then the body that defines shader_fn, and main() last.
   GLShaderZarnAppendVertexEnv(out.s, vs, key, link);
   out.s += "/* -- VS DECL */\n";
   out.s += vs->declarations != NULL ? vs->declarations : "";
   out.s += "/* -- VS BODY */\n";
   out.s += vs->body != NULL ? vs->body : "";
   out.s += "/* -- */\n";
   const GLShaderZarnSlot *position = NULL;
   // The loop does not stop at a match, so of several position slots with index 0 the last one
   // counts.
   for (uint32 i = 0; i < vs->info.outputCount; i++) {
      const GLShaderZarnSlot &slot = vs->info.outputs[i];
      if (GLSHADER_SLOT_SEMANTIC(slot) == ZARN_SEMANTIC_POSITION && slot.semanticIndex == 0) {
         position = &slot;
      }
   }
   out.Printf("void main() {\n"
                "   int count = int(gs_position0[0].x);\n"
                "   float coord = 0.0;\n"
                "   vec2 last = vec2(0.0);\n"
                "   for (int i = 0; i < count && i < %d; i++) {\n", int(max));
   // V is declared only when the program has input registers, so this line would not compile for a
   // program without them.
   if (vs->info.inputRegisters != 0) {
      out.s += "      V[0] = vec4(pos[i], 1.0);\n";
   }
   out.s += "      shader_fn();\n";
   if (position != NULL) {
      out.Printf("      vec4 p = xform_adjust_coordinate_system(O[%u]);\n", uint32(position->reg));
   } else {
      out.s += "      vec4 p = xform_adjust_coordinate_system(vec4(0.0, 0.0, 0.0, 1.0));\n";
   }
   // The clip position becomes a window position, and each segment adds its length in units of 16
   // pixels: 40 pixels add 2.5. The first point adds nothing because it has no predecessor.
   out.s += "      vec2 w = ViewportDimension.xy + (p.xy / p.w * 0.5 + 0.5) * ViewportDimension.zw;\n"
          "      if (i > 0) {\n"
          "         coord += length(w - last) / 16.0;\n"
          "      }\n"
          "      last = w;\n"
          "      stippleCoord = coord;\n"
          "      gl_Position = p;\n"
          "      EmitVertex();\n"
          "   }\n"
          "   EndPrimitive();\n"
          "}\n";
   return Finish(out);
}

} // namespace


char *
GLShaderZarn_BuildPointSpriteGS(const GLShaderZarnStageInfo *vs, const GLShaderZarnStageInfo *pixel,
                                const GLShaderZarnPipelineKey *key,
                                const GLShaderZarnLinkRecord *link, Bool pointsInput)
{
   (void)link;
   GLShaderZarnText out;
   out.s = glManager.glslLevel == GLMANAGER_GLSL_400 ? "#version 400\n" :
                                                                 "#version 150\n";
   uint32 inputs = pointsInput ? 1 : 3;
   out.s += pointsInput ? "layout(points) in;\n" : "layout(triangles) in;\n";
   // Four corners for each input vertex: 4 for a point, 12 for a triangle. The number has to match
   // the rows of kCorners.
   out.Printf("layout(triangle_strip, max_vertices=%d) out;\n", int(inputs * 4));
   out.s += "in vec4 gs_position0[];\n";
   Passed p = DeclarePassed(out, vs, pixel);
   out.s += "smooth out vec2 fs_PointCoord0;\nuniform vec4 ViewportDimension;\n";
   // The stage culls by itself, because the quads it emits no longer carry the triangle's facing.
   // A winding of 2 swaps the cross product's operands and so its sign; cullFace 4 drops all
   // triangles, 2 those with negative z and 3 those with positive z. A triangle seen edge-on has z
   // 0 and passes both sign tests.
   if (!pointsInput) {
      out.s += "uniform int winding;\nuniform int cullFace;\n";
   }
   if (!p.pointSize) {
      out.s += "uniform float pointSize;\n";
   }
   GLShaderZarnAppendAdjust(out.s, key);
   if (key->clipPlanes) {
      out.Printf("uniform vec4 planeEquations[%d];\n", 6);
   }
   out.s += "void main() {\n  vec4 pos;\n  vec2 rad;\n";
   if (!pointsInput) {
      /* The facing of the triangle in normalised device coordinates. */
      out.s += "  vec3 p0 = gs_position0[0].xyz / gs_position0[0].w;\n"
             "  vec3 p1 = gs_position0[1].xyz / gs_position0[1].w;\n"
             "  vec3 p2 = gs_position0[2].xyz / gs_position0[2].w;\n"
             "  vec3 normal = winding == 2 ? cross(p2 - p0, p1 - p0) : cross(p1 - p0, p2 - p0);\n"
             "  if (cullFace == 4 || (cullFace == 2 && normal.z < 0.0) ||\n"
             "      (cullFace == 3 && normal.z > 0.0)) {\n"
             "    return;\n"
             "  }\n";
   }
   // Strip order: the two right corners, then the two left ones, so both triangles share the
   // middle pair. The point coordinate's y runs against the position's y, with 0 at the +y edge.
   static const struct {
      const char *offset;
      const char *coord;
   } kCorners[] = {
      { "vec4(rad.x, rad.y, 0.0, 0.0)", "vec2(1.0, 0.0)" },
      { "vec4(rad.x, -rad.y, 0.0, 0.0)", "vec2(1.0, 1.0)" },
      { "vec4(-rad.x, rad.y, 0.0, 0.0)", "vec2(0.0, 0.0)" },
      { "vec4(-rad.x, -rad.y, 0.0, 0.0)", "vec2(0.0, 1.0)" },
   };
   for (uint32 v = 0; v < inputs; v++) {
      out.Printf("   pos = gs_position0[%u];\n", v);
      // Half the quad's extent in clip space. A size of 16 in a viewport 800 wide gives 0.02,
      // which is 8 pixels because the normalised range of 2 spans 800. The factor pos.w cancels
      // the later perspective division.
      if (p.pointSize) {
         out.Printf("   rad = vec2(gs_pointSize0[%u] / ViewportDimension.z,\n"
                      "              gs_pointSize0[%u] / ViewportDimension.w) * pos.w;\n", v, v);
      } else {
         out.s += "   rad = vec2(pointSize / ViewportDimension.z,\n"
                "              pointSize / ViewportDimension.w) * pos.w;\n";
      }
      for (const auto &c : kCorners) {
         CopyPassed(out, p, v);
         out.Printf("   gl_Position = pos + %s;\n   fs_PointCoord0 = %s;\n", c.offset, c.coord);
         // All four corners get the distances of the centre, so a sprite is kept or clipped as a
         // whole.
         ClipDistances(out, *key, "pos");
         out.s += "gl_Position = xform_adjust_coordinate_system(gl_Position);\nEmitVertex();\n";
      }
      // Ends the strip, or the quads of a triangle's three vertices would be joined.
      out.s += "EndPrimitive();\n";
   }
   out.s += "}\n";
   return Finish(out);
}


char *
GLShaderZarn_BuildLineGS(const GLShaderZarnShader *vs, const GLShaderZarnStageInfo *pixel,
                         const GLShaderZarnLinkRecord *link, const GLShaderZarnPipelineKey *key,
                         Bool *wide)
{
   // Polylines win over the wide and antialiased flags, which are not looked at on this path.
   if (key->polyline) {
      *wide = FALSE;
      return BuildPolylineGS(vs, link, key);
   }
   bool aa = key->lineAA != 0;
   bool widen = key->wideLines != 0;
   bool stipple = key->lineStipple != 0;
   *wide = widen;
   GLShaderZarnText out;
   out.Printf("#version 150\n#define DO_WIDE_LINE %d\n#define DO_AA_LINE %d\n"
                "#define DO_STIPPLE_LINE %d\n", int(widen), int(aa), int(stipple));
   // Antialiasing needs a quad even at width 1, to have room for the fading edge.
   bool quad = widen || aa;
   out.s += "layout(lines) in;\n";
   out.s += quad ? "layout(triangle_strip, max_vertices=4) out;\n" :
                 "layout(line_strip, max_vertices=2) out;\n";
   out.s += "uniform vec4 ViewportDimension;\n";
   out.s += widen ? "uniform float lineWidth;\n" : "const float lineWidth = 1.0;\n";
   out.s += "in vec4 gs_position0[];\n";
   Passed p = DeclarePassed(out, &vs->info, pixel);
   if (stipple) {
      out.s += "noperspective out float stippleCoord;\n";
   }
   if (aa) {
      out.s += "flat out vec2 Vert0;\nflat out vec2 Vert1;\nflat out vec2 Vert2;\nflat out vec2 Vert3;\n";
   }
   GLShaderZarnAppendAdjust(out.s, key);
   if (key->clipPlanes) {
      out.Printf("uniform vec4 planeEquations[%d];\n", 6);
   }
   /* Window positions with pixel centres at .5, as gl_FragCoord has them. */
   out.s += "vec2 toWindow(vec4 p) {\n"
          "   return ViewportDimension.xy + (p.xy / p.w * 0.5 + 0.5) * ViewportDimension.zw;\n"
          "}\n"
          "vec4 fromWindow(vec2 w, vec4 p) {\n"
          "   return vec4(((w - ViewportDimension.xy) / ViewportDimension.zw * 2.0 - 1.0) * p.w,"
          " p.zw);\n"
          "}\n";
   out.s += "void main() {\n"
          "   vec4 p0 = xform_adjust_coordinate_system(gs_position0[0]);\n"
          "   vec4 p1 = xform_adjust_coordinate_system(gs_position0[1]);\n"
          "   vec2 w0 = toWindow(p0);\n"
          "   vec2 w1 = toWindow(p1);\n"
          "   float len = length(w1 - w0);\n"
          "   vec2 dir = len > 1e-6 ? (w1 - w0) / len : vec2(1.0, 0.0);\n"
          "   vec4 corner[4];\n"
          "   float coord[4];\n";
   /* The corners in strip order: two at each end. */
   if (aa) {
      // The quad reaches half a pixel past the line on each side and at each end: a width of 3
      // gives 2 pixels on either side of the centre line. The pixel stage fades that margin by its
      // distance to the edges.
      out.s += "   vec2 across = vec2(-dir.y, dir.x) * (lineWidth + 1.0) / 2.0;\n"
             "   vec2 along = dir * 0.5;\n"
             "   vec2 c[4];\n"
             "   c[0] = w0 - along + across;\n"
             "   c[1] = w0 - along - across;\n"
             "   c[2] = w1 + along + across;\n"
             "   c[3] = w1 + along - across;\n"
             "   corner[0] = fromWindow(c[0], p0);\n"
             "   corner[1] = fromWindow(c[1], p0);\n"
             "   corner[2] = fromWindow(c[2], p1);\n"
             "   corner[3] = fromWindow(c[3], p1);\n";
   } else if (widen) {
      /* Across the minor axis: x for lines more vertical than horizontal. */
      out.s += "   vec2 minor = abs(w1.x - w0.x) < abs(w1.y - w0.y) ?\n"
             "      vec2(lineWidth / ViewportDimension.z, 0.0) :\n"
             "      vec2(0.0, lineWidth / ViewportDimension.w);\n"
             "   corner[0] = p0 + vec4(minor * p0.w, 0.0, 0.0);\n"
             "   corner[1] = p0 - vec4(minor * p0.w, 0.0, 0.0);\n"
             "   corner[2] = p1 + vec4(minor * p1.w, 0.0, 0.0);\n"
             "   corner[3] = p1 - vec4(minor * p1.w, 0.0, 0.0);\n";
   } else {
      out.s += "   corner[0] = p0;\n   corner[1] = p1;\n";
   }
   if (quad) {
      // Both corners of an end share a coordinate, so the stipple pattern runs straight across the
      // width.
      out.s += "   coord[0] = 0.0;\n   coord[1] = 0.0;\n"
             "   coord[2] = len / 16.0;\n   coord[3] = len / 16.0;\n";
   } else {
      out.s += "   coord[0] = 0.0;\n   coord[1] = len / 16.0;\n";
   }
   uint32 corners = quad ? 4 : 2;
   for (uint32 i = 0; i < corners; i++) {
      // Corners 0 and 1 belong to the first input vertex, 2 and 3 to the second; without a quad,
      // corner and vertex are the same number.
      uint32 end = quad ? i / 2 : i;
      CopyPassed(out, p, end);
      if (stipple) {
         out.Printf("   stippleCoord = coord[%u];\n", i);
      }
      if (aa) {
         out.s += "   Vert0 = c[0];\n   Vert1 = c[1];\n   Vert2 = c[2];\n   Vert3 = c[3];\n";
      }
      char pos[32];
      // Clip distances use the unadjusted input position of the line's end, not the widened
      // corner.
      snprintf(pos, sizeof pos, "gs_position0[%u]", end);
      ClipDistances(out, *key, pos);
      out.Printf("   gl_Position = corner[%u];\n   EmitVertex();\n", i);
   }
   out.s += "   EndPrimitive();\n}\n";
   return Finish(out);
}
