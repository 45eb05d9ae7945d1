// The libraries' error texts, codec names, metadata values, and a stream's frame rate and display
// matrix.
#include <cmath>
#include <cstdio>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

namespace {

// Strips only spaces, not tabs or line breaks; an empty or all-space text gives an empty string.
// Example: "  abc " has first 2 and last 4, so the substring of length 4 - 2 + 1 = 3 is "abc".
std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One row of the error table: a negative error code and the text shown for it.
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

// Builds "prefix: text" from the table, for example AVErrorMessage("open", -2) gives "open: No
// such file or directory". A code with no row, such as -9999, falls to "open: Error number -9999
// occurred".
std::string AVErrorMessage(const std::string& prefix, int code) {
  // FFmpeg's own end-of-file and invalid-data codes read as the system codes they replaced.
  if (code == AVERROR_EOF) code = -32;
  if (code == AVERROR_INVALIDDATA) code = -22;
  // A linear scan where the first row with the code wins, so the table's order matters only if a
  // code is listed twice.
  for (const TErrorRow& row : errorTable)
    if (row.code == code) return prefix + ": " + row.text;
  return prefix + ": Error number " + std::to_string(code) + " occurred";
}

// Gives "name(long name)" for a known decoder, the bare name when the long name is missing or all
// spaces, and otherwise a text built from the stream's tag.
std::string GetCodecName(int codecId, std::uint32_t codecTag, bool encoder) {
  (void)encoder;  // only decoders are looked up; the library is bound for decoding only
  // A null result means no decoder for this id, and the tag text below is used instead.
  if (const AVCodec* codec = AVCodecLib.avcodec_find_decoder(static_cast<AVCodecID>(codecId))) {
    // A long name of " Some codec " is trimmed, so the result reads "name(Some codec)" with no
    // stray spaces.
    std::string longName = codec->long_name ? Trim(codec->long_name) : std::string();
    if (longName.empty()) return codec->name;
    return std::string(codec->name) + "(" + longName + ")";
  }
  // This id is named explicitly because it never reaches the tag text below.
  if (codecId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // Thirty-two bytes hold the longest form: four characters, " / 0x", at most eight hex digits and
  // the terminator, 18 in all.
  char text[32];
  // Bytes are split from lowest to highest, so the first character printed is the tag's lowest
  // byte.
  unsigned char c[4] = {static_cast<unsigned char>(codecTag & 0xFF),
                        static_cast<unsigned char>((codecTag >> 8) & 0xFF),
                        static_cast<unsigned char>((codecTag >> 16) & 0xFF),
                        static_cast<unsigned char>(codecTag >> 24)};
  bool printable = true;
  // All four bytes must be printable ASCII, 32 to 126; one control or high byte sends the tag to
  // the hex-only form.
  for (unsigned char b : c) printable = printable && b >= 32 && b <= 126;
  // Example: bytes 'a','b','c','d' from low to high make tag 0x64636261 and the text "abcd /
  // 0x64636261". Tag 1 is not printable and gives "0x0001", because %04x pads to four digits.
  if (printable)
    std::snprintf(text, sizeof text, "%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], codecTag);
  else
    std::snprintf(text, sizeof text, "0x%04x", codecTag);
  return text;
}

// With flags 0 the lookup ignores the key's case and returns the first match. A null dictionary, a
// missing key or a null value all give defaultValue.
std::string GetMetadataValue(AVDictionary* dictionary, const std::string& key,
                             const std::string& defaultValue) {
  AVDictionaryEntry* entry = AVUtilLib.av_dict_get(dictionary, key.c_str(), nullptr, 0);
  return entry && entry->value ? entry->value : defaultValue;
}

// The average rate is used only when both its numerator and denominator are nonzero. Otherwise the
// stream's base rate is returned unreduced, and that may itself be 0/0.
TFrameRate StreamFrameRate(const AVStream* stream) {
  const AVRational rate = stream->avg_frame_rate.num && stream->avg_frame_rate.den
                              ? stream->avg_frame_rate
                              : stream->r_frame_rate;
  return {rate.num, rate.den};
}

// Reads the stream's display-matrix side data, a 3x3 matrix of 32-bit integers, and turns it into
// quarter turns plus mirrors.
TOrientation StreamOrientation(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      AVFormatLib.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // Side data too short for nine entries is treated as absent, and so the default orientation is
  // returned.
  if (!matrix || size < 9 * sizeof(std::int32_t)) return {};
  // The ffmpeg tool's reading: the matrix turns counter-clockwise, the picture is turned back;
  // the signs of the matrix tell the mirrors: a quarter turn with a mirror is a transpose, a
  // half turn or none mirrors by the diagonal's signs.
  double theta = -std::round(AVUtilLib.av_display_rotation_get(matrix));
  // Brings the angle into the range 0 to 360. Example: theta -90 gives floor(-0.25 + 0.0025) = -1,
  // so theta becomes 270; theta 360 gives floor(1.0025) = 1 and becomes 0.
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  TOrientation orientation;
  // Each angle is matched within one degree. An angle that matches none of the four, such as 45,
  // leaves the default orientation.
  if (std::fabs(theta - 90) < 1.0) {
    orientation.QuarterTurns = 1;
    // For a quarter turn the mirror is read from the sign of the second row's first entry, and the
    // test is reversed for three quarter turns.
    orientation.HFlip = matrix[3] > 0;
  } else if (std::fabs(theta - 270) < 1.0) {
    orientation.QuarterTurns = 3;
    orientation.HFlip = matrix[3] < 0;
  } else if (std::fabs(theta - 180) < 1.0) {
    // At a half turn, each negative entry on the diagonal marks a mirror. If only one is negative,
    // the result is that single mirror and no quarter turns are set.
    orientation.HFlip = matrix[0] < 0;
    orientation.VFlip = matrix[4] < 0;
    // Both mirrors together are the same as a half turn, so they are replaced by two quarter turns
    // with no flips.
    if (orientation.HFlip && orientation.VFlip) orientation = {2, false, false};
  } else if (std::fabs(theta) < 1.0) {
    // With no turn only the vertical mirror is read, from the sign of the middle diagonal entry.
    orientation.VFlip = matrix[4] < 0;
  }
  return orientation;
}
