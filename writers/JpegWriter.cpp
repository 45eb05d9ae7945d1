/*
 * Encodes a 24-bit picture as JPEG through libjpeg's compressor and sends the coded bytes to a
 * vcl::TStream through a 64 KiB buffer. EncodeJpegAs converts the picture to blue-green-red rows
 * and checks its size. It then wires a JpegContext into the compressor's error and destination
 * managers and calls Compress, which holds the setjmp target that the error callbacks jump back
 * to. Compress sets the colour space, density, DCT method, quality and markers, then feeds
 * scanlines, turning each row into CMYK first when a CMYK space is asked for. A library error or a
 * raising stream comes back as a false return, which EncodeJpegAs turns into an exception while
 * the compressor is destroyed as the frame unwinds.
 */
#include "writers/JpegWriter.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first.
#include <jerror.h>

using pic::TPicBitmap;
using pic::TPicPixelFormat;

namespace {

// The library's message texts by code, numbers and names left as "?".
const char* const kMessages[] = {
    /* 0 */ "Bogus message code ?",
    /* 1 */ "Sorry, there are legal restrictions on arithmetic coding",
    /* 2 */ "ALIGN_TYPE is wrong, please fix",
    /* 3 */ "MAX_ALLOC_CHUNK is wrong, please fix",
    /* 4 */ "Bogus buffer control mode",
    /* 5 */ "Invalid component ID ? in SOS",
    /* 6 */ "DCT coefficient out of range",
    /* 7 */ "IDCT output block size ? not supported",
    /* 8 */ "Bogus Huffman table definition",
    /* 9 */ "Bogus input colorspace",
    /* 10 */ "Bogus JPEG colorspace",
    /* 11 */ "Bogus marker length",
    /* 12 */ "Wrong JPEG library version: library is ?, caller expects ?",
    /* 13 */ "Sampling factors too large for interleaved scan",
    /* 14 */ "Invalid memory pool code ?",
    /* 15 */ "Unsupported JPEG data precision ?",
    /* 16 */ "Invalid progressive parameters Ss=? Se=? Ah=? Al=?",
    /* 17 */ "Invalid progressive parameters at scan script entry ?",
    /* 18 */ "Bogus sampling factors",
    /* 19 */ "Invalid scan script at entry ?",
    /* 20 */ "Improper call to JPEG library in state ?",
    /* 21 */ "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?",
    /* 22 */ "Bogus virtual array access",
    /* 23 */ "Buffer passed to JPEG library is too small",
    /* 24 */ "Suspension not allowed here",
    /* 25 */ "CCIR601 sampling not implemented yet",
    /* 26 */ "Too many color components: ?, max ?",
    /* 27 */ "Unsupported color conversion request",
    /* 28 */ "Bogus DAC index ?",
    /* 29 */ "Bogus DAC value 0x?",
    /* 30 */ "Bogus DHT index ?",
    /* 31 */ "Bogus DQT index ?",
    /* 32 */ "Empty JPEG image (DNL not supported)",
    /* 33 */ "Read from EMS failed",
    /* 34 */ "Write to EMS failed",
    /* 35 */ "Didn't expect more than one scan",
    /* 36 */ "Input file read error",
    /* 37 */ "Output file write error --- out of disk space?",
    /* 38 */ "Fractional sampling not implemented yet",
    /* 39 */ "Huffman code size table overflow",
    /* 40 */ "Missing Huffman code table entry",
    /* 41 */ "Maximum supported image dimension is ? pixels",
    /* 42 */ "Empty input file",
    /* 43 */ "Premature end of input file",
    /* 44 */ "Cannot transcode due to multiple use of quantization table ?",
    /* 45 */ "Scan script does not transmit all data",
    /* 46 */ "Invalid color quantization mode change",
    /* 47 */ "Not implemented yet",
    /* 48 */ "Requested feature was omitted at compile time",
    /* 49 */ "Backing store not supported",
    /* 50 */ "Huffman table was not defined",
    /* 51 */ "JPEG datastream contains no image",
    /* 52 */ "Quantization table was not defined",
    /* 53 */ "Not a JPEG file: starts with ?",
    /* 54 */ "Insufficient memory (case ?)",
    /* 55 */ "Cannot quantize more than ? color components",
    /* 56 */ "Cannot quantize to fewer than ? colors",
    /* 57 */ "Cannot quantize to more than ? colors",
    /* 58 */ "Invalid JPEG file structure: two SOF markers",
    /* 59 */ "Invalid JPEG file structure: missing SOS marker",
    /* 60 */ "Unsupported JPEG process: SOF type ?",
    /* 61 */ "Invalid JPEG file structure: two SOI markers",
    /* 62 */ "Invalid JPEG file structure: SOS before SOF",
    /* 63 */ "Failed to create temporary file ?",
    /* 64 */ "Read failed on temporary file",
    /* 65 */ "Seek failed on temporary file",
    /* 66 */ "Write failed on temporary file --- out of disk space?",
    /* 67 */ "Application transferred too few scanlines",
    /* 68 */ "Unsupported marker type ?",
    /* 69 */ "Virtual array controller messed up",
    /* 70 */ "Image too wide for this implementation",
    /* 71 */ "Read from XMS failed",
    /* 72 */ "Write to XMS failed",
    /* 73 */ "",
    /* 74 */ "",
    /* 75 */ "Caution: quantization tables are too coarse for baseline JPEG",
    /* 76 */ "Adobe APP14 marker: version ?, flags ?, transform ?",
    /* 77 */ "Unknown APP0 marker (not JFIF), length ?",
    /* 78 */ "Unknown APP14 marker (not Adobe), length ?",
    /* 79 */ "Define Arithmetic Table ?",
    /* 80 */ "Define Huffman Table ?",
    /* 81 */ "Define Quantization Table ?  precision ?",
    /* 82 */ "Define Restart Interval ?",
    /* 83 */ "Freed EMS handle ?",
    /* 84 */ "Obtained EMS handle ?",
    /* 85 */ "End Of Image",
    /* 86 */ "?",
    /* 87 */ "JFIF APP0 marker: version ?, density ?",
    /* 88 */ "Warning: thumbnail image size does not match data length ?",
    /* 89 */ "JFIF extension marker: type ?, length ?",
    /* 90 */ "with ? x ? thumbnail image",
    /* 91 */ "Miscellaneous marker ?, length ?",
    /* 92 */ "Unexpected marker ?",
    /* 93 */ "?",
    /* 94 */ "Quantizing to ? = ?*?*? colors",
    /* 95 */ "Quantizing to ? colors",
    /* 96 */ "Selected ? colors for quantization",
    /* 97 */ "At marker ?, recovery action ?",
    /* 98 */ "RST?",
    /* 99 */ "Smoothing not supported with nonstandard sampling ratios",
    /* 100 */ "Start Of Frame ?: width=?, height=?, components=?",
    /* 101 */ "Component ?: ?hx?v q=?",
    /* 102 */ "Start of Image",
    /* 103 */ "Start Of Scan: ? components",
    /* 104 */ "Component ?: dc=? ac=?",
    /* 105 */ "Ss=?, Se=?, Ah=?, Al=?",
    /* 106 */ "Closed temporary file ?",
    /* 107 */ "Opened temporary file ?",
    /* 108 */ "JFIF extension marker: JPEG-compressed thumbnail image, length ?",
    /* 109 */ "JFIF extension marker: palette thumbnail image, length ?",
    /* 110 */ "JFIF extension marker: RGB thumbnail image, length ?",
    /* 111 */ "Unrecognized component IDs ? ? ?, assuming YCbCr",
    /* 112 */ "Freed XMS handle ?",
    /* 113 */ "Obtained XMS handle ?",
    /* 114 */ "Unknown Adobe color transform code ?",
    /* 115 */ "Inconsistent progression sequence for component ? coefficient ?",
    /* 116 */ "Corrupt JPEG data: ? extraneous bytes before marker ?",
    /* 117 */ "Corrupt JPEG data: premature end of data segment",
    /* 118 */ "Corrupt JPEG data: bad Huffman code",
    /* 119 */ "Warning: unknown JFIF revision number ?",
    /* 120 */ "Premature end of JPEG file",
    /* 121 */ "Corrupt JPEG data: found marker ? instead of RST?",
    /* 122 */ "Invalid SOS parameters for sequential JPEG",
    /* 123 */ "Application transferred too many scanlines",
};
// Holds the number of table entries; the static_assert below pins it at 124, so code N reads entry
// N.
constexpr int kMessageCount = sizeof kMessages / sizeof kMessages[0];

// The codes of the IJG 6b interface, which the table follows.
static_assert(kMessageCount == 124);
// The header's limit must equal the library's own, so RequireSize refuses exactly the sizes the
// library would refuse.
static_assert(kJpegMaxSide == JPEG_MAX_DIMENSION);
// Spot checks that the library's numbering matches the table's positions; JpegMessageText indexes
// the table directly by msg_code, so a shifted numbering would give the wrong text.
static_assert(JERR_BAD_LENGTH == 11 && JERR_EMPTY_IMAGE == 32 && JERR_OUT_OF_MEMORY == 54 &&
              JERR_TOO_LITTLE_DATA == 67 && JWRN_TOO_MUCH_DATA == 123);

// Each full buffer goes to the stream in one WriteChecked call, and term_destination writes the
// last, partial one.
constexpr std::size_t kBufferSize = 65536;

// Everything the library's callbacks reach, through the compressor's client data.
struct JpegContext {
  // Installed as cinfo.err, so the library's error callbacks run with client_data pointing at this
  // context.
  jpeg_error_mgr error;
  // Installed as cinfo.dest in Compress; its callbacks reach buffer and stream through ContextOf.
  jpeg_destination_mgr dest;
  // Set by setjmp in Compress; JpegErrorExit and Flush longjmp here, which is only valid while
  // Compress is running.
  std::jmp_buf jump;
  // The progress record's abort flag; it may be null, which SetAbort checks.
  bool* aborting;
  // Not owned; it is the stream EncodeJpegAs was given.
  vcl::TStream* stream;
  // Resized once to kBufferSize in EncodeJpegAs; next_output_byte points into it.
  std::vector<JOCTET> buffer;
  // A stream write that raised, carried past the library's frames.
  std::exception_ptr pending;
};

// Recovers the context from client_data, which EncodeJpegAs sets before Compress runs; every
// callback depends on it.
JpegContext& ContextOf(j_common_ptr cinfo) {
  return *static_cast<JpegContext*>(cinfo->client_data);
}

// A progress record without an abort flag is left alone.
void SetAbort(JpegContext& ctx) {
  if (ctx.aborting != nullptr) *ctx.aborting = true;
}

// The library calls this for fatal errors with msg_code set. It flags the abort and jumps back to
// Compress, which returns false and leaves msg_code for EncodeJpegAs to turn into text.
void JpegErrorExit(j_common_ptr cinfo) {
  JpegContext& ctx = ContextOf(cinfo);
  SetAbort(ctx);
  // Too few scanlines is only noted; the library carries on.
  if (cinfo->err->msg_code == JERR_TOO_LITTLE_DATA) return;
  std::longjmp(ctx.jump, 1);
}

// In libjpeg a level of -1 is a warning. Warnings are counted, trace messages (level 0 and up) are
// dropped, and nothing is printed.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level == -1) cinfo->err->num_warnings++;
}

