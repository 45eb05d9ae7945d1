// The decoder component: loads the codec libraries, opens one video file, reports its file and
// video-stream properties, decodes and seeks, and copies the stored picture into a bitmap.
// Times are microseconds unless a field says otherwise.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decoder/FFFormatConverter.h"
#include "decoder/FFFramePool.h"
#include "decoder/FFLog.h"
#include "decoder/FFUntimed.h"
#include "decoder/FrameTime.h"
#include "platform/vcl/Graphics.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
class TFormatConverter;
class TUnicodeFile;
struct TLandingRule;
class TSideReader;

// The codec library's no-time-stamp value.
constexpr std::int64_t NoTimeStamp = INT64_MIN;

struct TFileStreamInfo {
  std::int64_t StartTime = -1;  // -1 when the library gives none
  std::int64_t Duration = -1;   // -1 when the library gives none
  std::int32_t BitRate = -1;
  std::int64_t TimeStamp = -1;
  std::int32_t Year = -1;
  std::int32_t Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TFrameRate {
  std::int32_t Num = -1;
  std::int32_t Den = -1;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;              // "short(long)" name of the stream's decoder
  std::int64_t StreamStartTime = -1;  // in the stream's time base
  std::int64_t StartTime = -1;        // -1 when the library gives none
  std::int64_t StreamDuration = -1;   // in the stream's time base
  std::int64_t Duration = -1;         // -1 when the library gives none
  std::int32_t BitRate = -1;
  std::int32_t Height = -1;
  std::int32_t Width = -1;
  float DisplayAspect = -1.0f;  // sample aspect x width / height
  std::int32_t PixFmt = -1;
  TFrameRate FrameRate;  // average frame rate, else the base frame rate
  // Clockwise degrees (0, 90, 180 or 270) the display matrix turns the pictures by, and the
  // mirroring after that turn; the copies are turned and mirrored, Width and Height are the
  // coded picture's.
  std::int32_t Rotation = 0;
  bool HFlip = false;
  bool VFlip = false;
};

// Seek flags; the value goes to the codec library unchanged.
using TSeekFlags = std::uint8_t;
constexpr TSeekFlags sfBackward = 1;
constexpr TSeekFlags sfByte = 2;
constexpr TSeekFlags sfAny = 4;
constexpr TSeekFlags sfFrame = 8;

// The demuxer side: opening a file and the inventory of its streams.
class TCustomDecoder : public TLogSender {
 public:
  TCustomDecoder();
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;

  bool CodecLibsLoaded() const;
  // Loads the codec libraries from the folder (else from the system); on failure LastMessage
  // holds the loader's text.
  bool LoadCodecLibs(const std::string& folder);
  // Throws std::runtime_error "LibAVCodec not loaded." and the like.
  bool CheckCodecLibs() const;

  // Opens a file by its UTF-8 name; an empty format name lets the library probe. Throws only
  // when the codec libraries are not loaded.
  bool OpenFile(const std::string& fileName, const std::string& formatName = "");
  // How long an open or a read of a network name may wait for its server, in microseconds.
  void SetNetworkTimeout(std::int64_t microseconds) { networkTimeout_ = microseconds; }
  virtual void CloseFile();
  // Adopts a context opened elsewhere; it is neither closed, sought nor decoded here.
  virtual void SetFormatContext(AVFormatContext* context);
  virtual void ReadStreamsInfo();

  void GetFileStreamInfo(TFileStreamInfo& info);
  void GetVideoStreamInfo(TVideoStreamInfo& info);
  // Index -1 means the first video stream.
  void GetVideoStreamInfoAt(int index, TVideoStreamInfo& info);

  // Logs the message at the codec level given and keeps it as LastMessage.
  void ReportLog(int codecLevel, const std::string& message);
  void ReportLogFmt(int codecLevel, const char* format, ...) __attribute__((format(printf, 3, 4)));

