/*
 * zarn.h --
 *
 *    The shader intermediate form: the token format that every producer
 *    (the bytecode translators, the fixed-function emulation, the built-in
 *    shaders) writes through the program builder (zarnEmit.h) and every
 *    reader decodes through the iterator (zarnParse.h).
 *
 *    A program is an array of little-endian 32-bit words: a two-word
 *    header, then the body. Header word 0 holds the header length in bits
 *    0-7 (always 2) and the body length in words in bits 8-31; word 1
 *    holds the program type in bits 0-3. Every body token starts with its
 *    kind in bits 0-2. The body is a sequence of sections; within one, the
 *    DCL, IMM and PROPERTY tokens come before the instructions. The field
 *    macros below give every bit of every token; the numbering of every
 *    enumeration is part of the format.
 */

#ifndef ZARN_H
#define ZARN_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A finished program as the builder hands it over: its words and its
 * state references (zarnEmit.h). Readers take the words alone.
 */
typedef struct ZarnProgram ZarnProgram;

#define ZARN_HEADER_LENGTH 2u

typedef enum ZarnProgramType {
   ZARN_PROGRAM_VERTEX = 0,       /* "VERT" */
   ZARN_PROGRAM_PIXEL = 1,        /* "FRAG" */
   ZARN_PROGRAM_GEOMETRY = 2,     /* "GEOM" */
   ZARN_PROGRAM_HULL = 3,         /* "HULL" */
   ZARN_PROGRAM_DOMAIN = 4,       /* "DOMA" */
   ZARN_PROGRAM_COMPUTE = 5,      /* "COMP" */
} ZarnProgramType;

typedef enum ZarnTokenKind {
   ZARN_TOKEN_DCL = 0,
   ZARN_TOKEN_IMM = 1,
   ZARN_TOKEN_INSTRUCTION = 2,
   ZARN_TOKEN_PROPERTY = 3,
   ZARN_TOKEN_SECTION = 4,
   /* 5-7 never occur in a sound program. */
} ZarnTokenKind;

typedef enum ZarnRegisterFile {
   ZARN_FILE_NULL = 0,
   ZARN_FILE_CONST = 1,           /* guest float constants */
   ZARN_FILE_IN = 2,
   ZARN_FILE_OUT = 3,
   ZARN_FILE_TEMP = 4,
   ZARN_FILE_SAMP = 5,
   ZARN_FILE_IMM = 6,             /* immediate blocks */
   ZARN_FILE_IMMX = 7,            /* the immediate constant buffer */
   ZARN_FILE_TEMPX = 8,           /* indexable temporaries */
   ZARN_FILE_RES = 9,
   ZARN_FILE_CONSTINT = 10,
   ZARN_FILE_CONSTBOOL = 11,
   ZARN_FILE_CB = 12,             /* constant buffers */
   ZARN_FILE_PRIMID = 13,
   ZARN_FILE_CONSTSCRATCH = 14,   /* evaluated state references */
   ZARN_FILE_OUTDEPTH = 15,
   ZARN_FILE_RASTERIZER = 16,
   ZARN_FILE_OUTPUT_COVERAGE_MASK = 17,
   ZARN_FILE_OUTPUT_CONTROL_POINT_ID = 18,
   ZARN_FILE_INPUT_FORK_INSTANCE_ID = 19,
   ZARN_FILE_INPUT_DOMAIN_POINT = 20,
   ZARN_FILE_INPUT_CONTROL_POINT = 21,
   ZARN_FILE_STREAM = 22,
   ZARN_FILE_INPUT_GS_INSTANCE_ID = 23,
   ZARN_FILE_INPUT_PATCH_CONSTANT = 24,
   ZARN_FILE_UAV = 25,
   ZARN_FILE_INPUT_COVERAGE_MASK = 26,
   ZARN_FILE_INPUT_JOIN_INSTANCE_ID = 27,
   ZARN_FILE_OUTPUT_CONTROL_POINT = 28,
   ZARN_FILE_OUTPUT_DEPTH_GREATER_EQUAL = 29,
   ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL = 30,
   ZARN_FILE_INPUT_THREAD_ID = 31,
   ZARN_FILE_INPUT_THREAD_GROUP_ID = 32,
   ZARN_FILE_INPUT_THREAD_ID_IN_GROUP = 33,
   ZARN_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 34,
   ZARN_FILE_THREAD_GROUP_SHARED_MEMORY = 35,
   ZARN_FILE_CYCLE_COUNTER = 36,
   ZARN_FILE_FUNCTION_BODY = 37,
   ZARN_FILE_FUNCTION_TABLE = 38,
   ZARN_FILE_INTERFACE = 39,
   ZARN_FILE_THIS_POINTER = 40,
} ZarnRegisterFile;

