/*
 * featureState.h --
 *
 *    Feature switches: a fixed table of named switches, each enabled or
 *    disabled by default, which two host-wide files may override: the
 *    feature file "corvaneFeatures/corvaneFeatures.cfg" and the technology
 *    preview file "corvaneFeatures/techPreview.cfg", both under
 *    $TESSIL_CFG_DIR or "/etc/tessil". The files are configuration
 *    dictionaries with one entry per switch name and the value "enabled"
 *    or "disabled" (in any case).
 *
 *    The files are read once per process; later loads do nothing. Reads of
 *    the states take no lock and are meant to follow the load.
 */

#ifndef FEATURE_STATE_H
#define FEATURE_STATE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FeatureStateValue {
   FEATURE_STATE_UNSET    = 0, /* not in the table, or not in a loaded file */
   FEATURE_STATE_DISABLED = 1,
   FEATURE_STATE_ENABLED  = 2,
} FeatureStateValue;

/* What a load logs. */
typedef enum FeatureStateLoadMode {
   FEATURE_STATE_LOG_ALL     = 0, /* every switch read */
   FEATURE_STATE_LOG_CHANGES = 1, /* switches that differ from their default */
   FEATURE_STATE_LOG_QUIET   = 2,
} FeatureStateLoadMode;

/* Loads both files unless they were loaded before. */
void FeatureState_Load(FeatureStateLoadMode mode);
void FeatureState_LoadOnce(void);     /* FEATURE_STATE_LOG_CHANGES */
void FeatureState_LoadVerbose(void);  /* FEATURE_STATE_LOG_ALL */
void FeatureState_LoadQuiet(void);    /* FEATURE_STATE_LOG_QUIET */

/* The current state of a switch, by its exact name. */
FeatureStateValue FeatureState_Get(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* FEATURE_STATE_H */
