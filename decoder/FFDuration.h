// The duration of an input whose container states none: Matroska and WebM written as a stream
// (no duration, no index) and recordings cut off while they were written.
#pragma once

#include <cstdint>

struct AVFormatContext;

// Microseconds from the context's start to the end of its last audio or video packet, read from
// the packets without decoding them. The codec library's no-time-stamp value when no such
// packet is found within the bounds, or the format's packets carry no times of their own. The
// packets are read from near the input's end by a demuxer of their own, and the input is put
// back where it was, so the context reads on as if nothing had happened.
std::int64_t FindDuration(AVFormatContext* context);
