// The stream the application's scheme answers a request with.
#pragma once

#include <gio/gio.h>

#include <cstddef>

namespace zembra::shell {

// The most a read of a scheme response's stream gives. WebKit reads a custom scheme's stream
// into an 8 KiB buffer and sends every read to the web process as a message of its own; a
// message over about 4 KiB crosses in a shared memory mapping of its own, which both processes
// map and unmap, and every unmapping flushes the TLB of each CPU. On a virtual machine that
// costs several times the copy: on the idle page, the 1.15 MB of a compressed 9 MB workspace
// arrived in 40-75 ms in 8 KiB reads and in 13-22 ms in reads of 3.5 KiB, which cross inside
// their messages (4000 bytes still do, 4050 no longer). The rest of 4 KiB is the message's own.
inline constexpr std::size_t kSchemeReadBytes = 3584;

// A stream over `bytes` (a reference is taken) whose reads give at most kSchemeReadBytes each,
// read as any memory stream is, synchronously or not. The caller owns the stream.
GInputStream* scheme_stream_new(GBytes* bytes);

}  // namespace zembra::shell
