/*
 * GLQuirk.cpp --
 *
 *    The driver-quirk decisions and probes. The probes render or copy into
 *    32 x 32 textures with the real driver and read the result back; each
 *    has a defined answer for a set-up that fails, so a probe never stops
 *    the renderer. They run once per renderer string and process; later
 *    starts on the same GPU copy the cached record. The probes set GL
 *    state directly and bring the state cache back in line at the end.
 */

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>

#include "GLManager.h"
#include "GLQuirkInt.h"
#include "kvrConfig.h"
#include "log.h"

// Records are taken from the front and not given back: GLQuirk_Check fills the first one whose
// used flag is clear, so the used records sit together at the start.
GLQuirkInfo glQuirkCache[GLQUIRK_CACHE_SIZE];

namespace {

// One RGBA8 image takes 32 x 32 x 4 = 4096 bytes, which is the size of the pixel array in Scratch
// and of the pack buffer in ProbeCubeMapPboAllowed.
const uint32 SIZE = 32;
// Sixteen is the number of vertex attributes that GL guarantees at least, so disabling arrays 0 to
// 15 is valid on any driver.
const uint32 NUM_ATTRIBS = 16;

/* The colour of level, layer or face n. */
constexpr uint32 colours[] = {
   0xff0000ff, 0x00ff00ff, 0x0000ffff, 0x00ffffff, 0xff00ffff, 0xffff00ff,
};

/* What the probes create; GLQuirkCleanup deletes what exists. */
struct Scratch {
   // Made on the first AttachColor of a probe and then reused, with only its attachments changing.
   GLuint framebuffer;
   GLuint vertexArray;
   GLuint vertexShader;
   GLuint fragmentShader;
   GLuint program;
   // Result of the latest compile or link. Compile and MakeProgram both overwrite it, so it has to
   // be tested before the next shader call.
   GLint status;
   // Slot numbers have no fixed meaning. Each probe assigns its own, except that MakeQuad takes
   // slot 0 for the vertices.
   GLuint buffers[3];
   // Slot 3 belongs to BindTarget. The probes and set-ups use slots 0 to 2 for their own textures.
   GLuint textures[4];
   // Source of uploads and destination of readbacks alike, so a fill or a read destroys what the
   // previous one left.
   uint32 pixels[SIZE * SIZE];
   // The vertex array that was bound when collection began. It is the one field that
   // GLQuirkCleanup carries over when it zeroes the rest.
   GLint savedVertexArray;
};

// One set of objects is shared by the probes, which therefore cannot overlap or nest. A name of 0
// means "not created"; both the creation tests and the cleanup depend on that, so a probe has to
// start from a zeroed record.
Scratch scratch;

// Filled by Ulvo_GetNvidiaDriverVersion. Decisions compare the major number alone, and only
// together with glManager.isNVIDIA.
struct NvidiaVersion {
   int32 major;
   int32 minor;
};

// Attr0 is already in clip space and passes straight through. MakeProgram ties the name to
// location 0, which is where MakeQuad puts the data.
const char VERTEX_QUAD[] =
   "#version 150\n"
   "in vec4 Attr0;\n"
   "void main() { gl_Position = Attr0; }\n";

// Used by the transform-feedback probes. They look at the captured vertex outputs and not at the
// colour, so what this shader draws does not matter.
const char FRAGMENT_WHITE[] =
   "#version 150\nout vec4 fragColor;void main() {fragColor=vec4(1.0);}";


/* A tristate key's value: -1 lets the probe decide. */
bool
Decided(int32 key)
{
   // A value of 0 is a decision too: it switches the quirk off without probing. Callers turn the
   // decided value into a flag with != 0.
   return key != -1;
}


void
FillPixels(uint32 colour)
{
   // Fills the whole array whatever the size of the image to be uploaded, so smaller levels and
   // single layers can read from the same rows.
   std::fill(std::begin(scratch.pixels), std::end(scratch.pixels), colour);
}


/* The probes' pixel-store set-up: rows of 32 texels both ways, no buffers. */
void
BeginProbe(void)
{
   // With a row length of 32, a 4 x 4 level takes its rows from texels 0, 32, 64 and 96 of the
   // pixel array, well inside its 1024 entries. GLQuirkResetState sets both lengths back to 0.
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, SIZE);
   ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, SIZE);
}


/* A texture in slot with the probes' defaults, bound on unit 0. */
GLuint
NewTexture(uint32 slot, GLenum target)
{
   // A failed creation leaves the slot at 0, which is how callers detect it. On success the
   // texture stays bound, and the calls that follow rely on that binding to reach it.
   ulvo_glGenTextures(1, &scratch.textures[slot]);
   if (scratch.textures[slot] != 0) {
      ulvo_glBindTexture(target, scratch.textures[slot]);
      GLQuirkSetTextureDefaults(target);
   }
   return scratch.textures[slot];
}


// The new buffer stays bound to target. For the pixel pack and unpack targets this changes the
// meaning of later pointer arguments: they become byte offsets into the buffer, hence the NULL
// pointers in those transfers. Returns 0 when no buffer could be made.
GLuint
NewBuffer(uint32 slot, GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
   ulvo_glGenBuffers(1, &scratch.buffers[slot]);
   if (scratch.buffers[slot] != 0) {
      ulvo_glBindBuffer(target, scratch.buffers[slot]);
      ulvo_glBufferData(target, size, data, usage);
   }
   return scratch.buffers[slot];
}


/* Fills a 2D image (a level or a face) of the bound texture with one colour. */
void
Fill2D(GLenum target, GLint level, uint32 colour, GLenum format, GLenum type)
{
   // Halves the size per level: levels 0 to 5 are 32, 16, 8, 4, 2 and 1 texels wide. The lower
   // bound of 1 keeps a deeper level from getting size 0.
   GLsizei size = std::max<GLsizei>(1, SIZE >> level);
   FillPixels(colour);
   ulvo_glTexSubImage2D(target, level, 0, 0, size, size, format, type, scratch.pixels);
}


/* A 32 x 32 2D texture with storage of internalFormat in slot. */
GLuint
NewStorage2D(uint32 slot, GLenum internalFormat, GLsizei levels = 1)
{
   GLuint tex = NewTexture(slot, GL_TEXTURE_2D);
   if (tex != 0) {
      // glTexStorage2D gives immutable storage, which glTextureView demands of the texture it is
      // made from. glTexImage2D storage could not serve as the origin of a view.
      ulvo_glTexStorage2D(GL_TEXTURE_2D, levels, internalFormat, SIZE, SIZE);
   }
   return tex;
}


/* Binds the probes' framebuffer with tex as colour attachment 0; TRUE when complete. */
bool
AttachColor(GLenum target, GLuint tex)
{
   if (scratch.framebuffer == 0) {
      ulvo_glGenFramebuffers(1, &scratch.framebuffer);
      if (scratch.framebuffer == 0) {
         return false;
      }
   }
   // GL_FRAMEBUFFER binds for drawing and for reading, so the clears, draws and glReadPixels calls
   // that follow all work on tex. A second call replaces the earlier colour attachment.
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, scratch.framebuffer);
   ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, tex, 0);
   return ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}


/* The first texel of a texture image read into the pixel buffer. */
uint32
ReadImage(GLenum target, GLenum format, GLenum type)
{
   // A read that writes nothing leaves this marker. It equals none of the full colour words the
   // probes compare with, so a failed read cannot pass for one of them.
   scratch.pixels[0] = 0xdeadbeef;
   // With no pack buffer bound the pointer is client memory. A bound one would turn it into an
   // offset, so probes that use a pack buffer unbind it before coming here.
   ulvo_glGetTexImage(target, 0, format, type, scratch.pixels);
   return scratch.pixels[0];
}