  AVFormatContext* FormatContext() const { return formatContext_; }
  bool OwnsContext() const { return ownsContext_; }
  const std::string& LastMessage() const { return lastMessage_; }
  const std::string& FormatName() const { return formatName_; }
  std::int64_t FileSize() const { return fileSize_; }
  int StreamCount() const { return streamCount_; }
  int ProgramCount() const { return programCount_; }
  int AudioStreamCount() const { return audioStreamCount_; }
  int VideoStreamCount() const { return videoStreamCount_; }
  int SubtitleStreamCount() const { return subtitleStreamCount_; }
  int FirstAudioStream() const { return firstAudioStream_; }
  int FirstVideoStream() const { return firstVideoStream_; }
  int FirstSubtitleStream() const { return firstSubtitleStream_; }

 protected:
  void CloseContext();
  AVFormatContext* formatContext_ = nullptr;
  bool ownsContext_ = false;
  std::string lastMessage_;
  // The frames of a raw stream and where its key frames start; null for other files.
  std::unique_ptr<TUntimedIndex> untimed_;

 private:
  // OpenFile; with readAgain, a read that fails on the way opens the file once more.
  bool OpenInput(const std::string& fileName, const std::string& formatName, bool readAgain);

  std::string formatName_;
  // Custom input of a non-ASCII file name.
  std::unique_ptr<TUnicodeFile> unicodeFile_;
  AVIOContext* unicodeIO_ = nullptr;
  std::int64_t networkTimeout_ = 10000000;
  std::int64_t fileSize_ = -1;
  int streamCount_ = -1, programCount_ = -1;
  int audioStreamCount_ = -1, videoStreamCount_ = -1, subtitleStreamCount_ = -1;
  int firstAudioStream_ = -1, firstVideoStream_ = -1, firstSubtitleStream_ = -1;
};

// The video side: decoding, seeking and copying pictures into bitmaps.
class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  void CloseFile() override;
  void ReadStreamsInfo() override;

  // Decodes the next picture of the stream (-1: the current or first video stream).
  bool Decode(int streamIndex = -1);
  // Decodes the next picture of the current video stream on the way to the first picture at or
  // after t (microseconds, as FramePTS). Where the stream's index shows a key frame past what
  // was read and at or before t, the input jumps there; pictures before t that no other picture
  // refers to are left out. The pictures from t on are those Decode gives.
  bool DecodeToward(std::int64_t t);
  // Position in microseconds, or in bytes with sfByte. Lands on the key frame at or before a
  // time, so decoding forward reaches every picture from there on. The first decodes after a
  // seek to a time check the landing: where it gives no whole picture at or before the time,
  // they go back further (at last to the start) and decode forward from there.
  bool Seek(TSeekFlags flags, std::int64_t position);
  bool CanSeek();
  // Output depth of CopyFrameToBitmap: 8, 15, 16, 24 or 32. Throws "Invalid BitsPixel %d".
  void SetBitsPixel(int bits);
  // The bitmap becomes a copy of the stored picture at the chosen depth, turned as the stream's
  // display matrix says, so at the picture's size or its turned size.
  bool CopyFrameToBitmap(vcl::TBitmap& bitmap);
  // How the stored picture is to be turned and mirrored when it is copied.
  TOrientation FrameOrientation() const;
  // Threads of the codec opened next: 0 as many as the machine has.
  void SetCodecThreads(int threads) { codecThreads_ = threads; }
  int CodecThreads() const { return codecThreads_; }
  // Closes the codec and gives its pictures' memory back; the next decode opens it again, so
  // a seek comes first to start from a key frame.
  void CloseCodec();
  // Whether the stream's index shows a key frame after time a and at or before time b
  // (microseconds, as FramePTS): decoding toward b would jump there.
  bool KeyFrameBetween(std::int64_t a, std::int64_t b);
  // The longest time in microseconds from a key frame to the next (or to the end) that the
  // stream's index shows; -1 where it does not show them all, as one built while reading.
  std::int64_t KeyFrameDistance();
  // Whether the stored picture is the stream's first, from the only decode since the file was
  // opened, with no seek or jump, on an input that seeks back to it.
  bool AtFirstPicture() const;

