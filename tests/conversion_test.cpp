#include <gtest/gtest.h>
#include "yc_rows.h"
TEST(Smoke, Builds) { SUCCEED(); }
