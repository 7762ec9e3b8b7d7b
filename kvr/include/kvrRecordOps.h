/*
 * kvrRecordOps.h --
 *
 *    The encoder of render operations into replay records: a writer
 *    record of two callbacks (it knows nothing of files or compression),
 *    the DX context the following DX command records belong to, and the
 *    primitives every encoder writes through.
 */

#ifndef KVR_RECORD_OPS_H
#define KVR_RECORD_OPS_H

#include "vm_basic_types.h"
#include "kvrRenderOps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends bytes to the replay stream. */
typedef void (*KVRRecordOpsWriteFn)(const void *bytes, uint32 length);
/* Pushes what was appended on towards the disk. */
typedef void (*KVRRecordOpsFlushFn)(void);

/* Neither callback takes a context argument, so an implementation has to reach its stream through
   state of its own. Both return void: the encoder learns nothing of a failed write or flush, and
   whoever supplies the callbacks has to keep track of that. */
typedef struct KVRRecordOpsCallbacks {
   KVRRecordOpsWriteFn write;
   KVRRecordOpsFlushFn flush;   /* NULL: records are not flushed one by one */
} KVRRecordOpsCallbacks;

/* The state the encoders share for one replay stream. The record has no lock member, and a record
   can be written in several steps, so calls for one writer must not overlap: two interleaved
   records would mix their words in the stream. */
typedef struct KVRRecordOpsWriter {
   /* One record may arrive in several calls: KVRRecordOpsEmitPrivate writes two words and its
      caller then adds the body. An implementation must append in call order and must not take one
      call for one record. */
   KVRRecordOpsWriteFn write;
   KVRRecordOpsFlushFn flush;   /* optional; after every top-level record */
   /* The starting value ~0 is the invalid id of SVGA3D, so no context counts as current before the
      first ReplaySetDXContext. Change the field only together with writing that record; if the two
      disagree, later DX commands belong to a different context in the stream than the encoder
      believes. */
   uint32 currentDXContext;     /* of the last ReplaySetDXContext, ~0 none */
   /* A depth rather than a flag, so that a compound record may contain another. With one compound
      record open it is 1 and the inner records' flush rule does nothing; once it is back at 0, the
      closing KVRRecordOpsFlushRecord flushes the whole group once. An increment without its
      decrement would stop the flushing for good. */
   uint32 nesting;              /* > 0 inside a compound record: no flush */
} KVRRecordOpsWriter;

/* Clears writer and takes the callbacks; no DX context, no nesting. */
void KVRRecordOps_Init(KVRRecordOpsWriter *writer,
                       const KVRRecordOpsCallbacks *callbacks);
void KVRRecordOps_Exit(KVRRecordOpsWriter *writer);

/*
 * An SVGA3D command record: id, bytes / 4 (the body's length in words),
 * then the body; then the flush rule.
 */
void KVRRecordOpsEmit(KVRRecordOpsWriter *writer, uint32 id,
                      const void *body, uint32 bytes);

/*
 * The two words 0 and type that start a record of the replay file's own
 * kind. The caller writes the body through writer->write and then
 * KVRRecordOpsFlushRecord.
 */
void KVRRecordOpsEmitPrivate(KVRRecordOpsWriter *writer, uint32 type);

/* The flush rule: flush when a flush is set and no compound record is open. */
void KVRRecordOpsFlushRecord(KVRRecordOpsWriter *writer);

/*
 * ReplaySetDXContext {cid} (never flushed by itself); cid becomes the
 * current DX context.
 */
void KVRRecordOpsSetDXContext(KVRRecordOpsWriter *writer, uint32 cid);