// Returns the shader's name even when compilation fails; 0 means that no shader object could be
// made. Callers must check both the name and scratch.status, and must see to the deletion of the
// shader.
GLuint
Compile(GLenum kind, const char *source)
{
   GLuint shader = ulvo_glCreateShader(kind);
   if (shader == 0) {
      return 0;
   }
   ulvo_glShaderSource(shader, 1, &source, NULL);
   ulvo_glCompileShader(shader);
   ulvo_glGetShaderiv(shader, GL_COMPILE_STATUS, &scratch.status);
   return shader;
}


/*
 * Compiles and links the probe program; captured names the varyings
 * recorded by transform feedback. TRUE when it links.
 */
bool
MakeProgram(const char *vertex, const char *fragment,
            std::initializer_list<const char *> captured = {})
{
   // Each object is stored in scratch as soon as it exists, so after a failure GLQuirkCleanup can
   // delete what was made. A program of 0 then means that creation or compilation failed before
   // the link; a non-zero one means the link itself failed. ProbeUintBitwiseIssue depends on this
   // difference.
   scratch.vertexShader = Compile(GL_VERTEX_SHADER, vertex);
   if (scratch.vertexShader == 0 || !scratch.status) {
      return false;
   }
   scratch.fragmentShader = Compile(GL_FRAGMENT_SHADER, fragment);
   if (scratch.fragmentShader == 0 || !scratch.status) {
      return false;
   }
   scratch.program = ulvo_glCreateProgram();
   if (scratch.program == 0) {
      return false;
   }
   ulvo_glAttachShader(scratch.program, scratch.vertexShader);
   ulvo_glAttachShader(scratch.program, scratch.fragmentShader);
   // Attribute, output and feedback bindings take effect at link time, so they have to come before
   // glLinkProgram.
   ulvo_glBindAttribLocation(scratch.program, 0, "Attr0");
   ulvo_glBindFragDataLocation(scratch.program, 0, "fragColor0");
   if (captured.size() != 0) {
      // Interleaved capture packs the outputs of one vertex after another into a single buffer, so
      // the readers can index the mapped buffer as a plain array.
      ulvo_glTransformFeedbackVaryings(scratch.program, (GLsizei)captured.size(),
                                       captured.begin(), GL_INTERLEAVED_ATTRIBS);
   }
   ulvo_glLinkProgram(scratch.program);
   ulvo_glGetProgramiv(scratch.program, GL_LINK_STATUS, &scratch.status);
   return scratch.status != 0;
}


/* The full-screen quad as input Attr0 of the bound vertex array, in buffer 0. */
bool
MakeQuad(void)
{
   // Four corners in strip order: bottom right, top right, bottom left, top left. The two
   // triangles cover the whole of clip space, and so each pixel of the target.
   static const float quad[16] = {
      1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, -1, 1, 0, 1,
   };
   ulvo_glGenVertexArrays(1, &scratch.vertexArray);
   if (scratch.vertexArray == 0) {
      return false;
   }
   // The attribute pointer and enable below are recorded in the bound vertex array, so it must be
   // bound before they are set.
   ulvo_glBindVertexArray(scratch.vertexArray);
   if (NewBuffer(0, GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW) == 0) {
      return false;
   }
   // Four floats per vertex at a stride of 16 bytes. NULL is offset 0 in the array buffer that
   // NewBuffer has just left bound.
   ulvo_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, NULL);
   ulvo_glEnableVertexAttribArray(0);
   return true;
}


/* Clears the bound 32 x 32 target to (0, 0, 0.2, 1) and draws the quad. */
void
QuirkProbeDrawQuad(void)
{
   ulvo_glViewport(0, 0, SIZE, SIZE);
   // The blue of 0.2 is stored as 0.2 x 255 = 51, or 0x33, so a pixel the quad did not reach reads
   // as 0x000033ff. That matches no entry of colours.
   ulvo_glClearColor(0, 0, 0.2f, 1);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}


// Reads the bound framebuffer with red in the top byte, the layout the colours are written in:
// opaque red is 0xff0000ff. The marker stays in place if the read fails.
uint32
ReadFirstPixel(void)
{
   scratch.pixels[0] = 0xdeadbeef;
   ulvo_glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, scratch.pixels);
   return scratch.pixels[0];
}


/* Maps buffer read-only from target; NULL when the map fails. */
const uint32 *
MapRead(GLenum target)
{
   // Mapping waits until the GPU has finished writing the buffer, so no separate sync is needed.
   // The caller unmaps it before the buffer is used again.
   return (const uint32 *)ulvo_glMapBuffer(target, GL_READ_ONLY);
}


/*
 * The probes. Each ends with GLQuirkCleanup.
 */

bool
ProbeCubeMapPboAllowed(void)
{
   // Reads one cube face twice, through a pack buffer and into client memory. The answer turns to
   // false only if the first read is wrong and the second right; a failed set-up or two wrong
   // reads keep it true.
   bool allowed = true;
   BeginProbe();
   GLuint cube = NewTexture(0, GL_TEXTURE_CUBE_MAP);
   if (cube != 0) {
      for (GLenum face = 0; face < 6; face++) {
         // Face n gets colours[n]. GL_TEXTURE_CUBE_MAP_NEGATIVE_X is the second face, so the reads
         // below expect colours[1], 0x00ff00ff. Upload and readback use the same format and type,
         // so the words come back unchanged.
         FillPixels(colours[face]);
         ulvo_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_SRGB8_ALPHA8, SIZE, SIZE,
                           0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, scratch.pixels);
      }
   }
   if (cube != 0 && AttachColor(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, cube) &&
       NewBuffer(0, GL_PIXEL_PACK_BUFFER, 4096, NULL, GL_STREAM_READ) != 0) {
      // A length of 0 means rows as wide as the image. For 32 texels the layout is the same, and
      // the 4096-byte buffer is filled exactly.
      ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      ulvo_glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, NULL);
      const uint32 *mapped = MapRead(GL_PIXEL_PACK_BUFFER);
      // Stays 0 when the map fails. That differs from colours[1], so the direct read below then
      // settles the answer.
      uint32 first = 0;
      if (mapped != NULL) {
         first = mapped[0];
         ulvo_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      }
      // Must come before ReadImage, which would otherwise write into the buffer again instead of
      // into scratch.pixels.
      ulvo_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, SIZE);
      if (first != colours[1] &&
          ReadImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV) ==
             colours[1]) {
         Log_Info("GLQuirk: The host GL driver has the CubeMapPBO bug.  Will apply its "
                  "workaround.\n");
         allowed = false;
      }
   }
   GLQuirkCleanup();
   return allowed;
}


