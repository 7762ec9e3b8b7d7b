/*
 * GLShaderTypesInt.h --
 *
 *    The records of the GLSL generator that the program layer, the stage
 *    assembly and the translation walk share: the shader record kept per
 *    defined host shader and the stage info that the walk fills from the
 *    program's declarations and instructions and the link step reads.
 *
 *    Every GLSL value the generator writes is a vec4 of 32-bit words;
 *    integers and booleans travel as bits, a double takes two words.
 */

#ifndef GL_SHADER_TYPES_INT_H
#define GL_SHADER_TYPES_INT_H

#include "svga3dFormat.h"
#include "vm_assert.h"
#include "vm_basic_types.h"
#include "zarnScan.h"

#define GLSHADER_MAX_INPUT_SLOTS    32u
#define GLSHADER_MAX_OUTPUT_SLOTS   32u
#define GLSHADER_MAX_PATCH_SLOTS    32u
#define GLSHADER_MAX_TESS_SLOTS     6u
#define GLSHADER_MAX_CONSTANT_BUFFERS 16u
#define GLSHADER_MAX_RESOURCES      128u
#define GLSHADER_MAX_VIEWS          64u
#define GLSHADER_MAX_SAMPLERS       16u
/* Slot registers are one byte: declarations above it are refused. */
#define GLSHADER_MAX_SLOT_REGISTER  255u

/* AddRegisterDeclaration's kinds, and the bit sets of declared registers. */
typedef enum GLShaderZarnSlotKind {
   GLSHADER_SLOT_INPUT = 0,
   GLSHADER_SLOT_OUTPUT = 1,
   GLSHADER_SLOT_TESS_FACTOR = 2,
   GLSHADER_SLOT_PATCH_CONSTANT = 3,
   GLSHADER_SLOT_KINDS = 4,
} GLShaderZarnSlotKind;

/*
 * One declared input, output, patch constant or tessellation factor.
 * semantic: bits 0-5 the ZarnSemantic (35 when the declaration has none),
 * bits 6-7 the geometry stream of an output. maskInterp: the component
 * mask in the high nibble, the interpolation in the low one.
 */
typedef struct GLShaderZarnSlot {
   uint8 reg;
   uint8 semantic;
   uint8 semanticIndex;
   uint8 maskInterp;
} GLShaderZarnSlot;

#define GLSHADER_SLOT_SEMANTIC(slot)  ((slot).semantic & 0x3Fu)
#define GLSHADER_SLOT_STREAM(slot)    ((uint32)(slot).semantic >> 6)
#define GLSHADER_SLOT_MASK(slot)      ((uint32)(slot).maskInterp >> 4)
#define GLSHADER_SLOT_INTERP(slot)    ((slot).maskInterp & 0xFu)

/*
 * The component type of an input, GLShaderZarnStageInfo.inputTypes, as
 * the vertex-pulling conversions take it; from the signature, whose
 * numbering is 1 unsigned, 2 signed and 3 float (0 not given).
 */
#define GLSHADER_COMPONENT_FLOAT   0u
#define GLSHADER_COMPONENT_SINT    1u
#define GLSHADER_COMPONENT_UINT    2u
#define GLSHADER_SIGNATURE_UINT    1u
#define GLSHADER_SIGNATURE_SINT    2u
#define GLSHADER_SIGNATURE_FLOAT   3u

/* Bits of GLShaderZarnStageInfo.samplerUsage, one per sampling family. */
#define GLSHADER_USE_SAMPLE        0x0002u
#define GLSHADER_USE_SAMPLE_B      0x0004u
#define GLSHADER_USE_SAMPLE_C      0x0008u
#define GLSHADER_USE_SAMPLE_C_LZ   0x0010u
#define GLSHADER_USE_SAMPLE_D      0x0020u
#define GLSHADER_USE_SAMPLE_L      0x0040u
#define GLSHADER_USE_GATHER4       0x0080u
#define GLSHADER_USE_GATHER4_C     0x0100u
#define GLSHADER_USE_GATHER4_PO    0x0200u
#define GLSHADER_USE_GATHER4_PO_C  0x0400u
#define GLSHADER_USE_LOD           0x0800u
#define GLSHADER_USE_FAMILIES      12u

/* GLShaderZarnStageInfo.depthOutput. */
#define GLSHADER_DEPTH_NONE        0u
#define GLSHADER_DEPTH_ANY         1u
#define GLSHADER_DEPTH_GREATER     2u
#define GLSHADER_DEPTH_LESS        3u