#define ZARN_FILE_COUNT 41u

typedef enum ZarnSemantic {
   ZARN_SEMANTIC_POSITION = 0,
   ZARN_SEMANTIC_COLOR = 1,
   ZARN_SEMANTIC_FOG = 2,
   ZARN_SEMANTIC_PSIZE = 3,
   ZARN_SEMANTIC_GENERIC = 4,
   ZARN_SEMANTIC_NORMAL = 5,
   ZARN_SEMANTIC_EDGEFLAG = 6,
   ZARN_SEMANTIC_PRIM_ID = 7,
   ZARN_SEMANTIC_INSTANCEID = 8,
   ZARN_SEMANTIC_STENCIL = 9,
   ZARN_SEMANTIC_BLENDWEIGHT = 10,
   ZARN_SEMANTIC_BLENDINDICES = 11,
   ZARN_SEMANTIC_TANGENT = 12,
   ZARN_SEMANTIC_BINORMAL = 13,
   ZARN_SEMANTIC_TESSFACTOR = 14,
   ZARN_SEMANTIC_DEPTH = 15,
   ZARN_SEMANTIC_SAMPLE = 16,
   ZARN_SEMANTIC_VIEWPORTINDEX = 17,
   ZARN_SEMANTIC_VERTEXID = 18,
   ZARN_SEMANTIC_LAYER = 19,
   ZARN_SEMANTIC_CLIP_DISTANCE = 20,
   ZARN_SEMANTIC_CULL_DISTANCE = 21,
   ZARN_SEMANTIC_IS_FRONTFACE = 22,
   ZARN_SEMANTIC_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR = 23,
   ZARN_SEMANTIC_FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR = 24,
   ZARN_SEMANTIC_FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR = 25,
   ZARN_SEMANTIC_FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR = 26,
   ZARN_SEMANTIC_FINAL_QUAD_U_INSIDE_TESSFACTOR = 27,
   ZARN_SEMANTIC_FINAL_QUAD_V_INSIDE_TESSFACTOR = 28,
   ZARN_SEMANTIC_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR = 29,
   ZARN_SEMANTIC_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR = 30,
   ZARN_SEMANTIC_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR = 31,
   ZARN_SEMANTIC_FINAL_TRI_INSIDE_TESSFACTOR = 32,
   ZARN_SEMANTIC_FINAL_LINE_DETAIL_TESSFACTOR = 33,
   ZARN_SEMANTIC_FINAL_LINE_DENSITY_TESSFACTOR = 34,
   /* A generic patch constant: no name, declared without a semantic word. */
   ZARN_SEMANTIC_PATCH_CONSTANT = 35,
} ZarnSemantic;

