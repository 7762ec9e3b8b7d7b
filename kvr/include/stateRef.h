/*
 * stateRef.h --
 *
 *    State references: the values a generated or translated program reads
 *    from the fixed-function state of its 3D context (fog and point
 *    coefficients, material and light colours in eye space, rows of
 *    combined transforms, bump matrices, colour keys). None of them is
 *    baked into a program. While a program is built, each distinct value
 *    it reads is added once to the program's StateRefBlock and owns one
 *    float4 slot of the scratch constant bank; before a draw the shim
 *    evaluates every reference against the current state into its slot.
 *
 *    The block also records which guest constants the program reads, the
 *    classes of state it depends on (the usage word) and the float
 *    constants a guest shader defines in its own code. It is created in
 *    the program builder (StateRef_Init), moved into the finished program
 *    and on into the compiled-program record (StateRef_Move), and freed
 *    with that record (StateRef_Free).
 *
 *    A block and a matrix cache have one owner at a time; everything runs
 *    on the core thread, without locks.
 */

#ifndef STATE_REF_H
#define STATE_REF_H

#include "vm_basic_types.h"
#include "kvrHostOps.h"
#include "stateFFPKeys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* References per program: the shim's scratch bank of float4 per stage. */
#define STATE_REF_MAX_ENTRIES        184
/* Records of the defined-constant list, one allocation from pool Shim3D. */
#define STATE_REF_MAX_DEFINED_CONSTS 256


/* The vocabulary: kinds, and the items of each kind. */

typedef enum StateRefKind {
   DERIVED = 0,              /* index always 0 */
   COMBINER = 1,             /* index: texture stage 0-7 */
   MATRIX = 2,               /* index: row 0-3 */
   LIGHT = 3,                /* index: light number, see StateRef_EvalLight */
} StateRefKind;

typedef enum StateRefDerivedItem {
   DERIVED_SCREEN_INV = 0,        /* window-to-clip mapping of the viewport */
   DERIVED_FOG_LINEAR = 1,        /* x scale, y offset */
   DERIVED_FOG_EXP = 2,           /* x density for a base-2 exponential */
   DERIVED_FOG_EXP2 = 3,          /* x density for a squared base-2 exponential */
   DERIVED_FOG_COLOR = 4,
   DERIVED_AMBIENT = 5,
   DERIVED_MATERIAL_AMBIENT = 6,
   DERIVED_MATERIAL_DIFFUSE = 7,
   DERIVED_MATERIAL_SPECULAR = 8,
   DERIVED_MATERIAL_EMISSIVE = 9,
   DERIVED_MATERIAL_POWER = 10,   /* x */
   DERIVED_POINT_SIZE = 11,       /* x */
   DERIVED_POINT_SCALE = 12,      /* scale factors A, B, C; viewport height */
   DERIVED_POINT_SIZE_MINMAX = 13,/* x min, y max */
   DERIVED_ALPHAREF = 14,         /* x on the 0-255 scale */
   DERIVED_TEXTUREFACTOR = 15,
   DERIVED_POINT_RENDERING = 16,  /* 1, winding, culling and flat-shading signs */
   DERIVED_UCP_0 = 17,            /* user clip planes 0-5 */
   DERIVED_UCP_5 = 22,
} StateRefDerivedItem;

typedef enum StateRefCombinerItem {
   COMBINER_BUMPENVMAT = 0,       /* the stage's 2x2 bump matrix */
   COMBINER_BUMPENVL = 1,         /* x luminance scale, y offset */
   COMBINER_COLORKEY = 2,         /* the colour key as a float colour */
   COMBINER_CONSTANT = 3,         /* (1, 1, 1, 1) */
} StateRefCombinerItem;

typedef enum StateRefMatrixItem {
   MATRIX_WORLD = 0,
   MATRIX_WORLD1 = 1,             /* vertex-blend world matrices 1-3 */
   MATRIX_WORLD2 = 2,
   MATRIX_WORLD3 = 3,
   MATRIX_WV = 4,                 /* world x view (cached) */
   MATRIX_VIEW = 5,
   MATRIX_VP = 6,                 /* view x projection (cached) */
   MATRIX_WVP = 7,                /* world x view x projection (cached) */
   MATRIX_NORMAL = 8,             /* transpose of inverse(WV) (cached) */
   MATRIX_NORMAL1 = 9,            /* the same for world matrices 1-3 (cached) */
   MATRIX_NORMAL2 = 10,
   MATRIX_NORMAL3 = 11,
   MATRIX_TEXTURE0 = 12,          /* texture transforms of stages 0-7 */
   MATRIX_TEXTURE7 = 19,
} StateRefMatrixItem;