/* The SVGA3D commands the encoder writes. */
typedef enum KVRRecordCmd {
   /* These values go into the stream as record ids, so they must stay equal to the SVGA3D command
      numbers; a new entry needs its explicit value. The second word of a record is its body length
      divided by 4, so bodies must be multiples of four bytes: 52 gives 13, but 54 would give 13
      too, and a reader would look for the next record two bytes early. */
   KVRRecordCmd_DestroySurface = 1041,
   KVRRecordCmd_SurfaceCopy = 1042,
   KVRRecordCmd_SurfaceStretchBlt = 1043,
   /* Legacy contexts and DX contexts are defined through separate commands, 1045 here and 1143
      below. Legacy state and draw commands name their context in the body, while DX ones depend on
      the context set before them. */
   KVRRecordCmd_DefineContext = 1045,
   KVRRecordCmd_DestroyContext = 1046,
   KVRRecordCmd_SetTransform = 1047,
   KVRRecordCmd_SetZRange = 1048,
   KVRRecordCmd_SetRenderState = 1049,
   KVRRecordCmd_SetRenderTarget = 1050,
   KVRRecordCmd_SetTextureState = 1051,
   KVRRecordCmd_SetMaterial = 1052,
   KVRRecordCmd_SetLightData = 1053,
   KVRRecordCmd_SetLightEnabled = 1054,
   KVRRecordCmd_SetViewport = 1055,
   KVRRecordCmd_SetClipPlane = 1056,
   KVRRecordCmd_Clear = 1057,
   KVRRecordCmd_DefineShader = 1059,
   KVRRecordCmd_DestroyShader = 1060,
   KVRRecordCmd_SetShader = 1061,
   KVRRecordCmd_SetShaderConst = 1062,
   KVRRecordCmd_DrawPrimitives = 1063,
   KVRRecordCmd_SetScissorRect = 1064,
   KVRRecordCmd_GenerateMipmaps = 1071,
   /* From here on the DX state and draw commands have no context id in their bodies, which is why
      a ReplaySetDXContext has to precede them. Defining and destroying a context are different:
      there the cid is the subject of the command. */
   KVRRecordCmd_DXDefineContext = 1143,
   KVRRecordCmd_DXDestroyContext = 1144,
   KVRRecordCmd_DXSetSingleConstantBuffer = 1148,
   KVRRecordCmd_DXSetShaderResources = 1149,
   KVRRecordCmd_DXSetShader = 1150,
   KVRRecordCmd_DXSetSamplers = 1151,
   /* The body of a draw is plain 32-bit words, as KVRRecordOps_DXDrawCommand takes it. DXDraw has
      two, the vertex count and the start vertex, so its record is 1152, 2 and those two words: 16
      bytes. */
   KVRRecordCmd_DXDraw = 1152,
   KVRRecordCmd_DXDrawIndexed = 1153,
   KVRRecordCmd_DXDrawInstanced = 1154,
   KVRRecordCmd_DXDrawIndexedInstanced = 1155,
   KVRRecordCmd_DXDrawAuto = 1156,
   KVRRecordCmd_DXSetInputLayout = 1157,
   KVRRecordCmd_DXSetVertexBuffers = 1158,
   KVRRecordCmd_DXSetIndexBuffer = 1159,
   KVRRecordCmd_DXSetTopology = 1160,
   KVRRecordCmd_DXSetRenderTargets = 1161,
   KVRRecordCmd_DXSetBlendState = 1162,
   KVRRecordCmd_DXSetDepthStencilState = 1163,
   KVRRecordCmd_DXSetRasterizerState = 1164,
   KVRRecordCmd_DXQueryBegin = 1169,
   KVRRecordCmd_DXQueryEnd = 1170,
   KVRRecordCmd_DXSetPredication = 1172,
   KVRRecordCmd_DXSetViewports = 1174,
   KVRRecordCmd_DXSetScissorRects = 1175,
   KVRRecordCmd_DXClearRenderTargetView = 1176,
   KVRRecordCmd_DXClearDepthStencilView = 1177,
   /* The body is two surface ids and two subresource indexes, 16 bytes, plus a copy box of nine
      words, 36 bytes: the 52 that KVRRecordOps_CopyRegionBody fills. A subresource index is the
      mip level plus the array slice times the number of levels, so mip 2 of slice 3 in a surface
      with 10 levels is 32; a wrong level count would silently select another image. */
   KVRRecordCmd_DXPredCopyRegion = 1178,
   KVRRecordCmd_DXPredCopy = 1179,
   KVRRecordCmd_DXPresentBlt = 1180,
   KVRRecordCmd_DXGenMips = 1181,
   KVRRecordCmd_DXDefineShaderResourceView = 1185,
   KVRRecordCmd_DXDestroyShaderResourceView = 1186,
   KVRRecordCmd_DXDefineRenderTargetView = 1187,
   KVRRecordCmd_DXDestroyRenderTargetView = 1188,
   KVRRecordCmd_DXDestroyDepthStencilView = 1190,
   KVRRecordCmd_DXDefineElementLayout = 1191,
   KVRRecordCmd_DXDestroyElementLayout = 1192,
   KVRRecordCmd_DXDefineBlendState = 1193,
   KVRRecordCmd_DXDestroyBlendState = 1194,
   KVRRecordCmd_DXDefineDepthStencilState = 1195,
   KVRRecordCmd_DXDestroyDepthStencilState = 1196,
   KVRRecordCmd_DXDestroyRasterizerState = 1198,
   KVRRecordCmd_DXDefineSamplerState = 1199,
   KVRRecordCmd_DXDestroySamplerState = 1200,
   /* A stream output has its destroy and its set among these commands, but no define;
      KVRRecordOps_DXDefineStreamOutput therefore has no constant here to pass to KVRRecordOpsEmit. */
   KVRRecordCmd_DXDestroyStreamOutput = 1205,
   KVRRecordCmd_DXSetStreamOutput = 1206,
   /* Six words (two surface ids, offset, two pitches, subresource) and a box of six words make the
      48 bytes of KVRRecordOps_TransferBody. This form is not context-bound; the predicated one,
      1215, is, and so needs the context and the dirty state written before it. */
   KVRRecordCmd_DXTransferFromBuffer = 1210,
   KVRRecordCmd_DXPredTransferFromBuffer = 1215,
   KVRRecordCmd_DXResolveCopy = 1240,
   KVRRecordCmd_DXPredResolveCopy = 1241,
   KVRRecordCmd_DXPredConvertRegion = 1242,
   KVRRecordCmd_DXPredConvert = 1243,
   KVRRecordCmd_DXDefineUAView = 1245,
   KVRRecordCmd_DXDestroyUAView = 1246,
   /* The Uint and Float clears both carry four 32-bit values, and only the command id tells a
      reader how to take them. The bits of 1.0f, 0x3F800000, would be the integer 1065353216 under
      this id, so the two cannot be swapped. */
   KVRRecordCmd_DXClearUAViewUint = 1247,
   KVRRecordCmd_DXClearUAViewFloat = 1248,
   KVRRecordCmd_DXCopyStructureCount = 1249,
   KVRRecordCmd_DXSetUAViews = 1250,
   /* The indirect forms name an argument buffer and a byte offset instead of the counts. What they
      draw thus depends on the buffer's contents at that point of the stream, so writes to that
      buffer have to be recorded before the draw. */
   KVRRecordCmd_DXDrawIndexedInstancedIndirect = 1251,
   KVRRecordCmd_DXDrawInstancedIndirect = 1252,
   KVRRecordCmd_DXDispatch = 1253,
   KVRRecordCmd_DXDispatchIndirect = 1254,
   KVRRecordCmd_WriteZeroSurface = 1255,
   KVRRecordCmd_DXSetStructureCount = 1258,
   KVRRecordCmd_LogicOpsBitBlt = 1259,
   KVRRecordCmd_LogicOpsTransBlt = 1260,
   KVRRecordCmd_LogicOpsStretchBlt = 1261,
   KVRRecordCmd_LogicOpsColorFill = 1262,
   KVRRecordCmd_LogicOpsAlphaBlend = 1263,
   KVRRecordCmd_LogicOpsClearTypeBlend = 1264,
   /* The only surface define in this enum. Its body ends with the buffer byte stride, which is why
      KVRRecordOps_DefineSurface takes bufferByteStride as well. Destruction goes by the older
      command 1041. */
   KVRRecordCmd_DefineGBSurface_v4 = 1267,
   /* The compute stage has its own set of unordered access views; 1250 sets those of the graphics
      pipeline. Writing one does not stand in for the other. */
   KVRRecordCmd_DXSetCSUAViews = 1268,
   KVRRecordCmd_DXSetMinLOD = 1269,
   KVRRecordCmd_DXClearRenderTargetViewBox = 1270,
   KVRRecordCmd_DXClearUAViewBox = 1271,
   /* The only depth-stencil view define here. The version suffix concerns the define body alone:
      the view is destroyed through 1190, which needs nothing but the id. */
   KVRRecordCmd_DXDefineDepthStencilView_v2 = 1272,
   KVRRecordCmd_VideoBlt = 1279,
   /* This version of the body has room for the forced sample count, the forcedSampleCount argument
      of KVRRecordOps_DXDefineRasterizerState. The destroy command remains 1198. */
   KVRRecordCmd_DXDefineRasterizerState_v2 = 1288,
} KVRRecordCmd;