bool
ProbeGetTextureSubImageBroken(void)
{
   // Starts out as broken, so a failed set-up, an incomplete framebuffer or a failed map all steer
   // the renderer away from the call.
   bool broken = true;
   bool report = true;
   BeginProbe();
   GLuint tex = NewTexture(0, GL_TEXTURE_1D_ARRAY);
   if (tex != 0) {
      ulvo_glTexImage2D(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA8, SIZE, 4, 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, NULL);
      for (GLint layer = 0; layer < 4; layer++) {
         // GL addresses a 1D array like a 2D image whose y is the layer, so each layer is uploaded
         // as a row 32 texels wide and one high.
         FillPixels(colours[layer]);
         ulvo_glTexSubImage2D(GL_TEXTURE_1D_ARRAY, 0, 0, layer, SIZE, 1, GL_RGBA,
                              GL_UNSIGNED_BYTE, scratch.pixels);
      }
      ulvo_glGenFramebuffers(1, &scratch.framebuffer);
   }
   if (tex == 0 || scratch.framebuffer == 0 ||
       NewBuffer(0, GL_PIXEL_PACK_BUFFER, 512, NULL, GL_STREAM_READ) == 0) {
      // The driver was not tested here, so the answer remains "broken" but the log line is
      // withheld.
      report = false;
   } else {
      ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, scratch.framebuffer);
      // Layer 1 is attached while layer 3 is read. The two hold different colours, so a result
      // from the wrong layer shows: 0x00ffffff is right, 0x00ff00ff would be layer 1.
      ulvo_glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex, 0, 1);
      if (ulvo_glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
         ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
         // The y offset of 3 selects the layer. One row needs 32 x 4 = 128 bytes, and 512 is the
         // room stated for the bound pack buffer, in which NULL is offset 0.
         ulvo_glGetTextureSubImage(tex, 0, 0, 3, 0, SIZE, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 512,
                                   NULL);
         const uint32 *mapped = MapRead(GL_PIXEL_PACK_BUFFER);
         if (mapped != NULL) {
            broken = mapped[0] != colours[3];
            ulvo_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
         }
      }
   }
   if (broken && report) {
      Log_Info("GLQuirk: Disabling getTexSubImage usage.\n");
   }
   GLQuirkCleanup();
   return broken;
}


bool
ProbeTextureViewMaxLevelWorks(void)
{
   // The view shows level 3 of the texture as its own level 0, so a correct draw gives colours[3].
   // A wrong first draw is not enough to report the bug: the same draw must come out right once
   // the maximum level is raised. If both are wrong, the cause is something else and the answer
   // stays true.
   bool works = true;
   if (GLQuirkSetupTextureViewTest()) {
      QuirkProbeDrawQuad();
      if (ReadFirstPixel() != colours[3]) {
         // Slot 2 holds the view made by GLQuirkSetupTextureViewTest. Its maximum level was 0
         // until now.
         ulvo_glBindTexture(GL_TEXTURE_2D, scratch.textures[2]);
         ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 5);
         QuirkProbeDrawQuad();
         if (ReadFirstPixel() == colours[3]) {
            Log_Info("GLQuirk: The host GL driver has the TextureViewMaxLevel bug.  Will apply "
                     "its workaround.\n");
            works = false;
         }
      }
   }
   GLQuirkCleanup();
   return works;
}


/* An sRGB view of a linear texture (view) or a copy out of an sRGB one (copy). */
bool
ProbeSRGBSwap(bool copy)
{
   // Looks for one exact wrong value. The texture holds opaque red, 0xff0000ff; with red and blue
   // exchanged it reads 0x0000ffff. Any other result, a failed read included, does not count as
   // this bug.
   bool bug = false;
   BeginProbe();
   GLuint linear = NewStorage2D(0, GL_RGBA8);
   if (linear != 0) {
      Fill2D(GL_TEXTURE_2D, 0, colours[0], GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
   }
   GLuint other = 0;
   // Only the name is made here, not through NewTexture: glTextureView requires a name that has
   // never been bound to a target.
   ulvo_glGenTextures(1, &scratch.textures[1]);
   other = scratch.textures[1];
   if (linear != 0 && other != 0) {
      if (copy) {
         ulvo_glBindTexture(GL_TEXTURE_2D, other);
         GLQuirkSetTextureDefaults(GL_TEXTURE_2D);
         ulvo_glTexStorage2D(GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, SIZE, SIZE);
         // Both textures hold the same red, so a correct copy changes nothing and only an exchange
         // of channels can show in the linear one.
         Fill2D(GL_TEXTURE_2D, 0, colours[0], GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
         ulvo_glCopyImageSubData(other, GL_TEXTURE_2D, 0, 0, 0, 0, linear, GL_TEXTURE_2D, 0,
                                 0, 0, 0, SIZE, SIZE, 1);
         // ReadImage works on the bound texture, and here the destination of the copy is what has
         // to be read.
         ulvo_glBindTexture(GL_TEXTURE_2D, linear);
      } else {
         // One level from level 0 and one layer from layer 0, the linear texels seen as sRGB. No
         // conversion is expected in the readback, so red must stay red.
         ulvo_glTextureView(other, GL_TEXTURE_2D, linear, GL_SRGB8_ALPHA8, 0, 1, 0, 1);
         ulvo_glBindTexture(GL_TEXTURE_2D, other);
      }
      bug = ReadImage(GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8) == 0x0000ffff;
   }
   if (bug) {
      Log_Info(copy ? "GLQuirk: The host GL driver has the BuggySRGBCopy issue.  Will apply "
                      "its workaround.\n"
                    : "GLQuirk: The host GL driver has the BuggySRGBView issue.  Will apply "
                      "its workaround.\n");
   }
   GLQuirkCleanup();
   return bug;
}


bool
ProbeCubeMapTextureViewBug(void)
{
   // The value that the clear to (0, 0, 0.2, 1) leaves: 0.2 x 255 = 51 = 0x33 in blue, and full
   // alpha.
   const uint32 cleared = 0x000033ff;
   bool bug = false;
   BeginProbe();
   GLuint cube = NewTexture(0, GL_TEXTURE_CUBE_MAP);
   if (cube != 0) {
      ulvo_glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, SIZE, SIZE);
      for (GLenum face = 0; face < 6; face++) {
         Fill2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, colours[face], GL_RGBA,
                GL_UNSIGNED_INT_8_8_8_8);
      }
      // Left unbound because glTextureView needs an unused name. If the cube could not be made,
      // the slot stays 0 and the steps below are skipped.
      ulvo_glGenTextures(1, &scratch.textures[1]);
   }
   GLuint view = scratch.textures[1];
   if (view != 0) {
      // A 2D view of the single layer 1, which is the negative X face.
      ulvo_glTextureView(view, GL_TEXTURE_2D, cube, GL_RGBA8, 0, 1, 1, 1);
      ulvo_glBindTexture(GL_TEXTURE_2D, view);
      GLQuirkSetTextureDefaults(GL_TEXTURE_2D);
   }
   if (view != 0 && AttachColor(GL_TEXTURE_2D, view)) {
      ulvo_glViewport(0, 0, SIZE, SIZE);
      ulvo_glClearColor(0, 0, 0.2f, 1);
      ulvo_glClear(GL_COLOR_BUFFER_BIT);
      ulvo_glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
      // The order of the three reads is the test. The face is cleared through the view, then read
      // through the cube, through the view, and through the cube again. The bug is present when
      // the first read still gives the old colour and the other two the cleared one. An extra read
      // in between could hide it.
      uint32 face = ReadImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
      ulvo_glBindTexture(GL_TEXTURE_2D, view);
      uint32 viewed = ReadImage(GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
      uint32 again = ReadImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
      if (face != cleared && viewed == cleared && again == cleared) {
         Log_Info("GLQuirk: The host GL driver has the CubeMap TextureView bug.  Will apply "
                  "its workaround.\n");
         bug = true;
      }
   }
   GLQuirkCleanup();
   return bug;
}


/*
 * A 32 x 32 texture of internalFormat as the framebuffer's colour, cleared
 * with sRGB writes on; its name, or 0 when the set-up failed.
 */
GLuint
ClearWithSRGBWrites(GLenum internalFormat, std::array<float, 4> colour)
{
   // On success the texture is still bound and attached, and sRGB writes stay on until
   // GLQuirkCleanup. After a return of 0 the caller still has to clean up.
   BeginProbe();
   GLuint tex = NewStorage2D(0, internalFormat);
   if (tex == 0 || !AttachColor(GL_TEXTURE_2D, tex)) {
      return 0;
   }
   // A scissor box would also limit the clear, and the texel read back might lie outside it.
   ulvo_glDisable(GL_SCISSOR_TEST);
   ulvo_glViewport(0, 0, SIZE, SIZE);
   ulvo_glClearColor(colour[0], colour[1], colour[2], colour[3]);
   ulvo_glEnable(GL_FRAMEBUFFER_SRGB);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   return tex;
}


/* A channel read back within 2 of what a correct clear writes. */
bool
Near(uint32 value, uint32 expected)
{
   // Adds to both sides instead of subtracting, since expected - 2 would wrap in unsigned
   // arithmetic for an expected value below 2. For 0x7f the accepted values are 0x7d to 0x81, for
   // 0xbc they are 0xba to 0xbe.
   return value + 2 >= expected && value <= expected + 2;
}


bool
ProbeAMDSRGBClear(void)
{
   bool bug = false;
   GLuint tex = ClearWithSRGBWrites(GL_RGBA8, { 0.5f, 0.5f, 0.5f, 1 });
   if (tex != 0) {
      // In this layout blue is the lowest byte and red is bits 16 to 23.
      uint32 red = (ReadImage(GL_TEXTURE_2D, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV) >> 16) & 0xFF;
      if (!Near(red, 0x7f)) {
         Log_Info("GLQuirk: The host GL driver has the AMD sRGB clear bug. Will apply its "
                  "workaround.\n");
         bug = true;
      }
   }
   GLQuirkCleanup();
   return bug;
}


// The reverse of the AMD case: the target is sRGB, so the clear must encode. Linear 0.5 becomes
// about 0.735, and times 255 that is 0xbc; an unencoded clear would leave about 0x80. The upload
// between the clear and the readback is part of the test and has to stay there.
bool
ProbeNvidiaSRGBClear(void)
{
   bool bug = false;
   GLuint tex = ClearWithSRGBWrites(GL_SRGB8_ALPHA8, { 0, 0, 0.5f, 0 });
   if (tex != 0) {

      /* An unrelated upload through a pixel-unpack buffer. */
      GLuint small = NewStorage2D(1, GL_RGBA4);
      // 32 x 32 texels of GL_RGBA4 at two bytes each make the 2048 bytes. If the small texture,
      // the buffer or the map is not available, the readback still takes place, only without the
      // upload.
      if (small != 0 && NewBuffer(0, GL_PIXEL_UNPACK_BUFFER, 2048, NULL, GL_STREAM_DRAW) != 0) {
         void *data = ulvo_glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, 2048,
                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
         if (data != NULL) {
            memset(data, 0x5a, 2048);
            ulvo_glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            // The small texture is still bound from NewStorage2D and the data comes from offset 0
            // of the unpack buffer.
            ulvo_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SIZE, SIZE, GL_BGRA,
                                 GL_UNSIGNED_SHORT_4_4_4_4_REV, NULL);
         }
         ulvo_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      }
      // Creating the small texture replaced the binding, so the cleared texture has to be bound
      // again before it is read.
      ulvo_glBindTexture(GL_TEXTURE_2D, tex);
      uint32 blue = ReadImage(GL_TEXTURE_2D, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV) & 0xFF;
      if (!Near(blue, 0xbc)) {
         Log_Info("GLQuirk: The host GL driver has the nVidia sRGB clear bug. Will apply its "
                  "workaround.\n");
         bug = true;
      }
   }
   GLQuirkCleanup();
   return bug;
}