typedef enum StateRefLightItem {
   LIGHT_EYEDIR = 0,              /* towards the light, eye space, normalised */
   LIGHT_EYEPOS = 1,              /* position in eye space */
   LIGHT_AMBIENT = 2,
   LIGHT_DIFFUSE = 3,
   LIGHT_SPECULAR = 4,
   LIGHT_ATTENUATION = 5,         /* attenuation 0-2, range */
   LIGHT_SPOT_PARAMS = 6,         /* -cos(phi/2), 1/(cos(theta/2)-cos(phi/2)), falloff */
} StateRefLightItem;

/*
 * The usage word: the classes of state a program reads. They are the
 * classes of state change by which the shim marks a program's evaluated
 * constants stale; USAGE_GUESTCONST alone only asks for the guest
 * constants to be uploaded.
 */
typedef enum StateRefUsage {
   USAGE_VIEWPORT = 0x1,          /* DERIVED_SCREEN_INV, DERIVED_POINT_SCALE */
   USAGE_RENDERSTATE = 0x10,      /* DERIVED items 1-5 and 11-16 */
   USAGE_TEXTURESTAGE = 0x20,     /* any COMBINER item */
   USAGE_MATERIAL = 0x40,         /* DERIVED items 6-10 */
   USAGE_CLIPPLANE = 0x80,        /* DERIVED_UCP_0-5 */
   USAGE_TRANSFORM = 0x100,       /* any MATRIX item, LIGHT_EYEDIR, LIGHT_EYEPOS */
   USAGE_LIGHT = 0x200,           /* any LIGHT item */
   USAGE_GUESTCONST = 0x1000,     /* any guest float, integer or boolean constant */
} StateRefUsage;


/* The records. */

/* One reference; two are the same reference when all three fields are. */
typedef struct StateRefEntry {
   uint32 kind;              /* StateRefKind */
   uint32 item;              /* the kind's item */
   uint32 index;             /* see StateRefKind */
} StateRefEntry;

/* A float constant a guest shader defines in its own code. */
typedef struct StateRefDefinedConst {
   uint32 reg;               /* 0-255 */
   float value[4];
} StateRefDefinedConst;

/*
 * The state references of one program and the guest constants it reads.
 * A plain value record, copied whole when moved. A range is empty while
 * its minimum is above its maximum; once anything was noted, the slot,
 * integer and boolean minimums are 0 and only the float range keeps a
 * true minimum.
 */
typedef struct StateRefBlock {
   StateRefEntry entries[STATE_REF_MAX_ENTRIES]; /* slot = position */
   uint32 count;
   uint32 nextSlot;          /* always equal to count */
   uint32 floatMin, floatMax;/* guest float registers 0-255; empty 255/0 */
   uint32 slotMin, slotMax;  /* slots in use; empty 183/0 */
   uint32 intMin, intMax;    /* guest integer registers 0-15; empty 15/0 */
   uint32 boolMin, boolMax;  /* guest boolean registers 0-15; empty 15/0 */
   uint32 usage;             /* StateRefUsage bits */
   uint32 definedCount;
   /* STATE_REF_MAX_DEFINED_CONSTS records or NULL; owned by the block. */
   StateRefDefinedConst *definedConsts;
} StateRefBlock;

/*
 * The derived matrices of one 3D context, filled on demand by the
 * evaluation. Bit i of dirty: matrix i is stale (127: all seven). The
 * shim sets 127 whenever any transform changes.
 */
#define STATE_FFP_CACHE_WV      0
#define STATE_FFP_CACHE_VP      1
#define STATE_FFP_CACHE_WVP     2
#define STATE_FFP_CACHE_NORMAL  3    /* NORMAL1-3 follow */
#define STATE_FFP_CACHE_ALL_DIRTY 127u

typedef struct StateFFPMatrixCache {
   uint32 dirty;
   float matrices[7][16];    /* WV, VP, WVP, NORMAL, NORMAL1-3; row-major */
} StateFFPMatrixCache;


/* Building, moving and freeing a block (the program builder's side). */

/* Empties the block: no entries, every range empty; answers 0. */
int StateRef_Init(StateRefBlock *block);

/*
 * The slot of the reference: the slot of an equal one already in the
 * block (nothing changes then), or the next slot, the reference appended
 * and the usage word and slot range widened. A kind above 3, a DERIVED
 * item above 22 or a LIGHT item above 6 is a fault of the caller and ends
 * the process ("NOT_REACHED"), as does a 185th distinct reference
 * ("VERIFY"). COMBINER and MATRIX items are checked when evaluated.
 */
uint32 StateRef_Add(StateRefBlock *block, const StateRefEntry *entry);

/*
 * The program reads a guest constant register (bank 0 float, 2 integer,
 * 1 boolean of the builder): widen the range, set USAGE_GUESTCONST;
 * answer the register.
 */
