// Main of every test executable. The runtime's memory comes up before any
// other static initialiser, because global new routes through GMalloc and the
// test framework allocates while it registers tests.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct FEarlyMemory
{
	FEarlyMemory() { appInitMemory(); }
};
__attribute__((init_priority(101))) FEarlyMemory GEarlyMemory;
} // namespace

int main(int argc, char** argv)
{
	// The services most tests rely on, in start-up order; the log file is left
	// out so that tests do not write beside their executable.
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	GError = &GErrorDevice;
	GWarn = &GWarnConsole;
	FName::StaticInit();
	// The system calls the tool makes: start-up picks the wide ones on the NT
	// family, so the tests run through them too (FApiChoice picks the narrow
	// ones where a test needs them).
	GWideApi = PlatOSPlatformId() == 2;
	::testing::InitGoogleTest(&argc, argv);
	const int Result = RUN_ALL_TESTS();
	RemoveTempDirs();
	return Result;
}