/* Binds the probes' 32 x 32 RGBA8 target (texture slot 3); TRUE when complete. */
bool
BindTarget(void)
{
   // Gives the draws a complete framebuffer, without which GL refuses to draw. Slot 3 keeps it out
   // of the way of the probes' own textures.
   GLuint target = NewStorage2D(3, GL_RGBA8);
   return target != 0 && AttachColor(GL_TEXTURE_2D, target);
}


// Draws one point with a base vertex of 2 and captures what the shader sees in gl_BaseVertexARB,
// which must be 2. The answer starts as true, so a shader that fails to build or a failed map
// reports no bug.
bool
ProbeBaseVertexCorrect(void)
{
   static const char vertex[] =
      "#version 400\n"
      "#extension GL_ARB_shader_draw_parameters : require\n"
      "out int baseVertex;\n"
      "void main() { baseVertex = gl_BaseVertexARB; gl_Position = vec4(0.0); }\n";
   static const GLuint elements[2] = { 0, 0 };
   bool correct = true;
   BeginProbe();
   if (BindTarget() && MakeProgram(vertex, FRAGMENT_WHITE, { "baseVertex" })) {
      ulvo_glGenVertexArrays(1, &scratch.vertexArray);
      if (scratch.vertexArray != 0) {
         // The element buffer binding belongs to the vertex array, so the array must be bound
         // before NewBuffer creates the index buffer.
         ulvo_glBindVertexArray(scratch.vertexArray);
      }
      if (scratch.vertexArray != 0 &&
          NewBuffer(0, GL_ELEMENT_ARRAY_BUFFER, sizeof elements, elements, GL_STATIC_DRAW) &&
          NewBuffer(1, GL_TRANSFORM_FEEDBACK_BUFFER, 64, NULL, GL_STREAM_READ)) {
         ulvo_glUseProgram(scratch.program);
         ulvo_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, scratch.buffers[1]);
         ulvo_glBeginTransformFeedback(GL_POINTS);
         ulvo_glDrawElementsBaseVertex(GL_POINTS, 1, GL_UNSIGNED_INT, NULL, 2);
         ulvo_glEndTransformFeedback();
         // Also clears the general binding point that glMapBuffer works on, so the buffer is bound
         // there again before the map.
         ulvo_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
         ulvo_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, scratch.buffers[1]);
         const uint32 *mapped = MapRead(GL_TRANSFORM_FEEDBACK_BUFFER);
         if (mapped != NULL) {
            correct = mapped[0] == 2;
            ulvo_glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
         }
         ulvo_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
         Log_Info(correct ? "%s: The host GL driver sets gl_BaseVertexARB correctly"
                          : "%s: The host GL driver does not set gl_BaseVertexARB correctly",
                  "GLQuirkIncorrectBaseVertex");
      }
   }
   GLQuirkCleanup();
   return correct;
}


// Nothing is drawn; the question is whether the program links. Both shaders have to compile first:
// a compile error leaves scratch.program at 0 and is not taken for this issue, while a failed link
// with an existing program is.
bool
ProbeUintBitwiseIssue(void)
{
   static const char vertex[] =
      "#version 150\n"
      "#extension GL_ARB_shader_bit_encoding : enable\n"
      "in vec4 Attr0;\nin vec4 Attr1;\nout vec4 v;\n"
      "void main() {\n"
      "   v = uintBitsToFloat(floatBitsToUint(Attr0) & floatBitsToUint(Attr1));\n"
      "   gl_Position = Attr0;\n"
      "}\n";
   static const char fragment[] =
      "#version 150\nin vec4 v;\nout vec4 fragColor0;\nvoid main() { fragColor0 = v; }\n";
   bool issue = false;
   if (!MakeProgram(vertex, fragment) && scratch.program != 0) {
      Log_Info("GLQuirk: Host has the uint bitwise operator issue.  Will apply the "
               "workaround.\n");
      Log_Info("The workaround may not fix all issues. Consider upgrading your graphic card "
               "drivers.\n");
      issue = true;
   }
   GLQuirkCleanup();
   return issue;
}


