// Opening a file and the facts of its streams.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "decoder/FFDecode.h"
#include "decoder/FFDuration.h"
#include "decoder/FFFormatConverter.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"
#include "decoder/FFUntimed.h"
#include "decoder/UnicodeProtocol.h"
#include "platform/os/Files.h"

namespace {

std::string Format(const char* format, va_list arguments) {
  va_list attempt;
  va_copy(attempt, arguments);
  int length = std::vsnprintf(nullptr, 0, format, attempt);
  va_end(attempt);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  va_copy(attempt, arguments);
  std::vsnprintf(text.data(), text.size(), format, attempt);
  va_end(attempt);
  text.pop_back();
  return text;
}

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---- TCustomDecoder

TCustomDecoder::TCustomDecoder() {
  TCustomDecoder::ReadStreamsInfo();
}

TCustomDecoder::~TCustomDecoder() {
  CloseContext();
}

bool TCustomDecoder::CodecLibsLoaded() const {
  return FFLoader().LibsLoaded(DecoderLibs);
}

bool TCustomDecoder::LoadCodecLibs(const std::string& folder) {
  FFLoader().SetLibraryPath(folder);
  if (FFLoader().LoadLibs(DecoderLibs)) return true;
  lastMessage_ = FFLoader().LastErrorText();
  return false;
}

bool TCustomDecoder::CheckCodecLibs() const {
  static const struct {
    TLibraryId id;
    const char* text;
  } checks[] = {{libAVCodec, "LibAVCodec not loaded."},
                {libAVFormat, "LibAVFormat not loaded."},
                {libAVUtil, "LibAVUtil not loaded."},
                {libSwScale, "LibSwScale not loaded."}};
  for (const auto& check : checks)
    if (!FFLoader().LibLoaded(check.id)) throw std::runtime_error(check.text);
  return true;
}

void TCustomDecoder::ReportLog(int codecLevel, const std::string& message) {
  DefaultLogger()->Log(this, AVToLogLevel(codecLevel), message);
  lastMessage_ = message;
}

void TCustomDecoder::ReportLogFmt(int codecLevel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = Format(format, arguments);
  va_end(arguments);
  ReportLog(codecLevel, message);
}

bool TCustomDecoder::OpenFile(const std::string& fileName, const std::string& formatName) {
  return OpenInput(fileName, formatName, true);
}

bool TCustomDecoder::OpenInput(const std::string& fileName, const std::string& formatName,
                               bool readAgain) {
  CheckCodecLibs();
  CloseFile();
  const AVInputFormat* inputFormat = nullptr;
  if (!formatName.empty()) {
    inputFormat = AVFormatLib.av_find_input_format(formatName.c_str());
    if (!inputFormat) {
      lastMessage_ = "Unknown input format: " + formatName;
      return false;
    }
  }
  // A pipe, socket or character device would block the open or never end: only files (and
  // block devices, which hold one) are read. A name that is a file opens as a file, even
  // when the text before a colon looks like a protocol.
  struct stat entry {};
  const bool exists = ::stat(fileName.c_str(), &entry) == 0;
  if (exists && !S_ISREG(entry.st_mode) && !S_ISBLK(entry.st_mode) && !S_ISDIR(entry.st_mode)) {
    ReportLog(AV_LOG_ERROR, fileName + ": Not a regular file or block device");
    return false;
  }
  formatContext_ = AVFormatLib.avformat_alloc_context();
  ownsContext_ = true;
  if (!formatContext_) {
    ReportLog(AV_LOG_ERROR, AVErrorMessage(fileName, AVERROR(ENOMEM)));
    return false;
  }
  formatContext_->flags |= AVFMT_FLAG_NONBLOCK;

  // Names outside 7-bit ASCII take our own input, and so do block devices, whose size only the
  // device tells. A name that is a file opens as a file, even when it reads as such a URL.
  std::string url = FileNameToURL(fileName);
  const bool ownInput =
      exists ? NeedsUnicodeProtocol(fileName) || S_ISBLK(entry.st_mode) : IsUnicodeURL(url);
  if (exists && !ownInput && url.find(':') != std::string::npos) url = "file:" + url;
  int answer = 0;
  if (ownInput) {
    unicodeFile_ = std::make_unique<TUnicodeFile>();
    answer = exists ? unicodeFile_->OpenPath(fileName) : unicodeFile_->Open(url);
    if (answer >= 0) {
      unicodeIO_ = OpenUnicodeIO(*unicodeFile_);
      if (!unicodeIO_) answer = AVERROR(ENOMEM);
    }
    if (answer >= 0) {
      formatContext_->pb = unicodeIO_;
      formatContext_->flags |= AVFMT_FLAG_CUSTOM_IO;
      // The plain name still lets the library guess the format from the extension.
      url = fileName;
    } else {
      AVFormatLib.avformat_free_context(formatContext_);
      formatContext_ = nullptr;
    }
  }
  // A server that never answers would hold the open, and every read after it, for ever.
  AVDictionary* options = nullptr;
  AVUtilLib.av_dict_set(&options, "rw_timeout", std::to_string(networkTimeout_).c_str(), 0);
  // On failure the library frees the context and clears the pointer.
  if (answer >= 0)
    answer = AVFormatLib.avformat_open_input(&formatContext_, url.c_str(), inputFormat, &options);
  AVUtilLib.av_dict_free(&options);
  if (answer < 0) {
    ReportLog(AV_LOG_ERROR, AVErrorMessage(fileName, answer));
    CloseFile();
    return false;
  }
  // A read that failed on the way leaves facts drawn from the bytes after those lost: Matroska
  // goes on at the next cluster, and the start, and every time from it, is a key frame late. The
  // file is read once more afresh; failing again, the open fails with the read's cause.
  const auto readLost = [&]() {
    const int lost = InputFailure(formatContext_->pb);
    if (!lost) return false;
    CloseFile();
    if (readAgain) {
      DefaultLogger()->LogFmt(this, TLogLevel::llWarning, "%s; the open reads the file again",
                              AVErrorMessage("read", lost).c_str());
      return true;
    }
    ReportLog(AV_LOG_ERROR, AVErrorMessage(fileName, lost));
    return true;
  };
  const int found = AVFormatLib.avformat_find_stream_info(formatContext_, nullptr);
  if (readLost()) return readAgain && OpenInput(fileName, formatName, false);
  if (found < 0) {
    // Short of memory the system's words say why, not the file.
    lastMessage_ = found == AVERROR(ENOMEM) ? AVErrorMessage(fileName, found)
                                            : fileName + ": could not find codec parameters";
    CloseFile();
    return false;
  }
  // Raw streams carry no times: their frames are counted. Streamed and cut-off recordings state
  // no duration or too long a one.
  try {
    untimed_ = IndexUntimedStream(formatContext_);
  } catch (const std::bad_alloc&) {
    lastMessage_ = AVErrorMessage(fileName, AVERROR(ENOMEM));
    CloseFile();
    return false;
  }
  if (!untimed_) MendDuration(formatContext_);
  // The reads aside leave their failure on the input.
  if (readLost()) return readAgain && OpenInput(fileName, formatName, false);
  ReadStreamsInfo();
  formatName_ = formatName;
  return true;
}

void TCustomDecoder::CloseContext() {
  untimed_.reset();
  if (formatContext_ && ownsContext_) AVFormatLib.avformat_close_input(&formatContext_);
  formatContext_ = nullptr;
  CloseUnicodeIO(unicodeIO_);
  unicodeFile_.reset();
}

void TCustomDecoder::CloseFile() {
  formatName_.clear();
  CloseContext();
  ReadStreamsInfo();
}

void TCustomDecoder::SetFormatContext(AVFormatContext* context) {
  if (context == formatContext_) return;
  CheckCodecLibs();
  CloseFile();
  ownsContext_ = false;
  formatContext_ = context;
  ReadStreamsInfo();
}

void TCustomDecoder::ReadStreamsInfo() {
  fileSize_ = -1;
  streamCount_ = programCount_ = -1;
  audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
  firstAudioStream_ = firstVideoStream_ = firstSubtitleStream_ = -1;
  if (!formatContext_) return;

  fileSize_ = formatContext_->pb ? AVFormatLib.avio_size(formatContext_->pb) : -1;
  if (fileSize_ <= 0) {
    std::string name = URLToFileName(formatContext_->url ? formatContext_->url : "");
    if (os::FileExists(name)) fileSize_ = os::FileSize(name);
  }
  streamCount_ = static_cast<int>(formatContext_->nb_streams);
  programCount_ = static_cast<int>(formatContext_->nb_programs);
  audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
  for (int i = 0; i < streamCount_; ++i) {
    switch (formatContext_->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (videoStreamCount_++ == 0) firstVideoStream_ = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (audioStreamCount_++ == 0) firstAudioStream_ = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (subtitleStreamCount_++ == 0) firstSubtitleStream_ = i;
        break;
      default:
        break;
    }
  }
}

void TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& info) {
  info = TFileStreamInfo{};
  if (!formatContext_) {
    ReportLog(AV_LOG_WARNING, "file not loaded.");
    return;
  }
  auto known = [](std::int64_t time) { return time == AV_NOPTS_VALUE ? -1 : time; };
  info.StartTime = known(formatContext_->start_time);
  info.Duration = known(formatContext_->duration);
  info.BitRate = ClampToInt32(formatContext_->bit_rate);
  // Time stamp, year and track are no context fields any more; year and track live on as tags.
  info.TimeStamp = 0;
  AVDictionary* tags = formatContext_->metadata;
  std::string year = GetMetadataValue(tags, "year", GetMetadataValue(tags, "date", ""));
  info.Year = std::atoi(year.c_str());
  info.Track = std::atoi(GetMetadataValue(tags, "track", "").c_str());
  info.Title = GetMetadataValue(tags, "title", "");
  info.Author = GetMetadataValue(tags, "author", "");
  info.Copyright = GetMetadataValue(tags, "copyright", "");
  info.Comment = GetMetadataValue(tags, "comment", "");
  info.Album = GetMetadataValue(tags, "album", "");
  info.Genre = GetMetadataValue(tags, "genre", "");
}

