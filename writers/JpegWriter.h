// The JPEG (JFIF) writer, on libjpeg's IJG 6b interface.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// The largest width and height libjpeg codes (its JPEG_MAX_DIMENSION).
constexpr int kJpegMaxSide = 65500;

// Writes the picture at the stream's position. Library errors raise EPicJpegException with the
// library's message text; a short write sets the abort flag.
void EncodeJpeg(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
                TPicWriterProgress& progress);

// How CMYK samples are stored: inverted, with Adobe's marker, as JPEG files have them; or as
// amounts of ink (0 for none) without that marker, as TIFF's separated pages read them.
enum class TJpegCmyk { AdobeInverted, Ink };
void EncodeJpegAs(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
                  TPicWriterProgress& progress, TJpegCmyk cmykForm);

// The exception text of a libjpeg message code ("Corrupted" for codes past the table).
std::string JpegMessageText(int code);
