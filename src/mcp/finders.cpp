#include "mcp/finders.hpp"