void TCustomDecoder::GetVideoStreamInfo(TVideoStreamInfo& info) {
  GetVideoStreamInfoAt(-1, info);
}

void TCustomDecoder::GetVideoStreamInfoAt(int index, TVideoStreamInfo& info) {
  info = TVideoStreamInfo{};
  if (!formatContext_) {
    ReportLog(AV_LOG_WARNING, "file not loaded.");
    return;
  }
  if (index >= streamCount_) {
    ReportLogFmt(AV_LOG_ERROR, "stream index #%d is invalid.", index);
    return;
  }
  if (index < 0) {
    index = firstVideoStream_;
    if (index < 0) {
      ReportLog(AV_LOG_ERROR, "no video stream.");
      return;
    }
  }
  AVStream* stream = formatContext_->streams[index];
  const AVCodecParameters* codec = stream->codecpar;
  if (codec->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportLogFmt(AV_LOG_ERROR, "stream #%d is not video stream.", index);
    return;
  }
  info.Language = GetMetadataValue(stream->metadata, "language", "");
  info.CodecName = GetCodecName(codec->codec_id, codec->codec_tag, false);
  if (stream->time_base.den == 0)
    stream->time_base.den = stream->time_base.num ? stream->time_base.num : 1;
  info.StreamStartTime = stream->start_time;
  if (stream->start_time != AV_NOPTS_VALUE)
    info.StartTime =
        AVUtilLib.av_rescale_q(stream->start_time, stream->time_base, kMicrosecondBase);
  info.StreamDuration = stream->duration;
  if (stream->duration != AV_NOPTS_VALUE)
    info.Duration = AVUtilLib.av_rescale_q(stream->duration, stream->time_base, kMicrosecondBase);
  info.BitRate = ClampToInt32(codec->bit_rate);
  info.Height = codec->height;
  info.Width = codec->width;
  info.PixFmt = codec->format;
  // A zero denominator or height gives an infinity or NaN, as the codec code expects.
  info.DisplayAspect =
      static_cast<float>(static_cast<double>(codec->sample_aspect_ratio.num) /
                         codec->sample_aspect_ratio.den * codec->width / codec->height);
  info.FrameRate = StreamFrameRate(stream);
  const TOrientation orientation = StreamOrientation(stream);
  info.Rotation = 90 * orientation.QuarterTurns;
  info.HFlip = orientation.HFlip;
  info.VFlip = orientation.VFlip;
}

