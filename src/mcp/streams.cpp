/*
 * Cuts arriving bytes into event blocks or lines, keeping the unfinished tail in a buffer between
 * calls. The event parser folds CR LF to LF while appending, then passes the text before each
 * double LF to the block reader. Decoding waits until a block or line is cut out.
 */
#include "mcp/streams.hpp"

#include "lib/text.hpp"

namespace zembra::mcp {

std::vector<StreamEvent> EventStreamParser::feed(std::string_view chunk) {
  std::vector<StreamEvent> out;
  // The last kept byte may be the first LF of a blank line: with "data: x\n" kept and "\n"
  // arriving, the search starts at 7 and finds the pair.
  std::size_t scan_from = buffer_.size() >= 1 ? buffer_.size() - 1 : 0;
  for (char c : chunk) {
    if (held_cr_) {
      held_cr_ = false;
      // A CR not followed by LF stays as it is, as a lone CR does inside a chunk.
      if (c != '\n') buffer_ += '\r';
    }
    if (c == '\r') {
      held_cr_ = true;
      continue;
    }
    buffer_ += c;
  }
  std::size_t consumed = 0;
  while (true) {
    std::size_t blank = buffer_.find("\n\n", std::max(consumed, scan_from));
    if (blank == std::string::npos) break;
    StreamEvent event = parse_event_block(std::string_view(buffer_).substr(consumed, blank - consumed));
    if (!trim_ascii_space(event.data).empty()) out.push_back(std::move(event));
    consumed = blank + 2;
    scan_from = consumed;
  }
  buffer_.erase(0, consumed);
  return out;
}

StreamEvent parse_event_block(std::string_view block) {
  StreamEvent event;
  bool named = false;
  bool first_data = true;
  std::string data;
  while (true) {
    std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!named && line.starts_with("event:")) {
      event.name = utf8_lossy(trim_ascii_space(line.substr(6)));
      named = true;
    } else if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      // A flag rather than a test for empty text, so an empty first line still counts: "data:"
      // then "data: a" gives "\na".
      if (!first_data) data += '\n';
      data += rest;
      first_data = false;
    }
    if (lf == std::string_view::npos) break;
    block.remove_prefix(lf + 1);
  }
  if (!named) event.name = "message";
  event.data = utf8_lossy(data);
  return event;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  // Kept bytes hold no LF, so only new ones are searched: "ab" kept plus "c\nd" yields "abc" and
  // keeps "d".
  std::size_t start = buffer_.size();
  buffer_.append(bytes);
  std::size_t consumed = 0;
  while (true) {
    std::size_t lf = buffer_.find('\n', start);
    if (lf == std::string::npos) break;
    std::string_view line = std::string_view(buffer_).substr(consumed, lf - consumed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(utf8_lossy(line));
    consumed = lf + 1;
    start = consumed;
  }
  buffer_.erase(0, consumed);
  return lines;
}

std::vector<std::string> LineSplitter::finish() {
  std::vector<std::string> lines;
  if (!buffer_.empty()) lines.push_back(utf8_lossy(buffer_));
  // Emptied so that a second call returns nothing.
  buffer_.clear();
  return lines;
}

}  // namespace zembra::mcp
