#include "decoder/FFDecode.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "decoder/FFLoad.h"
#include "decoder/FFUtils.h"
#include "decoder/UnicodeProtocol.h"
#include "platform/os/Files.h"

namespace {

constexpr AVRational microseconds{1, 1000000};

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

std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct TErrorRow {
  int code;
  const char* text;
};

// Codec-library codes, negated system error numbers and negated socket error numbers.
constexpr TErrorRow errorTable[] = {
    {-0x58554DF8, "Muxer not found"},
    {-0x525453F8, "Stream not found"},
    {-0x4F5250F8, "Protocol not found"},
    {-0x4D4544F8, "Demuxer not found"},
    {-0x4C4946F8, "Filter not found"},
    {-0x465342F8, "Bitstream filter not found"},
    {-0x45574150, "Not yet implemented in FFmpeg"},
    {-0x434E45F8, "Encoder not found"},
    {-0x434544F8, "Decoder not found"},
    {-1, "Operation not permitted"},
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted function call"},
    {-5, "I/O error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file number"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-15, "Block device required"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, "Text file busy"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "End of file"},
    {-33, "Number syntax expected in filename"},
    {-34, "Math result not representable"},
    {-35, "Resource deadlock would occur"},
    {-36, "File name too long"},
    {-37, "No record locks available"},
    {-38, "Function not implemented"},
    {-39, "Directory not empty"},
    {-40, "Too many symbolic links encountered"},
    {-42, "Unknown format"},
    {-43, "Identifier removed"},
    {-44, "Channel number out of range"},
    {-45, "Level 2 not synchronized"},
    {-46, "Level 3 halted"},
    {-47, "Level 3 reset"},
    {-48, "Link number out of range"},
    {-49, "Protocol driver not attached"},
    {-50, "No CSI structure available"},
    {-51, "Level 2 halted"},
    {-52, "Invalid exchange"},
    {-53, "Invalid request descriptor"},
    {-54, "Exchange full"},
    {-55, "No anode"},
    {-56, "Invalid request code"},
    {-57, "Invalid slot"},
    {-59, "Bad font file format"},
    {-60, "Device not a stream"},
    {-61, "No data available"},
    {-62, "Timer expired"},
    {-63, "Out of streams resources"},
    {-64, "Machine is not on the network"},
    {-65, "Package not installed"},
    {-66, "Object is remote"},
    {-67, "Link has been severed"},
    {-68, "Advertise error"},
    {-69, "Srmount error"},
    {-70, "Communication error on send"},
    {-71, "Protocol error"},
    {-72, "Multihop attempted"},
    {-73, "RFS specific error"},
    {-74, "Not a data message"},
    {-75, "Value too large for defined data type"},
    {-76, "Name not unique on network"},
    {-77, "File descriptor in bad state"},
    {-78, "Remote address changed"},
    {-79, "Can not access a needed shared library"},
    {-80, "Accessing a corrupted shared library"},
    {-81, ".lib section in a.out corrupted"},
    {-82, "Attempting to link in too many shared libraries"},
    {-83, "Cannot exec a shared library directly"},
    {-84, "Illegal byte sequence"},
    {-85, "Interrupted system call should be restarted"},
    {-86, "Streams pipe error"},
    {-87, "Too many users"},
    {-88, "Socket operation on non-socket"},
    {-89, "Destination address required"},
    {-90, "Message too long"},
    {-91, "Protocol wrong type for socket"},
    {-92, "Protocol not available"},
    {-93, "Protocol not supported"},
    {-94, "Socket type not supported"},
    {-95, "Operation not supported on transport endpoint"},
    {-96, "Protocol family not supported"},
    {-97, "Address family not supported by protocol"},
    {-98, "Address already in use"},
    {-99, "Cannot assign requested address"},
    {-100, "Network is down"},
    {-101, "Network is unreachable"},
    {-102, "Network dropped connection because of reset"},
    {-103, "Software caused connection abort"},
    {-104, "Connection reset by peer"},
    {-105, "No buffer space available"},
    {-106, "Transport endpoint is already connected"},
    {-107, "Transport endpoint is not connected"},
    {-108, "Cannot send after transport endpoint shutdown"},
    {-109, "Too many references: cannot splice"},
    {-110, "Connection timed out"},
    {-111, "Connection refused"},
    {-112, "Host is down"},
    {-113, "No route to host"},
    {-114, "Operation already in progress"},
    {-115, "Operation now in progress"},
    {-116, "Stale NFS file handle"},
    {-117, "Structure needs cleaning"},
    {-118, "Not a XENIX named type file"},
    {-119, "No XENIX semaphores available"},
    {-120, "Is a named type file"},
    {-121, "Remote I/O error"},
    {-122, "Quota exceeded"},
    {-123, "No medium found"},
    {-124, "Wrong medium type"},
    {-125, "Operation Canceled"},
    {-126, "Required key not available"},
    {-127, "Key has expired"},
    {-128, "Key has been revoked"},
    {-129, "Key was rejected by service"},
    {-130, "Owner died"},
    {-131, "State not recoverable"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-10101, "WSAEDISCON"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
};

}  // namespace

std::string AVErrorMessage(const std::string& prefix, int code) {
  // FFmpeg's own end-of-file and invalid-data codes read as the system codes they replaced.
  if (code == AVERROR_EOF) code = -32;
  if (code == AVERROR_INVALIDDATA) code = -22;
  for (const TErrorRow& row : errorTable)
    if (row.code == code) return prefix + ": " + row.text;
  return prefix + ": Error number " + std::to_string(code) + " occurred";
}

std::string GetCodecName(int codecId, std::uint32_t codecTag, bool encoder) {
  (void)encoder;  // only decoders are looked up; the library is bound for decoding only
  if (const AVCodec* codec = AVCodecLib.avcodec_find_decoder(static_cast<AVCodecID>(codecId))) {
    std::string longName = codec->long_name ? Trim(codec->long_name) : std::string();
    if (longName.empty()) return codec->name;
    return std::string(codec->name) + "(" + longName + ")";
  }
  if (codecId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  char text[32];
  unsigned char c[4] = {static_cast<unsigned char>(codecTag & 0xFF),
                        static_cast<unsigned char>((codecTag >> 8) & 0xFF),
                        static_cast<unsigned char>((codecTag >> 16) & 0xFF),
                        static_cast<unsigned char>(codecTag >> 24)};
  bool printable = true;
  for (unsigned char b : c) printable = printable && b >= 32 && b <= 126;
  if (printable)
    std::snprintf(text, sizeof text, "%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], codecTag);
  else
    std::snprintf(text, sizeof text, "0x%04x", codecTag);
  return text;
}

std::string GetMetadataValue(AVDictionary* dictionary, const std::string& key,
                             const std::string& defaultValue) {
  AVDictionaryEntry* entry = AVUtilLib.av_dict_get(dictionary, key.c_str(), nullptr, 0);
  return entry && entry->value ? entry->value : defaultValue;
}

TOrientation StreamOrientation(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      AVFormatLib.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
  // The ffmpeg tool's reading: the matrix turns counter-clockwise, the picture is turned back;
  // the signs of the matrix tell the mirrors: a quarter turn with a mirror is a transpose, a
  // half turn or none mirrors by the diagonal's signs.
  double theta = -std::round(AVUtilLib.av_display_rotation_get(matrix));
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  TOrientation orientation;
  if (std::fabs(theta - 90) < 1.0) {
    orientation.QuarterTurns = 1;
    orientation.HFlip = matrix[3] > 0;
  } else if (std::fabs(theta - 270) < 1.0) {
    orientation.QuarterTurns = 3;
    orientation.HFlip = matrix[3] < 0;
  } else if (std::fabs(theta - 180) < 1.0) {
    orientation.HFlip = matrix[0] < 0;
    orientation.VFlip = matrix[4] < 0;
    if (orientation.HFlip && orientation.VFlip) orientation = {2, false, false};
  } else if (std::fabs(theta) < 1.0) {
    orientation.VFlip = matrix[4] < 0;
  }
  return orientation;
}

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
  if (AVFormatLib.avformat_find_stream_info(formatContext_, nullptr) < 0) {
    lastMessage_ = fileName + ": could not find codec parameters";
    CloseFile();
    return false;
  }
  ReadStreamsInfo();
  formatName_ = formatName;
  return true;
}

void TCustomDecoder::CloseContext() {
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
    info.StartTime = AVUtilLib.av_rescale_q(stream->start_time, stream->time_base, microseconds);
  info.StreamDuration = stream->duration;
  if (stream->duration != AV_NOPTS_VALUE)
    info.Duration = AVUtilLib.av_rescale_q(stream->duration, stream->time_base, microseconds);
  info.BitRate = ClampToInt32(codec->bit_rate);
  info.Height = codec->height;
  info.Width = codec->width;
  info.PixFmt = codec->format;
  // A zero denominator or height gives an infinity or NaN, as the codec code expects.
  info.DisplayAspect =
      static_cast<float>(static_cast<double>(codec->sample_aspect_ratio.num) /
                         codec->sample_aspect_ratio.den * codec->width / codec->height);
  AVRational rate = stream->avg_frame_rate.num && stream->avg_frame_rate.den
                        ? stream->avg_frame_rate
                        : stream->r_frame_rate;
  info.FrameRate = {rate.num, rate.den};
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
  ForgetReading();
  jumpedFor_ = NoTimeStamp;
  indexTrusted_ = true;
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
  if (!formatContext_) return;
  std::int64_t start = seekStream_ >= 0 ? formatContext_->streams[seekStream_]->start_time
                                        : formatContext_->start_time;
  startTime_ = start == AV_NOPTS_VALUE ? 0 : start;
}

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
  std::string name = formatContext_->iformat->name;
  const std::string pipe = "_pipe";
  return strcasecmp(name.c_str(), "image2") == 0 ||
         (name.size() > pipe.size() &&
          name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0);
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
                                             int threads) {
  AVCodecContext* context = AVCodecLib.avcodec_alloc_context3(&decoder);
  int answer = context ? AVCodecLib.avcodec_parameters_to_context(context, stream.codecpar) : -1;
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
  AVCodecContext* context = OpenCodecContext(*stream, *decoder, codecThreads_);
  // Where the system lets no threads start (a limit on processes), one thread still decodes.
  if (!context && codecThreads_ != 1) context = OpenCodecContext(*stream, *decoder, 1);
  if (!context) {
    ReportLogFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", index);
    return nullptr;
  }
  videoCodecContext_ = context;
  videoCodecStream_ = index;
  draining_ = false;
  return context;
}

void TFFDecoder::CloseVideoCodec() {
  if (videoCodecContext_) {
    TCodecLock lock;
    AVCodecLib.avcodec_free_context(&videoCodecContext_);
  }
  videoCodecStream_ = -1;
  draining_ = false;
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
  AVCodecContext* codec = OpenVideoCodec(index);
  if (!codec) return false;
  if (!AllocateFrames()) return false;
  AVIOContext* input = formatContext_->pb;
  std::int64_t position = input ? AVFormatLib.avio_seek(input, 0, SEEK_CUR) : -1;

  for (;;) {
    int answer = AVCodecLib.avcodec_receive_frame(codec, decoded_);
    if (answer == 0 && landing_.active) {
      const TLanding landing = Land(decoded_);
      if (landing == TLanding::Failed) return false;
      if (landing != TLanding::Taken) {
        AVUtilLib.av_frame_unref(decoded_);
        if (landing == TLanding::Redirected && input)
          position = AVFormatLib.avio_seek(input, 0, SEEK_CUR);
        continue;
      }
    }
    if (answer == 0) {
      DefaultLogger()->LogFmt(
          this, TLogLevel::llDebug,
          "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d", index,
          decoded_->pkt_dts, decoded_->pts, decoded_->key_frame, decoded_->pict_type);
      StoreVideoFrame(decoded_, position);
      return true;
    }
    if (answer == AVERROR_EOF || (draining_ && answer == AVERROR(EAGAIN))) {
      if (landing_.active) {
        // A jump that found no key picture before the end.
        if (!Rewind()) return false;
        if (input) position = AVFormatLib.avio_seek(input, 0, SEEK_CUR);
        continue;
      }
      endOfStream_ = true;
      if (RepeatsStillPicture()) return true;
      ReportLog(AV_LOG_INFO, "stream eof reached.");
      return false;
    }
    // A picture that failed to decode is skipped; the codec goes on with the next.
    if (answer != AVERROR(EAGAIN)) continue;

    answer = AVFormatLib.av_read_frame(formatContext_, packet_);
    if (answer < 0) {
      if (answer == AVERROR(EAGAIN)) {
        ReportLog(AV_LOG_INFO, "no data, please try again.");
        return false;
      }
      if (answer != AVERROR_EOF && !(input && AVFormatLib.avio_feof(input))) {
        ReportLogFmt(AV_LOG_INFO, "unknown error #%d.", answer);
        return false;
      }
      // End of input: the codec still holds pictures (reordered ones, frame threads); drain it.
      AVCodecLib.avcodec_send_packet(codec, nullptr);
      draining_ = true;
      continue;
    }
    if (packet_->stream_index == index) SendVideoPacket(codec);
    AVCodecLib.av_packet_unref(packet_);
  }
}

void TFFDecoder::SendVideoPacket(AVCodecContext* codec) {
  const std::int64_t pts = packet_->pts;
  // Toward a time, a picture before it that nothing refers to is left out, unless it may be the
  // stream's last: then it stands for every later time.
  const bool skip = towardStamp_ != NoTimeStamp && pts != AV_NOPTS_VALUE && pts < towardStamp_ &&
                    maxReadPts_ != NoTimeStamp && pts < maxReadPts_;
  codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (pts != AV_NOPTS_VALUE && (maxReadPts_ == NoTimeStamp || pts > maxReadPts_)) maxReadPts_ = pts;
  if (packet_->pos >= 0) lastReadPos_ = packet_->pos;
  if (packet_->dts != AV_NOPTS_VALUE) lastReadDts_ = packet_->dts;
  AVCodecLib.avcodec_send_packet(codec, packet_);
  ++packetsSent_;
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
    framePTS_ = AVUtilLib.av_rescale_q(stamp, stream->time_base, microseconds);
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

bool TFFDecoder::CanSeek() {
  if (!CheckOwnedFile()) return false;
  if (IsStillImage()) {
    ReportLog(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

bool TFFDecoder::Seek(TSeekFlags flags, std::int64_t position) {
  movedSinceOpen_ = true;
  if (!CanSeek() || !AllocateFrames()) return false;
  AVIOContext* input = formatContext_->pb;
  if (input)
    ReportLogFmt(AV_LOG_DEBUG, "current position %" PRId64 " bytes",
                 AVFormatLib.avio_seek(input, 0, SEEK_CUR));
  std::int64_t target = std::max<std::int64_t>(position, 0);
  bool byBytes = flags & sfByte;
  if (!byBytes) {
    if (seekStream_ >= 0)
      target = AVUtilLib.av_rescale_q(target, microseconds,
                                      formatContext_->streams[seekStream_]->time_base);
    if (startTime_ > 0) target += startTime_;
  }
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  draining_ = false;
  endOfStream_ = false;
  ForgetReading();
  jumpedFor_ = NoTimeStamp;
  ResetVideoFrame();

  int libraryFlags = flags & 0x0F;
  int result;
  if (position > 0 && byBytes) {
    result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, target, libraryFlags);
  } else if (position > 0) {
    result = SeekKeyFrameBefore(target, libraryFlags);
    // Forward only when no key frame lies at or before the target.
    if (result < 0)
      result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, target,
                                         libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  } else {
    result = SeekToStart(libraryFlags, position);
  }
  if (result < 0) {
    if (byBytes)
      ReportLogFmt(AV_LOG_ERROR, "could not seek to position %" PRId64 " bytes", position);
    else
      ReportLogFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds", position / 1e6);
    return false;
  }
  if (input) {
    ReportLogFmt(AV_LOG_DEBUG, "seek to position %" PRId64 " bytes",
                 AVFormatLib.avio_seek(input, 0, SEEK_CUR));
    if (AVFormatLib.avio_feof(input)) {
      ReportLog(AV_LOG_INFO, "stream eof reached.");
      endOfStream_ = true;
      return false;
    }
  }
  return true;
}

int TFFDecoder::SeekToStart(int libraryFlags, std::int64_t position) {
  int result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, 0,
                                         libraryFlags | AVSEEK_FLAG_BACKWARD);
  if (result < 0)
    result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, position,
                                       libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  return result;
}

std::int64_t TFFDecoder::PeekKeyPacketTime() {
  // A key packet without a time, or none within a long stretch, cannot be judged: take the
  // position as it is (INT64_MIN) rather than read on.
  for (int count = 0; count < 20000; ++count) {
    if (AVFormatLib.av_read_frame(formatContext_, packet_) < 0) return INT64_MAX;
    std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    bool key = packet_->stream_index == seekStream_ && (packet_->flags & AV_PKT_FLAG_KEY);
    AVCodecLib.av_packet_unref(packet_);
    if (key) return time == AV_NOPTS_VALUE ? INT64_MIN : time;
  }
  return INT64_MIN;
}

int TFFDecoder::SeekKeyFrameBefore(std::int64_t target, int libraryFlags) {
  // Containers without an index (transport and program streams) land on any packet at or before
  // the target, possibly past the key frame the pictures up to the target need, or after the
  // last one. Look at the first key packet from there and step back until it is not too late.
  auto seekAt = [&](std::int64_t at) {
    return AVFormatLib.avformat_seek_file(formatContext_, seekStream_, INT64_MIN, at, at,
                                          libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  };
  std::int64_t floor = std::max<std::int64_t>(startTime_, 0);
  std::int64_t step = seekStream_ >= 0
                          ? AVUtilLib.av_rescale_q(1000000, microseconds,
                                                   formatContext_->streams[seekStream_]->time_base)
                          : 1000000;
  std::int64_t at = target;
  int result = seekAt(at);
  for (int attempt = 0; result >= 0 && attempt < 8; ++attempt) {
    bool found = PeekKeyPacketTime() <= target;
    if (!found) {
      if (at <= floor) return SeekToStart(libraryFlags, 0);
      at = std::max(at - step, floor);
      step *= 2;
    }
    // Also takes back the packets looked at.
    result = seekAt(at);
    if (found) break;
  }
  return result;
}

void TFFDecoder::SetBitsPixel(int bits) {
  converter_->SetBitsPixel(bits);
}

TOrientation TFFDecoder::FrameOrientation() const {
  return pictureReady_ ? StreamOrientation(formatContext_->streams[frameStream_]) : TOrientation{};
}

bool TFFDecoder::CopyFrameToBitmap(vcl::TBitmap& bitmap) {
  if (!pictureReady_) {
    ReportLog(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  const TOrientation orientation = FrameOrientation();
  if (converter_->ConvertPicture(*framePicture_, orientation, bitmap)) return true;
  if (orientation.Across())
    bitmap.SetSize(frameHeight_, frameWidth_);
  else
    bitmap.SetSize(frameWidth_, frameHeight_);
  bitmap.Fill(0);
  ReportLog(AV_LOG_ERROR, converter_->ErrorText());
  return false;
}