// Nothing is printed; the error text comes from JpegMessageText instead.
void JpegOutputMessage(j_common_ptr) {}

// Leaves the buffer untouched, since no text is built here.
void JpegFormatMessage(j_common_ptr, char*) {}

// The library runs this to clear state between images; zeroing msg_code also keeps an old code
// from being reported.
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// Same as the j_common_ptr form, for the destination callbacks, which receive a compress pointer.
JpegContext& ContextOf(j_compress_ptr cinfo) {
  return *static_cast<JpegContext*>(cinfo->client_data);
}

// Writes n bytes of the buffer; a short write sets the abort flag, a raising stream leaves
// the library through the error jump.
void Flush(j_compress_ptr cinfo, std::size_t n) {
  JpegContext& ctx = ContextOf(cinfo);
  // WriteChecked can raise; the exception is stored instead of propagating, since otherwise it
  // would have to cross the library's C frames.
  try {
    WriteChecked(*ctx.stream, ctx.aborting, ctx.buffer.data(), n);
  } catch (...) {
    ctx.pending = std::current_exception();
  }
  // The longjmp lands in Compress's setjmp, so Compress returns false and EncodeJpegAs rethrows
  // the stored exception.
  if (ctx.pending) {
    SetAbort(ctx);
    std::longjmp(ctx.jump, 1);
  }
}