// The first pass uses mix() with a boolean selector, the second does the same selection with bit
// masks. If mix() is right the loop ends at once. The quirk is set only when the first pass fails
// and the second succeeds, which shows that the target and the readback can carry the expected
// values.
bool
ProbeBuggyGLSLMix(void)
{
   bool buggy = false;
   for (bool bitwise : { false, true }) {
      float pixel[4] = { 0, 0, 0, 0 };
      bool ran = GLQuirkSetupMixTest(bitwise);
      if (ran) {
         QuirkProbeDrawQuad();
         // Reads one pixel as floats from the 32-bit float target, so the NaN arrives as it was
         // written.
         ulvo_glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
      }
      // The next pass builds its objects anew, so this one's must go first. The pixel has already
      // been copied to a local array, because the cleanup zeroes scratch.
      GLQuirkCleanup();
      // NaN compares unequal to everything, itself included, so the first channel needs isnan.
      bool expected = ran && isnan(pixel[0]) && pixel[1] == 1 && pixel[2] == 0 && pixel[3] == 1;
      if (!bitwise && expected) {
         break;
      }
      if (bitwise && expected) {
         Log_Info("GLQuirk: The host GL driver has a buggy GLSL mix(). Will apply its "
                  "workaround.\n");
         buggy = true;
      }
   }
   return buggy;
}


// Decides by compiling alone, with no link or draw. The ivec2 form is tried first, and the vec2
// form only if the first is rejected; if neither compiles the result is
// GLQUIRK_TEXTURE_OFFSET_NONE.
uint32
ProbeTextureOffsetType(void)
{
   static const char *const sources[2] = {
      "#version 150\nuniform sampler2DArrayShadow s;\nout vec4 fragColor0;\n"
      "void main() { fragColor0 = vec4(textureOffset(s, vec4(0.5), ivec2(1))); }\n",
      "#version 150\nuniform sampler2DArrayShadow s;\nout vec4 fragColor0;\n"
      "void main() { fragColor0 = vec4(textureOffset(s, vec4(0.5), vec2(1.0))); }\n",
   };
   static const uint32 types[2] = { GLQUIRK_TEXTURE_OFFSET_IVEC2, GLQUIRK_TEXTURE_OFFSET_VEC2 };
   uint32 type = GLQUIRK_TEXTURE_OFFSET_NONE;
   for (int i = 0; i < 2 && type == GLQUIRK_TEXTURE_OFFSET_NONE; i++) {
      GLuint shader = Compile(GL_FRAGMENT_SHADER, sources[i]);
      if (shader == 0) {
         Log_Info("GLQuirk: Cannot decide the offset type in textureOffset() for "
                  "GLSampler2DArrayShadow.\nAssume GLSampler2DArrayShadow not supported in "
                  "textureOffset().\n");
         GLQuirkCleanup();
         return GLQUIRK_TEXTURE_OFFSET_NONE;
      }
      if (scratch.status) {
         type = types[i];
      }
      // This shader is held in a local variable and not in scratch, so GLQuirkCleanup would not
      // find it.
      ulvo_glDeleteShader(shader);
   }
   if (type == GLQUIRK_TEXTURE_OFFSET_NONE) {
      Log_Info("GLQuirk: The host GL driver does not support GLSampler2DArrayShadow in "
               "textureOffset().\n");
   }
   GLQuirkCleanup();
   return type;
}


// Checks the colour attachment alone before adding depth. If the integer colour is already
// incomplete, the answer stays false, since that says nothing about the combination with D16.
bool
ProbeIntColorWithD16(void)
{
   bool unsupported = false;
   BeginProbe();
   GLuint color = NewTexture(0, GL_TEXTURE_2D);
   if (color != 0) {
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, SIZE, SIZE, 0, GL_RGBA_INTEGER,
                        GL_UNSIGNED_INT, NULL);
      // Integer textures cannot be filtered, so the linear default from NewTexture would leave the
      // texture incomplete.
      ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
   }
   if (color != 0 && AttachColor(GL_TEXTURE_2D, color)) {
      GLuint depth = NewTexture(1, GL_TEXTURE_2D);
      if (depth == 0) {
         unsupported = true;
      } else {
         ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, SIZE, SIZE, 0,
                           GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, NULL);
         ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
         ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
         // Adds depth to the framebuffer that AttachColor left bound, with the colour still
         // attached.
         ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth,
                                     0);
         unsupported =
            ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
      }
      if (unsupported) {
         Log_Info("GLQuirk: The host GL driver does NOT support SINT/UINT color and D16 "
                  "depth format combinations.\n");
      }
   }
   GLQuirkCleanup();
   return unsupported;
}


/* A copy right after a clear of the destination must not be lost. */
void
ProbeCopyAfterClear(void)
{
   // The destination is cleared to red and then overwritten by a copy of a grey texture. The right
   // result is 0x7f7f7fff; 0xff0000ff means that the clear won and the copy was lost. Unlike the
   // other probes, this one acts on the extension flag and not on the record.
   bool lost = false;
   if (GLQuirkSetupCopyTest()) {
      static const float red[4] = { 1, 0, 0, 1 };
      // Must directly precede the copy, because the sequence of the two is what is being tested.
      // It reaches slot 0, which the set-up attached as colour 0.
      ulvo_glClearBufferfv(GL_COLOR, 0, red);
      ulvo_glCopyImageSubData(scratch.textures[1], GL_TEXTURE_2D, 0, 0, 0, 0,
                              scratch.textures[0], GL_TEXTURE_2D, 0, 0, 0, 0, SIZE, SIZE, 1);
      ulvo_glBindTexture(GL_TEXTURE_2D, scratch.textures[0]);
      lost = ReadImage(GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8) == 0xff0000ff;
   }
   GLQuirkCleanup();
   if (lost) {
      Log_Info("GLQuirk: The host GL driver fails glCopyImageSubData after glClearBuffer. "
               "Disabling ARB_copy_image.\n");
      ulvoExt_GL_ARB_copy_image.supported = 0;
   }
}


bool
TextureViews(void)
{
   // A view needs immutable storage behind it, so texture views are of use only together with
   // texture storage.
   return ulvoExt_GL_ARB_texture_view.supported && ulvoExt_GL_ARB_texture_storage.supported;
}


bool
TransformFeedback(void)
{
   return ulvoExt_GL_ARB_transform_feedback2.supported &&
          ulvoExt_GL_ARB_transform_feedback3.supported;
}