/* Limits of what the records carry. */
#define KVR_RECORD_MAX_DECLS          32
/* Together with the declaration limit this bounds a legacy draw. By the SVGA3D layouts the largest
   body is a 12-byte header, 32 declarations of 36 bytes, 32 ranges of 28 and 32 divisors of 4: 12
   + 1152 + 896 + 128 = 2188 bytes, or 547 words. */
#define KVR_RECORD_MAX_RANGES         32
/* A cap on the record, not an error: a define with 600 entries gets 512 of them into the stream,
   and the function has no result that would tell its caller so. */
#define KVR_RECORD_MAX_SO_ENTRIES     512
/* Equal to the length of the strides array that KVRRecordOps_DXDefineStreamOutput takes; a larger
   value would need that parameter to grow with it. */
#define KVR_RECORD_MAX_SO_STRIDES     4
#define KVR_RECORD_MAX_VIDEO_REGIONS  2
/* Regions are passed as raw bytes, so this is also the distance between them: the second starts at
   byte 84, and two take 168 bytes. 84 is 21 whole words, as a record's length field requires. */
#define KVR_RECORD_VIDEO_REGION_SIZE  84
/* 14 whole words. KVRRecordOps_VideoBlt takes the source as a bare byte pointer with no length, so
   the caller must have this many bytes behind it. */