uint32 StateRef_NoteFloatConst(StateRefBlock *block, uint32 reg);
uint32 StateRef_NoteIntConst(StateRefBlock *block, uint32 reg);
uint32 StateRef_NoteBoolConst(StateRefBlock *block, uint32 reg);

/*
 * A float constant defined inside a guest shader. The first call
 * allocates the list (pool Shim3D) even when it records nothing; a
 * register of 256 or more is not recorded, nor is anything once the list
 * holds STATE_REF_MAX_DEFINED_CONSTS records. Repeats are appended again:
 * the last record of a register is the value.
 */
void StateRef_DefineFloatConst(StateRefBlock *block, uint32 reg,
                               const float value[4]);

/*
 * Copies the whole block to destination and hands it the defined-constant
 * list: the source keeps its entries and counters but no longer owns a
 * list, so freeing it afterwards frees nothing. The destination's own
 * list, if it had one, must have been freed first.
 */
void StateRef_Move(StateRefBlock *source, StateRefBlock *destination);

/* Frees the defined-constant list, if any; definedCount stays. */
void StateRef_Free(StateRefBlock *block);

/* Zeroes the cache and marks all seven matrices stale; answers 0. */
int StateRef_InitMatrixCache(StateFFPMatrixCache *cache);


/* Evaluation (the shim's side, before a draw). */

/*
 * Evaluates entry i of the block into out[i], for every entry, from the
 * legacy state of the context, the draw's shader keys (the vertex key's
 * light counts, the pixel key's colour-key formats) and the context's
 * matrix cache, whose stale entries it rebuilds when an entry reads them.
 * An item writes only the components it names; the others keep what out
 * held. stage (0 vertex, 1 pixel, 2 geometry) is not used. Kinds and
 * items outside the vocabulary end the process ("NOT_REACHED"); a
 * COMBINER stage above 7 or a MATRIX row above 3 evaluates to zeros.
 */
void StateRef_Evaluate(uint32 stage, const StateRefBlock *block,
                       const LegacyContextState *state,
                       const StateFFPShaderKeys *keys,
                       StateFFPMatrixCache *cache,
                       float out[][4]);

/* The evaluators of one reference each, for StateRef_Evaluate and the dump. */
void StateRef_EvalDerived(const StateRefEntry *entry,
                          const LegacyContextState *state, float out[4]);
void StateRef_EvalCombiner(uint32 item, uint32 stage,
                           const LegacyContextState *state,
                           const StateFFPShaderKeys *keys, float out[4]);
void StateRef_EvalMatrix(const StateRefEntry *entry,
                         const LegacyContextState *state,
                         StateFFPMatrixCache *cache, float out[4]);
/*
 * Light number n counts the enabled lights in the vertex program's order:
 * with P point lights and PS point plus spot2 lights in the vertex key,
 * n < P is the n-th enabled point light, P <= n < PS the (n-P)-th enabled
 * spot2 light, and n >= PS the (n-PS)-th enabled directional light. Where
 * there is no such light, every component the item writes is 0.
 */
void StateRef_EvalLight(uint32 item, uint32 light,
                        const LegacyContextState *state,
                        const StateFFPShaderKeys *keys, float out[4]);

/*
 * The inverse of a row-major 4x4 matrix by cofactors; out is left as it
 * was when the determinant is exactly 0.
 */
void StateRef_InvertMatrix4(const float in[16], float out[16]);

/*
 * Row of a normal matrix of a vertex-blend world matrix: cache entry
 * `entry` is rebuilt when `dirtyBit` is set in the cache, as the
 * transpose of the inverse of transform worldIndex x VIEW (all zero when
 * that is singular), and the bit cleared. Answers the row.
 */
const float *StateRef_CacheNormalMatrix(StateFFPMatrixCache *cache,
                                        const LegacyContextState *state,
                                        uint32 row, uint32 worldIndex,
                                        uint32 dirtyBit, uint32 entry);

/*
 * A colour key in a surface format as (r, g, b, a) in 0-1; a format
 * without a rule is logged and gives zeros.
 */
void SVGA3dTexColorToFloatVector(uint32 format, uint32 value, float out[4]);


/* Diagnostics. */

/*
 * A text of a stage's constants as the program sees them: the 256 guest
 * float constants ("ref[i] (VSCONST.FLOAT[i])" or PSCONST), the vertex
 * stage's values replaced by the constants the bound vertex program
 * defines itself (vertexProgram, may be NULL), every reference evaluated
 * afresh ("sref[i] (NAME[index])"), and the integer and boolean constants
 * up to the highest the block reads. The context's matrix cache is not
 * touched. The caller frees the text with free().
 */
char *StateRef_Dump(uint32 stage, const StateRefBlock *block,
                    const StateRefBlock *vertexProgram,
                    const LegacyContextState *state,
                    const StateFFPShaderKeys *keys);

#ifdef __cplusplus
}
#endif

#endif /* STATE_REF_H */