// Called by jpeg_start_compress and after each flush; the whole buffer is free again.
void JpegInitDestination(j_compress_ptr cinfo) {
  JpegContext& ctx = ContextOf(cinfo);
  cinfo->dest->next_output_byte = ctx.buffer.data();
  cinfo->dest->free_in_buffer = kBufferSize;
}

// The library calls this only when free_in_buffer reaches 0, so the entire buffer is written.
// Returning TRUE tells the library the write did not suspend.
boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  Flush(cinfo, kBufferSize);
  JpegInitDestination(cinfo);
  return TRUE;
}

// Called from jpeg_finish_compress and writes only the used part; for example, free_in_buffer
// 64536 writes 1000 bytes.
void JpegTermDestination(j_compress_ptr cinfo) {
  std::size_t n = kBufferSize - cinfo->dest->free_in_buffer;
  if (n > 0) Flush(cinfo, n);
}

// Destroys the compressor when EncodeJpegAs leaves, whether by returning or by one of the
// exceptions it throws after Compress fails.
struct CompressDestroyer {
  jpeg_compress_struct* cinfo;
  ~CompressDestroyer() { jpeg_destroy_compress(cinfo); }
};

// The inverted CMYK form: each channel scaled by the largest, which becomes the fourth byte.
// The ink form is its complement.
void BgrToCmyk(const std::uint8_t* bgr, int width, std::uint8_t* out, TJpegCmyk form) {
  // XOR with 255 equals 255 minus the value for a byte, which gives the ink form's complement.
  const int flip = form == TJpegCmyk::Ink ? 255 : 0;
  for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
    int b = bgr[0], g = bgr[1], r = bgr[2];
    // Worked example: blue 50, green 100, red 200 gives m = 200 and bytes 255, 127, 63, 200 in the
    // inverted form, or 0, 128, 192, 55 as ink.
    int m = std::max({r, g, b});
    // Guards the division for a black pixel, whose colour bytes come out 0.
    if (m == 0) m = 1;
    out[0] = static_cast<std::uint8_t>(flip ^ (r * 255 / m));
    out[1] = static_cast<std::uint8_t>(flip ^ (g * 255 / m));
    out[2] = static_cast<std::uint8_t>(flip ^ (b * 255 / m));
    out[3] = static_cast<std::uint8_t>(flip ^ m);
  }
}