#define KVR_RECORD_VIDEO_SOURCE_SIZE  56

/*
 * The context rule, then the dirty state of a DX context in its fixed
 * order; then the legacy form, every command carrying cid.
 */
void KVRRecordOpsEmitDXState(KVRRecordOpsWriter *writer, uint32 cid,
                             const DXContextState *state,
                             const DXDirtyState *dirty);
/* Since cid travels in the commands, legacy contexts can alternate without a ReplaySetDXContext
   between them. The dirty marks are const here, as in the DX form, so clearing them is left to the
   caller; marks still set at the next draw put the same state into the stream again. */
void KVRRecordOpsEmitLegacyState(KVRRecordOpsWriter *writer, uint32 cid,
                                 const LegacyContextState *state,
                                 const LegacyDirtyState *dirty);

/*
 * The encoders, one per recorded operation, named after it. They take the
 * operation's arguments and what the recorder adds from the surface table
 * (mip-level counts for subresource indexes, formats, miscFlags) or from
 * the renderer's answer (the ids of defines, counts, results).
 */

/* A mapping or download without write access ended. */
void KVRRecordOps_SurfaceRead(KVRRecordOpsWriter *writer,
                              const SurfaceImageRef *image,
                              const SurfaceBox *box);
/* The header of ReplaySurfaceWrite; the caller writes dataSize bytes. */
void KVRRecordOps_SurfaceWriteHeader(KVRRecordOpsWriter *writer,
                                     const SurfaceImageRef *image,
                                     uint32 flags, const SurfaceBox *box,
                                     uint32 rowPitch, uint32 dataSize);
/* The sequence number is the only argument of both fence records, so it is what ties an insertion
   to its completion when other records lie between them. */
void KVRRecordOps_FenceInsert(KVRRecordOpsWriter *writer, uint32 sequence);
void KVRRecordOps_FenceDone(KVRRecordOpsWriter *writer, uint32 sequence);
/* There is no length argument, so the text must be NUL-terminated. */
void KVRRecordOps_Annotate(KVRRecordOpsWriter *writer, const char *text);

/* The arguments are separate surface properties, not a ready command body. Many neighbours are
   plain integers that convert into each other silently: swapping format and numMipLevels still
   compiles and only shows at replay. */
void KVRRecordOps_DefineSurface(KVRRecordOpsWriter *writer, uint32 sid,
                                uint16 bindFlags, uint32 usage,
                                uint32 dimension, uint16 miscFlags,
                                uint32 format, uint32 numMipLevels,
                                uint32 multisampleCount,
                                uint32 multisamplePattern,
                                uint32 qualityLevel, SurfaceExtent size,
                                uint32 arraySize, uint32 bufferByteStride);
/* With a body of one word the record is 1041, 1, sid: 12 bytes. */
void KVRRecordOps_DestroySurface(KVRRecordOpsWriter *writer, uint32 sid);
/* Takes the same single sid as KVRRecordOps_WriteZeroSurface, but only that one has a command of
   its name in KVRRecordCmd. They are separate operations to the recorder and should not be merged
   on the strength of their equal signatures. */
void KVRRecordOps_ZeroSurface(KVRRecordOpsWriter *writer, uint32 sid);
void KVRRecordOps_WriteZeroSurface(KVRRecordOpsWriter *writer, uint32 sid);
/* One copy box serves both images: it holds a single size and an origin on either side, so this
   operation cannot scale. Operations that scale take separate source and destination boxes. */