  int SelectVideoStream(int index);
  AVCodecContext* OpenVideoCodec(int index);
  // The stream's codec opened on this many threads, or null; error takes the library's answer.
  AVCodecContext* OpenCodecContext(const AVStream& stream, const AVCodec& decoder, int threads,
                                   int* error = nullptr);
  void ResetVideoFrame();
  bool CheckOwnedFile();

  AVCodecContext* VideoCodecContext() const { return videoCodecContext_; }
  int SeekStream() const { return seekStream_; }
  std::int64_t StartTime() const { return startTime_; }
  int CurrentVideoStream() const { return currentVideoStream_; }
  bool EndOfStream() const { return endOfStream_; }
  int FramePixFmt() const { return framePixFmt_; }
  int FrameWidth() const { return frameWidth_; }
  int FrameHeight() const { return frameHeight_; }
  bool FrameKey() const { return frameKey_; }
  std::uint8_t FramePictType() const { return framePictType_; }
  std::int64_t FramePTS() const { return framePTS_; }
  // The time base the decoded stream stores its frames' times in; microseconds without one.
  TTimeBase FrameTimeBase() const;
  std::int64_t FrameDTS() const { return frameDTS_; }
  std::int64_t FramePacketPTS() const { return framePacketPTS_; }
  int FrameStream() const { return frameStream_; }
  std::int64_t FramePos() const { return framePos_; }
  bool PictureReady() const { return pictureReady_; }
  // The library's code of a read of the input that failed (no end of the video, no shortage of
  // memory) since the codec opened or the last seek; 0 where none did. Decodes fail until a
  // seek.
  int ReadFailure() const { return readFailure_; }
  // Packets handed to the codec since the last seek: what reaching the picture cost.
  int PacketsSent() const { return packetsSent_; }
  // The stored picture; it holds its own reference to the codec's buffers.
  const AVFrame* FramePicture() const { return framePicture_; }
  std::int64_t LastPTS() const { return lastPTS_; }
  std::int64_t LastPos() const { return lastPos_; }

 private:
  void StoreVideoFrame(AVFrame* picture, std::int64_t position);
  void CloseVideoCodec();
  bool AllocateFrames();
  int SeekToStart(int libraryFlags, std::int64_t position);
  // Seeks so that the next key frame of the seek stream lies at or before the target; decoding
  // from there starts at that key frame.
  int SeekKeyFrameBefore(std::int64_t target, int libraryFlags);
  // Reads on to the next key packet of the seek stream and answers its time; INT64_MAX when the
  // input ends first.
  std::int64_t PeekKeyPacketTime();
  // One second in the seek stream's time base.
  std::int64_t SeekStreamSecond() const;
  bool IsStillImage() const;
  bool RepeatsStillPicture() const;
  bool DecodeNext(int streamIndex);
  // The codec's answer to the packet.
  int SendVideoPacket(AVCodecContext* codec);
  // Whether the codec's failure (a library code) came from a shortage of memory.
  bool FailedForMemory(int answer) const;
  // Gives a decoded picture the time the codec library gives it decoding from the stream's start.
  void StampPicture(AVFrame* picture);
  // The pictures' times are guessed afresh: decoding from the stream's start, or from elsewhere,
  // judged at the first key packet handed to the codec.
  void RestartStampGuess(bool fromStart);
  // A new codec or a seek starts without the pictures a shortage of memory or a failed read
  // left out.
  void ForgetShortage();
  // Where a read that gave no packet (answer) failed rather than met the input's end, notes the
  // failure as the decodes until a seek tell it (ShortOfMemory, ReadFailure); false at the end.
  bool NoteReadFailure(int answer, AVIOContext* input);
  // The code of a read of the input that failed since its failure was last taken, 0 where none
  // did: the bytes it was to give are lost, and some demuxers pass over them and read on.
  int LostRead() const;
  void ForgetLostRead();
  // After a lost read: back to the key frame before the next picture to give (or to the seek's
  // target, or to the start), so its bytes are read again and the pictures already given are not
  // given again. Once until a picture is given; false where it went back already or cannot.
  bool ReadAgainAfterLoss();
  // Where a seek by time, a byte seek or a seek to the start (position 0 or less) puts the input;
  // at: the target in the seek stream's time base. The library's answer.
  int SeekInput(bool byBytes, std::int64_t position, std::int64_t at, int libraryFlags);
  // A time in microseconds as a target in the seek stream's time base.
  std::int64_t SeekTarget(std::int64_t position) const;
  // A picture of a file cut after a key frame, shown before the file's start: no time, before
  // the first picture with one since the seek.
  bool CutAwayPicture(const AVFrame* picture) const;

