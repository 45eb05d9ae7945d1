/*
 * Encodes a picture as JPEG 2000 through OpenJPEG into the caller's TStream. EncodeJpeg2000 first
 * copies the picture's samples into an OpenJPEG image (FillImage). It then turns the record into
 * an option text (Jpeg2000Options) and reads that text back into encoder parameters
 * (ApplyOptions). The compressor runs over an OpenJPEG stream whose write, skip and seek callbacks
 * reach the TStream through a StreamBridge. The encoder's last error message is kept and put into
 * the exception raised when any step fails.
 */
#include "writers/Jpeg2000Writer.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <sstream>

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// These deleters release the image, codec and stream on every path, the throw included.
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

// The encoder's output goes to the caller's stream; seeks are relative to where it started.
struct StreamBridge {
  vcl::TStream& stream;
  // The stream's position when encoding began; the encoder's absolute seeks are added to it.
  std::int64_t start;
};

OPJ_SIZE_T BridgeWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* bridge = static_cast<StreamBridge*>(user);
  // A short write returns (OPJ_SIZE_T)-1, which OpenJPEG takes as a write failure.
  return bridge->stream.Write(buffer, count) == count ? count : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T BridgeSkip(OPJ_OFF_T count, void* user) {
  auto* bridge = static_cast<StreamBridge*>(user);
  // Reports the whole skip as done when the seek gives a non-negative position, and -1 otherwise.
  return bridge->stream.Seek(count, vcl::TSeekOrigin::soCurrent) >= 0 ? count : -1;
}

OPJ_BOOL BridgeSeek(OPJ_OFF_T position, void* user) {
  auto* bridge = static_cast<StreamBridge*>(user);
  return bridge->stream.Seek(bridge->start + position, vcl::TSeekOrigin::soBeginning) >= 0;
}

// Keeps only the latest error message, without its trailing line breaks, for the exception text.
void KeepMessage(const char* message, void* user) {
  std::string& text = *static_cast<std::string*>(user);
  text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

void Ignore(const char*, void*) {}

// The option text as OpenJPEG parameters. The rate is the share of the uncompressed size the
// code stream may take; 1 or more (or none at all) means no limit, which codes losslessly.
void ApplyOptions(const std::string& options, opj_cparameters_t& p) {
  std::istringstream words(options);
  std::string word;
  while (words >> word) {
    // rate=0.25 gives a target ratio of 4 in tcp_rates[0]; 0, 1, more than 1 or an unreadable
    // number leave 0, which OpenJPEG takes as lossless.
    if (word.rfind("rate=", 0) == 0) {
      double rate = 0;
      const char* first = word.data() + 5;
      std::from_chars(first, word.data() + word.size(), rate);
      p.tcp_rates[0] = rate > 0 && rate < 1 ? static_cast<float>(1 / rate) : 0;
    } else if (word == "prg=lrcp") {
      p.prog_order = OPJ_LRCP;
    } else if (word == "prg=rlcp") {
      p.prog_order = OPJ_RLCP;
    }
  }
  // A single quality layer, whose size is set by the rate.
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
}

using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// The image with its samples, rows from the top; stops filling when the abort flag is set.
ImagePtr FillImage(const TPicBitmap& picture, const TIOParamsVals& params,
                   TPicWriterProgress& progress) {
  const int w = picture.Width(), h = picture.Height();
  // Samples get 1 to 16 bits from BitsPerSample, and scale maps 0..255 onto 0..maximum: at 12
  // bits, 128 becomes 128 * 4095 / 255 = 2055; at 1 bit, only 255 gives 1.
  const int precision = std::clamp(params.BitsPerSample, 1, 16);
  const int maximum = (1 << precision) - 1;
  const bool gray = params.J2000ColorSpace == 0;
  // A fourth, opacity component is added only for colour output from a picture with an alpha
  // channel for which Full() is false.
  const bool opacity = !gray && picture.HasAlphaChannel() && !picture.Full();
  const int components = gray ? 1 : opacity ? 4 : 3;
  opj_image_cmptparm_t parameters[4] = {};
  // All four component descriptions are filled, though only the first components of them are used.
  for (opj_image_cmptparm_t& c : parameters) {
    c.dx = c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(w);
    c.h = static_cast<OPJ_UINT32>(h);
    c.prec = static_cast<OPJ_UINT32>(precision);
  }
  ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(components), parameters,
                                  gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  // A failed create returns the empty pointer; EncodeJpeg2000 then throws with no encoder message.
  if (!image) return image;
  image->x1 = static_cast<OPJ_UINT32>(w);
  image->y1 = static_cast<OPJ_UINT32>(h);
  if (opacity) image->comps[3].alpha = 1;

  const bool oneBit = picture.PixelFormat() == TPicPixelFormat::pf1Bit;
  const TPicBitmap* alpha = picture.AlphaPlane();
  auto scale = [&](int v) { return v * maximum / 255; };
  progress.Start(h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      if (oneBit) {
        // One-bit pictures are read straight from the packed row, most significant bit first, as 0
        // or 1; EncodeJpeg2000 has already made them one gray component of 1 bit.
        image->comps[0].data[at] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        continue;
      }
      const TPicRGB c = picture.Pixel(x, y);
      if (gray) {
        image->comps[0].data[at] = scale(pic::GrayOf(c));
        continue;
      }
      image->comps[0].data[at] = scale(c.r);
      image->comps[1].data[at] = scale(c.g);
      image->comps[2].data[at] = scale(c.b);
      if (opacity) image->comps[3].data[at] = scale(alpha->ScanLine(y)[x]);
    }
    progress.RowCounter = y;
    progress.Report();
    if (progress.Aborted()) break;
  }
  return image;
}

}  // namespace

