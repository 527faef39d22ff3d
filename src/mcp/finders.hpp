// MCP servers found on local ports and in the MCP Registry.
#pragma once

namespace zembra::mcp {}  // namespace zembra::mcp
