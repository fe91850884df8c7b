#include <gtest/gtest.h>
#include "live_support.h"
PELLIX_QT_TEST_MAIN