/* Bits of GLShaderZarnStageInfo.threadIds. */
#define GLSHADER_TID               0x1u
#define GLSHADER_TID_GROUP         0x2u
#define GLSHADER_TID_IN_GROUP      0x4u
#define GLSHADER_TID_FLATTENED     0x8u

/*
 * What the walk learns of one program: its interface slots, the
 * resources, views, samplers and constant buffers it declares, its
 * properties, and the system values and features it uses.
 */
typedef struct GLShaderZarnStageInfo {
   uint32 stage;                  /* ZarnProgramType */

   GLShaderZarnSlot inputs[GLSHADER_MAX_INPUT_SLOTS];
   GLShaderZarnSlot outputs[GLSHADER_MAX_OUTPUT_SLOTS];
   GLShaderZarnSlot patchConstants[GLSHADER_MAX_PATCH_SLOTS];
   GLShaderZarnSlot tessFactors[GLSHADER_MAX_TESS_SLOTS];
   uint8 inputTypes[GLSHADER_MAX_INPUT_SLOTS];    /* GLSHADER_COMPONENT_*, by input slot */
   uint32 inputCount;
   uint32 outputCount;
   uint32 patchConstantCount;
   uint32 tessFactorCount;
   /* Registers 0-255 already declared, one set per slot kind. */
   uint32 declared[GLSHADER_SLOT_KINDS][8];
   uint32 inputRegisters;         /* V registers: highest + 1 */
   uint32 outputRegisters;        /* O registers */
   uint32 patchRegisters;         /* patch constants */
   uint32 outputControlPoints;    /* OUTPUT_CONTROL_POINT registers */

   uint8 resourceDims[GLSHADER_MAX_RESOURCES];    /* ZarnResourceDim; raw 11, structured 12 */
   uint8 resourceReturns[GLSHADER_MAX_RESOURCES]; /* ZarnReturnType of x */
   uint32 resourceStrides[GLSHADER_MAX_RESOURCES];/* structured: bytes */
   uint64 declaredResources[2];
   uint8 viewDims[GLSHADER_MAX_VIEWS];            /* the same kinds as resources */
   uint8 viewReturns[GLSHADER_MAX_VIEWS];
   uint32 viewStrides[GLSHADER_MAX_VIEWS];
   uint64 declaredViews;
   uint16 declaredSamplers;
   uint16 comparisonSamplers;
   uint64 comparedResources[2];   /* resources read through a comparison sampler */
   uint32 constantBufferSizes[GLSHADER_MAX_CONSTANT_BUFFERS]; /* in vectors */
   uint16 declaredConstantBuffers;
   uint16 boundedConstantBuffers; /* slots loaded through ldbounded_ */

   uint32 samplerUsage;           /* GLSHADER_USE_* */
   /* Per family (bit number of its GLSHADER_USE_ bit): the dimensions used. */
   uint16 samplerUsageDims[GLSHADER_USE_FAMILIES];

   uint32 gsInputPrimitive;
   uint32 gsOutputPrimitive;
   uint32 gsMaxOutputVertices;
   uint32 gsInstanceCount;
   uint8 streamMask;              /* streams named by output primitives */

   uint32 inputControlPointCount;
   uint32 outputControlPointCount;
   uint32 tessDomain;
   uint32 tessPartitioning;
   uint32 tessOutputPrimitive;
   uint32 maxTessFactorBits;
   uint32 forkInstanceCount;
   uint32 joinInstanceCount;
   uint32 hullPhaseCount;         /* fork and join phase functions */
   uint8 hasControlPointPhase;
   uint32 pixelCenter;
   uint32 fsKind;
   uint32 threadGroupSize[3];
   uint32 indexRanges;

   uint8 usesPrimitiveId;
   uint8 usesDomainPoint;
   uint8 depthOutput;             /* GLSHADER_DEPTH_* */
   uint8 usesInputCoverage;
   uint8 usesOutputCoverage;
   uint8 usesControlPointId;
   uint8 usesGSInstanceId;
   uint8 usesForkInstanceId;
   uint8 usesJoinInstanceId;
   uint8 threadIds;               /* GLSHADER_TID_* */
   uint8 usesCycleCounter;
   uint8 usesSampleInfo;
   uint8 usesDoubles;
   uint8 dynamicConstantBuffers;
   uint8 readsOutputControlPoints;
   uint8 multipleStreams;
   uint8 patchInputWithoutTess;
   uint8 earlyFragmentTests;
   uint8 functionTables;          /* function tables or interfaces */
   uint64 coherentViews;          /* views declared globally coherent */
} GLShaderZarnStageInfo;