void KVRRecordOps_SurfaceCopy(KVRRecordOpsWriter *writer,
                              const SurfaceImageRef *src,
                              const SurfaceImageRef *dst,
                              const SurfaceCopyBox *box);
/* The rectangle form of a stretch, with no depth extent. KVRRecordOps_SurfaceStretchBlt takes
   boxes and can describe volumes too; its mode and the filter here are separate parameters. */
void KVRRecordOps_BasicStretchBlt(KVRRecordOpsWriter *writer,
                                  const SurfaceImageRef *src,
                                  const SurfaceImageRef *dst,
                                  const Rect *srcRect, const Rect *dstRect,
                                  uint32 filter);
void KVRRecordOps_SurfaceStretchBlt(KVRRecordOpsWriter *writer,
                                    const SurfaceImageRef *src,
                                    const SurfaceImageRef *dst,
                                    const SurfaceBox *srcBox,
                                    const SurfaceBox *dstBox, uint32 mode);
void KVRRecordOps_WindowScaleBlt(KVRRecordOpsWriter *writer,
                                 const SurfaceImageRef *src,
                                 const SurfaceImageRef *dst,
                                 const SurfaceBox *srcBox,
                                 const SurfaceBox *dstBox, const Rect *clip);
/* The palette stands between source and destination. The three image pointers have the same type,
   so a call written in the usual source, destination order compiles and records the wrong
   surfaces. */
void KVRRecordOps_PalletBlt(KVRRecordOpsWriter *writer,
                            const SurfaceImageRef *src,
                            const SurfaceImageRef *palette,
                            const SurfaceImageRef *dst,
                            const SurfaceCopyRect *rect);
void KVRRecordOps_BasicBitBlt(KVRRecordOpsWriter *writer,
                              const SurfaceImageRef *src,
                              const SurfaceImageRef *dst, uint16 rop,
                              const SurfaceCopyBox *box);
void KVRRecordOps_BasicColorFill(KVRRecordOpsWriter *writer,
                                 const SurfaceImageRef *image, uint32 colour,
                                 const SurfaceRect *rect);
/* Only the images and their boxes are recorded. A blend with a constant alpha, flags or a clip box
   has to go through KVRRecordOps_LogicOpsAlphaBlend. */
void KVRRecordOps_BasicAlphaBlend(KVRRecordOpsWriter *writer,
                                  const SurfaceImageRef *src,
                                  const SurfaceImageRef *dst,
                                  const SurfaceBox *srcBox,
                                  const SurfaceBox *dstBox);
/* The destination comes first here and the source last, the reverse of the copy and blit encoders
   around it. srcPoint gives only an origin of two words; the extent has to come from rect. */
void KVRRecordOps_ApplyColorKey(KVRRecordOpsWriter *writer,
                                const SurfaceImageRef *dst,
                                const SurfaceImageRef *keyImage,
                                const SurfaceImageRef *src, uint32 key,
                                const uint32 srcPoint[2], const Rect *rect);
/* Works on bare surface ids instead of image references, so a call cannot select a mip level or
   array slice. */
void KVRRecordOps_ChangeMapBltToBGRX(KVRRecordOpsWriter *writer,
                                     KVRSurfaceID reference, KVRSurfaceID src,
                                     const Rect *bounds, int32 kind,
                                     uint32 capacity, uint32 bgrxPitch);
/*
 * The box of src packed at the minimum pitch of format (the surface's);
 * written unchanged when src already has that layout.
 */
void KVRRecordOps_SurfaceUpload(KVRRecordOpsWriter *writer,
                                const SDrawImage *src,
                                const SurfaceImageRef *dst, uint32 flags,
                                const SurfaceCopyBox *box, uint32 format,
                                uint16 miscFlags);
/* images points to count consecutive image descriptions, but there is only one destination
   reference and one format, which therefore hold for the whole set. */
void KVRRecordOps_SurfaceUploadSamples(KVRRecordOpsWriter *writer,
                                       const SDrawImage *images, uint32 count,
                                       const SurfaceImageRef *dst,
                                       uint32 format);
/* Takes no buffer and no data, so the record can say that the samples were read, but not what was
   read. */
void KVRRecordOps_SurfaceDownloadSamples(KVRRecordOpsWriter *writer,
                                         const SurfaceImageRef *src);

void KVRRecordOps_DefineContext(KVRRecordOpsWriter *writer, uint32 cid);
void KVRRecordOps_DestroyContext(KVRRecordOpsWriter *writer, uint32 cid);
/* A legacy shader is defined within a context, hence the cid, which KVRRecordOps_DXDefineShader
   does not take. The bytecode is part of the record, so the record's size grows with length. */
