#include "mcp/finders.hpp"

#include <gtest/gtest.h>