typedef enum ZarnSystemValue {
   ZARN_SV_UNDEFINED = 0,
   ZARN_SV_POSITION = 1,
   ZARN_SV_CLIP_DISTANCE = 2,
   ZARN_SV_CULL_DISTANCE = 3,
   ZARN_SV_RENDER_TARGET_ARRAY_INDEX = 4,
   ZARN_SV_VIEWPORT_ARRAY_INDEX = 5,
   ZARN_SV_VERTEX_ID = 6,
   ZARN_SV_PRIMITIVE_ID = 7,
   ZARN_SV_INSTANCE_ID = 8,
   ZARN_SV_IS_FRONT_FACE = 9,
   ZARN_SV_SAMPLE_INDEX = 10,
   ZARN_SV_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR = 11,
   ZARN_SV_FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR = 12,
   ZARN_SV_FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR = 13,
   ZARN_SV_FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR = 14,
   ZARN_SV_FINAL_QUAD_U_INSIDE_TESSFACTOR = 15,
   ZARN_SV_FINAL_QUAD_V_INSIDE_TESSFACTOR = 16,
   ZARN_SV_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR = 17,
   ZARN_SV_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR = 18,
   ZARN_SV_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR = 19,
   ZARN_SV_FINAL_TRI_INSIDE_TESSFACTOR = 20,
   ZARN_SV_FINAL_LINE_DETAIL_TESSFACTOR = 21,
   ZARN_SV_FINAL_LINE_DENSITY_TESSFACTOR = 22,
} ZarnSystemValue;

typedef enum ZarnResourceDim {
   ZARN_DIM_UNKNOWN = 0,
   ZARN_DIM_1D = 1,
   ZARN_DIM_2D = 2,
   ZARN_DIM_3D = 3,
   ZARN_DIM_CUBE = 4,
   ZARN_DIM_1DARRAY = 5,
   ZARN_DIM_2DARRAY = 6,
   ZARN_DIM_BUFFER = 7,
   ZARN_DIM_2DMS = 8,
   ZARN_DIM_2DMSARRAY = 9,
   ZARN_DIM_CUBEARRAY = 10,
   ZARN_DIM_RAW_BUFFER = 11,
   ZARN_DIM_STRUCTURED_BUFFER = 12,
} ZarnResourceDim;

typedef enum ZarnReturnType {
   ZARN_RETURN_UNORM = 0,
   ZARN_RETURN_SNORM = 1,
   ZARN_RETURN_SINT = 2,
   ZARN_RETURN_UINT = 3,
   ZARN_RETURN_FLOAT = 4,
   ZARN_RETURN_MIXED = 5,
   ZARN_RETURN_DOUBLE = 6,
   ZARN_RETURN_CONTINUED = 7,
   ZARN_RETURN_UNUSED = 8,
} ZarnReturnType;

typedef enum ZarnUAVKind {
   ZARN_UAV_TYPED = 0,
   ZARN_UAV_RAW = 1,
   ZARN_UAV_STRUCTURED = 2,
} ZarnUAVKind;

typedef enum ZarnInterpolation {
   ZARN_INTERP_CONSTANT = 0,
   ZARN_INTERP_LINEAR = 1,
   ZARN_INTERP_PERSPECTIVE = 2,
   ZARN_INTERP_LINEAR_CENTROID = 3,
   ZARN_INTERP_LINEAR_SAMPLE = 4,
   ZARN_INTERP_PERSPECTIVE_CENTROID = 5,
   ZARN_INTERP_PERSPECTIVE_SAMPLE = 6,
} ZarnInterpolation;

/* Patches of n control points are ZARN_GS_INPUT_PATCH_1 - 1 + n, n 1-32. */
typedef enum ZarnGSInputPrimitive {
   ZARN_GS_INPUT_POINT = 0,
   ZARN_GS_INPUT_LINE = 1,
   ZARN_GS_INPUT_TRIANGLE = 2,
   ZARN_GS_INPUT_LINE_ADJACENCY = 3,
   ZARN_GS_INPUT_TRIANGLE_ADJACENCY = 4,
   ZARN_GS_INPUT_PATCH_1 = 5,
   ZARN_GS_INPUT_PATCH_32 = 36,
} ZarnGSInputPrimitive;

typedef enum ZarnGSOutputPrimitive {
   ZARN_GS_OUTPUT_POINTS = 0,
   ZARN_GS_OUTPUT_LINE_STRIP = 1,
   ZARN_GS_OUTPUT_TRIANGLE_STRIP = 2,
} ZarnGSOutputPrimitive;

typedef enum ZarnPixelCenter {
   ZARN_PIXEL_CENTER_HALF_INTEGER = 0,
   ZARN_PIXEL_CENTER_INTEGER = 1,
} ZarnPixelCenter;

