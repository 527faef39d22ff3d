// Cutting what a server sends into messages: server-sent-event blocks of an HTTP body, and
// lines of a child process's output. Both work on bytes as they arrive, so a UTF-8 character
// or a CR LF pair split between two reads is put together before it is decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zembra::mcp {

// One block of an event stream: its event name ("message" when it names none) and its data
// lines joined by LF.
struct StreamEvent {
  std::string name;
  std::string data;
};

// Not thread-safe; one per stream.
class EventStreamParser {
 public:
  // Adds one chunk of the body and returns the blocks it completed, in order. CR LF becomes
  // LF; a block ends at a blank line; invalid UTF-8 becomes U+FFFD. Blocks without data
  // (comments, an empty data line) are left out.
  std::vector<StreamEvent> feed(std::string_view chunk);

 private:
  std::string buffer_;  // bytes after CR LF folding, not yet part of a whole block
  bool held_cr_ = false;  // the last chunk ended in CR: it may start a CR LF pair
};

// Reads a block: the first "event:" line names it, "data:" lines (one space after the colon
// dropped) make its data, other lines are ignored.
StreamEvent parse_event_block(std::string_view block);

// Not thread-safe; one per pipe.
class LineSplitter {
 public:
  // Adds bytes and returns the lines they completed (at LF, without the LF and a CR before
  // it), decoded with U+FFFD for invalid UTF-8.
  std::vector<std::string> feed(std::string_view bytes);
  // The text after the last LF, when the pipe has ended; nothing when it is empty.
  std::vector<std::string> finish();

 private:
  std::string buffer_;
};

}  // namespace zembra::mcp
