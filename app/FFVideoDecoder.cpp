#include "app/FFVideoDecoder.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "decoder/FFLoad.h"

static_assert(NoTimeStamp == kNoTimeStamp);

bool FFVideoDecoder::CodecLibsLoaded() {
  return decoder_.CodecLibsLoaded();
}

bool FFVideoDecoder::LoadCodecLibs(const std::string& folder) {
  failure_.clear();
  return decoder_.LoadCodecLibs(folder);
}

bool FFVideoDecoder::OpenFile(const std::string& fileName) {
  failure_.clear();
  if (threadsGivenUp_) decoder_.SetCodecThreads(*std::exchange(threadsGivenUp_, std::nullopt));
  fileName_ = fileName;
  identified_ = false;
  try {
    if (!decoder_.OpenFile(fileName)) return false;
    identified_ = IdentityOf(fileName, identity_);
    return true;
  } catch (const std::exception& e) {
    // Only missing codec libraries raise here; the open simply fails.
    failure_ = e.what();
    return false;
  }
}

void FFVideoDecoder::CloseFile() {
  decoder_.CloseFile();
}

std::int64_t FFVideoDecoder::FileDuration() {
  TFileStreamInfo info;
  decoder_.GetFileStreamInfo(info);
  return info.Duration;
}

TVideoFacts FFVideoDecoder::VideoStream() {
  TVideoStreamInfo info;
  decoder_.GetVideoStreamInfo(info);
  // The copies come turned as the display matrix says; the user sees and gets that size.
  const bool across = info.Rotation % 180 != 0;
  return {across ? info.Height : info.Width, across ? info.Width : info.Height, info.FrameRate.Num,
          info.FrameRate.Den, info.Duration};
}

int FFVideoDecoder::VideoStreamCount() {
  return decoder_.VideoStreamCount();
}

bool FFVideoDecoder::Decode() {
  return decoder_.Decode(-1);
}

bool FFVideoDecoder::DecodeToward(std::int64_t t) {
  return decoder_.DecodeToward(t);
}

bool FFVideoDecoder::Seek(std::int64_t time) {
  return decoder_.Seek(0, time);
}

std::int64_t FFVideoDecoder::FramePTS() {
  return decoder_.FramePTS();
}

TTimeBase FFVideoDecoder::FrameTimeBase() {
  return decoder_.FrameTimeBase();
}

bool FFVideoDecoder::PictureReady() {
  return decoder_.PictureReady();
}

bool FFVideoDecoder::CopyFrameToBitmap(vcl::TBitmap& bitmap) {
  decoder_.SetBitsPixel(32);
  return decoder_.CopyFrameToBitmap(bitmap);
}

bool FFVideoDecoder::CopyFrameAs24Bits(vcl::TBitmap& bitmap) {
  // The decoder's scaler writes blue-green-red rows itself; the converter keeps its context
  // and rows while the depth stays, so a run of pictures reuses them.
  decoder_.SetBitsPixel(24);
  return decoder_.CopyFrameToBitmap(bitmap);
}

namespace {

class FFVideoPicture : public IVideoPicture {
 public:
  FFVideoPicture(AVFrame* frame, TOrientation orientation,
                 std::shared_ptr<TFormatConverter> converter)
      : frame_(frame), orientation_(orientation), converter_(std::move(converter)) {}
  ~FFVideoPicture() override { AVUtilLib.av_frame_free(&frame_); }
  bool CopyAs24Bits(vcl::TBitmap& bitmap) override {
    converter_->SetBitsPixel(24);
    return converter_->ConvertPicture(*frame_, orientation_, bitmap);
  }

 private:
  AVFrame* frame_;
  TOrientation orientation_;
  std::shared_ptr<TFormatConverter> converter_;
};

}  // namespace

std::unique_ptr<IVideoPicture> FFVideoDecoder::TakePicture() {
  if (!decoder_.PictureReady()) return nullptr;
  // A new reference to the codec's buffers: the decoder may go on at once.
  AVFrame* frame = AVUtilLib.av_frame_clone(decoder_.FramePicture());
  if (!frame) return nullptr;
  if (!takenConverter_) takenConverter_ = std::make_shared<TFormatConverter>();
  return std::make_unique<FFVideoPicture>(frame, decoder_.FrameOrientation(), takenConverter_);
}

bool FFVideoDecoder::IdentityOf(const std::string& fileName, TIdentity& identity) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = {st.st_dev, st.st_ino, static_cast<long long>(st.st_size),
              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

std::unique_ptr<IVideoDecoder> FFVideoDecoder::OpenAnother(int codecThreads) {
  // Only a plain file that is still the one opened: a name that meanwhile leads to another file,
  // or one still being written, would give other pictures.
  if (!identified_ || !decoder_.FormatContext()) return nullptr;
  auto other = std::make_unique<FFVideoDecoder>();
  other->decoder_.SetCodecThreads(codecThreads);
  if (!other->OpenFile(fileName_) || !other->identified_ || !(other->identity_ == identity_))
    return nullptr;
  return other;
}

bool FFVideoDecoder::KeyFrameBetween(std::int64_t a, std::int64_t b) {
  return decoder_.KeyFrameBetween(a, b);
}

bool FFVideoDecoder::ShortOfMemory() {
  // The decoder's messages end in the code's text after the step that failed; the converter's
  // name its buffer.
  const std::string& message = decoder_.LastMessage();
  const std::string shortage = AVErrorMessage("", AVERROR(ENOMEM));
  return failure_.empty() &&
         ((message.size() >= shortage.size() &&
           message.compare(message.size() - shortage.size(), shortage.size(), shortage) == 0) ||
          message == TFormatConverter::kConversionBufferShortage ||
          message == TFormatConverter::kConversionContextShortage);
}

std::string FFVideoDecoder::ReadFailure() {
  const int code = decoder_.ReadFailure();
  if (code == 0) return {};
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  AVUtilLib.av_strerror(code, text, sizeof text);
  return text;
}

bool FFVideoDecoder::DecodeOnOneThread() {
  if (decoder_.CodecThreads() == 1) return false;
  threadsGivenUp_ = decoder_.CodecThreads();
  decoder_.SetCodecThreads(1);
  decoder_.CloseCodec();
  return true;
}

std::string FFVideoDecoder::LastMessage() {
  return failure_.empty() ? decoder_.LastMessage() : failure_;
}
