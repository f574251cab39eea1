// When the CA file cannot be written in the temporary folder, the set-up tries it there
// once more and then in the profile folder, and leaves nothing behind.
#include "support/SSLContextInitializer.h"

#include "common/CapturedLog.h"
#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>

TEST(SSLContextInitializerFallbackTest, WritesTheCaFileInTheProfileFolderWhenTheTemporaryFolderFails)
{
    // Its own program: the set-up runs once per process.
    const testkit::ScratchFolder profileFolder{"tls-home"};
    const auto& profile = profileFolder.path();
    setenv("TMPDIR", "/nonexistent-updater-temp", 1);
    setenv("UPDATER_PROFILE_DIR", profile.c_str(), 1);

    testkit::CapturedLog log;
    {
        Poco::Norvale::SSLContextInitializer tls;
    }
    EXPECT_EQ(log.count("Writing the CA file failed: Cannot open the CA file /nonexistent-updater-temp/"), 2u) << log.text();
    EXPECT_EQ(log.count("Creating the TLS client context failed"), 0u) << log.text();
    EXPECT_TRUE(boost::filesystem::is_empty(profile));
}