  // Decoding toward a time (FFDecodeToward.cpp).
  // The first stamp of the current video stream whose picture is at or after t.
  std::int64_t FirstStampAt(std::int64_t t) const;
  // Jumps to the last key frame at or before stamp when the index shows one past what was read.
  void JumpAhead(std::int64_t stamp);
  bool JumpTo(std::int64_t stamp);
  // Whether the stream's index marks real key frames, and has not misled a jump.
  bool IndexShowsKeyFrames() const;
  // A transport or a program stream: no index, a seek searches the file by the packets' stamps.
  bool SearchedByStamps() const;
  void ForgetReading();

  // After a seek to a time: its landing is checked as the pictures come (FFDecodeSeek.cpp).
  void ExpectSeekLanding(std::int64_t position, std::int64_t at, int libraryFlags);

  // How a seek's or a jump's landing is judged (FFLanding.cpp).
  enum class TLanding { Taken, Dropped, Redirected, Failed };
  // Judges a picture decoded while a seek or a jump lands, by the landing under way.
  TLanding LandPicture(AVFrame* picture);
  // A landing that found no picture to take before the end: a seek goes further back, a jump
  // back to the first packet; false where that fails.
  bool RetryLanding();
  // A picture cut away before the file's start that would land the seek or the jump under way
  // lands it.
  void LandAtCutAwayPicture(const AVFrame* picture);
  // Notes where a seek landed, by the first packet handed to the codec since.
  void NoteWhereSeekLanded(const AVPacket& packet);
  // Judges a picture decoded after a jump: the first key picture must be at or before the target.
  TLanding Land(const AVFrame* picture);
  // The index misled a jump: back to the first packet, decoding forward from there.
  bool Rewind();
  // Judges a picture decoded after a seek: the first whole picture must be at or before the target.
  TLanding LandSeek(AVFrame* picture);
  // A seek that gave no whole picture at or before its target: further back, at last the start.
  bool SeekFurtherBack();
  // The landing rule of the open video codec's kind (FFLanding.h), the default one without a codec.
  const TLandingRule& LandingRule() const;
  // Lets a codec that holds back the pictures it counts not yet recovered show them, or hold them
  // back again.
  void ShowAllPictures(bool show);
  // A seek into a stream without whole pictures near the target (H.264 intra refresh): lands
  // where decodes from two recovery points agree, leaving the agreed picture in the argument.
  TLanding LandWhereDecodesAgree(AVFrame* picture);
  // The hashes of the pictures one decode gave, in the order they came.
  using TPictureHashes = std::vector<std::pair<std::int64_t, std::uint64_t>>;
  enum class TPass { Agreed, Ended, Failed };
  // Decodes from the recovery point at or before `from` to the seek's target, recording each
  // picture; Agreed once enough pictures in a row equal those of `earlier`.
  // The last decode found whole: asked to start at `asked`, it started at the recovery point at
  // `start`, and its pictures from `from` on agreed with those of a decode from further back;
  // the decodes that found it went over `cost`. In the seek stream's time base.
  struct TWholeDecode {
    std::int64_t asked = NoTimeStamp, start = NoTimeStamp, from = NoTimeStamp, cost = 0;
  };
  // agreedAt: the first picture of the row that agreed. known: a decode found whole before, to
  // repeat: Agreed from its whole pictures on without a comparison, Ended if it starts elsewhere.
  TPass DecodeRefreshPass(std::int64_t from, TPictureHashes& record, const TPictureHashes& earlier,
                          AVFrame* picture, std::int64_t& agreedAt, const TWholeDecode* known);

