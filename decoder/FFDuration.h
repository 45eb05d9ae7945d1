// The duration of an input whose container states none or too much: Matroska and WebM written as
// a stream (no duration, no index), recordings cut off while they were written, and MP4 whose
// video starts after the file's start. Raw streams,
// whose packets carry no times, are counted instead (FFUntimed.h).
#pragma once

#include <cstdint>

struct AVFormatContext;

// Microseconds from the context's start to the end of its last audio or video packet (a picture
// whose packet states no length lasts a frame at its stream's rate), read from the packets
// without decoding them. The codec library's no-time-stamp value when no such packet is found
// within the bounds, or the format's packets carry no times of their own. The packets are read
// from near the input's end by a demuxer of their own, and the input is put back where it was, so
// the context reads on as if nothing had happened.
std::int64_t FindDuration(AVFormatContext* context);

// The duration of an open context made good. Where the container states none, the end of its last
// packet. Where a header written ahead of the packets states one far from where they end, in
// either direction (a recording killed before its end, a header stating too little or less than
// nothing), the packets' end, for the streams too. Where it counts from before the video's start,
// whose frames count from there (MP4 whose video starts late, as after an empty edit), the end of
// the streams counted from the video's start.
void MendDuration(AVFormatContext* context);