/*
 * One defined host shader: the two texts of the walk (memory group 49,
 * owned by the record), the highest constant indices used, what the walk
 * learnt, and the scan that preceded it.
 */
typedef struct GLShaderZarnShader {
   char *declarations;
   char *body;
   int32 maxFloatConst;           /* highest index, -1 when none */
   int32 maxIntConst;
   int32 maxBoolConst;
   int32 maxScratchConst;
   GLShaderZarnStageInfo info;
   ZarnScanInfo scan;
   ZarnScanInterfaceTable interfaces;
   ZarnScanBindingTable bindings;
   uint32 scratchTemps;           /* temporaries the translation added */
   /* The programs that use the shader in any stage, linked through their stage entries. */
   struct GLProgram *programs;
   uint32 programCount;
   /*
    * The float constants the program defines itself, which replace the
    * guest's values of their registers (memory group 49, owned with the
    * texts); NULL when none.
    */
   struct StateRefDefinedConst *definedConsts;
   uint32 definedConstCount;
} GLShaderZarnShader;

/* Base-vertex modes of a draw: direct, indirect not indexed, indirect indexed. */
#define GLSHADER_BASE_VERTEX_DIRECT           0u
#define GLSHADER_BASE_VERTEX_INDIRECT         1u
#define GLSHADER_BASE_VERTEX_INDIRECT_INDEXED 2u

/*
 * How a patch list of a control-point count no GL primitive has reaches a
 * geometry program: a first pass with the vertex program alone stores
 * every vertex's output registers in the patch buffer, and the geometry
 * program of the second pass loads its input vertices from there.
 */
#define GLSHADER_PATCH_NONE    0u
#define GLSHADER_PATCH_CAPTURE 1u    /* the vertex program of the first pass */
#define GLSHADER_PATCH_ROUTED  2u    /* the program whose geometry stage loads them */

/*
 * The pipeline as the link step sees it: the bound shader records of the
 * six stages and the fixed-function flags of the draw.
 */
typedef struct GLShaderZarnPipelineKey {
   const GLShaderZarnShader *shaders[6];
   uint8 lineStipple;
   uint8 lineAA;
   uint8 wideLines;
   uint8 pointSprites;
   uint8 alphaThreshold;
   uint8 discardAll;
   uint8 clipPlanes;
   uint8 halfPixel;
   uint8 baseVertexMode;          /* GLSHADER_BASE_VERTEX_* */
   uint8 streamOutPosition;       /* streams whose output captures the position */
   uint8 polyline;                /* stippled lines drawn as polylines of uniform points */
   uint8 patchMode;               /* GLSHADER_PATCH_* */
} GLShaderZarnPipelineKey;

/* GLShaderZarnLinkRecord.targetTypes. */
#define GLSHADER_TARGET_FLOAT 0u
#define GLSHADER_TARGET_SINT  1u
#define GLSHADER_TARGET_UINT  2u

/*
 * What the program layer knows of one stage's bindings: the render
 * targets' conversion kinds and types, and per texture slot whether a
 * usable view is bound, its conversion kind and whether it is sRGB.
 */
typedef struct GLShaderZarnLinkRecord {
   uint8 targetConversions[8];    /* CONVERTOUTPUT kinds 0-9 */
   uint8 targetTypes[8];          /* GLSHADER_TARGET_* */
   uint64 boundTextures[2];
   uint8 textureConversions[GLSHADER_MAX_RESOURCES];
   uint64 srgbTextures;           /* slots 0-63 */
   uint64 swizzledTextures[2];    /* views that swizzle by themselves */
   uint64 offsetBuffers[2];       /* buffer views that do not start at element 0 */
   /* Unordered-access views, by slot. */
   uint64 boundViews;             /* a usable view is bound */
   uint32 viewFormats[GLSHADER_MAX_VIEWS];   /* SVGA3dSurfaceFormat of the bound view */
   uint8 viewUnits[GLSHADER_MAX_VIEWS];      /* image units */
   uint64 coherentViews;          /* globally coherent views */
   uint64 counterViews;           /* views with a hidden counter */
   uint8 counterBindings[GLSHADER_MAX_VIEWS];/* atomic counter buffer bindings */
} GLShaderZarnLinkRecord;

/* The type of an image format's texels, as the image variable's prefix takes it. */
#define GLSHADER_IMAGE_FLOAT 0u
#define GLSHADER_IMAGE_SINT  1u
#define GLSHADER_IMAGE_UINT  2u

typedef struct GLShaderZarnImageFormat {
   const char *layout;            /* the format layout qualifier */
   uint32 type;                   /* GLSHADER_IMAGE_* */
} GLShaderZarnImageFormat;

