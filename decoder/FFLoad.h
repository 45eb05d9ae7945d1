// The codec library loader: finds the FFmpeg libraries, loads them at run time and binds every
// entry point the decoder calls by name into one table per library. Nothing of the project links
// against them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>

#include "platform/os/DynLib.h"

// Microseconds, the time base of the times the decoder hands out, as the codec library takes it.
constexpr AVRational kMicrosecondBase{1, 1000000};

// Library ids: the rows of CodecLibraries, in loading order.
enum TLibraryId : std::uint8_t {
  libAVUtil = 0,
  libSwResample = 1,
  libAVCodec = 2,
  libAVFormat = 3,
  libSwScale = 4,
  LibraryCount = 5
};

// Bit i stands for library id i.
using TLibrarySet = std::uint8_t;
constexpr TLibrarySet DecoderLibs = 0x1F;
constexpr TLibrarySet AllLibs = 0x1F;

// The entry points of each library, in the order they are bound.
#define STILLEX_AVUTIL_ENTRIES(X)                                                          \
  X(av_free)                                                                               \
  X(av_malloc)                                                                             \
  X(av_log_set_callback)                                                                   \
  X(av_log_set_level)                                                                      \
  X(av_rescale_q)                                                                          \
  X(av_dict_get) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_frame_move_ref) \
      X(av_pix_fmt_desc_get) X(av_display_rotation_get) X(av_opt_set_int) X(av_dict_set)   \
          X(av_dict_free) X(av_frame_clone) X(av_buffer_create) X(av_buffer_pool_init2)        \
              X(av_buffer_pool_get) X(av_buffer_pool_uninit) X(av_image_fill_linesizes)       \
                  X(av_image_fill_plane_sizes) X(av_strerror)
#define STILLEX_SWRESAMPLE_ENTRIES(X) X(swresample_version)
#define STILLEX_AVCODEC_ENTRIES(X)                                                          \
  X(avcodec_find_decoder)                                                                   \
  X(avcodec_alloc_context3)                                                                 \
  X(avcodec_free_context)                                                                   \
  X(avcodec_parameters_to_context)                                                          \
  X(avcodec_open2) X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) \
      X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_move_ref)          \
          X(avcodec_default_get_buffer2) X(avcodec_align_dimensions2)
#define STILLEX_AVFORMAT_ENTRIES(X)                                                     \
  X(avformat_alloc_context)                                                             \
  X(avformat_free_context)                                                              \
  X(avformat_open_input)                                                                \
  X(avformat_find_stream_info)                                                          \
  X(avformat_close_input)                                                               \
  X(av_find_input_format) X(av_read_frame) X(av_seek_frame) X(avformat_seek_file)       \
      X(avio_alloc_context) X(avio_context_free) X(avio_seek) X(avio_feof) X(avio_size) \
          X(av_stream_get_side_data) X(avformat_index_get_entry_from_timestamp) X(avio_read)
#define STILLEX_SWSCALE_ENTRIES(X)                                                             \
  X(sws_getCachedContext)                                                                      \
  X(sws_scale)                                                                                 \
  X(sws_freeContext)                                                                           \
  X(sws_alloc_context) X(sws_init_context) X(sws_getCoefficients) X(sws_getColorspaceDetails) \
      X(sws_setColorspaceDetails)

#define STILLEX_ENTRY_POINTER(name) decltype(&::name) name = nullptr;
struct TAVUtilEntries {
  STILLEX_AVUTIL_ENTRIES(STILLEX_ENTRY_POINTER)
};
struct TSwResampleEntries {
  STILLEX_SWRESAMPLE_ENTRIES(STILLEX_ENTRY_POINTER)
};
struct TAVCodecEntries {
  STILLEX_AVCODEC_ENTRIES(STILLEX_ENTRY_POINTER)
};
struct TAVFormatEntries {
  STILLEX_AVFORMAT_ENTRIES(STILLEX_ENTRY_POINTER)
};
struct TSwScaleEntries {
  STILLEX_SWSCALE_ENTRIES(STILLEX_ENTRY_POINTER)
};
#undef STILLEX_ENTRY_POINTER

// Null while the library is not bound.
extern TAVUtilEntries AVUtilLib;
extern TSwResampleEntries SwResampleLib;
extern TAVCodecEntries AVCodecLib;
extern TAVFormatEntries AVFormatLib;
extern TSwScaleEntries SwScaleLib;

class TFFLoader {
 public:
  ~TFFLoader();

  void SetLibraryPath(const std::string& folder) { libraryPath_ = folder; }
  const std::string& LibraryPath() const { return libraryPath_; }
  // When set, replaces the built file name of a library (a plain name or a path).
  void SetCustomFileName(TLibraryId id, const std::string& name);
  // The custom name, else the soname, such as "libavcodec.so.59".
  std::string GetLibraryFileName(TLibraryId id) const;

  bool LoadLib(TLibraryId id);
  // Loads the set in id order; on the first failure unloads the whole set.
  bool LoadLibs(TLibrarySet set);
  bool LibLoaded(TLibraryId id) const;
  bool LibsLoaded(TLibrarySet set) const;
  void UnloadLib(TLibraryId id);
  void UnloadLibs(TLibrarySet set);
  const std::string& LastErrorText() const { return lastErrorText_; }

  // A successful load of avutil installs the logger's callback while this is on.
  bool LogHook = true;

 private:
  struct TLibraryStatus {
    std::string customFileName;
    os::TModuleHandle handle = nullptr;
    bool bound = false;
  };
  void Hook(TLibraryId id);
  std::string libraryPath_;
  std::string lastErrorText_;
  TLibraryStatus status_[LibraryCount];
};

// The one loader of the process.
TFFLoader& FFLoader();

// Loads a library from the folder when the file is there, else by its plain name through the
// system's search. Null on failure, with error holding the system's text.
os::TModuleHandle LoadLibraryFromPath(const std::string& folder, const std::string& name,
                                      std::string& error);
// Resolves one entry point by name; throws std::runtime_error "Load function %s@%s error: %s"
// when it is missing and not optional.
void BindFunction(const std::string& libraryFileName, os::TModuleHandle handle,
                  const char* entryName, bool optional, void** pointer);

// The process-wide codec mutex. Operations, in the manner of a lock manager: create, obtain,
// release, destroy. The slot receives the mutex; 0 answers success, -1 failure.
enum class TLockOp { Create = 0, Obtain = 1, Release = 2, Destroy = 3 };
int LockManagerCallback(void** slot, int operation);

// Holds the codec mutex while a codec is opened or closed.
class TCodecLock {
 public:
  TCodecLock();
  ~TCodecLock();
  TCodecLock(const TCodecLock&) = delete;
  TCodecLock& operator=(const TCodecLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  bool locked_;
};
