#include "output/gltf_export.h"

#include <gtest/gtest.h>
