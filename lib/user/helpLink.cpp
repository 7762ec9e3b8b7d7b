/*
 * helpLink.cpp --
 *
 *    The help-topic table and the links built from it. Redirects and
 *    parameter values are process wide and change under "urlLock"; the
 *    link of a topic is built under it as well, so that it sees one
 *    consistent set of values.
 */

#include <stdlib.h>

#include "helpLinkInt.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "userlock.h"
#include "util.h"

/* The help service's address; the links add "/info?id=<topic>". */
#define HELP_LINK_BASE "https://kb.tessil.com"

/* Escaped keys and values are cut to fit buffers of this size. */
#define HELP_LINK_ESCAPE_SIZE 1024

#define HELP_LINK_BUILD (1u << URL_PARAM_BUILD)

/* 1148 and 1150 stand twice: a lookup finds the first, a redirect sets both. */
HelpLinkTopic HelpLinkTopics[] = {
   {2, 0, 0},       {4, 0, 0},       {5, HELP_LINK_BUILD, 0},
   {7, HELP_LINK_BUILD, 0},          {10, 0, 0},
   {829, HELP_LINK_BUILD, 0},        {19, 0, 0},      {128, 0, 0},
   {27, HELP_LINK_BUILD, 0},         {34, 0, 0},      {846, 0, 0},
   {154, 0, 0},     {43, 0, 0},      {46, 0, 0},      {98, 0, 0},
   {99, HELP_LINK_BUILD, 0},         {860, 0, 0},     {1421, 0, 0},
   {1148, 0, 0},    {1150, 0, 0},    {151, 0, 0},     {1148, 0, 0},
   {1150, 0, 0},    {152, 0, 0},     {161, 0, 0},
   {1075, HELP_LINK_BUILD, 0},       {238, HELP_LINK_BUILD, 0},
   {1071, 0, 0},    {1361, HELP_LINK_BUILD, 0},       {448, 0, 0},
   {754, 0, 0},     {707, 0, 0},     {708, HELP_LINK_BUILD, 0},
   {847, HELP_LINK_BUILD, 0},        {1056, 0, 0},    {1076, 0, 0},
   {1077, 0, 0},    {1078, 0, 0},    {724, HELP_LINK_BUILD, 0},
   {1393, 0, 0},    {549, 0, 0},     {1392, 0, 0},    {828, 0, 0},
   {1070, 0, 0},
};

const size_t HelpLinkNumTopics = ARRAYSIZE(HelpLinkTopics);

/* Keys of the parameters by index; index 0 is unused. */
static const char *const helpLinkKeys[] = {NULL, "logFile", "coreLocation",
                                           "build"};
#define HELP_LINK_NUM_PARAMS ARRAYSIZE(helpLinkKeys)

static char *helpLinkValues[HELP_LINK_NUM_PARAMS];
static MXUserExclLock *helpLinkLockStorage;

static MXUserExclLock *
HelpLinkLock(void)
{
   return MXUser_CreateExclLockOnce(&helpLinkLockStorage, "urlLock",
                                    0xff000000);
}

void
URLEscape(const char *text, char *buf, size_t bufSize)
{
   static const char hex[] = "0123456789abcdef";
   size_t o = 0;

   if (bufSize == 0) {
      return;
   }
   for (const unsigned char *p = (const unsigned char *)text;
        *p != '\0' && bufSize - o > 4; p++) {
      unsigned char c = *p;

      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9')) {
         buf[o++] = (char)c;
      } else {
         buf[o++] = '%';
         buf[o++] = hex[c >> 4];
         buf[o++] = hex[c & 0xF];
      }
   }
   buf[o] = '\0';
}

/* Appends "&key=value" (both escaped); FALSE when memory is short. */
static Bool
HelpLinkAppendParam(char **link, const char *key, const char *value)
{
   char escKey[HELP_LINK_ESCAPE_SIZE];
   char escValue[HELP_LINK_ESCAPE_SIZE];
   char *longer;

   URLEscape(key, escKey, sizeof escKey);
   URLEscape(value, escValue, sizeof escValue);
   longer = Str_Asprintf(NULL, "%1$s&%2$s=%3$s", *link, escKey, escValue);
   free(*link);
   *link = longer;
   return longer != NULL;
}

char *
URL_Get(uint32 topic, Bool withParams)
{
   const HelpLinkTopic *entry = NULL;
   MXUserExclLock *lock;
   char *link;

   if (topic == 0) {
      return NULL;
   }
   for (const HelpLinkTopic &t : HelpLinkTopics) {
      if (t.topic == topic) {
         entry = &t;
         break;
      }
   }
   if (entry == NULL) {
      return NULL;
   }

   lock = HelpLinkLock();
   MXUser_AcquireExclLock(lock);
   link = Str_Asprintf(NULL, "%s/info?id=%u", HELP_LINK_BASE,
                       entry->redirect != 0 ? entry->redirect : topic);
   if (link != NULL && withParams) {
      if (helpLinkValues[URL_PARAM_BUILD] == NULL) {
         helpLinkValues[URL_PARAM_BUILD] =
            Str_Asprintf(NULL, "%08u", ProductState_GetBuildNumber());
      }
      for (uint32 i = 1; i < HELP_LINK_NUM_PARAMS && link != NULL; i++) {
         if ((entry->params & (1u << i)) != 0 && helpLinkValues[i] != NULL) {
            HelpLinkAppendParam(&link, helpLinkKeys[i], helpLinkValues[i]);
         }
      }
   }
   MXUser_ReleaseExclLock(lock);
   return link;
}

Bool
URL_SetRedirect(uint32 topic, uint32 target)
{
   MXUserExclLock *lock;
   Bool found = FALSE;

   if (topic == 0) {
      Log_Warning("%s: Invalid ID %d.\n", __FUNCTION__, 0);
      return FALSE;
   }
   lock = HelpLinkLock();
   MXUser_AcquireExclLock(lock);
   for (HelpLinkTopic &t : HelpLinkTopics) {
      if (t.topic == topic) {
         t.redirect = target;
         found = TRUE;
      }
   }
   MXUser_ReleaseExclLock(lock);
   if (!found) {
      Log_Warning("%s: ID %d doesn't exist.\n", __FUNCTION__, (int)topic);
   }
   return found;
}

void
URL_SetParam(URLParam param, const char *value)
{
   MXUserExclLock *lock;
   char *copy;

   if ((uint32)param == 0 || (uint32)param >= HELP_LINK_NUM_PARAMS) {
      return;
   }
   copy = value != NULL ? Util_StrdupOrPanic(value) : NULL;
   lock = HelpLinkLock();
   MXUser_AcquireExclLock(lock);
   free(helpLinkValues[param]);
   helpLinkValues[param] = copy;
   MXUser_ReleaseExclLock(lock);
}

void
URL_Exit(void)
{
   MXUserExclLock *lock = HelpLinkLock();

   MXUser_AcquireExclLock(lock);
   for (char *&value : helpLinkValues) {
      free(value);
      value = NULL;
   }
   MXUser_ReleaseExclLock(lock);
}