// ---- TFFDecoder

TFFDecoder::TFFDecoder() : converter_(std::make_unique<TFormatConverter>()) {}

TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  if (AVUtilLib.av_frame_free) {
    AVUtilLib.av_frame_free(&framePicture_);
    AVUtilLib.av_frame_free(&decoded_);
  }
  if (AVCodecLib.av_packet_free) AVCodecLib.av_packet_free(&packet_);
}

void TFFDecoder::CloseFile() {
  decodesSinceOpen_ = 0;
  movedSinceOpen_ = false;
  fromStart_ = true;
  wentBack_ = false;
  resumeAfter_ = NoTimeStamp;
  ForgetReading();
  RestartStampGuess(true);  // the next file is read from its start
  jumpedFor_ = NoTimeStamp;
  indexTrusted_ = true;
  untimedStream_ = -1;
  untimedFrames_ = untimedPacket_ = 0;
  untimedAwaited_ = -1;
  refreshSpan_ = NoTimeStamp;
  wholeDecode_ = {};
  seekStream_ = -1;
  startTime_ = -1;
  currentVideoStream_ = -1;
  endOfStream_ = false;
  ResetVideoFrame();
  lastPTS_ = NoTimeStamp;
  lastPos_ = -1;
  CloseVideoCodec();
  TCustomDecoder::CloseFile();
}

void TFFDecoder::ReadStreamsInfo() {
  TCustomDecoder::ReadStreamsInfo();
  seekStream_ = FirstVideoStream() >= 0 ? FirstVideoStream() : FirstAudioStream();
  untimedStream_ = untimed_ ? untimed_->stream : -1;
  if (!formatContext_) return;
  std::int64_t start = seekStream_ >= 0 ? formatContext_->streams[seekStream_]->start_time
                                        : formatContext_->start_time;
  startTime_ = start == AV_NOPTS_VALUE ? 0 : start;
}
