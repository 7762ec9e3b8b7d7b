/*
 * memMgrTestUtil.h --
 *
 *    What the memory manager's tests share: a fresh manager per test and a
 *    log capture that also echoes every line to standard error, so that a
 *    death test sees the log lines written before the panic.
 */

#ifndef MEM_MGR_TEST_UTIL_H
#define MEM_MGR_TEST_UTIL_H

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"

/* Attaches a capture whose lines also go to standard error. */
struct EchoedLog : LogCapture {
   EchoedLog()
   {
      onWrite = [this]() {
         std::string last = Lines().back();
         fputs(last.c_str(), stderr);
      };
      AttachAlone();
   }
};


class MemMgrTest : public testing::Test {
protected:
   /* Whether the pools that may have an arena get one. */
   virtual bool Arenas() const { return false; }

   void SetUp() override
   {
      KVRMemMgr_Exit();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      memset(&kvrConfig, 0, sizeof kvrConfig);
      kvrConfig.kvr_enableKVRMalloc = Arenas();
      KVRMemMgrInitPoolData();
   }

   void TearDown() override { KVRMemMgr_Exit(); }

   static uint64 Active(uint32 pool) { return KVRMemMgr_GetPoolActive(pool); }
};

#endif /* MEM_MGR_TEST_UTIL_H */
