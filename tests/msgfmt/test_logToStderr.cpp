#include <gtest/gtest.h>

#include "log.h"

/*
 * The tests of this program read what the library logs from standard
 * error: info messages are sent there too.
 */
namespace {

class InfoToStderr : public testing::Environment {
public:
   void SetUp() override { Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO); }
};

const testing::Environment *const infoToStderr =
   testing::AddGlobalTestEnvironment(new InfoToStderr);

}  // namespace
