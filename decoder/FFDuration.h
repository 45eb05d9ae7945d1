// The duration of an input whose container states none or too much: Matroska and WebM written as
// a stream (no duration, no index), recordings cut off while they were written, and raw H.264 and
// HEVC streams, whose packets carry no times.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVStream;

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
// nothing), the packets' end, for the streams too.
void MendDuration(AVFormatContext* context);

// The video stream of a raw H.264 or HEVC stream, whose packets carry no times; -1 for others.
int UntimedVideoStream(const AVFormatContext* context);
// The time of frame k of an untimed stream in the stream's time base: k / rate, the rate its own
// timing states, else the libraries' 25 per second.
std::int64_t UntimedFrameTime(const AVStream* stream, std::int64_t index);
