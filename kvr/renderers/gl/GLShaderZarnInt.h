/*
 * GLShaderZarnInt.h --
 *
 *    The GLSL generator's definition-time half: one walk over an
 *    intermediate-form program that turns it into two texts kept in the
 *    shader record, the declarations (opcode helpers, temporaries,
 *    indexable arrays, shared memory, the immediate constant buffer,
 *    layout lines) and the body (shader_fn or the hull phase functions,
 *    and the subroutines). The link step adds the version, the interfaces
 *    and main() in front of them.
 *
 *    Runs without GL: it reads only the GLSL level, vendor and quirk flags
 *    of glManager. Translation problems are logged and never stop the
 *    definition; a broken invariant of the intermediate form ends the
 *    process.
 */

#ifndef GL_SHADER_ZARN_INT_H
#define GL_SHADER_ZARN_INT_H

#include "dynbuf.h"
#include "shaderParseSM4.h"
#include "GLShaderTypesInt.h"

struct GLShaderZarnOpCtx;
typedef void (*GLShaderZarnHandler)(struct GLShaderZarnOpCtx *ctx);

/* ZarnGLSLOpInfo.kind. */
#define GLSHADER_OP_SPECIAL   0u   /* the handler does everything */
#define GLSHADER_OP_VECTOR    1u   /* a vec4 expression, masked by the destination */
#define GLSHADER_OP_DOT       2u   /* a scalar expression, widened to the destination */

/* One row of the op table, indexed by opcode. */
typedef struct ZarnGLSLOpInfo {
   uint32 statementOp;            /* the handler writes whole statements */
   uint32 kind;                   /* GLSHADER_OP_* */
   GLShaderZarnHandler handler;   /* NULL: the generic call form */
   uint32 sourceCount;
   uint32 intSourceMask;          /* bit i: source i negates as an integer */
   const char *glslName;
   const char *helperText;        /* added once per program */
} ZarnGLSLOpInfo;

/* The master op table and the working copy that translation reads. */
extern const ZarnGLSLOpInfo (&GLShaderZarnOpTable)[ZARN_OPCODE_COUNT];
extern ZarnGLSLOpInfo GLShaderZarnWorkingOpTable[ZARN_OPCODE_COUNT];

/* The register naming table of a stage: ZARN_FILE_COUNT patterns, "" for none. */
const char *const *GLShaderZarnGetNamingTable(uint32 stage);
/* The stage's letter in generated names, "vpghdc". */
char GLShaderZarnStageLetter(uint32 stage);

/*
 * Copies the master op table into the working one and applies the helper
 * overrides that the GL manager's GLSL level and quirk flags select.
 */
void GLShaderZarn_InitOpTable(void);

/*
 * Scans the program into the record and walks it (TranslateBody). A
 * program that the scanner refuses keeps empty texts, so that its
 * programs fail to link and the program layer reports it. signatures are
 * the SM4 program whose signature lists name the semantics of
 * declarations without one, or NULL.
 */
Bool GLShaderZarn_TranslateShader(GLShaderZarnShader *shader, uint32 stage,
                                  const uint32 *program, const SM4Program *signatures);

/*
 * The walk. FALSE when the program header is unusable (the record keeps
 * no texts); TRUE otherwise, also when translation was cut short or the
 * shader blanked.
 */
Bool TranslateBody(uint32 stage, GLShaderZarnShader *shader, const uint32 *program,
                   const SM4Program *signatures);

/* The three signature lists as text, freed by the caller with free(). */
char *GLShaderZarn_DumpSignatures(const SM4Program *signatures);

/* Frees the record's texts and defined constants (memory group 49). */
void GLShaderZarnFreeTexts(GLShaderZarnShader *shader);
/* Keeps a copy of the float constants the program defines itself (count capped at 256). */
void GLShaderZarnSetDefinedConsts(GLShaderZarnShader *shader,
                                  const struct StateRefDefinedConst *consts, uint32 count);
/* Replaces the record's texts by copies of the two buffers. */
void GLShaderZarnStoreTexts(GLShaderZarnShader *shader, const DynBuf *declarations,
                            const DynBuf *body);

/*
 * Takes the next free slot of the kind for register reg, or NULL: at the
 * kind's limit (logged, except for a geometry program's outputs), or when
 * the register was declared before, in which case the interpolation
 * nibble and the component mask are merged into its slot. A packed
 * declaration (another varying in components the register's slots leave
 * free) takes a slot of its own beside them. A dry run only answers
 * whether a slot would be taken (a non-NULL dummy) and records nothing.
 * Geometry outputs keep one slot per register and stream.
 */
GLShaderZarnSlot *AddRegisterDeclaration(GLShaderZarnStageInfo *info, uint32 kind, uint32 reg,
                                         uint32 stream, uint32 interpolation, uint32 mask,
                                         Bool packed, Bool dryRun);

/*
 * TRUE when a hull or domain program's O array must stay at 31 registers:
 * NVIDIA drivers up to major version 417 crash on larger ones. Logged once
 * per stage kind.
 */
