#include "CoachFixture.h"

using namespace norvel;
using namespace norvel::test;

using CoachCoreTest = CoachFixture;

TEST_F(CoachCoreTest, SetupWiresTheMicrophoneAndFollowsTheSignIn)
{
    signIn();
    makeController();
    runSetup();
    EXPECT_TRUE(state().isAuthorized());
    EXPECT_EQ(state().micPermission(), MicPermission::granted);
    EXPECT_TRUE(state().hasAccessibility());
}
