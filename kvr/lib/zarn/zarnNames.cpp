/*
 * zarnNames.cpp --
 *
 *    The names of the intermediate form's enumerations in its text form,
 *    one table per enumeration in value order.
 */

#include <array>
#include <span>

#include "zarnDump.h"

namespace {

// Six names for a four-bit field: values 6 to 15 have no entry, and the dump prints them as
// numbers.
constexpr const char *kProgramTypes[] = { "VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP" };

// The position in the list is the register file's value, so "NULL" is 0 and "TEMP" is 4. A new
// file must go where its value falls, since inserting a name shifts all those after it.
constexpr const char *kFiles[] = {
   "NULL", "CONST", "IN", "OUT", "TEMP", "SAMP", "IMM", "IMMX", "TEMPX", "RES", "CONSTINT",
   "CONSTBOOL", "CB", "PRIMID", "CONSTSCRATCH", "OUTDEPTH", "RASTERIZER",
   "OUTPUT_COVERAGE_MASK", "OUTPUT_CONTROL_POINT_ID", "INPUT_FORK_INSTANCE_ID",
   "INPUT_DOMAIN_POINT", "INPUT_CONTROL_POINT", "STREAM", "INPUT_GS_INSTANCE_ID",
   "INPUT_PATCH_CONSTANT", "UAV", "INPUT_COVERAGE_MASK", "INPUT_JOIN_INSTANCE_ID",
   "OUTPUT_CONTROL_POINT", "OUTPUT_DEPTH_GREATER_EQUAL", "OUTPUT_DEPTH_LESS_EQUAL",
   "INPUT_THREAD_ID", "INPUT_THREAD_GROUP_ID", "INPUT_THREAD_ID_IN_GROUP",
   "INPUT_THREAD_ID_IN_GROUP_FLATTENED", "THREAD_GROUP_SHARED_MEMORY", "CYCLE_COUNTER",
   "FUNCTION_BODY", "FUNCTION_TABLE", "INTERFACE", "THIS_POINTER",
};

constexpr const char *kSemantics[] = {
   "POSITION", "COLOR", "FOG", "PSIZE", "GENERIC", "NORMAL", "EDGEFLAG", "PRIM_ID",
   "INSTANCEID", "STENCIL", "BLENDWEIGHT", "BLENDINDICES", "TANGENT", "BINORMAL",
   "TESSFACTOR", "DEPTH", "SAMPLE", "VIEWPORTINDEX", "VERTEXID", "LAYER", "CLIP_DISTANCE",
   "CULL_DISTANCE", "IS_FRONTFACE", "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_U_INSIDE_TESSFACTOR",
   "FINAL_QUAD_V_INSIDE_TESSFACTOR", "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_INSIDE_TESSFACTOR", "FINAL_LINE_DETAIL_TESSFACTOR",
   "FINAL_LINE_DENSITY_TESSFACTOR",
};

// The signature writer skips value 0, so "UNDEFINED" does not appear in its lines.
constexpr const char *kSystemValues[] = {
   "UNDEFINED", "POSITION", "CLIP_DISTANCE", "CULL_DISTANCE", "RENDER_TARGET_ARRAY_INDEX",
   "VIEWPORT_ARRAY_INDEX", "VERTEX_ID", "PRIMITIVE_ID", "INSTANCE_ID", "IS_FRONT_FACE",
   "SAMPLE_INDEX", "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_INSIDE_TESSFACTOR", "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_INSIDE_TESSFACTOR",
   "FINAL_LINE_DETAIL_TESSFACTOR", "FINAL_LINE_DENSITY_TESSFACTOR",
};

// Used for declared resources, typed UAVs and the dimension on an instruction, so a changed name
// alters all three.
constexpr const char *kResourceDims[] = {
   "UNKNOWN", "1D", "2D", "3D", "CUBE", "1DARRAY", "2DARRAY", "BUFFER", "2DMS", "2DMSARRAY",
   "CUBEARRAY", "RAW_BUFFER", "STRUCTURED_BUFFER",
};

constexpr const char *kReturnTypes[] = {
   "UNORM", "SNORM", "SINT", "UINT", "FLOAT", "MIXED", "DOUBLE", "CONTINUED", "UNUSED",
};

constexpr const char *kUAVKinds[] = { "TYPED", "RAW", "STRUCTURED" };

// The declaration printer uses these only for the inputs of pixel programs.
constexpr const char *kInterpolations[] = {
   "CONSTANT", "LINEAR", "PERSPECTIVE", "LINEAR_CENTROID", "LINEAR_SAMPLE",
   "PERSPECTIVE_CENTROID", "PERSPECTIVE_SAMPLE",
};

/* Five primitives, then patches of 1 to 32 control points. */
constexpr auto kGSInputPrimitives = [] {
   // Values 0 to 4 are the plain primitives, and a patch of n control points has value n + 4:
   // PATCH_1 is 5 and PATCH_32 is 36. The size is fixed by hand: a name too many does not compile,
   // but one too few leaves a null pointer at the end.
   std::array<const char *, 37> names = {
      "POINT", "LINE", "TRIANGLE", "LINE_ADJACENCY", "TRIANGLE_ADJACENCY",
      "PATCH_1", "PATCH_2", "PATCH_3", "PATCH_4", "PATCH_5", "PATCH_6", "PATCH_7", "PATCH_8",
      "PATCH_9", "PATCH_10", "PATCH_11", "PATCH_12", "PATCH_13", "PATCH_14", "PATCH_15",
      "PATCH_16", "PATCH_17", "PATCH_18", "PATCH_19", "PATCH_20", "PATCH_21", "PATCH_22",
      "PATCH_23", "PATCH_24", "PATCH_25", "PATCH_26", "PATCH_27", "PATCH_28", "PATCH_29",
      "PATCH_30", "PATCH_31", "PATCH_32",
   };
   return names;
}();

constexpr const char *kGSOutputPrimitives[] = { "POINTS", "LINE_STRIP", "TRIANGLE_STRIP" };
// Names are unique only within a table: "INTEGER" is 1 here but 0 in kTessPartitionings, so a
// reader has to know the kind before it looks up a name.
constexpr const char *kPixelCenters[] = { "HALF_INTEGER", "INTEGER" };
constexpr const char *kTessDomains[] = { "ISOLINE", "TRI", "QUAD" };
constexpr const char *kTessPartitionings[] = {
   "INTEGER", "POW2", "FRACTIONAL_ODD", "FRACTIONAL_EVEN",
};
// These are singular where kGSOutputPrimitives has "POINTS", so the two tables cannot stand in for
// each other.
constexpr const char *kTessOutputPrimitives[] = {
   "POINT", "LINE", "TRIANGLE_CW", "TRIANGLE_CCW",
};

// The dump prints INDEX_RANGE in a form of its own; the others share a comma-separated list of
// values.
constexpr const char *kProperties[] = {
   "GS_INPUT_PRIMITIVE", "GS_OUTPUT_PRIMITIVE", "GS_MAX_OUTPUT_VERTICES",
   "FS_COORD_PIXEL_CENTER", "INDEX_RANGE", "FS_KIND", "INPUT_CONTROL_POINT_COUNT",
   "OUTPUT_CONTROL_POINT_COUNT", "TESS_DOMAIN", "TESS_PARTITIONING", "TESS_OUTPUT_PRIMITIVE",
   "HS_MAX_TESS_FACTOR", "HS_FORK_INSTANCE_COUNT", "HS_JOIN_INSTANCE_COUNT",
   "GS_INSTANCE_COUNT", "REFACTORING_ALLOWED", "ENABLE_RAW_AND_STRUCTURED_BUFFERS",
   "ENABLE_DOUBLE_PRECISION_FLOAT_OPS", "FORCE_EARLY_DEPTH_STENCIL", "THREAD_GROUP_COUNT",
};

constexpr const char *kSections[] = {
   "DEFAULT", "HS_DECLS", "HS_CONTROL_POINT_PHASE", "HS_FORK_PHASE", "HS_JOIN_PHASE",
};

constexpr const char *kImmTypes[] = { "FLT32", "UINT32", "INT32", "BOOL", "ARRAY32", "DOUBLE" };

// These checks catch a name added or dropped without its enumerator, but not two names in the
// wrong order.
static_assert(std::size(kFiles) == ZARN_FILE_COUNT);
// The table stops just before ZARN_SEMANTIC_PATCH_CONSTANT, so that semantic has no name and is
// printed as a number.
static_assert(std::size(kSemantics) == ZARN_SEMANTIC_PATCH_CONSTANT);
static_assert(std::size(kProperties) == ZARN_PROPERTY_COUNT);

// Indexed by ZarnNameKind, so the order here must follow that enumeration. Too many tables do not
// compile, while a missing one leaves an empty span at the end, for which each lookup gives null.
constexpr std::span<const char *const> kTables[ZARN_NAMES_COUNT] = {
   kProgramTypes, kFiles, kSemantics, kSystemValues, kResourceDims, kReturnTypes, kUAVKinds,
   kInterpolations, kGSInputPrimitives, kGSOutputPrimitives, kPixelCenters, kTessDomains,
   kTessPartitionings, kTessOutputPrimitives, kProperties, kSections, kImmTypes,
};

} // namespace


// Returns a string literal that lives as long as the program, or null when the kind or the value
// is out of range; PutName then writes the number.
const char *
ZarnDump_Name(ZarnNameKind kind, uint32 value)
{
   // The kind is tested first because it indexes kTables in the second test. The cast to unsigned
   // turns a negative kind into a large one, so a single comparison covers both ends.
   if (uint32(kind) >= ZARN_NAMES_COUNT || value >= kTables[kind].size()) {
      return nullptr;
   }
   return kTables[kind][value];
}


// With this count a caller can try each value from 0 up to find the one for a given name. An
// unknown kind gives 0, so such a loop does not run.
uint32
ZarnDump_NameCount(ZarnNameKind kind)
{
   return uint32(kind) < ZARN_NAMES_COUNT ? uint32(kTables[kind].size()) : 0;
}