void KVRRecordOps_DefineShader(KVRRecordOpsWriter *writer, uint32 cid,
                               uint32 shaderId, uint32 type, uint32 length,
                               const void *bytecode);
/* Identifying a legacy shader takes the context, the id and the type: three words. That is why
   this destroy has an encoder of its own instead of going through KVRRecordOps_IdCommand, whose
   body is a single word. */
void KVRRecordOps_DestroyShader(KVRRecordOpsWriter *writer, uint32 cid,
                                uint32 shaderId, uint32 type);
/* Names a surface and no context, so it can be recorded without any state before it. dxGenMips is
   the counterpart that is bound to a DX context. */
void KVRRecordOps_GenerateMipmaps(KVRRecordOpsWriter *writer, uint32 sid,
                                  uint32 filter);
/* divisors runs parallel to decls, one entry for each declaration, so numDecls counts both arrays;
   numRanges counts ranges. The state and its dirty marks are passed along because the draw only
   replays correctly if pending changes reach the stream before it. */
void KVRRecordOps_DrawPrimitives(KVRRecordOpsWriter *writer, uint32 cid,
                                 const LegacyContextState *state,
                                 const LegacyDirtyState *dirty,
                                 uint32 numDecls, const SVGA3dVertexDecl *decls,
                                 const uint32 *divisors, uint32 numRanges,
                                 const SVGA3dPrimitiveRange *ranges);
/* The depth value is the last argument, after the rectangles, and away from colour and stencil.
   flags selects which of the three buffers are cleared, so a value whose buffer is not selected
   has no effect. */
void KVRRecordOps_Clear(KVRRecordOpsWriter *writer, uint32 cid,
                        const LegacyContextState *state,
                        const LegacyDirtyState *dirty, uint32 flags,
                        uint32 colour, uint32 stencil, uint32 rectCount,
                        const SurfaceRect *rects, float depth);

/* logicOp and rop3 are neighbouring 16-bit values, so exchanging them goes unnoticed by the
   compiler. KVRRecordOps_BasicBitBlt has just one such code. */
void KVRRecordOps_LogicOpsBitBlt(KVRRecordOpsWriter *writer,
                                 const SurfaceImageRef *src,
                                 const SurfaceImageRef *dst, uint16 logicOp,
                                 uint16 rop3, const SurfaceCopyBox *box);
void KVRRecordOps_LogicOpsTransBlt(KVRRecordOpsWriter *writer,
                                   const SurfaceImageRef *src,
                                   const SurfaceImageRef *dst, uint32 colour,
                                   uint32 flags, const SurfaceBox *srcBox,
                                   const SurfaceBox *dstBox,
                                   const SurfaceBox *clip);
void KVRRecordOps_LogicOpsStretchBlt(KVRRecordOpsWriter *writer,
                                     const SurfaceImageRef *src,
                                     const SurfaceImageRef *dst,
                                     uint16 operation, const SurfaceBox *srcBox,
                                     const SurfaceBox *dstBox,
                                     const SurfaceBox *clip);
/* selector and code are two 16-bit values side by side; keep their order, since the compiler
   accepts either. */
void KVRRecordOps_LogicOpsColorFill(KVRRecordOpsWriter *writer,
                                    const SurfaceImageRef *dst, uint32 colour,
                                    uint16 selector, uint16 code,
                                    const SurfaceRect *rect);
void KVRRecordOps_LogicOpsAlphaBlend(KVRRecordOpsWriter *writer,
                                     const SurfaceImageRef *src,
                                     const SurfaceImageRef *dst, uint32 alpha,
                                     uint32 flags, const SurfaceBox *srcBox,
                                     const SurfaceBox *dstBox,
                                     const SurfaceBox *clip);
/* Four images of one type, with tmp before dst and the gamma image before the alpha image, and a
   single box for the whole operation. The numeric gamma further on is not the gamma image. */
void KVRRecordOps_LogicOpsClearTypeBlend(KVRRecordOpsWriter *writer,
                                         const SurfaceImageRef *tmp,
                                         const SurfaceImageRef *dst,
                                         const SurfaceImageRef *gammaImage,
                                         const SurfaceImageRef *alphaImage,
                                         uint32 gamma, uint32 colour,
                                         uint32 maskX, uint32 maskY,
                                         uint32 flags, const SurfaceBox *box);

