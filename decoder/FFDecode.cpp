// Decoding: the stream and its codec, the packets handed to it and the pictures it gives.
#include "decoder/FFDecode.h"

#include <strings.h>

#include <cassert>
#include <cinttypes>
#include <stdexcept>
#include <string>
#include <utility>

#include "decoder/FFLoad.h"

int InputFailure(const AVIOContext* input) {
  return input && input->error < 0 && input->error != AVERROR_EOF ? input->error : 0;
}

namespace {

// What a read that gave no packet failed with; 0 at the end of the input. An input that stopped
// at a failure of its own may report it as its end. Its failure is taken from it: it would fail
// every later read and seek, also after the seek that starts afresh.
int ReadFailureOf(int answer, AVIOContext* input) {
  const int inputFailure = InputFailure(input);
  if (inputFailure) input->error = 0;
  if (answer != AVERROR_EOF && !(input && AVFormatLib.avio_feof(input))) return answer;
  return inputFailure;
}

}  // namespace

bool TFFDecoder::CheckOwnedFile() {
  if (!formatContext_) {
    ReportLog(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (ownsContext_) return true;
  ReportLog(AV_LOG_WARNING, "file cannot be seeked, handle is readonly.");
  throw std::runtime_error("file cannot be seeked, handle is readonly.");
}

bool TFFDecoder::IsStillImage() const {
  if (!formatContext_ || !formatContext_->iformat) return false;
  // One picture file: "image2", or the demuxer of its codec ("png_pipe", "jpeg_pipe", ...).
  // A pipe of several pictures, as an MJPEG stream is, is a raw stream.
  std::string name = formatContext_->iformat->name;
  const std::string pipe = "_pipe";
  return strcasecmp(name.c_str(), "image2") == 0 ||
         (name.size() > pipe.size() &&
          name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0 &&
          !(untimed_ && untimed_->Frames() > 1));
}

bool TFFDecoder::RepeatsStillPicture() const {
  // A picture file shows its one picture for as long as it is asked; a file of several
  // pictures ends after them, as a video does, also when the later ones are cut off and give
  // no picture.
  return pictureReady_ && picturesStored_ == 1 && packetsSent_ == 1 && IsStillImage();
}

int TFFDecoder::SelectVideoStream(int index) {
  if (!CheckOwnedFile()) return -1;
  if (index < 0) {
    index = currentVideoStream_ >= 0 ? currentVideoStream_ : FirstVideoStream();
    if (index < 0) {
      ReportLog(AV_LOG_ERROR, "no video stream.");
      return -1;
    }
  } else if (index >= StreamCount()) {
    ReportLogFmt(AV_LOG_ERROR, "stream index #%d is invalid.", index);
    return -1;
  } else if (formatContext_->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportLogFmt(AV_LOG_ERROR, "stream #%d is not video stream.", index);
    return -1;
  }
  if (index != currentVideoStream_) ResetVideoFrame();
  currentVideoStream_ = index;
  return index;
}

AVCodecContext* TFFDecoder::OpenCodecContext(const AVStream& stream, const AVCodec& decoder,
                                             int threads, int* error) {
  AVCodecContext* context = AVCodecLib.avcodec_alloc_context3(&decoder);
  int answer = context ? AVCodecLib.avcodec_parameters_to_context(context, stream.codecpar)
                       : AVERROR(ENOMEM);
  if (answer >= 0) {
    context->pkt_timebase = stream.time_base;
    context->thread_count = threads;
    context->opaque = framePool_.get();
    context->get_buffer2 = TFramePool::GetBuffer;
    TCodecLock lock;
    answer = AVCodecLib.avcodec_open2(context, &decoder, nullptr);
  }
  if (answer < 0 && context) {
    TCodecLock lock;
    AVCodecLib.avcodec_free_context(&context);
  }
  if (error) *error = answer;
  return context;
}

AVCodecContext* TFFDecoder::OpenVideoCodec(int index) {
  AVStream* stream = formatContext_->streams[index];
  assert(stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  if (stream->codecpar->width == 0 || stream->codecpar->height == 0) {
    ReportLog(AV_LOG_ERROR, "frame size of codec is invalid.");
    return nullptr;
  }
  if (videoCodecContext_ && videoCodecStream_ == index) return videoCodecContext_;
  CloseVideoCodec();
  const AVCodec* decoder = AVCodecLib.avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) {
    ReportLogFmt(AV_LOG_ERROR, "Unsupported codec (id=%d) for input file stream #%d",
                 stream->codecpar->codec_id, index);
    return nullptr;
  }
  int answer = 0;
  AVCodecContext* context = OpenCodecContext(*stream, *decoder, codecThreads_, &answer);
  // Where the system lets no threads start (a limit on processes), one thread still decodes.
  if (!context && codecThreads_ != 1) context = OpenCodecContext(*stream, *decoder, 1, &answer);
  if (!context) {
    if (answer == AVERROR(ENOMEM))
      ReportLog(AV_LOG_ERROR, AVErrorMessage("open codec", answer));
    else
      ReportLogFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", index);
    return nullptr;
  }
  videoCodecContext_ = context;
  videoCodecStream_ = index;
  draining_ = false;
  return context;
}

void TFFDecoder::CloseCodec() {
  // A seek must come next, also back to the first picture: the new codec cannot start mid-stream.
  movedSinceOpen_ = true;
  CloseVideoCodec();
  framePool_->Trim();
}

void TFFDecoder::CloseVideoCodec() {
  if (videoCodecContext_) {
    TCodecLock lock;
    AVCodecLib.avcodec_free_context(&videoCodecContext_);
  }
  videoCodecStream_ = -1;
  draining_ = false;
  ForgetShortage();
}

void TFFDecoder::ForgetShortage() {
  shortOfMemory_ = false;
  readFailure_ = 0;
  framePool_->ClearShortage();
}

bool TFFDecoder::AllocateFrames() {
  if (!decoded_) decoded_ = AVUtilLib.av_frame_alloc();
  if (!framePicture_) framePicture_ = AVUtilLib.av_frame_alloc();
  if (!packet_) packet_ = AVCodecLib.av_packet_alloc();
  if (decoded_ && framePicture_ && packet_) return true;
  ReportLog(AV_LOG_ERROR, AVErrorMessage("decode", AVERROR(ENOMEM)));
  return false;
}

bool TFFDecoder::Decode(int streamIndex) {
  towardStamp_ = NoTimeStamp;
  return DecodeNext(streamIndex);
}

bool TFFDecoder::DecodeNext(int streamIndex) {
  ++decodesSinceOpen_;
  int index = SelectVideoStream(streamIndex);
  if (index < 0) return false;
  if (endOfStream_) {
    if (RepeatsStillPicture()) return true;
    ReportLog(AV_LOG_INFO, "stream eof reached.");
    return false;
  }
  if (readFailure_ < 0) {
    ReportLog(AV_LOG_ERROR, AVErrorMessage("read", readFailure_));
    return false;
  }
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  if (!AllocateFrames()) return false;
  AVIOContext* input = formatContext_->pb;
  std::int64_t position = input ? AVFormatLib.avio_seek(input, 0, SEEK_CUR) : -1;

  for (;;) {
    int answer = ReceivePicture(codec, decoded_);
    // A picture that found no memory was left out, and those after it may lack their references:
    // no picture is given until a seek starts afresh.
    if (answer == AVERROR(ENOMEM)) shortOfMemory_ = true;
    if (shortOfMemory_ || framePool_->ShortOfMemory()) {
      shortOfMemory_ = true;
      AVUtilLib.av_frame_unref(decoded_);
      ReportLog(AV_LOG_ERROR, AVErrorMessage("decode", AVERROR(ENOMEM)));
      return false;
    }
    if (answer == 0 && CutAwayPicture(decoded_)) {
      LandAtCutAwayPicture(decoded_);
      AVUtilLib.av_frame_unref(decoded_);
      continue;
    }
    if (answer == 0 && landing_.active) {
      const TLanding landing = LandPicture(decoded_);
      if (landing == TLanding::Failed) return false;
      if (landing != TLanding::Taken) {
        AVUtilLib.av_frame_unref(decoded_);
        if (landing == TLanding::Redirected && input)
          position = AVFormatLib.avio_seek(input, 0, SEEK_CUR);
        continue;
      }
    }
    if (answer == 0 && resumeAfter_ != NoTimeStamp) {
      // Read again after a loss: the pictures up to the last one given come again.
      const std::int64_t stamp = decoded_->best_effort_timestamp;
      if (stamp != AV_NOPTS_VALUE && stamp <= resumeAfter_) {
        AVUtilLib.av_frame_unref(decoded_);
        continue;
      }
      resumeAfter_ = NoTimeStamp;
    }
    if (answer == 0) {
      DefaultLogger()->LogFmt(
          this, TLogLevel::llDebug,
          "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d", index,
          decoded_->pkt_dts, decoded_->pts, decoded_->key_frame, decoded_->pict_type);
      StoreVideoFrame(decoded_, position);
      wentBack_ = false;
      return true;
    }
    if (answer == AVERROR_EOF || (draining_ && answer == AVERROR(EAGAIN))) {
      if (landing_.active) {
        // A jump or a seek that found no picture to take before the end.
        if (!RetryLanding()) return false;
        if (input) position = AVFormatLib.avio_seek(input, 0, SEEK_CUR);
        continue;
      }
      endOfStream_ = true;
      if (RepeatsStillPicture()) return true;
      ReportLog(AV_LOG_INFO, "stream eof reached.");
      return false;
    }
    // A picture that failed to decode is skipped; the codec goes on with the next.
    if (answer != AVERROR(EAGAIN)) {
      if (FailedForMemory(answer)) shortOfMemory_ = true;
      continue;
    }

    answer = ReadPacket();
    if (answer < 0) {
      if (answer == AVERROR(EAGAIN)) {
        ReportLog(AV_LOG_INFO, "no data, please try again.");
        return false;
      }
      // A read that failed is no end of the video. Its bytes are read again once; failing again,
      // no picture is given until a seek starts afresh, as the packet is lost.
      if (LostRead() && ReadAgainAfterLoss()) {
        if (input) position = AVFormatLib.avio_seek(input, 0, SEEK_CUR);
        continue;
      }
      if (NoteReadFailure(answer, input)) return false;
      // End of input: the codec still holds pictures (reordered ones, frame threads); drain it.
      AVCodecLib.avcodec_send_packet(codec, nullptr);
      draining_ = true;
      continue;
    }
    // The codec decodes as it takes a packet: a shortage may show here. After a seek, the packets
    // before the key frame it found are left out.
    if (packet_->stream_index == index &&
        !(awaitingKeyPacket_ && index == seekStream_ && !(packet_->flags & AV_PKT_FLAG_KEY)) &&
        FailedForMemory(SendVideoPacket(codec)))
      shortOfMemory_ = true;
    AVCodecLib.av_packet_unref(packet_);
  }
}

bool TFFDecoder::CutAwayPicture(const AVFrame* picture) const {
  return cutBeforeStart_ && !timedPictureReceived_ &&
         picture->best_effort_timestamp == AV_NOPTS_VALUE;
}

bool TFFDecoder::NoteReadFailure(int answer, AVIOContext* input) {
  const int failure = ReadFailureOf(answer, input);
  if (failure >= 0) return false;
  // Short of memory the caller goes on with less; anything else it tells.
  if (failure == AVERROR(ENOMEM))
    shortOfMemory_ = true;
  else
    readFailure_ = failure;
  ReportLog(AV_LOG_ERROR, AVErrorMessage("read", failure));
  return true;
}

int TFFDecoder::LostRead() const {
  return formatContext_ ? InputFailure(formatContext_->pb) : 0;
}

void TFFDecoder::ForgetLostRead() {
  if (!LostRead()) return;
  // The input takes the failure for its end too, and would not seek a little way on from it.
  formatContext_->pb->error = 0;
  formatContext_->pb->eof_reached = 0;
}

bool TFFDecoder::ReadAgainAfterLoss() {
  if (wentBack_ || IsStillImage()) return false;
  // Where to: the seek's own target while it lands, else the last picture given, else the start.
  const bool landingSeek = landing_.active && landing_.seek;
  std::int64_t position;
  int libraryFlags = 0;
  if (landingSeek) {
    position = landing_.position;
    libraryFlags = landing_.libraryFlags;
  } else if (pictureReady_ && framePTS_ != NoTimeStamp &&
             framePicture_->best_effort_timestamp != AV_NOPTS_VALUE) {
    position = framePTS_;
    resumeAfter_ = framePicture_->best_effort_timestamp;
  } else if (fromStart_) {
    position = 0;
  } else {
    return false;
  }
  wentBack_ = true;
  const int failure = LostRead();
  DefaultLogger()->LogFmt(this, TLogLevel::llWarning,
                          "%s; reading again from the key frame before %0.3f s",
                          AVErrorMessage("read", failure).c_str(), position / 1e6);
  ForgetLostRead();
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  ShowAllPictures(false);
  draining_ = false;
  endOfStream_ = false;
  ForgetReading();
  // The next jump may go ahead from here again.
  jumpedFor_ = NoTimeStamp;
  const std::int64_t at = SeekTarget(position);
  if (SeekInput(false, position, at, libraryFlags) < 0 || LostRead()) {
    // Told as the read that failed on the way back, else as the one that sent it back.
    if (!LostRead() && formatContext_->pb) formatContext_->pb->error = failure;
    return false;
  }
  if (position > 0) ExpectSeekLanding(position, at, libraryFlags);
  return true;
}

bool TFFDecoder::FailedForMemory(int answer) const {
  if (answer == AVERROR(ENOMEM)) return true;
  if (answer >= 0 || answer == AVERROR(EAGAIN) || answer == AVERROR_EOF) return false;
  // The codec's own tables may find no memory where it tells nothing of it, or tells it as a
  // broken picture: where the process cannot even get a picture's memory now, that was why.
  const AVCodecContext* codec = videoCodecContext_;
  const std::size_t bytes = codec && codec->width > 0 && codec->height > 0
                                ? static_cast<std::size_t>(codec->width) * codec->height * 3 / 2
                                : std::size_t{1} << 20;
  void* probe = AVUtilLib.av_malloc(bytes);
  if (!probe) return true;
  AVUtilLib.av_free(probe);
  return false;
}

int TFFDecoder::SendVideoPacket(AVCodecContext* codec) {
  const std::int64_t pts = packet_->pts;
  // Toward a time, a picture before it that nothing refers to is left out, unless it may be the
  // stream's last: then it stands for every later time.
  const bool skip = towardStamp_ != NoTimeStamp && pts != AV_NOPTS_VALUE && pts < towardStamp_ &&
                    maxReadPts_ != NoTimeStamp && pts < maxReadPts_;
  codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (pts != AV_NOPTS_VALUE && (maxReadPts_ == NoTimeStamp || pts > maxReadPts_)) maxReadPts_ = pts;
  awaitingKeyPacket_ = false;
  if (!stampGuess_.judged && (packet_->flags & AV_PKT_FLAG_KEY)) {
    stampGuess_.judged = true;
    // Decoding from the start, the library takes the presentation stamps until they go back,
    // then the decoding stamps. Where a muxer wrote each picture's decoding stamp as its
    // presentation stamp too (a key picture's two differ wherever the codec reorders), they go
    // back at the first pictures reordered: past the start, the decoding stamps hold.
    const AVStream* stream = formatContext_->streams[packet_->stream_index];
    if (codec->has_b_frames > 0 && pts != AV_NOPTS_VALUE && pts == packet_->dts &&
        stream->start_time != AV_NOPTS_VALUE && pts > stream->start_time)
      stampGuess_.ptsFaults = 1;
  }
  if (packet_->pos >= 0) lastReadPos_ = packet_->pos;
  if (packet_->dts != AV_NOPTS_VALUE) lastReadDts_ = packet_->dts;
  NoteWhereSeekLanded(*packet_);
  ++packetsSent_;
  return AVCodecLib.avcodec_send_packet(codec, packet_);
}

void TFFDecoder::StampPicture(AVFrame* picture) {
  // The library's guess, with counts of its own (see stampGuess_).
  auto& guess = stampGuess_;
  const std::int64_t pts = picture->pts, dts = picture->pkt_dts;
  if (dts != AV_NOPTS_VALUE) {
    guess.dtsFaults += dts <= guess.lastDts;
    guess.lastDts = dts;
  } else if (pts != AV_NOPTS_VALUE) {
    guess.lastDts = pts;
  }
  if (pts != AV_NOPTS_VALUE) {
    guess.ptsFaults += pts <= guess.lastPts;
    guess.lastPts = pts;
  } else if (dts != AV_NOPTS_VALUE) {
    guess.lastPts = dts;
  }
  const bool byPts = (guess.ptsFaults <= guess.dtsFaults || dts == AV_NOPTS_VALUE);
  picture->best_effort_timestamp = byPts && pts != AV_NOPTS_VALUE ? pts : dts;
}

void TFFDecoder::RestartStampGuess(bool fromStart) {
  stampGuess_ = {};
  stampGuess_.judged = fromStart;
}

void TFFDecoder::StoreVideoFrame(AVFrame* picture, std::int64_t position) {
  // Keeping a reference holds the codec's buffers, so the picture stays valid as it decodes on.
  AVUtilLib.av_frame_unref(framePicture_);
  AVUtilLib.av_frame_move_ref(framePicture_, picture);
  // Format and size come from the picture itself: they may change within a stream.
  framePixFmt_ = framePicture_->format;
  frameWidth_ = framePicture_->width;
  frameHeight_ = framePicture_->height;
  frameKey_ = framePicture_->key_frame == 1;
  int type = framePicture_->pict_type;
  framePictType_ = static_cast<std::uint8_t>(type >= 0 && type <= 7 ? type : 0);

  // The presentation stamp the codec reordered with the picture, else one guessed from the
  // decoding stamps.
  std::int64_t stamp = framePicture_->best_effort_timestamp;
  if (framePTS_ != NoTimeStamp) lastPTS_ = framePTS_;
  if (stamp == AV_NOPTS_VALUE) {
    framePTS_ = NoTimeStamp;
  } else {
    AVStream* stream = formatContext_->streams[currentVideoStream_];
    if (stream->start_time != AV_NOPTS_VALUE) stamp -= stream->start_time;
    framePTS_ = AVUtilLib.av_rescale_q(stamp, stream->time_base, kMicrosecondBase);
    DefaultLogger()->LogFmt(this, TLogLevel::llDebug, "decode PTS: %0.3f", framePTS_ / 1e6);
  }
  frameDTS_ = framePicture_->pkt_dts;
  framePacketPTS_ = framePicture_->pts;
  frameStream_ = currentVideoStream_;
  if (framePos_ != -1) lastPos_ = framePos_;
  framePos_ = position;
  pictureReady_ = true;
  ++picturesStored_;
}

void TFFDecoder::ResetVideoFrame() {
  if (framePTS_ != NoTimeStamp) lastPTS_ = framePTS_;
  if (framePos_ != -1) lastPos_ = framePos_;
  framePixFmt_ = frameWidth_ = frameHeight_ = -1;
  frameStream_ = -1;
  framePos_ = -1;
  frameKey_ = false;
  framePictType_ = 0;
  framePTS_ = frameDTS_ = framePacketPTS_ = NoTimeStamp;
  pictureReady_ = false;
  picturesStored_ = 0;
  packetsSent_ = 0;
  if (framePicture_) AVUtilLib.av_frame_unref(framePicture_);
}

TTimeBase TFFDecoder::FrameTimeBase() const {
  if (!formatContext_ || currentVideoStream_ < 0) return kMicroseconds;
  const AVRational base = formatContext_->streams[currentVideoStream_]->time_base;
  if (base.num <= 0 || base.den <= 0) return kMicroseconds;
  return {base.num, base.den};
}

bool TFFDecoder::AtFirstPicture() const {
  // A picture file does not seek, nor does an input that cannot go back.
  return decodesSinceOpen_ == 1 && !movedSinceOpen_ && pictureReady_ && picturesStored_ == 1 &&
         formatContext_ && ownsContext_ && formatContext_->pb &&
         (formatContext_->pb->seekable & AVIO_SEEKABLE_NORMAL) && !IsStillImage();
}
