// The main of test programs that talk to a real Secret Service: the tests run inside their own
// D-Bus session with gnome-keyring unlocked (support/keyring_session.h), whose temporary home is
// removed afterwards.
#include <gtest/gtest.h>

#include "support/keyring_session.h"

int main(int argc, char** argv) {
  constexpr const char* kMarker = "VELMIO_TEST_KEYRING_HOME";
  if (!velmio::testing::enter_keyring_session(argc, argv, kMarker, "velmio-test")) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  velmio::testing::leave_keyring_session(kMarker);
  return rc;
}