/* The probes in their order; each key, when set, replaces its probe. */
void
CollectProbes(GLQuirkInfo *r, NvidiaVersion nvidia)
{
   // A field whose extension check fails is mostly left unwritten, so the record must arrive
   // zeroed. Each probe cleans up after itself and does not build on objects from an earlier one.
   const KVRConfig &c = kvrConfig;

   r->cubeMapPboAllowed = Decided(c.kvr_gl_allowBuggyPboForCubemap)
                             ? c.kvr_gl_allowBuggyPboForCubemap != 0
                             : ProbeCubeMapPboAllowed();
   r->getTextureSubImageBroken =
      ulvoExt_GL_ARB_get_texture_sub_image.supported && ProbeGetTextureSubImageBroken();
   if (!TextureViews()) {
      // Without views there is nothing to work around, so the feature counts as working.
      r->textureViewMaxLevelWorks = 1;
   } else {
      r->textureViewMaxLevelWorks = Decided(c.kvr_gl_allowNvidiaBuggyTextureViewMaxLevel)
                                       ? c.kvr_gl_allowNvidiaBuggyTextureViewMaxLevel != 0
                                       : ProbeTextureViewMaxLevelWorks();
   }
   if (TextureViews()) {
      r->buggySRGBView = Decided(c.kvr_gl_buggySRGBView) ? c.kvr_gl_buggySRGBView != 0
                                                          : ProbeSRGBSwap(false);
   }
   if (ulvoExt_GL_ARB_copy_image.supported && ulvoExt_GL_ARB_texture_storage.supported) {
      r->buggySRGBCopy = Decided(c.kvr_gl_buggySRGBCopy) ? c.kvr_gl_buggySRGBCopy != 0
                                                          : ProbeSRGBSwap(true);
   }
   if (TextureViews()) {
      r->cubeMapTextureViewBug = Decided(c.kvr_gl_workaroundNvidiaBuggyCubeMapTextureView)
                                    ? c.kvr_gl_workaroundNvidiaBuggyCubeMapTextureView != 0
                                    : ProbeCubeMapTextureViewBug();
   }
   if (ulvoExt_GL_EXT_texture_sRGB_decode.supported) {
      r->amdSRGBClearBug = Decided(c.kvr_gl_workaroundBuggyAMDSRGBClear)
                              ? c.kvr_gl_workaroundBuggyAMDSRGBClear != 0
                              : ProbeAMDSRGBClear();
      r->nvidiaSRGBClearBug = Decided(c.kvr_gl_hasBuggyNvidiaSRGBClear)
                                 ? c.kvr_gl_hasBuggyNvidiaSRGBClear != 0
                                 : ProbeNvidiaSRGBClear();
   }
   r->vertexIdIncludesBaseVertex = GLQuirkVertexIDIncludesBaseVertex();
   // When feedback or the draw-parameters extension is missing the value cannot be tested, and it
   // is taken to be correct.
   r->baseVertexCorrect = !TransformFeedback() ||
                          !ulvoExt_GL_ARB_shader_draw_parameters.supported ||
                          ProbeBaseVertexCorrect();
   if (ulvoExt_GL_ARB_shader_bit_encoding.supported) {
      r->uintBitwiseIssue = ProbeUintBitwiseIssue();
      // Three sources in order: the key, then the driver version, then the probe. NVIDIA drivers
      // before 418 get the quirk without being tested.
      if (Decided(c.kvr_gl_hasBuggyGLSLMix)) {
         r->buggyGLSLMix = c.kvr_gl_hasBuggyGLSLMix != 0;
      } else if (glManager.isNVIDIA && nvidia.major < 418) {
         r->buggyGLSLMix = 1;
      } else {
         r->buggyGLSLMix = ProbeBuggyGLSLMix();
      }
   }
   r->textureOffsetType = ProbeTextureOffsetType();
   r->intColorWithD16Unsupported = ProbeIntColorWithD16();
   // With the key at 0 the extension is kept untested. With 1 or more, DecideExtensions has
   // already switched it off.
   if (ulvoExt_GL_ARB_copy_image.supported && ulvoExt_GL_ARB_texture_storage.supported &&
       !Decided(c.kvr_gl_hasBuggyCopyImage)) {
      ProbeCopyAfterClear();
   }
   // These two cannot be probed and follow the version alone. Driver 390 gets only the barrier,
   // driver 340 gets the barrier and the nesting limit.
   if (glManager.isNVIDIA && nvidia.major < 430) {
      Log_Info("GLQuirk: Inserting barrier after atomic ops to workaround NVIDIA compiler "
               "bug.\n");
      r->barrierAfterAtomics = 1;
      if (nvidia.major < 346) {
         Log_Info("GLQuirk: Blanking out shaders with more then 23 levels of control flow "
                  "nesting to workaround older NVIDIA driver stack corruption.\n");
         r->blankDeeplyNestedShaders = 1;
      }
   }
}


/* The extension decisions made at every start, before the record is looked up. */
void
DecideExtensions(NvidiaVersion nvidia)
{
   // Extensions are only switched off here, not on. This happens before the probes run, so their
   // extension checks already see the reduced set.
   const KVRConfig &c = kvrConfig;
   if (ulvoExt_GL_ARB_clear_texture.supported) {
      // The default of -1 also disables this extension, with a different log line; a key of 0 is
      // what keeps it.
      if (c.kvr_gl_hasBuggyClearTexture >= 1) {
         Log_Info("GLQuirk: Honored the config option to disable GL_ARB_clear_texture "
                  "extension.\n");
         ulvoExt_GL_ARB_clear_texture.supported = 0;
      } else if (c.kvr_gl_hasBuggyClearTexture == -1) {
         Log_Info("GLQuirk: Disabling buggy GL_ARB_clear_texture extension by default.\n");
         ulvoExt_GL_ARB_clear_texture.supported = 0;
      }
   }
   // The default depends on the driver: -1 switches the extension off for NVIDIA before 397 and
   // keeps it elsewhere. A key of 0 keeps it on those old drivers too.
   if (ulvoExt_GL_ARB_copy_image.supported) {
      if (c.kvr_gl_hasBuggyCopyImage >= 1) {
         Log_Info("GLQuirk: Honored the config option to disable GL_ARB_copy_image "
                  "extension.\n");
         ulvoExt_GL_ARB_copy_image.supported = 0;
      } else if (glManager.isNVIDIA && nvidia.major < 397 && c.kvr_gl_hasBuggyCopyImage != 0) {
         Log_Info("GLQuirk: Disabling buggy nVidia GL_ARB_copy_image extension for396 and "
                  "prior drivers.\n");
         ulvoExt_GL_ARB_copy_image.supported = 0;
      }
   }
   // On AMD anything but 0 disables the extension, so the undecided value -1 does as well.
   if (glManager.isAMD && ulvoExt_GL_ARB_base_instance.supported &&
       c.kvr_gl_hasAMDBuggyBaseInstance != 0) {
      Log_Info("GLQuirk: Disabling buggy AMD GL_ARB_base_instance extension.\n");
      ulvoExt_GL_ARB_base_instance.supported = 0;
   }
}


/* Renderer strings are kept, and matched, on their first 255 characters. */
void
SetRendererName(GLQuirkInfo *record, const char *renderer)
{
   // strncpy adds no terminator when the source fills the limit. Zeroing first and copying one
   // byte less than the size guarantees one.
   memset(record->renderer, 0, sizeof record->renderer);
   strncpy(record->renderer, renderer, sizeof record->renderer - 1);
}

} // namespace


// Works on the texture bound to target on the active unit, so it must be called after the bind.
// The two extension-specific parameters are set only where the extension exists, as GL would
// otherwise raise an error.
void
GLQuirkSetTextureDefaults(uint32 target)
{
   static const float border[4] = { 0, 0, 0, 0 };
   ulvo_glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
   ulvo_glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
   ulvo_glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
   ulvo_glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
   ulvo_glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
   ulvo_glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
   ulvo_glTexParameterf(target, GL_TEXTURE_MIN_LOD, -1000);
   ulvo_glTexParameterf(target, GL_TEXTURE_MAX_LOD, 1000);
   ulvo_glTexParameterf(target, GL_TEXTURE_LOD_BIAS, 0);
   ulvo_glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
   ulvo_glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
   ulvo_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
   // Limits sampling to level 0, which suits the single-level textures. Code that samples deeper
   // levels has to raise it after this call.
   ulvo_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
   if (ulvoExt_GL_EXT_texture_filter_anisotropic.supported) {
      ulvo_glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
   }
   if (ulvoExt_GL_EXT_texture_sRGB_decode.supported) {
      ulvo_glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, GL_DECODE_EXT);
   }
}


