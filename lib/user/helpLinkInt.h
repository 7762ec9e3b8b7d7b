/*
 * helpLinkInt.h --
 *
 *    The help-topic table of the help-link module.
 */

#ifndef HELP_LINK_INT_H
#define HELP_LINK_INT_H

#include "helpLink.h"

typedef struct HelpLinkTopic {
   uint32 topic;
   uint32 params;    /* bit i selects parameter i */
   uint32 redirect;  /* 0 = none; changed under "urlLock" */
} HelpLinkTopic;

extern HelpLinkTopic HelpLinkTopics[];
extern const size_t HelpLinkNumTopics;

#endif /* HELP_LINK_INT_H */
