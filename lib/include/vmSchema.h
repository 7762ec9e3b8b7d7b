/*
 * vmSchema.h --
 *
 *    The schema of the display process's database below the root: the
 *    access rules and the virtual machine's tree, with the subtrees of
 *    the virtual machine's process, its command areas, the guest and the
 *    display process in it.
 *    The display process declares it once at start-up, on the main
 *    thread, before its database is connected to its peer:
 *
 *       VmdbSchemaDeclCtx ctx;
 *       VmdbSchema_RunDeclaration(&ctx, db, VmSchema_DeclareAll, __FILE__, __LINE__);
 */

#ifndef VM_SCHEMA_H
#define VM_SCHEMA_H

#include "vmdbSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Everything below "/", called with the context at "/", depth 0 and flags
 * 1; a complete run comes back there. After a failed step the status is
 * negative and the depth wherever the failure left it.
 */
void VmSchema_DeclareAll(VmdbSchemaDeclCtx *ctx);

/* The command areas' cmd and fields, at /vm/#/hoq/ralde with flags 1. */
void VmSchema_DeclareRalde(VmdbSchemaDeclCtx *ctx);
/* A command-area element's status and message list, at cmd/## after cookie. */
void VmSchema_DeclareRaldeCmdStatus(VmdbSchemaDeclCtx *ctx);
/* The children of /vm/#/guest, with flags 1 in force there. */
void VmSchemaDeclareGuest(VmdbSchemaDeclCtx *ctx);

/*
 * Subtrees that recur in the virtual machine's tree, each declared below
 * the node its caller has declared and entered, with the flags in force
 * there; each returns at that node and depth.
 */
/* The configuration state, at /vm/#/hoq/cfgState/val and each request's in/val. */
void VmSchema_DeclareCfgState(VmdbSchemaDeclCtx *ctx);
/* The managed-VM policy record, at /vm/#/mvm/policyState/val and in/policyState. */
void VmSchema_DeclarePolicyState(VmdbSchemaDeclCtx *ctx);
/* /vm/#/mvm: policyState with 7 around the record, then policyEffect. */
void VmSchema_DeclareMvm(VmdbSchemaDeclCtx *ctx);
/* The raw configuration list all/#, at rawCfgState/val and setRawCfgState/in/val. */
void VmSchema_DeclareRawCfgVal(VmdbSchemaDeclCtx *ctx);
/* A snapshot command request element: op, then the command status. */
void VmSchema_DeclareSnapshotCmd(VmdbSchemaDeclCtx *ctx);
/* A set-configuration request: in with val, remDev and policyState. */
void VmSchema_DeclareSetCfgStateReq(VmdbSchemaDeclCtx *ctx);
/* The element /vm/#/cmd/##: its 38 operations, then the command status. */
void VmSchema_DeclareVmCmdOps(VmdbSchemaDeclCtx *ctx);

/*
 * /vm/#/hoq from cfgVersion to skarv, called there with flags 1 once its
 * first child ralde is declared, and the subtrees it calls.
 */
void VmSchema_DeclareHoq(VmdbSchemaDeclCtx *ctx);
void VmSchema_DeclareHoqCaps(VmdbSchemaDeclCtx *ctx);         /* at caps */
void VmSchema_DeclareRemDev(VmdbSchemaDeclCtx *ctx);          /* at remDev/# */
void VmSchema_DeclareDiskHeatStats(VmdbSchemaDeclCtx *ctx);   /* at diskHeatStats */
/* A USB command element at usbCmd/##; the device description inside its in. */
void VmSchemaDeclareUsbCmd(VmdbSchemaDeclCtx *ctx);
void VmSchemaDeclareUsbDeviceInfo(VmdbSchemaDeclCtx *ctx);
void VmSchemaDeclareGuestQuarn(VmdbSchemaDeclCtx *ctx);       /* at guestQuarn */
void VmSchema_DeclareCopyPaste(VmdbSchemaDeclCtx *ctx);       /* at copypaste */
void VmSchema_DeclareDnd(VmdbSchemaDeclCtx *ctx);             /* at dnd */
void VmSchema_DeclareOmbrel(VmdbSchemaDeclCtx *ctx);          /* at ombrel */
void VmSchema_DeclareGhIntegration(VmdbSchemaDeclCtx *ctx);   /* at ghIntegration */

#ifdef __cplusplus
}
#endif

#endif /* VM_SCHEMA_H */