/*
 * The image format qualifier of a view format. A typeless format takes the
 * 32-bit-per-channel form of the program's type (returnType, a
 * ZarnReturnType) with its channel count; a format that has no image
 * equivalent is a broken invariant of the caller.
 */
static inline GLShaderZarnImageFormat
GLShaderZarnGetImageFormat(uint32 format, uint32 returnType)
{
   const uint32 byType = returnType == ZARN_RETURN_SINT ? GLSHADER_IMAGE_SINT :
                         returnType == ZARN_RETURN_UINT ? GLSHADER_IMAGE_UINT :
                                                          GLSHADER_IMAGE_FLOAT;
   static const char *const kTypeless[3][3] = {
      { "rgba32f", "rg32f", "r32f" },
      { "rgba32i", "rg32i", "r32i" },
      { "rgba32ui", "rg32ui", "r32ui" },
   };
   GLShaderZarnImageFormat f = { NULL, GLSHADER_IMAGE_FLOAT };
   switch (format) {
   case SVGA3D_R32G32B32A32_FLOAT: f.layout = "rgba32f"; break;
   case SVGA3D_R16G16B16A16_FLOAT: f.layout = "rgba16f"; break;
   case SVGA3D_R32G32_FLOAT: f.layout = "rg32f"; break;
   case SVGA3D_R16G16_FLOAT: f.layout = "rg16f"; break;
   case SVGA3D_R11G11B10_FLOAT: f.layout = "r11f_g11f_b10f"; break;
   case SVGA3D_R32_FLOAT: f.layout = "r32f"; break;
   case SVGA3D_R16_FLOAT: f.layout = "r16f"; break;
   case SVGA3D_R16G16B16A16_UNORM: f.layout = "rgba16"; break;
   case SVGA3D_R10G10B10A2_UNORM: f.layout = "rgb10_a2"; break;
   case SVGA3D_R8G8B8A8_UNORM: f.layout = "rgba8"; break;
   case SVGA3D_B8G8R8A8_UNORM: f.layout = "rgba8"; break;
   case SVGA3D_R16G16_UNORM: f.layout = "rg16"; break;
   case SVGA3D_R8G8_UNORM: f.layout = "rg8"; break;
   case SVGA3D_R16_UNORM: f.layout = "r16"; break;
   case SVGA3D_R8_UNORM: f.layout = "r8"; break;
   case SVGA3D_R16G16B16A16_SNORM: f.layout = "rgba16_snorm"; break;
   case SVGA3D_R8G8B8A8_SNORM: f.layout = "rgba8_snorm"; break;
   case SVGA3D_R16G16_SNORM: f.layout = "rg16_snorm"; break;
   case SVGA3D_R8G8_SNORM: f.layout = "rg8_snorm"; break;
   case SVGA3D_R16_SNORM: f.layout = "r16_snorm"; break;
   case SVGA3D_R8_SNORM: f.layout = "r8_snorm"; break;
   case SVGA3D_R32G32B32A32_SINT: f.layout = "rgba32i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R16G16B16A16_SINT: f.layout = "rgba16i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R8G8B8A8_SINT: f.layout = "rgba8i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R32G32_SINT: f.layout = "rg32i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R16G16_SINT: f.layout = "rg16i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R8G8_SINT: f.layout = "rg8i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R32_SINT: f.layout = "r32i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R16_SINT: f.layout = "r16i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R8_SINT: f.layout = "r8i"; f.type = GLSHADER_IMAGE_SINT; break;
   case SVGA3D_R32G32B32A32_UINT: f.layout = "rgba32ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R16G16B16A16_UINT: f.layout = "rgba16ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R10G10B10A2_UINT: f.layout = "rgb10_a2ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R8G8B8A8_UINT: f.layout = "rgba8ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R32G32_UINT: f.layout = "rg32ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R16G16_UINT: f.layout = "rg16ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R8G8_UINT: f.layout = "rg8ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R32_UINT: f.layout = "r32ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R16_UINT: f.layout = "r16ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R8_UINT: f.layout = "r8ui"; f.type = GLSHADER_IMAGE_UINT; break;
   case SVGA3D_R32G32B32A32_TYPELESS: f.layout = kTypeless[byType][0]; f.type = byType; break;
   case SVGA3D_R32G32_TYPELESS: f.layout = kTypeless[byType][1]; f.type = byType; break;
   case SVGA3D_R32_TYPELESS: f.layout = kTypeless[byType][2]; f.type = byType; break;
   default: NOT_REACHED();
   }
   return f;
}

#endif /* GL_SHADER_TYPES_INT_H */