/*
 * DX commands. The context-bound ones (draws, dispatches, clears, the
 * predicated copies and conversions, dxPredResolveCopy, dxGenMips and
 * dxPredTransferFromBuffer) take the context and its state and write the
 * context rule and the dirty state first; draws and dispatches flush once,
 * after their command.
 */
void KVRRecordOps_DXDefineContext(KVRRecordOpsWriter *writer, uint32 cid);
void KVRRecordOps_DXDestroyContext(KVRRecordOpsWriter *writer, uint32 cid);
/* A draw or dispatch: id and its body of words. */
void KVRRecordOps_DXDrawCommand(KVRRecordOpsWriter *writer, uint32 cid,
                                const DXContextState *state,
                                const DXDirtyState *dirty, uint32 id,
                                const uint32 *words, uint32 count);
/* A clear, copy or conversion: the state, then the command as given. */
void KVRRecordOps_DXStateCommand(KVRRecordOpsWriter *writer, uint32 cid,
                                 const DXContextState *state,
                                 const DXDirtyState *dirty, uint32 id,
                                 const void *body, uint32 bytes);
/* DXPredCopyRegion's and ReplayCopySubresourceRegion's 52 bytes. */
void KVRRecordOps_CopyRegionBody(uint8 out[52], const SurfaceImageRef *src,
                                 uint32 srcMipLevels,
                                 const SurfaceImageRef *dst,
                                 uint32 dstMipLevels,
                                 const SurfaceCopyBox *box);
/* Expects the bytes that KVRRecordOps_CopyRegionBody has filled. It takes no context or state and
   so cannot write the dirty state first, unlike the DXPredCopyRegion command with the same 52-byte
   layout. */
void KVRRecordOps_CopySubresourceRegion(KVRRecordOpsWriter *writer,
                                        const uint8 body[52]);
/* The subresource indexes arrive already computed. There are no mip-level counts here, so the
   caller has to combine level and slice before the call. */
void KVRRecordOps_PresentBlt(KVRRecordOpsWriter *writer,
                             uint32 srcSid, uint32 srcSubResource,
                             uint32 dstSid, uint32 dstSubResource,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                             uint32 mode);
/* DXTransferFromBuffer's 48 bytes. */
void KVRRecordOps_TransferBody(uint8 out[48], uint32 srcSid, uint32 srcOffset,
                               uint32 srcPitch, uint32 srcSlicePitch,
                               uint32 dstSid, uint32 dstSubResource,
                               const SurfaceBox *dstBox);

/* The two 64-bit values are 16 bytes, the size of the SVGA3D description of such a view, and
   dimension decides how they are read. With no cid among the arguments the encoder cannot name a
   context; the record falls under the one set last. */
void KVRRecordOps_DXDefineShaderResourceView(KVRRecordOpsWriter *writer,
                                             uint32 id, uint32 sid,
                                             uint32 format, uint32 dimension,
                                             uint64 desc0, uint64 desc1);
/* The 8 bytes of desc and the 4 of layerCount make the 12-byte view description. As with shader
   resources, its meaning depends on dimension, so the two must be changed together. */
void KVRRecordOps_DXDefineRenderTargetView(KVRRecordOpsWriter *writer,
                                           uint32 id, uint32 sid,
                                           uint32 format, uint32 dimension,
                                           uint64 desc, uint32 layerCount);
void KVRRecordOps_DXDefineDepthStencilView(KVRRecordOpsWriter *writer,
                                           uint32 id, uint32 sid,
                                           uint32 format, uint32 dimension,
                                           uint32 mipSlice,
                                           uint32 firstArraySlice,
                                           uint32 arraySize, uint8 flags);
/* desc and arg together give 12 bytes of view description, read according to dimension. Between
   initialCount and desc stand two more 32-bit arguments; leaving out or moving one would shift the
   values behind it without a type error. */
void KVRRecordOps_DXDefineUAView(KVRRecordOpsWriter *writer, uint32 id,
                                 uint32 sid, uint32 format, uint32 dimension,
                                 uint32 initialCount, uint32 unused0,
                                 uint32 unused1, uint64 desc, uint32 arg);
/* The record's length depends on count, which must be the true length of elements: the encoder has
   no other way to tell where the array ends. */
void KVRRecordOps_DXDefineElementLayout(KVRRecordOpsWriter *writer,
                                        uint32 id,
                                        const SVGA3dInputElementDesc *elements,
                                        uint32 count);