typedef enum ZarnTessDomain {
   ZARN_TESS_DOMAIN_ISOLINE = 0,
   ZARN_TESS_DOMAIN_TRI = 1,
   ZARN_TESS_DOMAIN_QUAD = 2,
} ZarnTessDomain;

typedef enum ZarnTessPartitioning {
   ZARN_TESS_PARTITIONING_INTEGER = 0,
   ZARN_TESS_PARTITIONING_POW2 = 1,
   ZARN_TESS_PARTITIONING_FRACTIONAL_ODD = 2,
   ZARN_TESS_PARTITIONING_FRACTIONAL_EVEN = 3,
} ZarnTessPartitioning;

typedef enum ZarnTessOutputPrimitive {
   ZARN_TESS_OUTPUT_POINT = 0,
   ZARN_TESS_OUTPUT_LINE = 1,
   ZARN_TESS_OUTPUT_TRIANGLE_CW = 2,
   ZARN_TESS_OUTPUT_TRIANGLE_CCW = 3,
} ZarnTessOutputPrimitive;

/* PROPERTY ids; each has the fixed number of value words noted. */
typedef enum ZarnProperty {
   ZARN_PROPERTY_GS_INPUT_PRIMITIVE = 0,          /* 1 */
   ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE = 1,         /* 2: primitive, stream */
   ZARN_PROPERTY_GS_MAX_OUTPUT_VERTICES = 2,      /* 1 */
   ZARN_PROPERTY_FS_COORD_PIXEL_CENTER = 3,       /* 1 */
   ZARN_PROPERTY_INDEX_RANGE = 4,                 /* 4, see below */
   ZARN_PROPERTY_FS_KIND = 5,                     /* 1 */
   ZARN_PROPERTY_INPUT_CONTROL_POINT_COUNT = 6,   /* 1 */
   ZARN_PROPERTY_OUTPUT_CONTROL_POINT_COUNT = 7,  /* 1 */
   ZARN_PROPERTY_TESS_DOMAIN = 8,                 /* 1 */
   ZARN_PROPERTY_TESS_PARTITIONING = 9,           /* 1 */
   ZARN_PROPERTY_TESS_OUTPUT_PRIMITIVE = 10,      /* 1 */
   ZARN_PROPERTY_HS_MAX_TESS_FACTOR = 11,         /* 1: a float */
   ZARN_PROPERTY_HS_FORK_INSTANCE_COUNT = 12,     /* 1 */
   ZARN_PROPERTY_HS_JOIN_INSTANCE_COUNT = 13,     /* 1 */
   ZARN_PROPERTY_GS_INSTANCE_COUNT = 14,          /* 1 */
   ZARN_PROPERTY_REFACTORING_ALLOWED = 15,        /* 0 */
   ZARN_PROPERTY_ENABLE_RAW_AND_STRUCTURED_BUFFERS = 16, /* 0 */
   ZARN_PROPERTY_ENABLE_DOUBLE_PRECISION_FLOAT_OPS = 17, /* 0 */
   ZARN_PROPERTY_FORCE_EARLY_DEPTH_STENCIL = 18,  /* 0 */
   ZARN_PROPERTY_THREAD_GROUP_COUNT = 19,         /* 3: x, y, z */
} ZarnProperty;

#define ZARN_PROPERTY_COUNT 20u

/*
 * INDEX_RANGE values: the range word (bits 0-26 register file, 27-30
 * component mask, bit 31 the outer index is meaningful), the first
 * register, the outer index, the register count.
 */
#define ZARN_INDEX_RANGE_MASK_SHIFT 27
#define ZARN_INDEX_RANGE_OUTER      0x80000000u

typedef enum ZarnSection {
   ZARN_SECTION_DEFAULT = 0,
   ZARN_SECTION_HS_DECLS = 1,
   ZARN_SECTION_HS_CONTROL_POINT_PHASE = 2,
   ZARN_SECTION_HS_FORK_PHASE = 3,
   ZARN_SECTION_HS_JOIN_PHASE = 4,
} ZarnSection;