// Everything between the jump target and the library; holds no object with a destructor, as
// the error jump skips the frames in between. Returns false when the library raised.
bool Compress(jpeg_compress_struct& cinfo, JpegContext& ctx, const TPicBitmap& picture,
              TIOParamsVals& params, TPicWriterProgress& progress, std::uint8_t* rowBuffer,
              TJpegCmyk cmykForm) {
  // The jump target must be set before any library call. When an error callback jumps here, setjmp
  // returns 1 and the function reports failure.
  if (setjmp(ctx.jump) != 0) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &ctx.dest;
  // An abort raised before this point leaves the compressor created but writes nothing, and
  // returning true means EncodeJpegAs raises no exception.
  if (ctx.aborting != nullptr && *ctx.aborting) return true;

  cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
  cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
  // The rows are blue, green, red; the library reads them as they are.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  J_COLOR_SPACE space = JCS_RGB;
  bool cmyk = false;
  // Colour space codes are 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK, and any other value RGB. The two CMYK
  // spaces need four input bytes per pixel, which BgrToCmyk supplies.
  switch (params.JpegColorSpace) {
    case 1:
      space = JCS_GRAYSCALE;
      break;
    case 2:
      space = JCS_YCbCr;
      break;
    case 3:
      space = JCS_CMYK;
      cmyk = true;
      break;
    case 4:
      space = JCS_YCCK;
      cmyk = true;
      break;
    default:
      space = JCS_RGB;
      break;
  }
  // The input switches to four components before jpeg_set_defaults, which reads in_color_space and
  // input_components to choose its defaults.
  if (cmyk) {
    cinfo.in_color_space = JCS_CMYK;
    cinfo.input_components = 4;
  }
  jpeg_set_defaults(&cinfo);
  // Sets the component layout and the JFIF and Adobe marker flags for the chosen space; the lines
  // below then override some of them.
  jpeg_set_colorspace(&cinfo, space);
  // A density unit of 1 means dots per inch; a DPI of 0 falls back to DefaultDpi.
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(params.DpiX != 0 ? params.DpiX : DefaultDpi);
  cinfo.Y_density = static_cast<UINT16>(params.DpiY != 0 ? params.DpiY : DefaultDpi);
  // Codes 0 to 2 pick islow, ifast and float; any other value keeps the method jpeg_set_defaults
  // chose.
  switch (params.JpegDctMethod) {
    case 0:
      cinfo.dct_method = JDCT_ISLOW;
      break;
    case 1:
      cinfo.dct_method = JDCT_IFAST;
      break;
    case 2:
      cinfo.dct_method = JDCT_FLOAT;
      break;
    default:
      break;
  }
  cinfo.optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  cinfo.smoothing_factor = params.JpegSmoothing;
  // TRUE forces baseline-compatible quantization tables, keeping each entry within 1 to 255.
  jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
  // A CMYK file carries JFIF as well as the Adobe marker.
  if (params.JpegColorSpace == 3) cinfo.write_JFIF_header = TRUE;
  if (cmykForm == TJpegCmyk::Ink) cinfo.write_Adobe_marker = FALSE;
  // Comes after jpeg_set_colorspace, because jpeg_simple_progression builds its scan script from
  // the component count set there.
  if (params.JpegProgressive) jpeg_simple_progression(&cinfo);
  // TRUE writes all Huffman tables. Markers may only be written between this call and the first
  // scanline.
  jpeg_start_compress(&cinfo, TRUE);

  // Sorting reorders the caller's parameter list itself.
  TPicMarkerList& markers = params.JpegMarkers;
  markers.SortMarkers();
  for (int i = 0; i < markers.Count(); ++i) {
    // The library writes its own Adobe marker where the colour space needs one.
    if (markers.MarkerCode(i) == 238) continue;
    // A length past UINT_MAX is clamped for the call; a length that fits but exceeds a segment
    // reaches the library, which raises.
    std::size_t length = markers.MarkerLength(i);
    jpeg_write_marker(&cinfo, markers.MarkerCode(i), markers.MarkerData(i),
                      static_cast<unsigned>(std::min<std::size_t>(length, UINT_MAX)));
  }

  progress.Start(picture.Height());
  int y = 0;
  // next_scanline counts the rows the library has accepted, and y follows it by adding done.
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is non-const, though it only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLine(y));
    if (cmyk) {
      // CMYK rows go through rowBuffer, which EncodeJpegAs sizes to 4 × width for spaces 3 and 4.
      BgrToCmyk(picture.ScanLine(y), picture.Width(), rowBuffer, cmykForm);
      row = rowBuffer;
    }
    JDIMENSION done = jpeg_write_scanlines(&cinfo, &row, 1);
    y += static_cast<int>(done);
    progress.RowCounter += static_cast<int>(done);
    progress.Report();
    // An abort stops feeding rows and skips jpeg_finish_compress, yet the function still returns
    // true.
    if (progress.Aborted()) break;
  }
  if (!progress.Aborted()) jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