  // The next packet of the input, as av_read_frame answers. A raw stream's packets get the time
  // of their place in the decoding order, and after a seek to a key frame the packets before it
  // are passed over. Where the first video packet since a seek states no time, the packets up to
  // the first that states one are read ahead (FFDecodeRead.cpp).
  int ReadPacket();
  // The input's next packet into the one given, without the packets read ahead.
  int ReadInputPacket(AVPacket* packet);
  // Reads ahead from the video packet in packet_, which states no time, to the first video packet
  // that states one; packet_ stays the next packet given.
  void ReadAheadToStamp();
  // Gives the video packets read ahead the decoding times counted back from the first that
  // states one, by their durations; false where a duration is not known.
  bool StampBackFrom(const AVPacket& stamped);
  // A seek starts reading afresh: the packets read ahead go, and the reading from the first byte.
  // Comes before the input is sought, which the reading from the first byte would undo.
  void ForgetReadAhead();
  // After a seek to the start: where the stream's index begins after its first stamp, the packets
  // before its first entry, which no seek reaches, are read from the first byte.
  void ReadStartAside();
  // The codec's next picture, as avcodec_receive_frame answers, with its time where the stream
  // has none.
  int ReceivePicture(AVCodecContext* codec, AVFrame* picture);
  void StampUntimed(AVFrame* picture);
  int SeekUntimedStart();
  // To the last key frame whose own picture is at or before the target, else to the start.
  int SeekUntimedKeyBefore(std::int64_t target);
  // Decodes a little from the key frame to find which pictures a decode from it gives; false
  // where the codec does not open or finds no memory.
  bool LearnUntimedKey(std::size_t key);

  // Stamps of the current video stream; NoTimeStamp where none.
  std::int64_t towardStamp_ = NoTimeStamp;  // during DecodeToward: first stamp at the target
  std::int64_t lastReadPos_ = -1;           // the last packet handed to the codec
  std::int64_t lastReadDts_ = NoTimeStamp;
  std::int64_t maxReadPts_ = NoTimeStamp;  // the latest picture handed to the codec since a seek
  std::int64_t jumpedFor_ = NoTimeStamp;   // the target of the last jump since a seek
  struct {
    bool active = false;
    std::int64_t target = 0;  // the first stamp at the target
    int tries = 0;
    // A seek's landing, not a jump's: where the seek went, in the seek stream's time base, the
    // distance of the next step back, and the first stamp read from there.
    bool seek = false;
    std::int64_t position = 0;  // the seek's target in microseconds
    std::int64_t at = 0, step = 0;
    std::int64_t landedAt = NoTimeStamp;
    int libraryFlags = 0;
  } landing_;
  bool indexTrusted_ = true;  // until a jump fails or lands where no key picture is
  // The codec library's guess of a picture's time: its presentation stamp, unless those went back
  // more often than the decoding stamps did. Kept here, as the library keeps its counts across
  // seeks, so a picture's time does not depend on what was decoded before.
  struct {
    std::int64_t ptsFaults = 0, dtsFaults = 0;
    std::int64_t lastPts = NoTimeStamp, lastDts = NoTimeStamp;
    bool judged = true;  // false from a restart elsewhere until a key packet is handed over
  } stampGuess_;
  // A seek found the key frame after the packet it landed on: the packets of the stream before
  // it are not decoded, as their pictures lack their references.
  bool awaitingKeyPacket_ = false;
  // The input was last put at the start (the open, a seek there), not at a key frame found.
  bool fromStart_ = true;
  // Since the last picture given or the last seek, the decoder went back for a lost read: the
  // next one is told.
  bool wentBack_ = false;
  // Going back for a lost read, the stamp of the last picture given: the pictures up to it are
  // not given again.
  std::int64_t resumeAfter_ = NoTimeStamp;
  // How far after a recovery point decodes last agreed, in the seek stream's time base: where
  // the next seek's decodes start.
  std::int64_t refreshSpan_ = NoTimeStamp;
  TWholeDecode wholeDecode_;