typedef enum ZarnImmType {
   ZARN_IMM_FLT32 = 0,
   ZARN_IMM_UINT32 = 1,
   ZARN_IMM_INT32 = 2,
   ZARN_IMM_BOOL = 3,             /* 0 or 1 */
   ZARN_IMM_ARRAY32 = 4,          /* the immediate constant buffer */
   ZARN_IMM_DOUBLE = 5,           /* two doubles, low word first */
} ZarnImmType;

typedef enum ZarnOpcode {
#define ZARN_OP(op, name, dst, src, flags, dataClass) ZARN_OP_##name = op,
#include "zarnOpcodes.def"
#undef ZARN_OP
} ZarnOpcode;

#define ZARN_OPCODE_COUNT 175u

typedef enum ZarnDataClass {
   ZARN_DATA_INTERFACE_CALL = 0,
   ZARN_DATA_NONE = 1,            /* flow control, END, SYNC, CAL, RET */
   ZARN_DATA_UNTYPED = 2,         /* moves */
   ZARN_DATA_IF = 3,
   ZARN_DATA_SINT = 4,
   ZARN_DATA_UINT = 5,            /* and bit operations */
   ZARN_DATA_FLOAT = 6,
   ZARN_DATA_F16TOF32 = 7,
   ZARN_DATA_DOUBLE = 8,
} ZarnDataClass;

/* Bits of ZarnOpcodeInfo.flags. */
#define ZARN_OPINFO_DST_COUNT(flags)  ((flags) & 7u)
#define ZARN_OPINFO_SRC_COUNT(flags)  (((flags) >> 3) & 7u)
#define ZARN_OPINFO_CONDITIONAL_BLOCK 0x80u     /* IF, ELSE, BGNLOOP, ENDLOOP, UIF */
/* Signed 2-bit indentation steps of the text writer. */
#define ZARN_OPINFO_INDENT_BEFORE(flags) (((int)(((flags) >> 8) & 3u) ^ 2) - 2)
#define ZARN_OPINFO_INDENT_AFTER(flags)  (((int)(((flags) >> 10) & 3u) ^ 2) - 2)

typedef struct ZarnOpcodeInfo {
   uint32 flags;
   uint32 zero0;
   const char *name;
   uint32 opcode;            /* the row index */
   uint32 zero1;
} ZarnOpcodeInfo;


/* Body tokens, word 0: the kind and the fields of each kind. */

#define ZARN_TOKEN_KIND(token) ((token) & 7u)

/* DCL. */
#define ZARN_DCL_LENGTH_SHIFT     3       /* 7 bits, modulo 128 */
#define ZARN_DCL_FILE_SHIFT       10      /* 6 bits */
#define ZARN_DCL_MASK_SHIFT       16      /* 4 bits */
#define ZARN_DCL_INTERP_SHIFT     20      /* 4 bits, pixel inputs */
#define ZARN_DCL_COMPARISON       (1u << 24)  /* SAMP */
#define ZARN_DCL_EXTRA            (1u << 25)  /* an extra word follows word 1 */
#define ZARN_DCL_SEMANTIC         (1u << 26)  /* a semantic word follows */
#define ZARN_DCL_INVARIANT        (1u << 27)
#define ZARN_DCL_CYLWRAP_SHIFT    28      /* 4 bits */
#define ZARN_DCL_FILE(token)      (((token) >> 10) & 0x3Fu)
#define ZARN_DCL_MASK(token)      (((token) >> 16) & 0xFu)
/* Word 1: first register in bits 0-15, last in bits 16-31. */
#define ZARN_DCL_RANGE(first, last) (((uint32)(first) & 0xFFFFu) | ((uint32)(last) << 16))
/* The semantic word. */
#define ZARN_DCL_SEMANTIC_WORD(semantic, index, stream) \
   (((uint32)(semantic) & 0xFFu) | (((uint32)(index) & 0xFFFFu) << 8) | \
    (((uint32)(stream) & 3u) << 24))
