#include "mcp/discovery.hpp"

#include <gtest/gtest.h>