  int untimedStream_ = -1;  // the video stream of a raw stream without times
  // Of that stream: the frame index of the next picture, and the packet index of the next packet
  // read; -1 where a seek by bytes left them unknown.
  std::int64_t untimedFrames_ = 0;
  std::int64_t untimedPacket_ = 0;
  // The index's key frame a seek went to, until its packet is read; -1 when none.
  std::ptrdiff_t untimedAwaited_ = -1;

  // Since the last seek (ForgetReadAhead): the packets read ahead, given before the input's next,
  // and the answer of the read that ended the reading ahead where it gave no packet, given after
  // them.
  struct TPacketFree {
    void operator()(AVPacket* packet) const;
  };
  std::deque<std::unique_ptr<AVPacket, TPacketFree>> packetsAhead_;
  int readAheadEnd_ = 0;
  bool videoPacketRead_ = false;  // a packet of the video stream was read
  // The video's first packets state no time, and later ones do: the file was cut after a key
  // frame, its first pictures shown before its start. Those without a time before the first
  // with one are decoded for the pictures that refer to them, never given.
  bool cutBeforeStart_ = false;
  bool timedPictureReceived_ = false;  // a picture with a time came from the codec
  // Reads the packets before the index's first entry, which starts at byte startAsideEnd_; the
  // input waits at that entry.
  std::unique_ptr<TSideReader> startAside_;
  std::int64_t startAsideEnd_ = -1;

  AVCodecContext* videoCodecContext_ = nullptr;
  int videoCodecStream_ = -1;
  int codecThreads_ = 0;
  std::unique_ptr<TFormatConverter> converter_;
  // Shared by the codec's threads; kept by the pictures that still hold its buffers.
  std::unique_ptr<TFramePool> framePool_ = std::make_unique<TFramePool>();
  AVFrame* framePicture_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool draining_ = false;  // the end of input was handed to the codec
  // The codec or a read found no memory since the codec opened or the last seek.
  bool shortOfMemory_ = false;
  int readFailure_ = 0;  // ReadFailure
  int seekStream_ = -1;
  std::int64_t startTime_ = -1;
  int currentVideoStream_ = -1;
  bool endOfStream_ = false;
  int framePixFmt_ = 0, frameWidth_ = 0, frameHeight_ = 0;
  bool frameKey_ = false;
  std::uint8_t framePictType_ = 0;
  std::int64_t framePTS_ = 0, frameDTS_ = 0, framePacketPTS_ = 0;
  int frameStream_ = 0;
  std::int64_t framePos_ = 0;
  bool pictureReady_ = false;
  // Since the file was opened: the decodes, and whether a seek or a jump moved the input.
  int decodesSinceOpen_ = 0;
  bool movedSinceOpen_ = false;
  // Since the last reset of the frame information.
  int picturesStored_ = 0;
  int packetsSent_ = 0;
  std::int64_t lastPTS_ = 0, lastPos_ = 0;
};

// prefix + ": " + the text of a codec-library error code.
std::string AVErrorMessage(const std::string& prefix, int code);
// The failure of a read of the input (a read the system refused), kept by the input until taken;
// 0 for none.
int InputFailure(const AVIOContext* input);
// Display name of a codec: "short(long)", or a fallback from its id or tag.
std::string GetCodecName(int codecId, std::uint32_t codecTag, bool encoder);
std::string GetMetadataValue(AVDictionary* dictionary, const std::string& key,
                             const std::string& defaultValue);
// The stream's average frame rate, else its base frame rate; 0/0 where it states neither.
TFrameRate StreamFrameRate(const AVStream* stream);
// How the stream's display matrix shows the pictures, read as the ffmpeg tool reads it; angles
// other than quarter turns keep the pictures upright.
TOrientation StreamOrientation(const AVStream* stream);