/* The resource word of RES. */
#define ZARN_RES_RAW              (1u << 30)
#define ZARN_RES_STRUCTURED       (1u << 31)
#define ZARN_RES_SAMPLES_SHIFT    25
/* The view word of UAV. */
#define ZARN_UAV_DIM_SHIFT        4
#define ZARN_UAV_RETURN_SHIFT     12
#define ZARN_UAV_GLOBALLY_COHERENT (1u << 16)
#define ZARN_UAV_SECOND_FLAG      (1u << 17)
/* The kind word of THREAD_GROUP_SHARED_MEMORY. */
#define ZARN_TGSM_RAW             0u
#define ZARN_TGSM_STRUCTURED      1u

/* IMM: length in bits 3-17, type in bits 18-21; the values follow. */
#define ZARN_IMM_LENGTH(token)    (((token) >> 3) & 0x7FFFu)
#define ZARN_IMM_TYPE(token)      (((token) >> 18) & 0xFu)

/* PROPERTY: length in bits 3-10, id in bits 11-18; the values follow. */
#define ZARN_PROPERTY_LENGTH(token) (((token) >> 3) & 0xFFu)
#define ZARN_PROPERTY_ID(token)     (((token) >> 11) & 0xFFu)

/* SECTION: the value in bits 3-31. */
#define ZARN_SECTION_VALUE(token) ((token) >> 3)

/* Instruction. */
#define ZARN_INST_LENGTH(token)   (((token) >> 3) & 0xFFu)
#define ZARN_INST_OPCODE(token)   (((token) >> 11) & 0xFFu)
#define ZARN_INST_SATURATE        (1u << 19)
#define ZARN_INST_DST_COUNT(token) (((token) >> 20) & 3u)
#define ZARN_INST_SRC_COUNT(token) (((token) >> 22) & 0xFu)
#define ZARN_INST_LABEL           (1u << 26)
#define ZARN_INST_TEXEL_OFFSETS   (1u << 27)
#define ZARN_INST_TEST_NONZERO    (1u << 28)
#define ZARN_INST_RETURN_TYPES    (1u << 29)
#define ZARN_INST_RESOURCE_DIM    (1u << 30)
#define ZARN_INST_FLAGS           (1u << 31)
/* The flags word: four operation flags, and the function-body bit. */
#define ZARN_INST_FLAG_FUNCTION_BODY 0x10u

/* Destination operand, word 0. */
#define ZARN_DST_FILE(word)       ((word) & 0x3Fu)
#define ZARN_DST_MASK(word)       (((word) >> 6) & 0xFu)
#define ZARN_DST_RELATIVE         (1u << 10)
#define ZARN_DST_SECOND_INDEX     (1u << 11)
#define ZARN_DST_INDEX(word)      ((int32)((word) << 4) >> 16)

/* Source operand, word 0 and word 1. */
#define ZARN_SRC_FILE(word)       ((word) & 0x3Fu)
#define ZARN_SRC_RELATIVE         (1u << 6)
#define ZARN_SRC_SECOND_INDEX     (1u << 7)
#define ZARN_SRC_INDEX(word)      ((int32)((word) << 9) >> 17)
#define ZARN_SRC_SWIZZLE(word)    (((word) >> 23) & 0xFFu)
#define ZARN_SRC_ABSOLUTE         (1u << 31)
#define ZARN_SRC1_SINGLE          1u
#define ZARN_SRC1_NEGATE          2u

/* Relative word; the outer word holds the outer index in bits 16-31. */
#define ZARN_REL_FILE(word)       ((word) & 0x3Fu)
#define ZARN_REL_OUTER            (1u << 7)
#define ZARN_REL_INDEX(word)      (((word) >> 8) & 0x7FFFu)
#define ZARN_REL_COMPONENT(word)  (((word) >> 23) & 3u)

/* Second-index word: bit 0 relative, the index in bits 16-31. */
#define ZARN_DIM1_RELATIVE        1u
#define ZARN_DIM1_INDEX(word)     ((word) >> 16)

#ifdef __cplusplus
}
#endif

#endif /* ZARN_H */