// Puts the bindings and pixel-store values that the probes touch into a known state. It deletes
// nothing and needs scratch.savedVertexArray to be set, so GLQuirkCollect reads that first.
void
GLQuirkResetState(void)
{
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   ulvo_glBindVertexArray(scratch.savedVertexArray);
   // With no vertex array bound there is nothing to disable, and a core profile would raise an
   // error for the calls.
   if (scratch.savedVertexArray != 0) {
      for (GLuint i = 0; i < NUM_ATTRIBS; i++) {
         ulvo_glDisableVertexAttribArray(i);
      }
   }
   ulvo_glUseProgram(0);
   ulvo_glBindBuffer(GL_ARRAY_BUFFER, 0);
   ulvo_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
   ulvo_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
   // GL's own default is 4. With 1, rows follow each other without padding.
   ulvo_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   ulvo_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
   ulvo_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
   ulvo_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   ulvo_glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
   // NewTexture binds on whichever unit is active, so this call is what puts the probes' textures
   // on unit 0.
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, 0);
   ulvo_glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
   ulvo_glPointSize(1.0f);
   ulvo_glDisable(GL_FRAMEBUFFER_SRGB);
   ulvo_glDisable(GL_SCISSOR_TEST);
}


// Can follow a set-up that stopped at any point, since only non-zero names are deleted. It also
// wipes the pixels and the status, so a probe has to copy its result to a local variable first.
void
GLQuirkCleanup(void)
{
   if (scratch.framebuffer != 0) {
      ulvo_glDeleteFramebuffers(1, &scratch.framebuffer);
   }
   if (scratch.vertexArray != 0) {
      ulvo_glBindVertexArray(scratch.vertexArray);
      for (GLuint i = 0; i < NUM_ATTRIBS; i++) {
         ulvo_glDisableVertexAttribArray(i);
      }
      ulvo_glBindVertexArray(0);
      ulvo_glDeleteVertexArrays(1, &scratch.vertexArray);
   }
   // Shaders still attached to the program are only marked here; GL frees them together with the
   // program. In the same way a program in use lives on until GLQuirkResetState selects program 0.
   for (GLuint shader : { scratch.vertexShader, scratch.fragmentShader }) {
      if (shader != 0) {
         ulvo_glDeleteShader(shader);
      }
   }
   if (scratch.program != 0) {
      ulvo_glDeleteProgram(scratch.program);
   }
   for (GLuint &buffer : scratch.buffers) {
      if (buffer != 0) {
         ulvo_glDeleteBuffers(1, &buffer);
      }
   }
   for (GLuint &texture : scratch.textures) {
      if (texture != 0) {
         ulvo_glDeleteTextures(1, &texture);
      }
   }
   // Has to outlast the zeroing, as the reset below and those after later probes bind this array
   // again.
   GLint saved = scratch.savedVertexArray;
   scratch = {};
   scratch.savedVertexArray = saved;
   GLQuirkResetState();
}


// Leaves the program, the quad, the target and the view bound and ready to draw. On FALSE some
// objects may exist already, so the caller runs GLQuirkCleanup in both cases.
Bool
GLQuirkSetupTextureViewTest(void)
{
   static const char fragment[] =
      "#version 150\nuniform sampler2D s;\nout vec4 fragColor0;\n"
      "void main() { fragColor0 = texelFetch(s, ivec2(0, 0), 0); }\n";
   BeginProbe();
   if (!BindTarget()) {
      return FALSE;
   }
   GLuint levels = NewStorage2D(0, GL_RGBA8, 6);
   if (levels == 0) {
      return FALSE;
   }
   // Level n is filled with colours[n], so the colour that is drawn tells which level was sampled.
   // The six levels run from 32 texels down to 1.
   for (GLint level = 0; level < 6; level++) {
      Fill2D(GL_TEXTURE_2D, level, colours[level], GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
   }
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 5);
   ulvo_glGenTextures(1, &scratch.textures[2]);
   if (scratch.textures[2] == 0) {
      return FALSE;
   }
   // Starts at level 3 and takes one level and one layer, so level 0 of the view is the 4 x 4
   // image holding 0x00ffffff.
   ulvo_glTextureView(scratch.textures[2], GL_TEXTURE_2D, levels, GL_RGBA8, 3, 1, 0, 1);
   ulvo_glBindTexture(GL_TEXTURE_2D, scratch.textures[2]);
   GLQuirkSetTextureDefaults(GL_TEXTURE_2D);
   if (!MakeProgram(VERTEX_QUAD, fragment) || !MakeQuad()) {
      return FALSE;
   }
   // The sampler uniform is not set: it starts as 0 after linking, and the view is bound on unit
   // 0.
   ulvo_glUseProgram(scratch.program);
   return TRUE;
}


Bool
GLQuirkSetupMixTest(Bool bitwise)
{
   // Traced by channel: the bits of v0 are zero in x and y and non-zero in z and w, so the
   // selector is (false, false, true, true). That takes x and y from v1 and z and w from v2,
   // giving (NaN, 1, 0, 1), the value ProbeBuggyGLSLMix expects. In the second shader m is 0 or
   // 0xffffffff per channel and picks the same bits.
   static const char *const fragments[2] = {
      "#version 150\n#extension GL_ARB_shader_bit_encoding : enable\n"
      "out vec4 fragColor0;\n"
      "void main() {\n"
      "   float nan = uintBitsToFloat(0x7fc00000u);\n"
      "   vec4 v0 = vec4(0.0, 0.0, -1.0, nan);\n"
      "   vec4 v1 = vec4(nan, 1.0, 0.5, 0.0);\n"
      "   vec4 v2 = vec4(0.5, nan, 0.0, 1.0);\n"
      "   fragColor0 = mix(v1, v2, bvec4(floatBitsToUint(v0)));\n"
      "}\n",
      "#version 150\n#extension GL_ARB_shader_bit_encoding : enable\n"
      "out vec4 fragColor0;\n"
      "void main() {\n"
      "   float nan = uintBitsToFloat(0x7fc00000u);\n"
      "   vec4 v0 = vec4(0.0, 0.0, -1.0, nan);\n"
      "   vec4 v1 = vec4(nan, 1.0, 0.5, 0.0);\n"
      "   vec4 v2 = vec4(0.5, nan, 0.0, 1.0);\n"
      "   uvec4 m = uvec4(notEqual(floatBitsToUint(v0), uvec4(0u))) * 0xffffffffu;\n"
      "   fragColor0 = uintBitsToFloat((floatBitsToUint(v1) & ~m) | (floatBitsToUint(v2) & m));\n"
      "}\n",
   };
   BeginProbe();
   // A float target is needed because an 8-bit one could not hold the NaN.
   GLuint target = NewStorage2D(0, GL_RGBA32F);
   if (target == 0 || !AttachColor(GL_TEXTURE_2D, target) ||
       !MakeProgram(VERTEX_QUAD, fragments[bitwise ? 1 : 0]) || !MakeQuad()) {
      return FALSE;
   }
   ulvo_glUseProgram(scratch.program);
   return TRUE;
}


Bool
GLQuirkSetupCopyTest(void)
{
   BeginProbe();
   GLuint first = NewStorage2D(0, GL_RGBA8);
   GLuint second = NewStorage2D(1, GL_RGBA8);
   if (first == 0 || second == 0) {
      return FALSE;
   }
   // The second texture was created last and is still bound, so the grey goes into the source of
   // the copy. The first is the destination and gets its content from the clear.
   Fill2D(GL_TEXTURE_2D, 0, 0x7f7f7fff, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8);
   return AttachColor(GL_TEXTURE_2D, first);
}