std::string Jpeg2000Options(const TIOParamsVals& params) {
  char number[64];
  // The rate is printed with up to 15 significant digits, so 0.5 gives rate=0.5 and 1.0 gives
  // rate=1; J2000ScalableBy values other than 0 and 1 add no progression word.
  auto end = std::to_chars(number, number + sizeof number, params.J2000Rate,
                           std::chars_format::general, 15)
                 .ptr;
  std::string text = "rate=" + std::string(number, end);
  if (params.J2000ScalableBy == 0) text += " prg=lrcp";
  if (params.J2000ScalableBy == 1) text += " prg=rlcp";
  return text;
}

void EncodeJpeg2000(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                    int format, TPicWriterProgress& progress) {
  RequireSize(picture.Width(), picture.Height(), INT_MAX, INT_MAX, "JPEG 2000");
  StreamBridge bridge{stream, stream.Position()};
  std::unique_ptr<opj_stream_t, StreamDeleter> output(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  opj_stream_set_user_data(output.get(), &bridge, nullptr);
  opj_stream_set_write_function(output.get(), BridgeWrite);
  opj_stream_set_skip_function(output.get(), BridgeSkip);
  opj_stream_set_seek_function(output.get(), BridgeSeek);

  // A one-bit picture forces one gray component of 1 bit, and the change stays in the caller's
  // record.
  if (picture.PixelFormat() == TPicPixelFormat::pf1Bit) {
    params.BitsPerSample = 1;
    params.J2000ColorSpace = 0;
  }
  std::string error;
  // An abort leaves the rows not filled at 0; the image is encoded all the same.
  ImagePtr image = FillImage(picture, params, progress);
  if (image) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    ApplyOptions(Jpeg2000Options(params), p);
    // The multiple component transform is used only when there are three or more components.
    p.tcp_mct = image->numcomps >= 3 ? 1 : 0;
    // Every resolution level needs at least one sample a side.
    const int side = std::min(picture.Width(), picture.Height());
    while (p.numresolution > 1 && (1 << (p.numresolution - 1)) > side) --p.numresolution;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        opj_create_compress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    opj_set_error_handler(codec.get(), KeepMessage, &error);
    opj_set_warning_handler(codec.get(), Ignore, nullptr);
    opj_set_info_handler(codec.get(), Ignore, nullptr);
    // The steps run in order and stop at the first failure; only when all of them succeed does the
    // function return without throwing.
    if (opj_setup_encoder(codec.get(), &p, image.get()) &&
        opj_start_compress(codec.get(), image.get(), output.get()) &&
        opj_encode(codec.get(), output.get()) && opj_end_compress(codec.get(), output.get()))
      return;
  }
  throw EPicException("Error on creating JPEG 2000" + (error.empty() ? "" : ": " + error));
}
