#include "output/bake_manifest.h"

#include <gtest/gtest.h>