// Codes 0 to 123 index the table; negative or larger codes give "Corrupted".
std::string JpegMessageText(int code) {
  return code >= 0 && code < kMessageCount ? kMessages[code] : "Corrupted";
}

// Uses the default form: stored inverted, with the Adobe marker.
void EncodeJpeg(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                TPicWriterProgress& progress) {
  EncodeJpegAs(stream, picture, params, progress, TJpegCmyk::AdobeInverted);
}

void EncodeJpegAs(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                  TPicWriterProgress& progress, TJpegCmyk cmykForm) {
  // copy is filled only when the picture is not 24-bit BGR; work then points at it, and it lives
  // until the encode ends.
  TPicBitmap copy;
  const TPicBitmap* work = &picture;
  if (picture.PixelFormat() != TPicPixelFormat::pf24Bgr) {
    copy.Assign(picture);
    copy.ConvertTo(TPicPixelFormat::pf24Bgr);
    work = &copy;
  }
  // Refused before the library sees the picture, with a text that says what is wrong.
  RequireSize(work->Width(), work->Height(), kJpegMaxSide, kJpegMaxSide, "JPEG");

  // Its address goes into client_data, cinfo.err and cinfo.dest. Declared before the destroyer, it
  // outlives every library call, including jpeg_destroy_compress.
  auto ctx = std::make_unique<JpegContext>();
  // jpeg_std_error fills in the defaults; then each callback that would print or exit is replaced.
  jpeg_std_error(&ctx->error);
  ctx->error.error_exit = JpegErrorExit;
  ctx->error.emit_message = JpegEmitMessage;
  ctx->error.output_message = JpegOutputMessage;
  ctx->error.format_message = JpegFormatMessage;
  ctx->error.reset_error_mgr = JpegResetErrorMgr;
  ctx->error.addon_message_table = nullptr;
  ctx->dest.init_destination = JpegInitDestination;
  ctx->dest.empty_output_buffer = JpegEmptyOutputBuffer;
  ctx->dest.term_destination = JpegTermDestination;
  ctx->aborting = progress.Aborting;
  ctx->stream = &stream;
  ctx->buffer.resize(kBufferSize);
  // Empty for non-CMYK spaces, where Compress never touches rowBuffer.
  std::vector<std::uint8_t> rowBuffer(
      params.JpegColorSpace == 3 || params.JpegColorSpace == 4 ? 4 * work->Width() : 0);

  // Value-initialized before err and client_data are set; jpeg_create_compress keeps these two
  // fields while it clears the rest.
  jpeg_compress_struct cinfo{};
  cinfo.err = &ctx->error;
  cinfo.client_data = ctx.get();
  CompressDestroyer destroyer{&cinfo};
  // On failure, a stored stream exception is rethrown as it is. Otherwise msg_code picks the type
  // and text: JERR_OUT_OF_MEMORY gives EPicJpegOutOfMemory, and any other code gives
  // EPicJpegException.
  if (!Compress(cinfo, *ctx, *work, params, progress, rowBuffer.data(), cmykForm)) {
    if (ctx->pending) std::rethrow_exception(ctx->pending);
    if (ctx->error.msg_code == JERR_OUT_OF_MEMORY)
      throw EPicJpegOutOfMemory(JpegMessageText(ctx->error.msg_code));
    throw EPicJpegException(JpegMessageText(ctx->error.msg_code));
  }
}