// Captures gl_VertexID from four kinds of draw and decides by the indexed draw with a base vertex.
// The indices are 2 and 1 and the base is 2, so the shader sees 4 and 3 if the base is included, 2
// and 1 if not. Without transform feedback the answer is FALSE.
Bool
GLQuirkVertexIDIncludesBaseVertex(void)
{
   static const char vertex[] =
      "#version 150\nout ivec2 id;in vec4 Attr0;void main() {id = ivec2(gl_VertexID);"
      "gl_Position = Attr0;}";
   static const GLuint elements[2] = { 2, 1 };
   if (!TransformFeedback()) {
      return FALSE;
   }
   bool includes = false;
   BeginProbe();
   // MakeQuad has to come before the index buffer: it binds the vertex array that records the
   // element binding, and it uses buffer slot 0.
   if (BindTarget() && MakeProgram(vertex, FRAGMENT_WHITE, { "id" }) && MakeQuad() &&
       NewBuffer(1, GL_ELEMENT_ARRAY_BUFFER, sizeof elements, elements, GL_STATIC_DRAW) &&
       NewBuffer(2, GL_TRANSFORM_FEEDBACK_BUFFER, 2048, NULL, GL_STREAM_READ)) {
      ulvo_glUseProgram(scratch.program);
      ulvo_glViewport(0, 0, SIZE, SIZE);
      for (int capture = 0; capture < 4; capture++) {
         // Each capture writes two points of two 32-bit integers, 16 bytes in all. Capture n
         // therefore starts at integer 4n: capture 2 at 8 and capture 3 at 12, the offsets used
         // below.
         ulvo_glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, scratch.buffers[2], 16 * capture,
                                16);
         ulvo_glBeginTransformFeedback(GL_POINTS);
         switch (capture) {
         case 0: ulvo_glDrawArrays(GL_POINTS, 3, 2); break;
         case 1: ulvo_glDrawArraysInstancedARB(GL_POINTS, 3, 1, 2); break;
         case 2: ulvo_glDrawElementsBaseVertex(GL_POINTS, 2, GL_UNSIGNED_INT, NULL, 2); break;
         default:
            // One index drawn for two instances, so both points show the same ID: 4 and 4, or 2
            // and 2.
            ulvo_glDrawElementsInstancedBaseVertex(GL_POINTS, 1, GL_UNSIGNED_INT, NULL, 2, 2);
            break;
         }
         ulvo_glEndTransformFeedback();
      }
      ulvo_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
      // Unbinding the indexed point also cleared the general one, which the map needs.
      ulvo_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, scratch.buffers[2]);
      const int32 *ids = (const int32 *)MapRead(GL_TRANSFORM_FEEDBACK_BUFFER);
      if (ids != NULL) {
         /* Each capture: two points of (x, y); the x values decide. */
         const int32 *elementsBase = ids + 8;
         const int32 *instancedBase = ids + 12;
         if (elementsBase[0] == 4 && elementsBase[2] == 3) {
            includes = true;
         } else if (!(elementsBase[0] == 2 && elementsBase[2] == 1)) {
            Log_Info("GLQuirk: Index values in drawElementsBaseVertex are completely "
                     "invalid.\n");
         }
         // This capture is only checked for plausible values and logged; it does not change the
         // answer.
         bool fours = instancedBase[0] == 4 && instancedBase[2] == 4;
         bool twos = instancedBase[0] == 2 && instancedBase[2] == 2;
         if (!fours && !twos) {
            Log_Info("GLQuirk: Index values in drawElementsInstancedBaseVertex are completely "
                     "invalid.\n");
         }
         ulvo_glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
      }
      ulvo_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
   }
   GLQuirkCleanup();
   if (includes) {
      Log_Info("%s: GLQuirk: The host GL driver includes BaseVertex in its gl_VertexID "
               "values.\n", "GLQuirkVertexIDIncludesBaseVertex");
   } else {
      Log_Info("%s: The host GL driver does not include BaseVertex in its gl_VertexID "
               "values.\n", "GLQuirkVertexIDIncludesBaseVertex");
   }
   return includes;
}


// Expects a zeroed record with the renderer name already in it. The vertex array binding must be
// read before the first reset, because that reset binds it again. The finished record is also
// copied to glManager.quirks.
void
GLQuirkCollect(GLQuirkInfo *record)
{
   NvidiaVersion nvidia = { 0, 0 };
   Ulvo_GetNvidiaDriverVersion(&nvidia.major, &nvidia.minor);

   scratch = {};
   ulvo_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &scratch.savedVertexArray);
   GLQuirkResetState();
   record->nvidiaGpuFreezingBug = kvrConfig.kvr_gl_hasNvidiaGpuFreezingBug ? 1 : 0;
   CollectProbes(record, nvidia);
   record->used = 1;
   glManager.quirks = *record;
   GLQuirkCleanup();

   /* The probes set state behind the cache's back: bring it back in line. */
   ulvo_glUseProgram(0);
   // The program was changed by direct GL calls, so the cached name is set to the 0 that GL now
   // has.
   glStateCache.program = 0;
   GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, FALSE);
   // Cache and GL are both set to off so that they agree. The dirty bits below then mark the
   // scissor render state as needing to be applied again.
   glStateCache.scissorTest = 0;
   ulvo_glDisable(GL_SCISSOR_TEST);
   glManager.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   glManager.dirty.renderStateMask |= 1ull << SHIM_RS_SCISSORTESTENABLE;
   GLStateBlock block;
   GLStateBlock_Init(&block);
   GLStateBlock_Apply(&block);
   GLState_ResetBufferBindings();
}


// Runs at each start. The extension decisions come first and are made whether or not a record
// exists; then the record is copied from the cache, or collected into the first free entry.
void
GLQuirk_Check(void)
{
   const char *renderer = (const char *)ulvo_glGetString(GL_RENDERER);
   // The string functions below cannot take NULL, so a failed query is treated as an empty name.
   if (renderer == NULL) {
      renderer = "";
   }
   size_t length = std::min(strlen(renderer), (size_t)GLQUIRK_RENDERER_SIZE - 1);

   NvidiaVersion nvidia = { 0, 0 };
   Ulvo_GetNvidiaDriverVersion(&nvidia.major, &nvidia.minor);
   DecideExtensions(nvidia);

   for (GLQuirkInfo &record : glQuirkCache) {
      // Records fill from the front, so the first unused one ends the search: no match can lie
      // behind it. Being a reference, it is filled in place and serves later starts.
      if (!record.used) {
         SetRendererName(&record, renderer);
         GLQuirkCollect(&record);
         Log_Info("%s: Collected GLQuirk on gpu %s\n", "GLQuirk_Check", record.renderer);
         return;
      }
      if (strncmp(record.renderer, renderer, length) == 0) {
         glManager.quirks = record;
         Log_Info("%s: GLManager has GLQuirk info for gpu %s, only set up untestable "
                  "quirks.\n", "GLQuirk_Check", record.renderer);
         return;
      }
   }

   /* Every record is taken: probe again at every start, without caching. */
   GLQuirkInfo record = {};
   SetRendererName(&record, renderer);
   // The local record starts zeroed, as CollectProbes requires. It is dropped on return, and only
   // the copy in glManager.quirks remains.
   GLQuirkCollect(&record);
   Log_Info("%s: Collected GLQuirk on gpu %s\n", "GLQuirk_Check", record.renderer);
}