/* The array must have eight entries whatever the number of bound targets, since the size in the
   parameter is not checked by the compiler. When independentBlend is 0, Direct3D applies the first
   entry to the other targets as well. */
void KVRRecordOps_DXDefineBlendState(KVRRecordOpsWriter *writer, uint32 id,
                                     uint8 alphaToCoverage,
                                     uint8 independentBlend,
                                     const KVRHostBlendTarget targets[8]);
/* The fields come as 16 ready bytes, so their order is fixed by the caller. The pointer must have
   the full 16 behind it, and a reordering there changes the record without any sign here. */
void KVRRecordOps_DXDefineDepthStencilState(KVRRecordOpsWriter *writer,
                                            uint32 id, const uint8 fields[16]);
/* Integers of several widths stand side by side and convert silently, so check the order when
   adding an argument. depthBias is signed and counts in depth units, whereas depthBiasClamp and
   slopeScaleDepthBias are floats further back. */
void KVRRecordOps_DXDefineRasterizerState(
   KVRRecordOpsWriter *writer, uint32 id, uint32 fillMode, uint32 cullMode,
   uint32 frontCounterClockwise, uint32 provokingVertexLast, int32 depthBias,
   uint32 depthClipEnable, uint8 scissorEnable, uint8 multisampleEnable,
   uint8 antialiasedLineEnable, uint8 lineStippleEnable,
   uint8 lineStippleFactor, uint16 lineStipplePattern,
   uint8 forcedSampleCount, float depthBiasClamp, float slopeScaleDepthBias,
   float lineWidth);
/* The level-of-detail values are split: the bias precedes the border colour, the limits follow it.
   borderColor must point to four floats. */
void KVRRecordOps_DXDefineSamplerState(KVRRecordOpsWriter *writer, uint32 id,
                                       uint32 filter, uint32 addressU,
                                       uint32 addressV, uint32 addressW,
                                       uint32 maxAnisotropy,
                                       uint32 comparisonFunc, float mipLODBias,
                                       const float borderColor[4],
                                       float minLOD, float maxLOD);
/* A command whose body is the one id: the destroys, the query commands. */
void KVRRecordOps_IdCommand(KVRRecordOpsWriter *writer, uint32 cmd,
                            uint32 id);
/* A record of the file's own kind whose body is the one word. */
void KVRRecordOps_IdRecord(KVRRecordOpsWriter *writer, uint32 type,
                           uint32 word);
/* The id is given without a cid, unlike the legacy define, and the bytecode must stay readable for
   size bytes during the call. */
void KVRRecordOps_DXDefineShader(KVRRecordOpsWriter *writer, uint32 id,
                                 uint32 type, uint32 size,
                                 const void *bytecode);
/* At most 512 entries and 4 strides reach the record. */
void KVRRecordOps_DXDefineStreamOutput(
   KVRRecordOpsWriter *writer, uint32 id, uint32 numEntries,
   const SVGA3dStreamOutputDeclarationEntry *entries, uint32 numStrides,
   const uint32 strides[4], uint32 rasterizedStream);
void KVRRecordOps_StreamOutputBufferState(KVRRecordOpsWriter *writer,
                                          uint32 sid, uint64 a, uint64 b);
/* With resultSize zero bytes of initial data. */
void KVRRecordOps_DXDefineQuery(KVRRecordOpsWriter *writer, uint32 cid,
                                uint32 queryId, uint32 type, uint32 flags,
                                uint32 resultSize);
/* The result itself is an argument, so this can only be written once the renderer has answered,
   and thus after the query's end. A replay can compare its own answer with these bytes. */
void KVRRecordOps_DXGetQueryResult(KVRRecordOpsWriter *writer,
                                   uint32 queryId, const void *result,
                                   uint32 resultSize);
/* count is the value already read back, which places this call after the renderer's answer. It is
   not DXCopyStructureCount, which has the device copy the counter into a buffer and never shows
   the value to the caller. */
void KVRRecordOps_DXGetStructureCount(KVRRecordOpsWriter *writer,
                                      uint32 viewId, uint32 count);
/* At most two region entries reach the record. */
void KVRRecordOps_VideoBlt(KVRRecordOpsWriter *writer, const uint32 dst[4],
                           uint32 unused, const uint8 *source,
                           uint32 regionCount, const uint8 *regions);
/* A fixed command given whole. */
void KVRRecordOps_Command(KVRRecordOpsWriter *writer, uint32 id,
                          const void *body, uint32 bytes);

#ifdef __cplusplus
}
#endif

#endif /* KVR_RECORD_OPS_H */