Bool GLShaderZarnhasNvidiaTessAttribBug(uint32 stage, Bool hasPrevious, uint32 inputRegisters,
                                        uint32 outputRegisters);

/* Builds the interface name tables of the link step (once, at initialisation). */
void GLShaderZarn_InitSemanticTables(void);

/*
 * The link-time text of one stage, to be compiled in front of the
 * record's declarations and body: the version and extension lines, the
 * register variables, the interfaces towards prev (the previous stage's
 * record, or NULL) and the next stage, main() and the resource helpers.
 * pixel is the pixel stage's record or NULL. Freed by the caller from
 * KVRMEMPOOL_GLTRANSIENT.
 */
char *GLShaderZarn_AssembleStage(const GLShaderZarnShader *shader, const GLShaderZarnShader *prev,
                                 const GLShaderZarnShader *pixel,
                                 const GLShaderZarnPipelineKey *key,
                                 const GLShaderZarnLinkRecord *link);

/*
 * One vertex-stage output as a generated geometry stage passes it on:
 * the input it reads (an array) and the pixel-bound output it writes, ""
 * when the pixel side has no varying for it.
 */
typedef struct GLShaderZarnPassVarying {
   char in[256];
   char out[256];
   const char *inType;
   const char *outType;
   const char *qualifier;         /* interpolation of the output */
   uint8 semantic;
} GLShaderZarnPassVarying;

/* The outputs of vs other than the position and clip distances, in slot order. */
uint32 GLShaderZarnPassVaryings(const GLShaderZarnStageInfo *vs, const GLShaderZarnStageInfo *pixel,
                                GLShaderZarnPassVarying out[GLSHADER_MAX_OUTPUT_SLOTS]);

/*
 * The name the program layer binds to the location of vertex input
 * input (an index into info's inputs); FALSE for a built-in.
 */
Bool GLShaderZarnAttribName(const GLShaderZarnStageInfo *info, uint32 input, char out[256]);
/*
 * The varying that output slot output (an index into shader's outputs)
 * of the last stage before the rasteriser is written to, for transform
 * feedback: the position is the stream's captured position.
 */
void GLShaderZarnOutputName(const GLShaderZarnShader *shader, const GLShaderZarnPipelineKey *key,
                            uint32 output, char out[256]);

/* The formats a pulled vertex register is read in (attr_type 1..42). */
#define GLSHADER_PULL_FORMATS 42u
typedef struct GLShaderZarnPullFormat {
   const char *text;              /* sets attrValue, intAttrValue or uintAttrValue */
   uint32 kind;                   /* 0 float, 1 signed, 2 unsigned result */
} GLShaderZarnPullFormat;
extern const GLShaderZarnPullFormat (&GLShaderZarnPullFormats)[GLSHADER_PULL_FORMATS];
/* The byte-reading macros and halfToFloat that the rows use. */
extern const char GLShaderZarnPullHelpers[];

#ifdef __cplusplus
#include <string>
/*
 * The 42 format blocks of pulled register reg into attrValue, for an
 * input of component type 0 float, 1 signed, 2 unsigned.
 */
void GLShaderZarnPullConversions(std::string &out, int reg, uint32 componentType);
/*
 * Appends the register variables, constant uniforms and resource helpers
 * (samplers, their macros and conversions, views) of vertex program vs,
 * for a generated stage that runs its body.
 */
void GLShaderZarnAppendVertexEnv(std::string &out, const GLShaderZarnShader *vs,
                                 const GLShaderZarnPipelineKey *key,
                                 const GLShaderZarnLinkRecord *link);
/* Appends the extension lines of a stage, for a text right after its version line. */
void GLShaderZarnAppendExtensions(std::string &out, uint32 stage);
/* Appends xform_adjust_coordinate_system for the key. */
void GLShaderZarnAppendAdjust(std::string &out, const GLShaderZarnPipelineKey *key);
#endif

/*
 * The generated geometry stage that draws each point (or each vertex of a
 * triangle, pointsInput FALSE, for the point fill mode) as a screen-aligned
 * quad with fs_PointCoord0. vs is the vertex stage, pixel the pixel stage
 * or NULL. Freed by the caller from KVRMEMPOOL_GLTRANSIENT.
 */
char *GLShaderZarn_BuildPointSpriteGS(const GLShaderZarnStageInfo *vs,
                                      const GLShaderZarnStageInfo *pixel,
                                      const GLShaderZarnPipelineKey *key,
                                      const GLShaderZarnLinkRecord *link, Bool pointsInput);

/*
 * The generated geometry stage of wide, antialiased or stippled lines;
 * *wide tells whether it widens the lines. Freed by the caller from
 * KVRMEMPOOL_GLTRANSIENT.
 */
char *GLShaderZarn_BuildLineGS(const GLShaderZarnShader *vs, const GLShaderZarnStageInfo *pixel,
                               const GLShaderZarnLinkRecord *link,
                               const GLShaderZarnPipelineKey *key, Bool *wide);

#endif /* GL_SHADER_ZARN_INT_H */
